// Downloads: the name filter, model skin tables, chunk sizes, and the whole walk against a
// scripted protocol-34 server on 127.0.0.1 from challenge to "begin" and the first frame.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "client/cl_conn.h"
#include "client/cl_parse.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/files/download_bounds.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/msg34_writer.h"
#include "support/scripted_server.h"

namespace {

// One tree serves the whole test program: files a test writes here stay for the tests after it, so
// each removes what could change a later lookup.
TempTree *game = nullptr;

class DownloadEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        // The tree is filled before the filesystem is started on it, so the map and the picture
        // are there from the first lookup.
        game = new TempTree("dl");
        game->WriteFile("base/maps/keep.bsp", bsp::Build(bsp::Room()));
        game->WriteFile("base/pics/present.pcx", "data");
        ClientEnvironment::SetUp();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();  // the renderer lets go of its handles
        delete game;
    }
};
// Registered during static initialization, so googletest runs SetUp before the first test. It also
// takes ownership of the object, which must therefore not be deleted here.
testing::Environment *const dl_env = testing::AddGlobalTestEnvironment(new DownloadEnvironment);

// A model file with the given skin names.
std::string Md2(const std::vector<std::string> &skins, int pad = 0)
{
    // A 68-byte header, zero except for the magic, the version at 4, the skin count at 20 and the
    // skin table's offset at 44. The table follows at once, 64 bytes a name: two skins give 68 + 2
    // * 64 = 196 bytes.
    std::string f(68, '\0');
    memcpy(&f[0], "IDP2", 4);
    auto put = [&](int at, int v) { memcpy(&f[at], &v, 4); };
    put(4, 8);
    put(20, (int)skins.size());
    put(44, 68);
    for (const std::string &s : skins) {
        std::string name(64, '\0');
        // A name of 64 bytes or more fills its slot and leaves no terminating zero, which the skin
        // name test relies on.
        memcpy(&name[0], s.data(), std::min<size_t>(s.size(), 64));
        f += name;
    }
    // The padding lies behind the table, so it lengthens the file without changing what the header
    // describes.
    return f + std::string((size_t)pad, 'p');
}

TEST(DownloadFilter, RefusesDangerousNamesAndOtherContent)
{
    Cvar_Set("cl_nodownload_list", "pak gfx");
    struct Case {
        const char *name;
        const char *message;  // "" when the name is fetched
    } cases[] = {
        {"maps/../x.bsp", "Refusing to download a path containing '..' or ':' or starting with '.' or '/'"},
        {"maps/c:x.bsp", "Refusing to download a path containing '..' or ':'"},
        {".hidden/x.pcx", "starting with '.' or '/'"},
        {"/etc/x.pcx", "starting with '.' or '/'"},
        {"maps/x.dll.bsp", "Refusing to download a path containing '.dll': maps/x.dll.bsp"},
        {"sound/x.aiff.wav", "Refusing to download a path containing '.a': sound/x.aiff.wav"},
        {"autoexec.cfg", "Refusing to download a path containing '.cfg': autoexec.cfg"},
        {"base/pak9.zip", "Refusing to download a path containing '.zip'"},
        {"game", "Refusing to download a path containing '': game"},
        {"pics/GFX_hud.pcx", "Token: pak\nToken: gfx\nFilename is filtered by cl_nodownload_list: pics/GFX_hud.pcx"},
        {"pics/new.pcx", ""},
        {"textures/a/b.WAL", ""},
    };
    for (const Case &c : cases) {
        // A fresh capture for each name, so that a message printed for an earlier one cannot
        // satisfy this check.
        PrintCapture out;
        int refused = CL_DownloadFilter(c.name);
        EXPECT_EQ(refused, c.message[0] ? 1 : 0) << c.name;
        EXPECT_TRUE(out.contains(c.message)) << c.name << ": " << out.text();
    }
    // With the list emptied, the refusal below can come only from the file being there, not from a
    // token.
    Cvar_Set("cl_nodownload_list", "");
    PrintCapture out;
    EXPECT_EQ(CL_DownloadFilter("pics/present.pcx"), 1);  // present: silently so
    EXPECT_EQ(out.text(), "");
}

