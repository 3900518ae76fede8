// The renderer binding, the window layer and screenshots, with the recording renderer: restart
// states, refused renderers and the fallback, the video menu commands, window creation
// fallbacks, the closest-mode rule and the screenshot writer's arguments.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stb_image.h>

#include "client/platform/screenshot.h"
#include "client/platform/sdl_compat.h"
#include "client_harness.h"
#include "core/common.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/trust.h"
#include "tools/writers/pak_builder.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_rows.h"
#include "support/capture.h"

namespace fs = std::filesystem;

// Renderers load from a folder of their own: ref_null.so and a copy named ref_gl3.so, so that
// a refused ref_null falls back to a renderer that loads. A copy (not a link) is a separate
// library with its own state and its own cvars (ref_gl3_*).
class VideoEnvironment : public ClientEnvironment {
public:
    std::string RendererFolder() override { return refs->root() + "/"; }
    void SetUp() override
    {
        refs = new TempTree("refs");
        for (const char *name : {"ref_null.so", "ref_gl3.so"})
            fs::copy_file(BuildDir() + "/ref_null.so", refs->Path(name));
        game = new TempTree("video");
        game->WriteFile("base/models/box/tris.md2", "model");
        game->WriteFile("base/pics/conback.pcx", "picture");
        ClientEnvironment::SetUp();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();
        delete game;
        delete refs;
    }
    TempTree *refs = nullptr;
    TempTree *game = nullptr;
};

static testing::Environment *const video_env = testing::AddGlobalTestEnvironment(new VideoEnvironment);

static void Reload(void)
{
    Cmd_ExecuteString("vid_restart");
    VID_CheckRestart();
}

// Back to ref_null loaded with no restart pending.
static void ResetRenderer(void)
{
    Window_SetCreateHook(nullptr);
    Cvar_Set("ref_null_api", "9");
    for (const char *name : {"ref_null_fail_init", "ref_null_nowindow", "ref_null_windowflags"})
        Cvar_Set(name, "0");
    Cvar_Set("r_mode", "4");
    Cvar_Set("r_msaa_samples", "8");
    Cvar_Set("vid_fullscreen", "0");
    Cvar_Set("vid_rate", "-1");
    Cvar_Set("vid_renderer", "null");
    VID_RequestRestart(0);
    Reload();
    ASSERT_TRUE(VID_RendererLoaded());
}

static size_t Find(const std::string &text, const std::string &part, size_t from = 0)
{
    return text.find(part, from);
}

TEST(RendererBinding, RestartStates)
{
    ResetRenderer();
    int count = ref_load_count;
    VID_CheckRestart();  // state 0 and nothing changed: no load
    EXPECT_EQ(ref_load_count, count);

    Reload();  // state 0: vid_restart marks vid_fullscreen, the frame reloads
    EXPECT_EQ(ref_load_count, count + 2);
    EXPECT_EQ(VID_RestartState(), 0);
    EXPECT_TRUE(VID_RendererLoaded());
    EXPECT_STREQ(Cvar_VariableString("ref_null_stats"),
                 "Init=1 WindowFlags=1 CreateContext=1");

    VID_RequestRestart(1);  // once the renderer set a state, vid_fullscreen no longer restarts
    Cvar_Set("vid_fullscreen", "2");
    Cvar_Set("vid_fullscreen", "0");
    VID_CheckRestart();
    EXPECT_EQ(ref_load_count, count + 2);
    Cmd_ExecuteString("vid_restart");
    EXPECT_EQ(VID_RestartState(), 2);
    VID_CheckRestart();
    EXPECT_EQ(ref_load_count, count + 4);
    EXPECT_EQ(VID_RestartState(), 1);

    cl.refresh_prepped = 1;
    VID_RequestRestart(3);  // a re-preparation only
    VID_CheckRestart();
    EXPECT_EQ(cl.refresh_prepped, 0);
    EXPECT_EQ(ref_load_count, count + 4);
    EXPECT_EQ(VID_RestartState(), 1);
    VID_RequestRestart(0);
}

