// The sample pistol: a shot traced from the eye, its temporary entities, damage, frags and reloads.
#include <cmath>
#include <cstring>

#include "modules/game/g_local.h"

static const int SVC_TEMP_ENTITY = 1;
static const int TE_MATERIAL_IMPACT = 6;  // impact, direction, power, style, debris
static const int TE_BULLET = 60;          // muzzle effect id, a spare byte, owner, start, end
static const int IMPACT_SURFACE = 0;      // the client finds the surface (and its material) by a short trace
static const int IMPACT_POINT_MATERIAL = 3;
static const int MATERIAL_FLESH = 35;
static const int IMPACT_STYLE_BULLET = 1;
static const int IMPACT_POWER = 3;
static const int MULTICAST_PVS = 2;
static const int CHAN_WEAPON = 1;
static const float ATTN_NORM = 1;
static const float SHOT_RANGE = 4096;
static const float REFIRE_SECONDS = 0.3f;
static const int PISTOL_DAMAGE = 34;
static const int ARMOUR_SHARE = 3;  // armour takes a third of each hit while it lasts
static const char SHOT_SOUND[] = "weapons/dv_shot.wav";
static const char MUZZLE_EFFECT[] = "sample/muzzleflash";

static int muzzle_effect, shot_sound;
static bool indexes_made;

void G_PrecacheWeapon(void) { indexes_made = false; }

void G_HoldPistol(GameEntity *ent)
{
    if (GClient *cl = ClientOf(ent))
        cl->base.ps.stateByteB = G_PISTOL_NUMBER;
}

// Made at a level's first shot and before anything of it is written: a new index sends a
// configstring through the very buffer a temporary entity is written into.
static void MakeIndexes(void)
{
    if (indexes_made)
        return;
    indexes_made = true;
    muzzle_effect = gi->effectindex ? gi->effectindex(MUZZLE_EFFECT) & 0xff : 0;
    shot_sound = gi->soundindex ? gi->soundindex(SHOT_SOUND) : 0;
}

static void AngleForward(const vec3_t angles, vec3_t forward)
{
    float pitch = angles[0] * (float)M_PI / 180, yaw = angles[1] * (float)M_PI / 180;
    forward[0] = cosf(pitch) * cosf(yaw);
    forward[1] = cosf(pitch) * sinf(yaw);
    forward[2] = -sinf(pitch);
}

// Scaled vectors travel in the position encoding, a thousand times their length.
static void WriteScaled(const vec3_t v)
{
    vec3_t scaled = {v[0] * 1000, v[1] * 1000, v[2] * 1000};
    gi->WritePosition(scaled);
}

static bool CanSend(void) { return gi->WriteByte && gi->WritePosition && gi->multicast; }

static void SendBullet(GameEntity *ent, const vec3_t start, const vec3_t end)
{
    if (!CanSend())
        return;
    gi->WriteByte(SVC_TEMP_ENTITY);
    gi->WriteByte(TE_BULLET);
    gi->WriteByte(muzzle_effect);
    gi->WriteByte(0);
    gi->WriteByte(EntityNumber(ent) & 0xff);
    gi->WritePosition(start);
    gi->WritePosition(end);
    gi->multicast(start, MULTICAST_PVS);
}

// A world surface goes as a surface impact, so the client reads its material from the same face
// the shot hit; a body as a point of flesh.
static void SendImpact(const GameTrace &tr, const vec3_t forward, bool body)
{
    if (!CanSend())
        return;
    gi->WriteByte(SVC_TEMP_ENTITY);
    gi->WriteByte(TE_MATERIAL_IMPACT);
    if (body) {
        vec3_t back = {-forward[0], -forward[1], -forward[2]};
        gi->WriteByte(IMPACT_POINT_MATERIAL);
        gi->WritePosition(tr.endpos);
        WriteScaled(back);
        gi->WriteByte(MATERIAL_FLESH);
    } else {
        gi->WriteByte(IMPACT_SURFACE);
        gi->WritePosition(tr.endpos);
        WriteScaled(tr.plane.normal);
    }
    WriteScaled(forward);
    gi->WriteByte(IMPACT_POWER);
    gi->WriteByte(IMPACT_STYLE_BULLET);
    gi->WriteByte(body ? 0 : 1);  // a chip of the wall
    gi->multicast(tr.endpos, MULTICAST_PVS);
}

