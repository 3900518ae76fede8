// Client messages (the move with its checksum and replay, text commands, bad reads), the
// bit-packed command delta, the sign-on steps and downloads, read straight from the network
// message of an in-process server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/cmd.h"
#include "core/files/download_bounds.h"
#include "server/sv_harness.h"
#include "server/sv_ratelimit.h"
#include "support/peak_memory.h"
#include "support/process.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Bits {
    Bytes data = Bytes(64, 0);
    int pos = 0;
    Bits &Put(uint32_t v, int n)
    {
        for (int i = 0; i < n; i++, pos++)
            if ((v >> i) & 1)
                data[pos >> 3] |= (uint8_t)(1 << (pos & 7));
        return *this;
    }
    UserCmd Decode(const UserCmd &from, int limitBits = -1)
    {
        SvBitReader r{data.data(), limitBits < 0 ? pos : limitBits, 0, 0};
        UserCmd to;
        SV_ReadDeltaUsercmd(&r, &from, &to);
        return to;
    }
};

// Everything after the first three fields of a delta: 3 move flags, buttons, lean, light, msec, extras.
Bits &Tail(Bits &b, int msec) { return b.Put(0, 3).Put(0, 1).Put(0, 1).Put(0, 1).Put(msec, 8).Put(0, 2); }

TEST(UsercmdDelta, Fields)
{
    UserCmd from{};
    from.lean = 1;
    from.angles[1] = 0x1230;
    from.forwardMove = 50;
    from.buttons = 7;
    from.extraA = 9;

    Bits plain;
    UserCmd same = Tail(plain.Put(0, 3), 33).Decode(from);
    EXPECT_EQ(plain.pos, 19);
    EXPECT_EQ(same.lean, 0);  // lean is not kept
    EXPECT_EQ(same.msec, 33);
    EXPECT_EQ(same.angles[1], 0x1230);
    EXPECT_EQ(same.forwardMove, 50);
    EXPECT_EQ(same.buttons, 7);
    EXPECT_EQ(same.extraA, 9);

    Bits angle;
    angle.Put(1, 1).Put(0xABC, 12).Put(0, 2);
    EXPECT_EQ((uint16_t)Tail(angle, 1).Decode(from).angles[0], 0xABC0);

    struct MoveCase {
        int field, wire, expect;
    } moves[] = {{0, 0, -200}, {0, 710, 200}, {0, 610, 100}, {1, 0, -160}, {1, 1023, 160}, {2, 100, -200}};
    for (const MoveCase &m : moves) {
        Bits b;
        b.Put(0, 3);
        for (int f = 0; f < 3; f++) {
            b.Put(f == m.field, 1);
            if (f == m.field)
                b.Put(m.wire, 10);
        }
        b.Put(0, 1).Put(0, 1).Put(0, 1).Put(5, 8).Put(0, 2);
        UserCmd to = b.Decode(UserCmd{});
        int16_t got = m.field == 0 ? to.forwardMove : (m.field == 1 ? to.sideMove : to.upMove);
        EXPECT_EQ(got, m.expect) << m.field << " " << m.wire;
    }

    Bits lean;
    lean.Put(0, 6).Put(1, 1).Put(0x5a, 8).Put(1, 1).Put(1, 1).Put(1, 1).Put(3, 5).Put(8, 8).Put(1, 1).Put(0xdeadbeef, 32).Put(0, 1);
    UserCmd full = lean.Decode(from);
    EXPECT_EQ(full.buttons, 0x5a);
    EXPECT_EQ(full.lean, -1);
    EXPECT_EQ(full.lightLevel, 24);
    EXPECT_EQ(full.msec, 8);
    EXPECT_EQ((uint32_t)full.extraA, 0xdeadbeefu);
}

