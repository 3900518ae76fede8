// Replication end to end: the server and client systems over a lossy, reordering, delaying
// in-process channel with the connection layer's rules (older packets dropped, one reliable
// block in flight until acknowledged), while the server's world changes; after the channel
// settles the client's objects and instances match the server's.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <set>

#include "repl_fixture.h"

namespace {

// One server message. The reliable block is repeated in successive packets until it is
// acknowledged, while the unreliable part is built anew for each frame and is never sent again.
struct ServerPacket {
    int sequence;
    int reliableSequence;  // 0: none
    std::vector<uint8_t> reliable;
    int frame;
    float time;
    std::vector<uint8_t> unreliable;
};

// The client's answer: the newest reliable block it has taken and the newest frame it has decoded,
// both 0 until there is one.
struct ClientPacket {
    int sequence;
    int reliableAck;
    int frameAck;
};

// Packets in flight: each is lost, or delivered after a random delay (so they reorder).
template <class Packet>
class LossyLink {
public:
    // Both links draw from the fixture's generator, so loss, delay and world changes follow from
    // the one seed. The generator must outlive the link.
    LossyLink(std::mt19937 &random) : random_(random) {}
    void Send(Packet packet, int now, bool clean)
    {
        // A quarter of the packets vanish while the channel is not clean.
        if (!clean && random_() % 100 < 25)
            return;
        // The delay is 1 to 4 ticks, never 0. A packet sent at tick 10 with delay 4 arrives at 14,
        // after one sent at tick 11 with delay 1, which arrives at 12.
        int delay = clean ? 1 : 1 + (int)(random_() % 4);
        queue_.push_back({now + delay, std::move(packet)});
    }
    std::vector<Packet> Arrivals(int now)
    {
        std::vector<Packet> out;
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->first <= now) {
                out.push_back(std::move(it->second));
                // erase already returns the next element, so the iterator must not be stepped
                // again in this branch.
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    bool Empty() const { return queue_.empty(); }

private:
    std::mt19937 &random_;
    std::deque<std::pair<int, Packet>> queue_;
};

class ReplChannel : public ReplFixture, public testing::WithParamInterface<unsigned> {
protected:
    static constexpr int kClient = 2;

    void SetUp() override
    {
        ReplFixture::SetUp();
        // Seeding has to come before NewWorldObject, which draws random numbers. The client
        // connects before the world is filled, so the definitions reach it through the queue for
        // later objects.
        random.seed(GetParam());
        Server().NetClientConnected(kClient);
        Client().ClientStartAccepting();
        for (int i = 0; i < 3; i++)
            NewWorldObject();
    }

    marrow::Inst *NewInstance(marrow::Object *object)
    {
        marrow::Inst *inst = AsInst(object->CreateInstance());
        inst->Play(1 + (int)(random() % 2), time, 0.0f, 0, (int)(random() % 3), 0, 0);
        return inst;
    }

    void NewWorldObject()
    {
        marrow::Object *object = ServerObject();
        object->RegisterMaterial("mat");
        object->RegisterSkin(1, "Marrow/npc/red.tga", 0);
        object->RegisterSkin(1, "Marrow/npc/blue.tga", 0);
        int count = 1 + (int)(random() % 3);
        for (int i = 0; i < count; i++)
            NewInstance(object);
    }

    // Copies the pointers, attached children included, so a caller can change the world without
    // disturbing a live iterator. The list is stale once an instance is destroyed.
    std::vector<marrow::Inst *> ServerInstances()
    {
        std::vector<marrow::Inst *> list;
        for (auto &entry : Server().Instances())
            list.push_back(entry.second);
        return list;
    }

    // Returns null when there are no instances, which also avoids a modulo by zero; Mutate tests
    // for it before use.
    marrow::Inst *Pick()
    {
        auto list = ServerInstances();
        return list.empty() ? nullptr : list[random() % list.size()];
    }

    // Climbs from node to its topmost parent. It is also true when both are the same instance, so
    // the attach case refuses self-attachment as well as cycles, on which this climb would never
    // end.
    static bool InSubtree(marrow::Inst *root, marrow::Inst *node)
    {
        for (marrow::Inst *up = node; up; up = up->parent)
            if (up == root)
                return true;
        return false;
    }

