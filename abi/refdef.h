// The scene records and the view record the client hands the renderer module.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/types.h"

// One model to draw.
struct SceneEntity {
    void *model;  // null for a beam
    vec3_t angles;
    vec3_t origin;
    int32_t frame;
    vec3_t old_origin;  // beams: the other end
    int32_t old_frame;
    float back_lerp;
    int32_t skin_number;  // beams: colour
    int32_t light_style;
    float alpha;
    void *skin;
    int32_t render_flags;
};

// Holds no pointers, so its size is the same on 32-bit and 64-bit builds: 12 + 12 + 4 = 28 bytes.
struct SceneLight {
    vec3_t origin;
    vec3_t color;  // negative values darken
    float intensity;
};

struct SceneParticle {
    vec3_t origin;
    int32_t color;  // palette index
    float alpha;
};

struct SceneLightStyle {
    vec3_t rgb;
    // A plain sum, not an average: an rgb of 1, 1, 1 gives 3. It is stored separately, so code
    // that changes rgb must update it too.
    float white;  // r + g + b
};

// Passed by address to RenderFrame. The arrays are raw pointers, so their storage must stay valid
// while the renderer reads them.
struct RefDef {
    int32_t x, y, width, height;
    float fov_x, fov_y;
    vec3_t view_origin;
    vec3_t view_angles;
    float blend[4];
    // A float's steps widen as it grows: from 16384 seconds, about four and a half hours, they are
    // roughly 2 milliseconds.
    float render_time;  // client time in seconds
    int32_t rd_flags;
    // Unlike the entity, light and particle arrays, this pointer and light_styles have no count
    // beside them, so both sides must agree on their lengths.
    byte *area_bits;
    SceneLightStyle *light_styles;
    int32_t entity_count;
    SceneEntity *entities;
    int32_t light_count;
    SceneLight *lights;
    int32_t particle_count;
    SceneParticle *particles;
};

// These sizes are the array strides both modules step by, and hold for any pointer width.
static_assert(sizeof(SceneLight) == 28, "SceneLight layout");
static_assert(sizeof(SceneParticle) == 20, "SceneParticle layout");
static_assert(sizeof(SceneLightStyle) == 16, "SceneLightStyle layout");

#if UINTPTR_MAX == 0xffffffffu
// Checked only with 4-byte pointers, because model and skin widen on 64-bit builds and shift the
// fields after them.
static_assert(sizeof(SceneEntity) == 72);
static_assert(offsetof(SceneEntity, angles) == 4);
static_assert(offsetof(SceneEntity, origin) == 16);
static_assert(offsetof(SceneEntity, frame) == 28);
static_assert(offsetof(SceneEntity, old_origin) == 32);
static_assert(offsetof(SceneEntity, old_frame) == 44);
static_assert(offsetof(SceneEntity, back_lerp) == 48);
static_assert(offsetof(SceneEntity, skin_number) == 52);
static_assert(offsetof(SceneEntity, light_style) == 56);
static_assert(offsetof(SceneEntity, alpha) == 60);
static_assert(offsetof(SceneEntity, skin) == 64);
static_assert(offsetof(SceneEntity, render_flags) == 68);
// The first 72 bytes hold no pointers; the eight 4-byte words from area_bits on bring the total to
// 104.
static_assert(sizeof(RefDef) == 104);
static_assert(offsetof(RefDef, fov_x) == 16);
static_assert(offsetof(RefDef, view_origin) == 24);
static_assert(offsetof(RefDef, view_angles) == 36);
static_assert(offsetof(RefDef, blend) == 48);
static_assert(offsetof(RefDef, render_time) == 64);
static_assert(offsetof(RefDef, rd_flags) == 68);
static_assert(offsetof(RefDef, area_bits) == 72);
static_assert(offsetof(RefDef, light_styles) == 76);
static_assert(offsetof(RefDef, entity_count) == 80);
static_assert(offsetof(RefDef, entities) == 84);
static_assert(offsetof(RefDef, light_count) == 88);
static_assert(offsetof(RefDef, lights) == 92);
static_assert(offsetof(RefDef, particle_count) == 96);
static_assert(offsetof(RefDef, particles) == 100);
#endif