TEST(Md2Skins, HeaderCountAndTableAreChecked)
{
    // The second name is 70 characters long and is cut to 64 without a zero, so the reader has to
    // end it itself: 63 characters and the terminator.
    std::string good = Md2({"models/a/skin.pcx", std::string(70, 'n')});
    EXPECT_EQ(CL_Md2SkinCount((const byte *)good.data(), (int)good.size()), 2);
    char name[64];
    CL_Md2SkinName((const byte *)good.data(), 1, name);
    EXPECT_EQ(strlen(name), 63u);  // ended inside its 64 bytes
    std::string bad = good;
    bad[0] = 'X';
    EXPECT_EQ(CL_Md2SkinCount((const byte *)bad.data(), (int)bad.size()), -1);
    bad = good;
    bad[4] = 7;
    EXPECT_EQ(CL_Md2SkinCount((const byte *)bad.data(), (int)bad.size()), -1);
    // One byte less than the header: the count at 20 would still be readable, but the file is
    // refused as a whole.
    EXPECT_EQ(CL_Md2SkinCount((const byte *)good.data(), 67), -1);
    EXPECT_EQ(CL_Md2SkinCount((const byte *)good.data(), (int)good.size() - 1), -1);  // table leaves the file
    // The large count times 64 does not fit in 32 bits: wrapped it would be -64, which a plain
    // "end of table within the file" comparison would let through.
    for (int count : {-1, 0x7fffffff}) {
        bad = good;
        memcpy(&bad[20], &count, 4);
        EXPECT_EQ(CL_Md2SkinCount((const byte *)bad.data(), (int)bad.size()), -1) << count;
    }
}

TEST(DownloadChunks, SizesOutsideTheMessageAreDropErrors)
{
    ConnectLoopback(ca_connected);
    // -1 is a server's refusal and so is valid; -2 is the first negative size without a meaning,
    // and 5 promises more than the three bytes that follow.
    for (int size : {-2, 5}) {
        Msg34 m;
        m.download(size, 50, {1, 2, 3});
        // The message is put straight into the parser's buffer, with no network between. The read
        // position must go back to zero, since the round before has moved it.
        memcpy(net_message.data, m.data.data(), m.data.size());
        net_message.cursize = (int)m.data.size();
        net_message.readcount = 0;
        PrintCapture out;
        EXPECT_EQ(ExpectDrop([] { CL_ParseServerMessage(); }), ERR_DROP) << size;
        EXPECT_TRUE(out.contains("CL_ParseDownload: bad chunk size " + std::to_string(size))) << out.text();
    }
    Disconnected();
}

// One chunk of svc_download through the parser, as a server sends it.
void Chunk(int size, int percent)
{
    // The size must not be negative: it is cast to size_t for the filler bytes.
    Msg34 m;
    m.download(size, percent, std::vector<uint8_t>((size_t)size, 'd'));
    memcpy(net_message.data, m.data.data(), m.data.size());
    net_message.cursize = (int)m.data.size();
    net_message.readcount = 0;
    CL_ParseServerMessage();
}

// Asks the disk itself, so the answer does not depend on what the game's filesystem has cached.
bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A download is bounded by its kind as it streams: at the bound it is kept; one byte past it the
// download is refused with one line naming the file, its size and the bound, and its part is
// removed. A part left past the bound is not resumed: it is removed and the file fetched anew.
TEST(DownloadChunks, AFilePastItsKindsBoundIsRefusedAndItsPartRemoved)
{
    const char *name = "sprites/fire.sp2";
    const long long bound = FS_DownloadBound(name);
    ASSERT_GT(bound, 1000);
    const std::string dir = FS_Gamedir(), part = dir + "/sprites/fire.tmp", whole = dir + "/" + name;
    const std::string refused = " bytes, more than the " + std::to_string(bound) +
                                " it may have; download refused, its part removed\n";
    for (long long total : {bound, bound + 1}) {
        SCOPED_TRACE(total);
        ConnectLoopback(ca_connected);
        PrintCapture out;
        Cmd_ExecuteString("download sprites/fire.sp2");
        Chunk(1000, 40);
        EXPECT_TRUE(Exists(part));
        Chunk(1000, 80);
        // Brings the sum to the total: 1000 + 1000 + (total - 2000). The first round thus ends
        // exactly at the bound, the second one byte past it, and only this last chunk can cross
        // it.
        Chunk((int)(total - 2000), 100);
        // At the bound the part becomes the whole file; past it neither of the two is left.
        EXPECT_EQ(Exists(whole), total == bound);
        EXPECT_FALSE(Exists(part));
        EXPECT_EQ(out.contains(std::string(name) + ": " + std::to_string(total) + refused), total > bound) << out.text();
        Disconnected();
        remove(whole.c_str());
        FS_DirCacheSync();  // gone for the next round's lookup as well
    }

    // WriteFile takes a path relative to the tree, so the root and its slash are cut off the
    // absolute one.
    game->WriteFile(part.substr(game->root().size() + 1), std::string((size_t)bound + 1, 'p'));
    FS_DirCacheSync();
    ConnectLoopback(ca_connected);
    PrintCapture out;
    // 0 means that the file is missing and a download was started. The line printed is the one for
    // a new download, as the oversized part is not continued.
    EXPECT_EQ(CL_CheckOrDownloadFile(name), 0);
    EXPECT_TRUE(out.contains("Downloading sprites/fire.sp2\n")) << out.text();
    EXPECT_FALSE(Exists(part));
    Disconnected();
}