    // One random change of the server's world.
    void Mutate()
    {
        marrow::Inst *inst = Pick();
        switch (random() % 12) {
        case 0:
            if (Server().Objects().size() < 8)
                NewWorldObject();
            break;
        case 1:
            // At least one object is kept. Destroying an object takes its instances along, so inst
            // may be gone afterwards and must not be touched.
            if (Server().Objects().size() > 1) {
                auto it = Server().Objects().begin();
                std::advance(it, random() % Server().Objects().size());
                it->second->Destroy();
            }
            break;
        case 2:
            if (inst && Server().Instances().size() > 2)
                inst->Destroy();
            break;
        case 3: {
            marrow::Inst *parent = Pick();
            if (inst && parent && !InSubtree(inst, parent))
                parent->AttachChild(1 + (int)(random() % 2), inst, (int)(random() % 3));
            break;
        }
        case 4:
            if (inst && inst->parent)
                inst->parent->DetachChild(inst);
            break;
        case 5:
            if (inst)
                inst->SetTint((random() % 5) / 4.0f, 1.0f, (random() % 3) / 2.0f, 1.0f);
            break;
        case 6:
            if (inst) {
                float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                // Steps of 1/16 between -62.5 and 62.4375 fit the quantised translation form
                // exactly, while 300.5 on the next axis forces the full float form.
                m[12] = (float)((int)(random() % 2000) - 1000) / 16.0f;
                m[13] = random() % 2 ? 300.5f : 2.0f;
                inst->SetTransform16(m);
            }
            break;
        case 7:
            if (inst)
                inst->Play(1 + (int)(random() % 2), time, 0.0f, 1, (int)(random() % 3), 0, (int)(random() % 2));
            break;
        case 8:
            if (inst)
                inst->SetPartOnOff(1 + (int)(random() % 2), (int)(random() % 2));
            break;
        case 9:
            if (inst) {
                if (random() % 2)
                    inst->SetSkin(1, 1 + (int)(random() % 2), (int)(random() % 3));
                else
                    inst->RemoveSkin(1, (int)(random() % 3), 0);
            }
            break;
        case 10:
            if (inst) {
                if (inst->paused)
                    inst->Resume(time);
                else
                    inst->Pause(time);
            }
            break;
        case 11:
            if (inst)
                NewInstance(inst->object);
            break;
        }
    }

    // One tick of both ends: the server's frame and sends, the client's reads and acks.
    void Tick(bool clean)
    {
        // The order within a tick matters: the server takes acknowledgements, refills the reliable
        // slot if it is free and sends; then the client reads and answers. As delays are at least
        // 1, nothing sent in a tick is read in the same tick.
        now++;
        frame++;
        time = frame * 0.1f;
        for (const ClientPacket &p : toServer.Arrivals(now)) {
            if (p.sequence <= serverIncoming)
                continue;  // the connection layer drops older and repeated packets
            serverIncoming = p.sequence;
            // Only the acknowledgement of the block in flight frees the slot. With block 7 in
            // flight, a client still reporting 6 changes nothing, and 7 goes out again.
            if (inflightSequence && p.reliableAck == inflightSequence) {
                inflight.clear();
                inflightSequence = 0;
                Server().NetReliableDelivered(kClient);
            }
            Server().NetAcknowledge(kClient, p.frameAck);
        }
        // While a block is unacknowledged no new one is built, so later changes wait in the
        // server's record for this client.
        if (!inflightSequence && Server().NetReliablePending(kClient)) {
            inflight = Reliable(kClient, 160);
            inflightSequence = ++reliableCounter;
        }
        ServerPacket packet;
        packet.sequence = ++serverOutgoing;
        packet.reliableSequence = inflightSequence;
        // Copied rather than moved, because the same bytes may be needed for the next packet.
        packet.reliable = inflight;
        packet.frame = frame;
        packet.time = time;
        // Only instances without a parent are offered, yet ExpectSameWorld looks for attached ones
        // too, so they have to arrive through their parents.
        std::vector<marrow::Inst *> roots;
        for (marrow::Inst *inst : ServerInstances())
            if (!inst->parent)
                roots.push_back(inst);
        // A changing order keeps the size limit from favouring the same instances in each frame.
        std::shuffle(roots.begin(), roots.end(), random);
        packet.unreliable = Frame(kClient, frame, time, roots, 600);
        toClient.Send(std::move(packet), now, clean);

        for (ServerPacket &p : toClient.Arrivals(now)) {
            if (p.sequence <= clientIncoming)
                continue;
            clientIncoming = p.sequence;
            // A repeated block is decoded once, and sequence 0, meaning no block, never passes.
            // The block is read before the frame of the same packet, since the frame may use
            // objects it defines.
            if (p.reliableSequence > clientReliable) {
                clientReliable = p.reliableSequence;
                ClientReliable(p.reliable);
            }
            ClientFrame(p.frame, p.time, p.unreliable);
            // A fatal assertion leaves only Tick, so the test body checks HasFatalFailure after
            // the call. The frame below counts as acknowledged only once it has decoded without an
            // error.
            ASSERT_EQ(Client().TakeNetError(), "") << "frame " << p.frame;
            clientFrame = p.frame;
        }
        // An answer goes out even when nothing arrived, so a lost acknowledgement is made good by
        // a later one.
        toServer.Send({++clientOutgoing, clientReliable, clientFrame}, now, clean);
    }

