// Instance and mesh drawing through the recording GL table: the entry point's guards, the box
// cull and the tree, the final state, material cases and hostile corner references.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/writers/tga_builder.h"
#include "draw_fixture.h"
#include "marrow/texture.h"
#include "marrow/texture_cache.h"

namespace {

using namespace marrow::gl;

// Places models built in memory, draws them through a GL table that records calls instead of
// rendering, and checks the log for the calls made, their counts and their arguments. A test edits
// the mrb::File before Place, sets the parameters or the global library state, calls Draw and then
// reads the log with Calls. The log grows until Clear, so a test that draws twice clears it in
// between to keep its counts exact. Most drawing tests end with ExpectFinalState, since a draw has
// to leave GL in one fixed state whatever path it took.
class DrawTest : public DrawFixture {};

TEST_F(DrawTest, NoCallWithoutParametersTableOrSequence)
{
    marrow::Inst *inst = Place(BoxModel());
    inst->Draw(nullptr);
    EXPECT_TRUE(gl.log.empty());

    // The table is removed only after Place, so the instance itself is complete and the missing
    // table alone stops the draw.
    marrow::LibraryState::Get().glTable = nullptr;
    inst->Draw(&params);
    EXPECT_TRUE(gl.log.empty());

    // A copy is cut down so that the recorder's own table stays whole for the next step. The empty
    // log shows that the missing entry is noticed before the first GL call, not halfway through a
    // mesh.
    marrow::GLTable partial = gl.table;  // a table missing an entry the drawing needs
    partial.Vertex3f = nullptr;
    marrow::LibraryState::Get().glTable = &partial;
    inst->Draw(&params);
    EXPECT_TRUE(gl.log.empty());

    marrow::LibraryState::Get().glTable = &gl.table;
    inst->renderCache.valid = 1;
    inst->Play(1, 0, 0, 1, 0, 0, 0);
    inst->sequence = 0;  // on but idle: the cache resets, nothing is drawn
    // Set again after Play, so that the zero checked below comes from Draw whatever Play did to
    // the flag.
    inst->renderCache.valid = 1;
    inst->Draw(&params);
    EXPECT_TRUE(gl.log.empty());
    EXPECT_EQ(inst->renderCache.valid, 0);
}

TEST_F(DrawTest, DrawsTheBoxAndLeavesTheFixedState)
{
    marrow::Inst *inst = Place(BoxModel());
    params.ambient[0] = params.ambient[1] = params.ambient[2] = 0.5f;
    inst->Draw(&params);
    EXPECT_EQ(marrow::LibraryState::Get().drawingSystem, marrow::SYSTEM_CLIENT);
    EXPECT_EQ(gl.log.front().name, "ShadeModel");
    EXPECT_EQ(gl.log.front().args[0], kSmooth);
    EXPECT_EQ(gl.Calls("Begin").size(), 1u);
    // The box has 12 triangles and sends three vertices for each, with no sharing: 12 x 3 = 36,
    // all inside one Begin.
    EXPECT_EQ(gl.Calls("Vertex3f").size(), 36u);
    EXPECT_EQ(gl.Calls("Color4f").size(), 36u + 1);  // per vertex, then the final white
    EXPECT_EQ(marrow::LibraryState::Get().frameStats[marrow::STAT_TRIANGLES], 12);
    EXPECT_EQ(marrow::LibraryState::Get().frameStats[marrow::STAT_MESHES], 1);
    ExpectFinalState();
    EXPECT_EQ(params.culls, 1);
    // Eight corners of three floats each. Corner n starts at 3n, so offered[21] is the x of corner
    // 7.
    ASSERT_EQ(params.offered.size(), 24u);
    EXPECT_EQ(params.offered[0], -1.0f);  // corner 0: min x, y, z
    EXPECT_EQ(params.offered[21], 1.0f);  // corner 7: max x
}

// Every configuration leaves the same state with balanced stacks.
TEST_F(DrawTest, FinalStateAfterEveryPath)
{
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas below cannot capture anything; all they change
        // must come in through the two arguments.
        void (*setup)(mrb::File &, TestParams &);
    };
    const Case cases[] = {
        {"blended", [](mrb::File &f, TestParams &) { f.materials[0].alpha = mrb::Track<float>::Constant(0.5f); }},
        {"additive", [](mrb::File &f, TestParams &p) { f.materials[0].blendMode = 1, p.additiveScale = 0.5f; }},
        {"two-sided sphere map",
         [](mrb::File &f, TestParams &) { f.materials[0].twoSided = 1, f.materials[0].layers[0].sphereMap = 1; }},
        {"billboard", [](mrb::File &f, TestParams &) { f.meshes[0].node.billboard = f.meshes[0].node.billboardPitch = 1; }},
        {"GL lighting",
         [](mrb::File &, TestParams &p) { p.glLighting = 1, p.directionalLight = 1, p.lightVector[2] = 1; }},
        {"specular per vertex",
         [](mrb::File &f, TestParams &p) {
             f.materials[0].gloss = mrb::Track<float>::Constant(0.3f);
             f.materials[0].specularLevel = mrb::Track<float>::Constant(1.0f);
             p.specularAllowed = 1, p.directionalLight = 1, p.lightVector[2] = 1;
         }},
        {"blob shadow", [](mrb::File &, TestParams &p) { p.shadowMode = 1, p.forceShadow = 1; }},
        {"silhouette only",
         [](mrb::File &, TestParams &p) { p.shadowMode = 2, p.forceShadow = 1, p.shadowOnly = 1; }},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mrb::File f = BoxModel();
        // Fresh parameters for each case, so that a switch set by one setup does not leak into the
        // next. They stand in for the fixture's params, which is why the trace hook is set here by
        // hand.
        TestParams p;
        p.trace = GlRecorder::Trace;
        c.setup(f, p);
        marrow::LibraryState::Get().specular = 1;
        // The index gives each case a model name of its own: case0, case1 and so on.
        marrow::Inst *inst = Place(f, "case" + std::to_string(index++));
        inst->object->Prepare(1);
        // Drops whatever Place and Prepare recorded, so that the checks below see only the calls
        // of Draw.
        gl.Clear();
        // The answer is 0.1 whatever the arguments are, so the shadow cases need no world
        // geometry.
        gl.traceAnswer = [](const float *, const float *) { return 0.1f; };
        inst->Draw(&p);
        // Without this, a case that drew nothing at all could still pass the state check.
        EXPECT_FALSE(gl.Calls("Vertex3f").empty());
        ExpectFinalState();
    }
}

