// The drawing's per-instance cache; the drawing code gives it its fields.
#pragma once

namespace marrow {

struct RenderCache {
    int frame = -1;  // frame counter value of the last draw

    // Forgets everything cached (world lights changed, instance restored).
    void Reset() { frame = -1; }
};

}  // namespace marrow
