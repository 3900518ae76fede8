// The Tal protocol's entity and player-state deltas as tables in wire order. The server's writer
// walks them and so does the reader below, so whoever reads a delta reads the bits it was sent.
#pragma once
#include <cstdint>

#include "abi/game.h"

struct SizeBuf;

// ---------------------------------------------------------------- entity header bits

static const uint32_t U_ORIGIN_X = 0x1;
static const uint32_t U_ORIGIN_Y = 0x2;
static const uint32_t U_ANGLE_Y = 0x4;
static const uint32_t U_ANGLE_Z = 0x8;
static const uint32_t U_ANGLE_X = 0x10;
static const uint32_t U_ORIGIN_Z = 0x20;
static const uint32_t U_EVENTS = 0x40;
static const uint32_t U_MORE8 = 0x80;  // continuation marks: a further header byte follows
static const uint32_t U_RENDERFLAGS_SHORT = 0x100;
static const uint32_t U_RENDERMODEL = 0x200;
static const uint32_t U_RENDERFLAGS_BYTE = 0x400;
static const uint32_t U_REMOVE = 0x800;
static const uint32_t U_INSTANCE_SHORT = 0x1000;
static const uint32_t U_EFFECT_SHORTS = 0x2000;
static const uint32_t U_EFFECTS_SHORT = 0x4000;
static const uint32_t U_MORE16 = 0x8000;
static const uint32_t U_EFFECTS_BYTE = 0x10000;
static const uint32_t U_INSTANCE_BYTE = 0x20000;
static const uint32_t U_SOLID = 0x40000;
static const uint32_t U_SKIN_BYTE = 0x80000;
static const uint32_t U_MODEL = 0x100000;
static const uint32_t U_SOUND = 0x200000;
static const uint32_t U_SOUND_HIGH = 0x400000;  // the sound index's bit 0x100
static const uint32_t U_MORE24 = 0x800000;
static const uint32_t U_NUMBER16 = 0x1000000;
static const uint32_t U_SKIN_SHORT = 0x2000000;
static const uint32_t U_EXTRA_ANGLE = 0x4000000;

static const int ENTITY_EVENTS = 3;
static const int EFFECT_SHORTS = 12;
static const int EFFECT_SHORT_GROUP = 3;  // a group is used when its first short is nonzero
static const int EVENT_MORE = 0x80;       // in an event byte: another event follows
static const int EVENT_MASK = 0x7f;

// ---------------------------------------------------------------- entity items

enum EntityWire {
    EW_BYTE,           // bit: a byte
    EW_SIZED,          // bit alone: byte; wideBit alone: short; both: long
    EW_COORD,          // a short in eighths
    EW_ANGLE,          // a byte, 256 steps per turn
    EW_SOUND,          // byte sound (low 8 bits, bit 0x100 as U_SOUND_HIGH), byte soundFlags
    EW_EVENTS,         // one to three (event | more, parameter) byte pairs
    EW_LONG,
    EW_EFFECT_SHORTS,  // short mask, then each short whose bit is set
};

struct EntityDeltaItem {
    EntityWire wire;
    uint32_t bit;
    uint32_t wideBit;     // EW_SIZED only
    int64_t longFrom;     // EW_SIZED: values from here on go as a long; 0 = never
    bool compareUnsigned; // EW_SIZED: the size is chosen on the unsigned value
    bool readSigned;      // EW_SIZED: a short is read sign-extended
    // Integer fields (EW_BYTE, EW_SIZED, EW_LONG), as the wire sees them.
    int64_t (*get)(const EntityState *s);
    void (*set)(EntityState *s, int64_t v);
    // Float fields (EW_COORD, EW_ANGLE).
    float (*getf)(const EntityState *s);
    void (*setf)(EntityState *s, float v);
};

#define DV_EI(field)                                                                       \
    [](const EntityState *s) -> int64_t { return s->field; },                             \
        [](EntityState *s, int64_t v) { s->field = (decltype(s->field))v; }, nullptr, nullptr
#define DV_EF(field)                                                                       \
    nullptr, nullptr, [](const EntityState *s) -> float { return s->field; },            \
        [](EntityState *s, float v) { s->field = v; }

