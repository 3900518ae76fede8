// The menus' 2D drawing through the recording renderer and the file system: back end choice and
// frames, UI scale, pixel-exact shapes, capture and snapshot, ".m32" pictures, bitmap fonts,
// TrueType atlases and console cells, and the pointer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/platform/vid.h"
#include "client/client_harness.h"
#include "core/common.h"
#include "core/cvar.h"
#include "menu_canvas.h"
#include "ui/menu.h"
#include "support/builders/menu_art_builder.h"
#include "support/builders/pak_builder.h"
#include "support/capture.h"

namespace {

const char DEJAVU[] = "/usr/share/fonts/truetype/dejavu/";

std::string ReadHostFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MenuEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("menudraw");
        WriteData(*game);
        ClientEnvironment::SetUp();
        VID_CheckRestart();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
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
        bad = m32::Solid(1, 1, 9, 9, 9);
        bad.width = 0;
        t.WriteFile("base/pics/width0.m32", bad.Build());
        bad.width = 4097;
        t.WriteFile("base/pics/width4097.m32", bad.Build());
        bad = m32::Solid(1, 1, 9, 9, 9);
        bad.offset = 964;  // a 968-byte file whose pixels would lie inside the header
        t.WriteFile("base/pics/offset964.m32", bad.Build().substr(0, 968));
        bad = m32::Solid(2, 2, 9, 9, 9);
        bad.rgba.resize(12);
        t.WriteFile("base/pics/short.m32", bad.Build());
        std::string wrap = m32::Solid(1, 1, 9, 9, 9).Build();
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
        for (auto &f : ttf)
            t.WriteFile(std::string("base/fonts/dv/") + f[0], ReadHostFile(std::string(DEJAVU) + f[1]));
        t.WriteFile("user/fonts/dv/RussoOne-Regular.ttf", ReadHostFile(std::string(DEJAVU) + "DejaVuSans.ttf"));
    }
    TempTree *game = nullptr;
};
MenuEnvironment *const menu_env = static_cast<MenuEnvironment *>(testing::AddGlobalTestEnvironment(new MenuEnvironment));

// The recording renderer's log of 2D calls since the last read.
std::string Log2D(void)
{
    static RefOptionalExport entry = {"RefNull_2DLog", 0, nullptr};
    auto read = reinterpret_cast<const char *(*)(int)>(VID_OptionalExport(&entry));
    return read ? read(1) : "";
}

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
    return at == std::string::npos ? 0 : atoi(stats.c_str() + at + 11);
}

struct MenuDraw : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(VID_RendererLoaded());
        vid_size = {640, 480};
        for (auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
                 {"dv_menusoft", "0"}, {"scr_aspect", "1"}, {"ui_scale", "0"}, {"menu_layout", "1"}, {"menu_rail", "1"},
                 {"menu_ttf", "1"}, {"menu_textsize", "1"}, {"con_ttf", "1"}, {"developer", "0"}, {"vid_gamma", "1"}})
            Cvar_Set(name, value);
        M_GetRefExports();
        Log2D();
    }
    void TearDown() override
    {
        M_GammaPreview(1, 0, 0, 1);
        Cvar_Set("dv_menusoft", "0");
        M_FlushPics();
    }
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
    EXPECT_EQ(M_UIScale(), 1);
    int uploads = StretchRawCount();
    M_Begin2D();
    M_End2D();
    EXPECT_EQ(StretchRawCount(), uploads) << "an empty frame uploads nothing";
    M_Begin2D();
    M_FillRect(1, 1, 2, 2, 0xFF0000FFu);
    M_End2D();
    EXPECT_EQ(StretchRawCount(), uploads + 1);
    EXPECT_EQ(CanvasPixel(1, 1), 0xFF0000FFu);
    EXPECT_EQ(LogLines("TalFillRect").size(), 0u);
    vid_size = {0, 0};  // no window: the frame is never begun
    M_Begin2D();
    M_FillRect(0, 0, 4, 4, 0xFF0000FFu);
    M_End2D();
    EXPECT_EQ(StretchRawCount(), uploads + 1);
    EXPECT_EQ(M_CaptureFrame((menu_env->game->root() + "/none.tga").c_str()), 0);
}

