// The screen: scale rules, the view size, both drawing orders as the recording renderer sees
// them, the loading plaque and its report, the centre print, banner, loading progress, frame
// captures and the names they refuse.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/cl_parse.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client/view.h"
#include "client_harness.h"
#include "client_helpers.h"
#include "core/files/files.h"
#include "core/load_timings.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "marrow/model_data.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"

namespace {

int64_t fake_micros = 1000000000;
int64_t FakeClock(void) { return fake_micros; }

class ScreenEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        game = new TempTree("screen");
        game->MakeDir("base");
        game->WriteFile("base/pics/handle.pcx", "a picture file");  // the stand-in reads no picture
        ClientEnvironment::SetUp();
        Key_Init();
        VID_CheckRestart();
        StartFilesystemOn(*game);
    }
    void TearDown() override
    {
        CL_Shutdown();  // the renderer lets go of its handles
        delete game;
    }
    TempTree *game = nullptr;
};
ScreenEnvironment *const screen_env =
    static_cast<ScreenEnvironment *>(testing::AddGlobalTestEnvironment(new ScreenEnvironment));

// The renderer calls since the last Calls(); the console's text and its background picture
// (looked up once) are left out, its fill stays.
std::string Calls(void)
{
    std::istringstream in(Cvar_VariableString("ref_null_calls"));
    std::string word, out;
    while (in >> word) {
        std::string name = word.substr(0, word.find('*'));
        if (name != "CharScaled" && name != "StretchPic" && name != "FindPic")
            out += (out.empty() ? "" : " ") + word;
    }
    Cvar_Set("ref_null_calls", "");
    return out;
}

struct Screen : testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(VID_RendererLoaded());
        Sys_SetClockSource(FakeClock);
        Disconnected();
        cls.disable_screen = 0;
        cls.key_dest = key_game;
        cls.realtime = Sys_TimeMillis();
        vid_size.width = 640;
        vid_size.height = 480;
        for (const char *name : {"paused", "developer", "scr_menuoverlay", "cl_dvshowframe"})
            Cvar_Set(name, "0");
        Cvar_Set("viewsize", "100");
        Cvar_Set("ref_null_trace", "1");
        Calls();
    }
    void TearDown() override
    {
        Cvar_Set("ref_null_trace", "0");
        Sys_SetClockSource(nullptr);
        Disconnected();
        cls.disable_screen = 0;
    }
    void Advance(int ms)
    {
        fake_micros += (int64_t)ms * 1000;
        cls.realtime = Sys_TimeMillis();
    }
};

}  // namespace

TEST_F(Screen, ScaleRulesOnAWideScreen)
{
    vid_size.width = 1920;
    vid_size.height = 1080;
    struct Case {
        const char *aspect, *ui;
        float automatic;
    } cases[] = {{"1", "0", 2}, {"1", "1.5", 1.5f}, {"0", "0", 3}};
    for (const Case &c : cases) {
        Cvar_Set("scr_aspect", c.aspect);
        Cvar_Set("ui_scale", c.ui);
        EXPECT_FLOAT_EQ(SCR_GetDefaultScale(), c.automatic) << c.aspect << " " << c.ui;
    }
    Cvar_Set("scr_aspect", "1");
    Cvar_Set("ui_scale", "0");
    EXPECT_EQ(SCR_GetVirtualWidth(), 1440);
    EXPECT_EQ(SCR_GetOffsetX(), 240);
    EXPECT_FLOAT_EQ(SCR_GetScale(), 2.25f);

    Cvar_Set("r_hudscale", "0");
    EXPECT_FLOAT_EQ(SCR_GetHudScale(), 0);
    Cvar_Set("r_hudscale", "9");  // kept to what 320x240 units allow
    EXPECT_FLOAT_EQ(SCR_GetHudScale(), 4.5f);
    Cvar_Set("r_hudscale", "-1");
    Cvar_Set("scr_textscale", "2");
    EXPECT_FLOAT_EQ(SCR_GetConsoleScale(), 4);  // text scale x automatic scale
    Cvar_Set("scr_textscale", "7");
    EXPECT_FLOAT_EQ(SCR_GetTextScale(), 3);
    Cvar_Set("scr_textscale", "1");
    EXPECT_FLOAT_EQ(SCR_GetConsoleScale(), 2);
}

