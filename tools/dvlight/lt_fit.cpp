// Term fitting: ridge least squares of the light terms against the map's own lightmap.
#include "tools/dvlight/dvlight.h"

#include <cmath>
#include <cstring>
#include <utility>

static const double RIDGE = 1e-6;
static const float SATURATION_MARGIN = 4.0f;

void LT_SolveNormal(double A[LT_MAX_COLUMNS][LT_MAX_COLUMNS], double b[LT_MAX_COLUMNS], int n,
                    double w[LT_MAX_COLUMNS])
{
    for (int j = 0; j < n; j++)
        A[j][j] += (A[j][j] + 1) * RIDGE;
    for (int col = 0; col < n; col++) {
        int pivot = col;
        for (int r = col + 1; r < n; r++)
            if (std::fabs(A[r][col]) > std::fabs(A[pivot][col]))
                pivot = r;
        if (pivot != col) {
            for (int k = 0; k < n; k++)
                std::swap(A[col][k], A[pivot][k]);
            std::swap(b[col], b[pivot]);
        }
        if (A[col][col] == 0)
            continue;
        for (int r = 0; r < n; r++) {
            if (r == col || A[r][col] == 0)
                continue;
            double f = A[r][col] / A[col][col];
            for (int k = 0; k < n; k++)
                A[r][k] -= f * A[col][k];
            b[r] -= f * b[col];
        }
    }
    for (int j = 0; j < n; j++)
        w[j] = A[j][j] != 0 ? b[j] / A[j][j] : 0;
}

// The luxel channel's value under the weights, before the cap.
static double Predicted(const double weights[LT_MAX_COLUMNS], const float *terms, int c)
{
    double p = weights[LT_MAX_COLUMNS - 1];
    for (int s = 0; s < LT_NUM_SLOTS; s++)
        p += weights[s] * terms[s * 3 + c];
    return p;
}

// Calls f(terms, channel, value) for every channel of a usable luxel that the fits read (not a
// lamp, below saturation) until f returns false; false when it did.
template <class F> static bool EachFittedChannel(F f)
{
    const float limit = lt.set.cap - SATURATION_MARGIN;
    for (int i = 0; i < lt.num_samples; i++) {
        if (!lt.valid[(size_t)i] || lt.lamp[(size_t)i])
            continue;
        const float *t = &lt.terms[(size_t)i * 18];
        for (int c = 0; c < 3; c++) {
            float y = lt.orig[(size_t)i * 3 + c];
            if (y < limit && !f(t, c, y))
                return false;
        }
    }
    return true;
}

void LT_FitTerms(int mask, int constant, double weights[LT_MAX_COLUMNS], double *r2, double *mae)
{
    int slots[LT_MAX_COLUMNS], ncols = 0;
    for (int s = 0; s < LT_NUM_SLOTS; s++)
        if (mask & (1 << s))
            slots[ncols++] = s;
    int nterms = ncols;
    if (constant)
        slots[ncols++] = -1;
    double A[LT_MAX_COLUMNS][LT_MAX_COLUMNS] = {}, b[LT_MAX_COLUMNS] = {}, w[LT_MAX_COLUMNS] = {};
    double n = 0, sumy = 0;
    EachFittedChannel([&](const float *t, int c, float y) {
        double x[LT_MAX_COLUMNS];
        for (int k = 0; k < ncols; k++)
            x[k] = slots[k] < 0 ? 1.0 : (double)t[slots[k] * 3 + c];
        for (int r = 0; r < ncols; r++) {
            for (int k = 0; k < ncols; k++)
                A[r][k] += x[r] * x[k];
            b[r] += x[r] * y;
        }
        n += 1;
        sumy += y;
        return true;
    });
    LT_SolveNormal(A, b, ncols, w);
    for (int k = 0; k < LT_MAX_COLUMNS; k++)
        weights[k] = 0;
    for (int k = 0; k < nterms; k++)
        weights[slots[k]] = w[k];
    if (constant)
        weights[LT_MAX_COLUMNS - 1] = w[nterms];

    double mean = sumy / (n > 1 ? n : 1), sse = 0, sae = 0, sst = 0, ssy = 0;
    EachFittedChannel([&](const float *t, int c, float y) {
        double p = Predicted(weights, t, c);
        p = p < 0 ? 0 : p > lt.set.cap ? lt.set.cap : p;
        double e = p - y;
        sse += e * e;
        sae += std::fabs(e);
        sst += (y - mean) * (y - mean);
        ssy += (double)y * y;
        return true;
    });
    // A flat lightmap has no spread to explain: the error is measured against its brightness
    // instead, so that predicting nothing scores 0 rather than minus the squared error's sum.
    *r2 = 1 - sse / (sst != 0 ? sst : ssy != 0 ? ssy : 1);
    *mae = sae / (n > 1 ? n : 1);
}

bool LT_FitIsDark(const double weights[LT_MAX_COLUMNS])
{
    bool lit = false;
    bool dark = EachFittedChannel([&](const float *t, int c, float y) {
        if (Predicted(weights, t, c) >= 0.5)  // a byte above 0 once rounded
            return false;
        lit = lit || y > 0;
        return true;
    });
    return dark && lit;
}
