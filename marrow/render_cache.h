// marrow::RenderCache: what the drawing keeps of an instance between draws: the smoothed key
// light, the shadow direction, the world-light fades and the light visibility answers.
#pragma once
#include <cstdint>
#include <vector>

#include "abi/marrow.h"

namespace marrow {

enum FadeState { FADE_IN = 0, FADE_ON = 1, FADE_OUT = 2 };

// One world light fading in, on or out for an instance. The pointer only identifies the light
// in the system's list (it is never followed); the copy is what gets drawn.
struct WorldLightFade {
    const Light *light = nullptr;
    Light copy{};
    int state = FADE_IN;
    float time = 0;  // start of the fade in, or the reference of the fade out
    uint8_t seen = 0, drawn = 0, fresh = 0;
};

// A cached visibility answer of one world light.
struct LightVisibility {
    const Light *light = nullptr;
    uint8_t visible = 0;
};

inline constexpr float kRenderCacheNever = -1e30f;

struct RenderCache {
    uint8_t valid = 0;
    float lastDrawTime = kRenderCacheNever;
    uint8_t smoothingValid = 0;
    float smoothedAmbient[3] = {};
    float smoothedLight[3] = {};
    float shadowDirection[3] = {0, 0, 1};
    std::vector<WorldLightFade> fades;
    std::vector<LightVisibility> visibility;
    float visibilityPoint[3] = {};
    float visibilityTime = kRenderCacheNever;

    // Forgets everything cached (world lights changed, instance idle or restored).
    void Reset() { *this = RenderCache{}; }
};

}  // namespace marrow