// A refused renderer is reported and the fallback list takes over; a table of the wrong api
// version is freed without calling it (its Init never ran, so neither does its Shutdown).
TEST(RendererBinding, RefusedRendererFallsBackToGl3)
{
    struct Case {
        const char *cvar;
        const char *message;
        const char *stats;
    } cases[] = {
        {"ref_null_api", "ref_null.so has incompatible api_version 8!\n", ""},
        {"ref_null_fail_init", "ERROR: Loading ref_null.so as rendering backend failed.\n", "Init=1 Shutdown=1"},
        {"ref_null_nowindow", "ERROR: Loading ref_null.so as rendering backend failed.\n",
         "Init=1 Shutdown=1 WindowFlags=1"},
    };
    for (const Case &c : cases) {
        ResetRenderer();
        Cvar_Set(c.cvar, !strcmp(c.cvar, "ref_null_api") ? "8" : "1");
        PrintCapture capture;
        Reload();
        const std::string &out = capture.text();
        size_t at = Find(out, c.message);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(Find(out, "Retrying with gl3...\n", at), std::string::npos) << out;
        EXPECT_NE(Find(out, "Successfully loaded ref_gl3.so as rendering backend.\n", at), std::string::npos) << out;
        EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "gl3");
        EXPECT_STREQ(Cvar_VariableString("ref_null_stats"), c.stats) << c.cvar;
        EXPECT_TRUE(VID_RendererLoaded());
    }
    ResetRenderer();
}

// After start-up, a restart that runs out of renderers goes back to the one that was running
// instead of ending the program; the copy named gl3 is refused here and gles3 does not exist.
TEST(RendererBinding, RestartWithoutAUsableRendererGoesBack)
{
    ResetRenderer();
    Cvar_Set("ref_gl3_fail_init", "1");
    Cvar_Set("vid_renderer", "nosuch");
    PrintCapture capture;
    Reload();
    const std::string &out = capture.text();
    size_t at = Find(out, "Library ref_gles3.so cannot be found!\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(Find(out, "No usable renderer found, going back to null...\n", at), std::string::npos) << out;
    EXPECT_NE(Find(out, "Successfully loaded ref_null.so as rendering backend.\n", at), std::string::npos) << out;
    EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "null");
    EXPECT_TRUE(VID_RendererLoaded());

    Cvar_Set("ref_gl3_fail_init", "0");
    ResetRenderer();
}

TEST(RendererBinding, MissingLibraryAndOptionalExports)
{
    ResetRenderer();
    RefOptionalExport marker = {"Dravik_Module", 0, nullptr};
    RefOptionalExport missing = {"DV_NoSuchExport", 0, nullptr};
    EXPECT_NE(VID_OptionalExport(&marker), nullptr);
    EXPECT_EQ(VID_OptionalExport(&missing), nullptr);
    EXPECT_EQ(marker.load_count, ref_load_count);

    Cvar_Set("vid_renderer", "nosuch");
    PrintCapture capture;
    Reload();
    EXPECT_NE(Find(capture.text(), "Library ref_nosuch.so cannot be found!\nRetrying with gl3...\n"), std::string::npos)
        << capture.text();
    EXPECT_NE(marker.load_count, ref_load_count);  // the renderer changed: the next use looks again
    EXPECT_NE(VID_OptionalExport(&marker), nullptr);
    EXPECT_EQ(marker.load_count, ref_load_count);

    // A name that leaves the program's folder is never loaded, even when the file exists there.
    for (const char *name : {"../refs/ref_null", "/tmp/x", "nu..ll"}) {
        Cvar_Set("vid_renderer", name);
        capture.clear();
        Reload();
        EXPECT_NE(Find(capture.text(), "cannot be found!\nRetrying with gl3...\n"), std::string::npos) << capture.text();
        EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "gl3");
    }
    ResetRenderer();
}

// Handles exist only for files the engine finds; a skin's handle is its image path.
TEST(RendererBinding, RegistrationHandlesOnlyForFoundFiles)
{
    ResetRenderer();
    EXPECT_NE(R_RegisterModel("models/box/tris.md2"), nullptr);
    EXPECT_EQ(R_RegisterModel("models/none/tris.md2"), nullptr);
    void *skin = R_RegisterSkin("pics/conback.pcx");
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(*static_cast<std::string *>(skin), "pics/conback.pcx");
    EXPECT_NE(Draw_FindPic("conback"), nullptr);
    EXPECT_EQ(Draw_FindPic("nothing"), nullptr);
    EXPECT_NE(std::string(Cvar_VariableString("ref_null_stats")).find("RegisterModel=2 RegisterSkin=1"),
              std::string::npos);
    VID_FreeRefresher();  // handles end with the renderer; the forwarders then do nothing
    EXPECT_EQ(R_RegisterModel("models/box/tris.md2"), nullptr);
    ResetRenderer();
}

