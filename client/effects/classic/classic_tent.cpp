// The protocol-34 temporary-entity message and the models and sounds its types use.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/client.h"
#include "client/effects/classic/classic_local.h"
#include "client/effects/fx.h"
#include "client/effects/fx_light.h"
#include "client/platform/vid.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/shared.h"

// Decodes one temporary-entity message per CL_ParseTEnt call and starts its effect: particles,
// pooled explosions, beams, lasers, sustains and sounds. Types are grouped by the layout of their
// fields; three group functions claim their types before reading, and the rest go to readers of
// their own. Fields must be consumed in full and in message order even when no effect can start,
// or the next read would begin in the middle of this message. The registration functions fill the
// handle tables that the effects look up, so they must run first.
static const int SPARK_SOUNDS_PER_FRAME = 15;
static const float ATTN_NORM = 1;
static const float ATTN_STATIC = 3;
static const float RAD2DEG = 180.0f / 3.14159265358979f;

// Indexed by ClassicModel; if the two orders differ, effects get each other's models. An entry
// left out at the end would become a null name.
static const char *const MODEL_NAMES[CM_COUNT] = {
    "models/objects/explode/tris.md2",     "models/objects/smoke/tris.md2",
    "models/objects/flash/tris.md2",       "models/monsters/parasite/segment/tris.md2",
    "models/ctf/segment/tris.md2",         "models/monsters/parasite/tip/tris.md2",
    "models/objects/r_explode/tris.md2",   "sprites/s_bfg2.sp2",
    "models/items/armor/effect/tris.md2",  "models/objects/r_explode2/tris.md2",
    "models/proj/lightning/tris.md2",      "models/proj/beam/tris.md2"};
// Registered for the call alone; the returned handles are thrown away.
static const char *const UNKEPT_MODELS[] = {
    "models/objects/laser/tris.md2",   "models/objects/grenade2/tris.md2",   "models/weapons/v_machn/tris.md2",
    "models/weapons/v_handgr/tris.md2", "models/weapons/v_shotg2/tris.md2",  "models/objects/gibs/bone/tris.md2",
    "models/objects/gibs/sm_meat/tris.md2", "models/objects/gibs/bone2/tris.md2"};
static const char *const UNKEPT_PICS[] = {"w_machinegun", "a_bullets", "i_health", "a_grenades"};
// Indexed by ClassicSound, under the same rule as MODEL_NAMES.
static const char *const SOUND_NAMES[CS_COUNT] = {
    "world/ric1.wav",       "world/ric2.wav",       "world/ric3.wav",       "weapons/lashit.wav",
    "world/spark5.wav",     "world/spark6.wav",     "world/spark7.wav",     "weapons/railgf1a.wav",
    "weapons/rocklx1a.wav", "weapons/grenlx1a.wav", "weapons/xpld_wat.wav", "player/step1.wav",
    "player/step2.wav",     "player/step3.wav",     "player/step4.wav",     "weapons/tesla.wav",
    "weapons/disrupthit.wav"};
// Particle colour by the kind byte of a type 10 message; Sparks falls back to 0 for a kind beyond
// the table.
static const int SPARK_COLOURS[] = {0, 224, 176, 80, 208, 224, 232};
static const int NUM_SPARK_COLOURS = (int)(sizeof(SPARK_COLOURS) / sizeof(SPARK_COLOURS[0]));

void CL_ClassicRegisterModels(void)
{
    for (int i = 0; i < CM_COUNT; i++)
        cl_classicModels[i] = R_RegisterModel(MODEL_NAMES[i]);
    for (const char *name : UNKEPT_MODELS)
        R_RegisterModel(name);
    for (const char *name : UNKEPT_PICS)
        Draw_FindPic(name);
}

void CL_ClassicRegisterSounds(void)
{
    for (int i = 0; i < CS_COUNT; i++)
        cl_classicSounds[i] = CL_SoundRegister(SOUND_NAMES[i]);
    for (const char *name : {"player/land1.wav", "player/fall2.wav", "player/fall1.wav"})
        CL_SoundRegister(name);
}

