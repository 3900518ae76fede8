// Sampling of the animated float and matrix tracks of nodes and materials for a pose.
#pragma once
#include "marrow/model_data.h"

namespace marrow {

// The track at the pose: both frame pairs weighted, the second blended in; 0 when empty.
float SampleFloatTrack(const FloatTrack &track, const BlendState &pose);
// The texture matrix of a pose: frames A and B weighted when adjacent, else frame A.
Matrix SampleMatrixTrack(const NodeMatrixList &track, const BlendState &pose, bool adjacent);

}  // namespace marrow
