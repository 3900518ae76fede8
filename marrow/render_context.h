// marrow::DrawLight and marrow::RenderContext: one light of a model draw, and the state of one
// IMarrowInst::Draw call (parameters, table, collected lights and the shadow map).
#pragma once
#include <cstdint>
#include <vector>

#include "abi/marrow_gl.h"

namespace marrow {

class System;
class Inst;

enum DrawLightType { LIGHT_POINT = 0, LIGHT_DIRECTIONAL = 1, LIGHT_SOFT_DIRECTIONAL = 2, LIGHT_NODE = 3 };

struct DrawLight {
    int type = LIGHT_POINT;
    float position[3] = {};
    float direction[3] = {};
    float color[3] = {};
    float radius = 0;
    float inner = 0, outer = 0;
    float intensity = 1.0f;
    uint8_t flag = 0;  // 1 on lights made from world lights
};

inline constexpr int kShadowMapSide = 64;

// The plane the silhouette is splatted in: origin, projection direction, u and v axes.
struct ShadowFrame {
    float origin[3] = {};
    float direction[3] = {};
    float u[3] = {};
    float v[3] = {};
    float scale = 1.0f;  // texels per world unit
    float height = 0;
};

struct RenderContext {
    MarrowRenderParams *params = nullptr;
    GLTable *gl = nullptr;
    System *system = nullptr;
    uint8_t rasterOnly = 0;
    float time = 0;
    uint8_t rasterise = 0;
    uint8_t shadowMap[kShadowMapSide][kShadowMapSide] = {};  // [v][u]
    int touched[4] = {kShadowMapSide, kShadowMapSide, -1, -1};  // min u, min v, max u, max v
    ShadowFrame frame;
    std::vector<DrawLight> lights;
    std::vector<Inst *> walked;
};

}  // namespace marrow
