// Decals: the ring of marks on walls, floors and brush entities, their fit to the surface and
// their growth.
#include <cmath>
#include <cstring>

#include "abi/cvar.h"
#include "client/effects/fx_local.h"
#include "core/shared.h"

// Keeps surface marks in a ring of slots, each holding a ready scene quad. FX_AddDecal turns down
// unsuitable impacts, shrinks the mark until the surface carries it, and overwrites the next slot.
// FX_UpdateDecals then grows marks by their age and drops those whose entity has left the frame,
// and FX_AddDecalsToScene hands the quads over. The sprite names live in a second array under the
// same index, because the quad keeps just a pointer. The ring size is read in FX_ClearDecals and
// stays fixed until the next clear.
static const int FX_MAX_DECALS = 4096;
static const int FX_DECAL_NAME = 64;
static const int FX_DECALS_NO_CVAR = 256;
static const uint16_t FX_DECAL_FLAGS = 0x015A;
static const float FX_FIT_MIN_SIZE = 3;
static const float FX_FIT_DEPTH = 2;  // units traced behind the surface
static const float FX_FIT_HIT = 0.99f;
// Tried from left to right with the first hit taken, so the values must fall. The last two probe
// practically the centre and a little way past it on the other side.
static const float FX_FIT_FACTORS[] = {1.0f, 0.8f, 0.6f, 0.4f, 0.2f, 0.1f, 3e-8f, -0.1f};
static const float FX_FIT_ALL_MISS = -0.1f;
static const int FX_IMPACT_WORLD = 0, FX_IMPACT_ENTITY = 2;
static const int FX_NO_DECAL_SURFACE = 0x04 | 0x08 | 0x40;
static const int FX_DECAL_MATERIAL = 37;

struct FxDecal {
    int32_t active;
    FxSceneQuad quad;
    int32_t entity;  // -1 for the world
    float spawnTime, startSize, endSize, growthAccel, growthDuration, growthSpeed;
    int32_t growing;
};

static FxDecal fx_decals[FX_MAX_DECALS];
static char fx_decalNames[FX_MAX_DECALS][FX_DECAL_NAME];
static int fx_decalNext;
static int fx_decalCount = FX_DECALS_NO_CVAR;

static int RingSize(void)
{
    Cvar *var = fx_cvars.max_quads;
    if (!var)
        return FX_DECALS_NO_CVAR;
    float n = var->value;
    // A ring of at least 1 keeps the modulo in FX_AddDecal valid, and the upper bound keeps the
    // index inside both arrays.
    return !(n >= 1) ? 1 : n > FX_MAX_DECALS ? FX_MAX_DECALS : (int)n;  // NaN too gives 1
}

void FX_ClearDecals(void)
{
    memset(fx_decals, 0, sizeof(fx_decals));
    memset(fx_decalNames, 0, sizeof(fx_decalNames));
    fx_decalNext = 0;
    fx_decalCount = RingSize();
}

// Looks for solid ground behind the surface in four directions, plus and minus right and up, and
// returns the size times the smallest factor found. With size 10 and an edge 5 units away on one
// side, the probes at 10, 8 and 6 miss there and the one at 4 hits, so the result is 4. If a
// direction misses throughout, the result is -0.1 times the size.
float FX_DecalFit(const vec3_t point, const vec3_t normal, float size)
{
    vec3_t right, up;
    FX_Perpendicular(normal, right);
    CrossProduct(normal, right, up);
    VectorNormalize(up);
    const float *axes[2] = {right, up};
    float smallest = 1;
    for (int d = 0; d < 4; d++) {
        // The low bit of d picks the sign and the high bit the axis, giving +right, -right, +up,
        // -up.
        float sign = d & 1 ? -1.0f : 1.0f;
        const float *axis = axes[d >> 1];
        float found = FX_FIT_ALL_MISS;
        for (float factor : FX_FIT_FACTORS) {
            vec3_t start, end;
            VectorMA(point, sign * size * factor, axis, start);
            VectorMA(start, -FX_FIT_DEPTH, normal, end);
            Trace tr = FX_TraceWorld(start, nullptr, nullptr, end, 1, nullptr);
            if (tr.fraction <= FX_FIT_HIT) {
                found = factor;
                break;
            }
        }
        if (found < smallest)
            smallest = found;
    }
    return size * smallest;
}

float FX_DecalSize(float start, float end, float accel, float duration, float age)
{
    if (!(duration > 0))
        return start;
    if (age >= duration)
        return end;
    // Solves for the starting speed that reaches the end size exactly at the end of the duration.
    // From 2 to 10 in 4 seconds with acceleration 1, it is (10 - 8 - 2) / 4 = 0, and at age 2 the
    // size is 2 + 0 + 2 = 4.
    float speed = (end - duration * duration * accel / 2 - start) / duration;
    return start + speed * age + accel * age * age / 2;
}

