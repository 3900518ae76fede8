// Internal to ref_gl3: the world's light. Lightmaps composed from their style blocks with the
// light-style values of each frame, and the scene's dynamic lights, applied per pixel by a small
// GLSL program; without GLSL the world is drawn as before, shaded by its normals.
#pragma once
#include "abi/refdef.h"
#include "modules/ref_gl3/ref_gl3_world.h"

// After the context is made: builds the program; false (and a printed line) when GLSL is missing.
bool GL3Light_Init(void (*print)(const char *line));
// Before the context goes: the program and every lightmap texture.
void GL3Light_Shutdown(void);
// A new map: the lightmap textures of the old one are dropped.
void GL3Light_NewWorld(void);
// Starts drawing the world for this view: lightmaps brought up to the view's light styles, the
// dynamic lights set; false when the program is not available (draw as before).
bool GL3Light_Begin(const World &world, const RefDef &fd, bool lightmaps);
// Before polygon i is drawn: its lightmap bound on the second unit (or none) and whether the first
// unit carries a texture. Returns whether the polygon uses a lightmap (its second texture
// coordinates are then needed).
bool GL3Light_Polygon(const World &world, size_t i, bool textured);
// The lightmap coordinates of a world point on polygon i, for the vertex about to be given.
void GL3Light_Coords(const World &world, size_t i, const float *point);
// Back to fixed-function drawing.
void GL3Light_End(void);
