// The temporary-entity family entries before their families are filled in: inert, so that the
// dispatcher and each family can be built on their own.
#include "client/cl_parse.h"
#include "client/effects/fx_tent.h"

// Until then, each one the dispatcher calls skips its type's payload.
static void Skip(int type) { CL_Tal_SkipTempEntity(CL_Tal_TempEntityFormat(type)); }

FxParticle *FX_SpawnThinkParticle(const vec3_t, float, float, const vec3_t, float, float, float, FxTrailCallback, float) { return nullptr; }
void FX_ExplosionBurst(const vec3_t, float, float) {}
void FX_ExplosionParts(const vec3_t, int, int, float, float, float, int, float) {}
void FX_Explosion(int type) { Skip(type); }
void FX_ExplosionMagnitude(void) { Skip(44); }
void FX_FlashLight(void) { Skip(20); }
void FX_FireExplosion(void) { Skip(38); }
void FX_ExplosionTent(int type) { Skip(type); }

void FX_DebrisBurst(void) { Skip(18); }
void FX_ExplosionDebris(void) { Skip(19); }
void FX_BlowingPaper(const vec3_t, int) {}
void FX_SodaCans(const vec3_t, const vec3_t, int, int) {}
void FX_DebrisTent(int type) { Skip(type); }

void FX_ImpactTrace(const vec3_t, const vec3_t, float, int, float, const vec3_t, int, float) {}
void FX_MaterialImpact(int type) { Skip(type); }
void FX_ShotgunPellets(void) { Skip(24); }
void FX_ImpactSpray(void) { Skip(33); }
void FX_BoltImpact(int type) { Skip(type); }
void FX_ColourDecal(int type) { Skip(type); }
void FX_ShotTent(int type) { Skip(type); }

float FX_FootstepVolume(float volume, float distance) { return distance > 50 ? volume * 50 / distance : volume; }
