// Cinematics: videos made by the writer play at 14 frames a second with their palettes, drop
// frames after a stall, end with "nextserver" and draw letterboxed; still pictures, missing files
// and corrupt frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/writers/tga_builder.h"
#include "support/builders/jpeg_builder.h"
#include "support/builders/png_builder.h"
#include "client/cl_parse.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client_harness.h"
#include "core/common.h"
#include "core/files/files.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/cin_writer.h"
#include "support/pcx_writer.h"
#include "support/peak_memory.h"

namespace {

// Plays small videos and stills built in a temporary folder and checks the picture, the timing,
// the drawing and the message sent at the end. The environment writes the good and damaged files
// once; for each test of the player the fixture sets up a loopback connection, puts recorders in
// place of two drawing calls and resets them afterwards. Tests move time by hand: RunAt sets the
// client's clock and runs the player, then Shown copies the current picture and Reliable the bytes
// queued for the server. cl.cinematic_time is above 1 for a running video, 1 for a still and 0
// when nothing plays.
const long long HUGE_STILL = 300LL << 20;

std::vector<uint8_t> Palette(int seed)
{
    std::vector<uint8_t> p(768);
    // Each byte wraps at 256: with seed 5, byte 60 is 300 - 256 = 44. Different small seeds make
    // palettes that can be told apart.
    for (int i = 0; i < 768; i++)
        p[i] = (uint8_t)(i * seed);
    return p;
}

cin::Frame MakeFrame(int w, int h, int seed, bool palette)
{
    cin::Frame f;
    // The values stay below 23 and step along with every 7 pixels and every 40 columns. The seed
    // shifts them by 3, so pixel 0 is 0, 3 and 6 in the frames of Intro and a test can tell which
    // one is shown.
    for (int i = 0; i < w * h; i++)
        f.pixels.push_back((uint8_t)((i / 7 + seed * 3 + (i % w) / 40) % 23));
    if (palette)
        f.palette = Palette(seed + 1);
    return f;
}

cin::Video Intro(void)
{
    cin::Video v;
    v.width = 320;
    v.height = 240;
    // 11025 samples a second over 14 frames is 787.5 a frame, so frames carry 787 and 788 in turn,
    // which the playback test counts on.
    v.rate = 11025;
    v.sampleWidth = 2;
    v.channels = 1;
    // Frame 0 alone brings a palette, so the player has to keep it for the other two.
    for (int n = 0; n < 3; n++)
        v.frames.push_back(MakeFrame(320, 240, n, n == 0));
    return v;
}

// A file whose frame size word is replaced.
std::string WithFrameSize(int32_t size)
{
    cin::Video v;
    v.width = v.height = 4;
    v.frames.push_back(MakeFrame(4, 4, 0, false));
    std::string file = v.Build();
    // The offset passes the 20-byte header, the 65536 bytes of symbol counts (256 for each of 256
    // contexts) and the frame's 4-byte command. The frame is made without a palette, which would
    // otherwise lie in between.
    memcpy(&file[20 + 65536 + 4], &size, 4);
    return file;
}

class CinEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("cin");
        game->WriteFile("base/video/intro.cin", Intro().Build());
        cin::Video tiny;
        tiny.width = tiny.height = 4;
        tiny.frames.push_back(MakeFrame(4, 4, 0, false));
        tiny.frames.push_back(MakeFrame(4, 4, 1, false));
        game->WriteFile("base/video/tiny.cin", tiny.Build());
        game->WriteFile("base/video/badsize.cin", WithFrameSize(200000));
        game->WriteFile("base/video/zerosize.cin", WithFrameSize(0));
        std::string header = tiny.Build();
        int32_t huge = 100000;
        memcpy(&header[0], &huge, 4);
        game->WriteFile("base/video/badheader.cin", header);
        // Context 0 holds a single count: its root is a leaf and nothing can be decoded.
        std::string leafRoot = tiny.Build();
        for (int i = 0; i < 256; i++)
            leafRoot[20 + i] = i == 5 ? 1 : 0;
        game->WriteFile("base/video/leafroot.cin", leafRoot);
        pcx::Image pic;
        pic.width = 8;
        pic.height = 4;
        pic.pixels.assign(32, 3);
        pic.palette = Palette(5);
        game->WriteFile("base/pics/title.pcx", pic.Build());
        game->WriteFile("base/pics/both.pcx", pic.Build());
        // The same name as both.pcx with another size and depth, so 2 x 2 at 32 bits shows that
        // the replacement was taken.
        game->WriteFile("base/pics/both.tga", tga::Solid(2, 2, 0xff102030).Build());
        game->WriteFile("base/pics/wide.tga", tga::Solid(320, 240, 0xff102030).Build());
        game->WriteFile("base/pics/wide.png", png::Noise(320, 240, 8, 6, true, false, 4));
        game->WriteFile("base/pics/wide.jpg", jpeg::FrameOnly(320, 240, 3, false));
        // TGA data under a .pcx name: the contents do not fit the extension and have to be
        // refused.
        game->WriteFile("base/pics/tga.pcx", tga::Solid(320, 240, 0xff102030).Build());
        game->WriteFile("base/pics/four.tga", tga::Solid(2, 2, 0xff102030).Build().substr(0, 4));
        // 300 << 20 is 314572800 bytes; sparse files give that length without filling the disk.
        for (const char *name : {"huge.tga", "huge.png", "huge.jpg", "huge.pcx"})
            WriteSparseFile(game->Path(std::string("base/pics/") + name), HUGE_STILL);
        ClientEnvironment::SetUp();
        Key_Init();
        VID_CheckRestart();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();
        delete game;
    }
    TempTree *game = nullptr;
};
testing::Environment *const cin_env = testing::AddGlobalTestEnvironment(new CinEnvironment);

