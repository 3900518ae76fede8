// The server's model-system services: the text commands, the loaded-file set, the model name
// for the animation log, and the reliable and unreliable blocks as the server carries them.
#include <gtest/gtest.h>

#include <set>

#include "capture.h"
#include "marrow/bit_buffer.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/object.h"
#include "marrow/system.h"
#include "server/sv_marrow.h"

namespace {

class SvMarrow : public testing::Test {
protected:
    void SetUp() override
    {
        Marrow_EnsureHost();
        Marrow_PurgeAll();
    }
    void TearDown() override { Marrow_PurgeAll(); }

    static void Command(std::vector<const char *> words)
    {
        words.insert(words.begin(), "GSERVER");
        Marrow_ServerCommand((int)words.size(), words.data());
    }
};

TEST_F(SvMarrow, TextCommands)
{
    PrintCapture capture;
    marrow::LibraryState &state = marrow::LibraryState::Get();
    Command({"summary"});
    EXPECT_TRUE(capture.contains("Server  0 obj   0 inst\n"));
    EXPECT_TRUE(capture.contains("Client  0 obj   0 inst\n"));
    EXPECT_TRUE(capture.contains("Menu  0 obj   0 inst\n"));

    struct Case {
        const char *value;
        float scale;
    } scales[] = {{"500", 100.0f}, {"0", 0.01f}, {"2.5", 2.5f}};
    for (const Case &c : scales) {
        Command({"SIZEMATTERS", c.value});
        EXPECT_FLOAT_EQ(state.globalScale, c.scale) << c.value;
    }
    capture.clear();
    Command({"SizeMatters"});
    EXPECT_FLOAT_EQ(state.globalScale, 2.5f);
    EXPECT_EQ(capture.text(), "");
    state.globalScale = 1.0f;

    Command({"LIGHT_AMBIENT"});
    EXPECT_TRUE(capture.contains("LIGHT_AMBIENT = 0.60\n"));
    Command({"lightsmooth", "9"});
    EXPECT_TRUE(capture.contains("LIGHT_SMOOTH = 6.00\n"));
    state.lightSmoothing = 1.0f;

    capture.clear();
    Command({"CACHEMRB", "0"});
    EXPECT_EQ(capture.text(), "CacheMRB is Off\n");
    Command({"cache_mrb", "!"});
    Command({"cache_mrb", "!"});
    EXPECT_EQ(state.cacheModelFiles, 0);
    Command({"CACHEMRB", "1"});
    Command({"FLUSHMESHCACHE"});
    EXPECT_TRUE(capture.contains("Mesh Cache Flushed\n"));
    capture.clear();
    Command({"NOSUCHWORD", "1"});
    Marrow_ServerCommand(1, nullptr);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(SvMarrow, LoadedFilesAreNotedInTheirCase)
{
    int before = Marrow_LoadedFileCount();
    Marrow_NoteLoadedFile("MARROW\\npc\\skin.tga");
    Marrow_NoteLoadedFile("Marrow/npc/list.msq");
    Marrow_NoteLoadedFile("MARROW/PModels/Hero.mpm");
    Marrow_NoteLoadedFile("marrow/npc/SKIN.TGA");  // the same file again
    Marrow_NoteLoadedFile("");
    ASSERT_EQ(Marrow_LoadedFileCount(), before + 2);
    std::set<std::string> names;
    for (int i = 0; i < Marrow_LoadedFileCount(); i++)
        names.insert(Marrow_LoadedFileAt(i));
    EXPECT_TRUE(names.count("MARROW/NPC/SKIN.TGA"));
    EXPECT_TRUE(names.count("marrow/pmodels/Hero.mpm"));
    EXPECT_EQ(Marrow_LoadedFileAt(-1), nullptr);
}

TEST_F(SvMarrow, ReplicationBlocksAndModelName)
{
    IMarrowSystem *server = Marrow_ServerSystem();
    IMarrowObject *object = server->CreateObject();
    object->RegisterPart("BODY");
    IMarrowInst *inst = object->CreateInstance();
    char name[64] = "x";
    Marrow_ServerInstanceModelName(inst, name, sizeof(name));
    EXPECT_STREQ(name, "");

    Marrow_ServerClientConnected(4);
    EXPECT_EQ(Marrow_ServerReliablePending(4), 1);
    uint8_t block[256];
    int done = 0;
    int used = Marrow_ServerWriteReliable(4, block, sizeof(block), &done);
    EXPECT_GT(used, 4);
    EXPECT_EQ(done, 1);
    marrow::System *client = marrow::System::Instance(marrow::SYSTEM_CLIENT);
    marrow::BitBuffer in(block, used * 8);
    client->ClientReadReliable(0, &in, 0);
    client->ClientStartAccepting();
    EXPECT_EQ(client->TakeNetError(), "");
    EXPECT_NE(client->FindObject(object->GetObjectId()), nullptr);

    // A child instance replicates through its parent once the definition is delivered.
    IMarrowInst *child = object->CreateInstance();
    inst->AttachChild(1, child, 0);
    Marrow_ServerReliableDelivered(4);
    Marrow_ServerBeginFrame(4, 1);
    EXPECT_EQ(Marrow_ServerNetOffer(child, 1.0f), child->GetInstanceId());
    EXPECT_EQ(Marrow_ServerNetOffer(nullptr, 1.0f), 0);
    uint8_t frame[128];
    int bytes = Marrow_ServerWriteUnreliable(4, 1, 0.1f, frame, sizeof(frame));
    EXPECT_GT(bytes, 0);
    Marrow_ServerCommitFrame(4, 1);
    marrow::BitBuffer message(frame, bytes * 8);
    client->ClientReadUnreliable(1, &message, 0.1f);
    EXPECT_EQ(client->TakeNetError(), "");
    EXPECT_NE(client->FindInstance(child->GetInstanceId()), nullptr);
    Marrow_ServerAcknowledge(4, 1);
    Marrow_ServerClientDropped(4);
    EXPECT_EQ(Marrow_ServerReliablePending(4), 0);
    EXPECT_EQ(Marrow_ServerWriteUnreliable(4, 2, 0.2f, frame, sizeof(frame)), 0);
}

TEST_F(SvMarrow, SelectionPrintsTheServices)
{
    PrintCapture capture;
    Marrow_SelectServices();
    EXPECT_TRUE(capture.contains("Marrow services: Dravik Marrow library\n"));
    EXPECT_EQ(Marrow_GameGetMarrow(), Marrow_ServerSystem());
    int remaining = 5;
    const char *cursor = "ab\ncd";
    char line[16];
    EXPECT_EQ(Marrow_GameReadLine(&remaining, &cursor, line), 1);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(Marrow_GameReadLine(nullptr, &cursor, line), 0);
    EXPECT_EQ(Marrow_GameRegisterMSQSequences("", nullptr, nullptr), 0);
}

}  // namespace
