// The effects' drawing record that the renderer reads in place: one quad of a particle or decal.
#pragma once
#include <cstddef>
#include <cstdint>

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