TEST(UsercmdDelta, TruncatedStreamKeepsWhatWasNotRead)
{
    UserCmd from{};
    from.lean = -1;
    from.msec = 40;
    from.sideMove = 12;
    Bits b;
    b.Put(0, 6).Put(0, 1).Put(1, 1);  // lean flag set, sign bit past the end
    UserCmd to = b.Decode(from);
    EXPECT_EQ(to.lean, 1);
    EXPECT_EQ(to.msec, 40);
    EXPECT_EQ(to.sideMove, 12);

    Bits cut;
    cut.Put(1, 1).Put(0xfff, 12);
    UserCmd partial = cut.Decode(from, 6);  // inside the angle value
    EXPECT_EQ(partial.angles[0], 0);
    EXPECT_EQ(partial.lean, -1);
    EXPECT_EQ(partial.msec, 40);
}

class ClientMessage : public ServerHarness {
protected:
    void SetUp() override
    {
        ServerHarness::SetUp();
        SV_RateLimitReset();  // each test's refusals get the full ration of console lines
        StartGame(2);
        cl = &svs.clients[0];
        NetAddress nowhere{};
        nowhere.type = NA_IPX;  // answers go nowhere
        Netchan_Setup(NS_SERVER, &cl->netchan, nowhere, 9);
        cl->state = CS_SPAWNED;
        cl->commandMsec = COMMAND_MSEC_BUDGET;
        Com_strlcpy(cl->name, "tester", sizeof(cl->name));
        GameEntity *ent = SV_EntityNum(1);
        SV_GameCallWithContext(SV_GameExports()->ClientBegin, ent);
        Cvar_ForceSet("sv_hostdebug", "64");  // every think is printed
    }

    // Reads one packet's payload as the channel handed it over: sequence and losses set.
    void Read(const Bytes &payload, int sequence = 10, int dropped = 0)
    {
        SZ_Init(&net_message, net_message_buffer, sizeof(net_message_buffer));
        memcpy(net_message_buffer, payload.data(), payload.size());
        net_message.cursize = (int)payload.size();
        net_message.readcount = 0;
        cl->netchan.incoming_sequence = sequence;
        cl->netchan.dropped = dropped;
        SV_ReadClientMessage(cl);
    }

    static Bytes Move(int msec, int sequence, int lastFrame = 3, int16_t forward = 0)
    {
        UserCmd cmds[3]{};
        for (UserCmd &c : cmds) {
            c.msec = (uint8_t)msec;
            c.forwardMove = forward;
        }
        return ScriptedMoveMessage(cmds, lastFrame, sequence);
    }

    static Bytes Text(const std::string &s)
    {
        Bytes b(s.size() + 2, 0);  // sized at once: GCC 12 misreads a growing insert
        b[0] = 4;
        std::copy(s.begin(), s.end(), b.begin() + 1);
        return b;
    }

    std::string Reliable() { return std::string((char *)cl->netchan.message.data, cl->netchan.message.cursize); }

    // The last command text the server queued for the client.
    std::string LastStuff()
    {
        std::string r = Reliable();
        size_t p = r.rfind('\x0d');
        return p == std::string::npos ? "" : std::string(r.c_str() + p + 1);
    }

    ServerClient *cl = nullptr;
};

TEST_F(ClientMessage, LostPacketsAreReplayed)
{
    struct Case {
        int dropped, thinks;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {5, 6}, {19, 20}, {20, 1}};
    int sequence = 10;
    for (const Case &c : cases) {
        PrintCapture cap;
        sequence++;
        Read(Move(10, sequence), sequence, c.dropped);
        EXPECT_EQ(Count(cap.text(), "think frame"), c.thinks) << c.dropped;
    }
}

