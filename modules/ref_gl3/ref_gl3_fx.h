// ref_gl3's drawing of the effects: the client's palette particles, and the quads and chains of
// the effects' scene record handed to TalRenderFrame.
#pragma once
#include "abi/fx_scene.h"
#include "abi/refdef.h"

// Set by ref_gl3.cpp: the whole 3D view, with the effects' record drawn after the entities.
void GL3_DrawView(RefDef *fd, const FxSceneRecord *effects);
// The texture of a sprite or decal name (its TGA or PNG), 0 when none; from ref_gl3.cpp.
unsigned GL3_SpriteTexture(const char *name);
const unsigned char (*GL3_Palette(void))[4];

// From ref_gl3_fx.cpp.
void GL3Fx_DrawParticles(const RefDef &fd);
void GL3Fx_DrawEffects(const FxSceneRecord &scene);
void GL3Fx_TalRenderFrame(const void *scene);
