// The GL function table a renderer module hands the model system: fixed-function entries with
// the arguments and meaning of the OpenGL 1.x functions they are named after. The library
// keeps only the pointer; slots it never calls stay opaque words so the positions hold.
#pragma once
#include <cstddef>
#include <cstdint>

#include "abi/marrow.h"

namespace marrow {

struct GLTable {
    void (*AlphaFunc)(uint32_t func, float ref);                              // 0
    void (*Begin)(uint32_t mode);                                             // 1
    void (*BindTexture)(uint32_t target, uint32_t texture);                   // 2
    void (*BlendFunc)(uint32_t source, uint32_t destination);                 // 3
    void *reserved4;                                                          // 4
    void (*Color4f)(float red, float green, float blue, float alpha);         // 5
    void (*CullFace)(uint32_t mode);                                          // 6
    void *reserved7;                                                          // 7
    void (*DepthMask)(uint8_t flag);                                          // 8
    void (*DeleteTextures)(int count, const uint32_t *textures);             // 9
    void (*Disable)(uint32_t capability);                                     // 10
    void (*Enable)(uint32_t capability);                                      // 11
    void (*End)();                                                            // 12
    void *reserved13;                                                         // 13
    void *reserved14;                                                         // 14
    void (*GenTextures)(int count, uint32_t *textures);                      // 15
    void *reserved16;                                                         // 16
    void *reserved17;                                                         // 17
    void *reserved18;                                                         // 18
    void (*LoadMatrixf)(const float *matrix);                                 // 19
    void (*MatrixMode)(uint32_t mode);                                        // 20
    void (*MultMatrixf)(const float *matrix);                                 // 21
    void (*Normal3f)(float x, float y, float z);                              // 22
    void *reserved23;                                                         // 23
    void (*PolygonOffset)(float factor, float units);                         // 24
    void (*PopMatrix)();                                                      // 25
    void (*PushMatrix)();                                                     // 26
    void (*Rotatef)(float angle, float x, float y, float z);                  // 27
    void (*ShadeModel)(uint32_t mode);                                        // 28
    void (*TexCoord2f)(float s, float t);                                     // 29
    void (*TexEnvf)(uint32_t target, uint32_t name, float value);             // 30
    void (*TexImage2D)(uint32_t target, int level, int internalFormat, int width, int height,
                       int border, uint32_t format, uint32_t type, const void *pixels);  // 31
    void (*TexParameteri)(uint32_t target, uint32_t name, int value);        // 32
    void (*TexGeni)(uint32_t coordinate, uint32_t name, int value);          // 33
    void (*Vertex3f)(float x, float y, float z);                              // 34
    void *reserved35;                                                         // 35
    void *reserved36;                                                         // 36
    void *reserved37;                                                         // 37
    void *reserved38;                                                         // 38
    void *reserved39;                                                         // 39
    void (*LightModelfv)(uint32_t name, const float *values);                 // 40
    void *reserved41;                                                         // 41
    void *reserved42;                                                         // 42
    void (*Lightf)(uint32_t light, uint32_t name, float value);               // 43
    void (*Lightfv)(uint32_t light, uint32_t name, const float *values);      // 44
    void *reserved45;                                                         // 45
    void *reserved46;                                                         // 46
    void (*Materialf)(uint32_t face, uint32_t name, float value);             // 47
    void (*Materialfv)(uint32_t face, uint32_t name, const float *values);    // 48
    void *reserved49;                                                         // 49
    void *reserved50;                                                         // 50
    void (*Commit)();                                                         // 51, may be null
};
static_assert(sizeof(GLTable) == 52 * sizeof(void *), "GLTable has 52 entries");

}  // namespace marrow

// The culling test of instance drawing: one operation, given the 8 corners (3 floats each)
// of a transformed box; true means the box is not visible and its meshes are skipped.
class IMarrowRenderCull {
public:
    virtual uint8_t Cull(const float *corners) = 0;

protected:
    ~IMarrowRenderCull() = default;
};

// The drawing parameters a renderer (or the menus) fills for IMarrowInst::Draw. Flags are bytes
// in groups of four; the fixed 32-bit offsets are checked in the -m32 leg.
struct MarrowRenderParams : IMarrowRenderCull {
    // Fraction along start -> end at which something is hit (1.0: nothing in between).
    using TraceFunction = float (*)(const float *start, const float *end);

    float time;
    float ambient[3];
    float lightVector[3];  // toward the key light; its length matters
    float origin[3];       // the drawn entity's world position
    uint8_t reserved0;
    uint8_t directionalLight;
    uint8_t worldLights;
    uint8_t specularAllowed;
    uint8_t lightsAsDirections;
    uint8_t glLighting;
    uint8_t glLightsAsDirections;
    uint8_t glLinearAttenuation;
    uint8_t forceShadow;
    uint8_t shadowOnly;
    uint8_t noTextureAnimation;
    uint8_t reserved1;
    float shadowDarkness;
    float additiveScale;
    float shadowDistance;
    TraceFunction trace;  // may be null
    int32_t shadowMode;   // 0 none, 1 blob, 2 silhouette
    int32_t maxLights;
    marrow::Matrix worldMatrix;
    float eyePosition[3];
    int32_t reserved2[3];
    uint8_t skipLightCollection;
    uint8_t reserved3[3];
    int32_t reserved4;

protected:
    ~MarrowRenderParams() = default;
};

#if UINTPTR_MAX == 0xffffffffu
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(MarrowRenderParams, time) == 4, "MarrowRenderParams layout");
static_assert(offsetof(MarrowRenderParams, reserved0) == 44, "MarrowRenderParams layout");
static_assert(offsetof(MarrowRenderParams, shadowDarkness) == 56, "MarrowRenderParams layout");
static_assert(offsetof(MarrowRenderParams, trace) == 68, "MarrowRenderParams layout");
static_assert(offsetof(MarrowRenderParams, shadowMode) == 72, "MarrowRenderParams layout");
static_assert(offsetof(MarrowRenderParams, worldMatrix) == 80, "MarrowRenderParams layout");
static_assert(offsetof(MarrowRenderParams, eyePosition) == 148, "MarrowRenderParams layout");
static_assert(offsetof(MarrowRenderParams, skipLightCollection) == 172, "MarrowRenderParams layout");
static_assert(sizeof(MarrowRenderParams) == 180, "MarrowRenderParams layout");
#pragma GCC diagnostic pop
#endif
