// The effects' drawing records that the renderer reads in place: the quads of particles and
// decals, their chains, and the scene record handed to the extra table's TalRenderFrame slot.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/refdef.h"
#include "abi/types.h"

// Quad flags; 0x0001 and 0x1000 are the renderer's own.
static const uint16_t FXQ_RENDERER_DONE = 0x0001;
static const uint16_t FXQ_SPRITE = 0x0002;
static const uint16_t FXQ_LINE = 0x0004;
static const uint16_t FXQ_FLAG8 = 0x0008;
static const uint16_t FXQ_ORIENTED = 0x0010;
static const uint16_t FXQ_DECAL40 = 0x0040;
static const uint16_t FXQ_FLAG80 = 0x0080;
static const uint16_t FXQ_DECAL100 = 0x0100;
static const uint16_t FXQ_ADDITIVE = 0x0200;
static const uint16_t FXQ_SUBTRACTIVE = 0x0400;
static const uint16_t FXQ_FLAG800 = 0x0800;
static const uint16_t FXQ_RENDERER_1000 = 0x1000;

struct FxSceneQuad {
    vec3_t origin;
    vec3_t extent;      // line: the end point; else width, height, 0
    float cosOrWidth;   // line: width; else cosine of the rotation
    float sinOrZero;    // line: 0; else sine of the rotation
    vec3_t normal;      // oriented quads
    uint8_t rgba[4];
    uint32_t zero48;
    const char *sprite;  // "textures/sprites/..." or a decal's name; null for none
    uint16_t flags;
    uint8_t extra;       // particle: the spawn record's extra byte; decal: normal's direction index
    uint8_t zero59;
    int32_t minusOne;    // always -1
    int32_t leaf;        // a decal's leaf; -1 for particles
    uint8_t reserved[28];
    FxSceneQuad *next;   // the chain's next quad
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(FxSceneQuad) == 100);
static_assert(offsetof(FxSceneQuad, extent) == 12);
static_assert(offsetof(FxSceneQuad, cosOrWidth) == 24);
static_assert(offsetof(FxSceneQuad, normal) == 32);
static_assert(offsetof(FxSceneQuad, rgba) == 44);
static_assert(offsetof(FxSceneQuad, sprite) == 52);
static_assert(offsetof(FxSceneQuad, flags) == 56);
static_assert(offsetof(FxSceneQuad, extra) == 58);
static_assert(offsetof(FxSceneQuad, minusOne) == 60);
static_assert(offsetof(FxSceneQuad, leaf) == 64);
static_assert(offsetof(FxSceneQuad, next) == 96);
#endif

static const int FX_SCENE_MAX_QUADS = 1024;
static const int FX_SCENE_MAX_CHAINS = 256;
static const int FX_SCENE_MAX_ENTITIES = 512;
static const int FX_SCENE_MAX_LIGHTS = 32;
static const int FX_DIR_TABLE_SIZE = 250;

// The quads of one emitter primitive of a running effect, with what the renderer culls by.
struct FxSceneChain {
    FxSceneQuad *first;  // the others follow through the next links
    vec3_t mins, maxs;   // over the particle origins and line end points
    float weight;        // sum of the drawn areas
    int32_t count;
    const void *effect;  // the running effect the chain belongs to
};

// A scene entity in the extra table's layout.
struct FxSceneEntity {
    void *model;
    vec3_t angles;
    uint8_t zero16[24];
    vec3_t origin;
    int32_t frame;  // the model system's drawing value for its entities
    int32_t old_frame;
    float back_lerp;
    int32_t skin_number;
    int32_t zero68;
    float alpha;
    int32_t zero76;
    void *skin;
    int32_t flags;
    int32_t zero88;
    uint8_t tail[4];  // 255, 0, 0, 0
};

// A dynamic light: the view's light, seven words.
struct FxSceneLight {
    vec3_t origin;
    vec3_t color;
    float intensity;
};

struct FxSceneRecord {
    float fps;  // the effects' smoothed frame rate
    int32_t x, y, width, height;
    float fov_x, fov_y;
    vec3_t view_origin;
    vec3_t view_angles;
    float blend[4];
    float time;
    float marrow_clock[3];  // previous, delta, current
    int32_t rd_flags;
    byte *area_bits;
    SceneLightStyle *light_styles;
    int32_t entity_count;
    FxSceneEntity **entities;
    int32_t light_count;
    FxSceneLight *lights;
    int32_t chain_count;
    FxSceneChain **chains;
    int32_t quad_count;
    FxSceneQuad **quads;
    int32_t zero128;
};

// The optional renderer entry that takes the shared table of 250 unit directions.
typedef void (*TalSetDirTableFn)(const vec3_t *directions, int count);

static_assert(sizeof(FxSceneLight) == 28, "FxSceneLight layout");

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(FxSceneChain) == 40);
static_assert(offsetof(FxSceneChain, mins) == 4);
static_assert(offsetof(FxSceneChain, maxs) == 16);
static_assert(offsetof(FxSceneChain, weight) == 28);
static_assert(offsetof(FxSceneChain, count) == 32);
static_assert(offsetof(FxSceneChain, effect) == 36);
static_assert(sizeof(FxSceneEntity) == 96);
static_assert(offsetof(FxSceneEntity, angles) == 4);
static_assert(offsetof(FxSceneEntity, zero16) == 16);
static_assert(offsetof(FxSceneEntity, origin) == 40);
static_assert(offsetof(FxSceneEntity, frame) == 52);
static_assert(offsetof(FxSceneEntity, old_frame) == 56);
static_assert(offsetof(FxSceneEntity, back_lerp) == 60);
static_assert(offsetof(FxSceneEntity, skin_number) == 64);
static_assert(offsetof(FxSceneEntity, alpha) == 72);
static_assert(offsetof(FxSceneEntity, skin) == 80);
static_assert(offsetof(FxSceneEntity, flags) == 84);
static_assert(offsetof(FxSceneEntity, tail) == 92);
static_assert(sizeof(FxSceneRecord) == 132);
static_assert(offsetof(FxSceneRecord, x) == 4);
static_assert(offsetof(FxSceneRecord, fov_x) == 20);
static_assert(offsetof(FxSceneRecord, view_origin) == 28);
static_assert(offsetof(FxSceneRecord, view_angles) == 40);
static_assert(offsetof(FxSceneRecord, blend) == 52);
static_assert(offsetof(FxSceneRecord, time) == 68);
static_assert(offsetof(FxSceneRecord, marrow_clock) == 72);
static_assert(offsetof(FxSceneRecord, rd_flags) == 84);
static_assert(offsetof(FxSceneRecord, area_bits) == 88);
static_assert(offsetof(FxSceneRecord, light_styles) == 92);
static_assert(offsetof(FxSceneRecord, entity_count) == 96);
static_assert(offsetof(FxSceneRecord, entities) == 100);
static_assert(offsetof(FxSceneRecord, light_count) == 104);
static_assert(offsetof(FxSceneRecord, lights) == 108);
static_assert(offsetof(FxSceneRecord, chain_count) == 112);
static_assert(offsetof(FxSceneRecord, chains) == 116);
static_assert(offsetof(FxSceneRecord, quad_count) == 120);
static_assert(offsetof(FxSceneRecord, quads) == 124);
static_assert(offsetof(FxSceneRecord, zero128) == 128);
#endif
