// Replication's reliable stream: string entries, object definitions, removals, block limits,
// the client's queue, and malformed blocks, which end the connection and never the program.
#include <gtest/gtest.h>

#include "repl_fixture.h"

namespace {

class ReplReliable : public ReplFixture {};

TEST_F(ReplReliable, FreshRecordWithNothingWritesFourZeroBits)
{
    Server().NetClientConnected(0);
    int done = 0;
    std::vector<uint8_t> block = Reliable(0, 64, &done);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0], 0);
    EXPECT_TRUE(done);
    EXPECT_FALSE(Server().NetReliablePending(0));
    // Other systems and unknown clients write nothing and report done.
    EXPECT_EQ(Client().NetWriteReliable(0, 0, nullptr), 1);
    EXPECT_EQ(Server().NetWriteReliable(5, 0, nullptr), 1);
    EXPECT_FALSE(Server().NetReliablePending(5));
}

TEST_F(ReplReliable, ObjectDefinitionReachesTheClient)
{
    marrow::Object *object = ServerObject();
    object->RegisterMaterial("skin_a");
    object->RegisterSkin(1, "Marrow/npc/red.tga", 0);
    object->RegisterSkin(1, "Marrow/npc/blue.tga", 0);
    marrow::Inst *inst = AsInst(object->CreateInstance());
    inst->SetPartOnOff(2, 0);
    inst->SetTint(1, 0, 0, 1);
    Server().NetClientConnected(3);
    EXPECT_TRUE(Server().NetReliablePending(3));
    ClientReliable(Reliable(3));
    Client().ClientStartAccepting();
    EXPECT_EQ(Client().TakeNetError(), "");

    marrow::Object *remote = static_cast<marrow::Object *>(Client().FindObject(object->id));
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->id, -object->id);
    EXPECT_TRUE(remote->remote);
    ASSERT_EQ(remote->NumSequences(), 2);
    EXPECT_EQ(remote->Sequences()[1].name, "MARROW/NPC/RUN.MRL");
    EXPECT_EQ(remote->NumParts(), object->NumParts());
    EXPECT_EQ(remote->NumNotes(), object->NumNotes());
    ASSERT_EQ(remote->NumSkins(), 2);
    EXPECT_EQ(remote->Skins()[1].name, "MARROW/NPC/BLUE");
    EXPECT_EQ(remote->SkinMaterial(2), 1);
    // The baseline is the first instance's snapshot.
    EXPECT_TRUE(remote->definitionBuilt);
    EXPECT_EQ(remote->netBaseline.partSwitches, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(remote->netBaseline.tint[1], 0);
    auto &widths = Client().Replication()->objectWidths[remote->id];
    EXPECT_EQ(widths.widths.sequenceBits, 2);
    EXPECT_EQ(widths.parts, 2);
}

TEST_F(ReplReliable, SkinMaterialBits)
{
    marrow::Object *object = NewObject();
    object->RegisterSkin(0, "zero", 0);  // material 0 keeps the long 0 form
    object->RegisterSkin(0, "again", 0);
    Server().NetClientConnected(0);
    std::vector<uint8_t> block = Reliable(0);
    std::string bits = BitString(block.data(), (int)block.size() * 8);
    // strings: index 1 "ZERO", 2 "AGAIN", each with a 1-bit presence and the short index.
    size_t definition = bits.find("1" "00" + Field(object->id, 4) + "0" "0" "0" "0");
    ASSERT_NE(definition, std::string::npos);
    // After the id and four empty lists: two skins, 1 then 1,00,0000, index delta 1; 0, delta 0.
    std::string skins = "1" "00" + Field(2, 4) + "1" "1" "00" "0000" "1" "00" + Field(1, 4) + "0" "0";
    EXPECT_EQ(bits.substr(definition + 11, skins.size()), skins);
    ClientReliable(block);
    Client().ClientStartAccepting();
    marrow::Object *remote = static_cast<marrow::Object *>(Client().FindObject(object->id));
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->Skins()[0].name, "ZERO");
    EXPECT_EQ(remote->Skins()[1].name, "AGAIN");
}

TEST_F(ReplReliable, SmallBlocksCarryStringsFirstThenTheDefinition)
{
    Server().NetClientConnected(0);
    EXPECT_EQ(Reliable(0).size(), 1u);
    marrow::Object *object = ServerObject();  // created after the connection: queued
    EXPECT_TRUE(Server().NetReliablePending(0));
    // Too small for the first string: only the terminators.
    std::vector<uint8_t> tiny = Reliable(0, 2);
    EXPECT_EQ(BitString(tiny.data(), 4), "0000");
    EXPECT_TRUE(Server().NetReliablePending(0));
    // Room for the strings but not the definition as well: strings go first.
    std::vector<std::vector<uint8_t>> blocks;
    int guard = 0;
    while (Server().NetReliablePending(0) && guard++ < 100)
        blocks.push_back(Reliable(0, 24));
    EXPECT_GT(blocks.size(), 2u);
    for (auto &block : blocks)
        ClientReliable(block);
    Client().ClientStartAccepting();
    EXPECT_EQ(Client().TakeNetError(), "");
    ASSERT_NE(Client().FindObject(object->id), nullptr);
    EXPECT_EQ(Client().Replication()->strings.Count(), Server().Strings().Count());
}

