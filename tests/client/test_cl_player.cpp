// The player module's client side: loading it (RemoteStart only for remote servers, a wrong
// version fatal), svc_ric and svc_rebuild_pred_inv with and without the module, note sounds,
// and the view weapon's note callbacks.
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cl_marrow_fakes.h"
#include "client/cl_player.h"
#include "client_harness.h"
#include "server/sv_player.h"
#include "support/capture.h"

// Checks the player module's client side through what it prints and how far it moves the read
// position of the net message. The fixture starts each test with the module's client side shut
// down and tracing on; tests that need the module call Load, the others exercise the paths that
// work without it. Message fills the global net_message, the parse functions consume it, and
// PrintCapture holds the trace lines that tell which path ran. A byte placed after the payload
// shows whether a parser stopped exactly where the next message begins.
static testing::Environment *const player_env = testing::AddGlobalTestEnvironment(new ClientEnvironment);

namespace {

// net_message keeps pointing at this buffer after Message returns, so it cannot be a local there.
// Each call to Message starts writing at its beginning again.
byte message_bytes[2048];

// The net message holds the bytes, read position at the start.
void Message(const std::vector<int> &bytes)
{
    SZ_Init(&net_message, message_bytes, sizeof(message_bytes));
    for (int b : bytes)
        MSG_WriteByte(&net_message, b);
    net_message.readcount = 0;
}

class PlayerGlue : public testing::Test {
protected:
    void SetUp() override
    {
        // Shutting down first clears whatever an earlier test left loaded. dv_clplayer stays at 0
        // so that nothing loads before Load asks for it, and developer and dv_cpltrace are on
        // because the tests read the trace.
        CL_Player_Shutdown();
        Cvar_Set("developer", "1");
        Cvar_Set("dv_cpltrace", "1");
        Cvar_Set("dv_clplayer", "0");
        Cvar_Set("dv_player_version", "1");
    }
    void TearDown() override
    {
        CL_Player_Shutdown();
        Cvar_Set("dv_clplayer", "0");
        Cvar_Set("dv_cpltrace", "0");
        Cvar_Set("developer", "0");
    }
    // Loads the stand-in module's client side as connecting to the named server.
    void Load(const char *server)
    {
        // The order matters: the library, the cvar and the server name must all be in place before
        // CL_Player_InitIfNeeded, which uses the name to decide on RemoteStart. A failed assertion
        // here leaves only this helper, not the test that called it.
        ASSERT_TRUE(SV_TryLoadPlayerLibrary((BuildDir() + "/player.so").c_str()));
        Cvar_Set("dv_clplayer", "1");
        snprintf(cls.servername, sizeof(cls.servername), "%s", server);
        CL_Player_InitIfNeeded();
    }
};

}  // namespace

TEST_F(PlayerGlue, RicSkippedByCountWithoutTheModule)
{
    // In an entry's first byte the low four bits are the kind and the high four the width. In the
    // first row 0x25 has no payload and 0x13 is followed by two bytes, 1 + 3 = 4. In the second,
    // 0x20 carries three bytes and 0x30 four, 4 + 5 = 9. The count byte adds one to the read
    // position, and the 0x77 after the entries must still be unread.
    const struct {
        std::vector<int> entries;
        int bytes;  // after the count
    } cases[] = {
        {{0x25, 0x13, 0x34, 0x12}, 4},                   // kind 5: nothing; kind 3 width 1: a short
        {{0x20, 1, 2, 3, 0x30, 1, 2, 3, 4}, 9},          // a short and a byte, then a long
    };
    for (const auto &c : cases) {
        std::vector<int> bytes = {2};
        bytes.insert(bytes.end(), c.entries.begin(), c.entries.end());
        bytes.push_back(0x77);
        Message(bytes);
        CL_Player_ParseRic();
        EXPECT_EQ(net_message.readcount, 1 + c.bytes);
        EXPECT_EQ(MSG_ReadByte(&net_message), 0x77);
    }
    Message({});
    CL_Player_ParseRic();  // no count: nothing more is read
    EXPECT_EQ(MSG_ReadByte(&net_message), -1);
}