TEST(RendererBinding, ModeInfoAndModeList)
{
    int w = -5, h = -5;
    EXPECT_EQ(VID_GetModeInfo(&w, &h, 33), 0);
    EXPECT_EQ(VID_GetModeInfo(&w, &h, -1), 0);
    EXPECT_EQ(w, -5);
    EXPECT_EQ(VID_GetModeInfo(&w, &h, 32), 1);
    EXPECT_EQ(w * 10000 + h, 1600 * 10000 + 900);
    PrintCapture capture;
    Cmd_ExecuteString("r_listmodes");
    EXPECT_NE(Find(capture.text(), "Supported video modes (r_mode):\n  Mode  0:  320x240\n"), std::string::npos);
    EXPECT_NE(Find(capture.text(), "  Mode 32: 1600x900\n  Mode -1: r_customwidth x r_customheight\n"), std::string::npos);
}

TEST(VideoMenu, StageFillsTheMenuCvars)
{
    ResetRenderer();
    struct Case {
        const char *r_mode, *maxfps, *refresh;
        const char *mode, *autofps, *menufps;
    } cases[] = {
        {"4", "0", "59.94", nullptr, "1", "60"},
        {"4", "45", "-1", nullptr, "0", "30"},
        {"4", "1000", "-1", nullptr, "0", "999"},
        {"-2", "0", "143", "desktop", "1", "144"},
    };
    for (const Case &c : cases) {
        Cvar_Set("r_mode", c.r_mode);
        Cvar_Set("vid_maxfps", c.maxfps);
        Cvar_Set("vid_displayrefreshrate", c.refresh);
        Cmd_ExecuteString("dv_vidstage");
        std::string size = std::to_string(vid_size.width) + "x" + std::to_string(vid_size.height);
        EXPECT_EQ(Cvar_VariableString("menu_mode"), std::string(c.mode ? c.mode : size.c_str())) << c.maxfps;
        EXPECT_STREQ(Cvar_VariableString("menu_maxfps_auto"), c.autofps) << c.maxfps;
        EXPECT_STREQ(Cvar_VariableString("menu_maxfps"), c.menufps) << c.maxfps;
    }
    EXPECT_EQ(vid_size.width * 10000 + vid_size.height, 640 * 10000 + 480);  // the window the renderer asked for
    Cvar_Set("vid_displayrefreshrate", "-1");
    Cvar_Set("vid_maxfps", "0");
    Cvar_Set("r_mode", "4");
}

// The mode row shows the size the game runs at: a desktop-fullscreen window covers the desktop
// (SDL's dummy display, 1024x768) while r_mode 4 gives the drawable the layout uses, 640x480.
// Applied unchanged, it leaves r_mode and the custom size as the player had them.
TEST(VideoMenu, TheModeShownIsTheRunningOneAndAppliedUnchangedChangesNothing)
{
    struct Case {
        const char *fullscreen;
        const char *shown;
    } cases[] = {{"0", "640x480"}, {"2", "1024x768"}};
    for (const Case &c : cases) {
        ResetRenderer();
        Cvar_Set("vid_fullscreen", c.fullscreen);
        Reload();
        ASSERT_EQ(vid_size.width * 10000 + vid_size.height, 640 * 10000 + 480) << c.fullscreen;
        Cvar_Set("r_customwidth", "1280");
        Cvar_Set("r_customheight", "720");
        Cmd_ExecuteString("dv_vidstage");
        EXPECT_STREQ(Cvar_VariableString("menu_mode"), c.shown) << c.fullscreen;
        MenuList modes = {};  // the row's choices hold it, so the row shows it
        M_VidModeListSource(&modes);
        EXPECT_EQ(std::count_if(modes.matches, modes.matches + modes.nummatches,
                                [&](const char *m) { return !strcmp(m, c.shown); }),
                  1) << c.fullscreen;
        M_FreeStrings(modes.items, modes.numitems);
        M_FreeStrings(modes.matches, modes.nummatches);
        Cmd_ExecuteString("dv_vidapply");
        EXPECT_STREQ(Cvar_VariableString("r_mode"), "4") << c.fullscreen;
        EXPECT_STREQ(Cvar_VariableString("r_customwidth"), "1280") << c.fullscreen;
        EXPECT_STREQ(Cvar_VariableString("r_customheight"), "720") << c.fullscreen;
    }
    Cvar_Set("menu_mode", "");
    ResetRenderer();
}