// A remainder of 0 to 3 is added to CS_STEP1, so the four step sounds must follow one another in
// the enum.
SoundHandle CL_RandomStepSound(void) { return cl_classicSounds[CS_STEP1 + Com_Rand15() % 4]; }

// which is a ClassicSound index, not a handle; the handle is looked up at play time, so a fresh
// registration takes effect.
static void Sound(const vec3_t at, int which, float attenuation = ATTN_NORM)
{
    CL_SoundStart(at, 0, 0, cl_classicSounds[which], 1, attenuation, 0);
}

static void Ricochet(const vec3_t at)
{
    // Values 1 to 3 out of 16 play a sound, so about one hit in five is heard; r 2 plays CS_RIC2.
    int r = Com_Rand15() & 15;
    if (r >= 1 && r <= 3)
        Sound(at, CS_RIC1 + r - 1);
}

// The slot arrives zeroed, so alpha, light, angles and baseFrame stay 0 unless the caller sets
// them. Use the returned pointer at once: a later allocation may evict the slot and hand it out
// again.
static ClassicExplosion *Explosion(const vec3_t at, int type, void *model, int flags, int frames)
{
    ClassicExplosion *e = CL_AllocExplosion();
    e->type = type;
    e->ent.model = model;
    VectorCopy(at, e->ent.origin);
    e->ent.render_flags = flags;
    e->frames = frames;
    // Backdated by one 100 ms step: when cl.time equals the server time, the age is already 1.
    e->start = (float)cl.frame.servertime - 100;
    return e;
}

static void SetLight(ClassicExplosion *e, float radius, float r, float g, float b)
{
    e->light = radius;
    e->lightColour[0] = r;
    e->lightColour[1] = g;
    e->lightColour[2] = b;
}

// The flash ends when cl.time reaches the server time of the message; the smoke, with 4 frames,
// lasts 200 ms beyond that.
void CL_SmokeFlashPair(const vec3_t origin)
{
    Explosion(origin, 2, cl_classicModels[CM_SMOKE], 0x20, 4);
    Explosion(origin, 3, cl_classicModels[CM_FLASH], 8, 2);
}

// An impact flash facing along d (types 2, 30, 55).
static ClassicExplosion *ImpactFlash(const vec3_t p, const vec3_t d, int flags)
{
    ClassicExplosion *e = Explosion(p, 2, cl_classicModels[CM_EXPLODE], flags, 4);
    // Angle between d and straight up: (0, 0, 1) gives 0 and (1, 0, 0) gives 90. The clamp is
    // there because a component slightly beyond 1 would make acosf return NaN.
    e->ent.angles[0] = acosf(d[2] < -1 ? -1 : d[2] > 1 ? 1 : d[2]) * RAD2DEG;
    // Only the heading is left to find; with no x part it is 90 or 270 by the sign of y, and 0
    // when d is vertical.
    if (d[0] != 0)
        e->ent.angles[1] = atan2f(d[1], d[0]) * RAD2DEG;
    else
        e->ent.angles[1] = d[1] > 0 ? 90 : d[1] < 0 ? 270 : 0;
    return e;
}

// Type 53 uses the other explosion model. With 15 frames, n 0 to 13 shows model frames 1 to 14, or
// 16 to 29 when baseFrame is 15, so the random choice picks one of two runs.
static void RocketBlast(const vec3_t p, int type)
{
    ClassicExplosion *e =
        Explosion(p, 5, cl_classicModels[type == 53 ? CM_R_EXPLODE2 : CM_R_EXPLODE], 0x2008, 15);
    SetLight(e, 350, 1, 0.5f, 0.5f);
    e->ent.angles[1] = (float)(Com_Rand15() % 360);
    e->baseFrame = Com_RandomUnit() < 0.5f ? 15 : 0;
}

static void ReadPosDir(vec3_t p, vec3_t d)
{
    MSG_ReadPos(&net_message, p);
    MSG_ReadDir(&net_message, d);
}