// In wire order.
inline constexpr EntityDeltaItem ENTITY_DELTA_ITEMS[] = {
    {EW_BYTE, U_MODEL, 0, 0, false, false, DV_EI(modelIndex)},
    {EW_BYTE, U_RENDERMODEL, 0, 0, false, false, DV_EI(renderModelIndex)},
    {EW_SIZED, U_INSTANCE_BYTE, U_INSTANCE_SHORT, 0, false, true, DV_EI(instanceId)},
    {EW_SIZED, U_SKIN_BYTE, U_SKIN_SHORT, 65536, true, false, DV_EI(skin)},
    {EW_SIZED, U_EFFECTS_BYTE, U_EFFECTS_SHORT, 32768, false, false, DV_EI(effects)},
    {EW_SIZED, U_RENDERFLAGS_BYTE, U_RENDERFLAGS_SHORT, 32768, false, false, DV_EI(renderFlags)},
    {EW_COORD, U_ORIGIN_X, 0, 0, false, false, DV_EF(origin[0])},
    {EW_COORD, U_ORIGIN_Y, 0, 0, false, false, DV_EF(origin[1])},
    {EW_COORD, U_ORIGIN_Z, 0, 0, false, false, DV_EF(origin[2])},
    {EW_ANGLE, U_ANGLE_X, 0, 0, false, false, DV_EF(angles[0])},
    {EW_ANGLE, U_ANGLE_Y, 0, 0, false, false, DV_EF(angles[1])},
    {EW_ANGLE, U_EXTRA_ANGLE, 0, 0, false, false, DV_EF(extraAngle)},
    {EW_ANGLE, U_ANGLE_Z, 0, 0, false, false, DV_EF(angles[2])},
    {EW_SOUND, U_SOUND, 0, 0, false, false, nullptr, nullptr, nullptr, nullptr},
    {EW_EVENTS, U_EVENTS, 0, 0, false, false, nullptr, nullptr, nullptr, nullptr},
    {EW_LONG, U_SOLID, 0, 0, false, false, DV_EI(packedSolid)},
    {EW_EFFECT_SHORTS, U_EFFECT_SHORTS, 0, 0, false, false, nullptr, nullptr, nullptr, nullptr},
};

#undef DV_EI
#undef DV_EF

// ---------------------------------------------------------------- player-state items

static const uint32_t PS_STATE_A = 0x10000;  // with the frame's player instance id
static const uint32_t PS_CINEMATIC_FREEZE = 0x400000;
static const uint32_t PS_UNSENT_SHORT = 0x100000;  // never set by the server; a reader reads a short
static const int PLAYER_STATS = 16;

enum PlayerWire {
    PW_BYTE,         // integer field, one byte
    PW_SHORT,        // integer field, one short
    PW_INSTANCE,     // the frame's player instance id, a short
    PW_FLOAT_CHAR,   // trunc((v - bias) x scale) as a char
    PW_FLOAT_BYTE,   // trunc((v - bias) x scale) as a byte
    PW_FLOAT_SHORT,  // trunc((v - bias) x scale) as a short
    PW_ANGLE16,
    PW_STATS,        // long mask of the changed stats, then each as a short; no flag bit
};

struct PlayerDeltaItem {
    PlayerWire wire;
    uint32_t bit;   // 0 for PW_STATS
    int first;      // first component of the field this item covers
    int sent;       // components on the wire
    int compared;   // components compared from first (at least sent)
    double scale;
    double bias;
    // Integer fields by component; both null: a value the reader reads and drops.
    int (*get)(const PlayerState *ps, int i);
    void (*set)(PlayerState *ps, int i, int v);
    // Float fields by component.
    float (*getf)(const PlayerState *ps, int i);
    void (*setf)(PlayerState *ps, int i, float v);
};

#define DV_PI(field)                                                                  \
    [](const PlayerState *ps, int) -> int { return ps->field; },                      \
        [](PlayerState *ps, int, int v) { ps->field = v; }, nullptr, nullptr
#define DV_PA(field)                                                                  \
    [](const PlayerState *ps, int i) -> int { return ps->field[i]; },                 \
        [](PlayerState *ps, int i, int v) { ps->field[i] = v; }, nullptr, nullptr
#define DV_PF(field)                                                                  \
    nullptr, nullptr, [](const PlayerState *ps, int i) -> float { return ps->field[i]; }, \
        [](PlayerState *ps, int i, float v) { ps->field[i] = v; }
#define DV_PF1(field)                                                                 \
    nullptr, nullptr, [](const PlayerState *ps, int) -> float { return ps->field; }, \
        [](PlayerState *ps, int, float v) { ps->field = v; }
#define DV_NONE nullptr, nullptr, nullptr, nullptr

