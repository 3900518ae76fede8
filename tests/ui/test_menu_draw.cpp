// The menus' 2D drawing through the recording renderer and the file system: back end choice and
// frames, UI scale, pixel-exact shapes, capture and snapshot, ".m32" pictures, bitmap fonts,
// TrueType atlases and console cells, and the pointer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/platform/vid.h"
#include "client/client_harness.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "menu_canvas.h"
#include "ui/menu.h"
#include "tools/writers/menu_art_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/peak_memory.h"
#include "support/fs_fixture.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_files.h"

namespace {

// Draws through the menus' public calls and judges the outcome by the traces left: the renderer's
// call log, the pixels of the software canvas, printed lines and written files. One environment
// writes pictures and fonts for the whole run, and the fixture resets cvars, log and remembered
// refusals before each test. dv_menusoft picks the road, so a test sets it first, then begins a
// frame, draws and ends it. Reading the log also empties it, which splits a test into steps and
// makes the order of reads matter.
const char DEJAVU[] = "/usr/share/fonts/truetype/dejavu/";

class MenuEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        // The files are written before the client starts, so they are in place when the file
        // system is started on this folder.
        game = new TempTree("menudraw");
        WriteData(*game);
        ClientEnvironment::SetUp();
        Cvar_Set("ref_null_menu2d", "1");
        VID_CheckRestart();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        // The client stops before the folder is deleted, so it no longer works with files that are
        // gone.
        CL_Shutdown();
        delete game;
    }
    static void WriteData(const TempTree &t)
    {
        t.WriteFile("base/pics/ok.m32", m32::Solid(2, 3, 200, 100, 50).Build());
        t.WriteFile("base/pics/UPPER.M32", m32::Solid(4, 1, 1, 2, 3).Build());
        m32::Image bad = m32::Solid(1, 1, 9, 9, 9);
        bad.version = 3;
        t.WriteFile("base/pics/version.m32", bad.Build());
        // Started afresh because the wrong version is still in the old object. Each file should
        // have a single thing wrong, or the refusal could name another cause.
        bad = m32::Solid(1, 1, 9, 9, 9);
        bad.width = 0;
        t.WriteFile("base/pics/width0.m32", bad.Build());
        // 4096 is the largest side accepted, so this is the first one refused.
        bad.width = 4097;
        t.WriteFile("base/pics/width4097.m32", bad.Build());
        bad = m32::Solid(1, 1, 9, 9, 9);
        // 964 + 4 bytes of pixel end exactly at 968, so a check of the file's length passes and
        // the offset check has to catch it.
        bad.offset = 964;  // a 968-byte file whose pixels would lie inside the header
        t.WriteFile("base/pics/offset964.m32", bad.Build().substr(0, 968));
        bad = m32::Solid(2, 2, 9, 9, 9);
        // 2 x 2 pixels need 16 bytes; 12 leave the picture one pixel short.
        bad.rgba.resize(12);
        t.WriteFile("base/pics/short.m32", bad.Build());
        std::string wrap = m32::Solid(1, 1, 9, 9, 9).Build();
        // Patched into the finished bytes, lowest byte first. With its one pixel the picture would
        // need 0x7FFFFFF4 bytes, so it is refused as too short.
        wrap[644] = (char)0xF0, wrap[645] = (char)0xFF, wrap[646] = (char)0xFF, wrap[647] = 0x7F;  // 0x7FFFFFF0
        t.WriteFile("base/pics/offset2g.m32", wrap);
        const char *fonts[][2] = {{"font1", "8"}, {"font4", "10"}, {"font2", "14"}};
        for (auto &f : fonts) {
            fnt::Font font = fnt::Blocks(256, atoi(f[1]), atoi(f[1]));
            t.WriteFile(std::string("base/pics/menus/fonts/") + f[0] + ".fnt", font.Table());
            t.WriteFile(std::string("base/pics/menus/fonts/") + f[0] + ".m32", font.picture.Build());
        }
        // The TrueType files as copies of DejaVu; the logo's font lies only in the user folder,
        // where fonts are never read from.
        const char *ttf[][2] = {{"Play-Regular.ttf", "DejaVuSans.ttf"}, {"Play-Bold.ttf", "DejaVuSans-Bold.ttf"},
                                {"JetBrainsMono-Regular.ttf", "DejaVuSansMono.ttf"}};
        // The font files are read from the host's DejaVu folder, which has to be installed for the
        // TrueType tests.
        for (auto &f : ttf)
            t.WriteFile(std::string("base/fonts/dv/") + f[0], ReadHostFile(std::string(DEJAVU) + f[1]));
        t.WriteFile("user/fonts/dv/RussoOne-Regular.ttf", ReadHostFile(std::string(DEJAVU) + "DejaVuSans.ttf"));
    }
    // Owned by this object: created in SetUp, deleted in TearDown, and used by tests that add
    // files or read captures.
    TempTree *game = nullptr;
};
// GoogleTest takes ownership and runs SetUp once before the tests. The typed pointer gives them
// access to the game folder.
MenuEnvironment *const menu_env = static_cast<MenuEnvironment *>(testing::AddGlobalTestEnvironment(new MenuEnvironment));

// The recording renderer's log of 2D calls since the last read.
std::string Log2D(void)
{
    // Static, so the record of the looked-up export stays valid between calls.
    static RefOptionalExport entry = {"RefNull_2DLog", 0, nullptr};
    auto read = reinterpret_cast<const char *(*)(int)>(VID_OptionalExport(&entry));
    // A renderer without the export gives an empty log instead of a call through a null pointer.
    return read ? read(1) : "";
}