TEST_F(ClientMessage, MoveChecksPausesAndState)
{
    PrintCapture cap;
    Bytes bad = Move(10, 11, 4, 200);
    bad[1] ^= 0x55;
    Bytes packet = bad;
    Bytes say = Text("configstrings 1 0");
    packet.insert(packet.end(), say.begin(), say.end());
    Read(packet, 11);
    EXPECT_EQ(Count(cap.text(), "think frame"), 0);
    EXPECT_FALSE(cap.contains("from different level"));  // the rest of the packet was dropped
    EXPECT_EQ(cl->state, CS_SPAWNED);
    EXPECT_EQ(cl->lastCmd.forwardMove, 0);

    Bytes two = Move(10, 12);
    Bytes second = Move(10, 12);
    two.insert(two.end(), second.begin(), second.end());
    two.insert(two.end(), say.begin(), say.end());
    Read(two, 12);
    EXPECT_EQ(Count(cap.text(), "think frame"), 1);  // the second move ended the packet
    EXPECT_FALSE(cap.contains("from different level"));

    Cvar_ForceSet("paused", "1");
    Read(Move(10, 13, 4, 150), 13);
    EXPECT_EQ(Count(cap.text(), "think frame"), 1);
    EXPECT_EQ(cl->lastCmd.forwardMove, 150);  // kept while paused
    Cvar_ForceSet("paused", "0");

    cl->state = CS_CONNECTED;
    cl->lastFrame = 7;
    Read(Move(10, 14, 9), 14);
    EXPECT_EQ(cl->lastFrame, -1);
    EXPECT_EQ(Count(cap.text(), "think frame"), 1);
}

TEST_F(ClientMessage, EnforcedTimeBudget)
{
    Cvar_ForceSet("sv_enforcetime", "1");
    PrintCapture cap;
    for (int i = 0; i < 8; i++)  // 2000 ms of commands against a budget of 1800
        Read(Move(250, 20 + i), 20 + i);
    EXPECT_EQ(Count(cap.text(), "think frame"), 7);
    Cvar_ForceSet("sv_enforcetime", "0");
    Read(Move(250, 40), 40);
    EXPECT_EQ(Count(cap.text(), "think frame"), 8);  // without enforcement the budget only counts down
}

TEST_F(ClientMessage, TextCommandsPerPacket)
{
    cl->state = CS_CONNECTED;
    Bytes packet;
    for (int i = 0; i < 10; i++) {
        Bytes t = Text("configstrings 1 0");
        packet.insert(packet.end(), t.begin(), t.end());
    }
    PrintCapture cap;
    Read(packet);
    EXPECT_EQ(Count(Reliable(), "cmd configstrings 77 0\n"), 7);  // each one ran starts the sign-on again
    EXPECT_EQ(cl->state, CS_CONNECTED);
    // The console gets a ration of the refusals and a notice instead of the rest.
    EXPECT_EQ(Count(cap.text(), "SV_Configstrings_f from different level\n"), 5);
    EXPECT_EQ(Count(cap.text(), "Further lines about packets from "), 1);
}

TEST_F(ClientMessage, BadMessagesDropTheClient)
{
    struct Case {
        Bytes payload;
        int reason;
    } cases[] = {
        {{2, 0x11, 1}, DROP_BAD_READ},   // a move cut inside its frame number
        {{4, 'a', 'b'}, DROP_BAD_READ},  // a string without its end
        {{1, 9}, DROP_BAD_COMMAND},
        {{0}, DROP_BAD_COMMAND},
    };
    for (const Case &c : cases) {
        cl->state = CS_SPAWNED;
        SZ_Clear(&cl->netchan.message);
        Read(c.payload);
        EXPECT_EQ(cl->state, CS_ZOMBIE);
        Bytes tail(cl->netchan.message.data + cl->netchan.message.cursize - 3,
                   cl->netchan.message.data + cl->netchan.message.cursize);
        EXPECT_EQ(tail, (Bytes{svc_disconnect, (uint8_t)(c.reason & 0xff), (uint8_t)(c.reason >> 8)}));
    }
}