TEST(VideoMenu, ApplySetsTheVideoCvars)
{
    ResetRenderer();
    Cmd_ExecuteString("dv_vidstage");  // the page showed 640x480; the player chose another
    struct Case {
        const char *menu_mode;
        const char *r_mode, *custom_w, *custom_h;
    } cases[] = {
        {"DeskTop", "-2", "0", "0"},
        {"1024x768", "-1", "1024", "768"},
        {"800x100", "800x100", "0", "0"},  // too short for a custom size: taken as a mode text
        {"5", "5", "0", "0"},
        {"", "7", "0", "0"},  // nothing staged: r_mode stays
    };
    for (const Case &c : cases) {
        Cvar_Set("r_mode", "7");
        Cvar_Set("r_customwidth", "0");
        Cvar_Set("r_customheight", "0");
        Cvar_Set("menu_mode", c.menu_mode);
        Cvar_Set("menu_maxfps_auto", "0");
        Cvar_Set("vid_maxfps", "120");
        Cmd_ExecuteString("dv_vidapply");
        EXPECT_STREQ(Cvar_VariableString("r_mode"), c.r_mode) << c.menu_mode;
        EXPECT_STREQ(Cvar_VariableString("r_customwidth"), c.custom_w) << c.menu_mode;
        EXPECT_STREQ(Cvar_VariableString("r_customheight"), c.custom_h) << c.menu_mode;
        EXPECT_STREQ(Cvar_VariableString("vid_maxfps"), "120") << c.menu_mode;
    }
    Cvar_Set("menu_maxfps_auto", "1");
    Cmd_ExecuteString("dv_vidapply");
    EXPECT_STREQ(Cvar_VariableString("vid_maxfps"), "0");
    Cvar_Set("r_mode", "4");
}

static int RefuseOpenGL(int width, int height, unsigned flags)
{
    return !(flags & SDL_WINDOW_OPENGL);
}

// An OpenGL window that cannot be made: fewer samples each time, then windowed 640x480, then
// the next renderer. A negative sample count is no multisampling and goes straight to 640x480.
TEST(WindowCreation, MultisampleAndSizeFallbacks)
{
    struct Case {
        const char *samples;
        std::vector<std::string> lines;
    } cases[] = {
        {"8",
         {"Reverting to windowed r_mode 6 (800x600) with 4x MSAA.\n", "with 2x MSAA.\n", "with 1x MSAA.\n",
          "with 0x MSAA.\n", "Reverting to windowed r_mode 4 (640x480).\n",
          "Failed to revert to r_mode 4. Will try another render backend...\n", "Retrying with gl3...\n"}},
        {"-2",
         {"Reverting to windowed r_mode 4 (640x480).\n",
          "Failed to revert to r_mode 4. Will try another render backend...\n", "Retrying with gl3...\n"}},
    };
    for (const Case &c : cases) {
        ResetRenderer();
        Cvar_Set("ref_null_windowflags", std::to_string(SDL_WINDOW_OPENGL).c_str());
        Cvar_Set("r_msaa_samples", c.samples);
        Cvar_Set("r_mode", "6");
        Window_SetCreateHook(RefuseOpenGL);
        PrintCapture capture;
        Reload();
        size_t at = 0;
        for (const std::string &line : c.lines) {
            at = Find(capture.text(), line, at);
            ASSERT_NE(at, std::string::npos) << line << capture.text();
        }
        if (!strcmp(c.samples, "-2")) {
            EXPECT_EQ(Find(capture.text(), "MSAA"), std::string::npos) << capture.text();
        }
        EXPECT_STREQ(Cvar_VariableString("r_mode"), "4");
        EXPECT_TRUE(VID_RendererLoaded());
        EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "gl3");
    }
    ResetRenderer();
}

// Exclusive fullscreen at a rate the display lacks retries at the desktop rate.
TEST(WindowCreation, UnavailableRateRetriesAtDesktopRate)
{
    ResetRenderer();
    Cvar_Set("vid_fullscreen", "1");
    Cvar_Set("vid_rate", "75");
    PrintCapture capture;
    VID_CheckRestart();
    const std::string &out = capture.text();
    size_t at = Find(out, "SDL was unable to find a mode close to 640x480@75.000000\nRetrying with desktop refresh rate\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(Find(out, "User requested 640x480@75.000000, setting closest mode ", at), std::string::npos) << out;
    EXPECT_STREQ(Cvar_VariableString("vid_rate"), "-1");
    EXPECT_EQ(Window_FullscreenKind(), 1);
    EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "null");
    ResetRenderer();
}