// The payload is always taken as 640 bytes. From position 10 of a 100-byte message the position
// still moves to 650, past the end, so further reads give -1, and the module is not handed the
// short data. With 700 bytes it is called, and as each byte is 1 the sum it prints equals the 640
// bytes it was given.
TEST_F(PlayerGlue, RebuildAdvances640EvenWhenShort)
{
    Load("LOCALHOST");
    PrintCapture capture;
    std::vector<int> bytes(100, 1);
    Message(bytes);
    net_message.readcount = 10;
    CL_Player_ParseRebuild();
    EXPECT_EQ(net_message.readcount, 650);
    EXPECT_EQ(MSG_ReadByte(&net_message), -1);
    EXPECT_FALSE(capture.contains("player: rebuild")) << capture.text();

    Message(std::vector<int>(700, 1));
    CL_Player_ParseRebuild();
    EXPECT_EQ(net_message.readcount, 640);
    EXPECT_TRUE(capture.contains("player: rebuild inventory sum 640")) << capture.text();
}

TEST_F(PlayerGlue, LocalhostSkipsRemoteStartAndTheModuleReadsRic)
{
    PrintCapture capture;
    Load("LOCALHOST");
    EXPECT_TRUE(capture.contains("player: client Init")) << capture.text();
    EXPECT_FALSE(capture.contains("player: RemoteStart"));
    EXPECT_STREQ(Cvar_VariableString("predicting"), "0");

    // These are the entries of the second row in the skipping test, now with the module loaded. It
    // has to consume the same ten bytes, or the 0x77 would not be next.
    Message({2, 0x20, 1, 2, 3, 0x30, 1, 2, 3, 4, 0x77});
    CL_Player_ParseRic();
    EXPECT_TRUE(capture.contains("player: ric 2 entries")) << capture.text();
    EXPECT_EQ(MSG_ReadByte(&net_message), 0x77);

    CL_Player_Shutdown();
    EXPECT_TRUE(capture.contains("player: client Shutdown"));
    capture.clear();
    Load("game.example");
    EXPECT_TRUE(capture.contains("player: RemoteStart")) << capture.text();
    // A restart makes a new prediction object, remote again.
    capture.clear();
    // The restart reads one byte from the message, and the 3 turns up in its trace line.
    Message({3});
    CL_Player_RestartPrediction();
    EXPECT_TRUE(capture.contains("clplayer: restart prediction 3")) << capture.text();
    EXPECT_TRUE(capture.contains("player: RemoteStart"));
}