TEST_F(ClientMessage, SignOnSteps)
{
    cl->state = CS_CONNECTED;
    for (int i = 0; i < 200; i++)
        Com_sprintf(sv.configstrings[CS_SOUNDS + i], MAX_CONFIGSTRING_CHARS, "sound/s%03d.wav", i);
    sv_client = cl;
    SV_ExecuteUserCommand("new");
    EXPECT_EQ(LastStuff(), "cmd configstrings 77 0\n");
    EXPECT_EQ((uint8_t)Reliable()[0], svc_serverdata);
    EXPECT_TRUE(cl->marrowJoined);

    int rounds = 0;
    std::string next = "configstrings 77 0";
    while (next.rfind("configstrings", 0) == 0 && rounds < 20) {
        SZ_Clear(&cl->netchan.message);
        SV_ExecuteUserCommand(next.c_str());
        EXPECT_LT(cl->netchan.message.cursize, 700 + 80);
        next = LastStuff().substr(4);
        next.pop_back();
        rounds++;
    }
    EXPECT_GT(rounds, 3);  // 200 sounds need several half packets
    EXPECT_EQ(next, "marrowstrings 77 0");
    SZ_Clear(&cl->netchan.message);
    SV_ExecuteUserCommand(next.c_str());
    EXPECT_EQ(LastStuff(), "cmd baselines 77 0\n");
    sv.baselines[5].number = 5;
    sv.baselines[5].modelIndex = 3;
    SZ_Clear(&cl->netchan.message);
    SV_ExecuteUserCommand("baselines 77 0");
    EXPECT_EQ(LastStuff(), "precache 77\n");
    SZ_Clear(&cl->netchan.message);
    SV_ExecuteUserCommand("sv_precache 77");
    EXPECT_EQ(LastStuff(), "cmd begin 77 \n");
    SV_ExecuteUserCommand("begin 77");
    EXPECT_EQ(cl->state, CS_SPAWNED);
    PrintCapture cap;
    SV_ExecuteUserCommand("begin 77");
    EXPECT_TRUE(cap.contains("begin not valid -- already spawned\n"));
}

TEST_F(ClientMessage, SignOnRulesOfLevelsAndSinglePlayer)
{
    cl->state = CS_CONNECTED;
    sv_client = cl;
    PrintCapture cap;
    SV_ExecuteUserCommand("configstrings 76 0");
    EXPECT_TRUE(cap.contains("SV_Configstrings_f from different level\n"));
    EXPECT_EQ((uint8_t)Reliable()[0], svc_serverdata);
    EXPECT_EQ(LastStuff(), "cmd configstrings 77 0\n");

    Cvar_ForceSet("deathmatch", "0");
    Com_strlcpy(sv.configstrings[1500], "marrow/x.mrb", MAX_CONFIGSTRING_CHARS);
    Com_strlcpy(sv.configstrings[CS_SOUNDS2], "sound/late.wav", MAX_CONFIGSTRING_CHARS);
    SZ_Clear(&cl->netchan.message);
    SV_ExecuteUserCommand("configstrings 77 1500");
    EXPECT_EQ(Reliable().find("marrow/x.mrb"), std::string::npos);
    EXPECT_NE(Reliable().find("sound/late.wav"), std::string::npos);
    EXPECT_EQ(LastStuff(), "cmd marrowstrings 77 0\n");

    // A too-old version from this machine's own loopback is dropped at "new".
    cl->netchan.remote_address = NetAddress{};
    cl->clientVersion = 0;
    SV_ExecuteUserCommand("new");
    EXPECT_EQ(cl->state, CS_ZOMBIE);
}

class Downloads : public ClientMessage {
protected:
    // The first svc_download of the reliable message: length, percent and the data.
    struct Block {
        int length = -2, percent = -1;
        std::string data;
    };
    Block Request(const std::string &line)
    {
        SZ_Clear(&cl->netchan.message);
        sv_client = cl;
        SV_ExecuteUserCommand(line.c_str());
        Block b;
        std::string r = Reliable();
        if (r.size() < 4 || (uint8_t)r[0] != svc_download)
            return b;
        b.length = (int16_t)((uint8_t)r[1] | ((uint8_t)r[2] << 8));
        b.percent = (uint8_t)r[3];
        b.data = r.substr(4);
        return b;
    }
};

