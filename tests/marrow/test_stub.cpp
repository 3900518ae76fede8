// The server stub's classes: ids, name tables, the instance state a game reads back, the
// end-of-sequence note, children, cloning and the saved packet.
#include <gtest/gtest.h>

#include <cstring>

#include "capture.h"
#include "marrow/bit_buffer.h"
#include "marrow/stub.h"

namespace {

using marrow::StubSystem;

// Exercises the stub through the same interfaces a game calls: the system creates objects, objects
// intern names and create instances, and instances hold state that the getters return. There is
// one system for the whole process, so the fixture resets it before and after each test, which is
// what lets the tests expect ids from 1. Time comes in as an argument, and ProcessEvents fires the
// end note for the stretch since the previous call. Replication calls carry no instance data.
class Stub : public testing::Test {
protected:
    void SetUp() override { system().Reset(); }
    void TearDown() override { system().Reset(); }
    static StubSystem &system() { return StubSystem::Get(); }
    // The registered sequence gets number 1, which the tests pass to Play and SequenceDuration; 0
    // means no sequence.
    static IMarrowObject *ObjectWithSequence()
    {
        IMarrowObject *object = system().CreateObject();
        object->RegisterSequence("Marrow/npc/walk.MRL", 0);
        return object;
    }
};

struct EndCounter : IMarrowCallback {
    int calls = 0;
    // Checks the arguments on each call as well as counting it, so a note of another kind or with
    // a text fails at once.
    bool Notify(intptr_t kind, intptr_t, float, const void *payload) override
    {
        EXPECT_EQ(kind, 0);
        EXPECT_STREQ((const char *)payload, "");
        calls++;
        return true;
    }
};

TEST_F(Stub, IdsStartAtOneAgainAfterDestroyAndReset)
{
    IMarrowObject *first = system().CreateObject();
    EXPECT_EQ(first->GetObjectId(), 1);
    EXPECT_EQ(system().FindObject(1), first);
    first->Destroy();
    EXPECT_EQ(system().FindObject(1), nullptr);
    IMarrowObject *again = system().CreateObject();
    // The destroyed object's id is free again and is handed out first.
    EXPECT_EQ(again->GetObjectId(), 1);
    IMarrowInst *a = again->CreateInstance();
    IMarrowInst *b = again->CreateInstance();
    EXPECT_EQ(a->GetInstanceId(), 1);
    EXPECT_EQ(b->GetInstanceId(), 2);
    EXPECT_EQ(system().FindInstance(2), b);
    // Objects and instances are numbered separately: two instances exist by now, yet the second
    // object still gets 2.
    EXPECT_EQ(system().CreateObject()->GetObjectId(), 2);
    system().Reset();
    EXPECT_EQ(system().ObjectCount(), 0);
    EXPECT_EQ(system().InstanceCount(), 0);
    EXPECT_EQ(system().CreateObject()->CreateInstance()->GetInstanceId(), 1);
}

TEST_F(Stub, IdsRunOutWithAFatalError)
{
    // A local allocator, so using up its ids leaves the system's own untouched.
    marrow::StubIdAllocator ids;
    for (int i = 1; i <= marrow::kStubMaxId; i++)
        ASSERT_EQ(ids.Next(), i);
    // With all ids taken, the freed 77 is the only one left. The call after that finds none and is
    // fatal.
    ids.Free(77);
    EXPECT_EQ(ids.Next(), 77);
    EXPECT_EQ(ExpectFatal([&] { ids.Next(); }), "Marrow :Out of uuids");
}

TEST_F(Stub, NamesAreInternedNormalised)
{
    IMarrowObject *object = system().CreateObject();
    EXPECT_EQ(object->NumNotes(), 2);  // BOS and EOS
    EXPECT_EQ(object->FindNote("eos"), 2);
    EXPECT_EQ(object->FindPart("r_arm"), 1);  // an unknown name gets an id
    EXPECT_EQ(object->NumParts(), 1);
    EXPECT_EQ(object->RegisterPart("R_BOLT"), 2);
    EXPECT_EQ(object->FindPart("R_ARM"), 1);
    // Looking up an empty name gives 0 and adds nothing, which is why the registration below gets
    // 3 and not 4.
    EXPECT_EQ(object->FindPart(""), 0);
    EXPECT_EQ(object->RegisterPart(""), 3);  // registering keeps an empty name
    EXPECT_EQ(object->PartType(2), 0);
    EXPECT_EQ(object->PartType(1), 1);
    // An unknown id gives 0, the same as the existing part 2, so a type of 0 does not tell whether
    // the part exists.
    EXPECT_EQ(object->PartType(9), 0);
    char name[8];
    object->GetPartName(1, name, sizeof(name));
    EXPECT_STREQ(name, "R_ARM");
    // An unknown id empties the buffer, so the name from the previous call does not linger.
    object->GetPartName(99, name, sizeof(name));
    EXPECT_STREQ(name, "");

    EXPECT_EQ(object->FindSequence("Marrow/npc/walk.MRL"), 0);  // finding adds nothing
    EXPECT_EQ(object->RegisterSequence("Marrow\\npc\\walk.mrl", 1), 1);
    EXPECT_EQ(object->FindSequence("MARROW/NPC/WALK.MRL"), 1);
    EXPECT_EQ(object->RegisterSequence("", 0), 0);
    // The buffer holds 8 bytes: seven characters of the path and the terminator.
    object->GetSequencePath(1, name, sizeof(name));
    EXPECT_STREQ(name, "MARROW/");  // cut to the caller's capacity

    EXPECT_EQ(object->RegisterSkin(3, "skins/red.tga", 0), 1);
    EXPECT_EQ(object->FindSkin(3, "SKINS\\RED.TGA", 0), 1);
    // FindSkin adds an unknown skin, as FindPart does for parts, whereas FindSequence only looks.
    // The key is material and path together.
    EXPECT_EQ(object->FindSkin(4, "skins/red.tga", 0), 2);  // another material, another skin
    EXPECT_EQ(object->FindSkin(4, "", 0), 0);
    EXPECT_EQ(object->SkinMaterial(2), 4);
    EXPECT_EQ(object->SkinMaterial(3), 0);
}

TEST_F(Stub, InstanceStateReadsBack)
{
    IMarrowInst *inst = ObjectWithSequence()->CreateInstance();
    EXPECT_TRUE(inst->IsPartOn(50));
    inst->SetPartOnOff(50, 0);
    EXPECT_FALSE(inst->IsPartOn(50));
    EXPECT_TRUE(inst->IsPartOn(49));
    // Switching all parts off reaches part 49, but 51 still reads as on, so the call does not
    // cover every number that IsPartOn accepts.
    inst->SetAllPartsOnOff(0);
    EXPECT_FALSE(inst->IsPartOn(49));
    EXPECT_TRUE(inst->IsPartOn(51));

    // The arguments are material, skin, part when setting, but material, part when reading.
    inst->SetSkin(2, 7, 3);
    EXPECT_EQ(inst->GetSkin(2, 3, 0), 7);
    EXPECT_EQ(inst->GetSkin(2, 4, 0), 0);
    inst->RemoveSkin(2, 3, 0);
    EXPECT_EQ(inst->GetSkin(2, 3, 0), 0);

    float r, g, b, a;
    // Channels are clamped to 0 to 1 and kept as whole steps of 255: 0.5 * 255 = 127.5 is cut to
    // 127 and reads back as 127 / 255. Null outputs are skipped.
    inst->SetTint(2.0f, -1.0f, 0.5f, 1.0f);
    inst->GetTint(&r, &g, &b, nullptr);
    inst->GetTint(nullptr, nullptr, nullptr, &a);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(g, 0.0f);
    EXPECT_FLOAT_EQ(b, 127 / 255.0f);
    EXPECT_FLOAT_EQ(a, 1.0f);

    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    marrow::Matrix out;
    identity[12] = 5.0f;
    inst->SetTransform16(identity);
    inst->GetTransform(&out);
    EXPECT_EQ(out.identity, 0);
    EXPECT_FLOAT_EQ(out.m[12], 5.0f);
    // This offset lies within the tolerance, so the matrix is flagged as identity, yet the value
    // itself is kept and comes back from GetBoltMatrix below.
    identity[12] = 0.00005f;
    inst->SetTransform16(identity);
    inst->GetTransform(&out);
    EXPECT_EQ(out.identity, 1);

    // A bolt matrix: the identity until a sequence plays, then zeros or the transform by flags.
    inst->GetBoltMatrix(0, &out, 1, 0, 0);
    EXPECT_EQ(out.identity, 1);
    inst->Play(1, 0, 0, 0, 0, 0, 0);
    inst->GetBoltMatrix(0, &out, 1, 0, 0);
    EXPECT_FLOAT_EQ(out.m[0], 0.0f);
    // With a sequence playing, flags 0 gives zeros, 5 gives the instance's transform with its
    // offset of 0.00005, and 4 gives a plain identity without it.
    inst->GetBoltMatrix(0, &out, 1, 5, 0);
    EXPECT_FLOAT_EQ(out.m[12], 0.00005f);
    inst->GetBoltMatrix(0, &out, 1, 4, 0);
    EXPECT_FLOAT_EQ(out.m[12], 0.0f);
    EXPECT_FLOAT_EQ(out.m[0], 1.0f);

    // Starts at ones so that the zeros written by GetBounds can be seen.
    float mins[3] = {1, 1, 1};
    inst->GetBounds(0, nullptr, mins, nullptr, 0, 0);
    EXPECT_FLOAT_EQ(mins[2], 0.0f);
    EXPECT_EQ(inst->NetOffer(1.0f), 0);
    EXPECT_EQ(inst->TraceRay(0, mins, mins, nullptr, 0), 0);
}

TEST_F(Stub, SequenceDurationsFollowTheSpeedStep)
{
    IMarrowInst *inst = ObjectWithSequence()->CreateInstance();
    struct Case {
        int step, mode;
        float duration, frame;
    } cases[] = {
        {4, 0, 1.0f, 0.1f}, {4, 1, 0.9f, 0.1f}, {4, 2, 1.9f, 0.1f}, {4, 3, 0.0f, 0.1f},
        {12, 0, 2.0f, 0.2f}, {12, 2, 3.8f, 0.2f}, {0, 0, 0.5f, 0.05f}, {13, 0, 1.0f, 0.1f}, {-1, 1, 0.9f, 0.1f},
    };
    // The figures fit ten frames of 0.1 s scaled by (step + 4) / 8: step 4 gives 0.1, step 12
    // gives 0.2 and step 0 gives 0.05. Steps 13 and -1 are out of range and count as 4. Mode 0
    // lasts 10 frames, mode 1 lasts 9, mode 2 lasts 19 (19 * 0.2 = 3.8), and mode 3 has no
    // duration.
    for (const Case &c : cases) {
        inst->SetSpeed(c.step);
        float frame = -1;
        EXPECT_NEAR(inst->SequenceDuration(1, c.mode, &frame), c.duration, 1e-5) << c.step << " " << c.mode;
        EXPECT_NEAR(frame, c.frame, 1e-6);
    }
    float frame = -1;
    EXPECT_EQ(inst->SequenceDuration(0, 0, &frame), 0.0f);
    EXPECT_EQ(frame, 0.0f);
}

TEST_F(Stub, EndOfSequenceFiresAtMostTwicePerCall)
{
    IMarrowObject *object = ObjectWithSequence();
    struct Case {
        int mode;
        float calls[3];
        int fired;
    } cases[] = {
        {0, {2.5f, 0, 0}, 2},
        {0, {3.5f, 0, 0}, 2},
        {0, {0.5f, 1.2f, 0}, 1},
        {1, {0.5f, 0.95f, 3.0f}, 1},  // once, at the call whose interval holds 0.9 s
        {1, {2.5f, 0, 0}, 1},
    };
    // In mode 0 the end comes once a second: a call at 2.5 passes two ends, and one at 3.5 passes
    // three but still fires only two. Mode 1 ends once, at 0.9.
    for (const Case &c : cases) {
        IMarrowInst *inst = object->CreateInstance();
        EndCounter end;
        inst->AddNoteCallback(&end, object->FindNote("EOS"));
        inst->Play(1, 0.0f, 0.0f, 0, c.mode, 0, 0);
        // Zeros only fill up the table and are skipped.
        for (float t : c.calls)
            if (t > 0)
                inst->ProcessEvents(t);
        EXPECT_EQ(end.calls, c.fired) << c.mode << " " << c.calls[0];
        // The instance holds a pointer to the counter, so it goes before the counter leaves scope.
        inst->Destroy();
    }

    // Paused, the events stop at the pause; switched off or stopped, nothing fires.
    IMarrowInst *inst = object->CreateInstance();
    EndCounter end;
    inst->AddNoteCallback(&end, 2);
    inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
    inst->Pause(0.5f);
    inst->ProcessEvents(5.0f);
    EXPECT_EQ(end.calls, 0);
    // Paused from 0.5 to 5.0, the start moves from 0 to 4.5 and the first end from 1.0 to 5.5. So
    // 5.4 is still too early and 5.6 fires it.
    inst->Resume(5.0f);  // the start moves on by the pause
    inst->ProcessEvents(5.4f);
    EXPECT_EQ(end.calls, 0);
    inst->ProcessEvents(5.6f);
    EXPECT_EQ(end.calls, 1);
    inst->StopEvents();
    // The ends at 6.5, 7.5 and 8.5 pass unheard because events are stopped.
    inst->ProcessEvents(9.0f);
    EXPECT_EQ(end.calls, 1);
    inst->RemoveNoteCallback(&end, 2);
    // Events run again and pass further ends, but the callback has been removed, so the count
    // stays.
    inst->StartEvents(9.0f);
    inst->ProcessEvents(12.0f);
    EXPECT_EQ(end.calls, 1);
}

TEST_F(Stub, ChildrenCloneAndDestroy)
{
    IMarrowObject *object = ObjectWithSequence();
    IMarrowInst *parent = object->CreateInstance();
    IMarrowInst *child = object->CreateInstance();
    IMarrowInst *grandchild = object->CreateInstance();
    // The first number is the bolt on the parent, the last the bolt on the child; GetChild returns
    // the former and GetAttachBolt the latter.
    parent->AttachChild(3, child, 4);
    child->AttachChild(1, grandchild, 2);
    EXPECT_EQ(child->GetParent(), parent);
    EXPECT_EQ(child->GetAttachBolt(), 4);
    int bolt = 0;
    EXPECT_EQ(parent->GetChild(0, &bolt), child);
    EXPECT_EQ(bolt, 3);
    EXPECT_EQ(parent->GetChild(1, &bolt), nullptr);

    // A loop or a second parent would leave a destroyed child behind in a list.
    grandchild->AttachChild(0, parent, 0);
    child->AttachChild(0, child, 0);
    EXPECT_EQ(parent->GetParent(), nullptr);
    EXPECT_EQ(grandchild->NumChildren(), 0);

    parent->SetUserValue(42);
    parent->SetTintAll(0, 0, 0, 0);
    float red = 1;
    // SetTintAll on the parent reaches its child as well.
    child->GetTint(&red, nullptr, nullptr, nullptr);
    EXPECT_EQ(red, 0.0f);

    IMarrowInst *deep = parent->Clone(1);
    IMarrowInst *flat = parent->Clone(0);
    EXPECT_NE(deep->GetInstanceId(), parent->GetInstanceId());
    EXPECT_EQ(deep->GetUserValue(), 42);
    ASSERT_EQ(deep->NumChildren(), 1);
    IMarrowInst *childCopy = deep->GetChild(0, &bolt);
    EXPECT_NE(childCopy, child);
    EXPECT_EQ(bolt, 3);
    EXPECT_EQ(childCopy->GetAttachBolt(), 4);
    EXPECT_EQ(childCopy->NumChildren(), 1);
    EXPECT_EQ(flat->NumChildren(), 0);
    // Three originals, three from the deep clone and one from the flat clone.
    EXPECT_EQ(system().InstanceCount(), 7);

    // The id is read first, since the child is gone once its parent is destroyed.
    int childId = child->GetInstanceId();
    parent->Destroy();  // takes its child and grandchild along
    EXPECT_EQ(system().InstanceCount(), 4);
    EXPECT_EQ(system().FindInstance(childId), nullptr);
    // Its own copied child goes with it, leaving only the deep and flat clones, which the object
    // then takes along when it is destroyed.
    childCopy->Destroy();  // leaves its parent's list
    EXPECT_EQ(deep->NumChildren(), 0);
    object->Destroy();
    EXPECT_EQ(system().InstanceCount(), 0);
    EXPECT_EQ(system().ObjectCount(), 0);
}

TEST_F(Stub, SavedPacketIsTheInstanceId)
{
    IMarrowInst *inst = ObjectWithSequence()->CreateInstance();
    // Id 2 shows that the packet carries this instance's id and not just the first one handed out.
    inst = ObjectWithSequence()->CreateInstance();  // id 2
    uint8_t packet[8] = {0xee, 0xee, 0xee, 0xee};
    EXPECT_EQ(inst->SaveState(nullptr, 0, nullptr, 0, nullptr), 4);  // the length, asked for
    // Three bytes cannot hold the packet, so nothing is written and the fill stays; only a null
    // buffer asks for the length.
    EXPECT_EQ(inst->SaveState(packet, 3, nullptr, 0, nullptr), 0);
    EXPECT_EQ(packet[0], 0xee);
    EXPECT_EQ(inst->SaveState(packet, 8, nullptr, 0, nullptr), 4);
    EXPECT_EQ(inst->LoadState(packet, 4, nullptr, 0, nullptr), 2);
    EXPECT_EQ(inst->LoadState(packet, 3, nullptr, 0, nullptr), 0);
    EXPECT_EQ(inst->LoadState(nullptr, 4, nullptr, 0, nullptr), 0);
}

TEST_F(Stub, SystemReplicatesNothingAndCountsCalls)
{
    // The counters are global, so the test compares against the value before the call instead of
    // expecting zero.
    uint32_t before = marrow::g_stubCalls[marrow::STUB_SYSTEM][(int)marrow::SystemSlot::NetReliablePending];
    EXPECT_EQ(system().NetReliablePending(3), 0);
    EXPECT_EQ(marrow::g_stubCalls[marrow::STUB_SYSTEM][(int)marrow::SystemSlot::NetReliablePending], before + 1);
    // The slot numbers index the call counters, so inserting or reordering entries ahead of these
    // two would shift them and fail here.
    EXPECT_EQ((int)marrow::SystemSlot::NetReliablePending, 17);
    EXPECT_EQ((int)marrow::InstanceSlot::NetOffer, 52);

    // Four empty sections keep the client's reader in step; nothing else is written.
    uint8_t bytes[4] = {};
    marrow::BitBuffer out(bytes, 32);
    EXPECT_EQ(system().NetWriteReliable(3, 0, &out), 1);
    // One bit for each section.
    EXPECT_EQ(out.position, 4);
    // Three bits are one short, so the stub writes none of the four rather than leaving a partial
    // message.
    marrow::BitBuffer tiny(bytes, 3);
    system().NetWriteReliable(3, 0, &tiny);
    EXPECT_EQ(tiny.position, 0);
    EXPECT_EQ(system().NetWriteUnreliable(3, 1, &out, 0.0f), 0);
    EXPECT_EQ(out.position, 4);
    EXPECT_EQ(system().ResetStats()[0], 0);
}

}  // namespace
