// The protocol-34 entity events (respawn, footsteps, falls, teleport) and the entity sparkle.
#include "client/client.h"
#include "client/effects/classic/classic_local.h"
#include "client/effects/fx.h"
#include "client/effects/fx_light.h"
#include "core/cvar.h"
#include "core/shared.h"

// Turns an entity's event number into a sound and, for a respawn or teleport, a particle effect at
// its origin, and adds a small sparkle to an entity on request. Sounds go out through one helper
// that names the entity and passes no position of its own. The particle loops end as soon as the
// allocator returns null, so an effect may come out thin or empty. Event numbers without a case do
// nothing.
enum { EV_ITEM_RESPAWN = 1, EV_FOOTSTEP, EV_FALL_SHORT, EV_FALL, EV_FALL_FAR, EV_TELEPORT };
static const int CHAN_AUTO = 0, CHAN_WEAPON = 1, CHAN_BODY = 4;
static const float ATTN_IDLE = 2;

static void Follow(int entity, int channel, SoundHandle sound, float attenuation)
{
    CL_SoundStart(nullptr, entity, channel, sound, 1, attenuation, 0);
}

static void RespawnGlitter(const vec3_t origin)
{
    for (int i = 0; i < 64; i++) {
        ClassicParticle *p = CL_AllocClassicParticle();
        if (!p)
            return;
        p->colour = (float)(212 + (Com_Rand15() & 3));
        p->colourVelocity = 0;
        for (int j = 0; j < 3; j++) {
            p->origin[j] = origin[j] + Com_RandomSigned() * 8;
            p->velocity[j] = Com_RandomSigned() * 8;
        }
        VectorSet(p->accel, 0, 0, -8);
        p->alpha = 1;
        // The random part spreads the fade so the glitter does not vanish at once: a draw of 0.5
        // gives -1 / 1.15, about -0.87.
        p->alphaVelocity = -1 / (1 + 0.3f * Com_RandomUnit());
    }
}

void CL_EntityEvent(const ParseEntity *s)
{
    switch (s->event) {
    case EV_ITEM_RESPAWN:
        Follow(s->number, CHAN_WEAPON, CL_SoundRegister("items/respawn1.wav"), ATTN_IDLE);
        RespawnGlitter(s->origin);
        break;
    case EV_FOOTSTEP:
        // The cvar silences footsteps alone; falls, respawns and teleports ignore it.
        if (Cvar_VariableValue("cl_footsteps") != 0)
            Follow(s->number, CHAN_BODY, CL_RandomStepSound(), 1);
        break;
    case EV_FALL_SHORT: Follow(s->number, CHAN_AUTO, CL_SoundRegister("player/land1.wav"), 1); break;
    case EV_FALL: Follow(s->number, CHAN_AUTO, CL_SoundRegister("*fall2.wav"), 1); break;
    case EV_FALL_FAR: Follow(s->number, CHAN_AUTO, CL_SoundRegister("*fall1.wav"), 1); break;
    case EV_TELEPORT:
        Follow(s->number, CHAN_WEAPON, CL_SoundRegister("misc/tele1.wav"), ATTN_IDLE);
        CL_GridBurst(s->origin);
        break;
    default: break;
    }
}

void CL_EntitySparkle(const ParseEntity *s)
{
    for (int i = 0; i < 8; i++) {
        ClassicParticle *p = CL_AllocClassicParticle();
        if (!p)
            return;
        p->colour = 219;
        p->colourVelocity = 0;
        // The mask gives 0 to 31, so x and y land -16 to 15 from the origin, while z lands -8 to
        // -1.
        p->origin[0] = s->origin[0] - 16 + (float)(Com_Rand15() & 31);
        p->origin[1] = s->origin[1] - 16 + (float)(Com_Rand15() & 31);
        p->origin[2] = s->origin[2] - 8 + (float)(Com_Rand15() & 7);
        VectorSet(p->velocity, Com_RandomSigned() * 14, Com_RandomSigned() * 14, (float)(80 + (Com_Rand15() & 7)));
        VectorSet(p->accel, 0, 0, -40);
        p->alpha = 1;
        p->alphaVelocity = -0.5f;
    }
}
