// Movement callbacks over the loaded collision map, shared by the movement tests and benchmark.
#pragma once
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/movement/pmove.h"
#include "core/shared.h"
#include "tools/writers/bsp_builder.h"

namespace pmtest {

// The collision model leaves the entity empty; the movement needs one for ground and touches.
inline int worldEntity;

inline void LoadMap(const bsp::Spec &spec)
{
    std::string file = bsp::Build(spec);
    unsigned sum = 0;
    try {
        CM_LoadMapFromMemory("maps/pmove.bsp", file.data(), (int)file.size(), &sum);
    } catch (const ComErrorJump &) {
        throw std::runtime_error(std::string("map did not load: ") + Com_LastError());
    }
}

inline void MapTrace(void *, PmoveTrace *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                     const vec3_t end, int mask)
{
    Trace t;
    CM_BoxTrace(&t, start, end, mins, maxs, 0, mask);
    out->allsolid = t.allsolid;
    out->startsolid = t.startsolid;
    out->fraction = t.fraction;
    std::memcpy(out->endpos, t.endpos, sizeof(vec3_t));
    std::memcpy(out->normal, t.plane.normal, sizeof(vec3_t));
    out->surfaceFlags = t.surface ? t.surface->flags : 0;
    out->contents = t.contents;
    out->ent = (t.fraction < 1 || t.startsolid) ? &worldEntity : nullptr;
}

inline int32_t MapContents(void *, const vec3_t p) { return CM_PointContents(p, 0); }

inline Trace MapTrace34(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    Trace t;
    CM_BoxTrace(&t, start, end, mins, maxs, 0, 0x10003);
    if (t.fraction < 1 || t.startsolid)
        t.ent = &worldEntity;
    return t;
}

inline int32_t MapContents34(const vec3_t p) { return CM_PointContents(p, 0); }

inline int16_t Eighths(float v) { return (int16_t)(v * 8); }

// The collision model counts a box touching a surface as inside it, so a player standing on
// a floor at height 0 rests an eighth above the touching height.
const float STAND_Z = 24.125f;

// A cleared record of either variant with a player at (x, y, z) (world units) and gravity 800.
template <class Rec> Rec Placed(float x, float y, float z)
{
    Rec pm;
    std::memset(&pm, 0, sizeof(pm));
    pm.s.origin[0] = Eighths(x);
    pm.s.origin[1] = Eighths(y);
    pm.s.origin[2] = Eighths(z);
    pm.s.gravity = 800;
    return pm;
}

// A player with the map callbacks.
inline PmoveState Player(float x, float y, float z)
{
    PmoveState pm = Placed<PmoveState>(x, y, z);
    pm.trace = MapTrace;
    pm.pointcontents = MapContents;
    return pm;
}

inline Pmove34State Player34(float x, float y, float z)
{
    Pmove34State pm = Placed<Pmove34State>(x, y, z);
    pm.trace = MapTrace34;
    pm.pointcontents = MapContents34;
    return pm;
}

// A yaw in degrees as a command angle.
inline int16_t Angle(float degrees) { return (int16_t)(int)(degrees * 65536.0f / 360.0f); }

// A command in units the tests think in (the lean byte only reaches the game's record).
struct Cmd {
    int fm = 0, sm = 0, um = 0;
    float yaw = 0, pitch = 0;
    int msec = 16;
    int lean = 0;
};

inline void Apply(PmoveState &pm, const Cmd &c)
{
    pm.cmd.msec = (uint8_t)c.msec;
    pm.cmd.forwardMove = (int16_t)c.fm;
    pm.cmd.sideMove = (int16_t)c.sm;
    pm.cmd.upMove = (int16_t)c.um;
    pm.cmd.lean = (int8_t)c.lean;
    pm.cmd.angles[PITCH] = Angle(c.pitch);
    pm.cmd.angles[YAW] = Angle(c.yaw);
    pm.cmd.angles[ROLL] = 0;
}

inline void Apply(Pmove34State &pm, const Cmd &c)
{
    pm.cmd.msec = (uint8_t)c.msec;
    pm.cmd.forwardmove = (int16_t)c.fm;
    pm.cmd.sidemove = (int16_t)c.sm;
    pm.cmd.upmove = (int16_t)c.um;
    pm.cmd.angles[PITCH] = Angle(c.pitch);
    pm.cmd.angles[YAW] = Angle(c.yaw);
}

inline void Move(PmoveState &pm) { Pmove_Context(&pm); }
inline void Move(Pmove34State &pm) { Pmove_Global(&pm); }

// Runs the command for a number of frames.
template <class Rec> void Walk(Rec &pm, const Cmd &c, int frames = 1)
{
    for (int i = 0; i < frames; i++) {
        Apply(pm, c);
        Move(pm);
    }
}

template <class Rec> float X(const Rec &pm) { return pm.s.origin[0] * 0.125f; }
template <class Rec> float Z(const Rec &pm) { return pm.s.origin[2] * 0.125f; }
template <class Rec> float HSpeed(const Rec &pm) { return std::hypot(pm.s.velocity[0], pm.s.velocity[1]) * 0.125f; }

// The builder's room with more brushes in it.
inline bsp::Spec RoomWith(std::vector<bsp::Brush> extra)
{
    bsp::Spec s = bsp::Room();
    for (auto &b : extra)
        s.world.push_back(b);
    return s;
}

}  // namespace pmtest