// Reads the whole log and keeps the lines that begin with the prefix. The others are lost, so two
// kinds of line from one step cannot be fetched by two calls.
std::vector<std::string> LogLines(const std::string &prefix)
{
    std::istringstream in(Log2D());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

int StretchRawCount(void)
{
    std::string stats = Cvar_VariableString("ref_null_stats");
    size_t at = stats.find("StretchRaw=");
    // 11 is the length of "StretchRaw=". The number runs on from test to test, so callers compare
    // it with an earlier reading; a missing entry counts as 0.
    return at == std::string::npos ? 0 : atoi(stats.c_str() + at + 11);
}

struct MenuDraw : testing::Test {
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a renderer.
        ASSERT_TRUE(VID_RendererLoaded());
        vid_size = {640, 480};
        for (auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
                 {"dv_menusoft", "0"}, {"scr_aspect", "1"}, {"ui_scale", "0"}, {"menu_layout", "1"}, {"menu_rail", "1"},
                 {"menu_ttf", "1"}, {"menu_textsize", "1"}, {"con_ttf", "1"}, {"developer", "0"}, {"vid_gamma", "1"}})
            Cvar_Set(name, value);
        M_GetRefExports();
        // Throws away what the calls above may have logged, so the test starts with an empty log.
        Log2D();
        FS_ForgetAllRefused();  // each test reads the pictures anew
    }
    void TearDown() override
    {
        // Gives the neutral curve back. The pictures are flushed below as well, since their pixels
        // may have been mapped while another curve was set.
        M_GammaPreview(1, 0, 0, 1);
        Cvar_Set("dv_menusoft", "0");
        M_FlushPics();
    }
    // Switches to the software canvas and sets the window's size. Call it before M_Begin2D, which
    // starts the frame from these values.
    void Software(int w, int h)
    {
        Cvar_Set("dv_menusoft", "1");
        vid_size = {w, h};
    }
};

}  // namespace

// ---------------------------------------------------------------- back ends and frames

TEST_F(MenuDraw, SoftwareFramesUploadOnlyWhatWasDrawn)
{
    Software(64, 48);
    EXPECT_EQ(M_GetRefExports(), nullptr);  // dv_menusoft wins over the renderer's table
    // The software road works at one unit per pixel, so the coordinates in these tests are canvas
    // pixels.
    EXPECT_EQ(M_UIScale(), 1);
    // Uploads are counted as differences, because the counter is not reset between tests.
    int uploads = StretchRawCount();
    M_Begin2D();
    M_End2D();
    EXPECT_EQ(StretchRawCount(), uploads) << "an empty frame uploads nothing";
    M_Begin2D();
    M_FillRect(1, 1, 2, 2, 0xFF0000FFu);
    M_End2D();
    EXPECT_EQ(StretchRawCount(), uploads + 1);
    EXPECT_EQ(CanvasPixel(1, 1), 0xFF0000FFu);
    // The rectangle reached the canvas and not the renderer: its log has no fill at all.
    EXPECT_EQ(LogLines("TalFillRect").size(), 0u);
    vid_size = {0, 0};  // no window: the frame is never begun
    M_Begin2D();
    M_FillRect(0, 0, 4, 4, 0xFF0000FFu);
    M_End2D();
    EXPECT_EQ(StretchRawCount(), uploads + 1);
    // With no window there is no picture to write, and the capture reports that with 0.
    EXPECT_EQ(M_CaptureFrame((menu_env->game->root() + "/none.tga").c_str()), 0);
}

TEST_F(MenuDraw, RendererFramesSetTheScaleAndPassColourBytes)
{
    // 960 / 720 = 1.33333, the scale expected at the start of the log.
    vid_size = {1280, 960};  // menu_layout 1: height / 720
    M_Begin2D();
    // The colour's lowest byte is red: 0x80402010 gives 0x10, 0x20, 0x40 and alpha 0x80, logged as
    // 16,32,64,128.
    M_FillRect(1, 2, 3, 4, 0x80402010u);
    M_DrawLine(1, 2, 3, 4, 2, 0xFF0000FFu);
    M_SetClip(5, 6, 7, 8);
    M_End2D();
    // The log also fixes the frame's bookkeeping: a begin sets the scale and clears viewport and
    // clip, and an end clears the clip left by M_SetClip and puts the scale back to 1.
    EXPECT_EQ(Log2D(), "DV_Set2DScale 1.33333\nTalModelViewport 0\nTalResetClip\nTalFillRect 1 2 3 4 16,32,64,128\n"
                       "TalDrawLine 1 2 3 4 2 255,0,0,255\nTalSetClip 5 6 7 8\nTalResetClip\nDV_Set2DScale 1\n");
}

TEST_F(MenuDraw, UIScaleRules)
{
    Cvar_Set("menu_layout", "0");
    vid_size = {1920, 1080};
    EXPECT_FLOAT_EQ(M_ScaleForWidth(640), 2);
    vid_size = {1600, 900};
    // 1600 / 960 = 1.667 gives a virtual window of 960 x 540.
    EXPECT_NEAR(M_ScaleForWidth(848), 1600.0f / 960, 1e-5);
    EXPECT_NEAR(M_UIScale(), 1600.0f / 960, 1e-5);  // 640 gives no whole number either
    EXPECT_EQ(M_VirtualWidth(), 960);
    EXPECT_TRUE(M_RailActive());
    Cvar_Set("ui_scale", "9");  // kept to what the window holds
    // The height limits it: 900 / 480 = 1.875, while the width would allow 1600 / 640 = 2.5.
    EXPECT_FLOAT_EQ(M_ScaleForWidth(640), 1.875f);
    Cvar_Set("ui_scale", "0");
    Cvar_Set("menu_layout", "1");
    vid_size = {1920, 1080};
    // Under menu_layout 1 the height decides: 1080 / 720 = 1.5.
    EXPECT_FLOAT_EQ(M_UIScale(), 1.5f);
    // Switching scr_aspect off stops the scaling, and the rail goes with it although menu_rail is
    // still 1.
    Cvar_Set("scr_aspect", "0");
    EXPECT_FLOAT_EQ(M_UIScale(), 1);
    EXPECT_FALSE(M_RailActive());
}

