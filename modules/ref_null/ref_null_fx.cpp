// ref_null's effects slots: it records the last scene record (its entities, lights, quads and
// chains), the direction table it was handed and the sprites and probes asked for. With its
// cvar "noscene" set (read when the client fetches the extra table) it offers no TalRenderFrame;
// with "quaddone" set it marks every quad it is handed with the renderer's done bit, as a
// renderer does with particles it has finished with.
#include "modules/ref_null/ref_null_fx.h"

#include <cstring>

#define REF_EXPORT extern "C" __attribute__((visibility("default")))

static const int NULL_CHAIN_WALK_MAX = 8192;

static RefNullFxScene fx;
static float (*fx_setting)(const char *suffix, const char *value);

void NullFx_Reset(void) { memset(&fx, 0, sizeof(fx)); }

static void RecordEntitiesAndLights(const FxSceneRecord *s)
{
    int n = s->entities && s->entity_count > 0 ? s->entity_count : 0;
    for (int i = 0; i < n && i < FX_SCENE_MAX_ENTITIES; i++)
        fx.entities[i] = *s->entities[i];
    int lights = s->lights && s->light_count > 0 ? s->light_count : 0;
    for (int i = 0; i < lights && i < FX_SCENE_MAX_LIGHTS; i++)
        fx.lights[i] = s->lights[i];
    memset(fx.area_bits, 0, sizeof(fx.area_bits));
    if (s->area_bits)
        memcpy(fx.area_bits, s->area_bits, sizeof(fx.area_bits));
}

static void RecordQuadsAndChains(const FxSceneRecord *s, bool done)
{
    int quads = s->quads && s->quad_count > 0 ? s->quad_count : 0;
    for (int i = 0; i < quads && i < FX_SCENE_MAX_QUADS; i++) {
        fx.quads[i] = *s->quads[i];
        if (done)
            s->quads[i]->flags |= FXQ_RENDERER_DONE;
    }
    int chains = s->chains && s->chain_count > 0 ? s->chain_count : 0;
    for (int i = 0; i < chains && i < FX_SCENE_MAX_CHAINS; i++) {
        fx.chains[i] = *s->chains[i];
        int links = 0;
        for (FxSceneQuad *q = s->chains[i]->first; q && links < NULL_CHAIN_WALK_MAX; q = q->next, links++)
            if (done)
                q->flags |= FXQ_RENDERER_DONE;
        fx.chain_links[i] = links;
    }
}

static void Null_TalRenderFrame(const void *scene)
{
    fx.frames++;
    const FxSceneRecord *s = static_cast<const FxSceneRecord *>(scene);
    if (!s)
        return;
    fx.record = *s;
    Null_ViewDrawn(s->width, s->height);
    RecordEntitiesAndLights(s);
    RecordQuadsAndChains(s, fx_setting && fx_setting("quaddone", "0") != 0);
}

static void *Null_TalRegisterSprite(const char *name64)
{
    fx.sprites++;
    strncpy(fx.last_sprite, name64 ? name64 : "", sizeof(fx.last_sprite) - 1);
    return nullptr;
}

// The probe's answer: the point raised by one unit, so tests can see what was handed over.
static int Null_TalProbe(const float *point, float *out, int value)
{
    fx.probes++;
    out[0] = point[0];
    out[1] = point[1];
    out[2] = point[2] + (value == 255 ? 1.0f : 0.0f);
    return 0;
}

void NullFx_FillTal(TalRefExports *tal, float (*setting)(const char *suffix, const char *value))
{
    fx_setting = setting;
    tal->TalRenderFrame = setting("noscene", "0") ? nullptr : Null_TalRenderFrame;
    tal->TalRegisterSprite = Null_TalRegisterSprite;
    tal->TalProbe = Null_TalProbe;
}

REF_EXPORT void DV_SetTalDirTable(const vec3_t *directions, int count)
{
    fx.dir_table_calls++;
    fx.dir_table_count = count;
    if (directions && count > 0)
        memcpy(fx.first_dir, directions[0], sizeof(fx.first_dir));
}

REF_EXPORT const RefNullFxScene *RefNull_FxScene(void) { return &fx; }
