// marrow::Inst state: transform, playback timing, speed steps, part switches, skins, tint,
// children, clones, bounds and snapshots.
#include <gtest/gtest.h>

#include <cmath>

#include "marrow_fixture.h"

namespace {

// Tests an instance's state without drawing it. Every test starts from one fresh, paused instance
// of an object with two sequences and two parts, numbered from 1, with 0 standing for no sequence
// or the whole model. Play stores a start time, a cycle duration, a mode and a direction, and
// CurrentPhase and SampleSequence work out the position from these and the time they are given.
// Attached children form a tree that bounds, cloning and destruction follow, while snapshots
// record children by instance id and leave attaching them to other code.
class InstTest : public MarrowFixture {
protected:
    // The order matters: the model must exist before sequences are registered from it, and
    // registration must be finished before an instance is created. Both registrations draw on the
    // single model file added here, RUN being a copy of WALK cut to 5 frames, so 5 x 0.1 = 0.5 s.
    void SetUp() override
    {
        MarrowFixture::SetUp();
        mrb::File walk = BoltModel("walk");  // 10 frames of 0.1 s
        walk.sequences.push_back(walk.sequences[0]);
        walk.sequences[1].name = "run";
        walk.sequences[1].frameCount = 5;
        AddModel("Marrow/npc/walk.mrb", walk);
        object = NewObject();
        object->RegisterSequence("Marrow/npc/walk.MRL", 0);  // 1: WALK, D = 1.0 s
        object->RegisterSequence("Marrow/npc/run.MRL", 0);   // 2: RUN, D = 0.5 s
        object->FinishRegistration(0);                       // parts BODY (mesh), BOLT
        inst = AsInst(object->CreateInstance());
    }