TEST_F(Screen, ViewSizeLimitsAndRectangle)
{
    struct Case {
        const char *set, *kept;
    } cases[] = {{"30", "40"}, {"120", "100"}, {"70", "70"}};
    for (const Case &c : cases) {
        Cvar_Set("viewsize", c.set);
        SCR_CalcVrect();
        EXPECT_STREQ(Cvar_VariableString("viewsize"), c.kept) << c.set;
    }
    EXPECT_EQ(scr_vrect.width, 448);
    EXPECT_EQ(scr_vrect.height, 336);
    EXPECT_EQ(scr_vrect.x, 96);
    EXPECT_EQ(scr_vrect.y, 72);
    Cvar_Set("viewsize", "100");
    Cmd_ExecuteString("sizeup");
    EXPECT_STREQ(Cvar_VariableString("viewsize"), "110");
    SCR_CalcVrect();
    EXPECT_STREQ(Cvar_VariableString("viewsize"), "100");
}

// The Tal order (also used while not connected) and the protocol-34 order, as renderer calls.
TEST_F(Screen, DrawingOrders)
{
    ConnectLoopback(ca_connected);
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    Cvar_Set("viewsize", "80");
    SCR_UpdateScreen();
    EXPECT_EQ(Calls(), "BeginFrame TileClear*4 EndWorldPass Fill Fill EndFrame");

    Cvar_Set("scr_menuoverlay", "1");  // the menus over nothing
    SCR_UpdateScreen();
    EXPECT_EQ(Calls(), "BeginFrame EndWorldPass EndFrame");
    Cvar_Set("scr_menuoverlay", "0");

    // Protocol 34: net icon, pause picture, console, and the loading picture that "loading" draws.
    cls.server_protocol = 34;
    CL_SetTalProtocol(0);
    Cvar_Set("viewsize", "100");
    Cvar_Set("paused", "1");
    cls.netchan.outgoing_sequence = 300;
    cls.netchan.incoming_acknowledged = 45;
    Cmd_ExecuteString("loading");
    EXPECT_EQ(Calls(), "BeginFrame EndWorldPass PicScaled PicSize PicScaled Fill Fill PicSize PicScaled EndFrame");
    EXPECT_NE(cls.disable_screen, 0);
    SCR_UpdateScreen();  // the plaque blanks every update
    EXPECT_EQ(Calls(), "");
    Cvar_Set("paused", "0");

    // A Tal picture frozen for a cinematic draws nothing and ends the overlays.
    cls.disable_screen = 0;
    ConnectLoopback(ca_active);
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    cl.frame.valid = 1;
    cl.frame.serverframe = 5;
    ClientPlayerState *s = CL_PlayerStateFrame(5);
    *s = {};
    s->valid = 1;
    s->serverframe = 5;
    s->cinematicFreeze = 2;
    SCR_CenterPrintPlain("held");
    SCR_UpdateScreen();
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(SCR_CenterLineCount(), 0);
    // What the player opened is drawn over it: the console, a menu.
    cls.key_dest = key_console;
    SCR_UpdateScreen();
    EXPECT_EQ(Calls(), "BeginFrame EndWorldPass Fill Fill EndFrame");
    cls.key_dest = key_menu;
    cl.refresh_prepped = 1;  // the console layer then draws no half console
    SCR_UpdateScreen();
    EXPECT_EQ(Calls(), "BeginFrame EndWorldPass EndFrame");
    cls.key_dest = key_game;
    SCR_UpdateScreen();
    EXPECT_EQ(Calls(), "");
    cl.refresh_prepped = 0;
    *s = {};
}

