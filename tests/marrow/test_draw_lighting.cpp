// Model lighting: the per-vertex formulas, node lights, the key light's smoothing, world-light
// visibility and fades over several draws, and the GL lights.
#include <gtest/gtest.h>

#include <cmath>

#include "draw_fixture.h"
#include "marrow/light_list.h"

namespace {

using namespace marrow::gl;

// Checks how a model's lights turn into vertex colours and GL light calls. Two tests feed lights
// straight to LightVertices; the others place a box, set the draw params, draw, and read back the
// recorded GL log. What must last from one draw to the next, the smoothed key light and the fade
// records, sits in the instance's renderCache, so those tests draw the same instance repeatedly at
// rising times. World lights are added to the client system and closed with FinishWorldLights
// before the first draw that uses them.
class LightingTest : public DrawFixture {
protected:
    // The diffuse colours given to GL lights in the last draw, one per light.
    std::vector<double> Diffuse() const
    {
        std::vector<double> out;
        // A recorded Lightfv holds the light, the parameter and then the vector, so args[2] is the
        // red component. Lights that differ only in green or blue would look alike here.
        for (const GlCall &c : gl.log)
            if (c.name == "Lightfv" && c.args[1] == kDiffuse)
                out.push_back(c.args[2]);
        return out;
    }
    // Clearing the log first makes Diffuse() and gl.Calls() answer for this draw alone. The
    // instance's renderCache is left as it was, which is what lets a series of calls show
    // smoothing and fading.
    void DrawAt(marrow::Inst *inst, float t)
    {
        gl.Clear();
        params.time = t;
        inst->Draw(&params);
    }
};

struct VertexCase {
    const char *name;
    int type;
    float position[3], direction[3];
    float radius, inner, outer;
    float expected;
};

// The vertex sits at the origin facing +Z, so a light's position is also its offset from the
// vertex. With white lights and black ambient, color[0] is the bare strength of the light.
TEST_F(LightingTest, LightVerticesFormulas)
{
    const float r = 10.0f;
    // 0.5625 is 0.75 squared, so this point lies just outside three quarters of the radius: for r
    // = 10 its squared distance is 56.26 against 56.25. Strength is not continuous there: the
    // table expects 1.75, which equals 4 x (1 - 0.5625), just outside and 1.0 inside.
    const float justAbove = std::sqrt(0.5625f * r * r + 0.01f);
    // The soft directional row expects a negative value, so that type takes light away from
    // surfaces facing away, where the plain directional one stops at 0. Between the radii a node
    // light falls off linearly: (10 - 7.5) / (10 - 5) = 0.5.
    const VertexCase cases[] = {
        {"point just above 0.5625 r2", marrow::LIGHT_POINT, {0, 0, justAbove}, {}, r, 0, 0, 1.75f},
        {"point at the radius", marrow::LIGHT_POINT, {0, 0, r}, {}, r, 0, 0, 0.0f},
        {"point inside the full-strength zone", marrow::LIGHT_POINT, {0, 0, 5}, {}, r, 0, 0, 1.0f},
        {"point behind the surface", marrow::LIGHT_POINT, {0, 0, -5}, {}, r, 0, 0, 0.0f},
        {"directional facing", marrow::LIGHT_DIRECTIONAL, {}, {0, 0.6f, 0.8f}, 0, 0, 0, 0.8f},
        {"directional facing away", marrow::LIGHT_DIRECTIONAL, {}, {0, 0, -1}, 0, 0, 0, 0.0f},
        {"soft directional facing away", marrow::LIGHT_SOFT_DIRECTIONAL, {}, {0, 0, -1}, 0, 0, 0, -0.375f},
        {"node light inside inner", marrow::LIGHT_NODE, {0, 0, 4}, {}, 0, 5, 10, 1.0f},
        {"node light between radii", marrow::LIGHT_NODE, {0, 0, 7.5f}, {}, 0, 5, 10, 0.5f},
        {"node light beyond outer", marrow::LIGHT_NODE, {0, 0, 11}, {}, 0, 5, 10, 0.0f},
        {"unknown type", 7, {0, 0, 4}, {0, 0, 1}, 10, 5, 10, 0.0f},
    };
    const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1}, ambient[3] = {0, 0, 0}, eye[3] = {0, 0, 100}, s[3] = {1, 1, 1};
    for (const VertexCase &c : cases) {
        SCOPED_TRACE(c.name);
        marrow::DrawLight light;
        light.type = c.type;
        for (int k = 0; k < 3; k++) {
            light.position[k] = c.position[k];
            light.direction[k] = c.direction[k];
            light.color[k] = 1.0f;
        }
        light.radius = c.radius;
        light.inner = c.inner;
        light.outer = c.outer;
        // Both arrays start uninitialised, so the zero expected in spec below also shows that
        // LightVertices writes it when the specular flag is false.
        float color[3], spec[3];
        marrow::LightVertices(color, p, n, ambient, {light}, false, eye, 1, 0, s, spec);
        // The tolerance covers the 0.01 added to the squared distance in justAbove, which lowers
        // 1.75 by about 4 x 0.01 / 100 = 0.0004.
        EXPECT_NEAR(color[0], c.expected, 2e-3f);
        EXPECT_EQ(spec[0], 0.0f);
    }
}