// The fields are read before the first early return, so a missing model costs the effect but not
// the place in the message. The slot is matched on entity alone: a repeated message moves the
// existing beam instead of adding a second.
static void ReadBeam(void *model, bool withOffset)
{
    vec3_t start, end, offset = {0, 0, 0};
    int entity = MSG_ReadShort(&net_message);
    MSG_ReadPos(&net_message, start);
    MSG_ReadPos(&net_message, end);
    if (withOffset)
        MSG_ReadPos(&net_message, offset);
    if (!model)
        return;
    ClassicBeam *b = CL_MatchBeam(cl_beams, entity < 0 ? -1 : entity, -1);
    if (!b)
        b = CL_FreeBeam(cl_beams);
    if (!b) {
        Com_Printf("beam list overflow!\n");
        return;
    }
    CL_FillBeam(b, entity, 0, model, start, end, offset, CL_BEAM_LIFE_MS);
}

// Matches on both source and destination, unlike ReadBeam, so one source can hold bolts to several
// targets at a time. A negative entity number is treated as the message having ended early.
static void ParseLightning(void)
{
    int source = MSG_ReadShort(&net_message);
    if (source < 0)
        Com_Error(ERR_DROP, "%s: unexpected message end", "CL_ParseLightning");
    int destination = MSG_ReadShort(&net_message);
    if (destination < 0)
        Com_Error(ERR_DROP, "%s: unexpected message end", "CL_ParseLightning");
    vec3_t start, end;
    MSG_ReadPos(&net_message, start);
    MSG_ReadPos(&net_message, end);
    void *model = cl_classicModels[CM_LIGHTNING];
    if (model) {
        ClassicBeam *b = CL_MatchBeam(cl_beams, source, destination);
        if (!b)
            b = CL_FreeBeam(cl_beams);
        if (b)
            CL_FillBeam(b, source, destination, model, start, end, nullptr, CL_BEAM_LIFE_MS);
        else
            Com_Printf("beam list overflow!\n");
    }
    // Stands outside the model test, so the sound is started even when the bolt has no model or no
    // slot.
    CL_SoundStart(nullptr, source, 1, cl_classicSounds[CS_TESLA], 1, ATTN_NORM, 0);
}

// Works like ReadBeam but on the separate player-beam pool, and the offset is a constant from the
// caller, not a field of the message.
static void ReadPlayerBeam(const vec3_t offset)
{
    vec3_t start, end;
    int entity = MSG_ReadShort(&net_message);
    MSG_ReadPos(&net_message, start);
    MSG_ReadPos(&net_message, end);
    void *model = cl_classicModels[CM_BEAM];
    if (!model)
        return;
    int life = CL_BEAM_LIFE_MS;
    ClassicBeam *b = CL_MatchBeam(cl_playerbeams, entity < 0 ? -1 : entity, -1);
    // A new beam gets 100 ms and a refreshed one 200, so a single message vanishes sooner than a
    // beam that is kept up by repeats.
    if (!b) {
        b = CL_FreeBeam(cl_playerbeams);
        life = 100;
    }
    if (!b) {
        Com_Printf("beam list overflow!\n");
        return;
    }
    CL_FillBeam(b, entity, 0, model, start, end, offset, life);
}

// An id of -1 is a single puff and has no duration field. Any other id describes a sustain, whose
// message ends with a long for the duration.
static void ParseSteam(void)
{
    int id = MSG_ReadShort(&net_message);
    if (id == -1) {
        vec3_t p, d;
        int count = MSG_ReadByte(&net_message);
        ReadPosDir(p, d);
        int colour = MSG_ReadByte(&net_message);
        int magnitude = MSG_ReadShort(&net_message);
        CL_DirectedPuff2(p, d, colour, count, magnitude);
        return;
    }
    // Takes the record when no slot is free, so the code below needs no separate path; it is lost
    // on return.
    ClassicSustain scratch = {};
    ClassicSustain *s = &scratch;
    for (ClassicSustain &slot : cl_sustains)
        if (slot.id == 0) {
            s = &slot;
            break;
        }
    // A full pool still reads the fields so the message stays in step.
    ClassicSustain rec = {};
    // Built aside and copied in one assignment, which also wipes whatever the slot held from its
    // last use.
    rec.id = id;
    rec.count = MSG_ReadByte(&net_message);
    ReadPosDir(rec.origin, rec.direction);
    rec.colour = MSG_ReadByte(&net_message);
    rec.magnitude = MSG_ReadShort(&net_message);
    // A negative duration from the server ends the puffs at once.
    int duration = MSG_ReadLong(&net_message);
    rec.endTime = CL_TimeAfter(duration < 0 ? 0 : duration);
    rec.think = CL_SteamThink;
    rec.interval = 100;
    // Due now, so the first call of think does not wait for interval.
    rec.nextThink = cl.time;
    *s = rec;
}

