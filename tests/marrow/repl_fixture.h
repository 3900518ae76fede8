// Shared set-up of the replication tests: a server object over a small model, bit strings of
// written buffers, and the moves of reliable and unreliable blocks between the two systems.
#pragma once
#include <string>
#include <vector>

#include "marrow/bit_buffer.h"
#include "marrow/state_code.h"
#include "marrow_fixture.h"

// The first `bits` bits of a buffer as '0'/'1' characters, in wire order.
inline std::string BitString(const uint8_t *data, int bits)
{
    std::string text;
    for (int i = 0; i < bits; i++)
        text.push_back(((data[i >> 3] >> (i & 7)) & 1) ? '1' : '0');
    return text;
}

// value in `count` bits, least significant first.
inline std::string Field(uint32_t value, int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text.push_back(((value >> i) & 1) ? '1' : '0');
    return text;
}

class ReplFixture : public MarrowFixture {
protected:
    void SetUp() override
    {
        MarrowFixture::SetUp();
        mrb::File walk = BoltModel("walk");
        walk.sequences.push_back(walk.sequences[0]);
        walk.sequences[1].name = "run";
        walk.sequences[1].frameCount = 5;
        AddModel("Marrow/npc/walk.mrb", walk);
    }

    marrow::System &Server() { return Sys(marrow::SYSTEM_SERVER); }
    marrow::System &Client() { return Sys(marrow::SYSTEM_CLIENT); }

    // A server object with the sequences WALK and RUN and the parts BODY and BOLT.
    marrow::Object *ServerObject()
    {
        marrow::Object *object = NewObject();
        object->RegisterSequence("Marrow/npc/walk.MRL", 0);
        object->RegisterSequence("Marrow/npc/run.MRL", 0);
        object->FinishRegistration(0);
        return object;
    }

    // One reliable block for the client, at most `bytes` long.
    std::vector<uint8_t> Reliable(int client, int bytes = 1400, int *done = nullptr)
    {
        std::vector<uint8_t> buffer(bytes, 0);
        marrow::BitBuffer out(buffer.data(), bytes * 8);
        int result = Server().NetWriteReliable(client, 0, &out);
        if (done)
            *done = result;
        EXPECT_FALSE(out.overflow);
        buffer.resize((out.position + 7) / 8);
        return buffer;
    }

    void ClientReliable(std::vector<uint8_t> block)
    {
        marrow::BitBuffer in(block.data(), (int32_t)block.size() * 8);
        Client().ClientReadReliable(0, &in, 0);
    }

    // Sends every pending reliable block, delivered at once.
    void SyncReliable(int client)
    {
        while (Server().NetReliablePending(client))
            ClientReliable(Reliable(client));
        Server().NetReliableDelivered(client);
    }

    // One frame for a client: the instances offered, written, committed.
    std::vector<uint8_t> Frame(int client, int frame, float time, const std::vector<marrow::Inst *> &offers,
                               int bytes = 1400)
    {
        Server().NetBeginFrame(client, frame);
        for (marrow::Inst *inst : offers)
            inst->NetOffer(1.0f);
        std::vector<uint8_t> buffer(bytes, 0);
        marrow::BitBuffer out(buffer.data(), bytes * 8);
        Server().NetWriteUnreliable(client, frame, &out, time);
        Server().NetCommitFrame(client, frame);
        buffer.resize((out.position + 7) / 8);
        return buffer;
    }

    void ClientFrame(int frame, float time, std::vector<uint8_t> block)
    {
        marrow::BitBuffer in(block.data(), (int32_t)block.size() * 8);
        Client().ClientReadUnreliable(frame, &in, time);
    }

    marrow::Inst *ClientInst(int serverId)
    {
        return AsInst(Client().FindInstance(serverId));
    }
};