TEST_F(MenuDraw, PixelExactArrowAndFrame)
{
    vid_size = {1920, 1440};  // UI scale 2
    M_DrawArrow(0, 0, 6, 6, 0, 0xFFFFFFFFu);
    // The 6 x 6 box is 12 x 12 pixels here. The rows widen by a pixel on both sides, 2, 4, 6 and
    // 8, around x = 6. The scale is 1 while they are drawn, because whole units would be two
    // pixels thick, and goes back to 2 afterwards.
    EXPECT_EQ(Log2D(), "DV_Set2DScale 1\nTalFillRect 5 4 2 1 255,255,255,255\nTalFillRect 4 5 4 1 255,255,255,255\n"
                       "TalFillRect 3 6 6 1 255,255,255,255\nTalFillRect 2 7 8 1 255,255,255,255\nDV_Set2DScale 2\n");
    M_DrawArrow(0, 0, 6, 6, 1, 0xFFFFFFFFu);
    // The other direction starts from the tip as well, now on the lowest row, y = 7.
    EXPECT_EQ(LogLines("TalFillRect")[0], "TalFillRect 5 7 2 1 255,255,255,255");
    // Border 1 pixel below scale 2.5, top bar floor(2 x 2 + 0.5) = 4 rows; no bottom edge asked.
    M_DrawFrame(1, 1, 10, 5, 0xFF000001u, 0xFF000002u, 0xFF000003u, 1);
    EXPECT_EQ(LogLines("TalFillRect"), (std::vector<std::string>{
                                           "TalFillRect 2 2 20 10 1,0,0,255", "TalFillRect 2 2 20 1 2,0,0,255",
                                           "TalFillRect 2 2 1 10 2,0,0,255", "TalFillRect 21 2 1 10 2,0,0,255",
                                           "TalFillRect 2 2 20 4 3,0,0,255"}));
    M_DrawGradient(0, 0, 10, 48, 0xFF000000u, 0xFF00002Fu);  // 96 rows: two per band, red 0..47
    std::vector<std::string> bands = LogLines("TalFillRect");
    // One band for each red value from 0 to 0x2F = 47, so neighbouring bands differ by a single
    // step.
    ASSERT_EQ(bands.size(), 48u);
    EXPECT_EQ(bands[0], "TalFillRect 0 0 20 2 0,0,0,255");
    EXPECT_EQ(bands[47], "TalFillRect 0 94 20 2 47,0,0,255");
}

TEST_F(MenuDraw, CaptureWritesTgaRowsBottomFirst)
{
    std::string path = menu_env->game->root() + "/frame.tga";
    Software(4, 3);
    M_Begin2D();
    M_FillRect(0, 0, 1, 1, 0xFF030201u);  // top-left
    M_FillRect(0, 2, 1, 1, 0xFF060504u);  // bottom-left
    // Captured before M_End2D, while the frame is still open.
    ASSERT_EQ(M_CaptureFrame(path.c_str()), 1);
    M_End2D();
    std::string tga = menu_env->game->ReadFile("frame.tga");
    // An 18-byte header and 4 x 3 pixels of four bytes each.
    ASSERT_EQ(tga.size(), 18u + 4 * 3 * 4);
    // Type 2 is uncompressed true colour. Width 4 and height 3 are stored lowest byte first, then
    // 32 bits a pixel; the final 0 means that the rows start at the bottom.
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 32, 0};
    EXPECT_EQ(tga.substr(0, 18), std::string((const char *)header, 18));
    // The fill 0xFF060504 has red 4, green 5 and blue 6. The file stores blue first, so red and
    // blue change places.
    EXPECT_EQ(tga.substr(18, 4), std::string("\x06\x05\x04\xff", 4));       // B, G, R, A of the bottom row
    // A row is 4 x 4 = 16 bytes, so the third row starts 32 bytes after the header.
    EXPECT_EQ(tga.substr(18 + 32, 4), std::string("\x03\x02\x01\xff", 4));  // the top row last
    // Through the renderer the rows come as it reads them: its first row is the picture's bottom.
    Cvar_Set("dv_menusoft", "0");
    ASSERT_EQ(M_CaptureFrame(path.c_str()), 1);
    tga = menu_env->game->ReadFile("frame.tga");
    EXPECT_EQ(tga.substr(18, 4), std::string("\x80\x02\x00\xff", 4));
}

TEST_F(MenuDraw, SnapshotReadsTheRendererWhateverTheBackEnd)
{
    std::vector<byte> buffer(M_SNAPSHOT_BYTES);
    for (const char *soft : {"0", "1"}) {
        Cvar_Set("dv_menusoft", soft);
        // Cleared on each pass; otherwise the bytes of the first could satisfy the checks of the
        // second.
        buffer.assign(buffer.size(), 0);
        ASSERT_EQ(M_TakeSnapshot(buffer.data()), 1) << soft;
        EXPECT_EQ(buffer[1], 127) << "the first row handed back is the bottom one";
        // The red byte of the sixth pixel equals its column, 5, so the pixels come in order from
        // the left.
        EXPECT_EQ(buffer[4 * 5], 5);
    }
}

