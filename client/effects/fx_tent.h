// The temporary-entity families: what the message dispatcher calls and what the families share
// (impacts, sparks and lines on one side; explosions, debris, shots and entity events on the other).
#pragma once
#include "client/effects/fx_local.h"
#include "client/effects/fx_particle.h"

// ---- impacts and surface materials
static const int FX_MATERIALS = 43;
int FX_ParseImpact(FxImpact *out);  // reads an impact block from net_message; always 1
void FX_ImpactDecal(const FxImpact *impact, float volumeOverride);
void FX_SurfaceImpact(const FxImpact *impact, const vec3_t direction, int power);
void FX_DustPuffs(const FxImpact *impact, const vec3_t direction, int power, int style, int count);
void FX_BloodPuffs(const vec3_t origin, const vec3_t direction, int red, int green, int blue, int alpha, float size);
void FX_GlassShards(const FxImpact *impact, float spread, int count);
void FX_ImpactChunks(const FxImpact *impact, int material, int count, float spread, int chunkOverride);
void FX_ImpactEffect(const FxImpact *impact, const char *effect);
int FX_RateLimit(int *slot, int intervalMs);
float FX_ImpactVolume(float power);
int *FX_PaperTime(void);  // the blowing-paper slot, shared by paper surfaces and type 48
struct FxMaterial {
    uint8_t colour[4];  // red, green, blue, alpha
    int footClass;      // 2: soft ground that takes footprints
    int footsteps;      // the first of four footstep sounds
    int impactSound, landSound, holeSprite, kind;
    const char *name;  // splat colour or spurt effect; null for the others
};
const FxMaterial *FX_Material(int material);  // null outside 0..42

// ---- sparks, flashes, lines and lightning
FxParticle *FX_Flash(const vec3_t origin, float size, int red, int green, int blue, int alpha);
FxParticle *FX_Sparks(const vec3_t origin, const vec3_t direction, int speedMin, int speedMax, float size, int alpha,
                      float gravity, int sprite, int blend, int greyMin, int greyMax);
void FX_SparkShower(const vec3_t origin, const vec3_t direction);
void FX_ParticleLine(const vec3_t start, const vec3_t end, float spacing, int branches);
void FX_LightningBolt(const vec3_t start, const vec3_t end, int segments, float branchChance, float width);
void FX_Spray(void);  // type 2, reads its payload

// ---- explosions, fire and smoke (each named handler reads its own payload)
FxParticle *FX_SpawnThinkParticle(const vec3_t origin, float size, float lifeMs, const vec3_t velocity, float gravity,
                                  float sizeRate, float alphaRate, FxTrailCallback trail, float trailInterval);
void FX_ExplosionBurst(const vec3_t origin, float size, float speed);
void FX_ExplosionParts(const vec3_t origin, int count, int sprite, float lifeMin, float lifeMax, float spread,
                       int upward, float alphaRate);
void FX_Explosion(int type);      // 46, 55, 56
void FX_ExplosionMagnitude(void);  // 44
void FX_FlashLight(void);          // 20
void FX_FireExplosion(void);       // 38
void FX_ExplosionTent(int type);   // 13, 26, 37, 39, 40, 45, 52
// 3 to 6 particles sprayed up from a timer particle whose remaining fraction is x.
void FX_SprayParticles(FxParticle *p, float x, float speedMin, float speedMax, float sizeScale, int sprite,
                       int greyMode, int blend);
void FX_FireBlob(const vec3_t origin, int sprite, int lifeMs, float sizeNumerator, const vec3_t velocity, int spin);
void FX_FireTrailThink(FxParticle *f);
void FX_FireballThink(FxParticle *f);

// ---- debris bursts
void FX_DebrisBurst(void);      // 18
void FX_ExplosionDebris(void);  // 19
void FX_BlowingPaper(const vec3_t origin, int count);
void FX_SodaCans(const vec3_t origin, const vec3_t direction, int speed, int count);
void FX_DebrisTent(int type);  // 48, 50

// ---- shots, pellets and impact types
void FX_ImpactTrace(const vec3_t start, const vec3_t direction, float distance, int holeSprite, float power,
                    const vec3_t surfaceDirection, int surfacePower, float volumeOverride);
void FX_MaterialImpact(int type);  // 6, 7
void FX_ShotgunPellets(void);      // 24
void FX_ImpactSpray(void);         // 33
void FX_BoltImpact(int type);      // 35, 41
void FX_ColourDecal(int type);     // 4, 15, 17, 28, 53
void FX_ShotTent(int type);        // 3, 9, 23, 29, 30, 34, 54, 58, 59, 60..63
void FX_MuzzleBoltFlash(int owner, const vec3_t payloadStart, vec3_t muzzle);
void FX_MuzzleFlashEffect(int effect, int owner, const vec3_t muzzle, const vec3_t direction);
// The impact of a trace: kind, origin, normal, entity, material, surface flags and leaf.
void FX_ImpactFromTrace(const Trace &tr, int hitEntity, FxImpact *out);
// The surface-material columns the shots and footsteps read; -1 outside 0..42.
int FX_MaterialHoleSprite(int material);
int FX_MaterialFootstepSound(int material);
int FX_MaterialLandSound(int material);

// ---- entity events
float FX_FootstepVolume(float volume, float distance);
void FX_Footstep(int entity, const ParseEntity *state, int side, float volume, float footprintAlpha, int sprite,
                 int power, int soundMode);