// One recorded drawing call. A fill keeps its colour in cols and leaves rows and bits at 0 and
// data empty.
struct Draw {
    std::string kind;
    int x, y, w, h, cols, rows, bits;
    std::vector<uint8_t> data;
};
std::vector<Draw> draws;

void RecordFill(int x, int y, int w, int h, int c) { draws.push_back({"fill", x, y, w, h, c, 0, 0, {}}); }
void RecordRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int bits)
{
    // Copies the picture, since the pointer belongs to the caller: 320 x 240 at 8 bits is 76800
    // bytes, at 32 bits four times that.
    draws.push_back({"raw", x, y, w, h, cols, rows, bits, std::vector<uint8_t>(data, data + (size_t)cols * rows * bits / 8)});
}

// Built from the length, because the command's closing zero byte is part of what the tests
// compare.
std::string Reliable(void) { return std::string((const char *)cls.netchan.message.data, cls.netchan.message.cursize); }

struct Cinematic : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(VID_RendererLoaded());
        CL_SetTalProtocol(0);
        ConnectLoopback(ca_connected);
        cls.server_protocol = 34;
        cls.key_dest = key_game;
        cls.disable_screen = 0;
        cl.servercount = 7;
        vid_size.width = 640;
        vid_size.height = 480;
        Cvar_Set("cin_force43", "1");
        Cvar_Set("r_retexturing", "0");
        draws.clear();
        scr_draw.Fill = RecordFill;
        scr_draw.StretchRaw = RecordRaw;
        Cvar_Set("ref_null_trace", "1");
        Cvar_Set("ref_null_calls", "");
    }
    void TearDown() override
    {
        Cvar_Set("ref_null_trace", "0");
        SCR_StopCinematic();
        SCR_ResetDraw2D();
        Disconnected();
        cls.disable_screen = 0;
    }
    // Runs the player at `ms` after frame 0 was due.
    void RunAt(int start, int ms)
    {
        // Sets the clock from start, not from the last call: 100 and then 150 moves it on by 50
        // ms.
        cls.realtime = start + ms;
        SCR_RunCinematic();
    }
    std::vector<uint8_t> Shown(void)
    {
        int w, h, bits;
        const byte *p = SCR_CinematicPicture(&w, &h, &bits);
        // No picture gives an empty vector, which is how the playback test sees that the video is
        // over.
        return p ? std::vector<uint8_t>(p, p + (size_t)w * h * bits / 8) : std::vector<uint8_t>();
    }
};

