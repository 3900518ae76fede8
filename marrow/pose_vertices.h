// Decoding of a pose's vertex-animated positions, normals and texture coordinates.
#pragma once
#include <vector>

#include "marrow/model_data.h"

namespace marrow {

// The frames A and B of a model weighted (A by w) into the three lists, resized to the counts.
void DecodeFrameVertices(const ModelData &model, int frameA, int frameB, float weightA, std::vector<float> &positions,
                         std::vector<float> &normals, std::vector<float> &texCoords);
// The pose's first pair, with the second pair blended in by the pose's blend weight.
void DecodePoseVertices(const ModelData &model, const BlendState &pose, std::vector<float> &positions,
                        std::vector<float> &normals, std::vector<float> &texCoords);

}  // namespace marrow
