// The client's records and frame: the entity array, the cheat cvars, when the frame reads and
// sends, the frame clocks, and the small client commands.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client/cl_marrow.h"
#include "client/platform/snd_glue.h"
#include "client_harness.h"
#include "core/common.h"
#include "core/shared.h"
#include "support/capture.h"

// Drives the started client from outside: each test sets up the shared globals cl and cls, some
// cvars or the environment, then runs CL_Frame, a console command or a lookup. Results are read
// back from those globals, from the packets NextPacket takes off the loopback, or from the text
// PrintCapture collects. googletest takes ownership of the environment object and sets it up once,
// before the first test. The client's state and cvars therefore outlive a test, which is why tests
// begin from a known state and put back what they changed.
static testing::Environment *const client_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

// Capacity starts at 0 and doubles from 32 until the requested number fits: number 32 needs 64
// records, 40 fits in those, 64 needs 128. The last valid number is 32767, which takes the array
// to its limit of 32768.
TEST(ClientEntities, GrowByPowersOfTwoAndRefuseOutOfRange)
{
    CL_ClearState();
    ASSERT_EQ(CL_ClientEntityCount(), 0);
    ClientEntity *first = CL_GetClientEntity(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CL_ClientEntityCount(), 32);
    first->serverframe = 77;

    ASSERT_NE(CL_GetClientEntity(32), nullptr);
    EXPECT_EQ(CL_ClientEntityCount(), 64);
    // Asked for again by number instead of through first, because a pointer taken before growth
    // may no longer point into the array.
    EXPECT_EQ(CL_GetClientEntity(0)->serverframe, 77);  // growth keeps the records
    EXPECT_EQ(CL_GetClientEntity(40)->serverframe, 0);  // and zeroes the new ones
    ASSERT_NE(CL_GetClientEntity(64), nullptr);
    EXPECT_EQ(CL_ClientEntityCount(), 128);

    // A refused number must neither grow the array nor allocate, so both the capacity and the
    // zone's block count have to stay as they are here.
    int blocks = Z_BlockCount();
    EXPECT_EQ(CL_GetClientEntity(32768), nullptr);
    EXPECT_EQ(CL_GetClientEntity(-1), nullptr);
    EXPECT_EQ(CL_ClientEntityCount(), 128);
    EXPECT_EQ(Z_BlockCount(), blocks);

    ASSERT_NE(CL_GetClientEntity(32767), nullptr);
    EXPECT_EQ(CL_ClientEntityCount(), 32768);
    CL_ClearState();
    EXPECT_EQ(CL_ClientEntityCount(), 0);
    // The count was taken with the array at 128 records. One block fewer after the clear shows
    // that the array is a single zone block at any size and that growth frees the block it
    // replaces.
    EXPECT_EQ(Z_BlockCount(), blocks - 1);
}

// Only a multiplayer game (maxclients configstring neither empty nor "1") forces the cheat cvars.
TEST(ClientFrame, CheatCvarsForcedOnlyInMultiplayer)
{
    struct Case {
        const char *maxclients;
        const char *timescale, *fogcolor;
    } cases[] = {{"", "2", "5"}, {"1", "2", "5"}, {"8", "1", "-1"}};
    for (const Case &c : cases) {
        Disconnected();
        Com_strlcpy(cl.configstrings[CS_MAXCLIENTS], c.maxclients, CL_CONFIGSTRING_LEN);
        Cvar_Set("timescale", "2");
        Cvar_Set("gl_fogcolor", "5");
        CL_Frame(0, 0, 0, true, false);
        EXPECT_STREQ(Cvar_VariableString("timescale"), c.timescale) << "maxclients " << c.maxclients;
        EXPECT_STREQ(Cvar_VariableString("gl_fogcolor"), c.fogcolor) << "maxclients " << c.maxclients;
    }
    // A render frame enforces them too.
    Cvar_Set("timescale", "2");
    // No Disconnected() has run since the last case, so maxclients is still "8" and the game still
    // counts as multiplayer.
    CL_Frame(0, 0, 0, false, true);
    EXPECT_STREQ(Cvar_VariableString("timescale"), "1");
    Disconnected();
    Cvar_Set("timescale", "1");
    Cvar_Set("gl_fogcolor", "-1");
}