// Takes the first slot whose time has passed. With none left, the laser is dropped without a
// message, unlike the beams, which print an overflow line.
static void StartLaser(const vec3_t p, const vec3_t p2)
{
    for (ClassicLaser &l : cl_lasers) {
        if (l.endTime >= cl.time)
            continue;
        memset(&l.ent, 0, sizeof(l.ent));
        VectorCopy(p, l.ent.origin);
        VectorCopy(p2, l.ent.old_origin);
        l.ent.render_flags = 0xA0;
        float alpha = Cvar_VariableValue("cl_laseralpha");
        // The cvar can hold any number, so it is clamped to 0 to 1 before it is used as alpha.
        l.ent.alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
        // Subtracting 0 to 3 gives a random skin from 208 to 211.
        l.ent.skin_number = 211 - (Com_Rand15() & 3);
        l.ent.frame = 4;
        l.endTime = CL_TimeAfter(100);
        return;
    }
}

// id must not be 0, since that marks a slot as free and the frame pass would skip it. When the
// pool is full, nothing is started.
static void StartSustain(int id, const vec3_t p, SustainThink think, int lifeMs)
{
    for (ClassicSustain &s : cl_sustains) {
        if (s.id)
            continue;
        memset(&s, 0, sizeof(s));
        s.id = id;
        VectorCopy(p, s.origin);
        s.think = think;
        s.interval = 1;
        s.nextThink = cl.time;
        s.endTime = CL_TimeAfter(lifeMs);
        return;
    }
}

// With the limit on, refused calls are counted too, and a call passes while the count is 15 or
// less: the 15th sound plays and the 16th does not. With the cvar at 0 nothing is counted.
static bool SparkSoundAllowed(void)
{
    if (Cvar_VariableValue("cl_limitsparksounds") == 0)
        return true;
    return ++cl_sparksounds <= SPARK_SOUNDS_PER_FRAME;
}

// Types that read a count, a position, a direction and a colour byte (15, 25, 29).
static void CountedSpray(int type)
{
    vec3_t p, d;
    int count = MSG_ReadByte(&net_message);
    ReadPosDir(p, d);
    int colour = MSG_ReadByte(&net_message);
    if (type == 15)
        CL_ParticleSpraySmall(p, d, colour, count);
    else if (type == 29)
        CL_ParticleSprayRising(p, d, colour, count);
    else {
        CL_ParticleSpraySmall(p, d, colour, count);
        ClassicExplosion *e = Explosion(p, 3, cl_classicModels[CM_FLASH], 0x80, 2);
        // Replaces the usual 100 ms of backdating: when cl.time equals the server time the age is
        // 0.001 steps, not 1, so this flash is kept for about another 100 ms.
        e->start = (float)cl.frame.servertime - 0.1f;
        // The random part is 0 to 74, so the light radius is 100 to 174.
        SetLight(e, (float)(100 + Com_Rand15() % 75), 1, 1, 0.3f);
    }
}

static void Sparks(void)
{
    vec3_t p, d;
    int count = MSG_ReadByte(&net_message);
    ReadPosDir(p, d);
    int kind = MSG_ReadByte(&net_message);
    // A cut message reads -1: out of range like any unknown kind.
    int colour = kind >= 0 && kind < NUM_SPARK_COLOURS ? SPARK_COLOURS[kind] : 0;
    CL_ParticleSpray(p, d, colour, count);
    // Kind 1 is the one kind with a sound. Values 2 and 3 of r share CS_SPARK7, which makes it
    // twice as likely as either of the others.
    if (kind == 1) {
        int r = Com_Rand15() & 3;
        Sound(p, r == 0 ? CS_SPARK5 : r == 1 ? CS_SPARK6 : CS_SPARK7, ATTN_STATIC);
    }
}

