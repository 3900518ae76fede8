// The HUD's scales and units, the touch anchors, and its primitives through the renderer's
// table, through the base renderer without it, and with single slots missing.
#include "hud_fixture.h"

// Draws through the HUD's functions and compares the recording renderer's log, one text line per
// call, with the calls expected. HudEnvironment starts the client once for the whole run, and
// HudTest gives each test an active 640x480 connection; the tests then change cvars, vid_size or
// the player state and look at the outcome. DrawEach is the common sample, sent through the full
// table, through the base renderer alone and through a table with holes. Reading the log with
// Drawn empties it, so a comparison covers just the calls made since the last read.
static testing::Environment *const hud_env = testing::AddGlobalTestEnvironment(new HudEnvironment);

using HudDraw = HudTest;

TEST_F(HudDraw, ScaleRules)
{
    // The virtual width is the window width divided by the scale with the fraction dropped: 1280 /
    // 0.25 is 5120, and 640 / 1.5 is 426.67, so 426. The text scale is the product of both scales,
    // as in 1.5 * 1.3 = 1.95.
    struct Case {
        const char *hudscale, *aspect, *textscale;
        int width, height;
        float scale, text;
        int virtual_width;
    } cases[] = {
        {"0.1", "0", "1", 1280, 720, 0.25f, 0.25f, 5120},  // never below a quarter
        {"0", "0", "1", 1280, 720, 1, 1, 1280},            // no aspect rule: window pixels
        {"2", "0", "1.3", 640, 480, 2, 3, 320},            // 2.6 rounds to 3 from a scale of 2 up
        {"1.5", "0", "1.3", 640, 480, 1.5f, 1.95f, 426},   // below 2 the product stays
    };
    for (const Case &c : cases) {
        Cvar_Set("scr_hudscale", c.hudscale);
        Cvar_Set("scr_aspect", c.aspect);
        Cvar_Set("scr_textscale", c.textscale);
        vid_size = {c.width, c.height};
        EXPECT_FLOAT_EQ(HUD_Scale(), c.scale) << c.hudscale;
        EXPECT_FLOAT_EQ(HUD_TextScale(), c.text) << c.hudscale;
        EXPECT_EQ(HUD_VirtualWidth(), c.virtual_width) << c.hudscale;
    }
    // These rely on the last row of the table still being in force, a 640x480 window at scale 1.5:
    // 320 / 1.5 is 213.3, cut to 213, and 240 / 1.5 is 160.
    EXPECT_EQ(HUD_ScaleX(320), 213);  // half of 640 / 1.5
    EXPECT_EQ(HUD_ScaleY(240), 160);
}

// The order of the log matters here: the scale must be back at 1 before the frame ends, or
// whatever is drawn next would inherit the HUD's scale of 2.
TEST_F(HudDraw, ScaleGoesToTheRendererAndBack)
{
    Cvar_Set("scr_hudscale", "2");
    HUD_SetScale();
    HUD_SetConsoleScale();
    HUD_Reset2DScale();
    HUD_FrameEnd();
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"Set2DScale|2", "Set2DScale|2", "Set2DScale|1",
                                                 "TalModelViewport|0"}));
}

TEST_F(HudDraw, TouchOverlayMovesThePanelsUp)
{
    // At scale 2 this window is 640x480 virtual units, the unit in which the anchors are kept. The
    // weapon panel is therefore expected at 510, 385 and the health panel, 160 wide, at 240.
    vid_size = {1280, 960};
    Cvar_Set("scr_hudscale", "2");
    HUD_ComputeAnchors();
    EXPECT_EQ(hud_anchors[ANCHOR_WEAPON].y, 480 - 95);
    EXPECT_EQ(hud_anchors[ANCHOR_WEAPON].x, 640 - 130);
    EXPECT_EQ(hud_anchors[ANCHOR_HEALTH].x, (640 - 160) / 2);

    Cvar_Set("in_touch", "1");
    HUD_ComputeAnchors();
    EXPECT_EQ(hud_anchors[ANCHOR_WEAPON].y, -27);
    EXPECT_EQ(hud_anchors[ANCHOR_HEALTH].y, -8);
    int x, y, w, h;
    // Element 1 is the weapon panel. Its rectangle is cut at the top of the window: the anchor at
    // -27 leaves 95 - 27 = 68 units in view, which is 136 window pixels at scale 2.
    ASSERT_EQ(HUD_ElementRect(1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, (640 - 130) * 2);  // window pixels
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 260);
    EXPECT_EQ(h, (95 - 27) * 2);

    ps->stats[STAT_HUD_WEAPON] = 0;  // hidden elements have no rectangle
    EXPECT_EQ(HUD_ElementRect(1, &x, &y, &w, &h), 0);
    ps->stats[STAT_HUD_WEAPON] = 1;
    // The weapon stat is set again first, so that scr_interface alone accounts for the missing
    // rectangle.
    Cvar_Set("scr_interface", "0");
    EXPECT_EQ(HUD_ElementRect(0, &x, &y, &w, &h), 0);
}

