// Instance traces: rays and swept boxes against posed triangles, part switches, visibility,
// children, sorting and the geometric tests underneath.
#include <gtest/gtest.h>

#include <cmath>

#include "abi/marrow_trace.h"
#include "marrow/trace_geometry.h"
#include "marrow_fixture.h"

namespace {

using marrow::TraceHit;
using marrow::Vec3;

// One triangle in the plane x = 10, corners (10,0,0), (10,1,0), (10,0,1).
mrb::File WallModel(bool visible = true)
{
    // The shared triangle model gives the structure and only its corners, name and boxes change,
    // so the parts and sequence that Wall looks up are whatever TriangleModel supplies.
    mrb::File f = mrb::TriangleModel();
    f.sequences[0].name = "stand";
    f.mesh.positions = {{10, 0, 0}, {10, 1, 0}, {10, 0, 1}};
    mrb::Box box;
    box.mins = {9.99f, 0, 0};  // a little depth, so starts just past the face reach it
    box.maxs = {10.01f, 1, 1};
    // Both the model's box and the mesh node's box get the new bounds. One left at the old size
    // could reject a ray before the triangle is tested.
    f.box = box;
    f.meshes[0].node.box = box;
    if (!visible) {
        f.meshes[0].node.visibility.constant = false;  // the counted form without bits
        f.meshes[0].node.visibility.count = 0;
    }
    return f;
}

class TraceTest : public MarrowFixture {
protected:
    // Adds the model at the path, registers its sequence and returns an instance already playing
    // it, since an instance that plays nothing has no pose to trace. Each call replaces object, so
    // parts and further instances belong to the latest model.
    marrow::Inst *Wall(const char *path = "Marrow/wall/stand.mrb", bool visible = true)
    {
        AddModel(path, WallModel(visible));
        object = NewObject();
        // Swaps the four characters of the extension: Marrow/wall/stand.mrb is registered as
        // Marrow/wall/stand.MRL.
        std::string sequence = std::string(path).substr(0, strlen(path) - 4) + ".MRL";
        // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in
        // a function that returns a pointer.
        EXPECT_NE(object->RegisterSequence(sequence.c_str(), 0), 0);
        object->FinishRegistration(0);
        marrow::Inst *inst = AsInst(object->CreateInstance());
        inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
        return inst;
    }

    // Uniform scale on the diagonal and a shift along x in element 12. With scale 1 and dx 5 the
    // face at x = 10 moves to x = 15.
    static marrow::Matrix Placed(float scale, float dx)
    {
        marrow::Matrix m = marrow::IdentityMatrix();
        m.m[0] = m.m[5] = m.m[10] = scale;
        m.m[12] = dx;
        // The flag must agree with the contents: the matrix no longer is the identity.
        m.identity = 0;
        return m;
    }

