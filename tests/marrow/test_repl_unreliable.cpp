// Replication's unreliable stream: offers, deltas against acknowledged frames, the server's
// history, the client's bases and children, and malformed messages.
#include <gtest/gtest.h>

#include "repl_fixture.h"

namespace {

class ReplUnreliable : public ReplFixture {
protected:
    void SetUp() override
    {
        ReplFixture::SetUp();
        object = ServerObject();
        inst = AsInst(object->CreateInstance());
        inst->Play(1, 0.0f, 0.0f, 0, 0, 0, 0);
        Server().NetClientConnected(0);
        SyncReliable(0);
        Client().ClientStartAccepting();
    }

    // The frame difference of the first record of a message.
    static uint32_t FirstDifference(std::vector<uint8_t> block)
    {
        marrow::BitBuffer in(block.data(), (int32_t)block.size() * 8);
        if (!in.ReadShort())
            return 0xFFFFFFFF;
        in.ReadShort();
        return in.ReadLong();
    }

    marrow::Object *object = nullptr;
    marrow::Inst *inst = nullptr;
};

TEST_F(ReplUnreliable, OfferRules)
{
    Server().NetBeginFrame(0, 1);
    EXPECT_EQ(inst->NetOffer(1.0f), inst->id);
    marrow::Inst *idle = AsInst(object->CreateInstance());
    EXPECT_EQ(idle->NetOffer(1.0f), 0);  // no sequence and no parent

    // An object whose definition is not yet delivered offers nothing, nor do its parents.
    marrow::Object *late = ServerObject();
    marrow::Inst *child = AsInst(late->CreateInstance());
    child->Play(1, 0, 0, 0, 0, 0, 0);
    inst->AttachChild(2, child, 0);
    EXPECT_EQ(child->NetOffer(1.0f), 0);
    EXPECT_EQ(inst->NetOffer(2.0f), 0);
    ClientReliable(Reliable(0));
    EXPECT_EQ(inst->NetOffer(2.0f), 0);  // written but not yet delivered
    Server().NetReliableDelivered(0);

    // Offered as a child and on its own: one record, children first.
    Server().NetBeginFrame(0, 2);
    EXPECT_EQ(inst->NetOffer(2.0f), inst->id);
    EXPECT_EQ(child->NetOffer(0.5f), child->id);
    auto &offers = Server().Replication()->clients[0].offers;
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers.begin()->second, child->id);
    EXPECT_FLOAT_EQ(offers.begin()->first, 1.9f);
    // Other systems and a frame without a current client offer nothing.
    Server().NetWriteUnreliable(0, 2, nullptr, 0.0f);
    marrow::Inst *remote = AsInst(Client().CreateInstanceFor(static_cast<marrow::Object *>(Client().FindObject(object->id)), 0));
    EXPECT_EQ(remote->NetOffer(1.0f), 0);
}

TEST_F(ReplUnreliable, BaselineThenAcknowledgedDeltas)
{
    std::vector<uint8_t> first = Frame(0, 1, 0.0f, {inst});
    EXPECT_EQ(FirstDifference(first), 0u);  // against the baseline
    ClientFrame(1, 0.0f, first);
    marrow::Inst *remote = ClientInst(inst->id);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->sequence, 1);
    EXPECT_EQ(remote->object, Client().FindObject(object->id));

    // Unchanged and known, nothing acknowledged: written again, as the first record may be lost.
    EXPECT_EQ(FirstDifference(Frame(0, 2, 0.1f, {inst})), 0u);
    // Changed, nothing acknowledged yet: against the baseline.
    inst->SetTint(0.5f, 1, 1, 1);
    std::vector<uint8_t> second = Frame(0, 3, 0.2f, {inst});
    EXPECT_EQ(FirstDifference(second), 0u);
    ClientFrame(3, 0.2f, second);
    Server().NetAcknowledge(0, 3);
    EXPECT_EQ(inst->netAcks[0], 3);
    // Unchanged against the acknowledged frame: nothing but the terminator.
    std::vector<uint8_t> nothing = Frame(0, 4, 0.3f, {inst});
    ASSERT_EQ(nothing.size(), 1u);
    EXPECT_EQ(nothing[0], 0);

    inst->SetTint(0.25f, 1, 1, 1);
    std::vector<uint8_t> changed = Frame(0, 6, 0.5f, {inst});
    EXPECT_EQ(FirstDifference(changed), 3u);
    ClientFrame(6, 0.5f, changed);
    EXPECT_EQ(remote->tint[0], inst->tint[0]);
    EXPECT_EQ(Client().TakeNetError(), "");

    // After acknowledging "everything lost", the next write is against the baseline.
    Server().NetAcknowledge(0, -1);
    EXPECT_EQ(FirstDifference(Frame(0, 7, 0.6f, {inst})), 0u);
}

TEST_F(ReplUnreliable, HistoryStaysBoundedWithoutAcknowledgements)
{
    Server().NetAcknowledge(0, 0);
    ClientFrame(1, 0, Frame(0, 1, 0, {inst}));
    Server().NetAcknowledge(0, 1);
    for (int frame = 2; frame < 40; frame++) {
        inst->SetTint((float)frame / 50.0f, 1, 1, 1);
        std::vector<uint8_t> block = Frame(0, frame, frame * 0.1f, {inst});
        // The acknowledged frame 1 is the base until it ages out of the 20 kept states.
        EXPECT_EQ(FirstDifference(block), frame <= 21 ? (uint32_t)(frame - 1) : 0u) << frame;
        EXPECT_LE(inst->netHistory.size(), 20u);
    }
    EXPECT_EQ(inst->netHistory.size(), 20u);
}