// ---------------------------------------------------------------- pictures and bitmap fonts

TEST_F(MenuDraw, M32PicturesLoadOrAreRefusedOnce)
{
    Software(16, 16);
    Cvar_Set("developer", "1");
    PrintCapture out;
    MenuPic *ok = M_LoadPic("pics/ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->width, 2);
    EXPECT_EQ(ok->height, 3);
    EXPECT_EQ(ok->pixels[0], 200);
    MenuPic *upper = M_LoadPic("pics/UPPER.M32");  // the name as given, no second extension
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->width, 4);
    // A file that is there but not a whole picture says why; only a missing one is not found.
    const std::string long_name = "pics/" + std::string(70, 'x');  // longer than a cache entry's name
    const std::string missing = "Can't find pic: ";
    const struct {
        const char *name;
        std::string line;
    } cases[] = {
        {"pics/version", "pics/version.m32: not a menu picture the menus read: its version is not 4\n"},
        {"pics/width0", "pics/width0.m32: not a menu picture the menus read: its sides are outside 1 to 4096\n"},
        {"pics/width4097", "pics/width4097.m32: not a menu picture the menus read: its sides are outside 1 to 4096\n"},
        {"pics/offset964", "pics/offset964.m32: not a menu picture the menus read: its pixels start inside its header\n"},
        {"pics/short", "pics/short.m32: not a menu picture the menus read: it is shorter than its pixels\n"},
        {"pics/offset2g", "pics/offset2g.m32: not a menu picture the menus read: it is shorter than its pixels\n"},
        {"pics/missing", missing + "pics/missing\n"},
        {long_name.c_str(), missing + long_name + "\n"},
    };
    for (const auto &c : cases) {
        const char *bad = c.name;
        out.clear();
        EXPECT_EQ(M_LoadPic(bad), nullptr) << bad;
        EXPECT_EQ(out.text(), c.line) << bad;
        out.clear();
        // The second request has to fail without a word, which shows that the refusal itself is
        // stored.
        EXPECT_EQ(M_LoadPic(bad), nullptr) << bad;
        EXPECT_EQ(out.text(), "") << "a failure is remembered: " << bad;
        int w, h;
        M_GetPicSize(&w, &h, bad);
        // A width of -1 tells a caller that there is no picture, as 0 might be taken for a size.
        EXPECT_EQ(w, -1);
    }
}

// On the menus' own drawing road every closing of the menus flushes the pictures: a damaged one
// (a cursor of the wrong version) is read and told once across 60 openings all the same, and a
// good picture that comes for it is drawn at the next opening.
TEST_F(MenuDraw, ADamagedPictureIsReadOnceAcrossMenuOpeningsOnTheSoftwareRoad)
{
    Cvar_Set("dv_menusoft", "1");
    m32::Image bad = m32::Solid(256, 256, 9, 9, 9);
    bad.version = 5;
    menu_env->game->WriteFile("base/pics/menus/badcursor.m32", bad.Build());
    FS_DirCacheSync();
    // A lambda without captures can reach a static but not a local, and the observer needs a plain
    // function. The reset below matters when the test is repeated in one process.
    static int reads;
    reads = 0;
    FS_SetLookupObserver([](const char *name) { reads += !strcmp(name, "pics/menus/badcursor.m32"); });
    PrintCapture out;
    int first = 0;
    for (int opening = 0; opening < 60; opening++) {
        Software(16, 16);
        EXPECT_EQ(M_LoadPic("pics/menus/badcursor"), nullptr);
        M_FlushPics();  // as each closing of the menus does (M_ForceMenuOff)
        // The first opening may look the file up more than once, so its own count is the
        // yardstick, not a fixed 1.
        if (opening == 0)
            first = reads;
    }
    FS_SetLookupObserver(nullptr);
    EXPECT_GE(first, 1);
    EXPECT_EQ(reads, first) << "read at the first opening only";
    // A single line after sixty openings: the flush drops the pictures but not the memory of the
    // refusal.
    EXPECT_EQ(out.text(), "pics/menus/badcursor.m32: not a menu picture the menus read: its version is not 4\n");
    menu_env->game->WriteFile("base/pics/menus/badcursor.m32", m32::Solid(2, 2, 1, 2, 3).Build());
    // Until the refusal is dropped, a request would be turned down without looking at the new
    // file.
    AwaitRefusalForgotten("pics/menus/badcursor.m32");
    MenuPic *pic = M_LoadPic("pics/menus/badcursor");
    ASSERT_NE(pic, nullptr) << "the picture that came";
    // The replacement is 2 wide and the damaged picture was 256, so the new file was read.
    EXPECT_EQ(pic->width, 2);
    M_FlushPics();
}