    marrow::Object *object = nullptr;
    marrow::Inst *inst = nullptr;
};

TEST_F(InstTest, FreshInstanceAndTransform)
{
    EXPECT_TRUE(inst->IsOn());
    EXPECT_EQ(inst->paused, 1);
    EXPECT_EQ(inst->GetPlayingSequence(), 0);
    EXPECT_EQ(inst->GetSpeed(), 4);
    EXPECT_TRUE(inst->IsPartOn(1));
    EXPECT_EQ(inst->partSwitches.size(), 2u);

    // Translation is in elements 12 to 14. The negative x axis mirrors the model, giving
    // handedness -1, while scale stays the positive length 2.
    float m[16] = {-2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 5, 6, 1};
    inst->SetTransform16(m);
    EXPECT_EQ(inst->handedness, -1);
    EXPECT_FLOAT_EQ(inst->scale, 2.0f);
    EXPECT_EQ(inst->transform.identity, 0);
    marrow::Matrix product;
    // Shows that setting the transform also refreshes the stored inverse. The diagonal of a 4 x 4
    // matrix lies at indices 0, 5, 10 and 15, hence i % 5.
    marrow::Matrix::Multiply(product, inst->transform, inst->inverse);
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(product.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << i;
    // Null is accepted in both directions and changes nothing: the x translation read back below
    // is still 4.
    inst->SetTransform(nullptr);
    inst->GetTransform(nullptr);
    float back[16];
    inst->GetTransform16(back);
    EXPECT_EQ(back[12], 4.0f);
}

TEST_F(InstTest, PlayRestartAndSameSequence)
{
    // The arguments are sequence, time, offset, restart, mode, keep phase and reverse.
    inst->Play(1, 10.0f, 0.0f, 0, 0, 0, 0);
    EXPECT_EQ(inst->paused, 0);
    EXPECT_FLOAT_EQ(inst->cycleDuration, 1.0f);
    EXPECT_FLOAT_EQ(inst->startTime, 10.0f);
    inst->Play(1, 12.3f, 0.5f, 0, 0, 0, 0);  // same sequence, mode and direction: undisturbed
    EXPECT_FLOAT_EQ(inst->startTime, 10.0f);
    // The offset is taken off the start time, 12.3 - 0.5 = 11.8, so playback is already half way
    // through the 1.0 s cycle at 12.3.
    inst->Play(1, 12.3f, 0.5f, 1, 0, 0, 0);  // restart: from the offset
    EXPECT_FLOAT_EQ(inst->startTime, 11.8f);
    EXPECT_FLOAT_EQ(inst->CurrentPhase(12.3f), 0.5f);
    inst->Play(3, 13.0f, 0.0f, 1, 0, 0, 0);  // beyond the sequences: nothing
    inst->Play(0, 13.0f, 0.0f, 1, 0, 0, 0);
    EXPECT_EQ(inst->GetPlayingSequence(), 1);
    EXPECT_EQ(inst->GetPlayingSequence2(), 1);
}

TEST_F(InstTest, KeepPhaseCarriesThePositionAcrossSequencesAndDirections)
{
    inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    // Phase is a fraction of the cycle, so keeping it means a new start time for the new duration:
    // 0.3 of RUN's 0.5 s is 0.15 s, and the start lies that far before 2.3.
    inst->Play(2, 2.3f, 0.0f, 0, 0, 1, 0);  // WALK is at phase 0.3
    EXPECT_NEAR(inst->CurrentPhase(2.3f), 0.3f, 1e-5f);
    EXPECT_NEAR(inst->startTime, 2.3f - 0.15f, 1e-5f);
    // CurrentPhase counts forward even in reverse, and SampleSequence mirrors it. To keep showing
    // 0.3, the stored position must become 1 - 0.3 = 0.7.
    inst->Play(1, 2.3f, 0.0f, 0, 0, 1, 1);  // reversed: 0.7, shown as 0.3
    EXPECT_NEAR(inst->CurrentPhase(2.3f), 0.7f, 1e-5f);
    marrow::PoseSample sample;
    ASSERT_TRUE(inst->SampleSequence(2.3f, sample));
    EXPECT_NEAR(sample.phase, 0.3f, 1e-5f);
}

TEST_F(InstTest, FixedPhaseOffsets)
{
    // A negative offset counts back from the end, 1.0 - 0.25 = 0.75, but one beyond the length
    // stops at the last position: 2.5 gives 1.0, not a wrapped 0.5.
    struct Case {
        float offset, phase;
    } cases[] = {{0.5f, 0.5f}, {-0.25f, 0.75f}, {2.5f, 1.0f}, {0.0f, 0.0f}};
    for (const Case &c : cases) {
        inst->Play(1, 4.0f, c.offset, 1, marrow::PLAY_FIXED, 0, 0);  // length 10 x 0.1 s
        EXPECT_FLOAT_EQ(inst->cycleDuration, 0.0f);
        // The time asked for is far from the 4.0 given to Play, to show that a fixed phase does
        // not advance.
        EXPECT_NEAR(inst->CurrentPhase(99.0f), c.phase, 1e-5f) << c.offset;
    }
}

TEST_F(InstTest, PauseAndResumeShiftTheStart)
{
    inst->Resume(1.0f);  // playing not started: still paused, so the resume applies
    inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    inst->Resume(4.0f);  // not paused: nothing
    EXPECT_FLOAT_EQ(inst->startTime, 0.0f);
    inst->Pause(2.0f);
    EXPECT_FLOAT_EQ(inst->pauseLimit, 1e30f);
    EXPECT_NEAR(inst->CurrentPhase(4.0f), 2.0f, 1e-5f);  // frozen, unwrapped
    // The pause lasted from 2 to 5, so the start moves by the same 3 s. At 5.0 the elapsed time is
    // again 2 s and playback goes on where it froze.
    inst->Resume(5.0f);
    EXPECT_FLOAT_EQ(inst->startTime, 3.0f);
    EXPECT_EQ(inst->paused, 0);
}

// Step 4 is the model's own speed, 0 halves the frame time and 12 doubles it, with a straight line
// between: step 6 gives 0.1 + 2 x 0.0125 = 0.125. Steps outside 0 to 12 act like the nearest end,
// though GetSpeed returns the number as it was set.
TEST_F(InstTest, SpeedStepsApplyAtTheNextPlay)
{
    struct Case {
        int step;
        float frameTime;
    } cases[] = {{4, 0.1f}, {0, 0.05f}, {12, 0.2f}, {-3, 0.05f}, {20, 0.2f}, {6, 0.125f}};
    for (const Case &c : cases) {
        inst->Play(1, 0.0f, 0.0f, 1, 0, 0, 0);
        float before = inst->cycleDuration;
        inst->SetSpeed(c.step);
        EXPECT_EQ(inst->GetSpeed(), c.step);
        EXPECT_FLOAT_EQ(inst->cycleDuration, before);  // the running cycle is unchanged
        float frameTime = -1;
        // A clamped sequence stops on its last frame, so 10 frames make 9 intervals. The looping
        // cycle below has 10, because it also runs from the last frame back to the first.
        EXPECT_NEAR(inst->SequenceDuration(1, marrow::PLAY_CLAMP, &frameTime), 9 * c.frameTime, 1e-5f);
        EXPECT_NEAR(frameTime, c.frameTime, 1e-6f) << c.step;
        inst->Play(1, 0.0f, 0.0f, 1, 0, 0, 0);
        EXPECT_NEAR(inst->cycleDuration, 10 * c.frameTime, 1e-5f) << c.step;
        // Back to the normal step, so that the next case again compares against a cycle started at
        // the model's own speed.
        inst->SetSpeed(4);
    }
    float frameTime = -1;
    // Ping-pong over 10 frames counts 2 x 10 - 1 = 19 intervals of 0.1 s.
    EXPECT_FLOAT_EQ(inst->SequenceDuration(1, marrow::PLAY_PINGPONG, nullptr), 1.9f);
    EXPECT_FLOAT_EQ(inst->SequenceDuration(1, marrow::PLAY_FIXED, nullptr), 0.0f);
    // An unknown sequence still writes its output: frameTime started at -1 and must come back as
    // 0.
    EXPECT_FLOAT_EQ(inst->SequenceDuration(7, 0, &frameTime), 0.0f);
    EXPECT_EQ(frameTime, 0.0f);
}

TEST_F(InstTest, PartSwitchesSkinsAndTint)
{
    int body = object->FindPart("body"), bolt = object->FindPart("bolt");
    inst->SetPartOnOff(5, 0);  // beyond the object's parts: grows
    EXPECT_EQ(inst->partSwitches.size(), 5u);
    EXPECT_FALSE(inst->IsPartOn(5));
    EXPECT_TRUE(inst->IsPartOn(4));
    EXPECT_TRUE(inst->IsPartOn(40));
    // Part 0 is not a real part and is ignored here; the bolt found still on below shows that it
    // does not mean all parts.
    inst->SetPartOnOff(0, 0);
    inst->SetAllPartsOnOff(0);
    EXPECT_FALSE(inst->IsPartOn(body));
    EXPECT_TRUE(inst->IsPartOn(bolt));  // bolts keep their switches

    // A skin set for part 0 and one set for a single part are separate entries, so the body's 8
    // does not disturb the general 7. A result of 0 means that none is set.
    inst->SetSkin(1, 7, 0);
    inst->SetSkin(1, 8, body);
    EXPECT_EQ(inst->GetSkin(1, 0, 0), 7);
    EXPECT_EQ(inst->GetSkin(1, body, 0), 8);
    EXPECT_EQ(inst->GetSkin(2, 0, 0), 0);
    inst->RemoveSkin(1, 0, 0);
    EXPECT_EQ(inst->GetSkin(1, 0, 0), 0);

    // Values are clamped to 0 to 1 and stored as bytes, with the fraction cut off: 0.5 x 255 =
    // 127.5 becomes 127.
    inst->SetTint(2.0f, -1.0f, 0.5f, 1.0f);
    EXPECT_EQ(inst->tint[0], 255);
    EXPECT_EQ(inst->tint[1], 0);
    EXPECT_EQ(inst->tint[2], 127);
    EXPECT_EQ(inst->tint[3], 255);
    float r = 0, a = 0;
    inst->GetTint(&r, nullptr, nullptr, &a);
    EXPECT_FLOAT_EQ(r, 1.0f);

    marrow::Inst *child = AsInst(object->CreateInstance());
    marrow::Inst *grandchild = AsInst(object->CreateInstance());
    inst->AttachChild(bolt, child, 0);
    child->AttachChild(bolt, grandchild, 0);
    // The tint reaches the instance's direct children and stops there: the grandchild keeps 255.
    inst->SetTintAll(0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(child->tint[0], 0);
    EXPECT_EQ(grandchild->tint[0], 255);
}

TEST_F(InstTest, ChildrenMoveAndCyclesAreRefused)
{
    marrow::Inst *a = AsInst(object->CreateInstance());
    marrow::Inst *b = AsInst(object->CreateInstance());
    // The first number is the bolt on the parent and the last the bolt on the child. GetChild
    // reports the former, GetAttachBolt the latter.
    inst->AttachChild(2, a, 1);
    EXPECT_EQ(a->GetParent(), inst);
    EXPECT_EQ(a->GetAttachBolt(), 1);
    b->AttachChild(2, a, 0);  // moves
    EXPECT_EQ(inst->NumChildren(), 0);
    EXPECT_EQ(b->NumChildren(), 1);
    int bolt = -1;
    EXPECT_EQ(b->GetChild(0, &bolt), a);
    EXPECT_EQ(bolt, 2);
    EXPECT_EQ(b->GetChild(1, &bolt), nullptr);
    EXPECT_EQ(b->GetChild(-1, nullptr), nullptr);

    // Attaching must refuse the instance itself and every ancestor, or a walk down the tree would
    // never end. The chain tested is inst, then b, then a.
    a->AttachChild(2, a, 0);  // itself
    a->AttachChild(2, b, 0);  // its own parent
    inst->AttachChild(2, b, 0);
    a->AttachChild(2, inst, 0);  // its grandparent
    EXPECT_EQ(a->NumChildren(), 0);
    EXPECT_EQ(inst->GetParent(), nullptr);
    a->AttachChild(2, nullptr, 0);

    inst->DetachChild(a);  // not its child: nothing
    EXPECT_EQ(a->GetParent(), b);
    b->DetachChild(a);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(a->GetAttachBolt(), 0);

    // The id is read beforehand because b is destroyed along with inst, and the pointer must not
    // be used afterwards.
    int bId = b->GetInstanceId();
    b->AttachChild(2, a, 0);
    inst->Destroy();  // takes b and a along
    EXPECT_EQ(Sys(0).FindInstance(bId), nullptr);
    EXPECT_TRUE(Sys(0).Instances().empty());
    EXPECT_TRUE(object->instances.empty());
}

TEST_F(InstTest, CloneCopiesTheTree)
{
    marrow::Inst *a = AsInst(object->CreateInstance());
    marrow::Inst *b = AsInst(object->CreateInstance());
    // The bolt pairs are crossed, 2 with 1 and 1 with 2, so a clone that mixed up the parent's and
    // the child's bolt, or the order of the children, would fail below.
    inst->AttachChild(2, a, 1);
    inst->AttachChild(1, b, 2);
    inst->Play(1, 1.0f, 0.25f, 0, marrow::PLAY_CLAMP, 0, 1);
    inst->SetUserValue(77);
    inst->SetSkin(1, 3, 0);
    inst->SetPartOnOff(1, 0);
    marrow::Inst *copy = AsInst(inst->Clone(1));
    ASSERT_NE(copy, nullptr);
    // Three originals and three copies: the cloned children are new instances and not shared with
    // the source tree.
    EXPECT_EQ(Sys(0).Instances().size(), 6u);
    EXPECT_NE(copy->GetInstanceId(), inst->GetInstanceId());
    EXPECT_EQ(copy->GetPlayingSequence(), 1);
    EXPECT_EQ(copy->mode, marrow::PLAY_CLAMP);
    EXPECT_EQ(copy->reverse, 1);
    EXPECT_FLOAT_EQ(copy->startTime, inst->startTime);
    EXPECT_EQ(copy->GetUserValue(), 0);  // not copied
    EXPECT_EQ(copy->GetSkin(1, 0, 0), 3);
    EXPECT_FALSE(copy->IsPartOn(1));
    ASSERT_EQ(copy->NumChildren(), 2);
    int bolt = 0;
    marrow::Inst *first = AsInst(copy->GetChild(0, &bolt));
    EXPECT_EQ(bolt, 2);
    EXPECT_EQ(first->GetAttachBolt(), 1);
    EXPECT_NE(first, a);
    AsInst(copy->GetChild(1, &bolt));
    EXPECT_EQ(bolt, 1);
    EXPECT_EQ(AsInst(copy->GetChild(1, nullptr))->GetAttachBolt(), 2);
    EXPECT_EQ(inst->Clone(0)->NumChildren(), 0);
}

TEST_F(InstTest, Bounds)
{
    float mins[3], maxs[3];
    inst->GetBounds(0.0f, nullptr, mins, maxs, 0, 0);  // no sequence: no pose, zeros
    EXPECT_EQ(maxs[0], 0.0f);
    inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    marrow::Matrix world = marrow::IdentityMatrix();
    world.m[12] = 10;
    // Writing to m does not touch the identity flag, so it has to be cleared by hand to agree with
    // the new contents.
    world.identity = 0;
    inst->GetBounds(0.0f, &world, mins, maxs, 0, 0);
    EXPECT_FLOAT_EQ(mins[0], 9.0f);
    EXPECT_FLOAT_EQ(maxs[2], 3.0f);
    // With the last argument set, the box comes from a mesh's own vertices. That needs a named
    // part, so part 0 gives zeros.
    inst->GetBounds(0.0f, nullptr, mins, maxs, 0, 1);
    EXPECT_EQ(mins[0], 0.0f);
    EXPECT_EQ(maxs[0], 0.0f);
    int body = object->FindPart("body");
    inst->GetBounds(0.0f, nullptr, mins, maxs, body, 0);
    EXPECT_FLOAT_EQ(maxs[0], 1.0f);
    EXPECT_FLOAT_EQ(maxs[1], 1.0f);
    inst->GetBounds(0.0f, &world, mins, maxs, body, 1);  // the triangle's corners
    EXPECT_FLOAT_EQ(mins[0], 10.0f);
    EXPECT_FLOAT_EQ(maxs[0], 11.0f);
    EXPECT_FLOAT_EQ(maxs[1], 1.0f);
    inst->GetBounds(0.0f, nullptr, mins, maxs, object->FindPart("bolt"), 0);  // not a mesh
    EXPECT_EQ(maxs[0], 0.0f);
    inst->GetBounds(0.0f, nullptr, nullptr, nullptr, 0, 0);

    // A child's box joins at its bolt: BOLT sits at x = frame, frame 5 at 0.5 s.
    marrow::Inst *child = AsInst(object->CreateInstance());
    child->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    inst->AttachChild(object->FindPart("bolt"), child, 0);
    inst->GetBounds(0.5f, nullptr, mins, maxs, 0, 0);
    // The bolt's offset of 5 plus the child's own extent of 1 gives 6.
    EXPECT_FLOAT_EQ(maxs[0], 6.0f);
}

TEST_F(InstTest, SnapshotsCaptureAndApply)
{
    marrow::InstState fresh;
    inst->Play(2, 1.0f, 0.0f, 0, 1, 0, 0);
    inst->SetOnOff(0, 0.0f);
    // A default state stands for a new instance, so applying it must undo everything set above:
    // visibility, the running sequence and the transform. Its switch list is shorter than the
    // object's part count and is filled up on the way in.
    inst->ApplyNetState(fresh);
    EXPECT_TRUE(inst->IsOn());
    EXPECT_EQ(inst->paused, 1);
    EXPECT_EQ(inst->GetPlayingSequence(), 0);
    EXPECT_EQ(inst->transform.identity, 1);
    EXPECT_EQ(inst->partSwitches.size(), 2u);  // grown to the object's parts

    marrow::Inst *child = AsInst(object->CreateInstance());
    inst->AttachChild(2, child, 0);
    inst->Play(1, 3.0f, 0.0f, 0, 0, 0, 1);
    inst->SetPartOnOff(2, 0);
    inst->SetSkin(1, 2, 0);
    marrow::InstState state = inst->CaptureNetState();
    EXPECT_EQ(state.sequence, 1);
    EXPECT_EQ(state.reverse, 1);
    // Index 0 holds part 1, so switching off part 2 clears the second entry.
    EXPECT_EQ(state.partSwitches, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(state.children.at(child->GetInstanceId()), 2);
    EXPECT_EQ(state.skins.size(), 1u);

    marrow::Inst *other = AsInst(object->CreateInstance());
    other->ApplyNetState(state);
    EXPECT_EQ(other->GetPlayingSequence(), 1);
    EXPECT_FLOAT_EQ(other->cycleDuration, 1.0f);
    EXPECT_FALSE(other->IsPartOn(2));
    EXPECT_EQ(other->NumChildren(), 0);  // replication re-parents
}

}  // namespace
