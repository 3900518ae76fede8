// Savegames across builds: one game state saved by the 64-bit and the 32-bit build gives the
// same chunks, and each build reads the other's save back to the state it wrote. The test
// script runs this file in the 32-bit tree with DRAVIK_OTHER_BUILD naming the 64-bit tree; the
// twin there writes its save and reads this build's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common.h"
#include "server/sv_harness.h"
#include "server/sv_save.h"

namespace {

const char OTHER_BUILD[] = "DRAVIK_OTHER_BUILD";   // the other build's tree: its twin is run
const char SAVE_OUT[] = "DRAVIK_CROSS_SAVE_OUT";   // where a twin leaves its save
const char SAVE_IN[] = "DRAVIK_CROSS_SAVE_IN";     // the save a twin reads and writes again
const char TWIN_TEST[] = "SaveCross.ASaveReadsBackToTheSameChunks";
const int PLAYED_FRAMES = 12;

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t WordAt(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
    return v;
}

// The file's chunks as "ID: data" texts. The comment's time of day is left out: it is the one
// part that differs between two saves of the same state.
std::vector<std::string> Chunks(const std::string &file)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 16 <= file.size()) {
        uint32_t length = WordAt(file, at + 4);
        if (length > file.size() - at - 16) {
            ADD_FAILURE() << "chunk " << out.size() << " runs past the end";
            break;
        }
        char id[5];
        SG_ChunkIdString(WordAt(file, at), id);
        std::string data = file.substr(at + 12, length);
        if (!strcmp(id, "COMM"))
            data = data.substr(std::min(data.find('/'), data.size()));
        out.push_back(std::string(id) + ": " + data);
        at += 16 + length;
    }
    EXPECT_EQ(at, file.size());
    return out;
}

// The first chunk that differs, readably.
std::string FirstDifference(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        if (a[i] != b[i])
            return "chunk " + std::to_string(i) + " (" + a[i].substr(0, 4) + ") differs" +
                   (a[i].size() < 200 && b[i].size() < 200 ? ": " + a[i] + " / " + b[i] : "");
    return a.size() == b.size() ? "" : "chunk counts " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

class SaveCross : public ServerHarness {
protected:
    void SetUp() override
    {
        ServerHarness::SetUp();
        Cvar_ForceSet("coop", "0");
        Cvar_ForceSet("paused", "0");
        StartGame(1, 0);
        ASSERT_TRUE(player.Open(port));
        player.Connect();
        player.SetMove(UserCmd{100});
        ASSERT_TRUE(StepUntil({&player}, [&] { return svs.clients[0].state == CS_SPAWNED; }));
        // A few frames of walking and turning, the same in every build.
        for (int i = 0; i < PLAYED_FRAMES; i++) {
            UserCmd move{};
            move.msec = 100;
            move.forwardMove = 200;
            move.angles[1] = (int16_t)(i * 1024);
            player.SetMove(move);
            Step({&player});
        }
    }

    // Saves the game under a name; the file's bytes.
    std::string Save(const char *name)
    {
        EXPECT_EQ(SG_SaveGame(name, 0), 1);
        char path[512];
        SG_SavePath(name, path, sizeof(path));
        return ReadAll(path);
    }

    // Reads a save into the running game as a load does, without the level change: the engine's
    // chunks in their order and the game module's between them.
    void ReadBack(const std::string &bytes)
    {
        std::string path = tree.WriteFile("user/cross-in.tal", bytes);
        ASSERT_TRUE(SG_OpenForReading(path.c_str()));
        GameExports *ge = SV_GameExports();
        ASSERT_NE(ge, nullptr);
        int level = ExpectDrop([&] {
            for (uint32_t id : {SG_Id("COMM"), SG_Id("SHOT"), SG_Id("MPCM")})
                SG_ReadChunk(id, nullptr, 0);
            uint8_t word[4] = {};
            SG_ReadChunk(SG_Id("CVCN"), word, 4);
            for (uint32_t i = 0; i < WordAt(std::string((char *)word, 4), 0); i++)
                for (uint32_t id : {SG_Id("CVAR"), SG_Id("VALU"), SG_Id("FLGS")})
                    SG_ReadChunk(id, nullptr, 0);
            EXPECT_EQ(ge->ReadGame(0), 0);
            SG_ReadChunk(SG_Id("SPNM"), word, 4);
            for (uint32_t i = 0; i < WordAt(std::string((char *)word, 4), 0); i++)
                SG_ReadChunk(SG_Id("SPID"), nullptr, 0);
            SG_ReadChunk(SG_Id("FRNM"), nullptr, 0);
            SG_ReadChunk(SG_Id("CFST"), nullptr, 0);
            if (SG_PeekChunkId() == SG_Id("CFSX"))
                SG_ReadChunk(SG_Id("CFSX"), nullptr, 0);
            SG_ReadChunk(SG_Id("PRTS"), nullptr, 0);
            ge->ReadLevel(0);
            EXPECT_EQ(SG_PeekChunkId(), 0u) << "chunks left unread";
        });
        EXPECT_LT(level, 0) << Com_LastError();
        SG_CloseFile();
    }

    ScriptedClient player{0x5151, "\\name\\solo"};
};

// Also the twin's part: it leaves its save where asked, and reads the other build's save back
// to its own chunks.
TEST_F(SaveCross, ASaveReadsBackToTheSameChunks)
{
    std::string mine = Save("cross");
    ASSERT_GT(mine.size(), 0u);
    if (const char *out = getenv(SAVE_OUT)) {
        std::ofstream file(out, std::ios::binary);
        file << mine;
        ASSERT_TRUE(file.good()) << out;
    }
    std::string in = getenv(SAVE_IN) ? ReadAll(getenv(SAVE_IN)) : mine;
    ASSERT_GT(in.size(), 0u) << getenv(SAVE_IN);
    ReadBack(in);
    std::vector<std::string> again = Chunks(Save("again")), expected = Chunks(mine);
    EXPECT_EQ(FirstDifference(again, expected), "");
}

TEST_F(SaveCross, TheOtherBuildWritesTheSameChunksAndReadsThisBuildsSave)
{
    const char *other = getenv(OTHER_BUILD);
    if (!other || !other[0])
        GTEST_SKIP() << OTHER_BUILD << " names no other build";
    std::string twin = std::string(other) + "/tests/test_server_save_cross";
    ASSERT_TRUE(std::filesystem::exists(twin)) << twin;
    std::string mine = Save("cross");
    std::string minePath = tree.WriteFile("cross-mine.tal", mine), theirsPath = tree.Path("cross-theirs.tal");

    setenv(SAVE_IN, minePath.c_str(), 1);
    setenv(SAVE_OUT, theirsPath.c_str(), 1);
    ProcessResult r = RunProcess(twin, {std::string("--gtest_filter=") + TWIN_TEST}, tree.root(), 600);
    unsetenv(SAVE_IN);
    unsetenv(SAVE_OUT);
    EXPECT_EQ(r.status, 0) << r.output;

    std::string theirs = ReadAll(theirsPath);
    ASSERT_GT(theirs.size(), 0u) << r.output;
    std::vector<std::string> a = Chunks(mine), b = Chunks(theirs);
    EXPECT_EQ(FirstDifference(a, b), "");
    ReadBack(theirs);
    EXPECT_EQ(FirstDifference(Chunks(Save("again")), a), "");
}

}  // namespace