static void Frag(GameEntity *target, GameEntity *attacker)
{
    GClient *victim = ClientOf(target), *killer = ClientOf(attacker);
    victim->deaths++;
    if (killer && attacker != target) {
        killer->score++;
        killer->base.ps.stats[STAT_SCORE] = (int16_t)killer->score;
    }
    if (gi->bprintf)
        gi->bprintf(PRINT_MEDIUM, "%s was taken out by %s\n", victim->name, killer ? killer->name : "");
    G_Dprintf("game: frag %d by %d\n", EntityNumber(target), EntityNumber(attacker));
    G_PutOnSpot(target);
    G_ScoresChanged();
    G_CheckFragLimit();
}

static void Damage(GameEntity *target, GameEntity *attacker, int damage)
{
    GClient *cl = ClientOf(target);
    if (!cl || !target->inuse)
        return;
    int16_t &armour = cl->base.ps.stats[G_STAT_ARMOUR];
    int absorbed = damage / ARMOUR_SHARE < armour ? damage / ARMOUR_SHARE : armour;
    armour = (int16_t)(armour - absorbed);
    Edict *e = EdictOf(target);
    e->health -= damage - absorbed;
    cl->base.ps.stats[STAT_HEALTH] = (int16_t)(e->health > 0 ? e->health : 0);
    if (e->health <= 0)
        Frag(target, attacker);
}

void G_FireWeapon(GameEntity *ent)
{
    GClient *cl = ClientOf(ent);
    if (!cl || !ent->inuse || g_levelTime < cl->nextShot)
        return;
    int16_t *stats = cl->base.ps.stats;
    if (stats[G_STAT_ROUNDS] <= 0) {
        if (!cl->attackHeld && gi->cprintf)  // once per press, not every command
            gi->cprintf(ent, PRINT_HIGH, stats[G_STAT_AMMO] > 0 ? "Press R to reload\n" : "Out of ammunition\n");
        return;
    }
    stats[G_STAT_ROUNDS]--;
    cl->nextShot = g_levelTime + REFIRE_SECONDS;
    MakeIndexes();

    vec3_t eye, forward, end;
    AngleForward(cl->base.ps.viewAngles, forward);
    for (int i = 0; i < 3; i++) {
        eye[i] = ent->s.origin[i] + cl->base.ps.viewOffset[i];
        end[i] = eye[i] + forward[i] * SHOT_RANGE;
    }
    static const vec3_t zero = {0, 0, 0};
    GameTrace tr{};
    tr.fraction = 1;
    if (gi->trace)
        gi->trace(eye, zero, zero, end, ent, MASK_SHOT, &tr);
    if (gi->sound && shot_sound)
        gi->sound(ent, CHAN_WEAPON, shot_sound, 1, ATTN_NORM, 0, 0);
    SendBullet(ent, eye, tr.endpos);
    if (tr.fraction >= 1 || tr.startsolid)
        return;
    GameEntity *hit = tr.ent;
    bool body = hit && hit != &g_edicts[0].e && hit->client;
    SendImpact(tr, forward, body);
    if (body)
        Damage(hit, ent, PISTOL_DAMAGE);
}

void G_Reload(GameEntity *ent)
{
    GClient *cl = ClientOf(ent);
    if (!cl || !ent->inuse)
        return;
    int16_t *stats = cl->base.ps.stats;
    int take = G_SAMPLE_ROUNDS - stats[G_STAT_ROUNDS];
    if (take > stats[G_STAT_AMMO])
        take = stats[G_STAT_AMMO];
    if (take <= 0)
        return;
    stats[G_STAT_ROUNDS] = (int16_t)(stats[G_STAT_ROUNDS] + take);
    stats[G_STAT_AMMO] = (int16_t)(stats[G_STAT_AMMO] - take);
}
