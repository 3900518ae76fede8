// Demos: playback of block files (end marks, the block limit, cut files, paks), a recording
// begun mid-level that plays back into the same configstrings and baselines, and the size bound
// of a recording a server started.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/game.h"
#include "client/cl_conn.h"
#include "client/cl_parse.h"
#include "client/cl_record.h"
#include "client/cl_tal_glue.h"
#include "client/keys.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/demo_blocks.h"
#include "support/process.h"

void SV_WriteDeltaEntity(const EntityState *from, const EntityState *to, SizeBuf *msg, bool force, bool newEntity);

namespace {

TempTree *game;

using demo::Block;
using demo::Length;
using demo::ServerDataBody;

struct PlayCase {
    const char *name;
    std::string file;
    bool drops;
    int reads;         // reads while playing, the last of them ending the demo
    const char *line;  // what a damaged demo ends with, after "Demo demos/<name>.dm2 ended "
};                     // (a whole one, none of which holds a frame, says that instead)
std::vector<PlayCase> PlayCases()
{
    std::string nops16384(16384, '\x07'), nops16385(16385, '\x07');
    return {
        {"end", Block(ServerDataBody()) + Length(-1) + "garbage", false, 2, nullptr},
        {"minus2", Block(ServerDataBody()) + Length(-2) + std::string(8, '\x07'), false, 2,
         "early: block length -2"},
        {"max", Block(ServerDataBody()) + Block(nops16384) + Length(-1), false, 3, nullptr},
        {"over", Block(ServerDataBody()) + Block(nops16385) + Length(-1), true, 0,
         "early: a block of 16385 bytes is longer than 16384 bytes"},
        {"cut", Block(ServerDataBody()) + Length(100) + std::string(50, '\x07'), false, 2,
         "early: a block of 100 bytes runs past the file's end: 50 bytes are left"},
        {"half", Block(ServerDataBody()) + "\x05\x00", false, 2, "early: the file is cut short"},
        {"eof", Block(ServerDataBody()), false, 2, nullptr},  // a recording stopped without its mark
        {"broken", Block(ServerDataBody()) + Block("\xfe") + Length(-1), true, 0, "by the error above"},
        // Cut at the first block, before anything of a level has come.
        {"firsthuge", Length(0x7fffffff) + std::string(64, '\x07'), false, 1,
         "early: a block of 2147483647 bytes runs past the file's end: 64 bytes are left"},
        {"firstover", Block(nops16385), true, 0, "early: a block of 16385 bytes is longer than 16384 bytes"},
        {"firstneg", Length(-5) + std::string(8, '\x07'), false, 1, "early: block length -5"},
        // Whole files that hold nothing to play.
        {"empty", "", false, 1, nullptr},
        {"markonly", Length(-1), false, 1, nullptr},
    };
}

class DemoEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("demo");
        PakBuilder pak;
        pak.Add("demos/inpak.dm2", Block(ServerDataBody()) + Length(-1));
        game->WritePak("base/pak0.pak", pak);
        for (const PlayCase &c : PlayCases())  // before the file system lists the folders
            game->WriteFile(std::string("base/demos/") + c.name + ".dm2", c.file);
        ClientEnvironment::SetUp();
        Key_Init();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();
        delete game;
    }
};
testing::Environment *const demo_env = testing::AddGlobalTestEnvironment(new DemoEnvironment);