TEST_F(LightingTest, SpecularTermOfADirectionalLight)
{
    marrow::DrawLight light;
    light.type = marrow::LIGHT_DIRECTIONAL;
    light.direction[2] = 1;
    light.color[0] = light.color[1] = light.color[2] = 0.5f;
    const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1}, ambient[3] = {0.1f, 0.2f, 0.3f}, eye[3] = {0, 0, 10};
    const float s[3] = {1, 0.5f, 0};
    float color[3], spec[3];
    marrow::LightVertices(color, p, n, ambient, {light}, true, eye, 8, 0.4f, s, spec);
    // Ambient plus light: 0.2 + 0.5 x 1 = 0.7. Ambient adds nothing to the specular result, as
    // spec[2] stays 0 although the blue ambient is 0.3.
    EXPECT_FLOAT_EQ(color[1], 0.7f);
    EXPECT_FLOAT_EQ(spec[0], 0.5f * 1 * 0.4f);  // reflection straight at the eye: h = 1
    EXPECT_FLOAT_EQ(spec[1], 0.5f * 0.5f * 0.4f);
    EXPECT_FLOAT_EQ(spec[2], 0.0f);
}

// A box carrying light nodes at its centre with the given intensities.
static mrb::File LitBox(const std::vector<float> &intensities, uint8_t world = 0)
{
    mrb::File f = BoxModel();
    for (size_t i = 0; i < intensities.size(); i++) {
        mrb::Light light;
        light.node.name = "lamp" + std::to_string(i);
        light.world = world;
        light.intensity = mrb::Track<float>::Constant(intensities[i]);
        // Three different channel values let a test tell which component it reads: 0.5 can only be
        // green.
        light.color = mrb::Track<mrb::Vec3>::Constant({1, 0.5f, 0.25f});
        light.inner = mrb::Track<float>::Constant(20);
        f.lights.push_back(light);
    }
    return f;
}

