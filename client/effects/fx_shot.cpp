// Shots and what they hit: bullets with their muzzle effects, pellets, the blast of impacts,
// impacts by material, decals at an impact or on the floor, blood at a bolt and the shot sounds.
#include <cmath>

#include "client/client.h"
#include "client/effects/fx_model.h"
#include "client/effects/fx_tent.h"
#include "client/view.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Reads shot and impact messages from net_message and turns them into decals, particles, chunks
// and sounds. FX_ShotTent picks a reader by type, and a reader takes its fields in message order,
// including values it drops, since the next read starts where it stopped. Most hits take one path:
// a ray is traced, FX_ImpactFromTrace fills an FxImpact, the caller sets style and power, and
// FX_ImpactDecal runs before FX_SurfaceImpact. Those two are reached only with a material from 0
// to FX_MATERIALS - 1. FX_MaterialImpact takes its impact from the message through FX_ParseImpact
// instead of tracing.
static const float FX_BULLET_RANGE = 1024;
static const float FX_FLOOR_DECAL_DEPTH = 256;
static const float FX_BOLT_BLOOD_DEPTH = 320;
static const int FX_SHOTGUN_PELLETS = 12;
static const int FX_SPRAY_RAYS = 32;
// Two bits, 0x80 and 0x04; the test in FX_MaterialImpact is a plain AND, so either one is enough.
static const int FX_SURF_NO_IMPACT = 0x84;

static const vec3_t kZero = {0, 0, 0};

// FX_MATERIALS itself is already out of range.
static bool KnownMaterial(int material) { return material >= 0 && material < FX_MATERIALS; }

static void RandVec(vec3_t out, float a, float b)
{
    for (int i = 0; i < 3; i++)
        out[i] = FX_flrand(a, b);
}

void FX_ImpactFromTrace(const Trace &tr, int hitEntity, FxImpact *out)
{
    *out = FxImpact{};
    // Entity 0 counts as no entity: a hit of 5 gives kind 2 and entity 5, a hit of 0 gives kind 0
    // and entity -1.
    out->kind = hitEntity > 0 ? 2 : 0;
    VectorCopy(tr.endpos, out->origin);
    VectorCopy(tr.plane.normal, out->normal);
    out->entity = hitEntity > 0 ? hitEntity : -1;
    out->material = FX_SurfaceMaterial(tr);
    // The trace may carry no surface, which gives flags of 0; otherwise just the low 24 bits are
    // kept.
    out->surfaceFlags = tr.surface ? (tr.surface->flags & 0xFFFFFF) : 0;
    out->leaf = CM_PointLeaf(out->origin);
    // The whole struct is overwritten here, so callers must set style, power and their own hole
    // sprite after this call, not before.
    out->decalSprite = -1;
}

static Trace TraceFrom(const vec3_t start, const vec3_t end, int *hitEntity)
{
    // hitEntity may be null, as in FX_ImpactSpray, which needs nothing but the fraction.
    return FX_TraceWorld(start, nullptr, nullptr, end, 1, hitEntity);
}

void FX_ImpactTrace(const vec3_t start, const vec3_t direction, float distance, int holeSprite, float power,
                    const vec3_t surfaceDirection, int surfacePower, float volumeOverride)
{
    // direction is not normalised here, so the ray is distance times its length. surfaceDirection
    // is separate because PelletSpread scatters its rays but hands on the unscattered direction.
    vec3_t end;
    VectorMA(start, distance, direction, end);
    int hit = 0;
    Trace tr = TraceFrom(start, end, &hit);
    // Written as a negation so that a NaN fraction is treated as a miss too.
    if (!(tr.fraction < 1))
        return;
    FxImpact impact;
    FX_ImpactFromTrace(tr, hit, &impact);
    impact.style = 4;
    impact.power = power;
    // -2 asks for the hole that belongs to the material; other values, -1 included, are taken as
    // they are.
    impact.decalSprite = holeSprite != -2 ? holeSprite : FX_MaterialHoleSprite(impact.material);
    if (fx_cvars.trace && fx_cvars.trace->value >= 2)
        FX_Trace("  bullet from (%.0f %.0f %.0f) hits material %d at (%.0f %.0f %.0f) hole %d\n", start[0], start[1],
                 start[2], impact.material, impact.origin[0], impact.origin[1], impact.origin[2],
                 impact.decalSprite);
    // Comes after the trace output, so a hit on an unknown material still shows up there although
    // it draws nothing.
    if (!KnownMaterial(impact.material))
        return;
    FX_ImpactDecal(&impact, volumeOverride);
    FX_SurfaceImpact(&impact, surfaceDirection, surfacePower);
}

