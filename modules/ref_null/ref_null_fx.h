// What the recording renderer keeps of the effects' scene records, read by tests through its
// export RefNull_FxScene.
#pragma once
#include "abi/fx_scene.h"
#include "abi/ref.h"

static const int REF_NULL_AREA_BYTES = 4;

struct RefNullFxScene {
    int frames;                 // TalRenderFrame calls since the renderer loaded
    int dir_table_calls, dir_table_count;
    float first_dir[3];
    int sprites;                // TalRegisterSprite calls
    char last_sprite[64];
    int probes;                 // TalProbe calls
    FxSceneRecord record;       // the last record as handed over; its pointers are stale after the call
    byte area_bits[REF_NULL_AREA_BYTES];
    FxSceneEntity entities[FX_SCENE_MAX_ENTITIES];
    FxSceneLight lights[FX_SCENE_MAX_LIGHTS];
    FxSceneQuad quads[FX_SCENE_MAX_QUADS];
    FxSceneChain chains[FX_SCENE_MAX_CHAINS];
    int chain_links[FX_SCENE_MAX_CHAINS];  // quads reached through the next links (at most 8192)
};

typedef const RefNullFxScene *(*RefNullFxSceneFn)(void);

// Fills the extra table's effects slots; setting reads the renderer's own cvars by suffix.
void NullFx_FillTal(TalRefExports *tal, float (*setting)(const char *suffix, const char *value));
void NullFx_Reset(void);  // a new load
void Null_ViewDrawn(int width, int height);  // a 3D view of that size was drawn