// A bitmap font's glyph table and picture longer than their kinds can be are refused from their
// lengths before any of them is read: a line each names the file, its size and the bound (neither
// "Unable to find" nor "Can't find pic"), and the peak memory stays put.
TEST_F(MenuDraw, FontFilesPastTheirBoundsAreRefusedBeforeTheyAreRead)
{
    Software(64, 32);
    const struct {
        const char *file;
        long long bound;
    } files[] = {{"pics/menus/fonts/inttext.fnt", FNT_FILE_MAX}, {"pics/menus/fonts/inttext.m32", M32_FILE_MAX}};
    // One byte past each bound. Sparse files have the length without the contents, so the refusal
    // can be tested cheaply.
    for (const auto &f : files)
        ASSERT_TRUE(WriteSparseFile(menu_env->game->Path(std::string("base/") + f.file), f.bound + 1));
    FS_DirCacheSync();  // the file system sees the files before they are asked for
    // The font may be loaded from an earlier test; shutting the fonts down makes the next
    // measurement go back to the files.
    M_ShutdownFonts();
    Cvar_Set("developer", "1");
    PrintCapture out;
    // Starts measuring right before the load, so the growth belongs to the font request.
    PeakMemory peak;
    // The font still has its height of 32 without table or picture, as in the test where its table
    // is missing.
    EXPECT_EQ(M_FontHeight("interface"), 32);
    EXPECT_LT(peak.GrowthKb(), 32 * 1024) << "kB more at the peak";
    Cvar_Set("developer", "0");
    std::string lines;
    for (const auto &f : files)
        lines += std::string(f.file) + ": " + std::to_string(f.bound + 1) + " bytes, more than the " +
                 std::to_string(f.bound) + " it may have; not read\n";
    // Compared as a whole, so the order counts too: the glyph table is refused first, the picture
    // second.
    EXPECT_EQ(out.text(), lines);
    // The files go away and what the fonts and pictures remember is dropped, because another test
    // expects this very table to be missing.
    for (const auto &f : files)
        remove(menu_env->game->Path(std::string("base/") + f.file).c_str());
    FS_DirCacheSync();
    M_ShutdownFonts();
    M_FreePic("pics/menus/fonts/inttext");
}

// A glyph table's record count is its length / 28 and a remainder is ignored: a full table of
// 224 records with 27 bytes over loads every glyph, the last character's included, with no line.
TEST_F(MenuDraw, AFullGlyphTableWithARemainderLoadsEveryGlyph)
{
    Software(64, 32);
    const std::string table = fnt::Blocks(256, 8, 8).Table();
    // 224 records of 28 bytes, 6272 in all, so the added bytes go past a table that is already
    // full.
    ASSERT_EQ(table.size(), (size_t)FNT_RECORD_SIZE * FNT_MAX_GLYPHS);
    // 1 and 27 are the smallest and largest remainders that do not make another record.
    for (size_t over : {(size_t)1, (size_t)FNT_RECORD_SIZE - 1}) {
        menu_env->game->WriteFile("base/pics/menus/fonts/font1.fnt", table + std::string(over, 'x'));
        FS_DirCacheSync();
        M_ShutdownFonts();
        PrintCapture out;
        // Glyphs start at character 32, so record 223 is character 255. Its width is right only if
        // the last record was loaded.
        EXPECT_EQ(M_StringWidth("\xff", "small"), fnt::GlyphWidth(255)) << table.size() + over << " bytes";
        EXPECT_EQ(out.text(), "");
    }
    // Other tests measure with this font, so the plain table is put back and the loaded one
    // dropped.
    menu_env->game->WriteFile("base/pics/menus/fonts/font1.fnt", table);
    FS_DirCacheSync();
    M_ShutdownFonts();
}

TEST_F(MenuDraw, PictureGammaPreviewMapsColoursNotAlpha)
{
    Software(16, 16);
    // Set before the picture is loaded, since the curve is applied to the pixels as they come in.
    // The square root of 0.25 is 0.5, so 200 becomes 100 and 100 becomes 50.
    M_GammaPreview(1, 0, 0, 0.25f);  // v = i / 255 x 0.5
    MenuPic *pic = M_LoadPic("pics/ok");
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->pixels[0], 100);
    EXPECT_EQ(pic->pixels[1], 50);
    EXPECT_EQ(pic->pixels[3], 255);
}

TEST_F(MenuDraw, BitmapFontWidthsHeightsAndMissingTables)
{
    Software(64, 32);
    EXPECT_EQ(M_StringWidth(" a", "small"), 5 + fnt::GlyphWidth('a'));  // a space is half the line
    // Neither the colour code nor the line break adds to the width; in a bitmap font both letters
    // are summed.
    EXPECT_EQ(M_StringWidth("a\x02\nb", "small"), fnt::GlyphWidth('a') + fnt::GlyphWidth('b'));
    EXPECT_EQ(M_FontHeight("medium"), 12);
    EXPECT_EQ(M_StringWidth("a", "nosuch"), 0);
    EXPECT_EQ(M_FontHeight("Small"), 0) << "bitmap font names match exactly";
    PrintCapture out;
    // There is no table for this font, yet it has a line height, so a layout that uses it still
    // gets rows.
    EXPECT_EQ(M_FontHeight("interface"), 32);
    EXPECT_TRUE(out.contains("Unable to find : pics/menus/fonts/inttext.fnt\n"));
    out.clear();
    M_Begin2D();
    M_DrawString(0, 0, "!", 0xFFFFFFFFu, "interface", 0);
    M_End2D();
    // The missing table was reported by the first request; drawing with the font afterwards stays
    // silent and leaves the canvas empty.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(CanvasPixel(0, 0), 0u);
}

TEST_F(MenuDraw, ColourCodesCarryIntoKeptStrings)
{
    Software(64, 32);
    M_Begin2D();
    // The string is split in two because A is a hexadecimal digit and would otherwise become part
    // of the escape \x02.
    M_DrawString(0, 0, "\x02" "A", 0xFFFFFFFFu, "small", 0);
    M_DrawString(0, 10, "B", 0xFFFFFFFFu, "small", 1);  // keeps the red of code 2
    // The last argument is 0 again, so the carried colour is dropped and the glyph is drawn in
    // white, which leaves it unchanged.
    M_DrawString(20, 0, "C", 0xFFFFFFFFu, "small", 0);
    M_End2D();
    uint32_t b = fnt::GlyphColour('B'), c = fnt::GlyphColour('C');
    // Red lets the glyph's red byte through and blanks green and blue, with alpha full.
    EXPECT_EQ(CanvasPixel(0, 10), 0xFF000000u | (b & 0xff));
    EXPECT_EQ(CanvasPixel(20, 0), c) << "untinted glyphs keep their colour";
    EXPECT_EQ(CanvasPixel(20 + fnt::GlyphWidth('C'), 0), 0u);
}

