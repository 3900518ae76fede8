// Server messages of the Tal protocol through the client parser: drop errors, the configstring
// mirror, frames and deltas as the server writes them, skipping, and text a server stuffs.
#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "abi/game.h"
#include "client/cl_parse.h"
#include "client/cl_tal_glue.h"
#include "client/keys.h"
#include "client/view.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "tools/writers/bsp_builder.h"
#include "core/shared.h"
#include "marrow/bit_buffer.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"

// The server's delta writers; their header clashes with the client's protocol names.
void SV_WriteDeltaEntity(const EntityState *from, const EntityState *to, SizeBuf *msg, bool force, bool newEntity);
void SV_WritePlayerstateDelta(const PlayerState *from, int fromInstance, const PlayerState *to, int toInstance,
                              SizeBuf *msg);

static testing::Environment *const tal_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

// Builds a message byte by byte.
struct Msg {
    byte data[MAX_MSGLEN];
    SizeBuf buf;
    Msg() { SZ_Init(&buf, data, sizeof(data)); }
    Msg &b(int v) { MSG_WriteByte(&buf, v); return *this; }
    Msg &s(int v) { MSG_WriteShort(&buf, v); return *this; }
    Msg &l(int v) { MSG_WriteLong(&buf, v); return *this; }
    Msg &f(float v) { MSG_WriteFloat(&buf, v); return *this; }
    Msg &str(const char *v) { MSG_WriteString(&buf, v); return *this; }
    Msg &n(int count) { for (int i = 0; i < count; i++) b(0); return *this; }
    // A frame header up to the player state.
    Msg &frame(int number, int delta) { return b(23).l(number).l(delta).f(number * 0.1f).b(0); }
    // An empty player-state delta and an empty entity list.
    Msg &emptyState() { return b(20).l(0).l(0).b(21).b(0).b(0); }
};

// A model-system block cut right after the instance id of its first record.
Msg MarrowRecordStart(int svc)
{
    uint8_t bits[4] = {};
    marrow::BitBuffer out(bits, 8 * (int)sizeof(bits));
    out.WriteShort(5);
    int bytes = (out.position + 7) / 8;
    Msg m;
    m.b(svc).s(bytes);
    for (int i = 0; i < bytes; i++)
        m.b(bits[i]);
    return m;
}

class Tal : public testing::Test {
protected:
    void SetUp() override
    {
        ConnectLoopback(ca_connected);
        CL_SetTalProtocol(1);
    }
    void TearDown() override
    {
        Disconnected();
        CL_SetTalProtocol(0);
    }
    // Parses the message; the drop error's text, or "" when it parsed.
    std::string Parse(const Msg &m)
    {
        return ParseServerBytes(m.data, (size_t)m.buf.cursize, &printed);
    }
    void ParseOk(const Msg &m) { ASSERT_EQ(Parse(m), ""); }
    bool Printed(const std::string &part) const { return printed.find(part) != std::string::npos; }
    std::string printed;  // what parsing printed
    Msg ServerData()
    {
        Msg m;
        m.b(14).l(33).l(7).b(0).b(1).str("").s(0).str("The Level");
        return m;
    }
};