TEST_F(ReplUnreliable, MissingBaseFallsBackToTheBaseline)
{
    ClientFrame(1, 0, Frame(0, 1, 0, {inst}));
    Server().NetAcknowledge(0, 1);
    inst->SetTint(0, 0, 0, 1);
    std::vector<uint8_t> block = Frame(0, 5, 0.5f, {inst});
    Client().Replication()->histories.clear();
    host.printed.clear();
    ClientFrame(5, 0.5f, block);
    EXPECT_NE(host.printed.find("Marrow :missing delta base 1 for instance " + std::to_string(inst->id)),
              std::string::npos);
    EXPECT_EQ(Client().TakeNetError(), "");
}

TEST_F(ReplUnreliable, RecordThatDoesNotFitEndsTheMessage)
{
    marrow::Inst *other = AsInst(object->CreateInstance());
    other->Play(2, 0, 0, 0, 0, 0, 0);
    Server().NetBeginFrame(0, 1);
    inst->NetOffer(1.0f);
    other->NetOffer(2.0f);
    std::vector<uint8_t> buffer(5, 0);
    marrow::BitBuffer out(buffer.data(), 40);
    EXPECT_EQ(Server().NetWriteUnreliable(0, 1, &out, 0.0f), 1);
    EXPECT_FALSE(out.overflow);
    Server().NetCommitFrame(0, 1);
    auto &record = Server().Replication()->clients[0];
    EXPECT_EQ(record.frameOffers[1], std::vector<int>{inst->id});
    EXPECT_FALSE(record.knownInstances.count(other->id));
    ClientFrame(1, 0, std::vector<uint8_t>(buffer.begin(), buffer.begin() + (out.position + 7) / 8));
    EXPECT_EQ(Client().TakeNetError(), "");
    EXPECT_NE(ClientInst(inst->id), nullptr);
    EXPECT_EQ(ClientInst(other->id), nullptr);
}

TEST_F(ReplUnreliable, ChildrenFollowTheirParent)
{
    marrow::Inst *child = AsInst(object->CreateInstance());
    inst->AttachChild(2, child, 1);
    ClientFrame(1, 0, Frame(0, 1, 0, {inst}));
    marrow::Inst *remoteParent = ClientInst(inst->id), *remoteChild = ClientInst(child->id);
    ASSERT_NE(remoteChild, nullptr);
    EXPECT_EQ(remoteChild->parent, remoteParent);
    EXPECT_EQ(remoteChild->attachBolt, 1);
    ASSERT_EQ(remoteParent->children.size(), 1u);
    EXPECT_EQ(remoteParent->children[0].bolt, 2);

    // A record naming its parent as its child is refused rather than closing a loop.
    remoteChild->children.clear();
    marrow::InstState looped = child->CaptureNetState();
    looped.children[inst->id] = 1;
    std::vector<uint8_t> bytes(256, 0);
    marrow::BitBuffer out(bytes.data(), 2048);
    out.WriteShort((uint32_t)child->id);
    out.WriteShort((uint32_t)object->id);
    out.WriteLong(0);
    marrow::WriteInstState(out, looped, object->netBaseline, 0.0f, marrow::NetBitWidths::For(*object));
    out.WriteShort(0);
    host.printed.clear();
    ClientFrame(2, 0, bytes);
    EXPECT_NE(host.printed.find("refused child loop"), std::string::npos);
    EXPECT_EQ(remoteParent->parent, nullptr);
    EXPECT_EQ(Client().TakeNetError(), "");
}

TEST_F(ReplUnreliable, MalformedMessagesAreConnectionErrors)
{
    std::vector<uint8_t> good = Frame(0, 1, 0.0f, {inst});
    for (size_t cut = 0; cut < good.size(); cut++) {
        ClientFrame(1, 0.0f, std::vector<uint8_t>(good.begin(), good.begin() + cut));
        EXPECT_EQ(Client().TakeNetError(), "Marrow :Delta underflowed") << cut;
    }
    struct Case {
        uint32_t object;
        const char *error;
    } cases[] = {{0, "Marrow :Null object to create remote instance from."},
                 {77, "Marrow :No object found to create remote instance from."}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes(16, 0);
        marrow::BitBuffer out(bytes.data(), 128);
        out.WriteShort(500);
        out.WriteShort(c.object);
        out.WriteLong(0);
        ClientFrame(1, 0, bytes);
        EXPECT_EQ(Client().TakeNetError(), c.error);
    }
    // A delta against a frame far back makes the client keep more than 1000 states.
    for (int frame = 1; frame <= 1002; frame++) {
        std::vector<uint8_t> bytes(64, 0);
        marrow::BitBuffer out(bytes.data(), 512);
        out.WriteShort((uint32_t)inst->id);
        out.WriteShort((uint32_t)object->id);
        out.WriteLong((uint32_t)frame);  // base frame 0, never present
        marrow::WriteInstState(out, inst->CaptureNetState(), object->netBaseline, 0.0f,
                               marrow::NetBitWidths::For(*object));
        out.WriteShort(0);
        ClientFrame(frame, 0, bytes);
    }
    EXPECT_EQ(Client().TakeNetError(), "Marrow :More than 1000 unacked deltas from server");
}

}  // namespace
