// Operator commands against client slots set up in-process: selecting a client, kick, status,
// the map command's checks, and the server demo's sign-on blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/net/net.h"
#include "core/shared.h"
#include "core/sv_admin.h"
#include "server/sv_local.h"
#include "support/capture.h"
#include "support/fs_fixture.h"

namespace {

const int SLOTS = 8;

// The fixture lends its own client array to the global svs for one test, with no game module or
// network channel set up. Tests fill slots with Client, type commands with Run and check the
// printed text and the slots afterwards.
class Operator : public FsFixture {
protected:
    Operator() : FsFixture("ccmds") {}
    void SetUp() override
    {
        FsFixture::SetUp();
        StartFilesystem();
        SV_InitOperatorCommands();
        // Clearing sv also wipes multicastMsg, so its buffer is attached again afterwards;
        // broadcasts need it.
        memset(&sv, 0, sizeof(sv));
        SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));
        memset(clients, 0, sizeof(clients));
        // No Netchan_Setup runs here, so each slot's reliable message gets its buffer by hand;
        // sv_stufftext writes there.
        for (int i = 0; i < SLOTS; i++)
            SZ_Init(&clients[i].netchan.message, reliable[i], sizeof(reliable[i]));
        saved = svs.clients;
        savedCount = svs.clientCount;
        savedInit = svs.initialized;
        svs.clients = clients;
        svs.clientCount = SLOTS;
        svs.initialized = 1;
        svs.realTime = 5000;
    }
    void TearDown() override
    {
        // Still open only when a test stopped between serverrecord and serverstop.
        if (svs.demoFile) {
            fclose(svs.demoFile);
            svs.demoFile = nullptr;
        }
        // svs outlives the fixture, so it must not keep pointing at the member array.
        svs.clients = saved;
        svs.clientCount = savedCount;
        svs.initialized = savedInit;
        memset(&sv, 0, sizeof(sv));
        FsFixture::TearDown();
    }
    // The name is copied unchecked and must fit the slot's field. With lastMessage at 4000 and
    // realTime at 5000, status shows 1000 for each client made here.
    void Client(int slot, int state, const char *name, int ping = 0)
    {
        clients[slot].state = state;
        strcpy(clients[slot].name, name);
        clients[slot].ping = ping;
        clients[slot].lastMessage = 4000;
    }
    // EXEC_NOW runs the line before returning instead of queueing it, so its output falls within
    // the capture's lifetime.
    std::string Run(const std::string &line)
    {
        PrintCapture capture;
        Cbuf_ExecuteText(EXEC_NOW, line.c_str());
        return capture.text();
    }

    ServerClient clients[SLOTS];
    uint8_t reliable[SLOTS][1400];
    ServerClient *saved = nullptr;
    int savedCount = 0, savedInit = 0;
};

TEST_F(Operator, KickSelectsBySlotOrExactName)
{
    Client(1, CS_SPAWNED, "Bob");
    Client(2, CS_SPAWNED, "Bob");
    Client(4, CS_SPAWNED, "bob");
    // Slot 3 is within the 8 slots but unused, while 40 is outside them; the two get different
    // messages.
    EXPECT_EQ(Run("kick 3"), "Client 3 is not active\n");
    EXPECT_EQ(Run("kick 40"), "Bad client slot: 40\n");
    EXPECT_EQ(Run("kick Nobody"), "Userid Nobody is not on the server\n");
    EXPECT_EQ(Run("kick"), "Usage: kick <userid>\n");
    // The broadcast is echoed to the console only on a dedicated server.
    Cvar_ForceSet("dedicated", "1");
    EXPECT_NE(Run("kick Bob").find("Bob was kicked\n"), std::string::npos);
    Cvar_ForceSet("dedicated", "0");
    EXPECT_EQ(clients[1].state, CS_ZOMBIE);
    // The kick moves lastMessage from 4000 to 5000, since the time a zombie slot is held counts
    // from there.
    EXPECT_EQ(clients[1].lastMessage, svs.realTime);
    // Only the first exact match goes: slot 2 has the same name but comes later, and slot 4
    // differs in case.
    EXPECT_EQ(clients[2].state, CS_SPAWNED);
    EXPECT_EQ(clients[4].state, CS_SPAWNED);
    svs.initialized = 0;
    // Slot 2 is still spawned, so the refusal can come only from the cleared initialized flag.
    EXPECT_EQ(Run("kick 2"), "No server running.\n");
}

