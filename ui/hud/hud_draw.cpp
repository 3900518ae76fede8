// HUD_ scales, units and anchors, the renderer's extra table and the drawing primitives with
// their reduced fallbacks through the base renderer's 2D calls.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_parse.h"
#include "client/cl_strings.h"
#include "client/platform/input_sdl.h"
#include "client/platform/vid.h"
#include "client/screen.h"
#include "client/view.h"
#include "core/common.h"
#include "core/cvar.h"
#include "ui/hud/hud_local.h"

// Draws the HUD through a table of optional entry points exported by the renderer, and falls back
// to the base 2D calls when the table or a single slot is absent. Almost every primitive follows
// one path: With() fetches the cached table and checks the slot, then either the slot or a plainer
// Draw_ call does the work. Scales turn window pixels into virtual units, and the anchors are
// placed in those units, so they must be recomputed after a change of window size or scale. The
// cached table is tied to the renderer's load count and renewed when that changes. The overloads
// at the end pack separate colour integers into bytes and forward to the byte versions.
static const int FALLBACK_CHAR_WIDTH = 8;
static const int FALLBACK_HEIGHTS[3] = {10, 12, 18};
static const int FILL_WHITE = 15, FILL_BLACK = 0;  // palette indexes of the reduced fills
// The touch panel offset is exactly minus PANEL_LIP, so the part below the lip starts at y 0 when
// the touch overlay moves the panels up.
static const int TOUCH_PANEL_Y = -27, TOUCH_HEALTH_Y = -8, PANEL_LIP = 27;
static const int BLINK_PERIOD_MS = 800;
static const int COLOUR_STRING_MAX = 1024;

const byte HUD_WHITE[4] = {255, 255, 255, 255};
const byte HUD_GREEN[4] = {0, 220, 0, 255};
const byte HUD_RED[4] = {255, 0, 0, 255};
const byte HUD_DIM_WHITE[4] = {255, 255, 255, 175};
const byte HUD_BLACK[4] = {0, 0, 0, 255};

static const char FONT_SMALL[] = "small", FONT_MEDIUM[] = "medium", FONT_TITLE[] = "title";
// The length leaves out the terminator: "small" is stored as 5. FontType compares addresses with
// this array, so a copied record is treated as the small font.
const TalFontRecord hud_fonts[3] = {
    {0, FONT_SMALL, (int32_t)sizeof(FONT_SMALL) - 1, HUD_FONT_RECORD_FLAGS},
    {0, FONT_MEDIUM, (int32_t)sizeof(FONT_MEDIUM) - 1, HUD_FONT_RECORD_FLAGS},
    {0, FONT_TITLE, (int32_t)sizeof(FONT_TITLE) - 1, HUD_FONT_RECORD_FLAGS},
};

// The x and y of each row are results that HUD_ComputeAnchors overwrites; the sizes, percentages
// and mode masks are its fixed input.
HudAnchor hud_anchors[HUD_ANCHOR_ROWS] = {
    {32, 32, 0, 0, 16, 0, 0},    {130, 95, 0, 100, 0, 0, 0}, {130, 95, 100, 100, 0, 0, 0},
    {160, 52, 50, 100, 0, 0, 0}, {32, 32, 0, 0, 2, 0, 0},    {320, 32, 100, 100, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},       {48, 32, 0, 0, 2, 0, 0},    {48, 48, 0, 0, 0, 0, 0},
    {48, 48, 0, 0, 0, 0, 0},
};