// Draws one of every primitive.
static void DrawEach(void)
{
    // Four different values, so that swapped or lost channels show up in the log.
    const byte colour[4] = {10, 20, 30, 40};
    // The negative width asks for a mirrored picture. The table gets it unchanged, while the
    // fallback must turn it into a plain rectangle that starts at 100 - 64 = 36.
    HUD_DrawStretchPic(100, 50, -64, 16, colour, "pics/p", 2);
    HUD_DrawImageRect(5, 6, 128, 0, 0, 32, colour, "pics/r");
    HUD_FillRect(1, 2, 3, 4, colour);
    HUD_FillRect(1, 2, 3, 4, HUD_BLACK);
    HUD_DrawLine(10.0f, 40.0f, 30.0f, 20.0f, 2.0f, colour);
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x01b"
    // would be the single byte 0x1b instead of a control byte and the letter b.
    HUD_DrawColorString(0, 0, "a\x01" "b", colour);
    HUD_DrawSmallChar(3.5f, 4.5f, 'q', colour);
    HUD_DrawString(7, 8, "hi", colour, HUD_FONT_TITLE, 1);
    HUD_DrawPic(9, 9, colour, "pics/q");
    HUD_DrawPicColor(9, 9, "pics/q", colour);
    HUD_FadeScreen(colour);
}

// With the table present the arguments arrive unchanged, fractions, negative width and control
// byte included. The characters sent one at a time appear as their codes, 113 for q.
TEST_F(HudDraw, PrimitivesThroughTheTable)
{
    DrawEach();
    EXPECT_EQ(Drawn(), (std::vector<std::string>{
                           "TalDrawStretchPic|100|50|-64|16|10,20,30,40|pics/p|2",
                           "TalDrawImageRect|5|6|128|0|0|32|10,20,30,40|pics/r",
                           "TalFillRect|1|2|3|4|10,20,30,40",
                           "TalFillRect|1|2|3|4|0,0,0,255",
                           "TalDrawLine|10|40|30|20|2|10,20,30,40",
                           "TalDrawString|0|0|a\x01" "b|1024|10,20,30,40",
                           "TalDrawSmallChar|3.5|4.5|1|10,20,30,40|113",
                           "TalDrawFontString|7|8|hi|10,20,30,40|title|1",
                           "TalDrawPicScaled|9|9|1|1|10,20,30,40|pics/q",
                           "TalDrawPicColor|9|9|pics/q|10,20,30,40",
                           "TalFadeScreen|10,20,30,40",
                       }));
    EXPECT_EQ(HUD_StringWidth("abcd", HUD_FONT_SMALL), 24);  // the renderer's own measure
    EXPECT_EQ(HUD_FontHeightByType(HUD_FONT_TITLE), 20);
    EXPECT_EQ(HUD_FontHeightByType(7), 9);  // an unknown type is the small font
}

TEST_F(HudDraw, ReducedFallbackWithoutTheTable)
{
    // The reload also runs Activate and empties the log, so DrawEach starts from a fresh player
    // state and no earlier calls.
    UseRenderer("1", "");
    EXPECT_EQ(HUD_GetTalRefExports(), nullptr);
    DrawEach();
    // Text goes out one character at a time, 8 units apart, and fractions are cut, so 3.5, 4.5
    // becomes 3, 4. The line from 10, 40 to 30, 20 becomes a bar at its left end and smaller y, 40
    // - 20 + 1 = 21 high because both ends count.
    EXPECT_EQ(Drawn(), (std::vector<std::string>{
                           "StretchPic|36|50|64|16|pics/p",  // mirrored width: the same rectangle
                           "StretchPic|5|6|128|32|pics/r",
                           "Fill|1|2|3|4|15",
                           "Fill|1|2|3|4|0",
                           "Fill|10|20|2|21|15",  // only the vertical span of the line
                           "CharScaled|0|0|97|1",
                           "CharScaled|8|0|98|1",  // the control byte takes no room
                           "CharScaled|3|4|113|1",
                           "CharScaled|7|8|104|1",
                           "CharScaled|15|8|105|1",
                           "PicScaled|9|9|pics/q|1",
                           "PicScaled|9|9|pics/q|1",
                           "FadeScreen",
                       }));
    // The fallback measures 8 units for each character, 4 * 8 = 32, where the renderer's own small
    // font gave 24.
    EXPECT_EQ(HUD_StringWidth("abcd", HUD_FONT_SMALL), 32);
    EXPECT_EQ(HUD_FontHeightByType(HUD_FONT_SMALL), 10);
    EXPECT_EQ(HUD_FontHeightByType(HUD_FONT_MEDIUM), 12);
    EXPECT_EQ(HUD_FontHeightByType(HUD_FONT_TITLE), 18);
    HUD_SetScale();  // no table: no scale entry either
    HUD_FrameEnd();
    EXPECT_TRUE(Drawn().empty());
    int w, h;
    HUD_GetPicSize(&w, &h, "pics/menus/status/ch4");
    EXPECT_EQ(w, 32);
    // A picture that cannot be found reports -1 for both sizes, so a caller has to check before
    // using them in arithmetic.
    HUD_GetPicSize(&w, &h, "pics/none");
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}