TEST_F(Tal, MalformedMessagesAreDropErrors)
{
    struct Case {
        const char *what;
        Msg msg;
        const char *error;
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, Msg m, const char *error) { cases.push_back({what, m, error}); };
    add("command 0", Msg().b(0), "CL_ParseServerMessage: Illegible server message 0");
    add("command 3", Msg().b(3), "CL_ParseServerMessage: Illegible server message 3");
    add("command 41", Msg().b(41), "CL_ParseServerMessage: Illegible server message 41");
    add("temp entity type", Msg().b(1).b(65), "Tal: temp entity type 65");
    add("temp entity impact kind", Msg().b(1).b(3).b(7), "Tal: impact kind 7");
    add("temp entity dir", Msg().b(1).b(0).n(6).b(250), "MSF_ReadDir: out of range");
    // The type runs on the -1s of the cut fields, then the end check drops.
    add("temp entity short", Msg().b(1).b(24).n(12).b(2).n(5), "Tal: message ended inside svc_temp_entity");
    add("effect short", Msg().b(5).b(1).b(1).n(2), "Tal: bad length 6");
    add("protocol", Msg().b(14).l(34).l(1).b(0).b(0).str("").s(0).str("x"), "Server returned version 34, not 33");
    add("serverdata cut", Msg().b(14).l(33).l(1), "Tal: message ended inside svc_serverdata");
    add("dictionary", Msg().b(15).s(5).s(0).str("x"),
        "Tal: configstring dictionary code 0 (Dravik has no dictionary)");
    add("configstring index", Msg().b(15).s(3711).s(-1).str("x"), "configstring > MAX_CONFIGSTRINGS");
    add("configstring cut", Msg().b(15).s(5), "Tal: message ended inside svc_configstring");
    add("baseline number", Msg().b(16).b(0x80).b(0x80).b(0x80).b(0x01).s(1024), "Tal: baseline number 1024");
    add("playerinfo alone", Msg().b(20), "Out of place frame data");
    add("packetentities alone", Msg().b(21), "Out of place frame data");
    add("culled event dir", Msg().b(24).b(1).b(2).b(3).b(250), "MSF_ReadDir: out of range");
    add("marrow reliable", Msg().b(26).s(-1), "Bad Marrow reliable packet");
    add("marrow unreliable", Msg().b(27).s(100).n(10), "Bad Marrow unreliable packet");
    add("marrow unreliable cut", MarrowRecordStart(27), "Marrow :Delta underflowed");
    add("name colours", Msg().b(33).b(3).b(0x81).b(0).b(0), "Tal: svc_playernamecols ended early");
    add("remove configstring", Msg().b(35).s(3711), "Tal: removeconfigstring 3711");
    add("package data 1", Msg().b(36).s(1).b(10).n(4), "Tal: bad length 10");
    add("package data 2", Msg().b(37).s(1).s(-2), "Tal: bad length -2");
    add("download", Msg().b(19).s(100).b(0).n(10), "Tal: bad length 100");
    add("layout cut", Msg().b(2), "Tal: message ended inside svc_layout");
    add("areabits", Msg().b(23).l(5).l(-1).f(0).b(33), "Tal: areabits length 33");
    add("not playerinfo", Msg().frame(5, -1).b(21), "CL_ParseFrame: not playerinfo");
    add("not packetentities", Msg().frame(5, -1).b(20).l(0).l(0).b(22), "CL_ParseFrame: not packetentities");
    add("stat 16", Msg().frame(5, -1).b(20).l(0).l(0x10000), "Tal: stat 16");
    add("entity number", Msg().frame(5, -1).b(20).l(0).l(0).b(21).b(0x80).b(0x80).b(0x80).b(0x01).s(1500),
        "CL_ParsePacketEntities: bad number:1500");
    add("entity list cut", Msg().frame(5, -1).b(20).l(0).l(0).b(21).b(0x01), "CL_ParsePacketEntities: end of message");

    for (Case &c : cases) {
        SetUp();
        EXPECT_EQ(Parse(c.msg), c.error) << c.what;
    }
    SetUp();
    net_message.cursize = 2;
    net_message.readcount = 3;
    PrintCapture out;
    EXPECT_EQ(ExpectDrop([] { CL_Tal_ParseServerMessage(); }), ERR_DROP);
    EXPECT_TRUE(out.contains("CL_ParseServerMessage: Bad server message"));
}

// A reason id no loaded package holds: the server's print before the drop says it, else the
// plain line; with developer 1 the id is printed once.
TEST_F(Tal, DisconnectIsADisconnectErrorWithAPlainReason)
{
    struct Case {
        Msg msg;
        const char *error;
    } cases[] = {
        {Msg().b(11).b(2).str("Server quit\n").b(8).s(0x0410), "Server disconnected (Server quit)\n"},
        {Msg().b(8).s(0x0410), "Server disconnected\n"},
        {Msg().b(11).b(2).str("Bob was kicked\n").b(8).s(0x040a), "Server disconnected (Bob was kicked)\n"},
    };
    Cvar_Set("developer", "1");
    std::string ids;
    for (Case &c : cases) {
        SetUp();
        memcpy(net_message.data, c.msg.data, (size_t)c.msg.buf.cursize);
        net_message.cursize = c.msg.buf.cursize;
        net_message.readcount = 0;
        PrintCapture out;
        EXPECT_EQ(ExpectDrop([] { CL_ParseServerMessage(); }), ERR_DISCONNECT);
        EXPECT_TRUE(out.contains("ERROR: " + std::string(c.error))) << out.text();
        EXPECT_FALSE(out.contains("(string")) << out.text();
        ids += out.contains("string 0x0410 is in no loaded package") ? "0410 " : "";
        ids += out.contains("string 0x040a is in no loaded package") ? "040a " : "";
    }
    Cvar_Set("developer", "0");
    EXPECT_EQ(ids, "0410 040a ");
}

