// ref_gl3's 2D drawing shared between its files: pictures, quads and the extra table's 2D slots.
#pragma once
#include <GL/gl.h>

#include "abi/ref.h"

struct Image {
    GLuint texture = 0;
    int width = 0, height = 0;
};

Image *FindImage(const char *name);  // null when the picture cannot be found
void Quad(float x, float y, float w, float h, float s0 = 0, float t0 = 0, float s1 = 1, float t1 = 1);
void TexturedQuad(GLuint texture, float x, float y, float w, float h, float s0 = 0, float t0 = 0, float s1 = 1,
                  float t1 = 1);
void FillRGBA(int x, int y, int w, int h, float r, float g, float b, float a);
// The 2D area in units at the current 2D scale, and window pixels per unit.
void GL3_2DArea(int *width, int *height, float *pixels_per_unit);
int GL3_DrawableHeight(void);

// The HUD's 2D slots (ref_gl3_2d.cpp).
void GL3_Fill2DSlots(TalRefExports *table);