TEST_F(LightingTest, NineLightsGiveEightGLLights)
{
    marrow::Inst *inst = Place(LitBox(std::vector<float>(9, 1.0f)));
    params.glLighting = 1;
    params.glLinearAttenuation = 1;
    inst->Draw(&params);
    // Each GL light gets three vector parameters, diffuse and position among them.
    EXPECT_EQ(gl.Calls("Lightfv").size(), 8u * 3);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(gl.Calls("Enable", {(double)(kLight0 + i)}).size(), 1u) << i;
    EXPECT_TRUE(gl.Calls("Enable", {(double)(kLight0 + 8)}).empty());
    // The draw must switch its lights off again, up to the highest one it used, or they would go
    // on affecting whatever is drawn next.
    EXPECT_EQ(gl.Calls("Disable", {(double)(kLight0 + 7)}).size(), 1u);
    std::vector<GlCall> linear = gl.Calls("Lightf", {kLight0, kLinearAttenuation});
    ASSERT_EQ(linear.size(), 1u);
    EXPECT_FLOAT_EQ(linear[0].args[2], 1.0f / 20);  // a node light attenuates by its inner radius
    std::vector<GlCall> diffuse = gl.Calls("Lightfv", {kLight0, kDiffuse});
    EXPECT_FLOAT_EQ(diffuse[0].args[3], 0.5f);  // node lights keep their colour (k = 1)
    std::vector<GlCall> position = gl.Calls("Lightfv", {kLight0, kPosition});
    // args[5] is the w of the position: 1 makes a positional light in GL, 0 a direction.
    EXPECT_EQ(position[0].args[5], 1.0);
    // GL computes the lighting here, so each of the box's 36 vertices sends a normal in place of
    // its own colour.
    EXPECT_EQ(gl.Calls("Normal3f").size(), 36u);
    EXPECT_TRUE(gl.Calls("Color4f").size() == 1u);  // only the final white
    ExpectFinalState();
}

TEST_F(LightingTest, NodeLightsBelowTheLevelAreDroppedAndWorldNodesPublished)
{
    // The two intensities straddle the cutoff: 0.009 is dropped and 0.01 still counts. The
    // survivor takes GL light 0, so dropped lights leave no gap in the numbering.
    marrow::Inst *inst = Place(LitBox({0.009f, 0.01f}));
    params.glLighting = 1;
    inst->Draw(&params);
    EXPECT_EQ(gl.Calls("Lightfv", {kLight0 + 0, kPosition}).size(), 1u);
    EXPECT_TRUE(gl.Calls("Lightfv", {kLight0 + 1, kPosition}).empty());

    marrow::Inst *published = Place(LitBox({1.0f}, 1), "published");
    gl.Clear();
    published->Draw(&params);
    ASSERT_EQ(Sys(marrow::SYSTEM_CLIENT).ModelLights().size(), 1u);
    EXPECT_EQ(Sys(marrow::SYSTEM_CLIENT).ModelLights()[0].radius, 100.0f);
    EXPECT_TRUE(gl.Calls("Lightfv").empty());  // it lights the world, not this draw

    // Skipping light collection leaves node lights out.
    gl.Clear();
    params.skipLightCollection = 1;
    inst->Draw(&params);
    EXPECT_TRUE(gl.Calls("Lightfv").empty());
}

TEST_F(LightingTest, DynamicLightsLightOnlyTreesWithLightNodes)
{
    marrow::Light near{{0, 0, 5}, 10, {1, 1, 1}};
    marrow::Light atOrigin{{0, 0, 0}, 10, {1, 1, 1}};
    marrow::Light far{{0, 0, 50}, 10, {1, 1, 1}};
    for (const marrow::Light *light : {&near, &atOrigin, &far})
        Sys(marrow::SYSTEM_CLIENT).AddDynamicLight(light);
    params.glLighting = 1;

    marrow::Inst *plain = Place(BoxModel());  // no light nodes: no walk, no dynamic lights
    plain->Draw(&params);
    EXPECT_TRUE(gl.Calls("Lightfv").empty());

    // The dim lamp adds no light of its own but still makes this a tree with light nodes, which is
    // what lets the dynamic lights in.
    marrow::Inst *lit = Place(LitBox({0.009f}), "lit");  // its one node light is too dim
    gl.Clear();
    lit->Draw(&params);
    EXPECT_EQ(gl.Calls("Lightfv", {kLight0 + 1, kPosition}).size(), 1u);  // near and at the origin
    EXPECT_TRUE(gl.Calls("Lightfv", {kLight0 + 2, kPosition}).empty());   // far is outside the box
    EXPECT_EQ(gl.Calls("Lightfv", {kLight0, kPosition})[0].args[5], 1.0);

    gl.Clear();
    params.lightsAsDirections = 1;  // seen from the origin: the one at distance 0 is dropped
    lit->Draw(&params);
    std::vector<GlCall> position = gl.Calls("Lightfv", {kLight0, kPosition});
    ASSERT_EQ(position.size(), 1u);
    EXPECT_TRUE(gl.Calls("Lightfv", {kLight0 + 1, kPosition}).empty());
    EXPECT_EQ(position[0].args[4], 1.0);  // straight up
    EXPECT_EQ(position[0].args[5], 0.0);
    std::vector<GlCall> diffuse = gl.Calls("Lightfv", {kLight0, kDiffuse});
    // The light is 5 units away, within 0.75 x 10 = 7.5, so its strength is 1. GL then gets the
    // share above the ambient, 1 - 0.6 = 0.4.
    EXPECT_NEAR(diffuse[0].args[2], 0.4, 1e-6);  // full strength inside 0.75 of the radius
}

