// Matrix helpers beyond the record's own Multiply and Invert: identity, points, determinant.
#pragma once
#include "abi/marrow.h"

namespace marrow {

// The identity with its flag set.
Matrix IdentityMatrix();
// Determinant of the upper 3x3 part.
float Determinant3(const Matrix &m);
// The row vector (x, y, z, 1) times m.
void TransformPoint(const Matrix &m, const float in[3], float out[3]);

}  // namespace marrow