struct Demo : testing::Test {
    void SetUp() override
    {
        Disconnected();
        Cvar_Set("timedemo", "1");
        Cvar_Set("cl_dvdemoquit", "0");
        Cbuf_Execute();
    }
    void TearDown() override
    {
        Cvar_Set("timedemo", "0");
        if (cls.demo_recording)
            CL_Stop_f();
        CL_StopDemoPlayback();
        Disconnected();
        CL_SetTalProtocol(0);
        Cbuf_Init();
    }
    // On a fresh active connection, "record <name>" typed by the player or sent as server text.
    void RecordOnANewConnection(const std::string &name, bool byServer, const PrintCapture &out)
    {
        ConnectLoopback(ca_active);
        CL_SetTalProtocol(1);
        Cmd_NewConnection();
        (byServer ? Cbuf_AddServerText : Cbuf_AddText)(("record " + name + "\n").c_str());
        Cbuf_Execute();
        ASSERT_TRUE(cls.demo_recording) << out.text();
    }
    // Plays demos/<name> to its end; the drop error's level (-1 none) and what was printed.
    int Play(const std::string &name, std::string *printed = nullptr, int *messages = nullptr)
    {
        PrintCapture out;
        int level = ExpectDrop([&] {
            Cmd_ExecuteString(("demomap " + name).c_str());
            int n = 0;
            while (CL_DemoPlaying() && n < 100) {
                CL_ReadDemoMessage();
                n++;
            }
            if (messages)
                *messages = n;
        });
        if (printed)
            *printed = out.text();
        return level;
    }
};

}  // namespace

TEST_F(Demo, BlockLengthsAndEnds)
{
    for (const PlayCase &c : PlayCases()) {
        SCOPED_TRACE(c.name);
        std::string printed;
        int reads = 0;
        int level = Play(c.name, &printed, &reads);
        EXPECT_FALSE(CL_DemoPlaying());
        const std::string ended = std::string("Demo demos/") + c.name + ".dm2 ended ";
        const std::string noFrames = std::string("Demo demos/") + c.name + ".dm2 holds no frames: nothing to play\n";
        if (c.line) {
            EXPECT_NE(printed.find(ended + c.line + "\n"), std::string::npos) << printed;
            EXPECT_EQ(printed.find(noFrames), std::string::npos) << printed;
        } else {
            EXPECT_EQ(printed.find(ended), std::string::npos) << printed;
            EXPECT_EQ(Count(printed, noFrames), 1) << printed;
        }
        if (c.drops) {
            EXPECT_EQ(level, ERR_DROP);
            EXPECT_EQ(Count(printed, ended), 1) << printed;
            if (std::string(c.name) == "over" || std::string(c.name) == "firstover") {
                EXPECT_NE(printed.find("SV_SendClientMessages: msglen > MaxMsgLen"), std::string::npos) << printed;
            }
        } else {
            EXPECT_EQ(level, -1) << printed;
            EXPECT_EQ(reads, c.reads);
            EXPECT_EQ(printed.find("Demo Level") != std::string::npos, c.reads > 1) << printed;
            EXPECT_EQ(cls.state, ca_disconnected);
        }
        EXPECT_EQ(cls.disable_screen, 0) << "the loading page stays up";
        EXPECT_EQ(CL_TalProtocol(), 0);
        EXPECT_EQ(net_message.data, net_message_buffer);  // the engine's own buffer is back
    }
}

TEST_F(Demo, NamesPaksAndMissingFiles)
{
    std::string printed;
    EXPECT_EQ(Play("INPAK", &printed), -1) << printed;  // lower-cased, extended, found in the pak
    EXPECT_NE(printed.find("Demo inpak.dm2"), std::string::npos);
    EXPECT_EQ(Play("nothere.DM2", &printed), ERR_DROP);
    EXPECT_NE(printed.find("Couldn't open demos/nothere.dm2"), std::string::npos) << printed;
    EXPECT_EQ(std::string(Cvar_VariableString("menu_nostats")), "1");

    Cvar_Set("cl_dvdemoquit", "1");
    Cbuf_Init();
    Play("end");
    EXPECT_EQ(Cbuf_Length(), 5);  // "quit\n"
    Cbuf_Init();
}

