// The temporary-entity family entries before their families are filled in: inert, so that the
// dispatcher and each family can be built on their own.
#include "client/effects/fx_tent.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Reads the block's length, and the origin, normal and material where the block holds them, so
// that the families that read an impact stay in step; the impacts family replaces it.
int FX_ParseImpact(FxImpact *out)
{
    static const int IMPACT_BYTES[4] = {12, 6, 15, 13};
    *out = FxImpact{};
    out->entity = out->material = out->decalSprite = -1;
    int kind = MSG_ReadByte(&net_message);
    if (kind < 0 || kind > 3)
        return 1;
    out->kind = kind;
    if (kind == 2) {
        for (int i = 0; i < IMPACT_BYTES[kind]; i++)
            MSG_ReadByte(&net_message);
        return 1;
    }
    FX_ReadPos(out->origin);
    if (kind == 1) {
        VectorSet(out->normal, 0, 0, 1);
        return 1;
    }
    FX_ReadDirScaled(out->normal, 0.001f);
    out->material = kind == 3 ? MSG_ReadByte(&net_message) : 0;
    return 1;
}
void FX_ImpactDecal(const FxImpact *, float) {}
void FX_SurfaceImpact(const FxImpact *, const vec3_t, int) {}
void FX_DustPuffs(const FxImpact *, const vec3_t, int, int, int) {}
void FX_BloodPuffs(const vec3_t, const vec3_t, int, int, int, int, float) {}
void FX_GlassShards(const FxImpact *, float, int) {}
void FX_ImpactChunks(const FxImpact *, int, int, float, int) {}
void FX_ImpactEffect(const FxImpact *, const char *) {}
int FX_RateLimit(int *, int) { return 1; }
float FX_ImpactVolume(float power) { return power == 0 ? 0.6f : (power * 0.053333f + 0.4f < 1 ? power * 0.053333f + 0.4f : 1); }
int *FX_PaperTime(void) { static int t = -100000; return &t; }

FxParticle *FX_Flash(const vec3_t, float, int, int, int, int) { return nullptr; }
FxParticle *FX_Sparks(const vec3_t, const vec3_t, int, int, float, int, float, int, int, int, int) { return nullptr; }
void FX_SparkShower(const vec3_t, const vec3_t) {}
void FX_ParticleLine(const vec3_t, const vec3_t, float, int) {}
void FX_LightningBolt(const vec3_t, const vec3_t, int, float, float) {}
void FX_Spray(void) {}