TEST_F(Operator, StatusTable)
{
    strcpy(sv.name, "sample");
    // A ping of 12000 is too wide for the four-character column and must show as 9999.
    Client(0, CS_SPAWNED, "Alice", 12000);
    Client(2, CS_CONNECTED, "Carol");
    Client(3, CS_ZOMBIE, "");
    Client(5, CS_SPAWNED, "Eve", 37);
    std::string out = Run("status");
    EXPECT_NE(out.find("map              : sample\n"), std::string::npos) << out;
    EXPECT_NE(out.find("num score ping name            lastmsg address               qport \n"), std::string::npos);
    EXPECT_NE(out.find("  0     0 9999 Alice              1000 "), std::string::npos) << out;
    EXPECT_NE(out.find("  2     0 CNCT Carol              1000 "), std::string::npos) << out;
    EXPECT_NE(out.find("  3     0 ZMBI "), std::string::npos) << out;
    EXPECT_NE(out.find("  5     0   37 Eve   "), std::string::npos) << out;
    // Slot 1 is free and must have no row. The pattern cannot match the 1000 in the lastmsg
    // column, where the 1 is followed by a digit.
    EXPECT_EQ(out.find("  1 "), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

TEST_F(Operator, MapChecksTheLevel)
{
    EXPECT_EQ(Run("map base1"), "Can't find maps/base1.bsp\n");
    EXPECT_EQ(Run("map"), "USAGE: map <mapname>\n");
    Cvar_Set("dedicated", "1");
    // A level is marked as running so that the check below can show that refused commands leave it
    // up.
    sv.state = SS_GAME;
    EXPECT_EQ(Run("map intro.cin"), "Can't play intro.cin on a dedicated server\n");
    // Only the part before the plus sign is judged and named; the level after it is never reached.
    EXPECT_EQ(Run("gamemap attract.dm2+base1"), "Can't play attract.dm2 on a dedicated server\n");
    EXPECT_EQ(sv.state, SS_GAME);
    Cvar_Set("dedicated", "0");
}

TEST_F(Operator, ServerDemoSignonBlocksFitTheDemoPlayer)
{
    // The name is bad here too, but the missing level is reported first; the next call, with a
    // level, gets to the name.
    EXPECT_EQ(Run("serverrecord a/b"), "You must be in a level to record.\n");
    sv.state = SS_GAME;
    EXPECT_EQ(Run("serverrecord a/b"), "Illegal filename.\n");
    EXPECT_EQ(Run("serverstop"), "Not doing a serverrecord.\n");
    // Enough configstrings that the sign-on is larger than one demo block.
    for (int i = 0; i < 400; i++)
        snprintf(sv.configstrings[i], MAX_CONFIGSTRING_CHARS, "configstring number %03d with some padding text", i);
    // The 400 strings hold 46 characters each, 18400 bytes of text before any message headers.
    std::string out = Run("serverrecord demo1");
    EXPECT_NE(out.find("recording to "), std::string::npos) << out;
    ASSERT_NE(svs.demoFile, nullptr) << out;
    EXPECT_EQ(Run("serverrecord demo2"), "Already recording.\n");
    EXPECT_EQ(Run("serverstop"), "Recording completed.\n");
    // The file has to be closed before it is read back below, or buffered data could be missing.
    EXPECT_EQ(svs.demoFile, nullptr);

    std::string demo = tree.ReadFile("user/demos/demo1.dm2");
    ASSERT_FALSE(demo.empty());
    size_t at = 0;
    int blocks = 0;
    size_t total = 0;
    while (at + 4 <= demo.size()) {
        // The length is little-endian: bytes 78 05 00 00 (hex) give 1400. The uint8_t casts stop
        // sign extension, and the top byte is widened to uint32_t so that shifting it by 24 cannot
        // overflow an int.
        uint32_t len = (uint8_t)demo[at] | (uint8_t)demo[at + 1] << 8 | (uint8_t)demo[at + 2] << 16 |
                       (uint32_t)(uint8_t)demo[at + 3] << 24;
        EXPECT_LE(len, (uint32_t)MAX_MSGLEN);
        EXPECT_GT(len, 0u);
        // This one is an assertion because the read and the step below rely on the block lying
        // inside the file.
        ASSERT_LE(at + 4 + len, demo.size());
        // Every block starts with a whole message: the server data or a configstring.
        EXPECT_TRUE(demo[at + 4] == 14 || demo[at + 4] == 15) << blocks;
        at += 4 + len;
        total += len;
        blocks++;
    }
    // No bytes may be left over after the last block, not even a partial length.
    EXPECT_EQ(at, demo.size());
    EXPECT_GE(blocks, 2);
    // Together with the block count, this shows that the sign-on was split over blocks and not cut
    // down to fit one.
    EXPECT_GT(total, (size_t)MAX_MSGLEN);
}

TEST_F(Operator, ClientCommandsNeedARunningServerAndAClient)
{
    Client(1, CS_SPAWNED, "Bob");
    // dumpuser prints the userinfo string, which is separate from the name Client sets for lookup.
    Info_SetValueForKey(clients[1].userinfo, "name", "Bob");
    Info_SetValueForKey(clients[1].userinfo, "rate", "9000");
    std::string dump = Run("dumpuser 1");
    EXPECT_EQ(dump.rfind("userinfo\n--------\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("rate"), std::string::npos) << dump;
    EXPECT_NE(dump.find("9000"), std::string::npos) << dump;
    EXPECT_EQ(Run("dumpuser"), "Usage: dumpuser <userid>\n");
    EXPECT_EQ(Run("sv_stufftext 1"), "Usage: sv_stufftext <userid> <text>\n");

    // The text after the first word and one separator, with a newline, as svc_stufftext.
    Run("sv_stufftext Bob echo  two words");
    const SizeBuf &msg = clients[1].netchan.message;
    // The slot's buffer was empty before, so this message starts at byte 0: a type byte, then the
    // text up to its terminating zero.
    ASSERT_GT(msg.cursize, 1);
    EXPECT_EQ(msg.data[0], 13);
    EXPECT_EQ(std::string((const char *)msg.data + 1), "echo  two words\n");

    Cvar_ForceSet("cheats", "0");
    EXPECT_EQ(Run("sv_setpos 1 2 3"), "No player in game.\n");  // slot 0 is not spawned
    svs.initialized = 0;
    for (const char *line : {"dumpuser 1", "sv_stufftext 1 x"})
        EXPECT_EQ(Run(line), "No server running.\n") << line;
}

TEST_F(Operator, GserverWordsAndGameStatsWithoutAGame)
{
    const char *argv[GSERVER_WORDS];
    int argc = SV_GserverWords("ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE", argv);
    // The count includes GSERVER itself, which leaves seven of the nine words; EIGHT and NINE are
    // dropped.
    ASSERT_EQ(argc, 8);
    EXPECT_STREQ(argv[0], "GSERVER");
    EXPECT_STREQ(argv[1], "ONE");
    EXPECT_STREQ(argv[7], "SEVEN");
    std::string longWord(70, 'A');
    argc = SV_GserverWords((longWord + "  B").c_str(), argv);
    // The four are GSERVER, 63 letters, the remaining 7, and B; the double space adds no empty
    // word.
    ASSERT_EQ(argc, 4);  // a run of 70 characters goes on as a second word
    EXPECT_EQ(std::string(argv[1]), std::string(63, 'A'));
    EXPECT_STREQ(argv[2], "AAAAAAA");
    EXPECT_STREQ(argv[3], "B");
    EXPECT_EQ(SV_GserverWords("", argv), 1);

    // With no game module loaded, getgamestats must still clear the stat cvars set below.
    ASSERT_EQ(SV_GameExports(), nullptr);
    Cvar_Set("stat_gibs", "12");
    Cvar_Set("stat_cashearned", "300");
    // Commands are registered for the whole process, so they are added only if an earlier test has
    // not done so.
    if (!Cmd_Exists("getgamestats"))
        Com_InitServerCommands();
    SV_InitOperatorCommands();  // its hooks
    Run("getgamestats");
    EXPECT_STREQ(Cvar_VariableString("stat_gibs"), "");
    EXPECT_STREQ(Cvar_VariableString("stat_cashearned"), "");
}

}  // namespace