// What server text does to the screen gives way to what the player opened: its loading plaque is
// refused over the player's console, chat line or page and ends when the player opens one, or at
// the level's next frame; its menu overlay never hides the player's console; and the chat line the
// player opened is drawn over a protocol-34 cinematic. The raw trace keeps the console's text.
TEST_F(Screen, ServerTextNeverTakesWhatThePlayerOpened)
{
    ConnectLoopback(ca_active);
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    cl.refresh_prepped = 1;
    cl.refdef.fov_x = 90;
    cls.rframetime = 1;  // the console slides all the way in a frame
    auto fromServer = [](const char *line) {
        CmdServerScope server;
        Cmd_ExecuteString(line);
    };
    auto drawn = [](const char *name) {
        std::string calls = Cvar_VariableString("ref_null_calls");
        Cvar_Set("ref_null_calls", "");
        return RefCallCount(calls, name);
    };
    auto open = [](KeyDest dest) {
        cls.key_dest = dest;
        SCR_SlideConsole();
    };
    Cvar_Set("developer", "1");  // no loading page: the plaque alone
    fromServer("loading");
    ASSERT_NE(cls.disable_screen, 0);
    drawn("BeginFrame");
    SCR_UpdateScreen();
    EXPECT_EQ(drawn("BeginFrame"), 0);  // over the game it blanks the screen
    SCR_LevelFrame();
    EXPECT_EQ(cls.disable_screen, 0);
    SCR_UpdateScreen();
    EXPECT_EQ(drawn("BeginFrame"), 1);

    for (KeyDest opened : {key_console, key_message}) {
        SCOPED_TRACE(opened);
        fromServer("loading");
        ASSERT_NE(cls.disable_screen, 0);
        open(opened);  // the player opens it under the plaque
        SCR_UpdateScreen();
        EXPECT_EQ(cls.disable_screen, 0);
        EXPECT_GT(drawn("CharScaled"), 0);
        fromServer("loading");  // and over it the server's plaque is refused
        EXPECT_EQ(cls.disable_screen, 0);
        open(key_game);
    }
    Cvar_Set("developer", "0");

    fromServer("set scr_menuoverlay 1");
    open(key_console);
    drawn("CharScaled");
    SCR_UpdateScreen();
    EXPECT_GT(drawn("CharScaled"), 0);  // the console the player opened
    Cbuf_AddText("set scr_menuoverlay 0; set scr_menuoverlay 1\n");  // the player's own: the menus alone
    Cbuf_Execute();
    SCR_UpdateScreen();
    EXPECT_EQ(drawn("CharScaled"), 0);
    Cvar_Set("scr_menuoverlay", "0");

    cls.server_protocol = 34;
    CL_SetTalProtocol(0);
    cl.cinematic_time = 1;
    open(key_message);
    SCR_UpdateScreen();
    EXPECT_GT(drawn("CharScaled"), 0);  // the chat line over the cinematic
    cl.cinematic_time = 0;
    open(key_game);
    cl.refresh_prepped = 0;
}

TEST_F(Screen, PlaqueTimesOutOnTheEngineClock)
{
    SCR_BeginLoadingPlaque();
    ASSERT_NE(cls.disable_screen, 0);
    Calls();  // the plaque's own frame, drawn once the "menu" command exists
    PrintCapture capture;
    Advance(SCR_PLAQUE_TIMEOUT_MS);
    SCR_UpdateScreen();
    EXPECT_NE(cls.disable_screen, 0);
    Advance(1);
    SCR_UpdateScreen();
    EXPECT_EQ(capture.text(), "Loading plaque timed out.\n");
    EXPECT_EQ(cls.disable_screen, 0);
    EXPECT_EQ(Calls(), "");
    SCR_UpdateScreen();
    EXPECT_EQ(RefCallCount(Calls(), "BeginFrame"), 1);
}

