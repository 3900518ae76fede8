// Player movement: the game's re-entrant movement and the protocol-34 movement.
#pragma once
#include <cstdint>

#include "abi/types.h"
#include "abi/usercmd.h"
#include "core/collision/cmodel.h"

// ---------------------------------------------------------------- constants

static const int PM_MAXTOUCH = 32;

// pm_type values of the game's movement.
enum {
    PM_NORMAL = 0,
    PM_FLY = 1,        // no clipping
    PM_FLY_CLIP = 2,   // flies with a small box
    PM_DEAD = 3,
    PM_GIB = 4,
    PM_FREEZE = 5,
    PM_NOINPUT = 6,
    PM_FREEZE2 = 7
};

// pm_type values of the protocol-34 movement.
enum {
    PM34_NORMAL = 0,
    PM34_SPECTATOR = 1,
    PM34_DEAD = 2,
    PM34_GIB = 3,
    PM34_FREEZE = 4
};

// pm_flags bits.
static const int PMF_DUCKED = 1;
static const int PMF_JUMP_HELD = 2;
static const int PMF_ON_GROUND = 4;
static const int PMF_TIME_WATERJUMP = 8;
static const int PMF_TIME_LAND = 16;
static const int PMF_TIME_TELEPORT = 32;
static const int PMF_ALL_TIMES = PMF_TIME_WATERJUMP | PMF_TIME_LAND | PMF_TIME_TELEPORT;

// Contents and surface bits the movement reads.
static const int PM_CONTENTS_SOLID = 1;
static const int PM_CONTENTS_LAVA = 8;
static const int PM_CONTENTS_SLIME = 16;
static const int PM_CONTENTS_WATER = 32;
static const int PM_MASK_WATER = PM_CONTENTS_LAVA | PM_CONTENTS_SLIME | PM_CONTENTS_WATER;
static const int PM_CONTENTS_LADDER = 0x20000000;
static const int PM_CONTENTS_CURRENT_0 = 0x40000;     // +X
static const int PM_CONTENTS_CURRENT_90 = 0x80000;    // +Y
static const int PM_CONTENTS_CURRENT_180 = 0x100000;  // -X
static const int PM_CONTENTS_CURRENT_270 = 0x200000;  // -Y
static const int PM_CONTENTS_CURRENT_UP = 0x400000;
static const int PM_CONTENTS_CURRENT_DOWN = 0x800000;
static const int PM_MASK_CURRENT = 0xFC0000;
static const int PM_SURF_SLICK = 2;  // frictionless ground

static const int PM_DEFAULT_CLIPMASK = 0x2010003;  // what a clip mask of 0 stands for
static const int PM_FLYCLIP_MASK = 0x2000003;

// ---------------------------------------------------------------- records

// The 28-byte movement state both records start with (the player state's movement part).
struct PmState {
    int32_t pm_type;
    int16_t origin[3];    // 1/8 units
    int16_t velocity[3];  // 1/8 units per second
    uint8_t pm_flags;     // PMF_*
    uint8_t pm_time;      // 8 ms ticks
    int16_t gravity;
    int16_t delta_angles[3];
    uint8_t extra;        // carried, not read by the movement
    uint8_t pad;
};
static_assert(sizeof(PmState) == 28, "PmState layout");

// What the trace callback of the game's movement fills; cleared before each call.
struct PmoveTrace {
    int32_t allsolid;
    int32_t startsolid;
    float fraction;
    vec3_t endpos;
    vec3_t normal;         // plane normal
    int32_t surfaceFlags;  // 0 without a surface
    int32_t contents;
    void *ent;             // null when nothing was hit
};

typedef void (*PmoveTraceFn)(void *user, PmoveTrace *out, const vec3_t start, const vec3_t mins,
                             const vec3_t maxs, const vec3_t end, int mask);
typedef int32_t (*PmovePointContentsFn)(void *user, const vec3_t point);
typedef int32_t (*PmoveGroundFilterFn)(void *user, void *ent);  // nonzero: may not jump off it
typedef void (*PmovePrintFn)(void *user, const char *text);

// The record of Pmove_Context: everything one move reads and writes.
struct PmoveState {
    PmState s;
    UserCmd cmd;
    vec3_t mins, maxs;  // set by the move for every type but fly and frozen
    int32_t snapInitial;  // nonzero: search a free spot first
    float slowFactor;     // above 0: accelerations scaled by 1 - factor
    float modelScale;     // scales the view heights when above 0 and not 1
    int32_t numtouch;
    void *touchents[PM_MAXTOUCH];
    // out
    vec3_t viewangles;
    float viewheight;
    void *groundentity;
    int32_t watertype;
    int32_t waterlevel;     // 0..3
    vec3_t groundNormal;    // of the last ground probe
    int32_t debug;          // nonzero: the ground probe line goes to the print hook
    // callbacks; each receives user
    PmoveTraceFn trace;
    PmovePointContentsFn pointcontents;
    PmoveGroundFilterFn groundFilter;  // may be null
    PmovePrintFn print;                // may be null
    void *user;
    int32_t clipmask;  // 0 means PM_DEFAULT_CLIPMASK and is stored back
};

// The 16-byte command of protocol 34.
struct UserCmd34 {
    uint8_t msec;
    uint8_t buttons;
    int16_t angles[3];
    int16_t forwardmove, sidemove, upmove;
    uint8_t impulse;
    uint8_t lightlevel;
};
static_assert(sizeof(UserCmd34) == 16, "UserCmd34 layout");

// The record of Pmove_Global (protocol-34 layout). The trace returns the engine's Trace,
// whose layout is the protocol-34 one; a null surface counts as no surface.
struct Pmove34State {
    PmState s;
    UserCmd34 cmd;
    int32_t snapinitial;
    int32_t numtouch;
    void *touchents[PM_MAXTOUCH];
    vec3_t viewangles;
    float viewheight;
    vec3_t mins, maxs;
    void *groundentity;
    int32_t watertype;
    int32_t waterlevel;
    Trace (*trace)(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end);
    int32_t (*pointcontents)(const vec3_t point);
};

// ---------------------------------------------------------------- interfaces

// One move of the record's command (cmd.msec milliseconds). Re-entrant; never fails.
void Pmove_Context(PmoveState *pm);
// Copies cmd into the record (moves doubled for the run button unless callerFlags has 0x40,
// forward and side moves scaled by scale / 255) and runs the move in one go or, for a long
// command while moving vertically, in 10 ms steps. Returns the number of steps run.
int Pmove_Chunked(PmoveState *pm, const UserCmd *cmd, int callerFlags, int scale);

// One protocol-34 move. Keeps its working state in module globals (not re-entrant).
void Pmove_Global(Pmove34State *pm);
// Length of the velocity the last Pmove_Global left, and of its X/Y part.
void Pmove_CurrentSpeed(float *total, float *horizontal);
// Values the protocol-34 client sets before its runs: the air acceleration (configstring)
// and the attract flag of the server data (demo playback).
void Pmove_SetAirAccelerate(float value);
void Pmove_SetAttract(int attract);
