// Protocol-34 status-bar layouts, screen elements and the inventory, checked through recorded 2D
// calls: positions, scales, pictures and the characters drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/cl_parse.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client/view.h"
#include "client_harness.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "support/capture.h"

namespace {

// Swaps the 2D drawing callbacks for recorders and compares what the client's status bar,
// crosshair, centre print, debug graph, frame rate and inventory code draws. The environment sets
// the client up once for the whole program, while the Layout fixture connects over loopback and
// installs the recorders before each test. A test fills in cl, runs a layout program through Run
// or calls a drawing function directly, then reads the shared calls and chars. Run clears both
// first; tests that draw directly call Clear themselves when they need a fresh record.
class LayoutEnvironment : public ClientEnvironment {
public:
    void SetUp() override
    {
        ClientEnvironment::SetUp();
        Key_Init();
    }
    void TearDown() override { CL_Shutdown(); }
};
// Registered during static initialisation, so it is in place before the tests run. googletest owns
// the object and deletes it.
testing::Environment *const layout_env = testing::AddGlobalTestEnvironment(new LayoutEnvironment);

struct Call {
    std::string what;  // picture name, "char" or the string
    int x, y;
    float scale;
    // The character code for "char" and the colour for "fill"; 0 for pictures and strings.
    int c;
};
std::vector<Call> calls;
std::string chars;

void Pic(int x, int y, const char *name, float scale) { calls.push_back({name, x, y, scale, 0}); }
void Tinted(int x, int y, const char *name, float scale, const byte *) { calls.push_back({name, x, y, scale, 0}); }
void Char(int x, int y, int c, float scale)
{
    calls.push_back({"char", x, y, scale, c});
    // Keeps the low eight bits, so a character drawn with 0x80 set stays distinct from the plain
    // one.
    chars += (char)c;
}
// The width is dropped and the height travels in the scale field.
void Fill(int x, int y, int w, int h, int c) { calls.push_back({"fill", x, y, (float)h, c}); }
void String(int x, int y, const char *text, float scale) { calls.push_back({text, x, y, scale, 0}); }
// strcmp gives 0 on a match, so "ch3" measures 32 by 32 and every other name 0 by 0, as a picture
// that does not exist.
void Size(int *w, int *h, const char *name) { *w = *h = strcmp(name, "ch3") ? 0 : 32; }

// Stands still unless a test advances it, which makes frame times exact.
int64_t micros = 5000000;
int64_t Clock(void) { return micros; }

struct Layout : testing::Test {
    void SetUp() override
    {
        CL_SetTalProtocol(0);
        ConnectLoopback(ca_active);
        cls.server_protocol = 34;
        cl.refresh_prepped = 1;
        // With this size and scale 1 the 320x240 virtual screen starts at (640 - 320) / 2 = 160
        // and (480 - 240) / 2 = 120, the origin that xv and yv count from.
        vid_size.width = 640;
        vid_size.height = 480;
        // Set again for each test because HudScaleZeroCollapses leaves it at 0.
        Cvar_Set("r_hudscale", "1");
        scr_draw.PicScaled = Pic;
        scr_draw.PicScaledTinted = Tinted;
        scr_draw.CharScaled = Char;
        scr_draw.Fill = Fill;
        scr_draw.String = String;
        scr_draw.PicSize = Size;
        Clear();
    }
    void TearDown() override
    {
        SCR_ResetDraw2D();
        Disconnected();
    }
    void Clear()
    {
        calls.clear();
        chars.clear();
    }
    // Leaves characters out, since their text is checked through chars, and omits the scale.
    std::vector<std::string> Drawn()
    {
        std::vector<std::string> out;
        for (const Call &c : calls)
            if (c.what != "char")
                out.push_back(c.what + "@" + std::to_string(c.x) + "," + std::to_string(c.y));
        return out;
    }
    void Run(const char *program)
    {
        Clear();
        SCR_ExecuteLayoutString(program);
    }
    // Points into the global cl, so a write here is what the next layout program reads.
    int16_t *stats = cl.frame.playerstate.stats;
};

using Names = std::vector<std::string>;

TEST_F(Layout, PositionsAndPictures)
{
    Run("xv 0 yv 0 picn face");
    EXPECT_EQ(Drawn(), Names({"face@160,120"}));
    // xr and yb count from the right and bottom edges: 640 - 32 = 608 and 480 - 24 = 456.
    Run("xr -32 yb -24 picn a xl 4 yt 6 picn b");
    EXPECT_EQ(Drawn(), Names({"a@608,456", "b@4,6"}));

    // Image numbers come from the statistics; negative and too large ones draw nothing.
    strcpy(cl.configstrings[544 + 3], "i_health");
    // The operand of pic is a statistic's index, not an image number: statistic 2 holds 3, which
    // selects configstring 544 + 3.
    stats[2] = 3;
    Run("pic 2");
    EXPECT_EQ(Drawn(), Names({"i_health@0,0"}));
    PrintCapture out;
    Cvar_Set("developer", "1");
    for (int v : {-1, 256}) {
        stats[2] = (int16_t)v;
        Run("pic 2 pic 40 pic -1");
        EXPECT_TRUE(Drawn().empty()) << v;
    }
    Cvar_Set("developer", "0");
    EXPECT_TRUE(out.contains("SCR_ExecuteLayoutString: bad stats index 40 (0x28) in pic"));
    EXPECT_TRUE(out.contains("SCR_ExecuteLayoutString: Pic 256 >= MAX_IMAGES in pic"));
    EXPECT_TRUE(out.contains("SCR_ExecuteLayoutString: Pic -1 >= MAX_IMAGES in pic"));

    // Nothing runs before the connection is active and the refresh prepared.
    cl.refresh_prepped = 0;
    Run("picn face");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Layout, IfSkipsToEndif)
{
    int x, y;
    stats[7] = 0;
    Run("if 7 xl 8 endif xl 16");
    SCR_LayoutPosition(&x, &y);
    EXPECT_EQ(x, 16);
    Run("if 7 xl 8 endif");
    SCR_LayoutPosition(&x, &y);
    // 0 and not the 16 of the run before: the position starts afresh with each program.
    EXPECT_EQ(x, 0);
    Run("if 7 xl 8 picn never");  // the text ends first
    EXPECT_TRUE(calls.empty());
    stats[7] = 1;
    Run("if 7 xl 8 endif");
    SCR_LayoutPosition(&x, &y);
    EXPECT_EQ(x, 8);
    // A statistic index out of range counts as false, and the program goes on after endif.
    Run("if 99 picn never endif picn after");
    EXPECT_EQ(Drawn(), Names({"after@0,0"}));
}

TEST_F(Layout, BigNumbers)
{
    stats[1] = 20;
    stats[15] = 0;
    const struct {
        int frame;
        Names pics;
    } health[] = {{0, {"num_2@18,0", "num_0@34,0"}}, {4, {"anum_2@18,0", "anum_0@34,0"}}, {8, {"num_2@18,0", "num_0@34,0"}}};
    for (const auto &c : health) {
        cl.frame.serverframe = c.frame;
        Run("hnum");
        EXPECT_EQ(Drawn(), c.pics) << c.frame;
    }
    stats[1] = 0;
    stats[15] = 1;
    Run("hnum");
    // The server frame is still 8, which gave plain digits for 20, yet health 0 takes the anum
    // set. Statistic 15 at 1 adds the field_3 background.
    EXPECT_EQ(Drawn(), Names({"field_3@0,0", "anum_0@34,0"}));

    stats[4] = 32767;
    Run("num 7 4");
    // The width of 7 is cut to 5; otherwise the first digit would start at 2 + 16 * 2 = 34 instead
    // of 2.
    EXPECT_EQ(Drawn(), Names({"num_3@2,0", "num_2@18,0", "num_7@34,0", "num_6@50,0", "num_7@66,0"}));
    stats[4] = -5;
    Run("num 3 4 num 0 4 num 2 40");
    // The minus sign takes a digit's place. Width 0 and statistic 40 add nothing.
    EXPECT_EQ(Drawn(), Names({"num_minus@18,0", "num_5@34,0"}));

    stats[3] = -1;
    stats[5] = 0;
    Run("anum rnum");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Layout, ClientsAndText)
{
    strcpy(cl.clientinfo[2].name, "Ranger");
    Run("ctf 0 0 2 5 1200");
    // The ping of 1200 is capped at 999 to fit its three columns, and the name is padded to
    // twelve.
    EXPECT_EQ(chars, "  5 999 Ranger      ");
    EXPECT_EQ(calls[0].x, 160);
    EXPECT_EQ(calls[0].y, 120);
    Run("ctf 0 0 -1 5 10 client 0 0 256 1 2 3");
    EXPECT_TRUE(calls.empty());
    strcpy(cl.baseclientinfo.iconname, "/players/male/grunt_i.pcx");
    Run("client 8 16 2 12 34 56");
    EXPECT_EQ(chars, "RangerScore: 12Ping:  34Time:  56");
    // The test sets no icon for client 2, and the one from baseclientinfo is drawn.
    EXPECT_EQ(calls.back().what, "/players/male/grunt_i.pcx");
    EXPECT_EQ(calls.back().x, 168);

    Run("xv 0 yv 0 cstring \"ab\ncd\" string hello");
    EXPECT_EQ(chars, "abcd");
    EXPECT_EQ(calls[0].x, 160 + 152);  // (320 - 16) / 2
    // Call 2 is the "c" after the newline, one 8-pixel line below 120.
    EXPECT_EQ(calls[2].y, 128);
    EXPECT_EQ(calls.back().what, "hello");

    stats[6] = 1056 + 4;
    strcpy(cl.configstrings[1056 + 4], "Shells");
    // Statistic 6 holds the index of the configstring to draw, not the text's own number.
    Run("stat_string 6");
    EXPECT_EQ(chars, "Shells");
    stats[6] = 2080;
    Run("stat_string 6 bogus");
    EXPECT_EQ(chars, "");
}

TEST_F(Layout, HudScaleZeroCollapses)
{
    Cvar_Set("r_hudscale", "0");
    Run("xv 50 yv 50 picn a xr -30 yb -30 picn b xl 40 yt 40 picn c");
    // Both the offsets and the virtual screen's size are multiplied by 0, leaving the bare
    // anchors: centre, bottom right corner and top left corner.
    EXPECT_EQ(Drawn(), Names({"a@320,240", "b@640,480", "c@0,0"}));
    for (const Call &c : calls)
        EXPECT_EQ(c.scale, 0);
}

TEST_F(Layout, CrosshairSevenDrawsThree)
{
    Cvar_Set("crosshair", "7");
    scr_vrect = {0, 0, 640, 480};
    Cvar_Set("crosshair_scale", "1");
    SCR_DrawCrosshairPic();
    EXPECT_STREQ(Cvar_VariableString("crosshair"), "3");
    EXPECT_STREQ(SCR_CrosshairPic(), "ch3");
    // The 32-pixel picture is centred: (640 - 32) / 2 = 304 and (480 - 32) / 2 = 224.
    EXPECT_EQ(Drawn(), Names({"ch3@304,224"}));
    Clear();
    Cvar_Set("crosshair", "2");  // no such picture: nothing until the cvar changes
    SCR_DrawCrosshairPic();
    EXPECT_STREQ(SCR_CrosshairPic(), "");
    EXPECT_TRUE(calls.empty());
    Cvar_Set("crosshair", "0");
}

TEST_F(Layout, CentrePrintEchoesCentredLines)
{
    PrintCapture out;
    SCR_CenterPrint("one\nthree\nfive55");
    std::string sep = "\n\n\x1d" + std::string(35, '\x1e') + "\x1f\n\n";
    // Lines are centred in 40 columns with the half rounded down: (40 - 3) / 2 = 18 for "one", 17
    // for both "three" and "five55".
    EXPECT_EQ(out.text(), sep + std::string(18, ' ') + "one\n" + std::string(17, ' ') + "three\n" +
                              std::string(17, ' ') + "five55\n" + sep);
    EXPECT_FLOAT_EQ(scr_centertime_off, 2.5f);
    EXPECT_STREQ(SCR_CenterText34(), "one\nthree\nfive55");
    SCR_DrawCenterText();
    EXPECT_EQ(chars, "onethreefive55");
}

TEST_F(Layout, DebugGraphRingAndFrameRate)
{
    // 1029 is 1024 + 5, so the sample lands in slot 5 and the counter moves on to 1030.
    SCR_SetGraphCounter(1029);
    SCR_AddGraphSample(7, 0x77);
    EXPECT_EQ(SCR_GraphCounter(), 1030);
    scr_vrect = {0, 0, 4, 100};
    Cvar_Set("graphscale", "1");
    Cvar_Set("graphshift", "0");
    Cvar_Set("graphheight", "0");  // at least 1: no division by zero
    SCR_DrawDebugGraph();
    Cvar_Set("graphheight", "32");
    Clear();
    SCR_SetGraphCounter(-3);  // wraps below zero without indexing outside the ring
    SCR_AddGraphSample(-40, 0x40);
    // Makes slot 5 the newest again, so the sample of -40 lies outside the four columns drawn.
    SCR_SetGraphCounter(1030);
    SCR_DrawDebugGraph();
    // One fill for the background, then one for each of the four columns, from the right.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1].x, 3);  // the newest sample, slot 5, at the right edge
    EXPECT_EQ(calls[1].c, 0x77);
    EXPECT_EQ(calls[1].y, 100 - 7);

    Sys_SetClockSource(Clock);
    Cvar_Set("cl_showfps", "1");
    Clear();
    SCR_DrawFrameRate();  // the first call has no sample yet
    EXPECT_TRUE(calls.empty());
    micros += 20000;
    SCR_DrawFrameRate();
    ASSERT_EQ(calls.size(), 1u);
    // 20000 microseconds a frame is 1 / 0.02 = 50 frames a second.
    EXPECT_EQ(calls[0].what, "50.00fps");
    Cvar_Set("cl_showfps", "1.5");
    Clear();
    micros += 20000;
    SCR_DrawFrameRate();
    EXPECT_TRUE(calls.empty());
    Cvar_Set("cl_showfps", "3");
    micros += 20000;
    SCR_DrawFrameRate();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].y, 0);
    EXPECT_EQ(calls[1].y, (int)(10 * SCR_GetConsoleScale()));
    // The undrawn call at 1.5 must still have taken its sample: had it not, this one would span 40
    // ms and show as the maximum.
    EXPECT_EQ(calls[1].what, "Max: 20.00ms, Min: 20.00ms, Avg: 20.00ms");
    Cvar_Set("cl_showfps", "0");
    Sys_SetClockSource(nullptr);
}

