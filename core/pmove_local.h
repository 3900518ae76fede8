// Helpers both movement variants use (internal to core/pmove*.cpp).
#pragma once
#include <cmath>
#include <cstdint>

#include "core/pmove.h"
#include "core/shared.h"

static const float PM_ANGLE_SCALE = 360.0f / 65536.0f;
static const float PM_STOPSPEED = 100;
static const float PM_MAXSPEED = 300;
static const float PM_ACCELERATE = 10;
static const float PM_AIRACCELERATE = 1;
static const float PM_WATERACCELERATE = 10;
static const float PM_FRICTION = 6;
static const float PM_WATERFRICTION = 1;
static const float PM_WATERSPEED = 400;
static const float PM_STEPSIZE = 18;
static const float PM_MIN_STEP_NORMAL = 0.7f;
static const float PM_OVERCLIP = 1.01f;
static const float PM_STOP_EPSILON = 0.1f;
static const int PM_MAX_CLIP_PLANES = 5;
static const int PM_NUMBUMPS = 4;
static const int PM_SNAP_SEARCH = 10;  // emergency search radius in 1/8 units
static const float PM_CATEGORIZE_DROP = 0.25f;
static const float PM_JUMP_SPEED = 270;
static const float PM_WATERJUMP_UP = 350;
static const float PM_LADDER_SPEED = 200;
static const float PM_LADDER_SIDE = 25;

// A float in 1/8 units to a stored short. Out-of-range values saturate (and NaN gives 0)
// so that a runaway origin or velocity never reaches an undefined conversion.
inline int16_t PM_ToShort(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 32767.0f)
        return 32767;
    if (v <= -32768.0f)
        return -32768;
    return (int16_t)v;
}

// A position in 1/8 units moved by a few eighths. Candidates past the int16 range stay at its
// end rather than wrapping to the far side of the map.
inline int16_t PM_OffsetShort(int16_t base, int delta)
{
    int v = base + delta;
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Removes the part of in that goes into the plane; tiny leftovers become 0.
inline void PM_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce)
{
    float backoff = DotProduct(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        out[i] = in[i] - normal[i] * backoff;
        if (out[i] > -PM_STOP_EPSILON && out[i] < PM_STOP_EPSILON)
            out[i] = 0;
    }
}

// The direction a current of the given contents pushes; opposite bits cancel.
inline void PM_CurrentVector(int contents, vec3_t v)
{
    VectorClear(v);
    if (contents & PM_CONTENTS_CURRENT_0)
        v[0] += 1;
    if (contents & PM_CONTENTS_CURRENT_90)
        v[1] += 1;
    if (contents & PM_CONTENTS_CURRENT_180)
        v[0] -= 1;
    if (contents & PM_CONTENTS_CURRENT_270)
        v[1] -= 1;
    if (contents & PM_CONTENTS_CURRENT_UP)
        v[2] += 1;
    if (contents & PM_CONTENTS_CURRENT_DOWN)
        v[2] -= 1;
}

// The view angle from a 16-bit command angle plus its delta (wrapped to a signed short).
inline float PM_ShortAngle(int cmdAngle, int delta)
{
    return PM_ANGLE_SCALE * (float)(int16_t)(uint16_t)(cmdAngle + delta);
}

// Adds ent to a touch list unless it is null or the list is full.
inline void PM_AddTouch(int32_t *numtouch, void **list, void *ent)
{
    if (ent && *numtouch >= 0 && *numtouch < PM_MAXTOUCH)
        list[(*numtouch)++] = ent;
}