// A table with empty slots is still used for the rest: only the named slots go to the base
// renderer, as the image rectangle in the same log shows.
TEST_F(HudDraw, MissingSlotsFallBackOneByOne)
{
    UseRenderer("0", "TalDrawStretchPic TalFillRect TalStringWidth");
    DrawEach();
    std::vector<std::string> lines = Drawn();
    EXPECT_TRUE(Has(lines, "StretchPic|36|50|64|16|pics/p"));
    EXPECT_TRUE(Has(lines, "Fill|1|2|3|4|15"));
    EXPECT_TRUE(Has(lines, "TalDrawImageRect|5|6|128|0|0|32|10,20,30,40|pics/r"));
    EXPECT_EQ(HUD_StringWidth("abcd", HUD_FONT_SMALL), 32);
    const byte white[4] = {255, 255, 255, 255};
    // Measuring and drawing take different paths here. The width slot is missing, so the text
    // counts as 4 * 8 = 32 wide and starts at (640 - 32) / 2 = 304, yet it is still drawn through
    // the table's font slot.
    HUD_DrawCentredString(10, "abcd", white, &hud_fonts[HUD_FONT_MEDIUM]);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"TalDrawFontString|304|10|abcd|255,255,255,255|medium|0"}));
}

TEST_F(HudDraw, TableLookedUpOncePerLoad)
{
    TalRefExports *t = HUD_GetTalRefExports();
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->TalDrawSmallChar, nullptr);
    EXPECT_EQ(HUD_GetTalRefExports(), t);
    PrintCapture capture;
    // The developer cvar is raised before the reload, so that it covers the whole span in which
    // the notice can be printed, and lowered again after two lookups. A lookup that did not
    // remember the missing table would print the notice twice.
    Cvar_Set("developer", "1");
    UseRenderer("1", "");
    EXPECT_EQ(HUD_GetTalRefExports(), nullptr);
    EXPECT_EQ(HUD_GetTalRefExports(), nullptr);
    Cvar_Set("developer", "0");
    const std::string notice = "HUD: renderer without the Tal 2D slots, using the reduced fallback\n";
    size_t first = capture.text().find(notice);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(capture.text().find(notice, first + 1), std::string::npos);  // once per load
    UseRenderer("0", "");
    EXPECT_NE(HUD_GetTalRefExports(), nullptr);
}

TEST_F(HudDraw, BlinkAlphaCycle)
{
    // The cycle lasts 800 ms: full alpha for the first third, a fade to 0 over the second, then -1
    // for the last, which tells hidden apart from merely transparent. The fade is not a straight
    // line: 400 ms lies halfway through it and gives 180, not 127. The last row shows the cycle
    // starting again.
    struct Case {
        int ms, alpha;
    } cases[] = {{0, 255}, {266, 255}, {400, 180}, {533, 0}, {600, -1}, {799, -1}, {800, 255}};
    for (const Case &c : cases) {
        cls.realtime = c.ms;
        EXPECT_NEAR(HUD_BlinkAlpha(), c.alpha, 1) << c.ms;
    }
}

// Reads the number that follows "FindPic=" in the renderer's statistics cvar; atoi stops at the
// first character that is no digit. A missing entry counts as 0.
static int FindPicCount(void)
{
    const char *stats = Cvar_VariableString("ref_null_stats");
    const char *at = strstr(stats, "FindPic=");
    return at ? atoi(at + strlen("FindPic=")) : 0;
}

TEST_F(HudDraw, PrecacheRegistersEveryPictureOnEitherPath)
{
    for (const char *notal : {"0", "1"}) {
        UseRenderer(notal, "");
        // The difference is compared, not the total: UseRenderer returns early when the wanted
        // renderer is already loaded, so the counter may hold registrations from earlier work.
        int before = FindPicCount();
        HUD_Precache();
        EXPECT_EQ(FindPicCount() - before, 50) << notal;  // 40 named pictures and ten digits
    }
}