// The first draw takes the light vector whole. The second moves a tenth of the way to the new
// values: 10 + 0.1 x (20 - 10) = 11, and 1 + 0.1 x (0 - 1) = 0.9 for the ambient. The vector's
// length is kept, not normalised.
TEST_F(LightingTest, KeyLightIsSmoothedAcrossDraws)
{
    marrow::Inst *inst = Place(BoxModel());
    params.directionalLight = 1;
    params.lightVector[2] = 10;
    params.ambient[0] = 1;
    DrawAt(inst, 0.0f);
    EXPECT_EQ(inst->renderCache.smoothedLight[2], 10.0f);
    params.lightVector[2] = 20;
    params.ambient[0] = 0;
    DrawAt(inst, 0.1f);
    EXPECT_FLOAT_EQ(inst->renderCache.smoothedLight[2], 11.0f);
    EXPECT_FLOAT_EQ(inst->renderCache.smoothedAmbient[0], 0.9f);
    DrawAt(inst, 0.3f);  // more than 0.15 s later: the cache starts again
    EXPECT_FLOAT_EQ(inst->renderCache.smoothedLight[2], 20.0f);
}

// Draws are spaced 0.1 s apart on purpose: a gap above 0.15 s restarts the cache, as the key light
// test shows, and the fade would lose its history.
TEST_F(LightingTest, WorldLightsFadeInOverDrawsAndOut)
{
    marrow::Light lamp{{0, 0, 50}, 200, {1, 1, 1}};
    marrow::System &system = Sys(marrow::SYSTEM_CLIENT);
    system.AddWorldLight(&lamp);
    system.FinishWorldLights();
    marrow::Inst *inst = Place(BoxModel());
    params.worldLights = 1;
    params.glLighting = 1;
    params.trace = GlRecorder::Trace;
    gl.traceAnswer = [](const float *, const float *) { return 0.1f; };  // blocked
    DrawAt(inst, 0.0f);
    EXPECT_TRUE(Diffuse().empty());
    EXPECT_EQ(gl.traces.size(), 2u);  // two attempts, low and high

    gl.traceAnswer = nullptr;  // clear now; moving 10 units refreshes the visibility cache
    params.origin[0] = 10;
    DrawAt(inst, 0.1f);
    EXPECT_TRUE(Diffuse().empty());  // new: it waits one draw
    ASSERT_EQ(inst->renderCache.fades.size(), 1u);
    EXPECT_EQ(inst->renderCache.fades[0].fresh, 1);

    const float k = 1.0f - 0.6f;  // world lights give the GL the share above the ambient
    std::vector<double> seen;
    // Each draw raises the light by 0.1 of its full colour, so red reaches GL as 0.04, 0.08 and
    // 0.12 after the factor k.
    for (float t : {0.2f, 0.3f, 0.4f}) {
        DrawAt(inst, t);
        ASSERT_EQ(Diffuse().size(), 1u);
        seen.push_back(Diffuse()[0]);
    }
    EXPECT_NEAR(seen[0], 0.1 * k, 1e-5);
    EXPECT_NEAR(seen[2], 0.3 * k, 1e-5);

    gl.traceAnswer = [](const float *, const float *) { return 0.1f; };
    params.origin[0] = 0;  // back behind the wall: it fades out from where it got to
    DrawAt(inst, 0.5f);
    ASSERT_EQ(inst->renderCache.fades.size(), 1u);
    EXPECT_EQ(inst->renderCache.fades[0].state, marrow::FADE_OUT);
    ASSERT_EQ(Diffuse().size(), 1u);
    // The record already says FADE_OUT, yet this draw still shows 0.4, one step above the 0.3 of
    // the draw before. The decline becomes visible from the next draw on.
    EXPECT_NEAR(Diffuse()[0], 0.4 * k, 1e-5);
    // At 0.3 per channel the squared length is 3 x 0.09 = 0.27 and the light stays; at 0.2 it is
    // 0.12 and it goes. The limit cannot apply while fading in, since 0.1 was shown above. The cap
    // of 20 just keeps a record that never ends from hanging the test.
    int draws = 0;
    for (float t = 0.6f; !inst->renderCache.fades.empty() && draws < 20; t += 0.1f, draws++)
        DrawAt(inst, t);
    EXPECT_LT(draws, 6);  // dropped once its colour's squared length is below 0.2
}