TEST_F(MenuDraw, RendererFontSlotsGetIeForYo)
{
    Cvar_Set("menu_ttf", "0");
    M_DrawString(3, 4, "\xb8\xa8x", 0x11223344u, "logo", 1);
    // In Windows-1251 the bytes b8 and a8 are the small and capital yo; they arrive as e5 and c5,
    // the small and capital ie, and the x as 78. The "logo" font is drawn from the "title" slot.
    EXPECT_EQ(Log2D(), "TalDrawFontString 3 4 e5c578 11223344 title 1\n");
    EXPECT_EQ(M_StringWidth("abc", "small"), 18);
    EXPECT_EQ(M_FontHeight("small"), 9);  // the stand-in renderer's small line
    const TalFontRecord *a = M_FontAlias("small"), *b = M_FontAlias("SMALL");
    EXPECT_EQ(M_FontAlias("small"), a);
    // Records are kept by the exact spelling: the same name gives the same record again, other
    // capitals a second one.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->length, 5);
    EXPECT_EQ(a->length2, 5);
    EXPECT_EQ(a->reserved, 0);
}

// A server's page naming more fonts than the renderer's font records hold takes them all: the
// stock fonts are still drawn and measured as themselves.
TEST_F(MenuDraw, AServersFontNamesLeaveTheStockFontsServed)
{
    Cvar_Set("menu_ttf", "0");
    for (int i = 0; i < 12; i++)
        M_DrawString(0, 0, "x", 0xFFFFFFFFu, ("srvfont" + std::to_string(i)).c_str(), 0);
    // Drops the log of the twelve draws, so that the comparison below sees the last one alone.
    Log2D();
    M_DrawString(3, 4, "a", 0x11223344u, "title", 0);
    EXPECT_EQ(M_FontHeight("medium"), 13);  // the stand-in renderer's medium line
    EXPECT_EQ(M_FontHeight("title"), 20);
    EXPECT_EQ(Log2D(), "TalDrawFontString 3 4 61 11223344 title 0\n");
}

// A software menu frame through the public calls: frame, bar, gradient fallback, text with a
// colour code, a tinted picture, a line and the pointer.
TEST_F(MenuDraw, SoftwareMenuGolden)
{
    Software(160, 100);
    M_Begin2D();
    M_FillRect(0, 0, 160, 100, 0xFF201810u);
    M_DrawFrame(8, 8, 144, 84, 0xE0403020u, 0xFFA0A0A0u, 0xFF2060C0u, 0);
    M_DrawGradient(12, 14, 136, 6, 0xFF808080u, 0xFF000000u);
    M_DrawString(16, 24, "Options \x02Quit", 0xFFFFFFFFu, "small", 0);
    M_DrawString(16, 40, "Title", 0xFF80FFFFu, "title", 0);
    M_DrawBar(16, 66, 60, 10, 0xFF3080C0u);
    M_DrawStretchPic(90, 60, 20, 24, 0xFFFFFFFFu, "pics/ok", 0);
    M_DrawLine(120, 30, 140, 80, 2, 0xFF00FFFFu);
    // The text starts at x = 80, four columns left of the clip, so the clip's left edge cuts into
    // the first letter.
    M_SetClip(84, 20, 60, 30);
    M_DrawString(80, 24, "clipped", 0xFFFFFFFFu, "medium", 0);
    // Needed before the pointer: it stands at x = 70, outside the clip, and would lose its left
    // part.
    M_ResetClip();
    M_DrawCursor(70, 40);
    M_End2D();
    // Saved before the hash is compared, so the picture is there to look at when the comparison
    // fails.
    SaveGoldenPng("menu_software_frame", 4);
    EXPECT_EQ(CanvasHash(), 14699660571059261645ull) << "look at the PNG before taking a new value";
}

// ---------------------------------------------------------------- TrueType

// The atlases offered to the renderer, by name, in order.
std::vector<std::string> Offered(void)
{
    std::vector<std::string> names;
    // "DV_SetAlphaImage " is 17 characters long. The name starts there and ends at the next space,
    // so the size behind it is left out.
    for (const std::string &line : LogLines("DV_SetAlphaImage *dvfont"))
        names.push_back(line.substr(17, line.find(' ', 17) - 17));
    return names;
}

// Draws one string in a frame of its own, which is enough to have the atlas for that font built or
// reused.
void DrawFrame(const char *text, const char *font)
{
    M_Begin2D();
    M_DrawString(0, 0, text, 0xFFFFFFFFu, font, 0);
    M_End2D();
}

