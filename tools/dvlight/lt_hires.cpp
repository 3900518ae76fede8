// The final pass: supersampled direct light with soft shadows, bounce light and the fit-2 weights, per texel.
#include "tools/dvlight/dvlight.h"

#include <omp.h>

#include <climits>
#include <cmath>
#include <cstring>

// Renders the lit faces at their final resolution once the fit weights are known. LT_HiresPass
// spreads the bounce slot of the sample terms into its own array, then renders the faces in
// parallel, and each RenderFace call writes only entry k of the four result arrays in lt. Within a
// face a texel is the mean of its accepted sub-samples, and texels without one are filled at the
// end. Both passes over a face take their grid from LT_HiresSize, so sizes and steps agree.
static const float MIN_LUMINANCE = 0.001f;

// With a cap of 200, (400, 100, -8) first becomes (400, 100, 0) and is then halved to (200, 50,
// 0).
void LT_LimitColour(float c[3], float cap)
{
    float largest = c[0] > c[1] ? c[0] : c[1];
    largest = largest > c[2] ? largest : c[2];
    for (int k = 0; k < 3; k++)
        if (c[k] < 0)
            c[k] = 0;
    if (largest > cap)  // scaling all three keeps the hue
        for (int k = 0; k < 3; k++)
            c[k] *= cap / largest;
}

// Texels along an extent; a negative extent from a damaged map still renders one, and a count past
// INT_MAX (a tiny "-ls") stays there for the allocation check to refuse.
static int Texels(int extent, float ls)
{
    // The added 1 counts the texel at the far end: an extent of 40 at 16 units gives floor(2.5) +
    // 1 = 3.
    double n = std::floor((double)((float)extent / ls)) + 1;
    return n < 1 ? 1 : n > INT_MAX ? INT_MAX : (int)n;
}

void LT_HiresSize(const lt_face_t &f, float ls, int *width, int *height, float *step_s, float *step_t)
{
    // Without a positive ls the face keeps its own luxel grid, 16 units times the scale per step.
    // LT_ComposeLighting relies on this, as it takes only faces of exactly that size.
    if (ls > 0) {
        *width = Texels(f.extent_s, ls);
        *height = Texels(f.extent_t, ls);
        *step_s = *step_t = ls;
    } else {
        *width = f.width;
        *height = f.height;
        *step_s = 16.0f * (float)f.scale_s;
        *step_t = 16.0f * (float)f.scale_t;
    }
}

