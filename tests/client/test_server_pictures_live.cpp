// Dravik drawing with the GL renderer on a private Xvfb, signed on to a scripted server on
// protocol 34 that names large pictures, judged by the process's own memory figures (the
// sanitizer's quarantine off, so that what was freed is not counted as held): forty 2048 x 2048
// pictures of a level are gone once the player has disconnected and the next level is up; a
// server's pictures named during a level, through configstrings and the status bar's program
// drawn every frame, take no more than the renderer's bound; twenty levels in turn, each with
// textures of its own, leave the memory where the first levels put it. Skipped where Xvfb or a
// GL window is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/tga_builder.h"
#include "support/missing_tool.h"
#include "support/msg34_writer.h"
#include "support/private_xvfb.h"
#include "support/sample_server.h"
#include "support/signed_on.h"

namespace {

const int PICTURES = 40, SIDE = 2048;  // 16 MB of texture each, from a file of 160 kB
const long MB = 1024;                  // in kilobytes
const long SERVER_BOUND_KB = 128 * MB;  // the renderer's bound on a server's pictures in a level
const long SLACK_KB = 64 * MB;
const int CS_STATUSBAR = 5, CS_IMAGES = 544;

std::string PictureName(int i)
{
    char name[16];
    snprintf(name, sizeof(name), "srv%02d", i);
    return name;
}

// Each picture one colour, in runs: far more texture than file.
void WritePictures(const TempTree &dir)
{
    for (int i = 0; i < PICTURES; i++) {
        tga::Image image = tga::Solid(SIDE, SIDE, 0xFF000000u | (uint32_t)(i * 0x050301));
        image.rle = true;
        dir.WriteFile("base/pics/" + PictureName(i) + ".tga", image.Build());
    }
}

// The configstrings of a level: its map's checksum and name.
std::vector<uint8_t> LevelConfigstrings(const std::string &map, const std::string &bsp)
{
    uint32_t checksum = Com_Md4Checksum(bsp.data(), bsp.size());
    return Msg34().configString(31, std::to_string((int)checksum)).configString(33, "maps/" + map + ".bsp").data;
}

// A frame without delta whose player state has only a field of view: it puts the client in the
// level, drawn.
std::vector<uint8_t> LevelFrame()
{
    const int FOV = 0x800;
    return Msg34().frameHeader(1, -1).b(17).s(FOV).b(90).l(0).emptyEntities().data;
}

// How many of the commands the server got start with the prefix.
int CountStarting(const ScriptedServer &server, const std::string &prefix)
{
    int n = 0;
    for (const std::string &c : server.commands())
        n += c.rfind(prefix, 0) == 0;
    return n;
}

// The player's script: each stage the server's "set stage N" gives runs once.
const char PLAYER_STAGES[] = "set stage 0 u\n"
                             "alias poll \"stage_$stage\"\n"
                             "alias idle \"dv_delay 0.1 poll\"\n"
                             "alias stage_0 idle\n"
                             "alias stage_1 \"alias stage_1 idle; disconnect; map sample; "
                             "dv_after t2 dv_after 30 echo NEXTLEVELUP\"\n"
                             "alias stage_2 \"alias stage_2 idle; dv_after 30 cmd settled; idle\"\n"
                             "alias stage_3 \"alias stage_3 idle; dv_after 150 cmd drawn; idle\"\n"
                             "poll\n";

const char LEAN_ASAN[] = "detect_leaks=0:quarantine_size_mb=0";

// The client's environment and arguments for drawing with GL on the display, on the scripted
// server; then Start.
void PrepareGl(SignedOn &s, ScopedEnv &env, const std::string &display)
{
    SetGlClientEnvironment(env, display, s.dir);
    env.Set("ASAN_OPTIONS", LEAN_ASAN);
    s.dir.WriteFile("base/stages.cfg", PLAYER_STAGES);
    s.args = {"+set", "vid_renderer", "gl3", "+set", "cl_protocol", "34", "+exec", "stages.cfg"};
}

bool GlLoaded(SignedOn &s) { return s.Log().find("Successfully loaded ref_gl3.so") != std::string::npos; }

// Waits up to four minutes (a load of large pictures by a sanitized client on a busy machine
// may take that long) until done holds, acknowledging a few times a second as a real server's
// frames do, each time with the message again: what arrives while the client's socket is full
// during a load is lost. The message must do no harm a second time.
bool AwaitSending(SignedOn &s, const std::vector<uint8_t> &message, const std::function<bool()> &done)
{
    const int POLL_MS = 25, SEND_EVERY = 10;
    for (int i = 0; i < 240000 / POLL_MS; i++) {
        s.server.Poll();
        if (done())
            return true;
        if (!s.client->Running())
            return false;
        if (i % SEND_EVERY == 0)
            s.server.Transmit(message);
        usleep(POLL_MS * 1000);
    }
    return false;
}

bool Answered(SignedOn &s, const std::string &answer) { return CountStarting(s.server, answer) > 0; }

// Signs on to the level with the configstrings after its own and waits for the client's
// "begin": the level is loaded; then a frame puts the client in it.
void EnterLevel(SignedOn &s, int number, const std::string &map, const std::string &bsp,
                const std::vector<uint8_t> &more = {})
{
    const std::string n = std::to_string(number);
    ASSERT_TRUE(AwaitSending(s, Stuff(P34, "cmd ready" + n + "\n"), [&] { return Answered(s, "ready" + n); }))
        << s.Log();
    const int begun = CountStarting(s.server, "begin");
    std::vector<uint8_t> signon = JoinBytes(Msg34().serverData(34, number, "", 0, "Theirs").data,
                                            LevelConfigstrings(map, bsp));
    s.server.Transmit(JoinBytes(JoinBytes(signon, more), Stuff(P34, "precache " + n + "\n")));
    ASSERT_TRUE(AwaitSending(s, {}, [&] { return CountStarting(s.server, "begin") > begun; })) << s.Log();
    ASSERT_TRUE(AwaitSending(s, JoinBytes(LevelFrame(), Stuff(P34, "cmd inlevel" + n + "\n")),
                             [&] { return Answered(s, "inlevel" + n); }))
        << s.Log();
}

// Gives the player's script its stage, with the message, and waits for the command it answers with.
void Stage(SignedOn &s, int stage, const std::string &answer, const std::vector<uint8_t> &message = {})
{
    std::vector<uint8_t> both = JoinBytes(message, Stuff(P34, "set stage " + std::to_string(stage) + "\n"));
    ASSERT_TRUE(AwaitSending(s, both, [&] { return Answered(s, answer); })) << s.Log();
}

// Dravik started on the sample level in the folder, resident kilobytes once the level has run
// a while; -1 when it did not get there.
long FreshStartAtSampleKb(const TempTree &dir, const std::string &display)
{
    ScopedEnv env;
    SetGlClientEnvironment(env, display, dir);
    env.Set("ASAN_OPTIONS", LEAN_ASAN);
    dir.WriteFile("base/fresh.cfg", "dv_after t2 dv_after 30 echo FRESHLEVELUP\n");
    LiveProcess client(BuildDir() + "/Dravik",
                       {"+set", "dv_noimport", "1", "+set", "vid_renderer", "gl3", "+set", "ip", "127.0.0.1", "+set",
                        "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+map", "sample", "+exec", "fresh.cfg"},
                       dir.root());
    long kb = AwaitClientLog(dir, "FRESHLEVELUP", 240000) ? client.ResidentKb() : -1;
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(60000), 0) << client.Output();
    std::filesystem::remove_all(dir.Path("home"));
    return kb;
}

