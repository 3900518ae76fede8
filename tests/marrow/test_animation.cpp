// Animation evaluation: frame pairs by mode and direction, the cross-fade, root and bolt
// matrices with chains and rates, note and matrix events; and the matrix and box helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "marrow/box.h"
#include "marrow/helpers.h"
#include "marrow_fixture.h"

namespace {

// A model of 14 frames whose WALK sequence holds frames 2..11 (0.1 s each); BOLT sits at
// x = the absolute frame number. HIT notes at 100 ms ("early") and 800 ms ("late").
mrb::File AnimModel()
{
    mrb::File f = BoltModel("walk", 14);
    f.sequences[0].firstFrame = 2;
    f.sequences[0].frameCount = 10;
    f.sequences[0].events = {{800, 0, "hit", "late"}, {100, 0, "hit", "early"}};
    mrb::Sequence empty = f.sequences[0];
    empty.name = "empty";
    empty.firstFrame = 13;
    empty.frameCount = 0;
    empty.events.clear();
    f.sequences.push_back(empty);
    mrb::Sequence other = f.sequences[0];
    other.name = "other";
    other.events.clear();
    f.sequences.push_back(other);
    return f;
}

struct EventLog : IMarrowCallback {
    struct Entry {
        intptr_t user;
        float time;
        std::string text;
        float x;  // translation x of a matrix event
    };
    std::vector<Entry> entries;
    bool matrices = false;
    bool Notify(intptr_t kind, intptr_t user, float time, const void *payload) override
    {
        if (matrices)
            entries.push_back({user, time, "", ((const marrow::Matrix *)payload)->m[12]});
        else
            entries.push_back({user, time, (const char *)payload, 0});
        return true;
    }
    int Count(const std::string &text) const
    {
        int n = 0;
        for (const Entry &e : entries)
            n += e.text == text;
        return n;
    }
};

class AnimationTest : public MarrowFixture {
protected:
    void SetUp() override
    {
        MarrowFixture::SetUp();
        AddModel("Marrow/npc/walk.mrb", AnimModel());
        mrb::File far = BoltModel("far", 4);
        AddModel("Marrow/npc/far.mrb", far);
        object = NewObject();
        object->RegisterSequence("Marrow/npc/walk.MRL", 0);   // 1
        object->RegisterSequence("Marrow/npc/empty.MRL", 0);  // 2
        object->RegisterSequence("Marrow/npc/other.MRL", 0);  // 3
        object->RegisterSequence("Marrow/npc/far.MRL", 0);    // 4: another model file
        object->FinishRegistration(0);
        bolt = object->FindPart("bolt");
        inst = AsInst(object->CreateInstance());
    }

