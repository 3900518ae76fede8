// The protocol-34 temporary entities' pools, registered media and generators, shared inside the folder.
#pragma once
#include <cstdint>

#include "abi/refdef.h"
#include "abi/types.h"
#include "client/platform/snd_glue.h"

// Declares fixed pools that hold protocol-34 temporary entities while they last, plus the tables
// of model and sound handles they draw on. The message parser claims a slot, fills it and stamps a
// start or end time; the frame pass then draws what is still live. Nothing is allocated or linked,
// so a slot's own fields say whether it is in use. Media must be registered before messages are
// parsed, because a beam without a model is dropped.
static const int CL_MAX_BEAMS = 64;
static const int CL_MAX_EXPLOSIONS = 64;
static const int CL_MAX_LASERS = 64;
static const int CL_MAX_SUSTAINS = 32;
static const int CL_BEAM_LIFE_MS = 200;

// A repeated message for the same entity refreshes the slot in place; endTime is the last
// millisecond at which the beam is still drawn.
struct ClassicBeam {
    int32_t entity, destination;
    void *model;  // null = free
    int32_t endTime;
    vec3_t offset, start, end;
};

struct ClassicExplosion {
    int32_t type;  // 0 free, 2 animated, 3 flash, 4 muzzle flash, 5 skin steps, 6 fading
    SceneEntity ent;
    int32_t frames;
    float light;
    vec3_t lightColour;
    // Client time in milliseconds, usually backdated; the age in 100 ms steps from here picks
    // frame and fade.
    float start;
    int32_t baseFrame;
};

// There is no in-use flag: a slot may be reused once endTime lies before cl.time. ent.origin and
// ent.old_origin hold the two ends.
struct ClassicLaser {
    SceneEntity ent;
    int32_t endTime;
};

struct ClassicSustain;
typedef void (*SustainThink)(ClassicSustain *self);
// An id of 0 marks a free slot. think is called once nextThink is reached, until endTime has
// passed.
struct ClassicSustain {
    int32_t id, endTime, nextThink, interval;
    vec3_t origin, direction;
    int32_t colour, count, magnitude;
    SustainThink think;
};

// The order must match MODEL_NAMES, which is indexed by these values.
enum ClassicModel {
    CM_EXPLODE, CM_SMOKE, CM_FLASH, CM_PARASITE_SEGMENT, CM_GRAPPLE_SEGMENT, CM_PARASITE_TIP, CM_R_EXPLODE,
    CM_BFG_SPRITE, CM_ARMOR_EFFECT, CM_R_EXPLODE2, CM_LIGHTNING, CM_BEAM, CM_COUNT
};
// The order must match SOUND_NAMES. The RIC and STEP runs must also stay consecutive, because a
// random number is added to the first of each.
enum ClassicSound {
    CS_RIC1, CS_RIC2, CS_RIC3, CS_LASHIT, CS_SPARK5, CS_SPARK6, CS_SPARK7, CS_RAILG, CS_ROCKET, CS_GRENADE,
    CS_WATEREXP, CS_STEP1, CS_STEP2, CS_STEP3, CS_STEP4, CS_TESLA, CS_DISRUPT, CS_COUNT
};

// The pools and handles (classic_pools.cpp).
extern ClassicBeam cl_beams[CL_MAX_BEAMS];
extern ClassicBeam cl_playerbeams[CL_MAX_BEAMS];
extern ClassicExplosion cl_explosions[CL_MAX_EXPLOSIONS];
extern ClassicLaser cl_lasers[CL_MAX_LASERS];
extern ClassicSustain cl_sustains[CL_MAX_SUSTAINS];
extern void *cl_classicModels[CM_COUNT];
extern SoundHandle cl_classicSounds[CS_COUNT];

ClassicExplosion *CL_AllocExplosion(void);
ClassicBeam *CL_MatchBeam(ClassicBeam *list, int entity, int destination);
ClassicBeam *CL_FreeBeam(ClassicBeam *list);
void CL_FillBeam(ClassicBeam *b, int entity, int destination, void *model, const vec3_t start, const vec3_t end,
                 const vec3_t offset, int durationMs);
void CL_BeamAngles(const vec3_t v, float *pitch, float *yaw);
void CL_SmokeFlashPair(const vec3_t origin);
SoundHandle CL_RandomStepSound(void);

// The classic generators and sustain thinks the temporary entities start (classic_gen.cpp).
void CL_DirectedSparks(const vec3_t origin, const vec3_t dir);
void CL_DirectedSparksColour(const vec3_t origin, const vec3_t dir, int colour);
void CL_CoilTrail(const vec3_t start, const vec3_t end);
void CL_YellowBurst(const vec3_t origin);
void CL_RisingTrail(const vec3_t start, const vec3_t end);
void CL_RisingTrail2(const vec3_t start, const vec3_t end, int count);
void CL_GreenBurst(const vec3_t origin);
void CL_RingSplash(const vec3_t origin);
void CL_DotLine(const vec3_t start, const vec3_t end);
void CL_WhiteFlash(int key, const vec3_t origin);
void CL_DripTrail(const vec3_t start, const vec3_t end, int colour);
void CL_DirectedPuff(const vec3_t origin, const vec3_t dir, int colour, int count, int magnitude);
void CL_DirectedPuff2(const vec3_t origin, const vec3_t dir, int colour, int count, int magnitude);
void CL_TimedLight(const vec3_t origin, int key, float radius, float r, float g, float b);
void CL_ColourBurst(const vec3_t origin, int colour, int kind);
void CL_GridBurst(const vec3_t origin);
void CL_SphereShell(const vec3_t origin);
void CL_RingBeam(const vec3_t start, const vec3_t v);
void CL_SparkSphere(const vec3_t origin);
void CL_SpawnBurst(const vec3_t origin, int kind);
void CL_SteamThink(ClassicSustain *self);
void CL_GrowingShellThink(ClassicSustain *self);
void CL_GrowingSphereThink(ClassicSustain *self);
