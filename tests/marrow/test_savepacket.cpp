// The instance savegame packet: round trips, callbacks by position, the length query, and
// packets that do not match their instance, which fail the load and change nothing.
#include <gtest/gtest.h>

#include "marrow/bit_buffer.h"
#include "marrow_fixture.h"

namespace {

// Saves instances into byte packets and loads them into other instances, comparing the state on
// both sides. Callbacks cannot travel as pointers, so a packet refers to them by their position in
// an array the caller supplies; saving and loading must therefore be given the same array. The
// loader checks the identifying text, the part count and the skin entries, and a packet that fails
// returns 0 and leaves the target as it was. The tests share one object with a sequence, two parts
// and two skins.
struct NullCallback : IMarrowCallback {
    bool Notify(intptr_t, intptr_t, float, const void *) override { return true; }
};

class SavePacket : public MarrowFixture {
protected:
    // The order matters: the base fixture comes first, and the model is added before the sequence
    // that uses it is registered. Both skins belong to the one material, which the mismatch test
    // relies on.
    void SetUp() override
    {
        MarrowFixture::SetUp();
        AddModel("Marrow/npc/walk.mrb", BoltModel("walk"));
        object = NewObject();
        object->RegisterSequence("Marrow/npc/walk.MRL", 0);
        object->FinishRegistration(0);  // parts BODY, BOLT
        material = object->RegisterMaterial("cloth");
        // A result of 0 gives no usable material number, so the last existing material is used
        // instead.
        if (!material)
            material = object->NumMaterials();
        object->RegisterSkin(material, "red", 0);
        object->RegisterSkin(material, "blue", 0);
        inst = AsInst(object->CreateInstance());
    }

    // Asks for the length with a null buffer, then writes into a buffer of exactly that size. Both
    // calls need the same callbacks and text, since the length depends on them.
    std::vector<uint8_t> Save(marrow::Inst *from, IMarrowCallback *const *callbacks, int count, const char *ident)
    {
        int length = from->SaveState(nullptr, 0, callbacks, count, ident);
        std::vector<uint8_t> packet(length);
        EXPECT_EQ(from->SaveState(packet.data(), length, callbacks, count, ident), length);
        return packet;
    }

