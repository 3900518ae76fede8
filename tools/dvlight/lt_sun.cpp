// Sun direction search: the direction whose sun term best explains the map's lightmap, then the sun terms.
#include "tools/dvlight/dvlight.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Finds the direction whose sun column best explains the map's lightmap, then fills the sun terms
// for it. A fixed pseudo-random set of samples is gathered once, and each candidate direction is
// scored by the least-squares error left when the samples' cosines toward it serve as the sun
// column. A coarse grid over the sky is followed by a fine grid around its winner, both updating
// one best record. The winner is accepted only if it clearly beats a fit without sun. The picks
// must exist before a residual is taken, and lt.sun_dir must be set before the terms are filled.
static const int MAX_PICKS = 4000;
static const uint32_t PICK_SEED = 12345;
static const float DEG = 3.14159265358979f / 180.0f;
static const double ACCEPT_RATIO = 0.97;
static const float DEBUG_ELEVATION = 35.0f;

// The position is stored already lifted off the face, so rays can start from it directly.
struct Pick {
    int sample;
    float pos[3];
    float normal[3];
};

// Search threads read this without a lock, so it must not change while a search runs.
static std::vector<Pick> picks;

static inline float Lum(const float *t, int slot) { return (t[slot * 3] + t[slot * 3 + 1] + t[slot * 3 + 2]) * 0.33333334f; }
static inline float SlotSum(const float *t, int slot) { return t[slot * 3] + t[slot * 3 + 1] + t[slot * 3 + 2]; }
static inline double Target(int i)
{
    const float *o = &lt.orig[(size_t)i * 3];
    return ((double)o[0] + o[1] + o[2]) * (1.0 / 3.0);
}

// Accumulates the normal equations of a six-column least-squares fit, solves them, then walks the
// samples again to sum the squared errors. Entry k of sunvals must belong to entry k of samples.
double LT_SunResidual(int count, const int *samples, const float *sunvals, double *sunweight)
{
    double A[LT_MAX_COLUMNS][LT_MAX_COLUMNS] = {}, b[LT_MAX_COLUMNS] = {}, w[LT_MAX_COLUMNS] = {};
    const int n = 6;
    for (int k = 0; k < count; k++) {
        const float *t = &lt.terms[(size_t)samples[k] * 18];
        // Slot 2 of the stored terms is passed over because the candidate's sunvals take that
        // column. The constant 1.0 lets the fit absorb an even light level.
        double x[6] = {Lum(t, 0), Lum(t, 1), sunvals[k], Lum(t, 3), Lum(t, 4), 1.0};
        double y = Target(samples[k]);
        for (int r = 0; r < n; r++) {
            for (int c = 0; c < n; c++)
                A[r][c] += x[r] * x[c];
            b[r] += x[r] * y;
        }
    }
    LT_SolveNormal(A, b, n, w);
    double res = 0;
    for (int k = 0; k < count; k++) {
        const float *t = &lt.terms[(size_t)samples[k] * 18];
        // Channel sums are weighted first and divided by 3 once, which puts them on the same scale
        // as the averages used in the fit.
        double p = (SlotSum(t, 0) * w[0] + SlotSum(t, 1) * w[1] + SlotSum(t, 3) * w[3] + SlotSum(t, 4) * w[4]) / 3 +
                   sunvals[k] * w[2] + w[5] - Target(samples[k]);
        res += p * p;
    }
    *sunweight = w[2];
    return res;
}

void LT_SunConsider(lt_sunbest_t *best, int cell, double residual, double weight, float az, float el)
{
    // The negated test also refuses a NaN weight, which a plain "weight <= 0" would let through.
    if (!(weight > 0))
        return;
    // Equal residuals go to the lower cell, so the result does not hang on which thread came first.
    if (residual < best->residual || (residual == best->residual && cell < best->cell)) {
        best->residual = residual;
        best->weight = weight;
        best->azimuth = az;
        best->elevation = el;
        best->cell = cell;
    }
}

// With a baseline of 1000 the best must fall below 970. The test is strict, so a baseline of 0 is
// refused, which also keeps the division by baseline in LT_PrintSunFit's accepted branch valid.
int LT_SunAccepted(double best, double baseline) { return best < baseline * ACCEPT_RATIO; }