TEST_F(Demo, RecordRefusesOutsideALevelAndBadNames)
{
    PrintCapture out;
    Cmd_ExecuteString("record");
    Cmd_ExecuteString("record x");
    Cmd_ExecuteString("stop");
    EXPECT_NE(out.text().find("record <demoname>"), std::string::npos);
    EXPECT_NE(out.text().find("You must be in a level to record."), std::string::npos);
    EXPECT_NE(out.text().find("Not recording a demo."), std::string::npos);
    for (const char *bad : {"../x", "/x", "a\\b", "c:x", "auto/../../x"})
        EXPECT_FALSE(CL_DemoNameSafe(bad)) << bad;
    EXPECT_TRUE(CL_DemoNameSafe("auto/20260101_000000_sample"));
}

// A remote level with many configstrings, baselines of the full 96 bytes and a marrow message:
// the sign-on comes in blocks of at most 1400 bytes and plays back into the same state.
TEST_F(Demo, RecordingMidLevelPlaysBack)
{
    ConnectLoopback(ca_connected);
    CL_SetTalProtocol(1);
    auto parse = [](const byte *data, int size) {
        memcpy(net_message.data, data, size);
        net_message.cursize = size;
        net_message.readcount = 0;
        CL_ParseServerMessage();
    };
    std::string sd = ServerDataBody();
    parse((const byte *)sd.data(), (int)sd.size());
    for (int i = 0; i < 300; i++)
        snprintf(tal_configstrings[32 + i], CL_CONFIGSTRING_LEN, "models/thing%03d.md2", i);
    for (int i = 0; i < 40; i++) {
        EntityState base{};
        base.number = 5 + i;
        base.modelIndex = 3 + i;
        base.origin[0] = 64 + i;
        base.angles[1] = 90;
        static byte buf[512];
        SizeBuf m;
        SZ_Init(&m, buf, sizeof(buf));
        MSG_WriteByte(&m, 16);
        SV_WriteDeltaEntity(nullptr, &base, &m, true, true);
        parse(buf, m.cursize);
    }
    CL_StoreMarrowReliable((const byte *)"abc", 3);
    cls.state = ca_active;

    Cmd_ExecuteString("record Mid");
    ASSERT_TRUE(cls.demo_recording);
    ASSERT_TRUE(cls.demo_waiting);
    // Messages before the first frame without delta are not written.
    SZ_Clear(&net_message);
    for (int i = 0; i < 12; i++)
        MSG_WriteByte(&net_message, 7);
    CL_WriteDemoMessage();
    CL_FlushMarrowReliable();
    EXPECT_FALSE(cls.demo_waiting);
    CL_WriteDemoMessage();  // 8 header bytes, then 4 nops
    Cmd_ExecuteString("stop");

    std::string file = game->ReadFile("user/demos/mid.dm2");
    ASSERT_FALSE(file.empty());
    size_t pos = 0;
    int blocks = 0;
    std::string last2, last;
    while (pos + 4 <= file.size()) {
        int32_t n;
        memcpy(&n, file.data() + pos, 4);
        pos += 4;
        if (n == -1)
            break;
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 1400);
        ASSERT_LE(pos + n, file.size());
        if (blocks == 0) {
            EXPECT_EQ(file[pos], 14);
        }
        last2 = last;
        last = file.substr(pos, n);
        pos += n;
        blocks++;
    }
    EXPECT_EQ(pos, file.size());
    EXPECT_GT(blocks, 5);
    EXPECT_EQ(last2, std::string("\x1a\x03\x00" "abc", 6));
    EXPECT_EQ(last, std::string(4, '\x07'));

    // Playback restores the configstrings; the stored-only baselines parse as entity deltas.
    Disconnected();
    CL_SetTalProtocol(0);
    memset(tal_configstrings, 0, sizeof(tal_configstrings));
    std::string printed;
    Cvar_Set("timedemo", "1");
    PrintCapture out;
    EXPECT_EQ(ExpectDrop([&] {
        Cmd_ExecuteString("demomap mid");
        for (int i = 0; i < blocks && CL_DemoPlaying(); i++)  // every block but the end mark
            CL_ReadDemoMessage();
    }), -1) << out.text();
    EXPECT_TRUE(CL_DemoPlaying());
    EXPECT_STREQ(tal_configstrings[32 + 299], "models/thing299.md2") << out.text();
    EXPECT_EQ(CL_GetClientEntity(5)->baseline.modelindex, 3);
    EXPECT_EQ(CL_GetClientEntity(44)->baseline.modelindex, 42);
}