// In wire order. Items that share a bit are all sent when any of them changed.
inline constexpr PlayerDeltaItem PLAYER_DELTA_ITEMS[] = {
    {PW_INSTANCE, PS_STATE_A, 0, 1, 1, 0, 0, DV_NONE},
    {PW_BYTE, PS_STATE_A, 0, 1, 1, 0, 0, DV_PI(stateByteA)},
    {PW_BYTE, 0x20000, 0, 1, 1, 0, 0, DV_PI(stateByteB)},
    {PW_SHORT, 0x40000, 0, 1, 1, 0, 0, DV_PI(stateShort)},
    {PW_BYTE, 0x40000000, 0, 1, 1, 0, 0, DV_PI(stateByteC)},
    {PW_BYTE, 0x10000000, 0, 1, 1, 0, 0, DV_PI(stateByteD)},
    {PW_BYTE, 0x20000000, 0, 1, 1, 0, 0, DV_PI(stateByteE)},
    {PW_SHORT, PS_UNSENT_SHORT, 0, 1, 1, 0, 0, DV_NONE},
    {PW_BYTE, 0x1, 0, 1, 1, 0, 0, DV_PI(pmType)},
    {PW_SHORT, 0x2, 0, 3, 3, 0, 0, DV_PA(pmOrigin)},
    {PW_SHORT, 0x4, 0, 3, 3, 0, 0, DV_PA(pmVelocity)},
    {PW_BYTE, 0x8, 0, 1, 1, 0, 0, DV_PI(pmTime)},
    {PW_BYTE, 0x10, 0, 1, 1, 0, 0, DV_PI(pmFlags)},
    {PW_SHORT, 0x20, 0, 1, 1, 0, 0, DV_PI(gravity)},
    {PW_SHORT, 0x40, 0, 3, 3, 0, 0, DV_PA(deltaAngles)},
    {PW_BYTE, 0x8000000, 0, 1, 1, 0, 0, DV_PI(pmExtra)},
    {PW_FLOAT_CHAR, 0x80, 0, 2, 2, 4, 0, DV_PF(viewOffset)},
    {PW_FLOAT_CHAR, 0x80, 2, 1, 1, 5, 14.6, DV_PF(viewOffset)},
    {PW_ANGLE16, 0x100, 0, 3, 3, 0, 0, DV_PF(viewAngles)},
    {PW_ANGLE16, 0x8000, 0, 3, 3, 0, 0, DV_PF(remoteViewAngles)},
    {PW_FLOAT_SHORT, 0x1000, 0, 3, 3, 1, 0, DV_PF(remoteViewOrigin)},
    {PW_BYTE, 0x2000, 0, 1, 1, 0, 0, DV_PI(remoteViewActive)},
    {PW_BYTE, 0x2000, 0, 1, 1, 0, 0, DV_PI(remoteViewParam)},
    {PW_FLOAT_CHAR, 0x200, 0, 3, 3, 4, 0, DV_PF(kickAngles)},
    {PW_FLOAT_CHAR, 0x80000, 0, 1, 3, 4, 0, DV_PF(auxAngles)},
    {PW_FLOAT_BYTE, 0x400, 0, 4, 4, 255, 0, DV_PF(blend)},
    {PW_FLOAT_BYTE, 0x800, 0, 1, 1, 1, 0, DV_PF1(fov)},
    {PW_BYTE, 0x4000, 0, 1, 1, 0, 0, DV_PI(rdFlags)},
    {PW_STATS, 0, 0, PLAYER_STATS, PLAYER_STATS, 0, 0, DV_PA(stats)},
    {PW_BYTE, PS_CINEMATIC_FREEZE, 0, 1, 1, 0, 0, DV_PI(cinematicFreeze)},
    {PW_BYTE, 0x800000, 0, 1, 1, 0, 0, DV_PI(frameExtraByte)},
    {PW_SHORT, 0x1000000, 0, 1, 1, 0, 0, DV_PI(frameExtraShort)},
    {PW_BYTE, 0x2000000, 0, 2, 2, 0, 0, DV_PA(pairBytes)},
    {PW_BYTE, 0x4000000, 0, 1, 1, 0, 0, DV_PI(stateByteF)},
};

#undef DV_PI
#undef DV_PA
#undef DV_PF
#undef DV_PF1
#undef DV_NONE

// ---------------------------------------------------------------- readers from the same tables

// What a reader saw beyond the fields it stored, for a reader that hands items on (the client).
struct DeltaReadInfo {
    uint32_t flags;     // player state: the flag word
    uint32_t statMask;  // player state: the stat mask as sent
    int unsentShort;    // player state: the PS_UNSENT_SHORT value, zero-extended
    int eventCount;     // entity: event pairs read
    int eventCodes[ENTITY_EVENTS];  // entity: the event bytes as sent
    int shortMask;      // entity: the effect-short mask as sent
};

// The header of an entity delta: its bits into *bits, the entity number as the result.
int Delta_ReadEntityBits(SizeBuf *msg, uint32_t *bits);
// The fields the bits announce, read over *to (which holds the base state); the number is set.
void Delta_ReadEntity(SizeBuf *msg, EntityState *to, int number, uint32_t bits, DeltaReadInfo *info = nullptr);
// The flag word and the fields it announces, over *to (the base state) and *instanceId;
// false when the stat mask names a stat above 15.
bool Delta_ReadPlayerState(SizeBuf *msg, PlayerState *to, int *instanceId, DeltaReadInfo *info = nullptr);