void LT_PrintSunFit(int accepted, float az, float el, double best, double baseline)
{
    if (accepted) {
        // The fine grid can reach from -10 to 360 degrees, so the angle is wrapped for printing:
        // -4 becomes 356 and 360 becomes 0.
        printf("sun fit: toward azimuth %.0f elevation %.0f, residual %.1f%% of no-sun\n", std::fmod(az + 360.0f, 360.0f),
               el, best * 100 / baseline);
        return;
    }
    // The best residual's starting value means no direction was a candidate; a fit without sun
    // that leaves nothing to explain gives no share to print.
    if (best >= lt_sunbest_t{}.residual)
        printf("sun fit: no directional sun explains the lightmap (no direction gives the sun a positive weight)\n");
    else if (!(baseline > 0))
        printf("sun fit: no directional sun explains the lightmap (the fit without sun leaves nothing to explain)\n");
    else
        printf("sun fit: no directional sun explains the lightmap (best %.1f%% of no-sun)\n", best * 100 / baseline);
}

// Gives a unit vector pointing toward the sun, not along its light, so its dot product with a unit
// normal is the cosine directly.
static void SunDirection(float az, float el, float out[3])
{
    float a = az * DEG, e = el * DEG;
    out[0] = std::cos(e) * std::cos(a);
    out[1] = std::cos(e) * std::sin(a);
    out[2] = std::sin(e);
}

// The sun value of each pick toward D: its cosine when the sky is reached that way, else 0.
static void SunValues(const float D[3], float *vals, int *lit)
{
    int n = 0;
    for (size_t k = 0; k < picks.size(); k++) {
        const Pick &p = picks[k];
        float d = D[0] * p.normal[0] + D[1] * p.normal[1] + D[2] * p.normal[2], hit[3];
        // The cosine is tested first, so no ray is cast for a face turned away. Passing 0 for
        // frontonly lets a sky face count from either side.
        vals[k] = d > 0 && LT_CastRay(p.pos, D, lt.sky_lists, 0, hit) >= 0 ? d : 0;
        n += vals[k] > 0;
    }
    if (lit)
        *lit = n;
}

// Draws samples at random from a constant seed, so the same map data gives the same picks. The
// same sample may be drawn twice and then weighs double. The try limit ends the loop when few
// samples qualify, and a map without samples yields no picks.
static void PickSamples(void)
{
    picks.clear();
    uint32_t rng = PICK_SEED;
    int64_t tries = 0, limit = 4 * (int64_t)lt.num_samples;
    while ((int)picks.size() < MAX_PICKS && tries < limit) {
        tries++;
        int i = (int)(LT_RandUnit(&rng) * (float)lt.num_samples);
        // The range test is needed because the float product can round up to num_samples itself.
        if (i >= lt.num_samples || !lt.valid[(size_t)i] || lt.lamp[(size_t)i])
            continue;
        // The lit face holding sample i: the last whose first sample is not above it.
        auto it = std::upper_bound(lt.lit_faces.begin(), lt.lit_faces.end(), i,
                                   [](int s, int face) { return s < lt.faces[(size_t)face].sample_base; });
        // The search relies on lit_faces being ordered by rising sample_base, and on the first
        // base not lying above i.
        const lt_face_t &f = lt.faces[(size_t)*(it - 1)];
        // Samples are stored row by row: offset 70 in a face 32 wide is row 2, column 6.
        int row = (i - f.sample_base) / f.width, col = (i - f.sample_base) % f.width;
        Pick p;
        p.sample = i;
        LT_LuxelToWorld(f, (float)(col * 16 * f.scale_s + f.mins_s), (float)(row * 16 * f.scale_t + f.mins_t), p.pos);
        for (int k = 0; k < 3; k++) {
            // Starting one normal length in front of the face keeps the ray from beginning on the
            // surface it should leave.
            p.pos[k] += f.plane.normal[k];
            p.normal[k] = f.plane.normal[k];
        }
        picks.push_back(p);
    }
}

// Scores one azimuth at a fixed elevation and prints the result; it leaves the search's best
// record alone.
static void Diagnostic(const std::vector<int> &samples, double baseline, float az)
{
    // These factors are the cosine and sine of 35 degrees written out, so they must change
    // together with DEBUG_ELEVATION, which is only printed.
    float D[3] = {std::cos(az * DEG) * 0.819152f, std::sin(az * DEG) * 0.819152f, 0.5735765f};
    std::vector<float> vals(picks.size());
    int lit = 0, up = 0;
    SunValues(D, vals.data(), &lit);
    double sumLit = 0, sumDark = 0;
    for (size_t k = 0; k < picks.size(); k++) {
        (vals[k] > 0 ? sumLit : sumDark) += Target(picks[k].sample);
        float dirUp[3] = {0, 0, 1}, hit[3];
        up += LT_CastRay(picks[k].pos, dirUp, lt.sky_lists, 0, hit) >= 0;
    }
    int dark = (int)picks.size() - lit;
    double weight;
    double r = LT_SunResidual((int)picks.size(), samples.data(), vals.data(), &weight);
    printf("debug az %.0f el %.0f: %d of %d lit (mean %.1f vs %.1f), %d see sky straight up; residual %.1f%%, sun "
           "weight %.2f\n",
           az, DEBUG_ELEVATION, lit, (int)picks.size(), lit ? sumLit / lit : 0.0, dark ? sumDark / dark : 0.0, up,
           baseline > 0 ? r * 100 / baseline : 100.0, weight);
}