// ---- bullets and their muzzles

void FX_MuzzleBoltFlash(int owner, const vec3_t payloadStart, vec3_t muzzle)
{
    // muzzle has to be filled on each path, since Bullet traces and aims from it. The local player
    // gets his view gun's muzzle or else his eye position; for others the flash point counts when
    // the lookup returns exactly 1, and the start from the message is the fallback.
    vec3_t point;
    if (FX_IsLocalPlayer(owner)) {
        if (!CL_PlainViewGunMuzzle(muzzle))
            VectorCopy(cl.refdef.view_origin, muzzle);
    } else if (FX_MuzzleFlashPoint(owner, point) == 1) {
        VectorCopy(point, muzzle);
        FX_Trace("  muzzle: bolt flash at (%.1f %.1f %.1f), payload start (%.1f %.1f %.1f)\n", muzzle[0], muzzle[1],
                 muzzle[2], payloadStart[0], payloadStart[1], payloadStart[2]);
    } else {
        VectorCopy(payloadStart, muzzle);  // never the world origin
    }
}

// The local player's flash comes from his view weapon's notes; a view weapon drawn without the
// model system has none, and shows the flash at its muzzle as onlookers see it.
void FX_MuzzleFlashEffect(int effect, int owner, const vec3_t muzzle, const vec3_t direction)
{
    vec3_t gun;
    // CL_PlainViewGunMuzzle is asked just for its yes or no here; gun is thrown away. Effect 0
    // means no flash.
    if ((FX_IsLocalPlayer(owner) && !CL_PlainViewGunMuzzle(gun)) || effect <= 0 || effect >= FX_CONFIG_EFFECTS)
        return;
    FxStartParams params;
    FX_InitStartParams(&params);
    VectorCopy(muzzle, params.origin);
    VectorCopy(direction, params.forward);
    // Only forward follows the shot; right and up stay on the fixed y and z axes.
    VectorSet(params.right, 0, 1, 0);
    VectorSet(params.up, 0, 0, 1);
    FX_StartEffect(FX_EffectById(effect), &params, 2);
}

static void Bullet(int type)
{
    int effect = MSG_ReadByte(&net_message);
    // Type 63 has no second byte. Skipping a byte there would shift the owner and positions that
    // follow.
    if (type != 63)
        MSG_ReadByte(&net_message);
    int owner = MSG_ReadByte(&net_message);
    vec3_t start, u, muzzle;
    FX_ReadPos(start);
    if (type == 60)
        FX_ReadPos(u);  // the end point, made a direction below
    else
        FX_ReadDirScaled(u, 1.0f / 2048);
    FX_MuzzleBoltFlash(owner, start, muzzle);
    const char *local = FX_IsLocalPlayer(owner) ? " (local)" : "";
    if (type == 60) {
        // The direction is taken from the muzzle settled above, not from the start in the message,
        // so the flash points at the end point from where it is drawn.
        VectorSubtract(u, muzzle, u);
        VectorNormalize(u);
        FX_Trace("TE 60 bullet by %d%s effect %d\n", owner, local, effect);
    } else if (type == 63) {
        FX_Trace("TE 63 projectile fired by %d%s effect %d\n", owner, local, effect);
    } else {
        FX_Trace("TE %d bullet by %d%s effect %d\n", type, owner, local, effect);
        // Types 61 and 62 trace for a hit, with surface power 4 and 7; types 60 and 63 show just
        // the flash. The ray leaves from the muzzle, and -2 picks the hole by material.
        FX_ImpactTrace(muzzle, u, FX_BULLET_RANGE, -2, 4, u, type == 61 ? 4 : 7, 0.613f);
    }
    FX_MuzzleFlashEffect(effect, owner, muzzle, u);
}

// ---- pellets and blasts