// While signing on, a frame 150 ms after the last packet frame is a packet frame whatever the
// engine decided: packets are read and the keep-alive goes out.
TEST(ClientFrame, SigningOnForcesPacketFrameAfter100ms)
{
    // The limit is strict: exactly 100000 microseconds does not force a packet frame, and timedemo
    // switches the rule off even at 150000.
    struct Case {
        int packet_us;
        const char *timedemo;
        bool expect;
    } cases[] = {{150000, "0", true}, {100000, "0", false}, {50000, "0", false}, {150000, "1", false}};
    for (const Case &c : cases) {
        ConnectLoopback(ca_connected);
        Cvar_Set("timedemo", c.timedemo);
        // A hand-made server end of the channel. Its first transmission carries sequence 1, so an
        // incoming_sequence of 1 on the client proves that the packet was read.
        NetChan server;
        NetAddress loopback = {};
        Netchan_Setup(NS_SERVER, &server, loopback, 0);
        byte payload[16];
        memset(payload, 6, sizeof(payload));  // protocol-34 no-ops: the parser reads them
        Netchan_Transmit(&server, sizeof(payload), payload);
        // Queued in the reliable buffer as a string command (type byte 4), so "new" shows up in
        // the outgoing packet only if this frame sends.
        MSG_WriteByte(&cls.netchan.message, 4);
        MSG_WriteString(&cls.netchan.message, "new");

        // Both flags are false, leaving the signing-on rule as the only reason for this frame to
        // read or send.
        CL_Frame(c.packet_us, 0, c.packet_us, false, false);
        EXPECT_EQ(cls.netchan.incoming_sequence == 1, c.expect) << c.packet_us << " timedemo " << c.timedemo;
        std::string sent = NextPacket(NS_SERVER);
        EXPECT_EQ(sent.find("new") != std::string::npos, c.expect) << c.packet_us << " timedemo " << c.timedemo;
    }
    Cvar_Set("timedemo", "0");
    Disconnected();
}

// A userinfo change is sent on the next frame even when it is neither a packet nor a render frame.
TEST(ClientFrame, UserinfoChangeSendsWithoutEitherFlag)
{
    ConnectLoopback(ca_active);
    CL_Frame(0, 0, 0, false, false);
    EXPECT_EQ(NextPacket(NS_SERVER), "") << "nothing pending, nothing sent";

    Cvar_Set("name", "Kestrel");
    ASSERT_TRUE(Cvar_UserinfoModified());
    CL_Frame(0, 0, 0, false, false);
    std::string sent = NextPacket(NS_SERVER);
    size_t at = sent.find("\\name\\Kestrel");
    ASSERT_NE(at, std::string::npos);
    // The byte just before the first backslash of the userinfo string is the message type, 3.
    EXPECT_EQ(sent[sent.find('\\') - 1], 3) << "sent as the userinfo message";
    EXPECT_FALSE(Cvar_UserinfoModified());

    cls.force_packet = 1;  // the download code's request sends in the same way
    CL_Frame(0, 0, 0, false, false);
    EXPECT_NE(NextPacket(NS_SERVER), "");
    // The request is good for one send: the frame that honours it clears it.
    EXPECT_EQ(cls.force_packet, 0);
    Cvar_Set("name", "unnamed");
    // Setting the name back marks the userinfo as modified again. Left set, the mark would make a
    // later test's frame send a packet it does not expect.
    Cvar_ClearUserinfoModified();
    Disconnected();
}

// After a 3-second stall the frame times stay capped while the model clock takes the whole stall.
TEST(ClientFrame, StallCapsFrameTimesButNotTheModelClock)
{
    ConnectLoopback(ca_active);
    CL_MarrowSetClock(1, 10.0f);
    int time_before = cl.time;
    // 3000000 microseconds are 3 s: both frame times stop at 0.5, while cl.time gains the full
    // 3000 ms and the model clock goes from 10 to 13.
    CL_Frame(3000000, 3000000, 3000000, true, true);
    EXPECT_FLOAT_EQ(cls.rframetime, 0.5f);
    EXPECT_FLOAT_EQ(cls.nframetime, 0.5f);
    EXPECT_EQ(cl.time - time_before, 3000);
    EXPECT_NEAR(CL_MarrowTime(), 13.0f, 1e-4);

    // The cap leaves nothing behind: the next 20 ms render frame reports 0.02 again.
    CL_Frame(20000, 20000, 20000, false, true);
    EXPECT_FLOAT_EQ(cls.rframetime, 0.02f);
    Disconnected();
}

// Each argument after the name is appended with a blank behind it, so b and c become "b c ". With
// a name alone the command prints the variable, and without arguments it prints nothing.
TEST(ClientCommands, SetenvBuildsValueWithTrailingBlanks)
{
    unsetenv("DV_SETENV_A");
    unsetenv("DV_SETENV_NONE");
    Cmd_ExecuteString("setenv DV_SETENV_A b c");
    ASSERT_NE(getenv("DV_SETENV_A"), nullptr);
    EXPECT_STREQ(getenv("DV_SETENV_A"), "b c ");

    PrintCapture capture;
    Cmd_ExecuteString("setenv DV_SETENV_A");
    EXPECT_EQ(capture.text(), "DV_SETENV_A=b c \n");
    capture.clear();
    Cmd_ExecuteString("setenv DV_SETENV_NONE");
    EXPECT_EQ(capture.text(), "DV_SETENV_NONE undefined\n");
    capture.clear();
    Cmd_ExecuteString("setenv");
    EXPECT_EQ(capture.text(), "");

    // A name the C library refuses reports the error and changes nothing.
    Cmd_ExecuteString("setenv \"A=B\" x");
    EXPECT_NE(capture.text().find("CL_Setenv_f: putenv is failed: "), std::string::npos) << capture.text();
    // Had the name been accepted, the joined text "A=B=x " would have defined A.
    EXPECT_EQ(getenv("A"), nullptr);
    unsetenv("DV_SETENV_A");
}