TEST_F(MenuDraw, RendererFramesSetTheScaleAndPassColourBytes)
{
    vid_size = {1280, 960};  // menu_layout 1: height / 720
    M_Begin2D();
    M_FillRect(1, 2, 3, 4, 0x80402010u);
    M_DrawLine(1, 2, 3, 4, 2, 0xFF0000FFu);
    M_SetClip(5, 6, 7, 8);
    M_End2D();
    EXPECT_EQ(Log2D(), "DV_Set2DScale 1.33333\nTalModelViewport 0\nTalResetClip\nTalFillRect 1 2 3 4 16,32,64,128\n"
                       "TalDrawLine 1 2 3 4 2 255,0,0,255\nTalSetClip 5 6 7 8\nTalResetClip\nDV_Set2DScale 1\n");
}

TEST_F(MenuDraw, UIScaleRules)
{
    Cvar_Set("menu_layout", "0");
    vid_size = {1920, 1080};
    EXPECT_FLOAT_EQ(M_ScaleForWidth(640), 2);
    vid_size = {1600, 900};
    EXPECT_NEAR(M_ScaleForWidth(848), 1600.0f / 960, 1e-5);
    EXPECT_NEAR(M_UIScale(), 1600.0f / 960, 1e-5);  // 640 gives no whole number either
    EXPECT_EQ(M_VirtualWidth(), 960);
    EXPECT_TRUE(M_RailActive());
    Cvar_Set("ui_scale", "9");  // kept to what the window holds
    EXPECT_FLOAT_EQ(M_ScaleForWidth(640), 1.875f);
    Cvar_Set("ui_scale", "0");
    Cvar_Set("menu_layout", "1");
    vid_size = {1920, 1080};
    EXPECT_FLOAT_EQ(M_UIScale(), 1.5f);
    Cvar_Set("scr_aspect", "0");
    EXPECT_FLOAT_EQ(M_UIScale(), 1);
    EXPECT_FALSE(M_RailActive());
}

TEST_F(MenuDraw, PixelExactArrowAndFrame)
{
    vid_size = {1920, 1440};  // UI scale 2
    M_DrawArrow(0, 0, 6, 6, 0, 0xFFFFFFFFu);
    EXPECT_EQ(Log2D(), "DV_Set2DScale 1\nTalFillRect 5 4 2 1 255,255,255,255\nTalFillRect 4 5 4 1 255,255,255,255\n"
                       "TalFillRect 3 6 6 1 255,255,255,255\nTalFillRect 2 7 8 1 255,255,255,255\nDV_Set2DScale 2\n");
    M_DrawArrow(0, 0, 6, 6, 1, 0xFFFFFFFFu);
    EXPECT_EQ(LogLines("TalFillRect")[0], "TalFillRect 5 7 2 1 255,255,255,255");
    // Border 1 pixel below scale 2.5, top bar floor(2 x 2 + 0.5) = 4 rows; no bottom edge asked.
    M_DrawFrame(1, 1, 10, 5, 0xFF000001u, 0xFF000002u, 0xFF000003u, 1);
    EXPECT_EQ(LogLines("TalFillRect"), (std::vector<std::string>{
                                           "TalFillRect 2 2 20 10 1,0,0,255", "TalFillRect 2 2 20 1 2,0,0,255",
                                           "TalFillRect 2 2 1 10 2,0,0,255", "TalFillRect 21 2 1 10 2,0,0,255",
                                           "TalFillRect 2 2 20 4 3,0,0,255"}));
    M_DrawGradient(0, 0, 10, 48, 0xFF000000u, 0xFF00002Fu);  // 96 rows: two per band, red 0..47
    std::vector<std::string> bands = LogLines("TalFillRect");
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
    ASSERT_EQ(M_CaptureFrame(path.c_str()), 1);
    M_End2D();
    std::string tga = menu_env->game->ReadFile("frame.tga");
    ASSERT_EQ(tga.size(), 18u + 4 * 3 * 4);
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 32, 0};
    EXPECT_EQ(tga.substr(0, 18), std::string((const char *)header, 18));
    EXPECT_EQ(tga.substr(18, 4), std::string("\x06\x05\x04\xff", 4));       // B, G, R, A of the bottom row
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
        buffer.assign(buffer.size(), 0);
        ASSERT_EQ(M_TakeSnapshot(buffer.data()), 1) << soft;
        EXPECT_EQ(buffer[1], 127) << "the first row handed back is the bottom one";
        EXPECT_EQ(buffer[4 * 5], 5);
    }
}
