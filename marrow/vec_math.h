// Small 3-vector helpers of the drawing code.
#pragma once
#include <cmath>

#include "abi/marrow.h"
#include "marrow/model_data.h"

namespace marrow {

// Supplies the vector arithmetic as small inline functions that return new values, so calls can be
// chained, with V3 and Store converting from and to raw float triples.
inline Vec3 V3(const float *p) { return {p[0], p[1], p[2]}; }
inline Vec3 operator+(const Vec3 &a, const Vec3 &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(const Vec3 &a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Length(const Vec3 &a) { return std::sqrt(Dot(a, a)); }
// Order matters: x (1,0,0) with y (0,1,0) gives (0,0,1), and swapping them flips the sign.
inline Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The point (row vector, w = 1) times m.
inline Vec3 TransformVec(const Matrix &m, const Vec3 &p)
{
    Vec3 r;
    // Elements 12 to 14 add the translation; 3, 7, 11 and 15 are not read, so there is no divide
    // by w.
    for (int j = 0; j < 3; j++)
        r[j] = p[0] * m.m[j] + p[1] * m.m[4 + j] + p[2] * m.m[8 + j] + m.m[12 + j];
    return r;
}
// The direction times the 3x3 part of m.
inline Vec3 RotateVec(const Matrix &m, const Vec3 &p)
{
    Vec3 r;
    // Any scale in m stays in the result, which is not normalised.
    for (int j = 0; j < 3; j++)
        r[j] = p[0] * m.m[j] + p[1] * m.m[4 + j] + p[2] * m.m[8 + j];
    return r;
}
inline void Store(float *out, const Vec3 &v)
{
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

}  // namespace marrow