// Types reading a position and a direction.
static bool PosDirType(int type)
{
    vec3_t p, d;
    // This first switch only decides membership, because returning false must leave the message
    // unread for the next group. A type added to the second switch must be listed here too, or its
    // case is never reached.
    switch (type) {
    case 0: case 1: case 2: case 4: case 9: case 12: case 13: case 14: case 26: case 30: case 42: case 43:
    case 44: case 46: case 55:
        break;
    default:
        return false;
    }
    ReadPosDir(p, d);
    switch (type) {
    case 0:
    case 4:
        // Type 4 is type 0 with half the particles and no ricochet.
        CL_ParticleSpray(p, d, 0, type == 0 ? 40 : 20);
        CL_SmokeFlashPair(p);
        if (type == 0)
            Ricochet(p);
        break;
    case 1: CL_ParticleSpray(p, d, 232, 60); break;
    case 2: {
        CL_DirectedSparks(p, d);
        SetLight(ImpactFlash(p, d, 0), 150, 1, 1, 0);
        Sound(p, CS_LASHIT);
        break;
    }
    case 9: CL_ParticleSpray(p, d, 224, 6); break;
    case 12:
    case 13:
        CL_ParticleSpray(p, d, type == 12 ? 208 : 176, 40);
        // The spray has already been started; the limit mutes the sound alone.
        if (SparkSoundAllowed())
            Sound(p, CS_LASHIT);
        break;
    case 14:
        CL_ParticleSpray(p, d, 224, 6);
        CL_SmokeFlashPair(p);
        Ricochet(p);
        break;
    case 26: CL_ParticleSpraySmall(p, d, 223, 30); break;
    case 30:
    case 55: {
        CL_DirectedSparksColour(p, d, type == 30 ? 208 : 111);
        // Built like the type 2 flash but with other flags; type then selects the skin and the
        // light colour to go with the sparks.
        ClassicExplosion *e = ImpactFlash(p, d, 0x28);
        e->ent.skin_number = type == 30 ? 1 : 2;
        if (type == 30)
            SetLight(e, 150, 0, 1, 0);
        else
            SetLight(e, 150, 0.19f, 0.41f, 0.75f);
        Sound(p, CS_LASHIT);
        break;
    }
    case 42: CL_ParticleSpray(p, d, 232, 250); break;
    case 43: CL_DirectedPuff2(p, d, 8, 50, 60); Sound(p, CS_LASHIT); break;
    case 44: CL_DirectedPuff2(p, d, 224, 20, 60); Sound(p, CS_LASHIT); break;
    case 46: CL_ParticleSpray(p, d, 117, 40); Sound(p, CS_LASHIT); break;
    }
    return true;
}

// Types reading two positions.
static bool TwoPosType(int type)
{
    // Claims its types before reading, as PosDirType does, so both lists in this function must be
    // kept in step.
    switch (type) {
    case 3: case 11: case 23: case 27: case 34: case 37: case 41:
        break;
    default:
        return false;
    }
    vec3_t p, p2;
    MSG_ReadPos(&net_message, p);
    MSG_ReadPos(&net_message, p2);
    switch (type) {
    // The sound is placed at the second point, unlike type 41, which plays at the first.
    case 3: CL_CoilTrail(p, p2); Sound(p2, CS_RAILG); break;
    case 11: CL_RisingTrail(p, p2); break;
    case 23: StartLaser(p, p2); break;
    // The second vector is sent in position form but handed on as the direction.
    case 27: CL_DirectedSparks(p, p2); break;
    case 34: CL_DotLine(p, p2); break;
    // The colour byte follows both positions, so it can be read here, after the shared fields.
    case 37: CL_DripTrail(p, p2, MSG_ReadByte(&net_message)); break;
    case 41: CL_RisingTrail2(p, p2, 8); Sound(p, CS_LASHIT); break;
    }
    return true;
}