static const char *const precache_pics[] = {
    "pics/interface2/frame_top", "pics/interface2/frame_top2", "pics/interface2/frame_lip",
    "pics/interface2/frame_bottom", "pics/interface2/frame_health", "pics/interface2/health",
    "pics/interface2/armor", "pics/interface2/frame_stealth", "pics/interface2/item_flash",
    "pics/interface2/item_c4", "pics/interface2/item_nightvision", "pics/interface2/item_claymore",
    "pics/interface2/item_medkit", "pics/interface2/item_h_grenade", "pics/interface2/item_flag",
    "pics/interface2/item_neuro", "pics/interface2/eye", "pics/interface2/ctfb_hudflag",
    "pics/interface2/ctfr_hudflag", "pics/interface2/ctfb_hudflag_d", "pics/interface2/ctfb_hudflag_r",
    "pics/interface2/ctfr_hudflag_d", "pics/interface2/ctfr_hudflag_r", "pics/interface2/control_flag",
    "pics/interface2/no_blank", "pics/scope/reticle", "pics/scope/vinette", "pics/scope/bullet",
    "pics/scope/arrows128_1", "pics/scope/arrows128_2", "pics/scope/arrows128_3", "pics/scope/arrows128_4",
    "pics/scope/big_arrow", "pics/scope/gauge", "pics/monitor/monitor", "pics/menus/status/ch1",
    "pics/menus/status/ch2", "pics/menus/status/ch3", "pics/menus/status/ch4", "pics/console/net",
};

// ---------------------------------------------------------------- the renderer's extra table

typedef void (*Set2DScaleFn)(float scale);

static RefOptionalExport tal_export = {"DV_GetTalRefExports", 0, nullptr};
static RefOptionalExport scale_export = {"DV_Set2DScale", 0, nullptr};
// The load count starts at -1 so that the first call sees a mismatch with a normal count and
// begins with a clean state. looked_up records that the search was made, even if it found no
// table, which keeps a missing table from being searched for on each draw.
static struct {
    TalRefExports *table;
    int load_count = -1;
    bool looked_up;
    Set2DScaleFn set_scale;
} tal;

// Returns the cached table, or null when the renderer has none. A new load count drops both cached
// pointers first, because they belong to the renderer that was loaded before.
TalRefExports *HUD_GetTalRefExports(void)
{
    if (tal.load_count != ref_load_count) {
        tal.load_count = ref_load_count;
        tal.table = nullptr;
        tal.set_scale = nullptr;
        tal.looked_up = false;
    }
    if (tal.looked_up)
        return tal.table;
    // Leaves looked_up false, so a call made before the renderer is loaded does not fix the answer
    // to null; the next call tries again.
    if (!VID_RendererLoaded())
        return nullptr;
    tal.looked_up = true;
    auto get = reinterpret_cast<TalRefExports *(*)(void)>(VID_OptionalExport(&tal_export));
    tal.table = get ? get() : nullptr;
    // The scale function is looked up only beside a table. Without one the drawing goes through
    // the base calls and the scale stays untouched.
    if (tal.table)
        tal.set_scale = reinterpret_cast<Set2DScaleFn>(VID_OptionalExport(&scale_export));
    else
        Com_DPrintf("HUD: renderer without the Tal 2D slots, using the reduced fallback\n");
    return tal.table;
}

// The table when it offers the slot; the member pointer names the slot.
template <typename Slot>
static TalRefExports *With(Slot TalRefExports::*slot)
{
    TalRefExports *t = HUD_GetTalRefExports();
    return t && t->*slot ? t : nullptr;
}

static void Set2DScale(float scale)
{
    // The order of the test matters: fetching the table refreshes tal.set_scale after a renderer
    // change, so a pointer from the previous renderer is not called.
    if (HUD_GetTalRefExports() && tal.set_scale)
        tal.set_scale(scale);
}

void HUD_SetScale(void) { Set2DScale(HUD_Scale()); }
void HUD_SetConsoleScale(void) { Set2DScale(HUD_TextScale()); }
void HUD_Reset2DScale(void) { Set2DScale(1.0f); }

void HUD_FrameEnd(void)
{
    if (TalRefExports *t = With(&TalRefExports::TalModelViewport))
        t->TalModelViewport(0);
}

// ---------------------------------------------------------------- scales and units

static float BaseScale(void)
{
    // A positive scr_hudscale overrides everything. Zero or less selects the automatic scale,
    // which is the UI scale in aspect mode and 1 otherwise.
    float hud = Cvar_VariableValue("scr_hudscale");
    if (hud > 0)
        return hud;
    return SCR_UseAspect() ? SCR_GetUIScale() : 1.0f;
}