TEST_F(DrawTest, CullSkipsTheMeshButNotTheChildren)
{
    marrow::Inst *parent = Place(BoxModel(), "parent");
    mrb::File infinite = BoxModel();
    infinite.box.infinite = 1;
    marrow::Inst *child = Place(infinite, "child");
    parent->AttachChild(0, child, 0);
    // Each box that is offered is reported as culled, so a mesh can only be drawn here if its box
    // was not offered. The parent's is offered and skipped; the child is still visited although
    // its parent's mesh was culled.
    params.cullAnswer = 1;
    parent->Draw(&params);
    EXPECT_EQ(params.culls, 1);  // the child's infinite box is never offered
    EXPECT_EQ(gl.Calls("Begin").size(), 1u);  // only the child's
    ExpectFinalState();

    child->SetOnOff(0, 0);  // an off child is skipped with its cache reset
    child->renderCache.valid = 1;
    gl.Clear();
    parent->Draw(&params);
    EXPECT_TRUE(gl.Calls("Begin").empty());
    EXPECT_EQ(child->renderCache.valid, 0);
}

TEST_F(DrawTest, TintAlphaBlendsWithDepthWritesOffAndOffset)
{
    marrow::Inst *inst = Place(BoxModel());
    inst->SetTint(1, 1, 1, 0.5f);
    inst->Draw(&params);
    // The list given to Calls filters on the leading arguments, so this counts only the Enable
    // calls for blending.
    EXPECT_EQ(gl.Calls("Enable", {kBlend}).size(), 1u);
    EXPECT_EQ(gl.Calls("BlendFunc", {kSrcAlpha, kOneMinusSrcAlpha}).size(), 1u);
    EXPECT_EQ(gl.Calls("DepthMask", {0}).size(), 1u);
    EXPECT_EQ(gl.Calls("Enable", {kPolygonOffsetFill}).size(), 1u);
    EXPECT_EQ(gl.Calls("AlphaFunc", {kGreater, 0}).size(), 1u);
    std::vector<GlCall> offset = gl.Calls("PolygonOffset");
    ASSERT_EQ(offset.size(), 1u);
    // The first argument is the slope factor; a negative one brings sloped polygons nearer to the
    // viewer in depth.
    EXPECT_FLOAT_EQ(offset[0].args[0], -0.1f);
    // 0.5 x 255 is 127.5 and the stored byte drops the fraction, so the alpha that comes out is
    // 127 / 255 = 0.498. The tolerance is tight enough to tell that from 0.5 and from 128 / 255.
    EXPECT_NEAR(gl.Calls("Color4f")[0].args[3], 127 / 255.0, 1e-6);  // the tint byte
    ExpectFinalState();
}