static bool Refused(const FxImpact *impact, const char *name)
{
    if (!name || !name[0] || impact->kind == 1 || impact->kind == 3 || FX_Freeze())
        return true;
    if (impact->kind == FX_IMPACT_WORLD && (impact->surfaceFlags & FX_NO_DECAL_SURFACE))
        return true;
    // A mark on an entity is accepted for this one material, while the surface flags above are
    // consulted for world impacts alone.
    return impact->kind == FX_IMPACT_ENTITY && impact->material != FX_DECAL_MATERIAL;
}

void FX_AddDecal(const FxImpact *impact, const char *name, int red, int green, int blue, float alpha, float size,
                 float endSize, float accel, float duration, float rotation)
{
    if (!impact || Refused(impact, name))
        return;
    // An end size of -1 means that none was given, and the mark then keeps its first size.
    bool hasEnd = endSize != -1;
    if (size > FX_FIT_MIN_SIZE || (hasEnd && endSize > FX_FIT_MIN_SIZE)) {
        if (!hasEnd) {
            size = FX_DecalFit(impact->origin, impact->normal, size);
        } else {
            // The references write through to size and endSize. Just the larger is fitted and the
            // smaller is capped by it: from 4 to 12 with a fit of 6 becomes 4 to 6, and with a fit
            // of 2.4 both become 2.4.
            float &larger = size > endSize ? size : endSize, &smaller = size > endSize ? endSize : size;
            float r = FX_DecalFit(impact->origin, impact->normal, larger);
            larger = r;
            smaller = smaller < r ? smaller : r;
        }
    }
    int index = fx_decalNext;
    fx_decalNext = (fx_decalNext + 1) % fx_decalCount;
    FxDecal *d = &fx_decals[index];
    memset(d, 0, sizeof(*d));
    // Copied so that the quad's sprite pointer does not depend on the caller's string; it holds
    // until the slot is reused.
    Com_strlcpy(fx_decalNames[index], name, FX_DECAL_NAME);
    d->active = 1;
    d->entity = impact->kind == FX_IMPACT_ENTITY ? impact->entity : -1;
    d->spawnTime = FX_Clock();
    d->startSize = size;
    d->endSize = endSize;
    d->growthAccel = accel;
    d->growthDuration = duration;
    if (hasEnd && duration > 0) {
        d->growing = 1;
        // The same formula as in FX_DecalSize, worked out once. It has to follow the fitting, or
        // growth would aim at the unfitted end size.
        d->growthSpeed = (endSize - duration * duration * accel / 2 - size) / duration;
    }
    FxSceneQuad &q = d->quad;
    VectorCopy(impact->origin, q.origin);
    VectorSet(q.extent, size, size, 0);
    q.cosOrWidth = cosf(rotation);
    q.sinOrZero = sinf(rotation);
    VectorCopy(impact->normal, q.normal);
    q.rgba[0] = (uint8_t)(red < 0 ? 0 : red > 255 ? 255 : red);
    q.rgba[1] = (uint8_t)(green < 0 ? 0 : green > 255 ? 255 : green);
    q.rgba[2] = (uint8_t)(blue < 0 ? 0 : blue > 255 ? 255 : blue);
    q.rgba[3] = (uint8_t)(alpha > 255 ? 255 : alpha > 0 ? (int)alpha : 0);  // NaN gives 0
    q.sprite = fx_decalNames[index];
    q.flags = FX_DECAL_FLAGS;
    vec3_t reversed;
    VectorScale(impact->normal, -1, reversed);
    q.extra = (uint8_t)FX_DirIndex(reversed);
    q.minusOne = -1;
    q.leaf = impact->leaf;
    FX_Trace("  decal %s size %.2f (end %.2f) rgba %d %d %d %d at (%.1f %.1f %.1f)\n", fx_decalNames[index], size,
             endSize, q.rgba[0], q.rgba[1], q.rgba[2], q.rgba[3], q.origin[0], q.origin[1], q.origin[2]);
}

void FX_UpdateDecals(float step)
{
    float now = FX_Clock();
    for (int i = 0; i < fx_decalCount; i++) {
        FxDecal *d = &fx_decals[i];
        if (!d->active)
            continue;
        // The mark is dropped for good, so it does not come back when the entity reappears. World
        // marks carry -1 and are not tested.
        if (d->entity > 0 && !FX_EntityInFrame(d->entity)) {
            d->active = 0;
            continue;
        }
        if (!d->growing)
            continue;
        float age = now - d->spawnTime;
        float size;
        // Worked out from the age and not added up step by step, so uneven frames do not distort
        // the growth.
        if (d->growthDuration > 0 && age < d->growthDuration)
            size = d->startSize + d->growthSpeed * age + d->growthAccel * age * age / 2;
        else
            size = d->growthDuration > 0 ? d->endSize : d->startSize;
        // Cleared after the size was chosen, so the last update still writes the final size and
        // later ones skip the mark.
        if (!(age < d->growthDuration))
            d->growing = 0;
        d->quad.extent[0] = d->quad.extent[1] = size;
    }
}

void FX_AddDecalsToScene(void)
{
    for (int i = 0; i < fx_decalCount; i++)
        if (fx_decals[i].active && !FX_AddSceneQuad(&fx_decals[i].quad))
            return;
}