// While a demo plays, the player's keys take the playback's meaning: any key opens the main page
// and the console key ends the playback.
TEST_F(Demo, KeysTakeThePlaybacksMeaning)
{
    Cmd_ExecuteString("demomap max");
    CL_ReadDemoMessage();  // its serverdata
    ASSERT_TRUE(CL_DemoPlaying());
    cls.key_dest = key_game;
    auto tap = [](int key) {
        Key_Event(key, true, true, 0);
        Key_Event(key, false, true, 0);
    };
    tap('A');
    EXPECT_EQ(RunQueuedLines(), std::vector<std::string>{"menu main"});
    tap(192);
    EXPECT_EQ(ExpectDrop([] { Cbuf_Execute(); }), ERR_DROP);  // "disconnect" ends it as it ends a game
    EXPECT_FALSE(CL_DemoPlaying());
}

// The end of a connection, whatever road it takes (svc_reconnect here), stops a recording the
// server's text started, as a whole demo; the player's own goes on until the player stops it.
TEST_F(Demo, TheEndOfTheConnectionStopsOnlyTheServersRecording)
{
    for (bool byServer : {true, false}) {
        SCOPED_TRACE(byServer ? "server" : "player");
        PrintCapture out;
        const std::string name = byServer ? "endbyserver" : "endbyplayer";
        ASSERT_NO_FATAL_FAILURE(RecordOnANewConnection(name, byServer, out));
        CL_ServerReconnect();
        EXPECT_EQ(cls.demo_recording != 0, !byServer) << out.text();
        if (!byServer)
            Cmd_ExecuteString("stop");
        const std::string file = game->ReadFile("user/demos/" + name + ".dm2");
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(file.substr(file.size() - 4), Length(-1));
        EXPECT_EQ(Count(out.text(), "Stopped demo.\n"), 1) << out.text();
    }
}

// A recording the server's text started ends at its bound as a whole demo, with a line saying
// why; one the player started goes on past it.
TEST_F(Demo, OnlyARecordingServerTextStartedIsBounded)
{
    for (bool byServer : {true, false}) {
        SCOPED_TRACE(byServer ? "server" : "player");
        PrintCapture out;
        const std::string name = byServer ? "byserver" : "byplayer";
        ASSERT_NO_FATAL_FAILURE(RecordOnANewConnection(name, byServer, out));
        CL_FlushMarrowReliable();
        memset(net_message.data, 7, MAX_MSGLEN);
        net_message.cursize = MAX_MSGLEN;
        for (int i = 0; i < DEMO_SERVER_MAX_BYTES / (MAX_MSGLEN - 8) + 2; i++)
            CL_WriteDemoMessage();
        SZ_Clear(&net_message);
        EXPECT_EQ(cls.demo_recording != 0, !byServer);
        Cmd_ExecuteString("stop");

        const std::string file = game->ReadFile("user/demos/" + name + ".dm2");
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(file.substr(file.size() - 4), Length(-1));
        const std::string line = "Stopped demo: a recording the server started may not pass 16 MB.\n";
        if (byServer) {
            EXPECT_LE(file.size(), (size_t)DEMO_SERVER_MAX_BYTES);
            EXPECT_GT(file.size(), (size_t)(DEMO_SERVER_MAX_BYTES - MAX_MSGLEN));
            EXPECT_EQ(Count(out.text(), line), 1) << out.text();
            EXPECT_NE(out.text().find("Not recording a demo."), std::string::npos);
        } else {
            EXPECT_GT(file.size(), (size_t)DEMO_SERVER_MAX_BYTES);
            EXPECT_EQ(Count(out.text(), line), 0);
        }
    }
}
