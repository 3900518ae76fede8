// Bounce passes: the fit-1 light carried between surfaces by cosine rays, summed into the bounce term.
#include "tools/dvlight/dvlight.h"

#include <omp.h>

#include <cmath>
#include <cstring>

// Fills the holes of every lit face's part of a 3-float-per-sample array from its valid samples.
void LT_FillFaces(float *values)
{
    for (int fi : lt.lit_faces) {
        const lt_face_t &f = lt.faces[(size_t)fi];
        LT_FillUnmasked(values + (size_t)f.sample_base * 3, 3, &lt.valid[(size_t)f.sample_base], f.width, f.height);
    }
}

// Shoots an n x n grid of rays from each valid luxel of every lit face. Each luxel writes just its
// own three floats of dst and only reads src, so the faces can run in parallel without locks; src
// and dst must be different arrays.
static void BouncePassBody(const float *src, float *dst)
{
    const int nfaces = (int)lt.lit_faces.size();
    const int n = LT_SkyGrid(lt.set.bounce);
    // The mean is over all n * n rays, so a ray that finds no lit face counts as black instead of
    // being left out.
    const float inv = 1.0f / (float)(n * n);
#pragma omp parallel for schedule(dynamic, 4)
    for (int k = 0; k < nfaces; k++) {
        const lt_face_t &f = lt.faces[(size_t)lt.lit_faces[(size_t)k]];
        const float *N = f.plane.normal;
        for (int row = 0; row < f.height; row++)
            for (int col = 0; col < f.width; col++) {
                size_t i = (size_t)f.sample_base + (size_t)row * f.width + col;
                // The seed depends on the sample index alone, so the result is the same for any
                // thread count or face order.
                uint32_t rng = LT_Lowbias32((uint32_t)i * 104729u + 7u);
                if (!lt.valid[i])
                    continue;
                float X[3];
                LT_LuxelToWorld(f, (float)(col * 16 * f.scale_s + f.mins_s), (float)(row * 16 * f.scale_t + f.mins_t), X);
                // Starts the ray one unit in front of the face, off its own surface.
                for (int c = 0; c < 3; c++)
                    X[c] += N[c];
                float acc[3] = {0, 0, 0};
                for (int a = 0; a < n; a++)
                    for (int b = 0; b < n; b++) {
                        // Jitter within the grid cell: with n = 4, a = 1 and r2 = 0.5 the first
                        // coordinate is 1.5 / 4 = 0.375.
                        float r1 = LT_RandUnit(&rng), r2 = LT_RandUnit(&rng);
                        float dir[3], hit[3], light[3];
                        LT_CosineDirection(N, (a + r2) / n, (b + r1) / n, dir);
                        int hf = LT_CastRay(X, dir, lt.lit_lists, 1, hit);
                        if (hf < 0)
                            continue;
                        const lt_face_t &g = lt.faces[(size_t)hf];
                        LT_SampleLightmap(src, g, hit, light);
                        for (int c = 0; c < 3; c++)
                            acc[c] += light[c] * g.albedo[c];
                    }
                for (int c = 0; c < 3; c++)
                    dst[i * 3 + c] = acc[c] * inv;
            }
    }
}

void LT_BouncePass(const float *src, float *dst) { BouncePassBody(src, dst); }

// Weighs slots 0 to 4 into lt.fitted, leaving out the constant, then adds each bounce unweighted
// to slot 5. That slot is added to, not cleared, so it must hold zeros on entry.
void LT_RunBounces(const double w[LT_MAX_COLUMNS])
{
    const size_t n = (size_t)lt.num_samples;
    lt.fitted.assign(n * 3, 0.0f);
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) {
            float sum = 0;
            for (int s = 0; s < LT_SLOT_BOUNCE; s++)
                sum += (float)w[s] * lt.terms[i * 18 + (size_t)s * 3 + c];
            lt.fitted[i * 3 + c] = sum;
        }
    // Rays can land anywhere on a lit face, so the holes are filled before a pass reads the array.
    LT_FillFaces(lt.fitted.data());
    std::vector<float> work[2] = {std::vector<float>(n * 3, 0.0f), std::vector<float>(n * 3, 0.0f)};
    const float *src = lt.fitted.data();
    for (int k = 0; k < lt.set.bounces; k++) {
        // The two buffers take turns: pass 0 reads lt.fitted and writes work[0], pass 1 reads
        // work[0] and writes work[1], pass 2 goes back to work[0].
        float *dst = work[k & 1].data();
        LT_BouncePass(src, dst);
        LT_FillFaces(dst);
        for (size_t i = 0; i < n; i++)
            for (int c = 0; c < 3; c++)
                lt.terms[i * 18 + LT_SLOT_BOUNCE * 3 + c] += dst[i * 3 + c];
        src = dst;
    }
}
