// marrow::LightList: the lights of one instance draw in model space, assembled from the node
// lights of the tree, the key light, the system's world lights (faded) and its dynamic lights;
// given to the GL lights or to the per-vertex lighting.
#pragma once
#include <vector>

#include "abi/marrow.h"
#include "marrow/render_context.h"

namespace marrow {

class Inst;
class ModelData;

inline constexpr int kMaxFadeRecords = 32;
inline constexpr float kRenderCacheGap = 0.15f;  // seconds between draws before the cache resets

class LightList {
public:
    // Builds the list and the ambient for one instance and updates its render cache.
    void Assemble(Inst &instance, RenderContext &context, const ModelData &model, const Matrix &drawing,
                  const Matrix &inverse);
    // Adds up to n visible world lights near the point, fading them in and out over draws.
    void GatherWorldLights(Inst &instance, RenderContext &context, const float point[3], int n,
                           const Matrix &inverse, bool asDirections);
    // Gives the first eight lights and the ambient to the GL lights and enables lighting.
    void SetupGL(const RenderContext &context) const;
    // Disables lighting and all eight GL lights.
    static void DisableGL(const GLTable &gl);

    std::vector<DrawLight> lights;
    int counted = 0;
    float ambient[3] = {};
    bool useGL = false;

private:
    // Appends a world light with the colour, as a point or (seen from the point) a direction.
    void EmitWorldLight(const Light &light, const float color[3], const float point[3], const Matrix &inverse,
                        bool asDirections);
};

// Per-vertex lighting: the colour (not clamped) and the specular term at a point.
void LightVertices(float colorOut[3], const float position[3], const float normal[3], const float ambient[3],
                   const std::vector<DrawLight> &lights, bool specular, const float eye[3], float exponent,
                   float level, const float specularColor[3], float specularOut[3]);

}  // namespace marrow