TEST_F(PlayerGlue, WrongVersionIsFatal)
{
    // The fatal error shuts the client down, so it runs in a child process.
    EXPECT_EXIT(
        {
            Cvar_Set("dv_player_version", "2");
            std::string message = ExpectFatal([this] { Load("localhost"); });
            fprintf(stderr, "[%s]\n", message.c_str());
            fflush(stderr);
            _exit(message == "player is version 2, not 1" && !SV_PlayerSideInUse(1) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "player is version 2, not 1");
}

TEST_F(PlayerGlue, NoteSounds)
{
    PrintCapture capture;
    // The name ends at the first space, so a leading space leaves it empty and nothing is played.
    // A count of 0 acts like no count: the plain name at volume 0.6.
    const struct {
        const char *text;
        const char *expect;  // in the trace; null: nothing at all
    } cases[] = {
        {"shot 0", "-> shot.wav vol 0.600"},
        {"shot", "-> shot.wav vol 0.600"},
        {"", nullptr},
        {" shot", nullptr},
    };
    for (const auto &c : cases) {
        capture.clear();
        CL_Player_NoteSound(c.text);
        if (c.expect)
            EXPECT_TRUE(capture.contains(c.expect)) << c.text << ": " << capture.text();
        else
            EXPECT_EQ(capture.text(), "") << "'" << c.text << "'";
    }
    // A count of 3 picks one of shot1 to shot3 at random. With even odds, 200 draws miss a given
    // one with a chance of (2/3)^200, so requiring all three does not make the test flaky.
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        capture.clear();
        CL_Player_NoteSound("shot 3");
        size_t at = capture.text().find("-> ");
        ASSERT_NE(at, std::string::npos);
        seen.insert(capture.text().substr(at + 3, capture.text().find(' ', at + 3) - at - 3));
        EXPECT_TRUE(capture.contains("vol 0.600"));
    }
    EXPECT_EQ(seen, (std::set<std::string>{"shot1.wav", "shot2.wav", "shot3.wav"}));
    for (int i = 0; i < 50; i++) {
        capture.clear();
        CL_Player_NoteSound("shot *");
        size_t at = capture.text().find("-> shot.wav vol ");
        ASSERT_NE(at, std::string::npos) << capture.text();
        // The text searched for is 16 characters long, so the volume starts right after it. A star
        // keeps the plain name and varies the volume between half and all of 0.6.
        float v = strtof(capture.text().c_str() + at + 16, nullptr);
        EXPECT_GE(v, 0.3f);
        EXPECT_LE(v, 0.6f);
    }
    // A 70-character name is cut to 63; the file name stays inside its 64 bytes.
    capture.clear();
    // With 63 characters and the terminator the 64 bytes are full, so no room is left for ".wav"
    // and the trace shows the bare name.
    CL_Player_NoteSound(std::string(70, 'a').c_str());
    EXPECT_TRUE(capture.contains("-> " + std::string(63, 'a') + " vol")) << capture.text();
}

namespace {
class NoteObject : public FakeObject {
public:
    int FindNote(const char *token) override
    {
        if (!strcmp(token, "sound"))
            return 0x10005;  // only the low 16 bits are the id
        if (!strcmp(token, "fire"))
            return 7;
        return 0;
    }
};

class NoteInst : public FakeInst {
public:
    IMarrowObject *GetMarrowObject() override { return &object; }
    void AddNoteCallback(IMarrowCallback *callback, int note) override
    {
        // The set refuses a pair it already holds, so a callback added again without being removed
        // first is recorded in twice.
        if (!held.insert({callback, note}).second)
            twice = true;
    }
    void RemoveNoteCallback(IMarrowCallback *callback, int note) override { held.erase({callback, note}); }
    NoteObject object;
    std::set<std::pair<IMarrowCallback *, int>> held;
    bool twice = false;
};
}  // namespace

// Setting the same instance each frame must remove its callbacks before adding them again. After
// three frames there are just two, under notes 5 and 7; the 5 is the low half of 0x10005.
TEST_F(PlayerGlue, CallbacksRenewedNeverHeldTwice)
{
    NoteInst inst;
    for (int frame = 0; frame < 3; frame++)
        CL_Player_SetViewInstance(&inst);
    EXPECT_FALSE(inst.twice);
    ASSERT_EQ(inst.held.size(), 2u);
    std::set<int> notes;
    for (const auto &h : inst.held)
        notes.insert(h.second);
    EXPECT_EQ(notes, (std::set<int>{5, 7}));

    // The sound note's callback plays the note's text.
    PrintCapture capture;
    for (const auto &h : inst.held)
        if (h.second == 5) {
            EXPECT_TRUE(h.first->Notify(0, 0, 0, "clank"));
        }
    EXPECT_TRUE(capture.contains("note sound \"clank\" -> clank.wav")) << capture.text();
    // The instance is a local, gone before TearDown shuts the client side down, so it has to be
    // released here while it still exists.
    CL_Player_SetViewInstance(nullptr);
}