// The client's check of its own copy of the map against the server's checkstring, on both map
// versions: the same file gives the same text on both sides (the server's configstring is the
// shared function's text, which the server tests hold it to).
TEST_F(Tal, MapCheckstringAgreesWithTheServersOnBothVersions)
{
    TempTree game("talcheck");
    for (int version : {38, 46}) {
        // A name for each: the client keeps a map it has loaded by its name, checkstring and all.
        std::string name = "maps/check" + std::to_string(version) + ".bsp";
        std::string file = bsp::Build(bsp::Room(version));
        game.WriteFile("base/" + name, file);
        StartFilesystemOn(game);
        char text[CM_CHECKSTRING_SIZE];
        ASSERT_TRUE(CM_MapCheckstring((const byte *)file.data(), (int)file.size(), text));
        std::string server = text;
        EXPECT_EQ(server.size(), version == 46 ? 44u : 38u);
        Com_strlcpy(tal_configstrings[6], server.c_str(), sizeof(tal_configstrings[6]));
        Com_strlcpy(cl.configstrings[CS_MODELS + 1], name.c_str(), sizeof(cl.configstrings[0]));
        Cvar_Set("developer", "1");
        PrintCapture out;
        // The rest of the level's preparation wants game data this tree lacks: its drop is no matter.
        ExpectDrop([] { CL_Tal_Precache(1); });
        Cvar_Set("developer", "0");
        EXPECT_TRUE(out.contains("Map checkstring: " + server + "\n")) << version << ": " << out.text();
        EXPECT_FALSE(out.contains("WARNING: local map differs")) << version << ": " << out.text();
        cl.configstrings[CS_MODELS + 1][0] = 0;
        tal_configstrings[6][0] = 0;
    }
    unsigned sum = 0;
    CM_LoadMap("", 0, &sum);
}

TEST_F(Tal, ServerDataPrintsTheLevelAndEntersState3)
{
    ParseOk(ServerData());
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_EQ(cl.servercount, 7);
    std::string separator = "\n\n\x1d" + std::string(35, '\x1e') + "\x1f\n\n";
    EXPECT_TRUE(Printed(separator + "\x02The Level\n"));
}

TEST_F(Tal, ConfigstringMirror)
{
    ParseOk(ServerData());
    ParseOk(Msg().b(15).s(31).s(-1).str("4").b(15).s(40).s(-1).str("models/bolt.mrb"));
    EXPECT_STREQ(cl.configstrings[30], "4");
    EXPECT_STREQ(cl.configstrings[31], "");
    EXPECT_STREQ(cl.configstrings[37], "") << "a marrow model name is not mirrored";
    EXPECT_STREQ(CL_GetConfigString(40), "models/bolt.mrb");
    EXPECT_STREQ(CL_GetConfigString(5000), "");

    ParseOk(Msg().b(15).s(40).s(-1).str("*4"));
    EXPECT_STREQ(cl.configstrings[37], "*4");
    ParseOk(Msg().b(15).s(40).s(-1).str(""));
    EXPECT_STREQ(cl.configstrings[37], "") << "an empty configstring clears the mirror";
    ParseOk(Msg().b(15).s(1160).s(-1).str("abc"));
    EXPECT_STREQ(cl.configstrings[801], "abc");

    // Once the refresh is prepared, an inline model fills its draw and clip entries.
    bsp::Spec spec = bsp::Room();
    spec.models.push_back({bsp::Box({0, 0, 0}, {16, 16, 16})});
    std::string file = bsp::Build(spec);
    unsigned sum;
    CM_LoadMapFromMemory("maps/t31.bsp", file.data(), (int)file.size(), &sum);
    ParseOk(Msg().b(15).s(37).s(-1).str("*1"));
    EXPECT_STREQ(cl.configstrings[34], "*1");
    EXPECT_EQ(cl.model_clip[2], nullptr) << "not before the refresh is prepared";
    cl.refresh_prepped = 1;
    ParseOk(Msg().b(15).s(37).s(-1).str("*1"));
    EXPECT_EQ(cl.model_clip[2], CM_InlineModel("*1"));
    EXPECT_NE(cl.model_clip[2], nullptr);
}

TEST_F(Tal, DecodeSolid)
{
    vec3_t mins, maxs;
    CL_DecodeSolid(16 | 16 << 8 | 32 << 16 | 144 << 24, mins, maxs);
    EXPECT_EQ(mins[0], -16);
    EXPECT_EQ(mins[1], -16);
    EXPECT_EQ(mins[2], -32);
    EXPECT_EQ(maxs[0], 16);
    EXPECT_EQ(maxs[1], 16);
    EXPECT_EQ(maxs[2], 16);
}

