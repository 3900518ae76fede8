// Shared set-up of the drawing tests: a recording GL table, drawing parameters with a
// programmable cull answer, and the box model (a 2-unit cube around the origin).
#pragma once
#include <cstring>

#include "abi/marrow_gl.h"
#include "gl_recorder.h"
#include "marrow/gl_constants.h"
#include "marrow/matrix.h"
#include "marrow/render_context.h"
#include "marrow/shadow_map.h"
#include "marrow_fixture.h"

// Drawing parameters as a renderer would fill them; Cull answers `cullAnswer` and counts.
struct TestParams : MarrowRenderParams {
    TestParams()
    {
        time = 0;
        for (int k = 0; k < 3; k++)
            ambient[k] = lightVector[k] = origin[k] = eyePosition[k] = 0;
        // Must follow the loop, which zeroes eyePosition. The eye ends at (0, 0, 100), outside the
        // box model, whose top is at z = 1.
        eyePosition[2] = 100;
        reserved0 = directionalLight = worldLights = specularAllowed = lightsAsDirections = 0;
        glLighting = glLightsAsDirections = glLinearAttenuation = forceShadow = shadowOnly = 0;
        noTextureAnimation = reserved1 = 0;
        shadowDarkness = 1.0f;
        additiveScale = 1.0f;
        shadowDistance = 100.0f;
        trace = nullptr;
        shadowMode = 0;
        maxLights = 8;
        worldMatrix = marrow::IdentityMatrix();
        std::memset(reserved2, 0, sizeof(reserved2));
        skipLightCollection = 0;
        std::memset(reserved3, 0, sizeof(reserved3));
        reserved4 = 0;
    }
    uint8_t Cull(const float *corners) override
    {
        // Reads 24 floats, enough for eight xyz corners, so the caller must pass at least that
        // many. The copy stays readable after the caller's array is gone; it holds the latest call
        // only, while culls adds up.
        offered.assign(corners, corners + 24);
        culls++;
        return cullAnswer;
    }
    uint8_t cullAnswer = 0;
    int culls = 0;
    std::vector<float> offered;
};

// A cube from -1 to 1: 6 faces of 2 triangles, counter-clockwise seen from outside.
inline mrb::File BoxModel()
{
    mrb::File f;
    f.box.mins = {-1, -1, -1};
    f.box.maxs = {1, 1, 1};
    f.meshes.push_back(mrb::MeshNode{});
    f.meshes[0].node.name = "body";
    f.materials.push_back(mrb::Material{});
    mrb::Mesh &m = f.mesh;
    m.box = f.box;
    m.ranges = {{0, 0, 1}};
    m.texCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const float faces[6][3][3] = {  // normal, u, v with u x v = normal
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    // Walks the corners (-1,-1), (1,-1), (1,1), (-1,1) in the u, v plane, the same order as
    // texCoords. With u x v = normal this is counter-clockwise from outside. For face 0, corner 1
    // is at (1, 1, -1).
    const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
    // The 36 equals the 6 faces times 6 corner numbers appended below, so the two must change
    // together.
    m.indexes = {0, 36};
    for (int face = 0; face < 6; face++) {
        const auto &n = faces[face][0], &u = faces[face][1], &v = faces[face][2];
        m.normals.push_back({n[0], n[1], n[2]});
        for (int k = 0; k < 4; k++) {
            m.positions.push_back({n[0] + su[k] * u[0] + sv[k] * v[0], n[1] + su[k] * u[1] + sv[k] * v[1],
                                   n[2] + su[k] * u[2] + sv[k] * v[2]});
            // Indexes are stored complemented, so 0 becomes -1 and 23 becomes -24. Each face has
            // its own four positions and one normal, while the four texture coordinates are shared
            // by all faces.
            m.corners.push_back({(int16_t)~(face * 4 + k), (int16_t)~face, (int16_t)~k});
        }
        // Face 2 starts at corner 8 and gives the triangles 8, 9, 10 and 8, 10, 11.
        uint16_t b = (uint16_t)(face * 4);
        m.indexes.insert(m.indexes.end(), {b, (uint16_t)(b + 1), (uint16_t)(b + 2), b, (uint16_t)(b + 2),
                                           (uint16_t)(b + 3)});
    }
    // Taken after the loop, when the size is 38: the two leading values and 36 corner numbers.
    m.surfaces = {{0, 0, (uint16_t)m.indexes.size()}};
    return f;
}

class DrawFixture : public MarrowFixture {
protected:
    void SetUp() override
    {
        // Has to run first: the base Reset sets glTable to null and would undo the assignment
        // below.
        MarrowFixture::SetUp();
        marrow::ReleaseShadowTextures(nullptr);
        marrow::LibraryState &state = marrow::LibraryState::Get();
        state.lightSmoothing = 1.0f;
        state.lightAmbient = 0.6f;
        state.specular = 0;
        state.glTable = &gl.table;
    }
    void TearDown() override
    {
        // Comes before the table is detached and before the base class purges the library.
        marrow::ReleaseShadowTextures(nullptr);
        // The library state outlives the fixture, so it must not keep a pointer into the gl
        // member.
        marrow::LibraryState::Get().glTable = nullptr;
        MarrowFixture::TearDown();
    }

    // An instance of the model playing its first sequence, in the client system.
    marrow::Inst *Place(const mrb::File &file, const std::string &dir = "box", int system = marrow::SYSTEM_CLIENT)
    {
        // The file is in place before the sequence is registered, and registration is finished
        // before an instance is created.
        AddModel("Marrow/" + dir + "/idle.mrb", file);
        marrow::Object *object = NewObject(system);
        object->RegisterSequence(("Marrow/" + dir + "/idle.MRL").c_str(), 0);
        object->FinishRegistration(0);
        marrow::Inst *inst = AsInst(object->CreateInstance());
        inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
        return inst;
    }

    // Checks the state every draw must leave: the fixed capabilities and balanced stacks.
    void ExpectFinalState()
    {
        // EXPECT checks carry on after a failure, so one run shows each state value that is wrong.
        const GlStateModel &s = gl.state;
        EXPECT_FALSE(s.Enabled(marrow::gl::kBlend, true));
        EXPECT_FALSE(s.Enabled(marrow::gl::kAlphaTest, true));
        EXPECT_FALSE(s.Enabled(marrow::gl::kPolygonOffsetFill, true));
        EXPECT_TRUE(s.Enabled(marrow::gl::kCullFace));
        EXPECT_TRUE(s.Enabled(marrow::gl::kTexture2D));
        EXPECT_FALSE(s.Enabled(marrow::gl::kLighting));
        EXPECT_EQ(s.depthMask, 1);
        EXPECT_EQ(s.cullFace, marrow::gl::kBack);
        EXPECT_EQ(s.shadeModel, marrow::gl::kFlat);
        for (float c : s.color)
            EXPECT_EQ(c, 1.0f);
        EXPECT_EQ(s.modelViewDepth, 0);
        EXPECT_EQ(s.textureDepth, 0);
        EXPECT_EQ(s.matrixMode, marrow::gl::kModelView);
        EXPECT_FALSE(s.inside);
        EXPECT_TRUE(s.faults.empty()) << (s.faults.empty() ? "" : s.faults[0]);
    }

    GlRecorder gl;
    TestParams params;
};