    void ExpectSameWorld()
    {
        EXPECT_EQ(Client().Objects().size(), Server().Objects().size());
        for (auto &entry : Server().Objects())
            EXPECT_NE(Client().FindObject(entry.first), nullptr) << "object " << entry.first;
        EXPECT_EQ(Client().Instances().size(), Server().Instances().size());
        for (marrow::Inst *s : ServerInstances()) {
            marrow::Inst *c = ClientInst(s->id);
            ASSERT_NE(c, nullptr) << "instance " << s->id << " object " << s->object->id << " parent "
                                  << (s->parent ? s->parent->id : 0) << " seq " << s->sequence << " known "
                                  << Server().Replication()->clients[kClient].knownInstances.count(s->id)
                                  << " client object " << (Client().FindObject(s->object->id) != nullptr);
            // Client objects and instances carry the server's id negated, which is why the ids of
            // children and parents are negated below before they are compared.
            EXPECT_EQ(c->object->id, -s->object->id);
            marrow::InstState a = s->CaptureNetState(), b = c->CaptureNetState();
            EXPECT_EQ(a.on, b.on);
            EXPECT_EQ(a.speedStep, b.speedStep);
            EXPECT_EQ(a.paused, b.paused);
            EXPECT_EQ(a.reverse, b.reverse);
            EXPECT_EQ(a.sequence, b.sequence);
            EXPECT_EQ(a.mode, b.mode);
            EXPECT_EQ(a.attachBolt, b.attachBolt);
            // Times travel in steps of 1/120, so they are compared with a tolerance: one step for
            // the reference and two for the start time, plus a little for float error.
            EXPECT_NEAR(a.referenceValue, b.referenceValue, 1.01f / 120.0f) << s->id;
            EXPECT_NEAR(a.startTime, b.startTime, 2.01f / 120.0f) << s->id;
            EXPECT_EQ(memcmp(a.tint, b.tint, 4), 0) << s->id;
            for (int i = 0; i < 16; i++)
                EXPECT_NEAR(a.transform.m[i], b.transform.m[i], 1e-4f) << s->id << " " << i;
            EXPECT_EQ(a.partSwitches, b.partSwitches) << s->id;
            EXPECT_EQ(a.skins, b.skins) << s->id;
            std::map<int, int> children;
            for (const marrow::Inst::Child &child : c->children)
                children[-child.instance->id] = child.bolt;
            EXPECT_EQ(children, a.children) << s->id;
            EXPECT_EQ(c->parent ? -c->parent->id : 0, s->parent ? s->parent->id : 0) << s->id;
        }
    }

    std::mt19937 random;
    LossyLink<ServerPacket> toClient{random};
    LossyLink<ClientPacket> toServer{random};
    int now = 0, frame = 0;
    float time = 0;
    int serverOutgoing = 0, serverIncoming = 0, clientOutgoing = 0, clientIncoming = 0;
    std::vector<uint8_t> inflight;
    // The counters are raised before use, so real numbers start at 1 and 0 can stand for "none".
    int inflightSequence = 0, reliableCounter = 0, clientReliable = 0, clientFrame = 0;
};

TEST_P(ReplChannel, ClientMatchesServerAfterTheChannelSettles)
{
    for (int tick = 0; tick < 300; tick++) {
        if (random() % 3 == 0)
            Mutate();
        if (tick % 50 == 20)  // a burst of changes within one frame
            for (int k = 0; k < 6; k++)
                Mutate();
        Tick(false);
        if (HasFatalFailure())
            return;
    }
    // The world stands still while the channel drains. On a clean link a block sent at tick t is
    // read at t + 1 and its acknowledgement at t + 2, when the next block leaves, so 40 ticks
    // carry about 20 blocks.
    for (int tick = 0; tick < 40; tick++)
        Tick(true);
    ExpectSameWorld();
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReplChannel, testing::Range(1u, 13u));

}  // namespace
