// marrow::Box: bounds of transformed model boxes.
#include "marrow/box.h"

#include "marrow/matrix.h"
#include "marrow/model_data.h"

namespace marrow {

// Grows an axis-aligned box around points, and around model boxes by transforming their corners
// and adding each as a point.
static constexpr float kUnbounded = 1e30f;

void Box::AddPoint(const float point[3])
{
    if (!valid) {
        for (int k = 0; k < 3; k++)
            mins[k] = maxs[k] = point[k];
        valid = true;
        return;
    }
    for (int k = 0; k < 3; k++) {
        if (point[k] < mins[k])
            mins[k] = point[k];
        if (point[k] > maxs[k])
            maxs[k] = point[k];
    }
}

void Box::AddTransformed(const ModelBox &box, const Matrix &m)
{
    if (box.empty)
        return;
    float lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
        lo[k] = box.infinite ? -kUnbounded : box.mins[k];
        hi[k] = box.infinite ? kUnbounded : box.maxs[k];
    }
    // All eight corners are needed, since a rotation can make any of them the extreme one. Corner
    // 5, for example, is max x, min y, max z.
    for (int i = 0; i < 8; i++) {  // corner i: bit 0 max x, bit 1 max y, bit 2 max z
        float corner[3] = {(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
        float p[3];
        TransformPoint(m, corner, p);
        AddPoint(p);
    }
}

}  // namespace marrow