TEST_F(DrawTest, AdditiveScaleTurnsFogOffForTheMeshAndScalesVertexColours)
{
    mrb::File f = BoxModel();
    f.materials[0].blendMode = 1;
    f.materials[0].color = mrb::Track<mrb::Vec3>::Constant({0.8f, 0.6f, 0.4f});
    marrow::Inst *inst = Place(f);
    params.additiveScale = 0.5f;
    params.ambient[0] = params.ambient[1] = params.ambient[2] = 1.0f;
    inst->Draw(&params);
    // One Disable has to be matched by one Enable, or fog would stay off for whatever is drawn
    // after this mesh.
    std::vector<GlCall> fogOff = gl.Calls("Disable", {kFog}), fogOn = gl.Calls("Enable", {kFog});
    ASSERT_EQ(fogOff.size(), 1u);
    ASSERT_EQ(fogOn.size(), 1u);
    EXPECT_EQ(gl.Calls("BlendFunc", {kOne, kOne}).size(), 1u);
    GlCall first = gl.Calls("Color4f")[0];
    EXPECT_FLOAT_EQ(first.args[0], 0.8f * 1.0f * 0.5f);  // colour x (light + emission) x m
    // The additive scale goes into the colour alone: red is 0.8 x 0.5 = 0.4 while alpha stays 1.
    EXPECT_FLOAT_EQ(first.args[3], 1.0f);
    EXPECT_EQ(gl.Calls("Materialfv", {kFrontAndBack, kEmissiveStrength}).size(), 1u);

    // GL lighting gives the table the unscaled material colour.
    gl.Clear();
    params.glLighting = 1;
    params.directionalLight = 1;
    params.lightVector[2] = 1;
    inst->Draw(&params);
    std::vector<GlCall> diffuse = gl.Calls("Materialfv", {kFrontAndBack, kAmbientAndDiffuse});
    ASSERT_EQ(diffuse.size(), 1u);
    // The recorder puts the values behind the pointer after the two enums, so args[2] is red and
    // args[5] is alpha. Red is 0.8 here, not the 0.4 of the per-vertex path.
    EXPECT_FLOAT_EQ(diffuse[0].args[2], 0.8f);
    EXPECT_FLOAT_EQ(diffuse[0].args[5], 1.0f);
    ExpectFinalState();
}

TEST_F(DrawTest, MirroredMatrixCullsFrontFaces)
{
    marrow::Inst *inst = Place(BoxModel());
    // Negating one axis makes the determinant negative, which reverses the winding on screen: the
    // faces turned to the viewer now count as back faces, so the front ones have to be culled.
    params.worldMatrix.m[0] = -1;
    // The flag is stored beside the numbers, so changing m alone would leave the two in
    // disagreement.
    params.worldMatrix.identity = 0;
    inst->Draw(&params);
    std::vector<GlCall> cull = gl.Calls("CullFace");
    ASSERT_EQ(cull.size(), 2u);
    EXPECT_EQ(cull[0].args[0], kFront);
    EXPECT_EQ(cull[1].args[0], kBack);  // the final state
}