// Asking for a window of the fullscreen window's size, windowed, leaves fullscreen in place.
TEST(WindowCreation, WindowedRequestLeavesFullscreen)
{
    ResetRenderer();
    Cvar_Set("vid_fullscreen", "2");
    VID_CheckRestart();
    ASSERT_EQ(Window_FullscreenKind(), 2);
    void *handle = Window_Handle();
    int w, h;
    SDL_GetWindowSize((SDL_Window *)handle, &w, &h);
    EXPECT_EQ(Window_SetMode(0, &w, &h), 1);
    EXPECT_EQ(Window_FullscreenKind(), 0);
    EXPECT_EQ(Window_Handle(), handle);
    EXPECT_STREQ(Cvar_VariableString("vid_fullscreen"), "0");
    ResetRenderer();
}

// Test windows open left of the visible area; fullscreen kinds ignore the setting. The setting
// is a cvar of the video layer, and local only: a server could hide the game's window.
TEST(WindowCreation, TestWindowOpensOffScreen)
{
    PrintCapture typed;
    Cmd_ExecuteString("vid_testwindow");
    EXPECT_FALSE(typed.contains("Unknown command")) << typed.text();
    EXPECT_FALSE(Trust_ServerMay(Cvar_Trust("vid_testwindow")));
    ResetRenderer();
    Cvar_Set("vid_testwindow", "1");
    Reload();
    int x = 0, y = 0;
    SDL_GetWindowPosition((SDL_Window *)Window_Handle(), &x, &y);
    EXPECT_EQ(x, -64 - 640);
    EXPECT_EQ(y, 32);
    Cvar_Set("vid_testwindow", "0");
    ResetRenderer();
}

TEST(WindowCreation, ClosestModeRule)
{
    const SDL_DisplayMode modes[] = {
        {0, 1920, 1080, 144, nullptr}, {0, 1920, 1080, 60, nullptr}, {0, 1280, 720, 60, nullptr},
        {0, 1024, 768, 60, nullptr},   {0, 800, 600, 75, nullptr},
    };
    struct Case {
        int w, h;
        float rate, desktop;
        int found_w, found_h, found_rate;  // 0 = nothing qualifies
    } cases[] = {
        {800, 600, 75, 60, 800, 600, 75},
        {800, 600, 0, 60, 800, 600, 75},       // the same aspect ratio beats a smaller difference in size
        {1000, 700, 0, 60, 1024, 768, 60},
        {1280, 720, 144, 60, 1920, 1080, 144}, // 1280x720 has no 144 Hz
        {1280, 720, 75, 60, 0, 0, 0},           // no mode of that size at 75 Hz
        {1280, 720, 0, 60, 1280, 720, 60},
        {1920, 1080, 0, 144, 1920, 1080, 144},  // the desktop's rate decides between equal sizes
        {1920, 1080, 0, 60, 1920, 1080, 60},
        {2560, 1440, 0, 60, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SDL_DisplayMode out = {};
        bool found = Compat_ClosestMode(modes, 5, c.w, c.h, c.rate, c.desktop, &out);
        EXPECT_EQ(found, c.found_w != 0) << c.w << "x" << c.h << "@" << c.rate;
        if (found) {
            EXPECT_EQ(std::to_string(out.w) + "x" + std::to_string(out.h) + "@" + std::to_string(out.refresh_rate),
                      std::to_string(c.found_w) + "x" + std::to_string(c.found_h) + "@" + std::to_string(c.found_rate))
                << c.w << "x" << c.h << "@" << c.rate;
        }
    }
}

// ---------------------------------------------------------------- screenshots

static const int SHOT_W = 48, SHOT_H = 32;

static std::vector<byte> ShotPixels(void)
{
    std::vector<byte> pixels(SHOT_W * SHOT_H * 3);
    uint32_t seed = 12345;
    for (byte &b : pixels) {
        seed = seed * 1103515245 + 12345;
        b = (byte)(seed >> 16);
    }
    return pixels;
}

static std::string Shot(const char *line)
{
    static std::vector<byte> pixels = ShotPixels();
    PrintCapture capture;
    Cmd_TokenizeString(line, false);
    SCR_ScreenShot_f(SHOT_W, SHOT_H, 3, pixels.data());
    return capture.text();
}

static std::string ShotPath(const char *name)
{
    return std::string(FS_Gamedir()) + "/scrnshot/" + name;
}

// Decodes a written shot; empty when it does not decode.
static std::vector<byte> ReadShot(const char *name, int *w, int *h)
{
    int comp = 0;
    byte *data = stbi_load(ShotPath(name).c_str(), w, h, &comp, 3);
    if (!data)
        return {};
    std::vector<byte> out(data, data + (size_t)*w * *h * 3);
    stbi_image_free(data);
    return out;
}

class Screenshots : public testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(ShotPath(""));
        fs::create_directories(ShotPath(""));
    }
};