// Flattens the grid into one cell number so that threads can share it out and ties can be settled
// by cell order.
static void SunSearchBody(lt_sunbest_t *best, const std::vector<int> &samples, float az0, float azstep, int naz,
                          float el0, float elstep, int nel)
{
    const int cells = naz * nel;
#pragma omp parallel
    {
        // Each thread needs its own buffer, since SunValues overwrites it for every cell.
        std::vector<float> vals(picks.size());
#pragma omp for schedule(dynamic, 1)
        for (int h = 0; h < cells; h++) {
            // Azimuth runs fastest: in the coarse grid, cell 40 is azimuth 40, elevation 10.
            float az = (float)(h % naz) * azstep + az0, el = (float)(h / naz) * elstep + el0;
            // A fine grid around a low or high winner leaves the useful range: around elevation 5
            // it starts at -3, and around 85 it ends at 93.
            if (el < 1 || el > 89.9f)
                continue;
            float D[3];
            SunDirection(az, el, D);
            SunValues(D, vals.data(), nullptr);
            double weight;
            double r = LT_SunResidual((int)picks.size(), samples.data(), vals.data(), &weight);
#pragma omp critical(lt_sun_best)
            // Comparing and replacing the best must happen as one step, or a worse cell could
            // overwrite a better one.
            LT_SunConsider(best, h, r, weight, az, el);
        }
    }
}

// Recomputes the sun value for every valid sample of the lit faces, not just the picks. Threads
// write lt.terms without a lock, which relies on faces owning separate sample ranges.
static void SunTermBody(void)
{
    const int nfaces = (int)lt.lit_faces.size();
    const float *S = lt.sun_dir;
#pragma omp parallel for schedule(dynamic, 8)
    for (int k = 0; k < nfaces; k++) {
        const lt_face_t &f = lt.faces[(size_t)lt.lit_faces[(size_t)k]];
        const float *N = f.plane.normal;
        float d = S[0] * N[0] + S[1] * N[1] + S[2] * N[2];
        for (int row = 0; row < f.height; row++)
            for (int col = 0; col < f.width; col++) {
                size_t i = (size_t)f.sample_base + (size_t)row * f.width + col;
                if (!lt.valid[i])
                    continue;
                float X[3], hit[3];
                LT_LuxelToWorld(f, (float)(col * 16 * f.scale_s + f.mins_s), (float)(row * 16 * f.scale_t + f.mins_t), X);
                for (int c = 0; c < 3; c++)
                    X[c] += N[c];
                float value = d > 0 && LT_CastRay(X, S, lt.sky_lists, 0, hit) >= 0 ? d : 0;
                for (int c = 0; c < 3; c++)
                    lt.terms[i * 18 + LT_SLOT_SUN * 3 + c] = lt.sun_color[c] * value;
            }
    }
}

void LT_SunSearch(void)
{
    PickSamples();
    std::vector<int> samples(picks.size());
    for (size_t k = 0; k < picks.size(); k++)
        samples[k] = picks[k].sample;
    // An all-zero sun column gives the error of the same fit without sun, the yardstick for
    // acceptance.
    std::vector<float> zero(picks.size(), 0.0f);
    double weight;
    double baseline = LT_SunResidual((int)picks.size(), samples.data(), zero.data(), &weight);
    if (const char *dbg = getenv("DVLIGHT_SUNDEBUG"))
        Diagnostic(samples, baseline, (float)atof(dbg));

    lt_sunbest_t best;
    SunSearchBody(&best, samples, 0, 10, 36, 5, 5, 17);
    best.cell = -1;  // the coarse best keeps its place against equal fine cells
    // Covers 10 degrees of azimuth and 8 of elevation to each side of the coarse winner in steps
    // of 2.
    SunSearchBody(&best, samples, best.azimuth - 10, 2, 11, best.elevation - 8, 2, 9);

    // Stored even when the sun is refused, so a reader must not take it as proof of an accepted
    // sun.
    lt.sun_best = best;
    int accepted = LT_SunAccepted(best.residual, baseline);
    // A refused sun points straight down, so SunTermBody gives 0 to faces whose normals are level
    // or point upward.
    if (accepted)
        SunDirection(best.azimuth, best.elevation, lt.sun_dir);
    else
        lt.sun_dir[0] = 0, lt.sun_dir[1] = 0, lt.sun_dir[2] = -1;
    LT_PrintSunFit(accepted, best.azimuth, best.elevation, best.residual, baseline);
    SunTermBody();
}