// A private display and the sample game, signed on to the scripted server once the test has put
// its files in place and started the client drawing with GL there.
class ServerPicturesLive : public testing::Test {
protected:
    void SetUp() override
    {
        display_name = display.Start("640x480x24");
        if (display_name.empty())
            MISSING_TOOL() << "Xvfb did not start";
        ProcessResult made = MakeSampleGame(s.dir);
        ASSERT_EQ(made.status, 0) << made.output;
    }
    // The client on the display, signed on; the test ends (skipped, or failed under CI) when no GL
    // window could be made.
    void StartGl()
    {
        PrepareGl(s, env, display_name);
        ASSERT_NO_FATAL_FAILURE(s.Start());
        if (!GlLoaded(s))
            MISSING_TOOL() << "no GL window could be made under Xvfb:\n" << s.Log();
    }

    PrivateXvfb display;
    std::string display_name;
    SignedOn s;
    ScopedEnv env;
};

TEST_F(ServerPicturesLive, FortyLargePicturesOfALevelAreGoneOnceTheNextLevelIsUp)
{
    WritePictures(s.dir);
    const long fresh = FreshStartAtSampleKb(s.dir, display_name);
    ASSERT_GT(fresh, 0) << "the fresh start did not reach the level";

    ASSERT_NO_FATAL_FAILURE(StartGl());
    if (IsSkipped())
        return;
    const long before = s.client->ResidentKb();
    Msg34 images;
    for (int i = 0; i < PICTURES; i++)
        images.configString(CS_IMAGES + 1 + i, PictureName(i));
    const std::string bsp = PakFileData(s.dir.ReadFile("base/pak0.pak"), "maps/sample.bsp");
    ASSERT_FALSE(bsp.empty());
    ASSERT_NO_FATAL_FAILURE(EnterLevel(s, 1, "sample", bsp, images.data));
    const long held = s.client->ResidentKb();
    EXPECT_GT(held - before, 400 * MB) << "the level's pictures are held while it lasts";

    ASSERT_TRUE(AwaitSending(s, Stuff(P34, "set stage 1\n"),
                             [&] { return s.Log().find("NEXTLEVELUP") != std::string::npos; }))
        << s.Log();
    const long after = s.client->ResidentKb();
    printf("resident: fresh start %ld kB, before the server's level %ld kB, in it %ld kB, at the next level %ld kB\n",
           fresh, before, held, after);
    EXPECT_LT(after - fresh, SLACK_KB) << s.Log();
}

