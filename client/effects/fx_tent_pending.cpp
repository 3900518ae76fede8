// The temporary-entity family entries before their families are filled in: inert, so that the
// dispatcher and each family can be built on their own.
#include "client/effects/fx_tent.h"

int FX_ParseImpact(FxImpact *out) { *out = FxImpact{}; out->entity = out->material = out->decalSprite = -1; return 1; }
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

FxParticle *FX_SpawnThinkParticle(const vec3_t, float, float, const vec3_t, float, float, float, FxTrailCallback, float) { return nullptr; }
void FX_ExplosionBurst(const vec3_t, float, float) {}
void FX_ExplosionParts(const vec3_t, int, int, float, float, float, int, float) {}
void FX_Explosion(int) {}
void FX_ExplosionMagnitude(void) {}
void FX_FlashLight(void) {}
void FX_FireExplosion(void) {}
void FX_ExplosionTent(int) {}

void FX_DebrisBurst(void) {}
void FX_ExplosionDebris(void) {}
void FX_BlowingPaper(const vec3_t, int) {}
void FX_SodaCans(const vec3_t, const vec3_t, int, int) {}
void FX_DebrisTent(int) {}

void FX_ImpactTrace(const vec3_t, const vec3_t, float, int, float, const vec3_t, int, float) {}
void FX_MaterialImpact(int) {}
void FX_ShotgunPellets(void) {}
void FX_ImpactSpray(void) {}
void FX_BoltImpact(int) {}
void FX_ColourDecal(int) {}
void FX_ShotTent(int) {}

float FX_FootstepVolume(float volume, float distance) { return distance > 50 ? volume * 50 / distance : volume; }
