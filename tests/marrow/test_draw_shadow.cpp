// Projected shadows: the ground trace, the blob image, the splat map and its blur, the quad and
// the ring of sixteen shadow textures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "draw_fixture.h"
#include "marrow/texture_cache.h"

namespace {

using namespace marrow::gl;

class ShadowTest : public DrawFixture {
protected:
    void SetUp() override
    {
        DrawFixture::SetUp();
        params.trace = GlRecorder::Trace;
        params.forceShadow = 1;
        params.origin[2] = 10;
        params.shadowDarkness = 0.8f;
    }
    bool ShadowDrawn() const { return !gl.Calls("BlendFunc", {kZero, kOneMinusSrcAlpha}).empty(); }
};

TEST_F(ShadowTest, NothingWithoutTraceAfterANegativeAnswerOrWithoutTheFlag)
{
    marrow::Inst *inst = Place(BoxModel());
    params.shadowMode = 2;
    gl.traceAnswer = [](const float *, const float *) { return -1.0f; };
    inst->Draw(&params);
    ASSERT_EQ(gl.traces.size(), 1u);
    EXPECT_EQ(gl.traces[0], std::vector<float>({0, 0, 10, 0, 0, -490}));
    EXPECT_FALSE(ShadowDrawn());
    EXPECT_TRUE(gl.Calls("TexImage2D").empty());
    ExpectFinalState();

    gl.Clear();
    gl.traces.clear();
    params.forceShadow = 0;  // not an enemy and not forced
    params.shadowOnly = 1;   // so the model is drawn normally
    inst->Draw(&params);
    EXPECT_TRUE(gl.traces.empty());
    EXPECT_EQ(gl.Calls("Vertex3f").size(), 36u);

    gl.Clear();
    params.forceShadow = 1;
    params.trace = nullptr;
    inst->Draw(&params);
    EXPECT_TRUE(gl.Calls("Vertex3f").empty());  // shadow only, and no ground to put it on
    ExpectFinalState();
}

TEST_F(ShadowTest, BlobTextureIsBuiltOnceWithItsFalloff)
{
    marrow::Inst *inst = Place(BoxModel());
    params.shadowMode = 1;
    gl.traceAnswer = [](const float *, const float *) { return 0.0f; };  // on the ground
    inst->Draw(&params);
    inst->Draw(&params);
    EXPECT_EQ(gl.Calls("GenTextures").size(), 1u);
    std::vector<GlCall> upload = gl.Calls("TexImage2D");
    ASSERT_EQ(upload.size(), 1u);
    EXPECT_EQ(upload[0].args, std::vector<double>({kTexture2D, 0, kAlpha, 64, 64, 0, kAlpha, kUnsignedByte}));
    const std::vector<uint8_t> &image = gl.lastAlphaImage;
    ASSERT_EQ(image.size(), 64u * 64);
    EXPECT_EQ(image[32 * 64 + 32], 255);  // the centre
    EXPECT_EQ(image[32 * 64 + 52], 127);  // r = 20: s = 0.5
    EXPECT_EQ(image[32 * 64 + 63], 0);    // r = 31
    EXPECT_EQ(image[0], 0);
    // On the ground: alpha = darkness x tint alpha squared, the plane at the origin's height.
    std::vector<GlCall> colour = gl.Calls("Color4f");
    EXPECT_FLOAT_EQ(colour[colour.size() - 3].args[3], 0.8f);  // before the two restoring whites
    EXPECT_FLOAT_EQ(gl.Calls("Vertex3f").back().args[2], 10.0f);
    EXPECT_EQ(gl.Calls("PolygonOffset", {-3, -3}).size(), 2u);
    ExpectFinalState();
}

TEST_F(ShadowTest, SilhouetteUploadsTheMapAndDrawsThreePasses)
{
    marrow::Inst *inst = Place(BoxModel());
    params.shadowMode = 2;
    gl.traceAnswer = [](const float *, const float *) { return 0.5f; };
    inst->Draw(&params);
    std::vector<GlCall> upload = gl.Calls("TexImage2D");
    ASSERT_EQ(upload.size(), 1u);
    EXPECT_EQ(gl.Calls("Begin").size(), 1u + 3);  // the box, then three shadow passes
    std::vector<GlCall> colour = gl.Calls("Color4f");
    EXPECT_FLOAT_EQ(colour[colour.size() - 3].args[3], 0.5f * 0.8f * 0.3333f);
    std::vector<GlCall> clamp = gl.Calls("TexParameteri", {kTexture2D, kWrapS});
    EXPECT_EQ(clamp.back().args[2], kClamp);
    // The box's splats lie around the map centre, blurred; the outer rows stay empty.
    const std::vector<uint8_t> &map = gl.lastAlphaImage;
    ASSERT_EQ(map.size(), 64u * 64);
    EXPECT_GT(map[32 * 64 + 32], 0);
    EXPECT_EQ(map[0], 0);
    ExpectFinalState();
}

TEST_F(ShadowTest, RingIsReusedAfterSixteenAndReleasedWithTheTextures)
{
    marrow::Inst *inst = Place(BoxModel());
    params.shadowMode = 2;
    std::vector<double> bound;
    for (int i = 0; i < 17; i++) {
        gl.Clear();
        inst->Draw(&params);
        bound.push_back(gl.Calls("BindTexture").back().args[1]);
    }
    EXPECT_EQ(bound[16], bound[0]);
    EXPECT_NE(bound[15], bound[0]);
    EXPECT_EQ(gl.nextName, 17u);  // sixteen names generated, no more

    gl.Clear();
    marrow::TextureCache::ReleaseAll();  // the renderer goes: every shadow name is deleted
    EXPECT_EQ(gl.Calls("DeleteTextures").size(), 16u);
    EXPECT_TRUE(gl.state.faults.empty());

    marrow::LibraryState::Get().glTable = &gl.table;
    gl.Clear();
    inst->Draw(&params);
    EXPECT_EQ(gl.Calls("GenTextures").size(), 1u);
    marrow::ForgetShadowTextures();  // the renderer's textures are already gone
    gl.Clear();
    marrow::ReleaseShadowTextures(&gl.table);
    EXPECT_TRUE(gl.Calls("DeleteTextures").empty());
}

TEST_F(ShadowTest, ShadowLeansAwayFromTheNearestWorldLight)
{
    marrow::Light below{{0, 0, -100}, 500, {1, 1, 1}};
    marrow::System &system = Sys(marrow::SYSTEM_CLIENT);
    system.AddWorldLight(&below);
    system.FinishWorldLights();
    marrow::Inst *inst = Place(BoxModel());
    params.shadowMode = 1;
    params.worldLights = 1;
    inst->Draw(&params);
    EXPECT_EQ(inst->renderCache.shadowDirection[2], 1.0f);  // straight below: unchanged

    system.BeginWorldLights();
    marrow::Light side{{100, 0, 10}, 500, {1, 1, 1}};  // level with the entity: raised to 0.75
    system.AddWorldLight(&side);
    system.FinishWorldLights();
    inst->Draw(&params);
    const float *d = inst->renderCache.shadowDirection;
    EXPECT_NEAR(d[0], 0.05f * std::sqrt(0.4375f), 1e-6f);
    EXPECT_NEAR(d[2], 0.95f + 0.05f * 0.75f, 1e-6f);
    ExpectFinalState();
}

TEST_F(ShadowTest, BlurPassValues)
{
    marrow::RenderContext context;
    context.shadowMap[10][10] = 255;
    context.touched[0] = context.touched[1] = 5;
    context.touched[2] = context.touched[3] = 15;
    marrow::ShadowMap::BlurPass(context);
    for (int v = 9; v <= 11; v++)
        for (int u = 9; u <= 11; u++)
            EXPECT_EQ(context.shadowMap[v][u], 31) << u << "," << v;
    EXPECT_EQ(context.shadowMap[8][10], 0);

    marrow::RenderContext full;
    for (int v = 19; v <= 21; v++)
        for (int u = 19; u <= 21; u++)
            full.shadowMap[v][u] = 255;
    full.touched[0] = full.touched[1] = 19;
    full.touched[2] = full.touched[3] = 21;
    marrow::ShadowMap::BlurPass(full);
    EXPECT_EQ(full.shadowMap[20][20], 255);  // 2295 >> 3, capped

    marrow::RenderContext edge;  // the outermost texels are never blurred
    edge.shadowMap[0][0] = 255;
    edge.touched[0] = edge.touched[1] = 0;
    edge.touched[2] = edge.touched[3] = 63;
    marrow::ShadowMap::BlurPass(edge);
    EXPECT_EQ(edge.shadowMap[0][0], 255);
    EXPECT_EQ(edge.shadowMap[1][1], 31);
}

TEST_F(ShadowTest, SplatsClampHugeAndSkipNonFinitePoints)
{
    marrow::RenderContext context;
    context.frame.u[0] = 1;
    context.frame.v[1] = 1;
    context.frame.scale = 1;
    const float inf = std::numeric_limits<float>::infinity();
    marrow::ShadowMap::Splat(context, {1e30f, -1e30f, 0});
    marrow::ShadowMap::Splat(context, {-1e30f, 3.7f, 0});
    marrow::ShadowMap::Splat(context, {inf, 0, 0});  // inf x 0 on the other axis: not finite
    marrow::ShadowMap::Splat(context, {std::nanf(""), 0, 0});
    EXPECT_EQ(context.shadowMap[2][61], 255);
    EXPECT_EQ(context.shadowMap[35][2], 255);
    EXPECT_EQ(context.touched[0], 2);
    EXPECT_EQ(context.touched[1], 2);
    EXPECT_EQ(context.touched[2], 61);
    EXPECT_EQ(context.touched[3], 35);
    int marked = 0;
    for (auto &row : context.shadowMap)
        for (uint8_t texel : row)
            marked += texel != 0;
    EXPECT_EQ(marked, 2);

    marrow::RenderContext tri;  // ten splats: corners, centroid, midpoints, inner points
    tri.frame = context.frame;
    marrow::ShadowMap::SplatTriangle(tri, {0, 0, 0}, {8, 0, 0}, {0, 8, 0});
    EXPECT_EQ(tri.shadowMap[32][32], 255);
    EXPECT_EQ(tri.shadowMap[32][40], 255);
    EXPECT_EQ(tri.shadowMap[34][34], 255);  // the centroid (2.67, 2.67) truncates to 2
    EXPECT_EQ(tri.shadowMap[36][36], 255);  // midpoint of b and c
    EXPECT_EQ(tri.shadowMap[34][36], 255);  // (2b + a + c) / 4 = (4, 2)
}

}  // namespace
