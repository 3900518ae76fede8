// Direct light: the five terms at one point, and pass A over every luxel of the lit world faces.
#include "tools/dvlight/dvlight.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Works out the light that reaches a point as five separate terms of three channels each, so that
// they can be weighted apart. LT_GatherDirect steps the point off its surface, clears the terms
// and runs the point, patch, sun and sky gatherers, which write into one array. LT_DirectPass
// numbers the luxels and sizes the arrays in lt before DirectPassBody fills them in parallel. The
// lights, leaves and sky lists in lt must be in place first.
static const float PI_F = 3.14159265358979f;
static const float MIN_DIST = 0.001f;
static const float MIN_PATCH = 0.05f;

static inline float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

static bool InSolid(const float p[3]) { return (lt.leafs[(size_t)LT_PointInLeaf(p)].contents & 1) != 0; }

static bool ClusterSees(int from, int to)
{
    if (from < 0 || to < 0 || lt.vis.empty())
        return true;
    // One row of rowbytes per cluster, one bit per target: cluster 13 is bit 5 of byte 1. Without
    // a row to consult the answer above is yes, which leaves the decision to the ray.
    return (lt.vis[(size_t)from * lt.rowbytes + (size_t)(to >> 3)] >> (to & 7)) & 1;
}

int LT_SkyGrid(int rays)
{
    if (rays < 1)
        return 1;
    // The side of a square grid, so the ray count is rounded down to a square: 50 gives 7, hence
    // 49 rays.
    return std::max(1, (int)std::sqrt((float)rays));
}

static void PointLights(const float X[3], const float N[3], int cluster, uint32_t *rng, int jitter, float *terms,
                        float *dirs)
{
    for (const lt_light_t &L : lt.points) {
        float d[3] = {L.origin[0] - X[0], L.origin[1] - X[1], L.origin[2] - X[2]};
        float dist = std::sqrt(Dot(d, d));
        // A light exactly at X gives cosr 0 and is skipped, so the division by dist for dirs does
        // not meet it.
        float cosr = Dot(d, N) / std::max(dist, MIN_DIST);
        // Linear falloff: intensity 300 with fade 1 leaves 200 at 100 units and nothing from 300
        // on; fade 2 halves that reach.
        float v = L.intensity - dist * L.fade;
        if (cosr <= 0 || v <= 0)
            continue;
        float atten = 1;
        if (L.spot) {
            // d runs towards the light and spotdir away from it, hence the minus sign. The result
            // is the cosine off the spot's axis.
            float c = Dot(d, L.spotdir) * (-1 / std::max(dist, MIN_DIST));
            if (c < L.conecos || c <= 0)
                continue;
            atten = std::pow(c, L.focus);
        }
        if (!ClusterSees(cluster, L.cluster))
            continue;
        // Jitter moves only the end of the shadow ray; angle and falloff keep using the true
        // origin.
        float target[3] = {L.origin[0], L.origin[1], L.origin[2]};
        if (jitter && lt.set.lr > 0) {
            float x, y, z;
            // Redraws until the offset falls inside the unit ball, so the number of random values
            // used varies from light to light.
            do {
                x = LT_RandSigned(rng);
                y = LT_RandSigned(rng);
                z = LT_RandSigned(rng);
            } while (x * x + y * y + z * z > 1);
            target[0] += lt.set.lr * x, target[1] += lt.set.lr * y, target[2] += lt.set.lr * z;
            if (InSolid(target))
                memcpy(target, L.origin, sizeof(target));
        }
        if (LT_Occluded(X, target))
            continue;
        int slot = L.spot ? LT_SLOT_SPOT : LT_SLOT_POINT;
        for (int c = 0; c < 3; c++)
            terms[slot * 3 + c] += v * L.color[c] * cosr * atten;
        if (dirs) {
            float sum = L.color[0] + L.color[1] + L.color[2];
            // Adds the unit direction scaled by the mean of the three channels just added to the
            // terms.
            for (int k = 0; k < 3; k++)
                dirs[slot * 3 + k] += sum * (d[k] / dist) * v * cosr * atten / 3;
        }
    }
}

