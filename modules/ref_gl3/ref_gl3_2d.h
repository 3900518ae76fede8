// Internal to ref_gl3: the images, sizes and drawing helpers its files share, and the extra
// table's 2D slots (ref_gl3_2d.cpp).
#pragma once
#include <SDL.h>
#include <GL/gl.h>

#include "abi/ref.h"

struct Image {
    GLuint texture = 0;
    int width = 0, height = 0;
};

extern RefImport ri;
extern SDL_GLContext context;
extern int view_width, view_height;  // the client's 2D units at scale 1
extern int draw_width, draw_height;  // the drawable's pixels

GLuint Upload(const byte *rgba, int width, int height, GLuint texture = 0);
void Quad(float x, float y, float w, float h, float s0 = 0, float t0 = 0, float s1 = 1, float t1 = 1);
void TexturedQuad(GLuint texture, float x, float y, float w, float h, float s0 = 0, float t0 = 0, float s1 = 1,
                  float t1 = 1);
// The 2D area in units at the current 2D scale, and drawable pixels per unit across and down.
void GL3_2DArea(int *width, int *height, float *pixels_x, float *pixels_y);

// Where a world point lies on the last 3D view, in 2D units; false when it lies behind the eye
// or no view was drawn yet.
bool GL3_ProjectPoint(const float *point, float *x, float *y);

// The console font: the game's conchars picture, else our own glyphs in the same 16 x 16 cells.
Image *GL3_ConsoleFont(void);

void GL3_Fill2DSlots(TalRefExports *table);
