// Luxel geometry and sampling: luxel to world, hemisphere directions, bilinear lookups, hole fills, random steps.
#include "tools/dvlight/dvlight.h"

#include <cmath>
#include <cstring>

// Converts between lightmap coordinates and world positions, and supplies repeatable random
// numbers, hemisphere directions and hole filling. LT_LuxelToWorld finds the point on a face's
// plane for a given s and t, and LT_SampleLightmap goes the other way, projecting a point onto the
// luxel grid before it blends. The random helpers advance a state owned by the caller, so a
// sequence depends on its seed alone. Nothing here writes to lt.
static const float TWO_PI_F = 6.2831855f;
static const int FAR_DISTANCE = 0x40000000;

// Each step can be undone (a shift-xor or a multiplication by an odd number), so different inputs
// give different outputs. An input of 0 stays 0.
uint32_t LT_Lowbias32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// The hash is both the result and the next state. Adding the constant first keeps a state of 0
// from staying at 0.
uint32_t LT_RandStep(uint32_t *state)
{
    *state = LT_Lowbias32(*state + 0x9e3779b9U);
    return *state;
}

// Dropping 8 bits leaves 24, which a float holds exactly, so the result stays below 1; all 32 bits
// could round up to 1.
float LT_RandUnit(uint32_t *state) { return (float)(LT_RandStep(state) >> 8) * (1.0f / 16777216.0f); }

float LT_RandSigned(uint32_t *state) { return (float)(LT_RandStep(state) >> 8) * (1.0f / 8388608.0f) - 1.0f; }

float LT_RandAngle(uint32_t *state) { return (float)(LT_RandStep(state) >> 8) * TWO_PI_F / 16777216.0f; }

// The triple product S . (T x N), which is the determinant LT_LuxelToWorld divides by. It is 0
// when the texture axes and the normal do not span space, and then a luxel has no single world
// point.
float LT_ProjectionDet(const lt_face_t &f)
{
    const float *S = lt.texinfo[(size_t)f.texinfo].vecs[0], *T = lt.texinfo[(size_t)f.texinfo].vecs[1];
    const float *N = f.plane.normal;
    float c[3] = {T[1] * N[2] - T[2] * N[1], T[2] * N[0] - T[0] * N[2], T[0] * N[1] - T[1] * N[0]};
    return S[0] * c[0] + S[1] * c[1] + S[2] * c[2];
}