TEST_F(MenuDraw, TrueTypeSizesFollowWindowAndTextSize)
{
    struct Case {
        int height;
        const char *textsize;
        // The number at the end of an atlas name is its pixel size. Text sizes 5 and 0.1 give 39
        // and 9 instead of 75 and 1.5, so the factor is kept within limits.
        const char *atlas;
    } cases[] = {{1000, "5", "*dvfont0_39"}, {1000, "0.1", "*dvfont0_9"}, {200, "1", "*dvfont0_8"}, {1000, "1", "*dvfont0_15"}};
    for (const Case &c : cases) {
        vid_size = {c.height * 4 / 3, c.height};
        Cvar_Set("menu_textsize", c.textsize);
        Log2D();
        DrawFrame("Ab", "small");
        EXPECT_EQ(Offered(), std::vector<std::string>{c.atlas}) << c.height << " " << c.textsize;
    }
    // The comma makes the drawing happen before the log is read. "SMALL" finds the same atlas as
    // "small", whereas bitmap font names must match exactly.
    std::vector<std::string> glyphs = (DrawFrame("Ab", "SMALL"), LogLines("TalDrawImageRect"));
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_NE(glyphs[0].find("255,255,255,255 *dvfont0_15"), std::string::npos) << glyphs[0];
    // Pixels are turned into units and rounded up, so that a row is never too low for its text.
    // The 0.01 keeps a tiny rounding error from adding a whole unit.
    EXPECT_EQ(M_FontHeight("small"), (int)std::ceil(M_TTFLineHeight("small", 1) / M_UIScale() - 0.01f));
    EXPECT_GT(M_StringWidth("Ab", "small"), M_StringWidth("A", "small"));
    // Two lines measure as wide as one of them, unlike the bitmap font, which adds the letters up
    // across a line break.
    EXPECT_EQ(M_StringWidth("A\nA", "small"), M_StringWidth("A", "small"));
}

TEST_F(MenuDraw, TrueTypeAtlasesAreCachedLeastRecentlyUsedFirst)
{
    auto size_frame = [](int i) {
        // The width stays fixed; each 100 pixels of height give the small font another pixel size
        // and so another atlas.
        vid_size = {1600, 1000 + 100 * i};  // small role: 15, 17, 18, 20, ... pixels
        DrawFrame("x", "small");
    };
    for (int i = 0; i < 16; i++)
        size_frame(i);
    // Using an atlas again makes it the most recent. Without this step size 0 would be the one
    // replaced below.
    size_frame(0);  // now the most recent: slot of size 1 is the oldest
    Log2D();
    size_frame(16);
    // Draws with size 0 again: it offers nothing, which leaves one new atlas for the two frames.
    size_frame(0);
    EXPECT_EQ(Offered().size(), 1u) << "the sixteenth size replaces one atlas; size 0 stays cached";
    // Size 1 was pushed out by the seventeenth size, so it is built again, at 17 pixels.
    size_frame(1);
    EXPECT_EQ(Offered(), std::vector<std::string>{"*dvfont0_17"}) << "the least recently used was rebuilt";
}

TEST_F(MenuDraw, TrueTypeAtlasesAreOfferedAgainToANewRenderer)
{
    DrawFrame("x", "medium");
    Log2D();
    DrawFrame("x", "medium");
    EXPECT_TRUE(Offered().empty()) << "the renderer still holds it";
    VID_RequestRestart(2);
    // The request is carried out here. The restart may change the window's size, so vid_size is
    // set again before drawing.
    VID_CheckRestart();
    ASSERT_TRUE(VID_RendererLoaded());
    vid_size = {640, 480};
    Log2D();
    DrawFrame("x", "medium");
    // The same font and size as before: what makes the menus offer the atlas again is that the new
    // renderer has never received it.
    EXPECT_EQ(Offered().size(), 1u);
}

TEST_F(MenuDraw, TrueTypeFontsComeOnlyFromTheBaseFolder)
{
    PrintCapture out;
    EXPECT_FALSE(M_TTFEnabled("logo"));
    EXPECT_TRUE(M_TTFEnabled("title"));
    EXPECT_FALSE(M_TTFEnabled("nosuch"));
    M_DrawString(0, 0, "x", 0xFFFFFFFFu, "logo", 0);  // falls back to the renderer's font slot
    // The text is not lost when its TrueType file is missing: the call goes to the renderer's own
    // font drawing.
    EXPECT_EQ(LogLines("TalDrawFontString").size(), 1u);
    EXPECT_EQ(M_TTFEnabled("logo"), 0);
    if (out.contains("RussoOne")) {  // printed once per run, by whichever test asked first
        EXPECT_TRUE(out.contains("menu: font fonts/dv/RussoOne-Regular.ttf not found, the stock menu fonts are used\n"));
    }
}

TEST_F(MenuDraw, TrueTypeTableDirectoryMustFitTheFile)
{
    std::string font = ReadHostFile(std::string(DEJAVU) + "DejaVuSansMono.ttf");
    ASSERT_GT(font.size(), 1000u);
    const uint8_t *data = (const uint8_t *)font.data();
    EXPECT_TRUE(TTF_TablesFit(data, font.size()));
    EXPECT_FALSE(TTF_TablesFit(data, font.size() / 2));
    // The header takes 12 bytes and the first table record 16, so 20 bytes end in the middle of
    // that record.
    EXPECT_FALSE(TTF_TablesFit(data, 20));
    std::string many = font;
    // The table count is stored high byte first at bytes 4 and 5. At 16 bytes a record, so many
    // tables need a directory of about a million bytes.
    many[4] = (char)0xFF;  // 65280 tables
    EXPECT_FALSE(TTF_TablesFit((const uint8_t *)many.data(), many.size()));
}