TEST_F(Screenshots, LosslessFormatsNumberInTurnAndReadBack)
{
    EXPECT_EQ(Shot("screenshot"), "Wrote k7_0000.tga\n");
    EXPECT_EQ(Shot("screenshot"), "Wrote k7_0001.tga\n");
    EXPECT_EQ(Shot("screenshot png 3"), "Wrote k7_0000.png\n");
    EXPECT_EQ(Shot("screenshot PNG 12"), "Wrote k7_0001.png\n");
    EXPECT_EQ(Shot("screenshot bmp"), "Wrote k7_0000.bmp\n");
    for (const char *name : {"k7_0000.tga", "k7_0001.tga", "k7_0000.png", "k7_0001.png", "k7_0000.bmp"}) {
        int w = 0, h = 0;
        EXPECT_EQ(ReadShot(name, &w, &h), ShotPixels()) << name;
        EXPECT_EQ(w * 1000 + h, SHOT_W * 1000 + SHOT_H) << name;
    }
}

TEST_F(Screenshots, JpegQualityIsLimited)
{
    EXPECT_EQ(Shot("screenshot jpg 0"), "Wrote k7_0000.jpg\n");
    EXPECT_EQ(Shot("screenshot jpg 150"), "Wrote k7_0001.jpg\n");
    EXPECT_EQ(Shot("screenshot jpg 99999999999999999999"), "Wrote k7_0002.jpg\n");
    int w, h;
    EXPECT_FALSE(ReadShot("k7_0000.jpg", &w, &h).empty());
    // Quality 1 against 100 on noise: the files differ greatly in size; the huge number is 100.
    EXPECT_LT(fs::file_size(ShotPath("k7_0000.jpg")) * 2, fs::file_size(ShotPath("k7_0001.jpg")));
    EXPECT_EQ(fs::file_size(ShotPath("k7_0001.jpg")), fs::file_size(ShotPath("k7_0002.jpg")));
}

TEST_F(Screenshots, BadArgumentsWriteNothing)
{
    EXPECT_EQ(Shot("screenshot jpg 8x"),
              "The (optional!) third argument to 'screenshot' is jpg quality, a number between 1 and 100\n"
              "  or png compression level, between 0 and 9!\n");
    EXPECT_EQ(Shot("screenshot gif"),
              "the (optional) second argument to 'screenshot' is the format, one of \"tga\", \"bmp\", \"png\", "
              "\"jpg\"\n");
    EXPECT_TRUE(fs::is_empty(ShotPath("")));
}

TEST_F(Screenshots, NumbersAreCountedPerFormat)
{
    for (int i = 0; i < 42; i++) {
        char name[32];
        snprintf(name, sizeof(name), "k7_%04d.jpg", i);
        FILE *f = fopen(ShotPath(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    FILE *f = fopen(ShotPath("k7_0042.png").c_str(), "wb");
    fclose(f);
    EXPECT_EQ(Shot("screenshot jpg"), "Wrote k7_0042.jpg\n");
}

// The renderer's own command hands its frame over; it is gone with the renderer.
TEST_F(Screenshots, RendererCommandWritesItsFrame)
{
    ResetRenderer();
    {
        PrintCapture capture;
        Cmd_ExecuteString("screenshot bmp");
        EXPECT_EQ(capture.text(), "Wrote k7_0000.bmp\n");
    }
    int w = 0, h = 0;
    EXPECT_FALSE(ReadShot("k7_0000.bmp", &w, &h).empty());
    EXPECT_EQ(w * 1000 + h, 64 * 1000 + 48);
    VID_FreeRefresher();
    EXPECT_FALSE(Cmd_Exists("screenshot"));
    ResetRenderer();
    EXPECT_TRUE(Cmd_Exists("screenshot"));
}