TEST_F(DrawTest, GlossAbove128ShininessGivesNoShininess)
{
    mrb::File f = BoxModel();
    // The numbers fit an exponent of 2^(10 x gloss) and a shininess of four times that: 2^8 = 256,
    // then 1024. Fixed-function GL accepts a shininess of 0 to 128 only and raises an error above
    // it.
    f.materials[0].gloss = mrb::Track<float>::Constant(0.8f);  // exponent 256, shininess 1024
    f.materials[0].specularLevel = mrb::Track<float>::Constant(0.5f);
    f.materials[0].specularColor = mrb::Track<mrb::Vec3>::Constant({1, 1, 1});
    marrow::LibraryState::Get().specular = 1;
    marrow::Inst *inst = Place(f);
    inst->object->Prepare(1);
    params.specularAllowed = 1;
    params.glLighting = 1;
    params.directionalLight = 1;
    params.lightVector[2] = 1;
    inst->Draw(&params);
    EXPECT_TRUE(gl.Calls("Materialf", {kFrontAndBack, kShininess}).empty());
    std::vector<GlCall> specular = gl.Calls("Materialfv", {kFrontAndBack, kSpecular});
    ASSERT_EQ(specular.size(), 1u);
    // Specular colour 1 times level 0.5.
    EXPECT_FLOAT_EQ(specular[0].args[2], 0.5f);

    gl.Clear();  // gloss 0.3: exponent 8, shininess 32 is given
    // Edits the track in the loaded model, so the same instance draws again with only the gloss
    // changed.
    inst->object->Sequences()[0].model->materials[0].gloss.values[0] = 0.3f;
    inst->Draw(&params);
    std::vector<GlCall> shininess = gl.Calls("Materialf", {kFrontAndBack, kShininess});
    ASSERT_EQ(shininess.size(), 1u);
    // 2^3 = 8, times 4 is 32; the tolerance allows for 0.3 not being exact in a float.
    EXPECT_NEAR(shininess[0].args[2], 32.0, 1e-3);
}

TEST_F(DrawTest, CornerReferencesOutsideTheirListsReadAsZero)
{
    mrb::File f = mrb::TriangleModel();
    f.mesh.animated[0] = 1;  // one animated position, normal and texture coordinate per frame
    f.mesh.animated[1] = 1;
    f.mesh.animated[2] = 1;
    f.mesh.animatedPositions = {7, 8, 9};
    f.mesh.animatedTexCoords = {3, 4};
    f.mesh.animatedNormals = {0};
    // A reference n of zero or more picks entry n of the animated list, and ~n picks entry n of
    // the fixed one. So ~2, stored as -3, is fixed position 2, the (0, 1, 0) expected at the end.
    f.mesh.corners = {{0, 0, 0}, {~1, ~0, ~1}, {~2, ~0, ~2}};
    marrow::Inst *inst = Place(f, "tri");
    marrow::ModelData *model = inst->object->Sequences()[0].model;
    ASSERT_NE(model, nullptr);
    // What a hostile file could hold after loading: references past the decoded lists.
    model->mesh.corners[0] = {5, 5, 5};
    // Corner 0 runs past the animated lists, which hold one entry each, and corner 1 past the
    // fixed ones. ~40 is -41, so the sign still selects the list and only the index is out of
    // range.
    model->mesh.corners[1] = {(int16_t)~40, (int16_t)~40, (int16_t)~40};
    params.glLighting = 1;
    params.directionalLight = 1;
    params.lightVector[2] = 1;
    inst->Draw(&params);
    std::vector<GlCall> v = gl.Calls("Vertex3f"), n = gl.Calls("Normal3f"), t = gl.Calls("TexCoord2f");
    ASSERT_EQ(v.size(), 3u);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(v[i].args, std::vector<double>({0, 0, 0}));
        EXPECT_EQ(n[i].args, std::vector<double>({0, 0, 0}));
        EXPECT_EQ(t[i].args, std::vector<double>({0, 0}));
    }
    // The corner left alone still reads its own position, so the zeros above come from the range
    // check and not from an empty mesh.
    EXPECT_EQ(v[2].args, std::vector<double>({0, 1, 0}));
    ExpectFinalState();
}