void FX_ShotgunPellets(void)
{
    vec3_t a, w;
    FX_ReadPos(a);
    FX_ReadPos(w);
    // A cut message gives -1 here; the loop then does not run and all 12 pellets are traced below.
    int entries = MSG_ReadByte(&net_message);
    int sum = 0;
    for (int i = 0; i < entries; i++) {
        MSG_ReadShort(&net_message);
        int pellets = MSG_ReadByte(&net_message);
        if (pellets > 0)  // -1 past the end of a cut message counts as none
            sum += pellets;
    }
    // Pellets listed in the message are not traced here, just the rest of the 12: entries of 3 and
    // 4 sum to 7 and leave 5. A sum of 12 or more leaves none.
    int n = sum >= FX_SHOTGUN_PELLETS ? 0 : FX_SHOTGUN_PELLETS - sum;
    FX_Trace("TE 24 shotgun: %d pellets not accounted for\n", n);
    for (int i = 0; i < n; i++) {
        vec3_t u, end;
        // w is used as read, without normalising. An offset of 0.13 on one axis moves the end
        // point about 133 units aside at the full 1024.
        for (int k = 0; k < 3; k++)
            u[k] = w[k] + FX_flrand(-0.13f, 0.13f);
        float power = FX_flrand(1.5f, 3.5f);
        // The cut to int makes this 2 or 3; 4 would need the very top of the range.
        int surfacePower = (int)FX_flrand(2, 4);
        VectorMA(a, FX_BULLET_RANGE, u, end);
        int hit = 0;
        Trace tr = TraceFrom(a, end, &hit);
        if (!(tr.fraction < 1))
            continue;
        FxImpact impact;
        FX_ImpactFromTrace(tr, hit, &impact);
        // The hole sprite stays at the -1 from FX_ImpactFromTrace.
        impact.style = 4;
        impact.power = power;
        // Skips this pellet alone; the remaining ones are still traced.
        if (!KnownMaterial(impact.material))
            continue;
        FX_ImpactDecal(&impact, 0);
        FX_SurfaceImpact(&impact, u, surfacePower);
    }
}

static void PelletSpread(void)
{
    vec3_t a, d;
    FX_ReadPos(a);
    FX_ReadDirScaled(d, 1.0f / 32);
    for (int k = 0; k < 10; k++) {
        vec3_t u;
        // The scatter is flatter than it is wide: up to 0.15 on x and y but 0.08 on z.
        u[0] = d[0] + FX_flrand(-0.15f, 0.15f);
        u[1] = d[1] + FX_flrand(-0.15f, 0.15f);
        u[2] = d[2] + FX_flrand(-0.08f, 0.08f);
        // The first pellet has a fixed power of 4, well above the 0.5 to 1.5 of the other nine.
        float power = k == 0 ? 4 : FX_flrand(0.5f, 1.5f);
        int surfacePower = (int)FX_flrand(2, 4);
        // Hole sprite 13 is used whatever the material. The random reach of 256 to 640 lets some
        // pellets end before a wall that others hit.
        FX_ImpactTrace(a, u, FX_flrand(256, 640), 13, power, d, surfacePower, 0);
    }
}

void FX_ImpactSpray(void)
{
    vec3_t p, c;
    FX_ReadPos(p);
    MSG_ReadByte(&net_message);
    VectorCopy(p, c);
    // Rays start 16 units above p, while their targets lie around p itself, up to 128 aside and
    // from 20 below to 300 above.
    c[2] += 16;
    for (int i = 0; i < FX_SPRAY_RAYS; i++) {
        vec3_t t, u;
        t[0] = p[0] + FX_flrand(-128, 128);
        t[1] = p[1] + FX_flrand(-128, 128);
        t[2] = p[2] + FX_flrand(-20, 300);
        VectorSubtract(t, c, u);
        // VectorNormalize returns the former length. FX_ImpactTrace needs both parts, the unit
        // direction and that length, to end its ray at t again.
        float length = VectorNormalize(u);
        Trace tr = TraceFrom(c, t, nullptr);
        // The first trace is a probe. A hit in the last hundredth is ignored: on a 200 unit ray it
        // must come within the first 198.
        if (tr.fraction < 0.99f)
            FX_ImpactTrace(c, u, length, -2, FX_flrand(1.5f, 3.5f), u, 4, 0);
    }
    for (int i = 0; i < 4; i++) {
        vec3_t at, v;
        RandVec(at, -10, 10);
        VectorAdd(p, at, at);
        int life = FX_irand(100, 200);
        RandVec(v, -120, 120);
        FX_FireBlob(at, 28, life, 30, v, 1);
    }
    for (int i = 0; i < 12; i++) {
        FxParticleSpawn s;
        FX_InitParticleSpawn(&s);
        s.sprite = 0;
        s.height = s.width = 12;
        s.red = s.green = s.blue = 120;
        s.alpha = 160;
        s.life = 400;
        s.rotation = FX_flrand(0, (float)M_PI);
        s.velocity[0] = FX_flrand(-60, 60);
        s.velocity[1] = FX_flrand(-60, 60);
        // fabsf turns downward speeds upward, so the particles start at 0 to 36 up and the
        // positive z acceleration keeps them rising.
        s.velocity[2] = fabsf(FX_flrand(-60, 60)) * 0.6f;
        VectorSet(s.accel, 0, 0, 100);
        s.spin = FX_flrand(-1, 1);
        s.alphaRate = -10;
        FX_NewParticle(p, &s);
    }
    for (int i = 0; i < 6; i++) {
        vec3_t at;
        RandVec(at, -8, 8);
        VectorAdd(p, at, at);
        FxParticleSpawn s;
        FX_InitParticleSpawn(&s);
        s.sprite = 16;
        s.blend = 1;
        s.height = s.width = 12;
        s.red = s.green = s.blue = 250;
        s.alpha = 250;
        s.life = 500;
        s.rotation = FX_flrand(0, 6.28f);
        // FX_NewParticle can return null, so the rates are set under this check. Alpha 250 falling
        // by 1250 a second is gone after 0.2 seconds, before the life of 500 runs out.
        if (FxParticle *f = FX_NewParticle(at, &s)) {
            f->spin = FX_flrand(-1, 1);
            f->alphaRate = -1250;
        }
    }
}