TEST_F(Tal, TempEntityWithAListTakesItsBytes)
{
    Msg m;
    m.b(1).b(24).n(12).b(2).n(6).b(7);  // then a nop, which must be read as a command
    ParseOk(m);
    EXPECT_EQ(net_message.readcount, 2 + 19 + 1 + 1);
}

TEST_F(Tal, FramesDecodeAgainstBaselinesAndDeltaBases)
{
    ParseOk(ServerData());
    // Entity 5's baseline, then a frame without a base that carries it unchanged.
    EntityState base{};
    base.number = 5;
    base.modelIndex = 3;
    base.origin[0] = 64;
    Msg m;
    m.b(16);
    SV_WriteDeltaEntity(nullptr, &base, &m.buf, true, true);
    ParseOk(m);
    EXPECT_EQ(CL_GetClientEntity(5)->baseline.modelindex, 3);

    PlayerState ps{};
    ps.pmOrigin[0] = 80;
    ps.stats[2] = 42;
    Msg f1;
    f1.frame(10, -1);
    SV_WritePlayerstateDelta(nullptr, 0, &ps, 9, &f1.buf);
    f1.b(21);
    EntityState moved = base;
    moved.origin[1] = 32;
    SV_WriteDeltaEntity(&base, &moved, &f1.buf, false, false);
    f1.s(0);
    ParseOk(f1);
    EXPECT_EQ(cls.state, ca_active);
    ASSERT_TRUE(cl.frame.valid);
    ASSERT_EQ(cl.frame.num_entities, 1);
    const ParseEntity &e = cl_parse_entities[cl.frame.first_entity & (CL_MAX_PARSE_ENTITIES - 1)];
    EXPECT_EQ(e.modelindex, 3);
    EXPECT_EQ(e.origin[0], 64);
    EXPECT_EQ(e.origin[1], 32);
    EXPECT_EQ(cl.frame.playerstate.stats[2], 42);
    EXPECT_EQ(CL_PlayerStateFrame(10)->playerInstanceId, 9);
    EXPECT_FLOAT_EQ(cl.predicted_origin[0], 10);

    // A delta from frame 10 carries entity and stats along.
    Msg f2;
    f2.frame(11, 10).emptyState();
    ParseOk(f2);
    EXPECT_TRUE(cl.frame.valid);
    EXPECT_EQ(cl.frame.num_entities, 1);
    EXPECT_EQ(cl.frame.playerstate.stats[2], 42);
    EXPECT_EQ(CL_PlayerStateFrame(11)->stats[2], 42);

    // Frame 26 takes frame 10's ring slot: a delta from 10 is now too old.
    Msg f3;
    f3.frame(26, -1).emptyState();
    ParseOk(f3);
    printed.clear();
    Msg f4;
    f4.frame(27, 10).emptyState();
    ParseOk(f4);
    EXPECT_TRUE(Printed("Delta frame too old.\n"));
    EXPECT_FALSE(cl.frames[27 & CL_UPDATE_MASK].valid);
}

// Frame numbers a hostile server may send: the server time wraps and the clock clamp, the
// previous-frame checks and the entity lerp stay defined (the sanitizers end the run otherwise).
TEST_F(Tal, ExtremeFrameNumbersKeepTheClockDefined)
{
    ParseOk(ServerData());
    EntityState base{};
    base.number = 5;
    base.modelIndex = 3;
    Msg b;
    b.b(16);
    SV_WriteDeltaEntity(nullptr, &base, &b.buf, true, true);
    ParseOk(b);
    PlayerState ps{};
    ps.fov = 90;
    struct Case {
        int32_t frame;
        int32_t clientTime;
    } cases[] = {
        {0x20000000, 0},         {0x20000000, INT_MAX}, {INT_MIN, 0},  {INT_MIN, INT_MIN}, {INT_MAX, INT_MIN},
        {-1, 0},                 {INT_MAX / 100 + 1, 0}, {-INT_MAX, 5}, {0, INT_MIN},
    };
    for (const Case &c : cases) {
        for (int32_t frame : {c.frame, (int32_t)((uint32_t)c.frame + 1u)}) {  // and the wrapped next one
            cl.time = c.clientTime;
            Msg m;
            m.frame(frame, -1);
            SV_WritePlayerstateDelta(nullptr, 0, &ps, 0, &m.buf);
            m.b(21);
            SV_WriteDeltaEntity(&base, &base, &m.buf, true, false);
            m.s(0);
            ParseOk(m);
            ASSERT_TRUE(cl.frame.valid) << frame;
            int64_t time = cl.frame.servertime;
            EXPECT_EQ(cl.frame.servertime, (int32_t)((uint32_t)frame * 100u)) << frame;
            EXPECT_LE(cl.time, time) << frame;
            EXPECT_GE((int64_t)cl.time, std::max<int64_t>(time - 100, INT_MIN)) << frame;
            CL_AddEntities();
        }
    }
}