TEST_F(Downloads, OnlyGameContentIsServed)
{
    tree.WriteFile("base/maps/loose.bsp", std::string(3000, 'm'));
    tree.WriteFile("base/sound/a.wav", "wave");
    tree.WriteFile("user/save/slot.tal", "secret save");
    tree.WriteFile("user/maps/shadow.bsp", "user copy");
    tree.WriteFile("base/maps/shadow.bsp", "game copy");
    tree.WritePak("base/pak0.pak", PakBuilder().Add("maps/packed.bsp", "in a pak").Add("sound/p.wav", "pw"));
    FS_Shutdown();
    StartFilesystem();

    EXPECT_EQ(Request("download maps/loose.bsp").length, -1);  // allow_download is 0
    Cvar_ForceSet("allow_download", "1");
    Block b = Request("download maps/loose.bsp");
    EXPECT_EQ(b.length, 1024);
    EXPECT_EQ(b.percent, 34);
    EXPECT_EQ(b.data, std::string(1024, 'm'));
    b = Request("nextdl");
    EXPECT_EQ(b.length, 1024);
    EXPECT_EQ(b.percent, 68);
    b = Request("nextdl");
    EXPECT_EQ(b.length, 952);
    EXPECT_EQ(b.percent, 100);
    EXPECT_EQ(cl->download.stream, nullptr);
    EXPECT_EQ(Request("nextdl").length, -2);  // nothing running: no answer

    b = Request("download maps/loose.bsp 5000");
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.percent, 100);
    EXPECT_EQ(cl->download.stream, nullptr);
    EXPECT_EQ(Request("download maps/loose.bsp -40").length, 1024);  // a negative offset starts at 0

    EXPECT_EQ(Request("download sound/p.wav").data, "pw");  // only maps must be loose files
    for (const char *refused :
         {"download maps/packed.bsp", "download readme", "download ../x/y", "download /etc/passwd",
          "download .hidden/x", "download maps\\..\\x", "download c:/x/y", "download save/slot.tal",
          "download maps/shadow.bsp", "download maps/missing.bsp"}) {
        Block r = Request(refused);
        EXPECT_EQ(r.length, -1) << refused;
        EXPECT_EQ(r.percent, 0) << refused;
    }
    Cvar_ForceSet("allow_download_sounds", "0");
    EXPECT_EQ(Request("download sound/a.wav").length, -1);
    Cvar_ForceSet("allow_download_sounds", "1");
    EXPECT_EQ(Request("download sound/a.wav").data, "wave");
}

TEST_F(Downloads, PercentOfALargeFile)
{
    const int size = 22000000;  // offset x 100 passes the range of an int
    tree.WriteFile("base/maps/huge.bsp", std::string(size, 'h'));
    Cvar_ForceSet("allow_download", "1");
    Block b = Request("download maps/huge.bsp " + std::to_string(size - 2048));
    EXPECT_EQ(b.length, 1024);
    EXPECT_EQ(b.percent, 99);
    b = Request("nextdl");
    EXPECT_EQ(b.percent, 100);
    EXPECT_EQ(cl->download.stream, nullptr);
}

// A file is served only when it is of a kind a download brings, and never read past the longest its
// kind may be: one byte over, the request is refused with one line naming the file and the bound,
// and nothing of it is held.
TEST_F(Downloads, AFilePastItsKindsBoundOrOfNoDownloadsKindIsRefusedUnread)
{
    const std::vector<std::string> past = {"maps/big.bsp", "sound/big.wav", "strip/big.sp", "sprites/big.sp2"};
    tree.WriteFile("base/sprites/keep.sp2", std::string((size_t)FS_DownloadBound("x.sp2"), 's'));
    for (const std::string &name : past)
        ASSERT_TRUE(WriteSparseFile(tree.Path("base/" + name), FS_DownloadBound(name.c_str()) + 1));
    tree.WriteFile("base/bot/bots/someone.bpf", "a profile");
    tree.WriteFile("base/players/x/autoexec.cfg", "bind w quit");
    FS_Shutdown();
    StartFilesystem();
    Cvar_ForceSet("allow_download", "1");

    EXPECT_EQ(Request("download sprites/keep.sp2").length, 1024);  // at its bound it is served
    Request("download sprites/keep.sp2 100000");
    for (const std::string &name : past) {
        SCOPED_TRACE(name);
        const long long bound = FS_DownloadBound(name.c_str());
        PrintCapture cap;
        const Block b = Request("download " + name);
        EXPECT_EQ(b.length, -1);
        EXPECT_EQ(cl->download.stream, nullptr);
        EXPECT_TRUE(cap.contains(name + ": " + std::to_string(bound + 1) + " bytes, more than the " +
                                 std::to_string(bound) + " it may have; not read\n"))
            << cap.text();
    }
    for (const char *name : {"bot/bots/someone.bpf", "players/x/autoexec.cfg"})
        EXPECT_EQ(Request(std::string("download ") + name).length, -1) << name;
}