// Under the loading page a load's progress redraws the page over the level while the client still
// has one; once the level is gone nothing is drawn, so the page over the last view stays rather
// than lying over the console's log. The console the player opened draws, as does a load with no
// page (developer mode).
TEST_F(Screen, LoadingPageRedrawsOnlyOverALevel)
{
    struct Case {
        ConnState state;
        int prepped;
        KeyDest dest;
        const char *developer;
        int frames;
    } cases[] = {
        {ca_active, 1, key_menu, "0", 1},     {ca_connected, 0, key_menu, "0", 0},
        {ca_connected, 0, key_game, "0", 0},  {ca_active, 0, key_menu, "0", 0},
        {ca_connected, 0, key_console, "0", 1}, {ca_connected, 0, key_game, "1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.prepped << " " << c.dest << " " << c.developer);
        Cvar_Set("developer", c.developer);
        SCR_BeginLoadingPlaque();
        ASSERT_NE(cls.disable_screen, 0);
        EXPECT_EQ(RefCallCount(Calls(), "BeginFrame"), c.developer[0] == '0' ? 1 : 0);  // the page's own frame
        cls.state = c.state;
        cl.refresh_prepped = c.prepped;
        cl.refdef.fov_x = 90;
        cls.key_dest = c.dest;
        SCR_RedrawForLoading();
        EXPECT_EQ(RefCallCount(Calls(), "BeginFrame"), c.frames);
        SCR_EndLoadingPlaque();
        Disconnected();
        cl.refresh_prepped = 0;
        cls.key_dest = key_game;
    }
    Cvar_Set("developer", "0");
    R_BeginRegistration("");  // the view drawn above is no level's snapshot for the tests after
    Calls();
}

// One report per load, its 64-bit times printed whole.
TEST_F(Screen, LoadTimeReportOncePerLoad)
{
    Com_strlcpy(cl.configstrings[CS_MODELS + 1], "maps/sample.bsp", CL_CONFIGSTRING_LEN);
    com_loadTimings = LoadTimings{};
    com_loadTimings.start = Sys_TimeMillis();
    com_loadTimings.server = 40;
    com_loadTimings.collision = 10;
    com_loadTimings.spawn = 20;
    com_loadTimings.client = 7;
    FS_ClearLookupStats();
    marrow::LoadStats().count = 3;
    marrow::LoadStats().micros = 5000000000;  // past 32 bits
    Advance(250);
    PrintCapture capture;
    SCR_EndLoadingPlaque();
    SCR_EndLoadingPlaque();
    EXPECT_EQ(capture.text(), "DVLOADTIME maps/sample.bsp 250 ms (server 40: collision 10, game spawn 20; client "
                              "models/images 7; file lookups 0 in 0 ms, 0 directory misses; Marrow models 3 in "
                              "5000000 ms)\n");
    EXPECT_EQ(com_loadTimings.start, 0);
    marrow::LoadStats() = {};
}

TEST_F(Screen, CentrePrintSplitsAtBlanks)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += (i ? " " : "") + std::string(i == 0 ? "wordy" : "word");
    ASSERT_EQ(text.size(), 200u);
    SCR_CenterPrintPlain(text.c_str());
    int lines = SCR_CenterLineCount();
    std::string joined;
    for (int i = 0; i < lines; i++) {
        EXPECT_LE(strlen(SCR_CenterLine(i)), 46u) << i;
        joined += (i ? " " : "") + std::string(SCR_CenterLine(i));
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(lines, 5);
    EXPECT_NEAR(SCR_CenterEndTime() - cls.realtime, (2.5 + 7.8 + 0.8 * lines) * 1000, 1);

    std::string eleven;
    for (int i = 0; i < 11; i++)
        eleven += "line" + std::to_string(i) + "\n";
    SCR_CenterPrintPlain(eleven.c_str());
    EXPECT_EQ(SCR_CenterLineCount(), 10);
    EXPECT_STREQ(SCR_CenterLine(9), "line9");

    SCR_CenterPrintPlain(std::string(60, 'x').c_str());  // no blank: cut at the width
    EXPECT_EQ(SCR_CenterLineCount(), 2);
    EXPECT_EQ(strlen(SCR_CenterLine(0)), 46u);
    SCR_CenterPrintPlain("");
    EXPECT_EQ(SCR_CenterLineCount(), 0);
    EXPECT_EQ(SCR_CenterEndTime(), 0);
}

TEST_F(Screen, BannerFadesInAndOut)
{
    SCR_SetBanner("50;50;4;1;1;255;128;0;logo");
    struct Step {
        int ms, alpha;
    } steps[] = {{0, 0}, {500, 127}, {500, 255}, {2000, 255}, {500, 127}, {500, -1}};
    for (const Step &s : steps) {
        Advance(s.ms);
        EXPECT_EQ(SCR_BannerAlpha(), s.alpha) << s.ms;
    }
    SCR_SetBanner("50;50;4;1;1;255;128");  // fields missing: the banner is off
    EXPECT_EQ(SCR_BannerAlpha(), -1);
}

TEST_F(Screen, LoadingProgressRedrawsAtMostEvery50ms)
{
    Advance(1000);
    for (int i = 0; i < 10; i++) {
        SCR_SetLoadingProgress(0.1f + i * 0.01f);
        Advance(10);
    }
    EXPECT_EQ(RefCallCount(Calls(), "BeginFrame"), 2);
    EXPECT_FLOAT_EQ(Cvar_VariableValue("menu_loading"), 0.19f);
    SCR_SetLoadingProgress(1);
    EXPECT_EQ(RefCallCount(Calls(), "BeginFrame"), 1);
    SCR_SetLoadingProgress(0.5f);  // a fall always shows
    EXPECT_EQ(RefCallCount(Calls(), "BeginFrame"), 1);
    Cvar_Set("cl_dvshowframe", "1");
    PrintCapture capture;
    SCR_SetLoadingProgress(0.6f);
    EXPECT_EQ(RefCallCount(Calls(), "BeginFrame"), 1);
    EXPECT_EQ(capture.text(), "DVLOAD 0.6000\n");
}

// dvshot writes the renderer's readback as a TGA that stb_image reads with the top row first.
TEST_F(Screen, DvShotWritesTheReadback)
{
    vid_size.width = 64;
    vid_size.height = 48;
    std::string dir = std::string(FS_Userdir()) + "/scrnshot/";
    PrintCapture capture;
    Cmd_ExecuteString("dvshot t");
    SCR_UpdateScreen();
    EXPECT_EQ(capture.text(), "DVSHOTDONE " + dir + "t.tga frame 0\n");
    int w = 0, h = 0, n = 0;
    stbi_uc *pixels = stbi_load((dir + "t.tga").c_str(), &w, &h, &n, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    for (int y : {0, 47})
        for (int x : {0, 63}) {
            const stbi_uc *p = pixels + (y * 64 + x) * 3;
            EXPECT_EQ(p[0], x);
            EXPECT_EQ(p[1], y);
            EXPECT_EQ(p[2], 128);
        }
    stbi_image_free(pixels);

    capture.clear();
    Cmd_ExecuteString("dvshot a b");
    Cmd_ExecuteString("dvshot ../up");
    Cmd_ExecuteString("dvshot /abs");
    Cmd_ExecuteString("dvshot c:x");
    Cmd_ExecuteString("dvshot \"a\x01" "b\"");
    SCR_UpdateScreen();
    EXPECT_EQ(capture.text(), "usage: dvshot <name>\ndvshot: refused name \"../up\"\ndvshot: refused name "
                              "\"/abs\"\ndvshot: refused name \"c:x\"\ndvshot: refused name \"a\x01" "b\"\n");
    EXPECT_FALSE(screen_env->game->Exists("user/up.tga"));
}

TEST_F(Screen, FrameListCapturesOncePerFrame)
{
    vid_size.width = 8;
    vid_size.height = 8;
    ConnectLoopback(ca_active);
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    cl.frame.valid = 1;
    Cvar_Set("cl_dvshotframes", "120, 240");
    Cvar_Set("cl_dvshotprefix", "run");
    std::string dir = std::string(FS_Userdir()) + "/scrnshot/";
    PrintCapture capture;
    for (int frame : {119, 120, 120, 240}) {
        cl.frame.serverframe = frame;
        SCR_EndFrame();
    }
    EXPECT_EQ(capture.text(), "DVSHOTDONE " + dir + "run_120.tga frame 120\nDVSHOTDONE " + dir +
                                  "run_240.tga frame 240\n");
    capture.clear();
    Cvar_Set("cl_dvshotprefix", "..\\run");
    cl.frame.serverframe = 120;
    SCR_EndFrame();
    Cvar_Set("cl_dvexecactive", "cfg;quit");
    SCR_EndFrame();
    EXPECT_EQ(capture.text(), "cl_dvshotprefix: refused name \"..\\run\"\ncl_dvexecactive: refused name "
                              "\"cfg;quit\"\n");
    EXPECT_STREQ(Cvar_VariableString("cl_dvexecactive"), "");
    Cvar_Set("cl_dvshotframes", "");
    Cvar_Set("cl_dvshotprefix", "dv");
}

// A graph height between 0 and 1 is taken as 1, not divided by.
// A picture registered on every connection keeps one handle: the stand-in renderer's memory does
// not grow with the connections.
TEST_F(Screen, StandInRendererKeepsOneHandlePerPicture)
{
    void *first = Draw_FindPic("handle");
    ASSERT_NE(first, nullptr);
    for (const char *name : {"handle", "pics/handle", "pics/handle.pcx", "/pics/handle.pcx"})
        EXPECT_EQ(Draw_FindPic(name), first) << name;
    EXPECT_EQ(R_RegisterSkin("pics/handle.pcx"), first);
    EXPECT_EQ(Draw_FindPic("nohandle"), nullptr);
}

TEST_F(Screen, DebugGraphWithTinyHeight)
{
    ConnectLoopback(ca_active);
    cls.server_protocol = 33;
    CL_SetTalProtocol(1);
    scr_vrect = {0, 0, 640, 480};
    Cvar_Set("debuggraph", "1");
    Cvar_Set("graphheight", "0.5");
    cls.netchan.dropped = 2;
    CL_Tal_AddNetgraph();
    Cvar_Set("debuggraph", "0");
    Cvar_Set("netgraph", "1");
    CL_Tal_AddNetgraph();
    SCR_DrawHud();
    Cvar_Set("netgraph", "0");
    Cvar_Set("graphheight", "100");
}