void LT_LuxelToWorld(const lt_face_t &f, float s, float t, float out[3])
{
    const float *S = lt.texinfo[(size_t)f.texinfo].vecs[0], *T = lt.texinfo[(size_t)f.texinfo].vecs[1];
    const float *N = f.plane.normal;
    // Three plane equations fix the point: S.x = s - S[3], T.x = t - T[3] and N.x = dist. With S
    // along x, T along y, N along z, zero offsets and dist 64, s = 32 and t = 16 give (32, 16,
    // 64).
    float rhs[3] = {s - S[3], t - T[3], f.plane.dist};
    float m[3][3] = {{S[0], S[1], S[2]}, {T[0], T[1], T[2]}, {N[0], N[1], N[2]}};
    auto det3 = [](const float a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    float det = det3(m);
    for (int col = 0; col < 3; col++) {
        // Cramer's rule: the right-hand side replaces one column, and the ratio of determinants is
        // that coordinate.
        float r[3][3];
        memcpy(r, m, sizeof(r));
        for (int row = 0; row < 3; row++)
            r[row][col] = rhs[row];
        out[col] = det3(r) / det;
    }
}

// Cosine-weighted direction around the unit vector n, from a and b in 0 to 1. a is the squared
// radius on the unit disc, so a = 0.25 gives r = 0.5 and a height of 0.866 along n; a above 1
// would give NaN.
void LT_CosineDirection(const float n[3], float a, float b, float out[3])
{
    float phi = TWO_PI_F * b;
    float t1[3];
    // Crossing with y when n lies close to x keeps the tangent's length well away from 0.
    if (std::fabs(n[0]) > 0.9f)  // N x (0, 1, 0)
        t1[0] = -n[2], t1[1] = 0, t1[2] = n[0];
    else  // N x (1, 0, 0)
        t1[0] = 0, t1[1] = n[2], t1[2] = -n[1];
    float len = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
    if (len > 0)
        for (int k = 0; k < 3; k++)
            t1[k] /= len;
    float t2[3] = {n[1] * t1[2] - n[2] * t1[1], n[2] * t1[0] - n[0] * t1[2], n[0] * t1[1] - n[1] * t1[0]};
    float r = std::sqrt(a), z = std::sqrt(1 - a), c = std::cos(phi), s = std::sin(phi);
    for (int k = 0; k < 3; k++)
        out[k] = r * (c * t1[k] + s * t2[k]) + z * n[k];
}

void LT_SampleLightmap(const float *values, const lt_face_t &f, const float p[3], float out[3])
{
    const float *S = lt.texinfo[(size_t)f.texinfo].vecs[0], *T = lt.texinfo[(size_t)f.texinfo].vecs[1];
    // A luxel spans 16 units times the scale: a point 40 units past mins_s at scale 1 lands at
    // 2.5, halfway between luxels 2 and 3.
    float s = (p[0] * S[0] + p[1] * S[1] + p[2] * S[2] + S[3] - (float)f.mins_s) * (0.0625f / (float)f.scale_s);
    float t = (p[0] * T[0] + p[1] * T[1] + p[2] * T[2] + T[3] - (float)f.mins_t) * (0.0625f / (float)f.scale_t);
    // NaN compares false both ways: it ends at 0 like any value below the range.
    s = s > (float)(f.width - 1) ? (float)(f.width - 1) : s >= 0 ? s : 0;
    t = t > (float)(f.height - 1) ? (float)(f.height - 1) : t >= 0 ? t : 0;
    int i0 = (int)s, j0 = (int)t;
    // On the last column or row the neighbour is the luxel itself, so the blend does not read past
    // the face.
    int i1 = i0 + 1 < f.width ? i0 + 1 : i0, j1 = j0 + 1 < f.height ? j0 + 1 : j0;
    float fs = s - (float)i0, ft = t - (float)j0;
    const float *base = values + (size_t)f.sample_base * 3;
    for (int c = 0; c < 3; c++) {
        auto V = [&](int i, int j) { return base[((size_t)j * f.width + i) * 3 + c]; };
        out[c] = (1 - ft) * ((1 - fs) * V(i0, j0) + fs * V(i1, j0)) + ft * ((1 - fs) * V(i0, j1) + fs * V(i1, j1));
    }
}

// Gives each hole the values of the nearest texel set in the mask. Filled holes are never sources,
// so the order does not matter. With no set texel the values stay as they are.
void LT_FillUnmasked(float *values, int comps, const uint8_t *mask, int width, int height)
{
    int n = width * height;
    bool any = false;
    for (int i = 0; i < n && !any; i++)
        any = mask[i] != 0;
    if (!any)
        return;
    for (int i = 0; i < n; i++) {
        if (mask[i])
            continue;
        int x = i % width, y = i / width, best = -1, bestd = FAR_DISTANCE;
        for (int j = 0; j < n; j++) {
            if (!mask[j])
                continue;
            int dx = j % width - x, dy = j / width - y, d = dx * dx + dy * dy;
            // The strict comparison gives a tie to the lowest index: with mask 1, 0, 1 in one row,
            // the middle texel copies the left one.
            if (d < bestd) {
                bestd = d;
                best = j;
            }
        }
        if (best >= 0)
            memcpy(values + (size_t)i * comps, values + (size_t)best * comps, sizeof(float) * (size_t)comps);
    }
}