TEST_F(LightingTest, WithoutSmoothingWorldLightsSwitchAtOnce)
{
    marrow::LibraryState::Get().lightSmoothing = 0;
    marrow::Light lamp{{0, 0, 50}, 200, {1, 1, 1}};
    Sys(marrow::SYSTEM_CLIENT).AddWorldLight(&lamp);
    Sys(marrow::SYSTEM_CLIENT).FinishWorldLights();
    marrow::Inst *inst = Place(BoxModel());
    params.worldLights = 1;
    params.glLighting = 1;
    params.lightsAsDirections = 1;
    // Two draws are made because a newly seen light waits one draw in the fading test. The second
    // must then show the full 1 - 0.6 = 0.4, not a first step of 0.04.
    DrawAt(inst, 0.0f);
    DrawAt(inst, 0.1f);
    ASSERT_EQ(Diffuse().size(), 1u);
    EXPECT_NEAR(Diffuse()[0], 0.4, 1e-5);
    EXPECT_EQ(gl.Calls("Lightfv", {kLight0, kPosition})[0].args[5], 0.0);  // a direction
    EXPECT_EQ(inst->renderCache.fades[0].state, marrow::FADE_ON);
}

TEST_F(LightingTest, FadeRecordsStayBoundedWithManyLights)
{
    marrow::System &system = Sys(marrow::SYSTEM_CLIENT);
    std::vector<marrow::Light> lamps;
    for (int i = 0; i < 40; i++)
        lamps.push_back({{(float)i, 0, 50}, 500, {1, 1, 1}});
    // A second loop, because push_back may move the elements when the vector grows. Addresses
    // taken after the last push_back stay valid.
    for (const marrow::Light &lamp : lamps)
        system.AddWorldLight(&lamp);
    system.FinishWorldLights();
    marrow::Inst *inst = Place(BoxModel());
    params.worldLights = 1;
    params.glLighting = 1;
    params.maxLights = 20;  // clamped to 8
    // The bounds are checked after every draw, since the set of records changes while lights wait
    // and fade in. Exactly eight lights are required only after the last draw, when there has been
    // time to fill all the slots.
    for (int i = 0; i < 6; i++) {
        DrawAt(inst, 0.1f * i);
        EXPECT_LE(inst->renderCache.fades.size(), (size_t)marrow::kMaxFadeRecords);
        EXPECT_LE(Diffuse().size(), 8u);
    }
    EXPECT_EQ(Diffuse().size(), 8u);
    ExpectFinalState();
}

}  // namespace
