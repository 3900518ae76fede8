// marrow::Box: a bounds accumulator over transformed model boxes and points.
#pragma once
#include "abi/marrow.h"

namespace marrow {

struct ModelBox;

class Box {
public:
    // Adds the 8 corners of the model box transformed by m; an empty box adds nothing, an
    // infinite one uses corners at +-1e30.
    void AddTransformed(const ModelBox &box, const Matrix &m);
    // Widens the box by one point; the first point of an invalid box sets it.
    void AddPoint(const float point[3]);

    bool valid = false;
    float mins[3] = {}, maxs[3] = {};
};

}  // namespace marrow
