// The identity test of marrow::Matrix.
#include <cmath>

#include "abi/marrow.h"

namespace marrow {

static constexpr float kIdentityTolerance = 0.0001f;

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

}  // namespace marrow