    marrow::Object *object = nullptr;
    marrow::Inst *inst = nullptr;
    int bolt = 0;
};

TEST_F(AnimationTest, FramePairsByModeAndDirection)
{
    struct Case {
        int sequence, mode, reverse;
        float time;
        int a, b;
        float weight;
    } cases[] = {
        {1, marrow::PLAY_LOOP, 0, 0.95f, 11, 2, 0.5f},      // wraps to the first frame
        {1, marrow::PLAY_LOOP, 1, 0.0f, 2, 3, 1.0f},        // reversed loop at its start: phase 1
        {1, marrow::PLAY_LOOP, 0, 3.35f, 5, 6, 0.5f},       // later cycles
        {1, marrow::PLAY_CLAMP, 0, 5.0f, 11, 11, 1.0f},     // held at the last frame
        {1, marrow::PLAY_PINGPONG, 0, 1.425f, 6, 7, 0.5f},  // fraction 0.75 plays 0.5 going back
        {1, marrow::PLAY_CLAMP, 1, 0.0f, 11, 11, 1.0f},     // reversed: starts at the last
        {1, marrow::PLAY_CLAMP, 1, 5.0f, 2, 3, 1.0f},       // and holds the first
        {2, marrow::PLAY_LOOP, 0, 0.3f, 13, 13, 1.0f},      // no frames: first, clamped
    };
    for (const Case &c : cases) {
        inst->Play(c.sequence, 0.0f, 0.0f, 1, c.mode, 0, c.reverse);
        marrow::PoseSample s;
        ASSERT_TRUE(inst->SampleSequence(c.time, s)) << c.time;
        EXPECT_EQ(s.pose.frameA, c.a) << c.mode << " " << c.time;
        EXPECT_EQ(s.pose.frameB, c.b) << c.mode << " " << c.time;
        EXPECT_NEAR(s.pose.weightA, c.weight, 1e-4f) << c.mode << " " << c.time;
        EXPECT_FLOAT_EQ(inst->lastSampleTime, c.time);
    }
    marrow::PoseSample s;
    inst->SetOnOff(0, 0.0f);
    EXPECT_FALSE(inst->SampleSequence(1.0f, s));
    EXPECT_EQ(s.valid, 0);
}

TEST_F(AnimationTest, CrossFadeWithinOneModelFile)
{
    Marrow_SetBlendTime(0.2f);
    inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    inst->Play(3, 1.0f, 0.0f, 0, 0, 0, 0);  // WALK at 1.0 is frames 2 and 3
    marrow::PoseSample s;
    ASSERT_TRUE(inst->SampleSequence(1.1f, s));
    EXPECT_NEAR(s.pose.blend, 0.5f, 1e-4f);
    EXPECT_EQ(s.pose.frameA2, 2);
    ASSERT_TRUE(inst->SampleSequence(1.2f, s));
    EXPECT_EQ(s.pose.blend, 0.0f);
    inst->Play(4, 2.0f, 0.0f, 0, 0, 0, 0);  // another model file: no cross-fade
    ASSERT_TRUE(inst->SampleSequence(2.05f, s));
    EXPECT_EQ(s.pose.blend, 0.0f);

    // A received snapshot starts its cross-fade at the first sampling after it.
    inst->Play(1, 3.0f, 0.0f, 0, 0, 0, 0);
    inst->SampleSequence(3.5f, s);
    marrow::InstState state = inst->CaptureNetState();
    state.sequence = 3;
    inst->ApplyNetState(state);
    EXPECT_EQ(inst->blendStart, marrow::kBlendPending);
    ASSERT_TRUE(inst->SampleSequence(7.0f, s));
    EXPECT_FLOAT_EQ(inst->blendStart, 7.0f);
    EXPECT_FLOAT_EQ(s.pose.blend, 1.0f);
    EXPECT_EQ(s.pose.frameA2, 7);  // WALK's pose at 3.5 s
}

TEST_F(AnimationTest, BoltMatricesAndChains)
{
    inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    inst->SetTransform16(m);
    struct Case {
        int flags;
        float x;
    } cases[] = {{4, 5.5f}, {5, 105.5f}, {6, -5.5f}, {7, -105.5f}};
    for (const Case &c : cases) {
        marrow::Matrix out;
        inst->GetBoltMatrix(0.35f, &out, bolt, c.flags, 0);  // frames 5 and 6, half way
        EXPECT_NEAR(out.m[12], c.x, 1e-3f) << c.flags;
    }
    marrow::Matrix out;
    inst->GetBoltMatrix(0.35f, &out, 0, 4, 0);
    EXPECT_EQ(out.identity, 1);
    inst->GetBoltMatrix(0.35f, nullptr, bolt, 4, 0);

    // A child at the parent's bolt: its bolt's world matrix climbs through every ancestor.
    marrow::Inst *child = AsInst(object->CreateInstance());
    marrow::Inst *grandchild = AsInst(object->CreateInstance());
    child->Play(1, 0.0f, 0.25f, 0, marrow::PLAY_FIXED, 0, 0);      // phase 0.25: frame 4.25
    grandchild->Play(1, 0.0f, 0.0f, 0, marrow::PLAY_FIXED, 0, 0);  // phase 0: frame 2
    inst->AttachChild(bolt, child, 0);
    child->AttachChild(bolt, grandchild, 0);
    grandchild->GetBoltMatrix(0.35f, &out, bolt, 5, 1);
    EXPECT_NEAR(out.m[12], 2.0f + 4.25f + 105.5f, 1e-3f);
    grandchild->GetBoltMatrix(0.35f, &out, bolt, 5, 0);
    EXPECT_NEAR(out.m[12], 2.0f, 1e-3f);

    // The attach bolt moves the child so that its own bolt lies on the placement.
    child->SetAttachBolt(bolt);
    marrow::PoseSample s;
    ASSERT_TRUE(child->SampleSequence(0.0f, s));
    EXPECT_NEAR(child->RootMatrix(s).m[12], -4.25f, 1e-3f);
}

TEST_F(AnimationTest, BoltRates)
{
    marrow::Matrix out;
    inst->Play(1, 0.0f, 0.0f, 0, marrow::PLAY_FIXED, 0, 0);
    inst->GetBoltMatrix(0.3f, &out, bolt, 0, 0);  // no cycle: identity
    EXPECT_EQ(out.identity, 1);
    for (int speed : {4, 12}) {
        inst->SetSpeed(speed);
        inst->Play(1, 0.0f, 0.0f, 1, marrow::PLAY_LOOP, 0, 0);
        float perSecond = 10.0f / marrow::SpeedFactor(speed);  // one unit per frame
        for (float t : {0.2f, 0.97f}) {  // the second is late in the cycle: measured backwards
            inst->GetBoltMatrix(t * inst->cycleDuration, &out, bolt, 0, 0);
            EXPECT_NEAR(out.m[12], perSecond, perSecond * 0.01f) << speed << " " << t;
            EXPECT_NEAR(out.m[0], 1000.0f / inst->cycleDuration, 1.0f);  // the 3x3 is scaled as well
        }
    }
}

TEST_F(AnimationTest, NotesFireOncePerCycleAtEverySpeedStep)
{
    object->RegisterNote("hit");
    EventLog log;
    int hit = object->FindNote("hit"), eos = object->FindNote("eos");
    inst->AddNoteCallback(&log, hit);
    inst->AddNoteCallback(&log, eos);
    inst->SetUserValue(42);
    for (int step = 0; step <= 12; step++) {
        log.entries.clear();
        inst->SetSpeed(step);
        inst->Play(1, 0.0f, 0.0f, 1, marrow::PLAY_LOOP, 0, 0);
        float d = inst->cycleDuration;
        for (int i = 1; i <= 40; i++)  // one cycle in 40 steps, then a little more
            inst->ProcessEvents(d * (float)i / 39.0f);
        EXPECT_EQ(log.Count("early"), 1) << "step " << step;
        EXPECT_EQ(log.Count("late"), 1) << "step " << step;
        EXPECT_EQ(log.Count(""), 1) << "step " << step;  // EOS
        ASSERT_FALSE(log.entries.empty());
        EXPECT_EQ(log.entries[0].user, 42);
    }
}

TEST_F(AnimationTest, EndOfSequenceAndLongGaps)
{
    EventLog log;
    inst->AddNoteCallback(&log, object->FindNote("hit"));
    inst->AddNoteCallback(&log, object->FindNote("eos"));
    inst->Play(1, 0.0f, 0.0f, 0, marrow::PLAY_CLAMP, 0, 0);
    for (float t : {0.5f, 1.0f, 2.0f, 3.0f})
        inst->ProcessEvents(t);
    EXPECT_EQ(log.Count("early"), 1);
    EXPECT_EQ(log.Count("late"), 1);
    EXPECT_EQ(log.Count(""), 1);  // a clamped sequence ends once

    log.entries.clear();
    inst->Play(1, 0.0f, 0.0f, 1, marrow::PLAY_LOOP, 0, 0);
    inst->ProcessEvents(5.5f);  // five and a half cycles at once: at most two reported
    EXPECT_EQ(log.Count("early"), 2);
    EXPECT_EQ(log.Count("late"), 2);
    EXPECT_EQ(log.Count(""), 2);

    // Restarting the event timing drops what happened meanwhile.
    log.entries.clear();
    inst->StartNoteEvents(6.9f);
    inst->ProcessEvents(6.95f);
    EXPECT_TRUE(log.entries.empty());
    inst->StopEvents();
    inst->ProcessEvents(9.0f);
    EXPECT_TRUE(log.entries.empty());
    inst->RemoveNoteCallback(&log, object->FindNote("hit"));
    EXPECT_EQ(inst->noteCallbacks.size(), 1u);
}

TEST_F(AnimationTest, ChildrenEventsAndMatrixEvents)
{
    marrow::Inst *child = AsInst(object->CreateInstance());
    EventLog notes, matrices;
    matrices.matrices = true;
    child->AddNoteCallback(&notes, object->FindNote("hit"));
    child->AddMatrixCallback(&matrices, bolt, 5);
    child->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    inst->AttachChild(bolt, child, 0);

    inst->ProcessEvents(0.5f);  // the parent's note events are off: nothing below it either
    EXPECT_TRUE(notes.entries.empty());
    EXPECT_TRUE(matrices.entries.empty());

    inst->StartEvents(0.5f);
    inst->ProcessEvents(0.85f);
    EXPECT_EQ(notes.Count("late"), 1);
    ASSERT_EQ(matrices.entries.size(), 1u);
    // The child's bolt (frame 10.5) placed at the parent's bolt (frame 10.5) in the world.
    EXPECT_NEAR(matrices.entries[0].x, 21.0f, 1e-3f);

    inst->StopMatrixEvents();  // a parent without matrix events silences its children's
    inst->ProcessEvents(0.9f);
    EXPECT_EQ(matrices.entries.size(), 1u);
    child->RemoveMatrixCallback(&matrices, bolt, 4);
    EXPECT_EQ(child->matrixCallbacks.size(), 1u);
    child->RemoveMatrixCallback(&matrices, bolt, 5);
    EXPECT_TRUE(child->matrixCallbacks.empty());
}

TEST_F(AnimationTest, RestartingEventsKeepsThePoseAndSilencesTheWholeTree)
{
    // Switching on or starting events leaves a frozen or fixed-phase pose where it is.
    inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    inst->Pause(0.35f);
    inst->SetOnOff(1, 4.0f);
    EXPECT_NEAR(inst->CurrentPhase(9.0f), 0.35f, 1e-5f);
    inst->Play(1, 0.0f, 0.5f, 1, marrow::PLAY_FIXED, 0, 0);
    inst->StartEvents(7.25f);
    EXPECT_NEAR(inst->CurrentPhase(9.0f), 0.5f, 1e-5f);

    // Children restart at the same time as their parent: nothing from before is reported.
    marrow::Inst *child = AsInst(object->CreateInstance());
    EventLog log;
    child->AddNoteCallback(&log, object->FindNote("hit"));
    child->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    inst->Play(1, 0.0f, 0.0f, 1, 0, 0, 0);
    inst->AttachChild(bolt, child, 0);
    inst->StartNoteEvents(10.5f);
    inst->ProcessEvents(10.6f);
    EXPECT_TRUE(log.entries.empty());
    inst->ProcessEvents(10.9f);
    EXPECT_EQ(log.Count("late"), 1);
}

TEST(MarrowMatrix, MultiplyInvertAndBoxes)
{
    marrow::Matrix a = marrow::IdentityMatrix(), b = marrow::IdentityMatrix(), out;
    a.m[0] = 2;  // scale x
    a.m[13] = 3;
    a.identity = 0;
    b.m[12] = 5;
    b.identity = 0;
    marrow::Matrix::Multiply(out, a, b);  // a first, then b
    EXPECT_FLOAT_EQ(out.m[0], 2);
    EXPECT_FLOAT_EQ(out.m[12], 5);
    EXPECT_FLOAT_EQ(out.m[13], 3);
    marrow::Matrix inv;
    marrow::Matrix::Invert(out, inv);
    marrow::Matrix back;
    marrow::Matrix::Multiply(back, out, inv);
    back.MarkIdentity();
    EXPECT_EQ(back.identity, 1);

    marrow::Matrix singular = a;
    singular.m[5] = 0;
    marrow::Matrix::Invert(singular, inv);
    EXPECT_EQ(inv.identity, 1);
    EXPECT_EQ(inv.m[13], 0.0f);  // the translation too

    marrow::Matrix flagged = a;
    flagged.identity = 1;  // a flagged operand is taken as the identity
    marrow::Matrix::Multiply(out, flagged, b);
    EXPECT_EQ(out.m[0], 1.0f);

    marrow::Box box;
    marrow::ModelBox empty, unbounded, unit;
    empty.empty = 1;
    unbounded.infinite = 1;
    unit.maxs = {1, 1, 1};
    box.AddTransformed(empty, a);
    EXPECT_FALSE(box.valid);
    box.AddTransformed(unit, a);
    EXPECT_TRUE(box.valid);
    EXPECT_FLOAT_EQ(box.maxs[0], 2);
    EXPECT_FLOAT_EQ(box.mins[1], 3);
    box.AddTransformed(unbounded, marrow::IdentityMatrix());
    EXPECT_LE(box.mins[0], -1e29f);
}

}  // namespace