// A sparse file of length bytes with head at its start and tail at its end; false when it
// cannot be made.
bool WriteMarkedSparseFile(const std::string &path, long long length, const std::string &head, const std::string &tail)
{
    if (!WriteSparseFile(path, length))
        return false;
    int fd = open(path.c_str(), O_WRONLY);
    bool ok = fd >= 0 && pwrite(fd, head.data(), head.size(), 0) == (ssize_t)head.size() &&
              pwrite(fd, tail.data(), tail.size(), (off_t)(length - (long long)tail.size())) == (ssize_t)tail.size();
    return fd >= 0 && close(fd) == 0 && ok;
}

// A pak whose only entry, name, is length bytes of a hole: large to the server, no disk behind it.
bool WriteSparsePak(const std::string &path, const std::string &name, int32_t length)
{
    const int32_t data = PAK_HEADER_SIZE + PAK_DIR_ENTRY_SIZE;  // the header and one entry come first
    if (!PakBuilder().AddRawEntry(name, data, length).Write(path))
        return false;
    return truncate(path.c_str(), (off_t)data + length) == 0;
}

// Served files are read a block at a time from their own open file as the client asks for each
// block, at any length, from a pak with the entry's place kept; the file closes when the download
// ends, a new one replaces it, or the client goes.
TEST_F(Downloads, AServedFileStreamsFromItsOpenFileABlockAtATime)
{
    const long long vast = 700LL * 1024 * 1024;
    ASSERT_TRUE(WriteMarkedSparseFile(tree.Path("base/maps/vast.bsp"), vast, "HEAD", "TAIL"));
    std::string sample;
    for (int i = 0; i < 2500; i++)
        sample += (char)(i % 251);
    tree.WritePak("base/pak0.pak", PakBuilder().Add("sound/first.wav", "ahead").Add("sound/p.wav", sample));
    FS_Shutdown();
    StartFilesystem();
    Cvar_ForceSet("allow_download", "1");
    EXPECT_EQ(Request("download sound/first.wav").data, "ahead");  // the change watch is up
    const int descriptors = OpenDescriptors();
    const long long readBefore = ProcessReadBytes();
    PeakMemory peak;

    Block b = Request("download maps/vast.bsp");
    EXPECT_EQ(b.length, 1024);
    EXPECT_EQ(b.percent, 0);
    EXPECT_EQ(b.data.substr(0, 4), "HEAD");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Request("nextdl").length, 1024);
    EXPECT_EQ(cl->downloadOffset, 4096);
    EXPECT_EQ(OpenDescriptors(), descriptors + 1);
    b = Request("download maps/vast.bsp " + std::to_string(vast - 1000));  // a resumed part
    EXPECT_EQ(b.length, 1000);
    EXPECT_EQ(b.percent, 100);
    EXPECT_EQ(b.data.substr(996), "TAIL");
    EXPECT_EQ(cl->download.stream, nullptr);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    ASSERT_GE(readBefore, 0);
    EXPECT_LT(ProcessReadBytes() - readBefore, 1024 * 1024);  // the blocks sent, not the map
    EXPECT_LT(peak.GrowthKb(), 64 * 1024);

    std::string got;
    for (b = Request("download sound/p.wav"); b.length > 0; b = Request("nextdl"))
        got += b.data;
    EXPECT_EQ(got, sample);
    EXPECT_EQ(b.length, -2);  // the last block ended it: nextdl has nothing to answer
    EXPECT_EQ(OpenDescriptors(), descriptors);

    for (int end = 0; end < 2; end++) {
        SCOPED_TRACE(end);
        EXPECT_EQ(Request("download maps/vast.bsp").length, 1024);
        if (end == 0) {
            EXPECT_EQ(Request("download sound/p.wav").data, sample.substr(0, 1024));  // replaced
            EXPECT_EQ(OpenDescriptors(), descriptors + 1);
            SV_EndDownload(cl);
        } else {
            SV_DropClient(cl, DROP_KICKED);
        }
        EXPECT_EQ(cl->download.stream, nullptr);
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

// A file whose links lead out of the game folders is not served, nor one that leads into the
// user folder; a link that stays inside is followed.
TEST_F(Downloads, ALinkOutOfTheGameFoldersIsNotServed)
{
    tree.WriteFile("base/maps/loose.bsp", "game map");
    tree.WriteFile("outside/secret.bsp", "not the game's");
    tree.WriteFile("user/maps/own.bsp", "the player's");
    namespace fs = std::filesystem;
    fs::create_symlink("loose.bsp", tree.Path("base/maps/same.bsp"));
    fs::create_symlink(tree.Path("outside/secret.bsp"), tree.Path("base/maps/out.bsp"));
    fs::create_symlink("../../outside", tree.Path("base/maps/away"));
    fs::create_symlink("../../user/maps/own.bsp", tree.Path("base/maps/mine.bsp"));
    FS_Shutdown();
    StartFilesystem();
    Cvar_ForceSet("allow_download", "1");

    EXPECT_EQ(Request("download maps/same.bsp").data, "game map");
    for (const char *name : {"maps/out.bsp", "maps/away/secret.bsp", "maps/mine.bsp"}) {
        const Block b = Request(std::string("download ") + name);
        EXPECT_EQ(b.length, -1) << name;
        EXPECT_EQ(cl->download.stream, nullptr) << name;
    }
}

// A request that is refused costs the client one command of its budget even while it signs on,
// and reads nothing of a map in a pak: once the budget is spent the answer is a refusal without
// a lookup, until it has recovered. Served requests while signing on stay free.
TEST_F(Downloads, RefusedRequestsArePaidForAndReadNothing)
{
    const int32_t mapLength = 64 * 1024 * 1024;
    ASSERT_TRUE(WriteSparsePak(tree.Path("base/pak0.pak"), "maps/packed.bsp", mapLength));
    tree.WriteFile("base/sound/a.wav", "wave");
    FS_Shutdown();
    StartFilesystem();
    Cvar_ForceSet("allow_download", "1");
    cl->state = CS_CONNECTED;
    curtime = 1000;
    PrintCapture cap;
    const long long readBefore = ProcessReadBytes();

    Bytes seven;
    for (int i = 0; i < MAX_MOVE_TEXT_COMMANDS; i++) {
        Bytes t = Text("download maps/packed.bsp");
        seven.insert(seven.end(), t.begin(), t.end());
    }
    int refusals = 0, told = 0, sequence = 10;
    const std::string refusal = {(char)svc_download, '\xff', '\xff', 0};
    for (int sent = 0; sent < 100; sent += MAX_MOVE_TEXT_COMMANDS) {
        SZ_Clear(&cl->netchan.message);
        Read(seven, sequence++);
        refusals += Count(Reliable(), refusal);
        told += Count(Reliable(), "Too many commands: the extra ones are ignored.");
    }
    EXPECT_EQ(refusals, 105);  // every request answered: the client's walk goes on
    ASSERT_GE(readBefore, 0);
    EXPECT_LT(ProcessReadBytes() - readBefore, mapLength);
    EXPECT_LT(ProcessReadBytes() - readBefore, 1024 * 1024);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(Request("download sound/a.wav").length, -1);  // the budget is spent: no lookup

    curtime += 3000;  // recovered
    for (int i = 0; i < 3 * TEXT_COMMANDS_BURST; i++)
        ASSERT_EQ(Request("download sound/a.wav").data, "wave") << i;
    EXPECT_EQ(cl->commandDebt, 0);
}

}  // namespace