float HUD_Scale(void) { return std::max(HUD_SCALE_MIN, BaseScale()); }

// Multiplies the HUD scale by the text scale. From a HUD scale of 2 upwards the product is rounded
// to a whole number: 2 * 1.2 = 2.4 becomes 2, while 1.5 * 1.2 stays 1.8. A text scale of exactly 1
// returns the HUD scale unrounded.
float HUD_TextScale(void)
{
    float m = std::max(HUD_SCALE_MIN, BaseScale());
    float t = SCR_GetTextScale();
    if (t == 1)
        return m;
    float r = m * t;
    if (m >= 2)
        r = std::round(r);
    return std::max(HUD_SCALE_MIN, r);
}

// Window size in HUD units, truncated: 1920 pixels at scale 2 are 960 units. Positions meant for
// the text scale need the Text variants below, as the two scales can differ.
int HUD_VirtualWidth(void) { return (int)(vid_size.width / HUD_Scale()); }
int HUD_VirtualHeight(void) { return (int)(vid_size.height / HUD_Scale()); }
int HUD_TextVirtualWidth(void) { return (int)(vid_size.width / HUD_TextScale()); }
int HUD_TextVirtualHeight(void) { return (int)(vid_size.height / HUD_TextScale()); }
// Maps a coordinate of a 640 wide design to HUD units. With a 1280 pixel window and scale 2, n =
// 100 gives 200 pixels, which is 100 units.
int HUD_ScaleX(int n) { return (int)((float)vid_size.width * n / 640.0f / HUD_Scale()); }
int HUD_ScaleY(int n) { return (int)((float)vid_size.height * n / 480.0f / HUD_Scale()); }

// In aspect mode the design coordinate grows by the screen scale instead of by the window width,
// then is divided by the HUD scale because the renderer applies that one again.
int HUD_DesignX(int n)
{
    if (SCR_UseAspect())
        return (int)(SCR_GetScale() * n / HUD_Scale());
    return HUD_ScaleX(n);
}

// Returns the alpha of a blinking element, or -1 for the part of the cycle where it is hidden;
// callers must test for -1 before using it as a colour. The 800 ms period is mapped to 0..3: solid
// below 1, a sine fade below 2, hidden after that. At 400 ms t is 1.5 and the alpha is 180.
int HUD_BlinkAlpha(void)
{
    // The second modulo keeps the phase positive if the clock is negative: -100 becomes 700 rather
    // than -100.
    float t = (float)(((cls.realtime % BLINK_PERIOD_MS) + BLINK_PERIOD_MS) % BLINK_PERIOD_MS) * 0.00375f;
    if (t < 1)
        return 255;
    if (t < 2)
        return (int)(std::sin((2 - t) * (float)M_PI / 2) * 255);
    return -1;
}