// Pausing needs both maxclients "1" and a nonzero server state. Then the command is a toggle,
// giving "1" and "0" on two calls; otherwise paused stays "0".
TEST(ClientCommands, PauseOnlyInLocalSinglePlayer)
{
    struct Case {
        const char *maxclients;
        int server_state;
        const char *after_first, *after_second;
    } cases[] = {{"4", 1, "0", "0"}, {"1", 0, "0", "0"}, {"1", 1, "1", "0"}};
    for (const Case &c : cases) {
        Cvar_Set("maxclients", c.maxclients);
        Com_SetServerState(c.server_state);
        Cvar_Set("paused", "0");
        Cmd_ExecuteString("pause");
        EXPECT_STREQ(Cvar_VariableString("paused"), c.after_first) << c.maxclients << "/" << c.server_state;
        Cmd_ExecuteString("pause");
        EXPECT_STREQ(Cvar_VariableString("paused"), c.after_second) << c.maxclients << "/" << c.server_state;
    }
    Com_SetServerState(0);
    Cvar_Set("maxclients", "1");
    Cvar_Set("paused", "0");
}

TEST(ClientCommands, CurrentMapAndUserinfoPrint)
{
    Disconnected();
    Com_strlcpy(cl.configstrings[CS_MODELS + 1], "maps/kos1.bsp", CL_CONFIGSTRING_LEN);
    PrintCapture capture;
    Cmd_ExecuteString("currentmap");
    EXPECT_EQ(capture.text(), "maps/kos1.bsp\n");
    capture.clear();
    Cmd_ExecuteString("userinfo");
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the heading.
    EXPECT_EQ(capture.text().rfind("User info settings:\n", 0), 0u);
    EXPECT_NE(capture.text().find("skin"), std::string::npos);
    EXPECT_NE(capture.text().find("male/grunt"), std::string::npos);
    Disconnected();
}

// Commands without a handler reach the server only in an active connection.
TEST(ClientCommands, UnknownCommandsForwardOnlyWhenActive)
{
    Disconnected();
    {
        PrintCapture capture;
        Cmd_ExecuteString("nosuchthing 1 2");
        EXPECT_EQ(capture.text(), "Unknown command \"nosuchthing\"\n");
    }
    ConnectLoopback(ca_active);
    {
        PrintCapture capture;
        Cmd_ExecuteString("say hello there");
        Cmd_ExecuteString("+nosuchbutton");
        // The say line is forwarded without any print, while a name starting with + is reported
        // locally and never queued, even in an active connection.
        EXPECT_EQ(capture.text(), "Unknown command \"+nosuchbutton\"\n");
    }
    std::string queued((const char *)cls.netchan.message.data, (size_t)cls.netchan.message.cursize);
    // The explicit length 16 covers the type byte 4 and the 15 characters of the command; the
    // string's terminating zero is sent too and is added separately.
    EXPECT_EQ(queued, std::string("\x04say hello there", 16) + std::string(1, '\0'));
    Disconnected();
}

// The origin is prev + lerpfrac * (current - prev): 10 + 0.25 * 10 = 12.5 on x and 0.25 * 8 = 2 on
// z.
TEST(ClientSound, EntitySoundOriginLerpsAndRefusesHighNumbers)
{
    Disconnected();
    ClientEntity *ent = CL_GetClientEntity(5);
    ASSERT_NE(ent, nullptr);
    ent->prev.origin[0] = 10;
    ent->current.origin[0] = 20;
    ent->current.origin[2] = 8;
    cl.lerpfrac = 0.25f;
    // Starts at ones so that a zero in the result proves the function wrote it.
    vec3_t origin = {1, 1, 1};
    CL_GetEntitySoundOrigin(5, origin);
    EXPECT_FLOAT_EQ(origin[0], 12.5f);
    EXPECT_FLOAT_EQ(origin[1], 0);
    EXPECT_FLOAT_EQ(origin[2], 2);
    // 1024 is a number CL_GetClientEntity would accept, so the sound lookup keeps a lower bound of
    // its own. Refused numbers yield the zero vector instead of leaving the output untouched.
    for (int n : {1024, 40000, -1}) {
        vec3_t o = {1, 1, 1};
        CL_GetEntitySoundOrigin(n, o);
        EXPECT_EQ(o[0] + o[1] + o[2], 0) << n;
    }
    Disconnected();
}