static void Patches(const float X[3], const float N[3], int cluster, float *terms, float *dirs)
{
    int m = lt.set.surfmode;
    for (const lt_light_t &Q : lt.patches) {
        float d[3] = {Q.origin[0] - X[0], Q.origin[1] - X[1], Q.origin[2] - X[2]};
        // Distances under one unit count as one, which bounds the inverse falloffs close to a
        // patch.
        float d2 = std::max(Dot(d, d), 1.0f);
        float dist = std::sqrt(d2), inv = 1 / dist;
        float cosr = Dot(d, N) * inv, cose = Dot(d, Q.normal) * (-1 / dist);
        // Modes 1 and 4 ignore the emitter's angle. Mode 5 maps -1..1 to 0..1, so an edge-on patch
        // still gives half. Mode 6 changes only the back side: -0.5 becomes 0.125.
        if (m == 1 || m == 4)
            cose = 1;
        else if (m == 5)
            cose = (cose + 1) * 0.5f;
        else if (m == 6 && cose <= 0)
            cose = (cose + 1) * 0.25f;
        if (cosr <= 0 || cose <= 0.001f)
            continue;
        float I = Q.intensity, v;
        // Mode 7 falls off linearly and ends at sqrt(I) * surfk: 200 units for I 10000 and surfk
        // 2. The last branch falls with plain distance; its 0.01 makes it equal to the inverse
        // square at 100 units.
        if (m == 7) {
            v = (std::sqrt(I) * lt.set.surfk - dist) * cosr * cose;
            if (v <= 0)
                continue;
        } else if (m == 2)
            v = std::sqrt(cosr * I * cose) * inv;
        else if (m < 3)
            v = I / d2 * cosr * cose;
        else
            v = I * cosr * cose * inv * 0.01f;
        if (v < MIN_PATCH)  // also drops NaN from a negative intensity
            continue;
        if (!ClusterSees(cluster, Q.cluster))
            continue;
        float target[3];
        // The ray must stop short of the patch's own surface. Modes that accept light from behind
        // the patch back off two units towards X, since a step along the normal could end on the
        // far side.
        for (int k = 0; k < 3; k++)
            target[k] = (m == 1 || m >= 4) ? Q.origin[k] - 2 * inv * d[k] : Q.origin[k] + Q.normal[k];
        if (LT_Occluded(X, target))
            continue;
        for (int c = 0; c < 3; c++)
            terms[LT_SLOT_SURF * 3 + c] += v * Q.color[c];
        if (dirs) {
            float sum = Q.color[0] + Q.color[1] + Q.color[2];
            for (int k = 0; k < 3; k++)
                dirs[LT_SLOT_SURF * 3 + k] += sum * d[k] * v * inv / 3;
        }
    }
}

static void Sun(const float X[3], const float N[3], uint32_t *rng, int jitter, float *terms, float *dirs)
{
    const float *S = lt.sun_dir;
    float coss = Dot(S, N);
    if (coss <= 0)
        return;
    float D[3] = {S[0], S[1], S[2]};
    if (jitter && lt.set.sunang > 0) {
        // The square root spreads samples evenly over the disc instead of crowding its centre. The
        // radius is that of a cone at unit distance: about 0.0175 for 1 degree.
        float r = std::sqrt(LT_RandUnit(rng)) * std::tan(lt.set.sunang * PI_F / 180);
        float phi = LT_RandAngle(rng);
        float t1[3];
        // Either choice is perpendicular to S. The switch avoids the one that shrinks to zero when
        // S lies along the x axis.
        if (std::fabs(S[0]) > 0.9f)
            t1[0] = -S[2], t1[1] = 0, t1[2] = S[0];
        else
            t1[0] = 0, t1[1] = S[2], t1[2] = -S[1];
        float len = std::sqrt(Dot(t1, t1));
        if (len > 0)
            for (int k = 0; k < 3; k++)
                t1[k] /= len;
        float t2[3] = {S[1] * t1[2] - S[2] * t1[1], S[2] * t1[0] - S[0] * t1[2], S[0] * t1[1] - S[1] * t1[0]};
        for (int k = 0; k < 3; k++)
            D[k] = S[k] + r * (std::cos(phi) * t1[k] + std::sin(phi) * t2[k]);
        len = std::sqrt(Dot(D, D));
        if (len > 0)
            for (int k = 0; k < 3; k++)
                D[k] /= len;
    }
    float hit[3];
    if (LT_CastRay(X, D, lt.sky_lists, 0, hit) < 0)
        return;
    const float *C = lt.sun_color;
    // Uses the angle to the central direction, so jitter affects the shadow test and dirs but not
    // the brightness.
    for (int c = 0; c < 3; c++)
        terms[LT_SLOT_SUN * 3 + c] += coss * C[c];
    if (dirs)
        for (int k = 0; k < 3; k++)
            dirs[LT_SLOT_SUN * 3 + k] += (C[0] + C[1] + C[2]) * D[k] * coss / 3;
}

static void Sky(const float X[3], const float N[3], uint32_t *rng, float *terms, float *dirs)
{
    int n = LT_SkyGrid(lt.set.sky);
    int count = 0;
    float inv = 1.0f / (float)(n * n);
    for (int u = 0; u < n; u++)
        for (int v = 0; v < n; v++) {
            // Each ray is moved at random within its own grid cell, whatever the jitter setting of
            // the caller.
            float r1 = LT_RandUnit(rng), r2 = LT_RandUnit(rng);
            float dir[3], hit[3];
            LT_CosineDirection(N, (u + r1) / n, (v + r2) / n, dir);
            if (LT_CastRay(X, dir, lt.sky_lists, 0, hit) < 0)
                continue;
            count++;
            if (dirs)
                for (int k = 0; k < 3; k++)
                    dirs[LT_SLOT_SKY * 3 + k] += dir[k] * inv;
        }
    // The term is the share of rays that reached the sky, equal in all three channels: 25 of 100
    // gives 0.25.
    for (int c = 0; c < 3; c++)
        terms[LT_SLOT_SKY * 3 + c] = (float)count * inv;
}