// Packs red into the lowest byte and alpha into the highest by shifting, so the result does not
// depend on the machine's byte order. HUD_GREEN becomes 0xFF00DC00.
uint32_t HUD_ColourValue(const byte *c)
{
    return (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24;
}

// Any type other than medium or title yields the small record, so the index stays inside the array
// for every input.
const TalFontRecord *HUD_FontRecord(int type)
{
    return &hud_fonts[type == HUD_FONT_MEDIUM || type == HUD_FONT_TITLE ? type : HUD_FONT_SMALL];
}

// Recovers the type from the record's address and never reads the record, so a null or foreign
// pointer simply counts as small.
static int FontType(const TalFontRecord *font)
{
    if (font == &hud_fonts[HUD_FONT_MEDIUM])
        return HUD_FONT_MEDIUM;
    return font == &hud_fonts[HUD_FONT_TITLE] ? HUD_FONT_TITLE : HUD_FONT_SMALL;
}

// ---------------------------------------------------------------- player state and anchors

int HUD_ViewType(const ClientPlayerState *s) { return s->pmTypeRaw; }
int HUD_Mode(const ClientPlayerState *s) { return s->frameExtraByte; }
int HUD_FollowedClient(const ClientPlayerState *s) { return s->stateByteF; }

bool HUD_Watching(const ClientPlayerState *s)
{
    int view = HUD_ViewType(s);
    return view == 2 || view == 7;
}

// Must hold before the player state is consulted; HUD_ElementRect checks it ahead of
// HUD_ElementVisible for that reason.
bool HUD_Ready(void) { return cls.state == ca_active && cl.refresh_prepped && CL_TalProtocol(); }

// The percentage applies to the space left over beside the element, so 0 is flush left or top and
// 100 flush right or bottom. An element 160 wide at 50 percent of a 640 unit screen starts at (640
// - 160) * 50 / 100 = 240.
void HUD_ComputeAnchors(void)
{
    int w = HUD_VirtualWidth(), h = HUD_VirtualHeight();
    for (HudAnchor &a : hud_anchors) {
        a.x = (w - a.width) * a.x_percent / 100;
        a.y = (h - a.height) * a.y_percent / 100;
    }
    // Has to follow the loop, which would otherwise overwrite these positions. Once the overlay is
    // gone, the next call restores the normal ones.
    if (IN_TouchOverlayShown()) {  // the touch controls take the bottom of the screen
        hud_anchors[ANCHOR_ITEM].y = hud_anchors[ANCHOR_WEAPON].y = TOUCH_PANEL_Y;
        hud_anchors[ANCHOR_HEALTH].y = TOUCH_HEALTH_Y;
    }
}

// Mode 0 shows every valid row. In any other mode the row needs a mask bit in common with it, so a
// row whose mask is 0 is hidden: mode 18 shows a row with mask 16.
bool HUD_ElementVisible(int row)
{
    if (row < 0 || row >= HUD_ANCHOR_ROWS)
        return false;
    const ClientPlayerState *s = CL_CurrentPlayerState();
    if (HUD_Watching(s) || (!s->stats[STAT_HUD_WEAPON] && !s->stats[STAT_HUD_ACTIVE]))
        return false;
    int mode = HUD_Mode(s);
    return mode == 0 || (mode & hud_anchors[row].mode_mask);
}

// Gives the rectangle of a panel in window pixels and returns 1, or returns 0 and leaves the
// outputs untouched. The lip is cut from the top: a row 95 units high leaves 68, which is 136
// pixels at scale 2.
int HUD_ElementRect(int element, int *x, int *y, int *w, int *h)
{
    int row = element == 0 ? ANCHOR_ITEM : element == 1 ? ANCHOR_WEAPON : -1;
    if (row < 0 || !HUD_Ready() || !Cvar_VariableValue("scr_interface") || !HUD_ElementVisible(row))
        return 0;
    // Refreshes the anchors here so that the answer fits the current window and touch state even
    // if nothing has been drawn since they changed.
    HUD_ComputeAnchors();
    const HudAnchor &a = hud_anchors[row];
    float s = HUD_Scale();
    *x = (int)(a.x * s);
    *y = (int)((a.y + PANEL_LIP) * s);
    *w = (int)(a.width * s);
    *h = (int)((a.height - PANEL_LIP) * s);
    return 1;
}

static void RegisterPic(TalRefExports *t, const char *name)
{
    if (t)
        t->TalRegisterPic(name);
    else
        Draw_FindPic(name);
}

void HUD_Precache(void)
{
    CL_ResetStringPackages();
    // The slot is looked up once for the whole batch; RegisterPic takes a null table to mean the
    // base renderer's lookup.
    TalRefExports *t = With(&TalRefExports::TalRegisterPic);
    for (const char *name : precache_pics)
        RegisterPic(t, name);
    for (int i = 0; i <= 9; i++) {
        char name[HUD_PIC_NAME_MAX];
        snprintf(name, sizeof(name), "pics/interface2/no_%d", i);
        RegisterPic(t, name);
    }
    HUD_ComputeAnchors();
    HUD_ClearPanels();
}

// ---------------------------------------------------------------- primitives

void HUD_GetPicSize(int *width, int *height, const char *name)
{
    // Starting from -1 covers a call that leaves the sizes alone. A size that is not positive in
    // either direction makes both -1, so callers never see one usable dimension beside a bad one.
    int w = -1, h = -1;
    if (TalRefExports *t = With(&TalRefExports::TalGetPicSize))
        t->TalGetPicSize(&w, &h, name);
    else
        Draw_GetPicSize(&w, &h, name);
    if (w <= 0 || h <= 0)
        w = h = -1;
    *width = w;
    *height = h;
}

void HUD_DrawPic(int x, int y, const byte *rgba, const char *name)
{
    if (TalRefExports *t = With(&TalRefExports::TalDrawPicScaled))
        t->TalDrawPicScaled(x, y, 1.0f, 1.0f, rgba, name);
    else
        Draw_PicScaled(x, y, name, 1.0f);
}

void HUD_DrawPicColor(int x, int y, const char *name, const byte *rgba)
{
    if (TalRefExports *t = With(&TalRefExports::TalDrawPicColor))
        t->TalDrawPicColor(x, y, name, HUD_ColourValue(rgba));
    else
        Draw_PicScaled(x, y, name, 1.0f);
}

// A negative width or height asks for a mirrored picture, which the slot receives unchanged.
void HUD_DrawStretchPic(int x, int y, int w, int h, const byte *rgba, const char *name, int orientation)
{
    if (TalRefExports *t = With(&TalRefExports::TalDrawStretchPic)) {
        t->TalDrawStretchPic(x, y, w, h, rgba, name, orientation);
        return;
    }
    // With x = 100 and w = -32 the picture covers 68 to 100, so x becomes 68 and w 32.
    if (w < 0) {  // the base renderer cannot mirror: the same rectangle, unflipped
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    Draw_StretchPic(x, y, w, h, name);
}

// The fallback has no way to cut out a part, so it stretches the whole picture to the size of the
// requested part. The absolute values keep that size positive when the coordinates run backwards.
void HUD_DrawImageRect(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *name)
{
    if (TalRefExports *t = With(&TalRefExports::TalDrawImageRect))
        t->TalDrawImageRect(x, y, u0, v0, u1, v1, rgba, name);
    else
        Draw_StretchPic(x, y, std::abs(u1 - u0), std::abs(v1 - v0), name);
}

// The fallback knows two colours: any red, green or blue above zero fills white, pure black fills
// black, and alpha is ignored.
void HUD_FillRect(int x, int y, int w, int h, const byte *rgba)
{
    if (TalRefExports *t = With(&TalRefExports::TalFillRect))
        t->TalFillRect(x, y, w, h, rgba);
    else
        Draw_Fill(x, y, w, h, rgba[0] + rgba[1] + rgba[2] > 0 ? FILL_WHITE : FILL_BLACK);
}

void HUD_DrawLine(float x0, float y0, float x1, float y1, float width, const byte *rgba)
{
    if (TalRefExports *t = With(&TalRefExports::TalDrawLine))
        t->TalDrawLine(x0, y0, x1, y1, width, rgba);
    else  // only the vertical span survives
        Draw_Fill((int)x0, (int)std::min(y0, y1), (int)width, (int)std::fabs(y1 - y0) + 1, FILL_WHITE);
}

// Draws one fixed cell per byte on a single line. With skipControl, codes below 32 are dropped
// without moving x, so they leave no gaps. The unsigned cast keeps bytes above 127 from turning
// into negative character numbers.
static void FallbackChars(int x, int y, const char *text, bool skipControl)
{
    for (const char *p = text; *p; p++) {
        int c = (unsigned char)*p;
        if (skipControl && c < 32)
            continue;
        Draw_CharScaled(x, y, c, 1.0f);
        x += FALLBACK_CHAR_WIDTH;
    }
}

void HUD_DrawFontString(int x, int y, const char *text, const byte *rgba, const TalFontRecord *font)
{
    if (!text)
        return;
    if (TalRefExports *t = With(&TalRefExports::TalDrawFontString))
        t->TalDrawFontString(x, y, text, HUD_ColourValue(rgba), HUD_FontRecord(FontType(font)), 0);
    else
        FallbackChars(x, y, text, false);
}

void HUD_DrawString(int x, int y, const char *text, const byte *rgba, int font, int keep)
{
    if (!text)
        return;
    if (TalRefExports *t = With(&TalRefExports::TalDrawFontString))
        t->TalDrawFontString(x, y, text, HUD_ColourValue(rgba), HUD_FontRecord(font), keep);
    else
        FallbackChars(x, y, text, false);
}

// Unlike the font strings, the fallback here leaves out control codes, so only the printable text
// remains, without its colours.
void HUD_DrawColorString(int x, int y, const char *text, const byte *rgba)
{
    if (!text)
        return;
    if (TalRefExports *t = With(&TalRefExports::TalDrawString))
        t->TalDrawString(x, y, text, COLOUR_STRING_MAX, rgba);
    else
        FallbackChars(x, y, text, true);
}

void HUD_DrawSmallChar(float x, float y, int c, const byte *rgba)
{
    if (TalRefExports *t = With(&TalRefExports::TalDrawSmallChar))
        t->TalDrawSmallChar(x, y, 1.0f, rgba, c);
    else
        Draw_CharScaled((int)x, (int)y, c, 1.0f);
}

// The fallback counts 8 units per byte whatever the font: "abc" is 24 wide.
int HUD_StringWidth(const char *text, int font)
{
    if (!text)
        return 0;
    if (TalRefExports *t = With(&TalRefExports::TalStringWidth))
        return t->TalStringWidth(text, HUD_FontRecord(font));
    return FALLBACK_CHAR_WIDTH * (int)strlen(text);
}

int HUD_FontHeight(const TalFontRecord *font)
{
    if (TalRefExports *t = With(&TalRefExports::TalFontHeight))
        return t->TalFontHeight(HUD_FontRecord(FontType(font)));
    return FALLBACK_HEIGHTS[FontType(font)];
}

int HUD_FontHeightByType(int font) { return HUD_FontHeight(HUD_FontRecord(font)); }

// Centres in HUD units, so it suits drawing under the HUD scale and not the text scale. On 960
// units a string 200 wide starts at 380.
void HUD_DrawCentredString(int y, const char *text, const byte *rgba, const TalFontRecord *font)
{
    if (!text)
        return;
    int width = HUD_StringWidth(text, FontType(font));
    HUD_DrawFontString((HUD_VirtualWidth() - width) / 2, y, text, rgba, font);
}

void HUD_FadeScreen(const byte *rgba)
{
    if (TalRefExports *t = With(&TalRefExports::TalFadeScreen))
        t->TalFadeScreen(rgba);
    else
        Draw_FadeScreen();
}

// ---------------------------------------------------------------- the screen code's forms

static void Rgba(byte *out, int r, int g, int b, int a)
{
    out[0] = (byte)r;
    out[1] = (byte)g;
    out[2] = (byte)b;
    out[3] = (byte)a;
}

// The overloads from here on differ from the byte versions only in their argument types, so the
// choice of slot or fallback stays in one place.
void HUD_DrawString(int x, int y, const char *text, int r, int g, int b, int a, int font, int flag)
{
    byte c[4];
    Rgba(c, r, g, b, a);
    HUD_DrawString(x, y, text, c, font, flag);
}

void HUD_DrawSmallChar(int x, int y, int ch, int r, int g, int b, int a)
{
    byte c[4];
    Rgba(c, r, g, b, a);
    HUD_DrawSmallChar((float)x, (float)y, ch, c);
}

void HUD_DrawPicColor(int x, int y, const char *name, int r, int g, int b, int a)
{
    byte c[4];
    Rgba(c, r, g, b, a);
    HUD_DrawPicColor(x, y, name, c);
}

void HUD_DrawLine(int x1, int y1, int x2, int y2, int width, int r, int g, int b, int a)
{
    byte c[4];
    Rgba(c, r, g, b, a);
    HUD_DrawLine((float)x1, (float)y1, (float)x2, (float)y2, (float)width, c);
}

void HUD_FadeScreen(int r, int g, int b, int a)
{
    byte c[4];
    Rgba(c, r, g, b, a);
    HUD_FadeScreen(c);
}