// ---------------------------------------------------------------- inventory

struct Inventory : Layout {};

TEST_F(Inventory, EmptyDrawsPictureAndHeaders)
{
    SCR_SetGraphCounter(0);
    CL_DrawInventory();
    EXPECT_EQ(chars, "hotkey ### item------ --- ----");
    EXPECT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(calls[0].what, "inventory");
}

TEST_F(Inventory, ThirtyItemsScrollToTheSelection)
{
    for (int i = 0; i < 30; i++) {
        // Item i sits in slot 10 + i with a count of i + 1, so slot, list position and count all
        // differ.
        cl.inventory[10 + i] = i + 1;
        snprintf(cl.configstrings[1056 + 10 + i], 64, "Item%d", i);
    }
    stats[12] = 10 + 24;
    // The binding's "item24" has to match the name "Item24" regardless of case.
    Key_SetBinding('g', "USE item24");
    CL_DrawInventory();
    int top, drawn;
    CL_InventoryWindow(&top, &drawn);
    // Centring position 24 in 17 rows would give 24 - 17 / 2 = 16, but the last full window of 30
    // items starts at 30 - 17 = 13.
    EXPECT_EQ(top, 13);
    EXPECT_EQ(drawn, 17);
    // Two header lines of 15 characters, then one line per item; only the selection is plain.
    std::string selected = Com_FormatTemp("%6.6s %3i %s", Key_KeynumToString('g'), 25, "Item24");
    size_t at = chars.find(selected);
    ASSERT_NE(at, std::string::npos) << chars;
    std::string first = Com_FormatTemp("%6.6s %3i %s", "", 14, "Item13");
    for (char &c : first)
        c = (char)(c | 0x80);
    EXPECT_EQ(chars.substr(30, first.size()), first);
    // The binding and the inventory are global, so both are emptied for whatever test runs next.
    Key_SetBinding('g', "");
    memset(cl.inventory, 0, sizeof(cl.inventory));
}

}  // namespace