// ---------------------------------------------------------------- the scripted peer

int64_t fake_micros = 9000000;
// Time stands still except when Frame moves it, so timeouts and resends depend on the frames run
// and not on the machine's speed.
int64_t FakeClock(void) { return fake_micros; }

// A client and a scripted server in one process and one thread: neither does anything until Frame
// runs the client and then polls the server. Each test starts disconnected, with protocol 34 and
// the download kinds switched on.
struct Peer : testing::Test {
    ScriptedServer server;
    void SetUp() override
    {
        Sys_SetClockSource(FakeClock);
        UseLoopbackSockets();
        Cvar_ForceSet("cl_protocol", "34");
        for (const char *name : {"allow_download", "allow_download_maps", "allow_download_models",
                                 "allow_download_sounds", "allow_download_players"})
            Cvar_ForceSet(name, "1");
        Disconnected();
        ASSERT_TRUE(server.Open());
    }
    void TearDown() override
    {
        // Disconnects while the fake clock is still in place, so the client does not see time jump
        // in the middle of a connection.
        CL_Disconnect();
        Sys_SetClockSource(nullptr);
        Cvar_ForceSet("cl_protocol", "33");
    }
    void Frame(int ms = 1)
    {
        // The clock moves first, so that the client's frame sees the new time; the server is
        // polled last and picks up what that frame sent. CL_Frame takes microseconds: Frame(20)
        // passes 20000.
        fake_micros += (int64_t)ms * 1000;
        curtime = Sys_TimeMillis();
        CL_Frame(ms * 1000, 0, 0, true, false);
        server.Poll();
    }
    // Sends the message, then keeps acknowledging so that every reliable command gets out.
    void Send(const Msg34 &m)
    {
        server.Transmit(m.data);
        // Eight rounds of 20 ms, 160 ms of fake time. The frame comes before the empty packet, so
        // each acknowledgement covers what the client has just sent.
        for (int i = 0; i < 8; i++) {
            Frame(20);
            server.Transmit();
        }
    }
    // Empty before the first command, as back() on an empty list is undefined.
    std::string LastCommand() const { return server.commands().empty() ? "" : server.commands().back(); }
};