TEST_F(ServerPicturesLive, AServersPicturesDuringALevelTakeNoMoreThanTheirBound)
{
    WritePictures(s.dir);
    ASSERT_NO_FATAL_FAILURE(StartGl());
    if (IsSkipped())
        return;
    const std::string bsp = PakFileData(s.dir.ReadFile("base/pak0.pak"), "maps/sample.bsp");
    ASSERT_NO_FATAL_FAILURE(EnterLevel(s, 1, "sample", bsp));
    ASSERT_NO_FATAL_FAILURE(Stage(s, 2, "settled"));
    const long level = s.client->ResidentKb();

    // In the level: every picture named by a configstring and drawn by the status bar's program,
    // every frame.
    Msg34 named;
    std::string program = "xv 0 yv 0";
    for (int i = 0; i < PICTURES; i++) {
        named.configString(CS_IMAGES + 1 + i, PictureName(i));
        program += " picn " + PictureName(i);
    }
    ASSERT_NO_FATAL_FAILURE(Stage(s, 3, "drawn", named.configString(CS_STATUSBAR, program).data));
    const long held = s.client->ResidentKb();
    printf("resident: in the level %ld kB, with the server's pictures %ld kB\n", level, held);
    EXPECT_LT(held - level, SERVER_BOUND_KB + SLACK_KB);
    EXPECT_GT(held - level, SERVER_BOUND_KB / 2) << "the pictures were drawn up to the bound";
    const std::string log = s.Log(), line = "the server's pictures fill the 128 MB they may take";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "told once";
}

TEST_F(ServerPicturesLive, TwentyLevelsInTurnLeaveTheMemoryFlat)
{
    // Each level a room whose walls, floor and ceiling have textures of their own, 4 MB each.
    const int LEVELS = 20, TEXTURE_SIDE = 1024;
    std::vector<std::string> maps;
    for (int level = 0; level < LEVELS; level++) {
        bsp::Spec room = bsp::Room(38);
        room.faces = true;
        for (size_t b = 0; b < room.world.size(); b++) {
            room.world[b].texture = "lvl" + std::to_string(level) + "/wall" + std::to_string(b);
            tga::Image image = tga::Solid(TEXTURE_SIDE, TEXTURE_SIDE, 0xFF000000u | (uint32_t)(level * 0x0b0705 + b));
            image.rle = true;
            s.dir.WriteFile("base/textures/" + room.world[b].texture + ".tga", image.Build());
        }
        maps.push_back(bsp::Build(room));
        s.dir.WriteFile("base/maps/lvl" + std::to_string(level) + ".bsp", maps.back());
    }
    ASSERT_NO_FATAL_FAILURE(StartGl());
    if (IsSkipped())
        return;
    std::vector<long> resident;
    for (int level = 0; level < LEVELS; level++) {
        SCOPED_TRACE(level);
        ASSERT_NO_FATAL_FAILURE(EnterLevel(s, level + 1, "lvl" + std::to_string(level), maps[level]));
        resident.push_back(s.client->ResidentKb());
    }
    std::string figures;
    for (long kb : resident)
        figures += " " + std::to_string(kb);
    printf("resident at each level (kB):%s\n", figures.c_str());
    // The first levels settle what the program keeps whatever the level; from then on no level
    // adds what the one before held.
    const long settled = resident[2];
    long grown = 0;
    for (int level = 3; level < LEVELS; level++)
        grown = std::max(grown, resident[level] - settled);
    EXPECT_LT(grown, SLACK_KB) << figures;
    EXPECT_EQ(s.Log().find("couldn't load maps/lvl"), std::string::npos) << s.Log();
}

}  // namespace