TEST_F(Cinematic, PlaysEveryFrameWithItsPaletteAndSendsNextserver)
{
    cin::Video intro = Intro();
    SCR_PlayCinematic("intro.cin");
    EXPECT_EQ(cls.state, ca_active);
    ASSERT_GT(cl.cinematic_time, 1);
    EXPECT_EQ(Shown(), intro.frames[0].pixels);
    EXPECT_EQ(0, memcmp(cl.cinematic_palette, intro.frames[0].palette.data(), 768));
    EXPECT_EQ(SCR_CinematicSoundSamples(), 787);

    // The renderer gets the palette once and the 8-bit frame.
    EXPECT_EQ(SCR_DrawCinematic(), 1);
    EXPECT_EQ(SCR_DrawCinematic(), 1);
    std::string calls = Cvar_VariableString("ref_null_calls");
    EXPECT_EQ(calls, "SetPalette");
    ASSERT_EQ(draws.back().kind, "raw");
    EXPECT_EQ(draws.back().bits, 8);
    EXPECT_EQ(draws.back().data, intro.frames[0].pixels);

    int start = cl.cinematic_time;
    RunAt(start, 100);  // nothing is due yet; later frames come one read ahead
    // At 14 frames a second 100 ms is 1.4, still in frame 1, while 150 ms is 2.1 and reaches 2;
    // 220 gives 3.08 and 290 gives 4.06, so each further call moves the player one step.
    RunAt(start, 150);
    EXPECT_EQ(SCR_CinematicSoundSamples(), 788);
    RunAt(start, 220);
    EXPECT_EQ(SCR_CinematicSoundSamples(), 787);
    EXPECT_EQ(Shown(), intro.frames[1].pixels);
    EXPECT_EQ(Reliable(), "");
    // The last of the three frames was read in the step before; this one finds no more and ends
    // the video.
    RunAt(start, 290);
    EXPECT_EQ(Shown(), std::vector<uint8_t>());
    EXPECT_EQ(cl.cinematic_time, 0);
    // 14 counts the leading byte, the text "nextserver 7" and the newline; the zero byte added
    // behind them ends the command in the message.
    EXPECT_EQ(Reliable(), std::string("\x04nextserver 7\n", 14) + '\0');
    EXPECT_EQ(SCR_DrawCinematic(), 0);
}

TEST_F(Cinematic, LetterboxesToFourThree)
{
    vid_size.width = 1920;
    vid_size.height = 1080;
    SCR_PlayCinematic("intro.cin");
    draws.clear();
    SCR_DrawCinematic();
    ASSERT_EQ(draws.size(), 3u);
    // 1080 * 4 / 3 = 1440 is the picture's width, so (1920 - 1440) / 2 = 240 is left on each side
    // and the right bar starts at 240 + 1440 = 1680.
    EXPECT_EQ(draws[0].kind + std::to_string(draws[0].x) + "," + std::to_string(draws[0].w), "fill0,240");
    EXPECT_EQ(draws[1].kind + std::to_string(draws[1].x) + "," + std::to_string(draws[1].w), "fill1680,240");
    EXPECT_EQ(draws[0].h, 1080);
    EXPECT_EQ(draws[2].kind, "raw");
    EXPECT_EQ(std::vector<int>({draws[2].x, draws[2].y, draws[2].w, draws[2].h, draws[2].cols, draws[2].rows}),
              std::vector<int>({240, 0, 1440, 1080, 320, 240}));

    Cvar_Set("cin_force43", "0");
    draws.clear();
    SCR_DrawCinematic();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(std::vector<int>({draws[0].x, draws[0].y, draws[0].w, draws[0].h}), std::vector<int>({0, 0, 1920, 1080}));
}