TEST_F(Peer, WalkFromChallengeToBegin)
{
    // The model resumes from a 4000-byte ".tmp" and names one skin the server refuses; the
    // sound is refused too: two refusals in a row skip the sky and the textures.
    std::string model = Md2({"models/torch/skin.pcx"}, 4100);
    std::string gamedir = FS_Gamedir();
    // The gamedir must lie inside the tree, or the substr below would cut a wrong relative path.
    ASSERT_EQ(gamedir.rfind(game->root() + "/", 0), 0u) << gamedir;
    std::string dir = gamedir.substr(game->root().size() + 1) + "/";
    // The model is 68 + 64 + 4100 = 4232 bytes, so 232 are left for the server to send.
    game->WriteFile(dir + "models/torch/tris.tmp", model.substr(0, 4000));
    std::string hud = "hud picture";
    unsigned checksum = 0;
    // Loaded only for its checksum, which goes into config string 31 below: a different value
    // there would end the walk with a drop.
    CM_LoadMap("maps/keep.bsp", true, &checksum);

    server.Clear();
    Cbuf_AddText(("connect 127.0.0.1:" + std::to_string(server.port()) + "\n").c_str());
    Cbuf_Execute();
    Frame(10);
    ASSERT_EQ(server.outOfBand().size(), 1u);
    EXPECT_EQ(server.outOfBand()[0], "getchallenge\n");
    server.SendOutOfBand("challenge 31");
    Frame();
    ASSERT_EQ(server.outOfBand().size(), 2u);
    EXPECT_EQ(server.outOfBand()[1].rfind("connect 34 ", 0), 0u) << server.outOfBand()[1];
    server.SendOutOfBand("client_connect");
    Frame();
    ASSERT_EQ(cls.state, ca_connected);
    server.Accept();

    Msg34 signon;
    signon.serverData(34, 3, "", 0, "The Keep");
    signon.configString(31, std::to_string((int)checksum)).configString(33, "maps/keep.bsp");
    // Names are sent as the game uses them; the client adds folder and extension when it asks, so
    // "fx/hum.wav" becomes "sound/fx/hum.wav" and "hud" becomes "pics/hud.pcx".
    signon.configString(34, "models/torch/tris.md2").configString(289, "fx/hum.wav").configString(545, "hud");
    signon.b(14).entityBits(0x800, 1).b(2);
    // The 3 is the number given in serverData above, and the client returns it in its "begin 3".
    signon.stuffText("precache 3\n");
    Send(signon);
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_EQ(LastCommand(), "download models/torch/tris.md2 4000");

    Send(Msg34().download((int)model.size() - 4000, 100,
                          std::vector<uint8_t>(model.begin() + 4000, model.end())));
    EXPECT_TRUE(game->ReadFile(dir + "models/torch/tris.md2") == model);
    EXPECT_FALSE(game->Exists(dir + "models/torch/tris.tmp"));
    // This name is in no config string: the client can ask for it only after reading the finished
    // model's skin table.
    EXPECT_EQ(LastCommand(), "download models/torch/skin.pcx");

    Send(Msg34().download(-1, 0));
    EXPECT_EQ(LastCommand(), "download sound/fx/hum.wav");
    Send(Msg34().download(-1, 0));
    EXPECT_EQ(LastCommand(), "download pics/hud.pcx");

    // Below 100 percent the client asks for the next chunk with "nextdl"; the two chunks of 5 and
    // 6 bytes make up the 11 of "hud picture".
    Send(Msg34().download(5, 50, {'h', 'u', 'd', ' ', 'p'}));
    EXPECT_EQ(LastCommand(), "nextdl");
    Send(Msg34().download(6, 100, {'i', 'c', 't', 'u', 'r', 'e'}));
    EXPECT_EQ(game->ReadFile(dir + "pics/hud.pcx"), hud);
    EXPECT_EQ(LastCommand(), "begin 3\n");
    EXPECT_EQ(cls.state, ca_connected);

    // "begin" alone leaves the client connected; a frame that needs no earlier one as its base
    // (-1) makes it active.
    Send(Msg34().frameHeader(1, -1).emptyPlayerState().emptyEntities());
    EXPECT_EQ(cls.state, ca_active);
}

TEST_F(Peer, WithoutDownloadsOnlyTheMapIsChecked)
{
    // Not put back here: SetUp forces it to 1 again before each test of this fixture.
    Cvar_ForceSet("allow_download", "0");
    ConnectLoopback(ca_connected);
    Com_strlcpy(cl.configstrings[33], "maps/keep.bsp", CL_CONFIGSTRING_LEN);
    Com_strlcpy(cl.configstrings[34], "models/missing.md2", CL_CONFIGSTRING_LEN);
    // Deliberately not the checksum of keep.bsp, so the map check fails although the file is
    // there. The missing model is named to show that nothing is asked for.
    Com_strlcpy(cl.configstrings[31], "12345", CL_CONFIGSTRING_LEN);
    PrintCapture out;
    EXPECT_EQ(ExpectDrop([] { CL_RequestDownloads(8); }), ERR_DROP);
    EXPECT_TRUE(out.contains("Local map version differs from server: ")) << out.text();
    EXPECT_FALSE(out.contains("Downloading")) << out.text();
    Disconnected();
}

}  // namespace