    marrow::Object *object = nullptr;
    marrow::Inst *inst = nullptr;
    int material = 0;
    // Three objects of one type, told apart by address alone.
    NullCallback a, b, c;
};

TEST_F(SavePacket, RoundTripOnASecondInstance)
{
    // A quarter turn with an offset of 5, 6, 7. Its inverse differs from it, so mixing up the two
    // matrices would show.
    float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    inst->SetTransform16(m);
    inst->SetSpeed(7);
    inst->Play(1, 2.0f, 0.25f, 0, 2, 0, 1);
    inst->Pause(2.5f);
    inst->SetTint(1, 0.5f, 0, 1);
    inst->SetPartOnOff(2, 0);
    inst->SetSkin(material, 2, 0);
    inst->SetSkin(material, 1, 2);
    inst->AddNoteCallback(&a, 5);
    inst->AddNoteCallback(&b, 2);
    inst->AddNoteCallback(&c, 5);  // sorted by token, stably: b, a, c
    inst->AddMatrixCallback(&b, 2, 9);
    inst->AddMatrixCallback(&c, 1, 0);  // c is not in the array: dropped
    // Leaving c out drops its note entry and its matrix entry. Of the sorted notes b, a, c the
    // copy gets b with token 2, then a with token 5.
    IMarrowCallback *known[] = {&a, &b};
    std::vector<uint8_t> packet = Save(inst, known, 2, "npc");

    marrow::Inst *copy = AsInst(object->CreateInstance());
    // The result is the id of the instance that was saved, not of the one loaded into, which keeps
    // its own.
    EXPECT_EQ(copy->LoadState(packet.data(), (int)packet.size(), known, 2, "npc"), inst->id);
    EXPECT_NE(copy->id, inst->id);
    EXPECT_EQ(memcmp(copy->transform.m, inst->transform.m, sizeof(m)), 0);
    EXPECT_EQ(memcmp(copy->inverse.m, inst->inverse.m, sizeof(m)), 0);
    EXPECT_EQ(copy->speedStep, 7);
    EXPECT_EQ(copy->sequence, 1);
    EXPECT_EQ(copy->mode, 2);
    EXPECT_EQ(copy->reverse, 1);
    EXPECT_EQ(copy->paused, 1);
    EXPECT_EQ(copy->startTime, inst->startTime);
    EXPECT_EQ(copy->referenceValue, inst->referenceValue);
    EXPECT_EQ(copy->pauseLimit, inst->pauseLimit);
    EXPECT_EQ(copy->cycleDuration, inst->cycleDuration);
    EXPECT_EQ(memcmp(copy->tint, inst->tint, 4), 0);
    EXPECT_EQ(copy->partSwitches, inst->partSwitches);
    EXPECT_EQ(copy->skins, inst->skins);
    EXPECT_EQ(copy->eventTime, inst->eventTime);
    EXPECT_EQ(copy->noteEvents, 1);
    EXPECT_EQ(copy->matrixEvents, 1);
    ASSERT_EQ(copy->noteCallbacks.size(), 2u);  // c was not in the array
    EXPECT_EQ(copy->noteCallbacks[0].callback, &b);
    EXPECT_EQ(copy->noteCallbacks[0].note, 2);
    EXPECT_EQ(copy->noteCallbacks[1].callback, &a);
    ASSERT_EQ(copy->matrixCallbacks.size(), 1u);
    EXPECT_EQ(copy->matrixCallbacks[0].bolt, 2);
    EXPECT_EQ(copy->matrixCallbacks[0].flags, 9);

    // The note callbacks' tokens travel in token order (2, 5, 5) with their positions.
    marrow::BitBuffer in(packet.data(), (int)packet.size() * 8);
    // The packet opens with the identifying text, followed by the saved id in 16 bits.
    EXPECT_EQ(in.ReadString(), "npc");
    EXPECT_EQ(in.ReadBits(16), (uint32_t)inst->id);
}

TEST_F(SavePacket, LengthQueriesAndShortBuffers)
{
    int length = inst->SaveState(nullptr, 0, nullptr, 0, nullptr);
    EXPECT_GT(length, 100);
    std::vector<uint8_t> packet(length);
    // One byte too few is a fatal error, not a shortened packet; the fixture's host turns it into
    // this exception.
    EXPECT_THROW(inst->SaveState(packet.data(), length - 1, nullptr, 0, nullptr), mrb::HostFatalError);
    EXPECT_EQ(inst->SaveState(packet.data(), length, nullptr, 0, nullptr), length);
    EXPECT_EQ(inst->LoadState(packet.data(), 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(inst->LoadState(nullptr, length, nullptr, 0, nullptr), 0);
}

TEST_F(SavePacket, MismatchedPacketsFailCleanly)
{
    inst->SetSkin(material, 1, 0);
    std::vector<uint8_t> good = Save(inst, nullptr, 0, "npc");
    marrow::Inst *target = AsInst(object->CreateInstance());
    // This tint and the empty skin map are the marks that every failed load below must leave
    // untouched.
    target->SetTint(0, 0, 0, 0);

    // Another model: the identifying text or the part count differ.
    AddModel("Marrow/box/walk.mrb", mrb::TriangleModel());
    // One part here against the two of the target. The packet is saved under the matching text
    // "npc", so the load gets past that check and fails on the part count.
    marrow::Object *other = NewObject();
    other->RegisterPart("ONLY");
    std::vector<uint8_t> foreign = Save(AsInst(other->CreateInstance()), nullptr, 0, "npc");

    // A skin of another material, and a part beyond the part count.
    marrow::Inst *odd = AsInst(object->CreateInstance());
    // The map is keyed by material and part and is written directly, to build entries that do not
    // fit the object: skin 1 belongs to the first material, not to the one after it.
    odd->skins[{material + 1, 0}] = 1;
    std::vector<uint8_t> badSkin = Save(odd, nullptr, 0, "npc");
    odd->skins = {{{material, 9}, 1}};
    std::vector<uint8_t> badPart = Save(odd, nullptr, 0, "npc");

    struct Case {
        const char *name;
        std::vector<uint8_t> packet;
        const char *ident;
        const char *message;
    } cases[] = {
        {"ident", good, "other", "Inst has different model than expected"},
        {"parts", foreign, "npc", "Number of parts mismatch in savegame"},
        {"skin", badSkin, "npc", "Skin mismatch in savegame"},
        {"part", badPart, "npc", "Part mismatch in savegame"},
    };
    // All cases load into the same target, so a partial change made by one would still be seen in
    // the next. The printed text is cleared so that the message found belongs to this case.
    for (const Case &c : cases) {
        host.printed.clear();
        EXPECT_EQ(target->LoadState(c.packet.data(), (int)c.packet.size(), nullptr, 0, c.ident), 0) << c.name;
        EXPECT_NE(host.printed.find(c.message), std::string::npos) << c.name << ": " << host.printed;
        EXPECT_EQ(target->tint[0], 0) << c.name;  // unchanged
        EXPECT_TRUE(target->skins.empty()) << c.name;
    }
    // A packet cut short reads zeros past its end; its skin entry then fails.
    std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
    EXPECT_EQ(target->LoadState(cut.data(), (int)cut.size(), nullptr, 0, "npc"), 0);
    // The failed loads have not spoiled the target: it still accepts the whole packet, including
    // the skin entry set at the start.
    EXPECT_EQ(target->LoadState(good.data(), (int)good.size(), nullptr, 0, "npc"), inst->id);
    EXPECT_EQ(target->skins, inst->skins);
}

}  // namespace