// Types reading one position.
static bool PosType(int type)
{
    switch (type) {
    case 5: case 6: case 7: case 8: case 17: case 18: case 20: case 21: case 22: case 28: case 35: case 36:
    case 45: case 47: case 48: case 49: case 50: case 51: case 52: case 53: case 54:
        break;
    default:
        return false;
    }
    // Type 50 carries its id ahead of the position, so it has to be read first. Type 36 has its
    // key after the position and reads it in its own case.
    int id = type == 50 ? MSG_ReadShort(&net_message) : 0;
    vec3_t p;
    MSG_ReadPos(&net_message, p);
    switch (type) {
    case 5: case 7: case 17: case 28: case 53: case 54: case 35:
        RocketBlast(p, type);
        // Types 35, 53 and 54 show the blast without the burst.
        if (type != 53 && type != 54 && type != 35)
            CL_YellowBurst(p);
        Sound(p, type == 17 ? CS_WATEREXP : CS_ROCKET);
        break;
    case 6: case 8: case 18: {
        // Unlike RocketBlast, the run is fixed: with baseFrame 30 and 19 frames, n 0 to 17 shows
        // model frames 31 to 48.
        ClassicExplosion *e = Explosion(p, 5, cl_classicModels[CM_R_EXPLODE], 0x2008, 19);
        SetLight(e, 350, 1, 0.5f, 0.5f);
        e->baseFrame = 30;
        e->ent.angles[1] = (float)(Com_Rand15() % 360);
        CL_YellowBurst(p);
        Sound(p, type == 18 ? CS_WATEREXP : CS_GRENADE);
        break;
    }
    case 20: {
        ClassicExplosion *e = Explosion(p, 5, cl_classicModels[CM_BFG_SPRITE], 0x2028, 4);
        SetLight(e, 350, 0, 1, 0);
        e->ent.alpha = 0.3f;
        break;
    }
    case 21: CL_GreenBurst(p); break;
    case 22:
        CL_RingSplash(p);
        // Registered at the moment of use, so this sound has no entry in cl_classicSounds.
        // Attenuation is 0 here instead of ATTN_NORM.
        CL_SoundStart(p, 0, 0, CL_SoundRegister("misc/bigtele.wav"), 1, 0, 0);
        break;
    case 36: CL_WhiteFlash(MSG_ReadShort(&net_message), p); break;
    case 45: {
        const vec3_t up = {0, 0, 1};
        CL_DirectedPuff(p, up, 0, 20, 20);
        break;
    }
    case 47:
        CL_TimedLight(p, 0, 150, -1, -1, -1);
        CL_ColourBurst(p, 0, 1);
        Sound(p, CS_DISRUPT);
        break;
    case 48: case 49: CL_GridBurst(p); break;
    case 50: StartSustain(id, p, CL_GrowingShellThink, 2100); break;
    // This type sends no id, so a fixed non-zero one marks the slot as taken.
    case 51: StartSustain(21000, p, CL_GrowingSphereThink, 1000); break;
    case 52: CL_SphereShell(p); break;
    }
    return true;
}

void CL_ParseTEnt(void)
{
    int type = MSG_ReadByte(&net_message);
    // A group that returns false has read nothing past the type byte, so the next can try. No type
    // is in two groups, so their order does not change the result.
    if (PosDirType(type) || TwoPosType(type) || PosType(type))
        return;
    // The parts run right, forward, up: HAND_OFFSET is 2 right, 7 forward and 3 down. For the
    // player's own beam the hand setting mirrors or removes the sideways part at drawing time.
    static const vec3_t NO_OFFSET = {0, 0, 0}, HAND_OFFSET = {2, 7, -3};
    switch (type) {
    case 10: Sparks(); break;
    case 15: case 25: case 29: CountedSpray(type); break;
    case 16: case 19: ReadBeam(cl_classicModels[CM_PARASITE_SEGMENT], false); break;
    case 24: ReadBeam(cl_classicModels[CM_GRAPPLE_SEGMENT], true); break;
    case 33: ParseLightning(); break;
    case 38: ReadPlayerBeam(HAND_OFFSET); break;
    case 39: ReadPlayerBeam(NO_OFFSET); break;
    case 40: ParseSteam(); break;
    // The field layout of an unknown type cannot be told, so the rest of the message cannot be
    // read. A type of -1 from a cut message ends here as well.
    default: Com_Error(ERR_DROP, "CL_ParseTEnt: bad type");
    }
}