TEST_F(DrawTest, TexturedMaterialsBindTheirSkinAndAnimateTheTextureMatrix)
{
    mrb::File f = BoxModel();
    f.materials[0].layers[0].textured = 1;
    f.materials[0].layers[0].texture = "skins.ifl";
    f.materials[0].layers[0].noTextureMatrix = 0;
    mrb::MatrixValue shift;
    // Element 12 is the x translation of a column-major matrix, so the texture slides by half its
    // width.
    shift.m[12] = 0.5f;
    shift.identity = 0;
    f.materials[0].layers[0].textureMatrix = mrb::Track<mrb::MatrixValue>::Constant(shift);
    AddFile("MARROW/BOX/SKINS.IFL", "red\nblue\n");
    for (const char *name : {"BOX/RED", "BOX/BLUE", "CUSTOM/GOLD"})
        AddFile(std::string("MARROW/") + name + ".TGA", tga::Solid(4, 4, 0xFF000000).Build());
    marrow::Inst *inst = Place(f);
    int material = inst->object->FindMaterial("skin");  // registered with the model file
    // Given in lower case without an extension; the cache holds it as MARROW/CUSTOM/GOLD, the name
    // used to find it below.
    int skin = inst->object->RegisterSkin(material, "custom/gold", 0);
    // Comes after RegisterSkin so that the new skin is there to be prepared, and before Clear so
    // that calls recorded while loading do not count as part of the draw.
    inst->object->Prepare(0);
    inst->SetSkin(material, skin, 0);  // part 0 covers the mesh's part
    gl.Clear();
    params.ambient[0] = params.ambient[1] = params.ambient[2] = 0.5f;
    inst->Draw(&params);
    uint32_t gold = marrow::TextureCache::Find("MARROW/CUSTOM/GOLD")->glName;
    // Zero is GL's default texture, so a zero name would make the BindTexture check below
    // meaningless.
    ASSERT_NE(gold, 0u);
    EXPECT_EQ(gl.Calls("BindTexture", {kTexture2D, (double)gold}).size(), 1u);
    EXPECT_EQ(gl.Calls("Enable", {kTexture2D}).size(), 2u);  // the mesh, then the final state
    std::vector<GlCall> load = gl.Calls("LoadMatrixf");
    ASSERT_EQ(load.size(), 1u);
    EXPECT_EQ(load[0].args[12], 0.5);
    EXPECT_FLOAT_EQ(gl.Calls("Color4f")[0].args[0], 0.5f);  // white base x ambient
    ExpectFinalState();

    gl.Clear();  // the renderer may turn texture animation off
    params.noTextureAnimation = 1;
    inst->Draw(&params);
    EXPECT_TRUE(gl.Calls("LoadMatrixf").empty());

    // A texture that cannot load draws untextured with the colour track.
    mrb::File plain = BoxModel();
    plain.materials[0].layers[0].textured = 1;
    plain.materials[0].layers[0].texture = "missing.tga";
    plain.materials[0].color = mrb::Track<mrb::Vec3>::Constant({0.25f, 0.5f, 1});
    marrow::Inst *bare = Place(plain, "bare");
    gl.Clear();
    params.ambient[0] = params.ambient[1] = params.ambient[2] = 1.0f;
    bare->Draw(&params);
    EXPECT_EQ(gl.Calls("Disable", {kTexture2D}).size(), 1u);
    // Red is 0.25 x ambient 1.0, the value of the colour track.
    EXPECT_FLOAT_EQ(gl.Calls("Color4f")[0].args[0], 0.25f);
    ExpectFinalState();
}

TEST_F(DrawTest, MatrixInvertOfASingularMatrixIsTheIdentity)
{
    marrow::Matrix singular{};
    // Only one axis has a length, so the determinant is 0 and no inverse exists.
    singular.m[0] = 1;
    singular.m[12] = 5;
    marrow::Matrix out;
    marrow::Matrix::Invert(singular, out);
    EXPECT_EQ(out.identity, 1);
    // The translation of 5 is neither kept nor negated: the result is a whole identity, not only
    // its flag.
    EXPECT_EQ(out.m[12], 0.0f);
}

}  // namespace
