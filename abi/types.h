// Basic value types shared by the engine and the modules it loads.
#pragma once
#include <cstdint>
#include <cstddef>

typedef uint8_t byte;
typedef float vec_t;
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];
typedef int qboolean;

// A plane as the game and the collision model keep it (20 bytes in every build).
struct CPlane {
    vec3_t normal;
    float dist;
    uint8_t type;      // 0..2 axial on x, y, z; 3.. non-axial
    uint8_t signbits;  // bit i set when normal[i] < 0
    uint8_t pad[2];
};
static_assert(sizeof(CPlane) == 20, "CPlane layout");
