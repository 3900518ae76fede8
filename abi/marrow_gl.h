// The GL function table a renderer module hands the model system: fixed-function entries with
// the arguments and meaning of the OpenGL 1.x functions they are named after. The library
// keeps only the pointer; slots it never calls stay opaque words so the positions hold.
#pragma once
#include <cstdint>

namespace marrow {

// A call table that lets the model system draw through whatever OpenGL functions the renderer
// module supplies, without linking to them itself. Both sides find an entry by its position alone,
// so entries may not be moved, inserted or dropped, and an opaque slot still takes up one pointer.
// Because only the pointer is kept, the table has to outlive every use of it. The entries carry no
// calling-convention keyword and are called with the compiler's default; 32-bit Windows exports
// its GL functions as stdcall, so there a slot needs a wrapper.
struct GLTable {
    void (*AlphaFunc)(uint32_t func, float ref);                              // 0
    // Up to the matching End, OpenGL accepts only per-vertex calls such as Color4f, Normal3f,
    // TexCoord2f, Vertex3f and the Material entries. Texture binds, matrix changes and Enable or
    // Disable have to come before it.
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
    // OpenGL reads 16 floats with the translation in elements 12 to 14, which is also where
    // marrow::Matrix keeps it, so its m array fits without transposing.
    void (*LoadMatrixf)(const float *matrix);                                 // 19
    void (*MatrixMode)(uint32_t mode);                                        // 20
    // The new matrix acts on points before the one already current, so a parent's transform is
    // multiplied in first and the child's after it.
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
    // OpenGL by default expects each pixel row to start on a multiple of 4 bytes, and no named
    // entry here changes that: an RGB row 5 pixels wide holds 15 bytes and is read as 16.
    void (*TexImage2D)(uint32_t target, int level, int internalFormat, int width, int height,
                       int border, uint32_t format, uint32_t type, const void *pixels);  // 31
    void (*TexParameteri)(uint32_t target, uint32_t name, int value);        // 32
    void (*TexGeni)(uint32_t coordinate, uint32_t name, int value);          // 33
    // Emits a vertex with the colour, normal and texture coordinate current at that moment, so
    // those are set before it.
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
    // A light position is transformed by the modelview matrix current at the call, so that matrix
    // must be loaded first.
    void (*Lightfv)(uint32_t light, uint32_t name, const float *values);      // 44
    void *reserved45;                                                         // 45
    void *reserved46;                                                         // 46
    void (*Materialf)(uint32_t face, uint32_t name, float value);             // 47
    void (*Materialfv)(uint32_t face, uint32_t name, const float *values);    // 48
    void *reserved49;                                                         // 49
    void *reserved50;                                                         // 50
    // Has no OpenGL 1.x namesake; test it for null before calling.
    void (*Commit)();                                                         // 51, may be null
};
// Catches an added or lost slot (208 bytes with 4-byte pointers, 416 with 8-byte ones), but not
// two slots swapped.
static_assert(sizeof(GLTable) == 52 * sizeof(void *), "GLTable has 52 entries");

}  // namespace marrow