TEST_F(ReplReliable, RemovalsOnlyForSentDefinitions)
{
    Server().NetClientConnected(0);
    marrow::Object *early = ServerObject();
    int earlyId = early->id;
    early->Destroy();  // never sent: no removal
    EXPECT_TRUE(Server().Replication()->clients[0].objectRemovals.empty());
    marrow::Object *object = ServerObject();
    IMarrowInst *inst = object->CreateInstance();
    SyncReliable(0);
    Client().ClientStartAccepting();
    ASSERT_NE(Client().FindObject(object->id), nullptr);
    EXPECT_EQ(Client().FindObject(earlyId == object->id ? 999 : earlyId), nullptr);

    // The instance reached the client through a frame; its destruction is announced.
    AsInst(inst)->Play(1, 0, 0, 0, 0, 0, 0);
    ClientFrame(1, 0.0f, Frame(0, 1, 0.0f, {AsInst(inst)}));
    ASSERT_NE(ClientInst(inst->GetInstanceId()), nullptr);
    int instId = inst->GetInstanceId();
    object->Destroy();
    auto &record = Server().Replication()->clients[0];
    EXPECT_EQ(record.objectRemovals.size(), 1u);
    EXPECT_EQ(record.instanceRemovals.size(), 1u);
    SyncReliable(0);
    EXPECT_EQ(Client().FindObject(object == nullptr ? 0 : earlyId), nullptr);
    EXPECT_EQ(ClientInst(instId), nullptr);
    EXPECT_TRUE(Client().Objects().empty());
}

TEST_F(ReplReliable, BlocksBeforeAcceptingAreDecodedInOrder)
{
    marrow::Object *a = ServerObject();
    Server().NetClientConnected(0);
    ClientReliable(Reliable(0));
    marrow::Object *b = ServerObject();
    ClientReliable(Reliable(0));
    EXPECT_TRUE(Client().Objects().empty());
    EXPECT_GT(Client().ClientReliableSize(), 8);
    const uint8_t *queue = (const uint8_t *)Client().ClientReliableData();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue[1] | queue[2] | queue[3], 0);  // a little-endian 32-bit count first
    Client().ClientStartAccepting();
    EXPECT_NE(Client().FindObject(a->id), nullptr);
    EXPECT_NE(Client().FindObject(b->id), nullptr);
    // A null buffer is ignored; an empty system reports an empty queue.
    Client().ClientReadReliable(0, nullptr, 0);
    EXPECT_EQ(Sys(marrow::SYSTEM_MENU).ClientReliableSize(), 0);
    EXPECT_EQ(Sys(marrow::SYSTEM_MENU).ClientReliableData(), nullptr);
}

TEST_F(ReplReliable, ResendAllAndReusedObjectIds)
{
    marrow::Object *object = ServerObject();
    Server().NetClientConnected(0);
    SyncReliable(0);
    Client().ClientStartAccepting();
    int id = object->id;
    // A destroyed object whose id is reused at once: the removal goes before the definition.
    object->Destroy();
    marrow::Object *reused = NewObject();
    reused->RegisterPart("ONLY");
    ASSERT_EQ(reused->id, id);
    SyncReliable(0);
    marrow::Object *remote = static_cast<marrow::Object *>(Client().FindObject(id));
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->NumParts(), 1);
    EXPECT_EQ(remote->NumSequences(), 0);

    Server().NetResendAll();  // a level change: everything again
    EXPECT_TRUE(Server().NetReliablePending(0));
    EXPECT_EQ(Server().Replication()->clients[0].lastString, 0);
}

TEST_F(ReplReliable, MalformedBlocksAreConnectionErrors)
{
    marrow::Object *object = ServerObject();
    object->CreateInstance();
    Server().NetClientConnected(0);
    std::vector<uint8_t> block = Reliable(0);
    ASSERT_GT(block.size(), 20u);
    // Every cut of a real block runs out inside a section.
    for (size_t cut = 0; cut < block.size(); cut++) {
        ClientReliable(std::vector<uint8_t>(block.begin(), block.begin() + cut));
        Client().ClientStartAccepting();
        std::string error = Client().TakeNetError();
        EXPECT_TRUE(error == "Marrow :Reliable underflowed" || error == "Marrow :StringTable underflowed")
            << cut << ": " << error;
        EXPECT_EQ(Client().TakeNetError(), "");
        Client().Reset();
    }
    ClientReliable(block);
    Client().ClientStartAccepting();
    EXPECT_EQ(Client().TakeNetError(), "");
}

TEST_F(ReplReliable, NamesClimbingOutOfTheFolderAreRefused)
{
    marrow::Object *object = NewObject();
    object->RegisterSkin(0, "../../secret.tga", 0);
    Server().NetClientConnected(0);
    ClientReliable(Reliable(0));
    Client().ClientStartAccepting();
    EXPECT_EQ(Client().TakeNetError(), "Marrow :Refused replicated name \"../../SECRET\"");
    EXPECT_EQ(Client().FindObject(object->id), nullptr);
}

}  // namespace