TEST_F(Cinematic, StallDropsFramesButReadsEveryOne)
{
    SCR_PlayCinematic("intro.cin");
    int start = cl.cinematic_time;
    PrintCapture out;
    RunAt(start, 2000);
    // 2000 ms * 14 / 1000 = 28 is the frame due by the clock, while 2 would have been next.
    EXPECT_TRUE(out.contains("Dropped frame: 28 > 2\n"));
    EXPECT_EQ(cl.cinematic_frame, 2);  // only frame 1 was read
    // The start time is moved so that one frame's time has passed: 1000 / 14 is 71 in whole
    // numbers, giving start + 1929. The video goes on from there instead of racing to catch up.
    EXPECT_EQ(cl.cinematic_time, start + 2000 - 1 * 1000 / 14);
    // While the console is up the video waits.
    cls.key_dest = key_console;
    RunAt(start, 9000);
    EXPECT_EQ(cl.cinematic_frame, 2);
    // 2 * 1000 / 14 is 142, so the start time follows the clock and the wait does not count as a
    // stall.
    EXPECT_EQ(cl.cinematic_time, start + 9000 - 2 * 1000 / 14);
}

TEST_F(Cinematic, MissingVideoFinishesAtOnce)
{
    // title.pcx exists, but the upper-case extension is not taken for a still's, so this name ends
    // like a video that is not there.
    for (const char *name : {"none.cin", "title.PCX"}) {
        // Removes the message of the round before, which would otherwise stand in front of this
        // one's.
        SZ_Clear(&cls.netchan.message);
        SCR_PlayCinematic(name);
        EXPECT_EQ(cl.cinematic_time, 0) << name;
        EXPECT_EQ(Reliable(), std::string("\x04nextserver 7\n", 14) + '\0') << name;
    }
}

TEST_F(Cinematic, CorruptFilesDropTheConnection)
{
    const struct {
        const char *name, *message;
    } cases[] = {{"badsize.cin", "Bad compressed frame size"},
                 {"zerosize.cin", "Bad compressed frame size"},
                 {"badheader.cin", "Bad cinematic header"},
                 {"leafroot.cin", "Bad cinematic frame"}};
    for (const auto &c : cases) {
        PrintCapture out;
        EXPECT_EQ(ExpectDrop([&] { SCR_PlayCinematic(c.name); }), ERR_DROP) << c.name;
        EXPECT_EQ(cl.cinematic_time, 0) << c.name;
    }
}

TEST_F(Cinematic, StillPictures)
{
    SCR_PlayCinematic("title.pcx");
    EXPECT_EQ(cl.cinematic_time, 1);
    EXPECT_EQ(cl.cinematic_frame, -1);
    EXPECT_EQ(cls.state, ca_active);
    int w, h, bits;
    ASSERT_NE(SCR_CinematicPicture(&w, &h, &bits), nullptr);
    EXPECT_EQ(std::vector<int>({w, h, bits}), std::vector<int>({8, 4, 8}));
    EXPECT_EQ(0, memcmp(cl.cinematic_palette, Palette(5).data(), 768));
    SCR_RunCinematic();  // a still stays
    EXPECT_EQ(cl.cinematic_time, 1);

    // With retexturing the replacement picture wins.
    Cvar_Set("r_retexturing", "1");
    SCR_PlayCinematic("both.pcx");
    ASSERT_NE(SCR_CinematicPicture(&w, &h, &bits), nullptr);
    EXPECT_EQ(std::vector<int>({w, h, bits}), std::vector<int>({2, 2, 32}));
    // Retexturing is still on, but title has no replacement, so the 8-bit original is used.
    SCR_PlayCinematic("title.pcx");
    ASSERT_NE(SCR_CinematicPicture(&w, &h, &bits), nullptr);
    EXPECT_EQ(bits, 8);

    // A still of each other format shows as RGBA.
    Cvar_Set("r_retexturing", "0");
    for (const char *name : {"wide.tga", "wide.png", "wide.jpg"}) {
        SCOPED_TRACE(name);
        SCR_PlayCinematic(name);
        EXPECT_EQ(cl.cinematic_time, 1);
        ASSERT_NE(SCR_CinematicPicture(&w, &h, &bits), nullptr);
        EXPECT_EQ(std::vector<int>({w, h, bits}), std::vector<int>({320, 240, 32}));
    }

    PrintCapture out;
    SCR_PlayCinematic("gone.pcx");
    EXPECT_TRUE(out.contains("pics/gone.pcx not found.\n"));
    EXPECT_EQ(cl.cinematic_time, 0);
    // A still that is there but refused is told by its own line alone.
    out.clear();
    SCR_PlayCinematic("tga.pcx");
    EXPECT_EQ(cl.cinematic_time, 0);
    EXPECT_EQ(out.text(), "SCR_LoadImageWithPalette couldn't load data from pics/tga.pcx: not a PCX picture!\n");
}