// ---- impacts by material

void FX_MaterialImpact(int type)
{
    FxImpact impact;
    FX_ParseImpact(&impact);
    vec3_t d;
    FX_ReadDirScaled(d, 0.001f);
    int power = MSG_ReadByte(&net_message);
    int style = MSG_ReadByte(&net_message);
    int debris = MSG_ReadByte(&net_message);
    FX_Trace("TE %d impact kind %d material %d at (%.0f %.0f %.0f) power %d style %d debris %d\n", type, impact.kind,
             impact.material, impact.origin[0], impact.origin[1], impact.origin[2], power, style, debris);
    // Tested after the last field is read, so a refused message is still fully consumed.
    if (style > 42) {
        Com_Printf("Surface out of range!!!\n");
        return;
    }
    int m = impact.material;
    impact.style = 4;
    // Styles other than 1 and 2 behave as 0: 5 does, and so does -1 from a cut message.
    int e = style >= 0 && style <= 2 ? style : 0;
    impact.power = e == 1 ? (float)power : 0;
    // Style 1 takes the material's hole on whatever was hit, style 0 only for kind 0, and style 2
    // takes sprite 34. Style 0 on another kind keeps the sprite that FX_ParseImpact left.
    if (e == 1 || (e != 2 && impact.kind == 0))
        impact.decalSprite = FX_MaterialHoleSprite(m);
    else if (e == 2)
        impact.decalSprite = 34;
    // Runs before the range checks below, hence its own test of the material.
    if (e == 1 && debris != 0 && KnownMaterial(m))
        FX_ImpactChunks(&impact, m, 1, 25, -1);
    if (m < 0)
        return;
    if (m >= FX_MATERIALS) {
        if (type == 7)
            Com_Printf("Surface out of range!!!\n");
        return;
    }
    // Type 7 returns before the surface flags are looked at, so they don't hold it back. It uses a
    // zero direction and power 12 in place of the values from the message.
    if (type == 7) {
        FX_ImpactChunks(&impact, m, 6, 300, 14);
        FX_ImpactDecal(&impact, 0);
        FX_SurfaceImpact(&impact, kZero, 12);
        return;
    }
    // Stops the decal and the surface effect; chunks thrown above for style 1 remain.
    if (impact.surfaceFlags & FX_SURF_NO_IMPACT)
        return;
    FX_ImpactDecal(&impact, 0);
    FX_SurfaceImpact(&impact, d, power);
}

// ---- blood at a bolt and decals

void FX_BoltImpact(int type)
{
    int instance = MSG_ReadShort(&net_message);
    int bolt = MSG_ReadShort(&net_message);
    int entity = MSG_ReadShort(&net_message);
    MSG_ReadByte(&net_message);
    // The four fields are read before this test, so other types consume their message as well and
    // draw nothing.
    if (type != 35)
        return;
    vec3_t q, axis[3];
    // Without a bolt position q and the axes can't be used, so neither decal nor puffs appear.
    if (!FX_BoltPosition(entity, instance, bolt, 0, q, axis[0], axis[1], axis[2], 0))
        return;
    FX_Trace("  bolt %d of instance %d at (%.0f %.0f %.0f)\n", bolt, instance, q[0], q[1], q[2]);
    vec3_t below;
    VectorCopy(q, below);
    below[2] -= FX_BOLT_BLOOD_DEPTH;
    int hit = 0;
    Trace tr = TraceFrom(q, below, &hit);
    // The decal needs a surface within 320 units below the bolt; the puffs further down appear
    // either way.
    if (tr.fraction < 1) {
        FxImpact impact;
        FX_ImpactFromTrace(tr, hit, &impact);
        FX_AddDecal(&impact, FX_SpriteName(1), 100, 0, 0, 250, FX_flrand(10, 15), -1, 0, 0, 0);
    }
    FX_BloodPuffs(q, axis[0], 60, 0, 0, 200, 3);
}