static void RenderFace(int k, const double w[LT_MAX_COLUMNS], const float *bounce)
{
    const int face_index = lt.lit_faces[(size_t)k];
    const lt_face_t &f = lt.faces[(size_t)face_index];
    const float ls = lt.set.ls > 0 ? lt.set.ls : 0;
    int width, height;
    float step_s, step_t;
    LT_HiresSize(f, ls, &width, &height, &step_s, &step_t);
    const size_t texels = (size_t)width * (size_t)height;
    if (texels > (size_t)LT_MAX_FACE_TEXELS)  // more than any machine holds, and its byte count may overflow
        LT_OutOfMemory();
    std::vector<float> colour(texels * 3, 0.0f), dir(texels * 3, 0.0f);
    std::vector<uint8_t> mask(texels, 0);
    const int n = lt.set.ss;
    for (int row = 0; row < height; row++)
        for (int col = 0; col < width; col++) {
            float csum[3] = {0, 0, 0}, dsum[3] = {0, 0, 0}, lum = 0;
            int accepted = 0;
            for (int j = 0; j < n; j++)
                for (int kk = 0; kk < n; kk++) {
                    // Sub-samples sit evenly around the luxel position, within half a step either
                    // way: n = 4 gives offsets of -0.375, -0.125, 0.125 and 0.375 steps. Texel 0
                    // is centred on mins_s, so half of its sub-samples lie before that edge.
                    float s = ((kk + 0.5f) / n + col - 0.5f) * step_s + (float)f.mins_s;
                    float t = ((j + 0.5f) / n + row - 0.5f) * step_t + (float)f.mins_t;
                    float P[3], T[15], D[15], b[3];
                    LT_LuxelToWorld(f, s, t, P);
                    // The seed depends on texel, face and sub-sample but not on the thread, so the
                    // schedule does not change the picture.
                    uint32_t seed = LT_Lowbias32(31u * (uint32_t)(row * width + col) + 7349u * (uint32_t)face_index +
                                                 (uint32_t)(j * n + kk));
                    // A refused sub-sample is left out of the count too, so it does not darken the
                    // mean.
                    if (!LT_GatherDirect(P, f.plane.normal, f.plane.dist, seed, T, 1, D))
                        continue;
                    LT_SampleLightmap(bounce, f, P, b);
                    double contrib[3];
                    for (int c = 0; c < 3; c++) {
                        // Weights 0 to 4 scale the five direct terms and weight 5 the bounce
                        // light, which is interpolated from the native luxels instead of being
                        // traced again.
                        contrib[c] = w[0] * T[c] + w[1] * T[3 + c] + w[2] * T[6 + c] + w[3] * T[9 + c] +
                                     w[4] * T[12 + c] + w[5] * b[c];
                        csum[c] += (float)contrib[c];
                    }
                    // Bounce light has no direction term but does count in lum, so the more of it
                    // a texel gets, the shorter its direction becomes.
                    for (int a = 0; a < 3; a++)
                        dsum[a] += (float)(w[0] * D[a] + w[1] * D[3 + a] + w[2] * D[6 + a] + w[3] * D[9 + a] +
                                           w[4] * D[12 + a]);
                    lum += (float)((contrib[0] + contrib[1] + contrib[2]) / 3);
                    accepted++;
                }
            size_t i = (size_t)row * width + col;
            mask[i] = accepted > 0;
            for (int c = 0; c < 3; c++) {
                colour[i * 3 + c] = accepted ? csum[c] / (float)accepted : 0.0f;
                // Dividing by the summed luminance weights each direction by its light. A nearly
                // black or negative sum leaves a zero vector, which LT_EncodeDirection turns into
                // the neutral 128.
                dir[i * 3 + c] = lum > MIN_LUMINANCE ? dsum[c] / lum : 0.0f;
            }
            LT_LimitColour(&colour[i * 3], lt.set.cap);
        }
    // Runs after all texels are done, since a hole may take its value from a later row. The shared
    // mask makes colour and direction come from the same texel.
    LT_FillUnmasked(colour.data(), 3, mask.data(), width, height);
    LT_FillUnmasked(dir.data(), 3, mask.data(), width, height);
    lt.hires_color[(size_t)k] = std::move(colour);
    lt.hires_dir[(size_t)k] = std::move(dir);
    lt.hires_w[(size_t)k] = width;
    lt.hires_h[(size_t)k] = height;
}

long long LT_HiresPass(const double w[LT_MAX_COLUMNS])
{
    const size_t n = (size_t)lt.num_samples;
    std::vector<float> bounce(n * 3);
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
            bounce[i * 3 + c] = lt.terms[i * 18 + LT_SLOT_BOUNCE * 3 + c];
    // LT_SampleLightmap blends neighbouring luxels without looking at any mask, so this has to
    // come before the rendering.
    LT_FillFaces(bounce.data());
    const int nfaces = (int)lt.lit_faces.size();
    // Sized before the parallel loop, so that threads store into existing entries and the outer
    // vectors never move.
    lt.hires_color.assign((size_t)nfaces, {});
    lt.hires_dir.assign((size_t)nfaces, {});
    lt.hires_w.assign((size_t)nfaces, 0);
    lt.hires_h.assign((size_t)nfaces, 0);
    long long count = 0;
#pragma omp parallel for schedule(dynamic, 2) reduction(+ : count)
    for (int k = 0; k < nfaces; k++) {
        RenderFace(k, w, bounce.data());
        count += (long long)lt.hires_w[(size_t)k] * lt.hires_h[(size_t)k];
    }
    return count;
}