// A still of 300 MB in each format is refused from its length, before any of it is read, with one
// line naming it, its length and the longest its format may be, and the peak memory stays where it
// was; a still of four bytes is refused with its own line too.
TEST_F(Cinematic, StillsLongerThanTheirFormatAllowsAreNotRead)
{
    for (const char *name : {"huge.tga", "huge.png", "huge.jpg", "huge.pcx"}) {
        SCOPED_TRACE(name);
        PrintCapture out;
        // Made before the call so that its growth covers the load: reading one file whole would
        // add about 300 MB, far over the 16 MB allowed.
        PeakMemory peak;
        SCR_PlayCinematic(name);
        EXPECT_LT(peak.GrowthKb(), 16 * 1024) << "kB more at the peak";
        EXPECT_EQ(cl.cinematic_time, 0);
        std::string head = "pics/" + std::string(name) + ": " + std::to_string(HUGE_STILL) + " bytes, more than the ";
        EXPECT_EQ(out.text().rfind(head, 0), 0u) << out.text();
        EXPECT_NE(out.text().find(" it may have; not read\n"), std::string::npos) << out.text();
        EXPECT_EQ(std::count(out.text().begin(), out.text().end(), '\n'), 1) << out.text();
    }
    PrintCapture out;
    SCR_PlayCinematic("four.tga");
    EXPECT_EQ(cl.cinematic_time, 0);
    EXPECT_EQ(out.text(), "SCR_LoadImageWithPalette couldn't load data from pics/four.tga: it is too short to be a "
                          "picture!\n");
}

// The writer's trees follow the player's rule even where counts tie, so its codes decode exactly.
TEST(CinHuffmanTrees, WriterCodesDecodeExactly)
{
    std::vector<cin::Frame> frames(1);
    for (int i = 0; i < 4000; i++)
        frames[0].pixels.push_back((uint8_t)(i % 9 == 0 ? 200 : (i * 13) % 31));
    std::vector<uint8_t> counts = cin::Counts(frames);
    std::string block = cin::EncodeFrame(counts, frames[0].pixels);
    static CinHuffman trees;
    // Encoder and player build their trees from the same counts; a different choice between equal
    // counts would give other codes and wrong pixels.
    CIN_BuildHuffman(&trees, counts.data());
    std::vector<uint8_t> out(frames[0].pixels.size());
    int consumed = 0;
    const char *error = nullptr;
    ASSERT_TRUE(CIN_DecodeFrame(&trees, (const byte *)block.data(), (int)block.size(), out.data(), (int)out.size(),
                                &consumed, &error))
        << error;
    EXPECT_EQ(out, frames[0].pixels);
    // Using up the whole block shows that the decoder and the encoder agree on where the frame
    // ends.
    EXPECT_EQ(consumed, (int)block.size());
    // Cut short, the bits run out instead of reading on.
    EXPECT_FALSE(CIN_DecodeFrame(&trees, (const byte *)block.data(), (int)block.size() / 2, out.data(),
                                 (int)out.size(), &consumed, &error));
    EXPECT_STREQ(error, "bits ran out");
}

}  // namespace