struct FloorDecal {
    int type, sprite, red, green, blue, alpha;
    float size;
};

// FX_ColourDecal draws each row whose type matches, so a second row with the same type would add a
// second decal.
static const FloorDecal FLOOR_DECALS[] = {
    {4, 4, 100, 0, 0, 250, 2},
    {15, 26, 255, 250, 250, 255, 6},
    {28, 32, 255, 250, 250, 255, 2},
    {53, 56, 170, 190, 250, 200, 2},
};

void FX_ColourDecal(int type)
{
    vec3_t p, below;
    FX_ReadPos(p);
    // Read just to move past it.
    MSG_ReadLong(&net_message);
    VectorCopy(p, below);
    below[2] -= FX_FLOOR_DECAL_DEPTH;
    int hit = 0;
    Trace tr = TraceFrom(p, below, &hit);
    if (!(tr.fraction < 1))
        return;
    FxImpact impact;
    FX_ImpactFromTrace(tr, hit, &impact);
    for (const FloorDecal &d : FLOOR_DECALS)
        if (d.type == type)
            FX_AddDecal(&impact, FX_SpriteName(d.sprite), d.red, d.green, d.blue, (float)d.alpha, d.size, -1, 0, 0, 0);
}

static void ImpactDecalTent(int type)
{
    FxImpact impact;
    FX_ParseImpact(&impact);
    if (type == 3) {
        // The random values go into locals one by one because the order in which call arguments
        // are evaluated is unspecified; inside the call, one random sequence could give different
        // decals.
        float size = FX_flrand(8, 16);
        int alpha = FX_irand(175, 250);
        int red = FX_irand(80, 160);
        int sprite = FX_irand(1, 3);
        FX_AddDecal(&impact, FX_SpriteName(sprite), red, 80, 80, (float)alpha, size, -1, 0, 0, 0);
    } else if (type == 29) {
        FX_AddDecal(&impact, FX_SpriteName(29), 250, 250, 250, 144, (float)FX_irand(16, 64), -1, 0, 0, 0);
    } else {
        FX_AddDecal(&impact, FX_SpriteName(32), 0, 0, 0, 255, 4, -1, 0, 0, 0);
    }
}

// ---- the sound types

static void FlyBy(void)
{
    int distance = MSG_ReadByte(&net_message);
    vec3_t u, ignored, at;
    FX_ReadDirScaled(u, 0.001f);
    FX_ReadPos(ignored);
    MSG_ReadByte(&net_message);
    MSG_ReadByte(&net_message);
    // The sound is placed relative to the viewer's eye, distance units along u. The position in
    // the message is read and dropped.
    VectorMA(cl.refdef.view_origin, (float)distance, u, at);
    FX_StartSound(48 + FX_Rand() % 4, at, 1, 1, 0, 0, 0);
}

static void BodyFall(void)
{
    vec3_t p;
    FX_ReadPos(p);
    int material = MSG_ReadByte(&net_message);
    if (!KnownMaterial(material)) {  // -1 from a cut message as well
        Com_Printf("Surface out of range!!!\n");
        return;
    }
    // Two sounds start at the same point: the material's landing sound and sound 101.
    FX_StartSound(FX_MaterialLandSound(material), p, 1, 1, -1, 0, 0);
    FX_StartSound(101, p, 1, 1, -1, 0, 0);
}

static void PropSound(int id, float volume)
{
    vec3_t p;
    FX_ReadPos(p);
    FX_StartSound(id, p, volume, 1, 0, 0, 0);
}

void FX_ShotTent(int type)
{
    // Types without a case read nothing from the message. The random picks give sounds 34 to 36
    // for type 54, and PropSound then reads the position.
    switch (type) {
    case 3:
    case 29:
    case 30: ImpactDecalTent(type); break;
    case 9: FlyBy(); break;
    case 23: BodyFall(); break;
    case 34: PelletSpread(); break;
    case 54: PropSound(34 + FX_Rand() % 3, 0.6f); break;
    case 58: PropSound(92, 1); break;
    case 59: PropSound(93, 1); break;
    case 60:
    case 61:
    case 62:
    case 63: Bullet(type); break;
    default: break;
    }
}
