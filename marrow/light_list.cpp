// Model lighting: the light list of an instance draw, world-light visibility and fades, the GL
// lights and the per-vertex formulas.
#include "marrow/light_list.h"

#include <algorithm>
#include <cmath>

#include "abi/marrow_gl.h"
#include "marrow/box.h"
#include "marrow/chunk_codec.h"
#include "marrow/gl_constants.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/model_data.h"
#include "marrow/system.h"
#include "marrow/vec_math.h"

namespace marrow {

// Decides which lights reach a model and how strongly, then applies them through GL or per vertex.
// Assemble rebuilds the list on each draw in model space: first the lights in the context, then
// either one smoothed key light or faded world lights, then dynamic lights. GatherWorldLights
// keeps its visibility answers and fade records in the instance's renderCache, so results depend
// on earlier draws and on the time passed in. SetupGL and LightVertices are two consumers of the
// finished list, and DisableGL undoes the former.
static constexpr float kKeySmoothing = 0.9f;   // weight of the previous key light per draw
static constexpr float kVisibilityMove = 8.0f;  // units the entity may move before retracing
static constexpr float kVisibilityAge = 0.5f;   // seconds a visibility answer is kept
static constexpr float kTraceNear = 8.0f;        // closer than this is visible without a trace
// Traces begin this many units away from the light, towards the target.
static constexpr float kTraceStartOffset = 4.0f;
static constexpr float kTraceClear = 0.97f;
// Heights above the entity's point at which the two traces aim.
static constexpr float kTargetLow = 4.0f, kTargetHigh = 40.0f;
// Compared with the squared length of a fading colour, so the limit is a length of about 0.45.
static constexpr float kFadeDropSquared = 0.2f;
static constexpr float kMinEmitColor = 0.01f;
static constexpr float kFullStrengthShare = 0.75f;  // of the radius, for lights seen as directions

// Squared distance from a point to a box (0 inside).
static float BoxDistanceSquared(const Vec3 &p, const ModelBox &box)
{
    float sum = 0.0f;
    for (int k = 0; k < 3; k++) {
        // Only axes on which the point is outside add to the sum. For a box from -1 to 1 on all
        // axes and the point (4, 5, 0), the gaps are 3, 4 and 0, giving 25.
        float gap = p[k] < box.mins[k] ? box.mins[k] - p[k] : (p[k] > box.maxs[k] ? p[k] - box.maxs[k] : 0.0f);
        sum += gap * gap;
    }
    return sum;
}

// A light at a world position seen from the origin as a direction; false when out of reach.
static bool AsDirection(const float position[3], float radius, const float color[3], const float origin[3],
                        const Matrix &inverse, DrawLight &out)
{
    Vec3 d = V3(position) - V3(origin);
    // A light exactly at the origin has no direction and is refused like one out of reach.
    float dist = Length(d);
    if (dist > radius || dist <= 0.0f)
        return false;
    // Full strength up to three quarters of the radius, then linear down to zero: with radius 100,
    // a light at 75 gives 1 and one at 90 gives 10 / 25 = 0.4.
    float a = dist <= kFullStrengthShare * radius ? 1.0f : (radius - dist) / ((1.0f - kFullStrengthShare) * radius);
    out.type = LIGHT_DIRECTIONAL;
    Store(out.direction, Normalize(RotateVec(inverse, d * (1.0f / dist))));
    Store(out.color, V3(color) * a);
    out.radius = radius;
    return true;
}

void LightList::Assemble(Inst &instance, RenderContext &context, const ModelData &model, const Matrix &drawing,
                         const Matrix &inverse)
{
    const MarrowRenderParams &params = *context.params;
    RenderCache &cache = instance.renderCache;
    // After too long a gap between draws the old smoothing and fades no longer fit, so lighting
    // starts afresh.
    if (cache.valid && context.time > cache.lastDrawTime + kRenderCacheGap)
        cache.Reset();
    // Read after the possible reset. cache.valid itself is set only at the end, because
    // GatherWorldLights also uses it to recognise a first draw.
    bool cacheValid = cache.valid;
    Store(ambient, V3(params.ambient));
    lights.clear();
    counted = 0;

    Box worldBox;
    bool collected = !params.skipLightCollection;
    if (collected) {
        const ModelBox &box = model.box;
        for (const DrawLight &source : context.lights) {
            DrawLight light = source;
            Vec3 local = TransformVec(inverse, V3(source.position));
            Store(light.position, local);
            // The point is already in model space, like the box. A box that is empty or infinite
            // gives no usable distance, so the light is kept.
            if (!box.infinite && !box.empty && BoxDistanceSquared(local, box) > light.outer * light.outer)
                continue;
            lights.push_back(light);
            counted++;
        }
        // worldBox becomes valid only for an instance on the walked list, and the dynamic lights
        // below need it. Others get none, nor does any draw that skips collection.
        if (std::find(context.walked.begin(), context.walked.end(), &instance) != context.walked.end())
            worldBox.AddTransformed(box, drawing);
    }

    if (params.directionalLight) {
        Vec3 key = V3(params.lightVector);
        // Each draw moves a tenth of the way to the new values: after a drop from 1 to 0 the
        // results are 0.9, then 0.81. The first draw takes the values unchanged.
        if (cacheValid && cache.smoothingValid) {
            Store(cache.smoothedAmbient, V3(cache.smoothedAmbient) * kKeySmoothing + V3(ambient) * (1 - kKeySmoothing));
            Store(cache.smoothedLight, V3(cache.smoothedLight) * kKeySmoothing + key * (1 - kKeySmoothing));
        } else {
            Store(cache.smoothedAmbient, V3(ambient));
            Store(cache.smoothedLight, key);
            cache.smoothingValid = 1;
        }
        // Half the smoothed ambient stays ambient and the other half becomes the colour of the
        // soft light, so the light's strength follows the ambient value and not the length of
        // lightVector.
        Store(ambient, V3(cache.smoothedAmbient) * 0.5f);
        DrawLight light;
        light.type = LIGHT_SOFT_DIRECTIONAL;
        Store(light.color, V3(cache.smoothedAmbient) * 0.5f);
        Store(light.direction, Normalize(RotateVec(inverse, Normalize(V3(cache.smoothedLight)))));
        // This type is shaded by direction, but its highlight in LightVertices is computed from a
        // position, so both are stored.
        Store(light.position, TransformVec(inverse, V3(cache.smoothedLight) + V3(params.origin)));
        lights.push_back(light);
    } else if (params.worldLights) {
        // World lights dim the ambient by this share, while SetupGL scales lights other than node
        // lights by the remainder.
        Store(ambient, V3(ambient) * LibraryState::Get().lightAmbient);
        int n = std::clamp((int)params.maxLights, 1, gl::kGlLights);
        GatherWorldLights(instance, context, params.origin, n, inverse, params.lightsAsDirections);
    }

    if (collected && worldBox.valid) {
        // Tests the light's origin against the box grown by its radius on each axis. These lights
        // go to the end of the list, so they are the first to be cut by SetupGL's limit.
        for (const Light &dynamic : context.system->DynamicLights()) {
            bool inside = true;
            for (int k = 0; k < 3; k++)
                inside = inside && dynamic.origin[k] >= worldBox.mins[k] - dynamic.radius &&
                         dynamic.origin[k] <= worldBox.maxs[k] + dynamic.radius;
            if (!inside)
                continue;
            DrawLight light;
            if (params.lightsAsDirections) {
                if (!AsDirection(dynamic.origin, dynamic.radius, dynamic.color, params.origin, inverse, light))
                    continue;
            } else {
                Store(light.position, TransformVec(inverse, V3(dynamic.origin)));
                Store(light.color, V3(dynamic.color));
                light.radius = dynamic.radius;
            }
            lights.push_back(light);
        }
    }

    cache.valid = 1;
    cache.lastDrawTime = context.time;
    useGL = params.glLighting && !lights.empty();
}

// Whether a world light can be seen from near the point, by up to two traces.
static bool TraceVisible(const MarrowRenderParams &params, const Light &light, const Vec3 &point)
{
    for (float lift : {kTargetLow, kTargetHigh}) {
        Vec3 target = point + Vec3{0, 0, lift};
        Vec3 toTarget = target - V3(light.origin);
        float dist = Length(toTarget);
        // Besides saving a trace, this ensures dist is at least 8 below, so the division is sound
        // and the start offset of 4 cannot pass the target.
        if (dist < kTraceNear)
            return true;
        Vec3 start = V3(light.origin) + toTarget * (kTraceStartOffset / dist);
        float fraction = params.trace(start.data(), target.data());
        // A negative fraction counts as visible. So does a trace that stops close to the target:
        // at a distance of 100, a fraction of 0.93 leaves 7 units, which is under 8.
        if (fraction < 0.0f || fraction >= kTraceClear || (1.0f - fraction) * dist < kTraceNear)
            return true;
    }
    return false;
}

// The reference time that continues a fade in the other direction from the brightness it has
// reached at t: fading in gives (t - time) / f, fading out 1 - (t - time) / f.
static float MirroredFadeTime(float time, float f, float t) { return 2 * t - f - time; }

// Takes candidates from the world, filters them by visibility, then either shows them at once or
// runs them through fade records. Light pointers kept in the cache are only compared; a fading
// light is drawn from its copy, so it can finish after it has left the candidates.
void LightList::GatherWorldLights(Inst &instance, RenderContext &context, const float point[3], int n,
                                  const Matrix &inverse, bool asDirections)
{
    const MarrowRenderParams &params = *context.params;
    RenderCache &cache = instance.renderCache;
    float f = LibraryState::Get().lightSmoothing;
    float t = context.time;
    std::vector<const Light *> candidates;
    context.system->World().Query(point, candidates);

    // Without a trace callback all candidates count as visible.
    if (params.trace && !candidates.empty()) {
        Vec3 p = V3(point);
        // Movement is measured from the point of the last clearing, so slow drift adds up too. A
        // time that runs backwards also discards the answers.
        if (Length(p - V3(cache.visibilityPoint)) > kVisibilityMove || t > cache.visibilityTime + kVisibilityAge ||
            t < cache.visibilityTime) {
            cache.visibility.clear();
            Store(cache.visibilityPoint, p);
            cache.visibilityTime = t;
        }
        std::vector<const Light *> kept;
        for (const Light *light : candidates) {
            // Stops at twice the limit, which is as far as the fade loop looks, and so bounds the
            // number of traces.
            if ((int)kept.size() >= 2 * n)
                break;
            auto cached = std::find_if(cache.visibility.rbegin(), cache.visibility.rend(),
                                       [&](const LightVisibility &v) { return v.light == light; });
            bool visible;
            if (cached != cache.visibility.rend()) {
                visible = cached->visible;
            } else {
                visible = TraceVisible(params, *light, p);
                // Hidden answers are stored as well; otherwise each blocked light would be traced
                // again on every draw.
                cache.visibility.push_back({light, (uint8_t)visible});
            }
            if (visible)
                kept.push_back(light);
        }
        candidates = std::move(kept);
    }

    // With no fade time, or on the first draw after a reset, lights appear at full strength.
    // Returning here also keeps a zero f out of the divisions below.
    if (f <= 0.0f || !cache.valid) {
        cache.fades.clear();
        for (size_t i = 0; i < candidates.size() && (int)i < n; i++) {
            WorldLightFade fade;
            fade.light = candidates[i];
            fade.copy = *candidates[i];
            fade.state = FADE_ON;
            fade.time = t;
            cache.fades.push_back(fade);
            EmitWorldLight(fade.copy, fade.copy.color, point, inverse, asDirections);
        }
        return;
    }

    std::vector<WorldLightFade> &fades = cache.fades;
    for (WorldLightFade &fade : fades)
        fade.seen = fade.drawn = fade.fresh = 0;
    // Looks at up to 2n candidates although only n can be drawn, so a light that slips slightly
    // down the order is still marked seen.
    for (size_t i = 0; i < candidates.size() && (int)i < 2 * n; i++) {
        const Light *light = candidates[i];
        auto found = std::find_if(fades.begin(), fades.end(), [&](const WorldLightFade &r) { return r.light == light; });
        if (found == fades.end()) {
            // A new light has no brightness yet and emits nothing in this draw; fresh keeps its
            // record through the cleanup.
            WorldLightFade fade;
            fade.light = light;
            fade.copy = *light;
            fade.state = FADE_IN;
            fade.time = t;
            fade.seen = fade.fresh = 1;
            fades.push_back(fade);
            continue;
        }
        WorldLightFade &fade = *found;
        fade.seen = 1;
        // A light that comes back while fading out turns round at its present brightness.
        if (fade.state == FADE_OUT) {
            fade.state = FADE_IN;
            fade.time = MirroredFadeTime(fade.time, f, t);
        }
        float u = t - fade.time;
        if (fade.state == FADE_IN) {
            if (u > f)
                fade.state = FADE_ON;
            else if (u <= 0.0f)
                continue;
        }
        float b = fade.state == FADE_ON ? 1.0f : u / f;
        // counted already includes the context lights added by Assemble, so they use up part of
        // this limit.
        if (counted < n) {
            counted++;
            Vec3 color = V3(fade.copy.color) * b;
            EmitWorldLight(fade.copy, color.data(), point, inverse, asDirections);
            fade.drawn = 1;
        }
    }
    for (WorldLightFade &fade : fades) {
        if (fade.seen || fade.state == FADE_OUT)
            continue;
        // A light at full strength starts its fade-out now; one still fading in continues down
        // from the brightness it has reached.
        fade.time = fade.state == FADE_ON ? t : MirroredFadeTime(fade.time, f, t);
        fade.state = FADE_OUT;
    }
    for (auto it = fades.begin(); it != fades.end();) {
        if (it->state == FADE_OUT) {
            float w = t - it->time;
            float b = w > 0.0f ? 1.0f - w / f : 1.0f;
            Vec3 color = V3(it->copy.color) * b;
            // Drops the light when it is too dim to matter, before it reaches zero. For white, b =
            // 0.25 gives 3 * 0.0625 = 0.1875, under 0.2, so the record goes.
            if (w > 0.0f && (b < 0.0f || b > 1.0f || Dot(color, color) < kFadeDropSquared)) {
                it = fades.erase(it);
                continue;
            }
            // Two places beyond n are open to lights fading out, so they need not vanish at once
            // when new ones fill the limit.
            if (counted < n + 2) {
                EmitWorldLight(it->copy, color.data(), point, inverse, asDirections);
                it->drawn = 1;
                counted++;
            }
        }
        // A record lasts only if it was drawn or created in this call. One that was seen but found
        // no place is removed and would start again as a new fade.
        if (!it->drawn && !it->fresh)
            it = fades.erase(it);
        else
            ++it;
    }
    // New records are appended, so cutting from the front removes the oldest.
    if (fades.size() > (size_t)kMaxFadeRecords)
        fades.erase(fades.begin(), fades.end() - kMaxFadeRecords);
}

void LightList::EmitWorldLight(const Light &source, const float color[3], const float point[3],
                               const Matrix &inverse, bool asDirections)
{
    // The colour is the fade-scaled one from the caller, so a nearly dark light adds no entry to
    // the list.
    if (Length(V3(color)) < kMinEmitColor)
        return;
    DrawLight light;
    light.flag = 1;
    light.radius = source.radius;
    if (asDirections) {
        if (!AsDirection(source.origin, source.radius, color, point, inverse, light))
            return;
    } else {
        Store(light.position, TransformVec(inverse, V3(source.origin)));
        Store(light.color, V3(color));
    }
    lights.push_back(light);
}

// Loads the first kGlLights entries, so list order decides who is left out. GL transforms each
// position by the modelview matrix current at the call, and since these are in model space, the
// model's matrix must be loaded first.
void LightList::SetupGL(const RenderContext &context) const
{
    const GLTable &gl = *context.gl;
    const MarrowRenderParams &params = *context.params;
    float lightAmbient = LibraryState::Get().lightAmbient;
    float model[4] = {ambient[0], ambient[1], ambient[2], 1.0f};
    gl.LightModelfv(gl::kLightModelAmbient, model);
    for (size_t i = 0; i < lights.size() && i < (size_t)gl::kGlLights; i++) {
        const DrawLight &light = lights[i];
        uint32_t id = gl::kLight0 + (uint32_t)i;
        // With a lightAmbient of 0.6, lights other than node lights are sent at 0.4 of their
        // colour.
        float k = light.type == LIGHT_NODE ? 1.0f : 1.0f - lightAmbient;
        float color[4] = {k * light.color[0], k * light.color[1], k * light.color[2], 1.0f};
        gl.Lightfv(id, gl::kDiffuse, color);
        gl.Lightfv(id, gl::kSpecular, color);
        bool directional = light.type == LIGHT_DIRECTIONAL || light.type == LIGHT_SOFT_DIRECTIONAL;
        const float *v = directional ? light.direction : light.position;
        // A w of 0 makes GL treat the vector as a direction, a w of 1 as a place. The parameter
        // can force the former even for lights that hold a position.
        float position[4] = {v[0], v[1], v[2], (params.glLightsAsDirections || directional) ? 0.0f : 1.0f};
        gl.Lightfv(id, gl::kPosition, position);
        float r = light.type == LIGHT_NODE ? light.inner : light.radius;
        // With GL's default constant term of 1, a light of radius 200 falls to half at 200 units.
        // Both factors are written each time, because GL keeps values from earlier draws.
        gl.Lightf(id, gl::kLinearAttenuation, params.glLinearAttenuation && r > 0.0f ? 1.0f / r : 0.0f);
        gl.Lightf(id, gl::kQuadraticAttenuation, 0.0f);
        gl.Enable(id);
    }
    gl.Enable(gl::kLighting);
}

void LightList::DisableGL(const GLTable &gl)
{
    gl.Disable(gl::kLighting);
    // Switches off all the slots, as the number SetupGL enabled is not recorded.
    for (int i = 0; i < gl::kGlLights; i++)
        gl.Disable(gl::kLight0 + (uint32_t)i);
}

// Sums diffuse and highlight colour for one vertex, with position, lights and eye in the same
// space. Results are not clamped. specularOut is always written, as zero when specular is off, and
// eye is read only when it is on.
void LightVertices(float colorOut[3], const float position[3], const float normal[3], const float ambient[3],
                   const std::vector<DrawLight> &lights, bool specular, const float eye[3], float exponent,
                   float level, const float specularColor[3], float specularOut[3])
{
    Vec3 color = V3(ambient), spec{}, p = V3(position), n = V3(normal), r{};
    if (specular) {
        Vec3 v = Normalize(V3(eye) - p);
        // The view direction mirrored about the normal, computed once so that each light needs
        // only one dot product for its highlight. This relies on a unit normal.
        r = n * (2.0f * Dot(n, v)) - v;
    }
    for (const DrawLight &light : lights) {
        Vec3 c = V3(light.color);
        float g = 0.0f;
        bool shine = false;
        switch (light.type) {
        case LIGHT_POINT: {
            Vec3 l = V3(light.position) - p;
            float k = Dot(l, n);
            // This continue leaves the switch and moves to the next light, so a surface facing
            // away gets neither diffuse light nor a highlight.
            if (k < 0.0f)
                continue;
            float d2 = Dot(l, l), r2 = light.radius * light.radius;
            if (d2 < 1.0f || d2 > r2)
                continue;
            float a = d2 <= 0.5625f * r2 ? 1.0f : (r2 - d2) * 4.0f / r2;
            float d = std::sqrt(d2);
            // l is not normalised, so k / d is the cosine of the angle.
            color = color + c * (k / d * a);
            if (specular) {
                float h = Dot(r, l) / d;
                if (h > 0.0f) {
                    g = std::pow(h, exponent) * level;
                    shine = true;
                }
            }
            break;
        }
        case LIGHT_DIRECTIONAL: {
            Vec3 dir = V3(light.direction);
            float k = Dot(dir, n);
            if (k < 0.0f)
                continue;
            color = color + c * k;
            if (specular) {
                float h = Dot(r, dir);
                if (h > 0.0f) {
                    g = std::pow(h, exponent) * level;
                    shine = true;
                }
            }
            break;
        }
        case LIGHT_SOFT_DIRECTIONAL: {
            // Wraps light round the model: the factor is 1.125 facing the light, 0.375 side-on, 0
            // at a dot product of -0.5 and -0.375 facing away, where it takes colour off the
            // ambient.
            color = color + c * ((Dot(n, V3(light.direction)) + 0.5f) * 0.75f);
            if (specular) {
                Vec3 l = V3(light.position) - p;
                float d = Length(l);
                if (d >= 1.0f && Dot(n, l) >= 0.0f) {
                    float h = Dot(r, l) / d;
                    if (h > 0.0f) {
                        g = 2.0f * std::pow(h, exponent) * level;
                        shine = true;
                    }
                }
            }
            break;
        }
        case LIGHT_NODE: {
            Vec3 l = V3(light.position) - p;
            float d = Length(l);
            // The lower bound keeps d clear of zero for the divisions below.
            if (d > light.outer || d < 1.0f)
                continue;
            float k = Dot(l, n);
            if (k < 0.0f)
                continue;
            // Full up to inner, then linear to zero at outer: with 50 and 100, a distance of 80
            // gives 20 / 50 = 0.4.
            float f = d <= light.inner ? 1.0f : (light.outer - d) / std::max(1e-6f, light.outer - light.inner);
            color = color + c * (k / d * light.intensity * f);
            if (specular) {
                float h = Dot(r, l) / d;
                if (h > 0.0f) {
                    g = std::pow(h, exponent) * level * light.intensity;
                    shine = true;
                }
            }
            break;
        }
        default: continue;
        }
        // Reached only by lights that passed their case's tests. g holds the exponent and level,
        // so the light's colour and the material's are applied here for all types alike.
        if (shine)
            for (int k = 0; k < 3; k++)
                spec[k] += c[k] * specularColor[k] * g;
    }
    Store(colorOut, color);
    Store(specularOut, spec);
}

}  // namespace marrow