int LT_GatherDirect(const float P[3], const float N[3], float dist, uint32_t seed, float terms[15], int jitter,
                    float *dirs)
{
    (void)dist;
    float X[3] = {P[0] + N[0], P[1] + N[1], P[2] + N[2]};
    const lt_leaf_t &leaf = lt.leafs[(size_t)LT_PointInLeaf(X)];
    // Returns before terms is cleared, so on 0 the caller must not read it.
    if (leaf.contents & 1)
        return 0;
    int cluster = leaf.cluster;
    memset(terms, 0, sizeof(float) * 15);
    if (dirs)
        memset(dirs, 0, sizeof(float) * 15);
    // The sun and the sky draw from the same state in turn, so reordering these calls changes the
    // samples for a given seed.
    uint32_t rng = seed;
    PointLights(X, N, cluster, &rng, jitter, terms, dirs);
    Patches(X, N, cluster, terms, dirs);
    Sun(X, N, &rng, jitter, terms, dirs);
    Sky(X, N, &rng, terms, dirs);
    return 1;
}

// Whether the face's lightmap block lies inside the lighting lump.
static bool BlockInside(const lt_face_t &f)
{
    // Three bytes per luxel, summed in 64 bits so that a large offset cannot wrap past the test.
    int64_t end = (int64_t)f.lightofs + (int64_t)f.width * f.height * 3;
    return f.lightofs >= 0 && end <= (int64_t)lt.lightlen;
}

static void DirectPassBody(void)
{
    const int nfaces = (int)lt.lit_faces.size();
    const uint8_t *lighting = lt.file.data() + lt.lightofs;
#pragma omp parallel for schedule(dynamic, 4)
    // Faces own separate sample ranges, so threads write to different elements and need no lock.
    for (int k = 0; k < nfaces; k++) {
        const lt_face_t &f = lt.faces[(size_t)lt.lit_faces[(size_t)k]];
        int lamp = lt.texinfo[(size_t)f.texinfo].flags & LT_SURF_LIGHT;
        bool inside = BlockInside(f);
        for (int row = 0; row < f.height; row++)
            for (int col = 0; col < f.width; col++) {
                size_t i = (size_t)f.sample_base + (size_t)row * f.width + col;
                lt.lamp[i] = (uint8_t)lamp;
                if (!inside)
                    continue;  // a block past the lump: no existing light to fit against
                float P[3], t[15];
                LT_LuxelToWorld(f, (float)(col * 16 * f.scale_s + f.mins_s), (float)(row * 16 * f.scale_t + f.mins_t), P);
                // Seeded from the luxel's index, not the thread, so the result does not depend on
                // scheduling.
                uint32_t seed = LT_Lowbias32((uint32_t)i * 7919u + 1u);
                lt.valid[i] = (uint8_t)LT_GatherDirect(P, f.plane.normal, f.plane.dist, seed, t, 0, nullptr);
                // Each luxel has 18 floats; this pass fills the first 15 and leaves the last three
                // at zero.
                if (lt.valid[i])
                    memcpy(&lt.terms[i * 18], t, sizeof(t));
                for (int c = 0; c < 3; c++)
                    lt.orig[i * 3 + c] = lighting[(size_t)f.lightofs + ((size_t)row * f.width + col) * 3 + c];
            }
    }
}

int LT_DirectPass(void)
{
    lt.lit_faces.clear();
    int64_t total = 0;
    for (int i = lt.world_firstface; i < lt.world_firstface + lt.world_numfaces; i++) {
        lt_face_t &f = lt.faces[(size_t)i];
        if (!f.numstyles)
            continue;
        // The running total is the face's first luxel: after a 16 by 16 face the next one starts
        // at 256.
        f.sample_base = (int)total;
        total += (int64_t)f.width * f.height;
        if (total > LT_MAX_SAMPLES) {
            LT_Error("bad map: more than %d luxels\n", LT_MAX_SAMPLES);
            return 0;
        }
        lt.lit_faces.push_back(i);
    }
    lt.num_samples = (int)total;
    // Refilled with zeros on every run, and sized before the parallel loop, which writes by index.
    lt.terms.assign((size_t)total * 18, 0.0f);
    lt.valid.assign((size_t)total, 0);
    lt.lamp.assign((size_t)total, 0);
    lt.orig.assign((size_t)total * 3, 0.0f);
    lt.fitted.assign((size_t)total * 3, 0.0f);
    DirectPassBody();
    return 1;
}
