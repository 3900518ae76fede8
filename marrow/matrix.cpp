// marrow::Matrix: the identity test, products, inverses and point transforms.
#include "marrow/matrix.h"

#include <cmath>
#include <cstring>

namespace marrow {

// Handles affine transforms stored as 16 floats for row vectors: the 3x3 part sits in rows of four
// and the translation in elements 12 to 14, so a product a * b applies a first. The identity flag
// is a shortcut that Multiply and Invert take without looking at the elements, so code that writes
// m directly must bring the flag up to date, as MarkIdentity does.
static constexpr float kIdentityTolerance = 0.0001f;
static constexpr float kSingularDeterminant = 1e-30f;

void Matrix::MarkIdentity()
{
    for (int i = 0; i < 16; i++) {
        float want = (i % 5 == 0) ? 1.0f : 0.0f;  // diagonal elements 0, 5, 10, 15
        if (!(std::fabs(m[i] - want) <= kIdentityTolerance)) {  // NaN is not near anything
            identity = 0;
            return;
        }
    }
    identity = 1;
}

Matrix IdentityMatrix()
{
    Matrix m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    m.identity = 1;
    return m;
}

Matrix &Matrix::Multiply(Matrix &out, const Matrix &a, const Matrix &b)
{
    if (a.identity) {
        out = b;
        return out;
    }
    if (b.identity) {
        out = a;
        return out;
    }
    Matrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = sum;
        }
    // The flag is cleared without a test; a product that happens to be the identity merely loses
    // the shortcut.
    r.identity = 0;
    out = r;  // out may alias a or b
    return out;
}

float Determinant3(const Matrix &m)
{
    const float *r = m.m;
    return r[0] * (r[5] * r[10] - r[6] * r[9]) - r[1] * (r[4] * r[10] - r[6] * r[8]) +
           r[2] * (r[4] * r[9] - r[5] * r[8]);
}

void Matrix::Invert(const Matrix &source, Matrix &out)
{
    if (source.identity) {
        out = IdentityMatrix();
        return;
    }
    const float *a = source.m;
    float det = Determinant3(source);
    // Written as a negated comparison so that a NaN determinant also yields the identity.
    if (!(std::fabs(det) >= kSingularDeterminant)) {
        out = IdentityMatrix();
        return;
    }
    float inv = 1.0f / det;
    Matrix r{};
    // Cofactors of the 3x3 part (rows of 4 in memory).
    r.m[0] = (a[5] * a[10] - a[6] * a[9]) * inv;
    r.m[1] = (a[2] * a[9] - a[1] * a[10]) * inv;
    r.m[2] = (a[1] * a[6] - a[2] * a[5]) * inv;
    r.m[4] = (a[6] * a[8] - a[4] * a[10]) * inv;
    r.m[5] = (a[0] * a[10] - a[2] * a[8]) * inv;
    r.m[6] = (a[2] * a[4] - a[0] * a[6]) * inv;
    r.m[8] = (a[4] * a[9] - a[5] * a[8]) * inv;
    r.m[9] = (a[1] * a[8] - a[0] * a[9]) * inv;
    r.m[10] = (a[0] * a[5] - a[1] * a[4]) * inv;
    // The new translation needs the finished 3x3 inverse. With scale 2 and an x translation of 6,
    // r.m[0] is 0.5 and r.m[12] becomes -3.
    for (int j = 0; j < 3; j++)
        r.m[12 + j] = -(a[12] * r.m[j] + a[13] * r.m[4 + j] + a[14] * r.m[8 + j]);
    r.m[15] = 1.0f;
    r.MarkIdentity();
    out = r;
}

void TransformPoint(const Matrix &m, const float in[3], float out[3])
{
    // The local result lets in and out be the same array.
    float r[3];
    for (int j = 0; j < 3; j++)
        r[j] = in[0] * m.m[j] + in[1] * m.m[4 + j] + in[2] * m.m[8 + j] + m.m[12 + j];
    memcpy(out, r, sizeof(r));
}

}  // namespace marrow
