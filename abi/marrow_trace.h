// One hit of an instance trace, as the game module and the client receive it in their arrays.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/marrow.h"

class IMarrowInst;

namespace marrow {

struct TraceHit {
    IMarrowInst *instance;  // the instance whose triangle was hit
    int16_t part;           // the object's part id of the mesh's node, 0 when none
    int16_t zero;
    float distance;         // rays: world units from the start; boxes: fraction, -1 when inside at the start
    float normal[3];        // the triangle's normal carried into world space, not normalised again
    float point[3];
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(TraceHit, part) == 4);
static_assert(offsetof(TraceHit, distance) == 8);
static_assert(offsetof(TraceHit, normal) == 12);
static_assert(offsetof(TraceHit, point) == 24);
static_assert(sizeof(TraceHit) == 36);
#endif

}  // namespace marrow