TEST_F(MenuDraw, ConsoleCellsMapWindows1251AndShadowFromSizeTwelve)
{
    // 0x98 has no character in Windows-1251 and maps to 0. The others are Latin A and Cyrillic
    // letters with their Unicode values.
    const int points[][2] = {{'A', 'A'}, {0x98, 0}, {0xE9, 0x0439}, {0xA8, 0x0401}, {0xB8, 0x0451}, {0x80, 0x0402}, {0xFF, 0x044F}};
    for (auto &p : points)
        EXPECT_EQ(M_TTFCodePoint(p[0]), p[1]) << p[0];
    M_Begin2D();
    EXPECT_EQ(M_TTFDrawConsoleChar(0, 0, 0x98, 12), 0) << "no character: the bitmap font draws it";
    EXPECT_EQ(M_TTFDrawConsoleChar(0, 0, 31, 12), 0);
    // Size 5 is too small for the TrueType cell, so this returns 0 as well and leaves the
    // character to the bitmap font.
    EXPECT_EQ(M_TTFDrawConsoleChar(0, 0, 'a', 5), 0);
    // A space has nothing to show but counts as handled, so no bitmap glyph is put in its place.
    EXPECT_EQ(M_TTFDrawConsoleChar(0, 0, ' ', 12), 1);
    Log2D();
    EXPECT_EQ(M_TTFDrawConsoleChar(10, 20, 0xE9, 12), 1);
    // Reading here empties the log, so the next list holds the glyph of size 11 alone.
    std::vector<std::string> shadowed = LogLines("TalDrawImageRect");
    EXPECT_EQ(M_TTFDrawConsoleChar(10, 20, 0xE9, 11), 1);
    std::vector<std::string> plain = LogLines("TalDrawImageRect");
    M_End2D();
    ASSERT_EQ(shadowed.size(), 2u);
    ASSERT_EQ(plain.size(), 1u);
    int sx, sy, gx, gy;
    // The shadow is drawn first and one pixel further right and down, so the glyph lies on top of
    // it.
    ASSERT_EQ(sscanf(shadowed[0].c_str(), "TalDrawImageRect %d %d", &sx, &sy), 2);
    ASSERT_EQ(sscanf(shadowed[1].c_str(), "TalDrawImageRect %d %d", &gx, &gy), 2);
    EXPECT_EQ(sx - gx, 1);
    EXPECT_EQ(sy - gy, 1);
    EXPECT_NE(shadowed[0].find("0,0,0,192 *dvfont6_12"), std::string::npos) << shadowed[0];
    EXPECT_NE(shadowed[1].find("230,230,230,255 *dvfont6_12"), std::string::npos) << shadowed[1];
    EXPECT_NE(plain[0].find("230,230,230,255 *dvfont6_11"), std::string::npos) << plain[0];
    EXPECT_GE(M_TTFConsoleCharHeight(12), 12);
    // At a size that draws no TrueType cell the height comes back unchanged, which suits the
    // bitmap font.
    EXPECT_EQ(M_TTFConsoleCharHeight(5), 5);
    Cvar_Set("dv_menusoft", "1");
    EXPECT_EQ(M_TTFDrawConsoleChar(0, 0, 'a', 12), 0) << "only with the renderer's image rectangles";
}

// ---------------------------------------------------------------- pointer

TEST_F(MenuDraw, PointerSizeFollowsTheScale)
{
    Cvar_Set("menu_layout", "0");
    Cvar_Set("menu_rail", "0");
    struct Case {
        const char *ui_scale;
        // Each window is 640 x 480 times its scale, so the scale is not cut down. The pointer
        // grows from 21 to 62 pixels and stops at 128, where scale 7 would ask for about 145.
        int width, height, size;
    } cases[] = {{"1", 640, 480, 21}, {"3", 1920, 1440, 62}, {"7", 4480, 3360, 128}};
    for (const Case &c : cases) {
        Cvar_Set("ui_scale", c.ui_scale);
        vid_size = {c.width, c.height};
        Log2D();
        M_DrawCursor(10, 10);
        std::string n = std::to_string(c.size);
        float s = (float)atof(c.ui_scale);
        // The image is placed one pixel left of and above the scaled position: at scale 3 that is
        // 30 - 1 = 29.
        std::string at = std::to_string((int)(10 * s) - 1);
        EXPECT_EQ(Log2D(), "DV_SetAlphaImage pics/menus/dv/cursor " + n + " " + n + "\nDV_Set2DScale 1\nTalDrawStretchPic " +
                               at + " " + at + " " + n + " " + n + " 255,255,255,255 pics/menus/dv/cursor 0\nDV_Set2DScale " +
                               c.ui_scale + "\n");
        // The size has not changed, so the image the renderer already holds is drawn again.
        M_DrawCursor(10, 10);
        EXPECT_EQ(LogLines("DV_SetAlphaImage").size(), 0u) << "built once per size";
    }
}

TEST_F(MenuDraw, SoftwarePointerIsSqueezedToTwentyUnits)
{
    Software(64, 48);
    M_Begin2D();
    M_DrawCursor(10, 10);
    M_End2D();
    int size;
    const byte *image = M_CursorImage(&size);
    ASSERT_EQ(size, 21);
    auto texel = [&](int c, int r) {
        // Four bytes a pixel, row by row; they are packed with red lowest to match what
        // CanvasPixel returns.
        const byte *p = image + (r * size + c) * 4;
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    };
    EXPECT_EQ(texel(3, 8), 0xFFE8EEECu) << "well inside: 236, 238, 232, 255";
    EXPECT_EQ(texel(20, 0), 0u);
    // The pointer stands at 10, 10, so column 3 and row 8 of the image are seen at 13, 18.
    EXPECT_EQ(CanvasPixel(13, 18), texel(3, 8));
    EXPECT_GT(CanvasPixel(10, 10) >> 24, 0u) << "the tip sits at the position";
    EXPECT_EQ(CanvasPixel(9, 10), 0u);
    int right = 0, below = 0;
    for (int i = 0; i < 48; i++) {
        // Twenty units from 10 cover pixels 10 to 29, so 30 is the first column and the first row
        // that must stay empty. The loop ends at 48, the canvas height.
        right += CanvasPixel(30, i) != 0;
        below += CanvasPixel(i, 30) != 0;
    }
    EXPECT_EQ(right + below, 0) << "nothing beyond 20 x 20";
    SaveGoldenPng("menu_pointer_software", 8);
}