TEST_F(Tal, UnsentPlayerStateFlagReadsAShort)
{
    ParseOk(ServerData());
    Msg m;
    m.frame(3, -1).b(20).l(0x100000 | 0x800).s(0xabcd).b(90).l(0).b(21).s(0).b(7);
    ParseOk(m);
    EXPECT_EQ(CL_PlayerStateFrame(3)->flag20Short, 0xabcd);
    EXPECT_EQ(CL_PlayerStateFrame(3)->fov, 90);
    EXPECT_EQ(net_message.readcount, net_message.cursize + 1) << "the end read past the last nop";
}

// ---------------------------------------------------------------- server text

std::map<std::string, std::string> files;

int LoadFile(const char *name, void **buffer)
{
    auto it = files.find(name);
    if (it == files.end())
        return -1;
    if (buffer) {
        char *copy = (char *)Z_Malloc((int)it->second.size() + 1);
        memcpy(copy, it->second.c_str(), it->second.size() + 1);
        *buffer = copy;
    }
    return (int)it->second.size();
}

void FreeFile(void *buffer) { Z_Free(buffer); }

TEST_F(Tal, StuffedTextMayNotReachOutsideTheGame)
{
    if (!Cmd_Exists("bind"))
        Key_Init();
    Cmd_SetFileLoader(LoadFile, FreeFile);
    files["evil.cfg"] = "setenv DV_T31_FILE 1\n";
    unsetenv("DV_T31_A");
    unsetenv("DV_T31_FILE");
    Cbuf_Execute();
    ParseOk(ServerData());
    cls.state = ca_active;
    SZ_Clear(&cls.netchan.message);
    PrintCapture out;
    Msg m;
    m.b(13).str("setenv DV_T31_A 1\nbind x quit\nexec evil.cfg\nexec ../x.cfg\nalias later \"setenv DV_T31_A 2\"\n");
    m.b(13).str("cmd hello\nprecache 7\nset t31_var 5\n");
    ParseOk(m);
    for (int pass = 0; pass < 100 && Cbuf_ServerLength() > 0; pass++)  // a share of the text a pass
        Cbuf_Execute();
    EXPECT_EQ(getenv("DV_T31_A"), nullptr);
    EXPECT_EQ(getenv("DV_T31_FILE"), nullptr) << "a file server text execs runs as server text";
    EXPECT_TRUE(out.contains("\"setenv\" refused"));
    EXPECT_TRUE(out.contains("\"bind\" refused"));
    EXPECT_TRUE(out.contains("exec ../x.cfg refused"));
    EXPECT_EQ(Cvar_VariableValue("t31_var"), 5);
    std::string sent((const char *)cls.netchan.message.data, (size_t)cls.netchan.message.cursize);
    EXPECT_NE(sent.find("hello"), std::string::npos);
    EXPECT_NE(sent.find("sv_precache 7"), std::string::npos);

    // An alias the server defined stays server text when the player runs it.
    out.clear();
    Cbuf_AddText("later\n");
    Cbuf_Execute();
    EXPECT_EQ(getenv("DV_T31_A"), nullptr);
    EXPECT_TRUE(out.contains("\"setenv\" refused"));
    // The player's own text is not marked.
    Cbuf_AddText("setenv DV_T31_A 3\n");
    Cbuf_Execute();
    EXPECT_NE(getenv("DV_T31_A"), nullptr);
    unsetenv("DV_T31_A");
    Cmd_SetFileLoader(nullptr, nullptr);
}

TEST(TalNames, OnlyNamesInsideTheGameFolders)
{
    for (const char *good : {"maps/base1.bsp", "models/a..b/x.md2", "*1", ""})
        EXPECT_TRUE(CL_ServerNameSafe(good)) << good;
    for (const char *bad : {"../x", "maps/../../etc/passwd", "/etc/passwd", "\\x", "c:/x", "a\\..\\b", ".."})
        EXPECT_FALSE(CL_ServerNameSafe(bad)) << bad;
}

}  // namespace