    marrow::Object *object = nullptr;
};

// The ray runs along x at y = z = 0.25. The triangle holds points with y + z up to 1, so 0.5 is
// well inside and the distance is the plane's x.
TEST_F(TraceTest, RayHitsTheTriangle)
{
    marrow::Inst *inst = Wall();
    float start[3] = {0, 0.25f, 0.25f}, dir[3] = {1, 0, 0};
    TraceHit hits[4];
    ASSERT_EQ(inst->TraceRay(0.5f, start, dir, hits, 4), 1);
    EXPECT_EQ(hits[0].instance, inst);
    EXPECT_EQ(hits[0].part, object->FindPart("BODY"));
    EXPECT_FLOAT_EQ(hits[0].distance, 10.0f);
    EXPECT_FLOAT_EQ(hits[0].point[0], 10.0f);
    EXPECT_FLOAT_EQ(hits[0].point[1], 0.25f);
    // Only the axis of the normal is checked; its sign may be either.
    EXPECT_NEAR(std::fabs(hits[0].normal[0]), 1.0f, 1e-6f);

    // A scaled instance: the distance is in world units.
    marrow::Matrix twice = Placed(2.0f, 0.0f);
    // Doubling puts the face at x = 20, with legs of length 2, so the same ray still hits and
    // reports 20 rather than the model's own 10.
    inst->SetTransform(&twice);
    ASSERT_EQ(inst->TraceRay(0.5f, start, dir, hits, 4), 1);
    EXPECT_FLOAT_EQ(hits[0].distance, 20.0f);

    // Null arguments: nothing; a null array still runs the trace.
    EXPECT_EQ(inst->TraceRay(0.5f, nullptr, dir, hits, 4), 0);
    EXPECT_EQ(inst->TraceRay(0.5f, start, dir, nullptr, 4), 0);
}

TEST_F(TraceTest, RayMissesAndNearMisses)
{
    marrow::Inst *inst = Wall();
    TraceHit hit;
    // A start 0.0005 behind the face still counts as a hit and one 0.01 behind does not, so the
    // tolerance lies between them. The ray at y = z = 0.75 passes through the bounding box but has
    // y + z = 1.5, so the triangle test itself has to reject it.
    struct Case {
        const char *name;
        float start[3], dir[3];
        int hits;
    } cases[] = {
        {"parallel", {10, -5, 0.25f}, {0, 1, 0}, 0},
        {"start just past", {10.0005f, 0.25f, 0.25f}, {1, 0, 0}, 1},
        {"start well past", {10.01f, 0.25f, 0.25f}, {1, 0, 0}, 0},
        {"outside the triangle", {0, 0.75f, 0.75f}, {1, 0, 0}, 0},
        {"away from it", {0, 0.25f, 0.25f}, {-1, 0, 0}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inst->TraceRay(0, c.start, c.dir, &hit, 1), c.hits) << c.name;
}

TEST_F(TraceTest, PartsVisibilityAndSampling)
{
    marrow::Inst *inst = Wall();
    float start[3] = {0, 0.25f, 0.25f}, dir[3] = {1, 0, 0};
    TraceHit hit;
    // Switched off and on again with the same ray, so the miss can only come from the part switch
    // and not from the aim.
    inst->SetPartOnOff(object->FindPart("BODY"), 0);
    EXPECT_EQ(inst->TraceRay(0, start, dir, &hit, 1), 0);
    inst->SetPartOnOff(object->FindPart("BODY"), 1);
    EXPECT_EQ(inst->TraceRay(0, start, dir, &hit, 1), 1);

    marrow::Inst *hidden = Wall("Marrow/ghost/stand.mrb", false);
    EXPECT_EQ(hidden->TraceRay(0, start, dir, &hit, 1), 0);
    marrow::Inst *idle = AsInst(object->CreateInstance());  // nothing plays: no pose
    EXPECT_EQ(idle->TraceRay(0, start, dir, &hit, 1), 0);
}

TEST_F(TraceTest, ChildrenAndOrder)
{
    marrow::Inst *inst = Wall();
    marrow::Inst *child = AsInst(object->CreateInstance());
    child->Play(1, 0, 0, 0, 0, 0, 0);
    marrow::Matrix shifted = Placed(1.0f, 5.0f);
    child->SetTransform(&shifted);
    // The child uses the same model shifted by 5, so one ray meets the parent's face at 10 and the
    // child's at 15.
    inst->AttachChild(0, child, 0);
    float start[3] = {0, 0.25f, 0.25f}, dir[3] = {1, 0, 0};
    TraceHit hits[4];
    ASSERT_EQ(inst->TraceRay(0, start, dir, hits, 4), 2);
    EXPECT_EQ(hits[0].instance, inst);
    EXPECT_EQ(hits[1].instance, child);
    EXPECT_FLOAT_EQ(hits[1].distance, 15.0f);
    // With room for one hit the count is 1, not 2, and the nearest is the one kept.
    ASSERT_EQ(inst->TraceRay(0, start, dir, hits, 1), 1);
    EXPECT_EQ(hits[0].instance, inst);

    // The child is walked even when the parent is missed.
    float past[3] = {12, 0.25f, 0.25f};
    ASSERT_EQ(inst->TraceRay(0, past, dir, hits, 4), 1);
    EXPECT_EQ(hits[0].instance, child);
}

// The fraction is nine tenths of the way to contact. From 4 to 14 the leading side starts at 5 and
// meets the face after 5 of 10 units, so 0.5 becomes 0.45. From 8.5 the gap is half a unit and the
// result is 0. A box that already overlaps the face gives -1.
TEST_F(TraceTest, SweptBox)
{
    marrow::Inst *inst = Wall();
    float mins[3] = {-1, -0.1f, -0.1f}, maxs[3] = {1, 0.1f, 0.1f};
    TraceHit hits[2];
    struct Case {
        const char *name;
        float start, end;
        int count;
        float fraction;
    } cases[] = {
        {"touches halfway", 4, 14, 1, 0.45f},
        {"touches within a unit", 8.5f, 18.5f, 1, 0.0f},
        {"inside at the start", 10, 20, 1, -1.0f},
        {"stops short", 0, 8, 0, 0},
        {"moves away", 8, 0, 0, 0},
    };
    for (const Case &c : cases) {
        float s[3] = {c.start, 0.25f, 0.25f}, e[3] = {c.end, 0.25f, 0.25f};
        ASSERT_EQ(inst->TraceBox(0, nullptr, s, e, mins, maxs, hits, 2), c.count) << c.name;
        if (!c.count)
            continue;
        EXPECT_NEAR(hits[0].distance, c.fraction, 1e-5f) << c.name;
        // A start inside reports -1, but the hit point must then be the start itself, so the
        // fraction is held at 0 before use.
        float along = std::max(0.0f, c.fraction);
        EXPECT_NEAR(hits[0].point[0], c.start + along * (c.end - c.start), 1e-4f) << c.name;
    }
    // A world matrix moves the instance; null box bounds are a point.
    marrow::Matrix world = Placed(1.0f, 100.0f);
    float s[3] = {104, 0.25f, 0.25f}, e[3] = {114, 0.25f, 0.25f};
    ASSERT_EQ(inst->TraceBox(0, &world, s, e, nullptr, nullptr, hits, 2), 1);
    EXPECT_NEAR(hits[0].distance, 0.6f * 0.9f, 1e-5f);
    EXPECT_EQ(inst->TraceBox(0, nullptr, nullptr, e, mins, maxs, hits, 2), 0);
}

TEST(TraceGeometry, Primitives)
{
    marrow::ModelBox box;
    box.mins = {0, 0, 0};
    box.maxs = {1, 1, 1};
    EXPECT_TRUE(marrow::RayHitsBox(box, {-5, 0.5f, 0.5f}, {1, 0, 0}));
    EXPECT_FALSE(marrow::RayHitsBox(box, {-5, 0.5f, 0.5f}, {-1, 0, 0}));
    EXPECT_FALSE(marrow::RayHitsBox(box, {-5, 3, 0.5f}, {1, 0, 0}));
    EXPECT_FALSE(marrow::RayHitsBox(box, {0.5f, 0.5f, 0.5f}, {0.01f, 0.01f, 0}));  // too shallow
    // The flag overrides the bounds: this ray passes at x = -5 and would miss the unit box.
    box.infinite = 1;
    EXPECT_TRUE(marrow::RayHitsBox(box, {-5, 3, 0.5f}, {0, 1, 0}));
    // Cleared first, so that the empty flag alone makes the next ray miss; the same ray hit the
    // box above.
    box.infinite = 0;
    box.empty = 1;
    EXPECT_FALSE(marrow::RayHitsBox(box, {-5, 0.5f, 0.5f}, {1, 0, 0}));

    Vec3 t0{0, 0, 0}, t1{1, 0, 0}, t2{0, 1, 0};
    // The second argument is the whole segment, not a unit direction, and the result is a fraction
    // of it: from z = -1 over 4 units the plane is met at 1/4. A miss gives -1, and so does
    // contact exactly at the end.
    EXPECT_FLOAT_EQ(marrow::SegmentTriangle({0.2f, 0.2f, -1}, {0, 0, 4}, t0, t1, t2), 0.25f);
    EXPECT_EQ(marrow::SegmentTriangle({0.2f, 0.2f, -1}, {0, 0, 1}, t0, t1, t2), -1.0f);  // reaches it at 1
    EXPECT_EQ(marrow::SegmentTriangle({0.8f, 0.8f, -1}, {0, 0, 4}, t0, t1, t2), -1.0f);
    EXPECT_EQ(marrow::SegmentTriangle({0.2f, 0.2f, -1}, {1, 0, 0}, t0, t1, t2), -1.0f);

    // The box is given as a centre and half sizes. Centre 0.5 with half 0.5 puts its bottom on the
    // triangle's plane, and centre 0.6 lifts it 0.1 clear. At (0.9, 0.9) the nearest corner has x
    // + y = 1.6, beyond the edge at 1, though the bounding boxes overlap.
    Vec3 tri[3] = {t0, t1, t2};
    EXPECT_TRUE(marrow::BoxOverlapsTriangle({0.2f, 0.2f, 0.5f}, {0.1f, 0.1f, 0.5f}, tri));  // touching
    EXPECT_FALSE(marrow::BoxOverlapsTriangle({0.2f, 0.2f, 0.6f}, {0.1f, 0.1f, 0.5f}, tri));
    EXPECT_FALSE(marrow::BoxOverlapsTriangle({0.9f, 0.9f, 0}, {0.1f, 0.1f, 0.1f}, tri));  // beyond the hypotenuse
    EXPECT_TRUE(marrow::BoxOverlapsTriangle({0.45f, 0.45f, 0}, {0.1f, 0.1f, 0.1f}, tri));
}

}  // namespace
