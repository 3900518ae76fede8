// HUD_ status bar: the item and weapon panels with their opening animation, health, armour
// and stealth, the countdown, the target label, state banners, the score block and the flags.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_strings.h"
#include "client/screen.h"
#include "client/view.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "ui/hud/hud_local.h"

// Draws the status bar from the current player state and configstrings, with HUD_DrawStatus as the
// way in. It computes the anchors first, since the panels, health and target label read their
// positions from them, then draws the scope or the panels, and after that the centre texts,
// overlays, score block and flags. The two panels are the only state kept between frames: drawing
// a panel also advances its lid by cls.rframetime, so each should be drawn once a frame.
// HUD_ClearPanels returns both to their unopened state.
static const float PANEL_SPEED = 3;       // radians per second
static const float PANEL_OPEN_TIME = 2.5f;  // seconds before a panel closes again
static const int PANEL_LIP = 27, PANEL_WIDTH_U = 128;
static const int DIGITS_TOP = 42;  // the rounds' digits below the panel's anchor
// Each table entry is ORed into its base, which works as addition because the entries stay below
// 0x100: item 1 gives 0x301 and weapon 1 gives 0x200. Entry 0 also serves indices out of range.
static const int ITEM_TEXT = 0x300, WEAPON_TEXT = 0x200;
static const int ITEM_TEXTS[8] = {5, 1, 0, 3, 4, 53, 54, 57};
static const int WEAPON_TEXTS[13] = {12, 0, 2, 1, 7, 5, 4, 8, 3, 6, 10, 11, 9};
static const char *const ITEM_ICONS[8] = {"", "flash", "c4", "nightvision", "claymore", "medkit", "h_grenade", "flag"};
static const int TEXT_BANNER_A = 1542, TEXT_BANNER_B = 1543, TEXT_BANNER_C = 1544, TEXT_BANNER_D = 1545,
                 TEXT_BANNER_E = 1546;
static const int GAME_CTF = 4, GAME_CONTROL = 6;
static const int FLAG_SIZE = 48, CONTROL_STEP = 60;

// One lid for the item at 0 and one for the weapon at 1. An angle of 0 is shut and a quarter turn
// is open; the sign of speed gives the direction, and 0 means at rest. The timer counts the
// seconds until closing begins.
static struct Panel {
    bool active;
    int index;
    float angle, speed, target, timer;
} panels[2];

void HUD_ClearPanels(void) { memset(panels, 0, sizeof(panels)); }

static const char *ItemName(int index)
{
    return CL_StringPackageText(ITEM_TEXT | ITEM_TEXTS[index >= 1 && index <= 7 ? index : 0]);
}

static const char *WeaponName(int index)
{
    return CL_StringPackageText(WEAPON_TEXT | WEAPON_TEXTS[index >= 1 && index <= 12 ? index : 0]);
}

static void Animate(Panel &p, int index, float dt)
{
    if (!p.active || p.index != index) {
        // Only a shut lid starts the opening. If the index changes while the lid is up or moving,
        // the new index is taken over and the running motion and timer carry on.
        if (p.angle <= 0) {
            p.speed = PANEL_SPEED;
            p.target = (float)M_PI / 2;
            p.timer = PANEL_OPEN_TIME;
        }
        p.active = true;
        p.index = index;
    }
    p.angle += p.speed * dt;
    // Overshoot is set to the exact target, which lets HUD_DrawAmmo compare the angle with 0 to
    // recognise a shut panel.
    if ((p.speed > 0 && p.angle >= p.target) || (p.speed < 0 && p.angle <= p.target)) {
        p.angle = p.target;
        p.speed = 0;
    }
    p.timer -= dt;
    // The timer keeps falling below zero after closing. The speed test stops a closing lid from
    // being started again, and the angle test leaves a shut one alone.
    if (p.timer <= 0 && p.speed >= 0 && p.angle > 0) {
        p.speed = -PANEL_SPEED;
        p.target = 0;
    }
}

// The weapon's rounds as digit pictures, right to left from x + 101.
static void DrawRounds(int x, int y, int rounds)
{
    char text[16];
    // Padding to two places gives 7 a blank picture at x + 65 and its digit at x + 83. Longer
    // numbers grow to the left, and a minus sign takes 16 units without a picture.
    snprintf(text, sizeof(text), "%*d", 2, rounds);
    int pos = x + 101;
    for (int i = (int)strlen(text) - 1; i >= 0; i--) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            pos -= 18;
            char name[HUD_PIC_NAME_MAX];
            snprintf(name, sizeof(name), "pics/interface2/no_%c", c);
            HUD_DrawPic(pos, y + DIGITS_TOP, HUD_GREEN, name);
        } else if (c == ' ') {
            pos -= 18;
            HUD_DrawPic(pos, y + DIGITS_TOP, HUD_GREEN, "pics/interface2/no_blank");
        } else {
            pos -= 16;
        }
    }
}

void HUD_DrawAmmo(int panel, int x, int y)
{
    const ClientPlayerState *s = CL_CurrentPlayerState();
    bool weapon = panel == 1;
    int index = s->stats[weapon ? STAT_HUD_WEAPON : STAT_HUD_ITEM];
    int count = s->stats[weapon ? STAT_HUD_AMMO : STAT_HUD_ITEMCOUNT];
    const char *name = weapon ? WeaponName(index) : ItemName(index);
    int u0 = weapon ? 0 : PANEL_WIDTH_U, u1 = weapon ? PANEL_WIDTH_U : 0;  // the item frames are mirrored
    int name_x = weapon ? 49 : 17, count_x = weapon ? 31 : 76;
    byte colour[4];
    memcpy(colour, HUD_GREEN, 4);
    // A weapon count under 2 flashes red for about the first half of every 1024 ms. The rounds'
    // digits keep their green.
    if (weapon && count < 2 && (cls.realtime & 1023) <= 512)
        memcpy(colour, HUD_RED, 4);

    Panel &p = panels[weapon];
    Animate(p, index, cls.rframetime);
    // Both tests are needed: a lid that has just begun to open may still be at angle 0 when the
    // frame time is 0, but its speed is already set.
    if (p.angle == 0 && p.speed == 0) {
        HUD_DrawImageRect(x, y + PANEL_LIP, u0, 0, u1, 32, HUD_DIM_WHITE, "pics/interface2/frame_top2");
        HUD_DrawImageRect(x, y + 28, u0, 0, u1, 64, HUD_DIM_WHITE, "pics/interface2/frame_bottom");
    } else {
        // The cosine turns the angle into height: 27 units down when shut, 13 at 60 degrees and 0
        // when fully open.
        int lip = (int)(std::cos(p.angle) * PANEL_LIP);
        HUD_DrawImageRect(x, y + PANEL_LIP, u0, 0, u1, 32, HUD_WHITE, "pics/interface2/frame_lip");
        HUD_DrawImageRect(x, y + lip, u0, 0, u1, 64, HUD_WHITE, "pics/interface2/frame_top");
        int tx = x + name_x;
        if (weapon) {
            int width = HUD_StringWidth(name, HUD_FONT_SMALL);
            // A long weapon name moves left to end 2 units before the screen edge; the later max
            // keeps its start at 2 or more.
            if (tx + width > HUD_VirtualWidth() - 2)
                tx = HUD_VirtualWidth() - width - 2;
        }
        // The name rides down with the closing lid but stops above the rounds' digits, which
        // would otherwise be drawn over it.
        int ty = y + lip + 21;
        if (weapon)
            ty = std::min(ty, y + DIGITS_TOP - HUD_FontHeight(&hud_fonts[HUD_FONT_SMALL]));
        // A name that would land at the very top of the screen or above it is placed under the
        // panel, at y + 94.
        HUD_DrawFontString(std::max(2, tx), ty > 1 ? ty : y + 94, name, HUD_GREEN, &hud_fonts[HUD_FONT_SMALL]);
        HUD_DrawImageRect(x, y + 28, u0, 0, u1, 64, HUD_WHITE, "pics/interface2/frame_bottom");
    }
    if (weapon) {
        // Rounds, icon and count are drawn whether the lid is open or shut. An item index outside
        // 1 to 7 has no icon but still shows its count.
        DrawRounds(x, y, s->stats[STAT_HUD_ROUNDS]);
    } else if (index >= 1 && index <= 7) {
        char icon[HUD_PIC_NAME_MAX];
        snprintf(icon, sizeof(icon), "pics/interface2/item_%s", ITEM_ICONS[index]);
        HUD_DrawImageRect(x + 29, y + 44, 0, 0, 39, 32, HUD_GREEN, icon);
    }
    char text[16];
    snprintf(text, sizeof(text), "%d", count);
    HUD_DrawFontString(x + count_x, y + 63, text, colour, &hud_fonts[HUD_FONT_SMALL]);
}

// Turns a percentage into 0 to 1, so 150 fills a bar completely and a negative value empties it.
static float Fraction(int percent) { return std::clamp(percent / 100.0f, 0.0f, 1.0f); }

void HUD_DrawHealthArmor(int x, int y)
{
    const ClientPlayerState *s = CL_CurrentPlayerState();
    float h = Fraction(s->stats[STAT_HUD_HEALTH]), a = Fraction(s->stats[STAT_HUD_ARMOUR]);
    HUD_DrawImageRect(x, y + 10, 3, 1, 158, 28, HUD_WHITE, "pics/interface2/frame_health");
    // The bars are cropped rather than squeezed, by moving the right texture edge. Half health
    // puts it at 64, which leaves 62 of the 124 units.
    HUD_DrawImageRect(x + 26, y + 21, 2, 3, (int)(124 * h + 2), 12, HUD_WHITE, "pics/interface2/health");
    if (a > 0)
        HUD_DrawImageRect(x + 16, y + 10, 57, 1, (int)(141 * a + 57), 13, HUD_WHITE, "pics/interface2/armor");
    int blink = HUD_BlinkAlpha();
    // A negative blink value means the off phase. It is raised to 0 here because it would wrap
    // round as a byte, and the drawing calls test it separately.
    byte blinking[4] = {255, 255, 255, (byte)std::max(0, blink)};
    if (h < 0.25f && blink >= 0)
        HUD_DrawImageRect(x + 12, y + 19, 181, 10, 188, 17, blinking, "pics/interface2/frame_health");
    if (!(s->stats[STAT_HUD_FLAGBITS] & 0x200))
        return;
    float st = Fraction(s->stats[STAT_HUD_STEALTH]);
    HUD_DrawImageRect(x, y + 37, 3, 0, 155, 10, HUD_WHITE, "pics/interface2/frame_stealth");
    // The fill is 115 units wide at most and ends at x + 136, just before the end piece that
    // blinks from 100 percent upwards.
    HUD_DrawImageRect(x + 21, y + 40, 24, 19, (int)(115 * st + 24), 23, HUD_WHITE, "pics/interface2/frame_stealth");
    if (s->stats[STAT_HUD_STEALTH] >= 100 && blink >= 0)
        HUD_DrawImageRect(x + 137, y + 40, 140, 19, 152, 24, blinking, "pics/interface2/frame_stealth");
}

void HUD_DrawStateBanner(void)
{
    int f = CL_CurrentPlayerState()->stats[STAT_HUD_FLAGBITS];
    const TalFontRecord *title = &hud_fonts[HUD_FONT_TITLE];
    int mid = (HUD_VirtualHeight() - HUD_FontHeight(title)) / 2;
    // At most one banner is shown, and the order of the tests is the priority, not the bit value.
    // Bit 0x8 must come before 0x40, as both use the same first line and only 0x8 adds a second.
    if (f & 0x8) {
        HUD_DrawCentredString(mid - 18, CL_StringPackageText(TEXT_BANNER_A), HUD_RED, title);
        HUD_DrawCentredString(mid + 22, CL_StringPackageText(TEXT_BANNER_B), HUD_RED, title);
    } else if (f & 0x80) {
        HUD_DrawCentredString(mid - 8, CL_StringPackageText(TEXT_BANNER_C), HUD_RED, title);
    } else if (f & 0x100) {
        HUD_DrawCentredString(mid - 8, CL_StringPackageText(TEXT_BANNER_E), HUD_RED, title);
    } else if (f & 0x40) {
        HUD_DrawCentredString(mid - 18, CL_StringPackageText(TEXT_BANNER_A), HUD_RED, title);
    } else if (f & 0x400) {
        const TalFontRecord *medium = &hud_fonts[HUD_FONT_MEDIUM];
        // The alpha switches between 0 and 255 every 512 ms, so this banner blinks while the
        // others are steady.
        byte colour[4] = {255, 0, 0, (byte)((cls.realtime & 1023) >= 512 ? 255 : 0)};
        HUD_DrawCentredString(5 * HUD_FontHeight(medium) - 8, CL_StringPackageText(TEXT_BANNER_D), colour, medium);
    }
}

// A picture centred on cx; returns its height, 0 when it has none.
static int DrawCentredPic(int cx, int y, const char *name, const byte *colour)
{
    int w, h;
    HUD_GetPicSize(&w, &h, name);
    HUD_DrawPicColor(cx - w / 2, y, name, colour);
    // A negative height becomes 0, so callers can add the result to their y without moving back
    // up.
    return h > 0 ? h : 0;
}

static void DrawCentredText(int cx, int y, const char *text, const byte *colour, int font)
{
    HUD_DrawString(cx - HUD_StringWidth(text, font) / 2, y, text, colour, font, 0);
}

void HUD_DrawVisibility(void)
{
    const ClientPlayerState *s = CL_CurrentPlayerState();
    if (!(s->stats[STAT_HUD_SHOW] & 0x2))
        return;
    // Both forms put the column 40 design units from the right edge, 600 being 640 - 40.
    int cx = SCR_UseAspect() ? HUD_VirtualWidth() - HUD_DesignX(40) : HUD_ScaleX(600);
    int y = HUD_ScaleY(20);
    bool tags = atoi(CL_GetConfigString(CS_HUD_NAMETAGS)) != 0;
    int me = cl.playernum;
    byte colour[4];
    // A copy is taken because the alpha is changed below and the team colour must stay as it is.
    memcpy(colour, HUD_TeamGame() ? HUD_TeamColour(me) : HUD_GREEN, 4);
    char icon[HUD_PIC_NAME_MAX];
    if (HUD_Watching(s)) {
        // From here y works as a cursor: each picture moves it down by its height plus 6, so a
        // hidden icon leaves no gap for itself.
        y += DrawCentredPic(cx, y, "pics/interface2/eye", HUD_GREEN) + 6;
        // The value is the client number plus 1. With nobody followed only the eye is shown, and a
        // watcher never reaches the score below.
        int followed = HUD_FollowedClient(s);
        if (followed <= 0 || followed > HUD_MAX_CLIENTS)
            return;
        HUD_TeamIcon(followed - 1, icon, sizeof(icon));
        if (tags && icon[0])
            y += DrawCentredPic(cx, y, icon, colour) + 6;
        char name[HUD_PIC_NAME_MAX];
        HUD_GetClientName(followed - 1, 0, name, sizeof(name));
        DrawCentredText(cx, y - 8, name, HUD_GREEN, HUD_FONT_SMALL);
        return;
    }
    HUD_TeamIcon(me, icon, sizeof(icon));
    if (tags && icon[0])
        y += DrawCentredPic(cx, y, icon, colour) + 6;
    char text[32];
    snprintf(text, sizeof(text), "%d", s->stats[STAT_HUD_SCORE]);
    // The score is drawn slightly transparent, and full alpha is restored for the pair of numbers
    // under it.
    colour[3] = 215;
    DrawCentredText(cx, y - 8, text, colour, HUD_FONT_TITLE);
    snprintf(text, sizeof(text), "%d/%d", s->pairBytes[0], s->pairBytes[1]);
    colour[3] = 255;
    DrawCentredText(cx, y + 10, text, colour, HUD_FONT_TITLE);
}

static bool FlagDropped(const char *state) { return state[0] == 'd' || state[0] == 'D'; }

static bool CarriedBy(const char *state, int client)
{
    // The byte after 'r' is the carrier's client number plus 1, so client 0 does not end the
    // string and a bare "r" matches nobody.
    return state[0] == 'r' && (unsigned char)state[1] == client + 1;
}

void HUD_DrawCtfFlags(void)
{
    int x = HUD_DesignX(20), y1 = HUD_ScaleY(20), y2 = HUD_ScaleY(65);
    const char *blue = CL_GetConfigString(CS_HUD_FLAG_BLUE), *red = CL_GetConfigString(CS_HUD_FLAG_RED);
    char team[HUD_PIC_NAME_MAX];
    HUD_ClientTeam(cl.playernum, team, sizeof(team));
    // Team "0" is blue; any other value, including an empty one, takes the red side.
    bool blueTeam = strcmp(team, "0") == 0;
    // A team sees its own flag's state up top, and below the other flag when it carries that one.
    const char *own = blueTeam ? blue : red, *other = blueTeam ? red : blue;
    const char *dropped = blueTeam ? "pics/interface2/ctfb_hudflag_d" : "pics/interface2/ctfr_hudflag_d";
    const char *carried = blueTeam ? "pics/interface2/ctfb_hudflag_r" : "pics/interface2/ctfr_hudflag_r";
    // An own flag that is neither dropped nor carried draws nothing in the upper place.
    if (FlagDropped(own))
        HUD_DrawStretchPic(x, y1, FLAG_SIZE, FLAG_SIZE, HUD_WHITE, dropped, 0);
    else if (own[0] == 'r')
        HUD_DrawStretchPic(x, y1, FLAG_SIZE, FLAG_SIZE, HUD_WHITE, carried, 0);
    if (CarriedBy(other, cl.playernum))
        HUD_DrawStretchPic(x, y2, FLAG_SIZE, FLAG_SIZE, HUD_WHITE,
                           blueTeam ? "pics/interface2/ctfr_hudflag" : "pics/interface2/ctfb_hudflag", 0);
}

void HUD_DrawControlFlag(void)
{
    int a = HUD_DesignX(10), b = HUD_ScaleY(328);
    int c = SCR_UseAspect() ? HUD_VirtualWidth() - HUD_DesignX(50) : HUD_ScaleX(590);
    HUD_DrawStretchPic(a, b, FLAG_SIZE, FLAG_SIZE, HUD_WHITE, "pics/interface2/ctfb_hudflag", 0);
    // In this game type the two flag configstrings are printed as text, where HUD_DrawCtfFlags
    // reads them as state letters.
    HUD_DrawColorString(a + 12, b + FLAG_SIZE, CL_GetConfigString(CS_HUD_FLAG_BLUE), HUD_WHITE);
    HUD_DrawStretchPic(c, b, FLAG_SIZE, FLAG_SIZE, HUD_WHITE, "pics/interface2/ctfr_hudflag", 0);
    HUD_DrawColorString(c + 12, b + FLAG_SIZE, CL_GetConfigString(CS_HUD_FLAG_RED), HUD_WHITE);
    int y = HUD_ScaleY(40);
    for (int i = 0; i < HUD_CONTROL_POINTS; i++) {
        const char *point = CL_GetConfigString(CS_HUD_CONTROL_POINTS + i);
        // An empty point takes no row, so the ones after it move up.
        if (!point[0])
            continue;
        // The first letter picks the flag and the rest is its label: "Gabc" shows the control flag
        // over "abc". An unknown letter has no picture but still keeps its row and label.
        const char *icon = point[0] == 'B'   ? "pics/interface2/ctfb_hudflag"
                           : point[0] == 'G' ? "pics/interface2/control_flag"
                           : point[0] == 'R' ? "pics/interface2/ctfr_hudflag"
                                             : nullptr;
        if (icon)
            HUD_DrawStretchPic(a, y, FLAG_SIZE, FLAG_SIZE, HUD_WHITE, icon, 0);
        if (point[1])
            HUD_DrawColorString(a, y + FLAG_SIZE, point + 1, HUD_WHITE);
        // The step is 48 for the flag plus 12 for the label, unscaled like the flag size.
        y += CONTROL_STEP;
    }
}

static void DrawCountdown(void)
{
    int n = HUD_Countdown();
    if (!n || !HUD_ElementVisible(ANCHOR_COUNTDOWN))
        return;
    char text[64];
    // From a minute upwards the seconds are padded, so 125 reads 2:05, while 45 reads just 45.
    if (n >= 60)
        snprintf(text, sizeof(text), "Countdown : %d:%02d", n / 60, n % 60);
    else
        snprintf(text, sizeof(text), "Countdown : %d", n);
    HUD_DrawFontString(HUD_VirtualWidth() / 2 - 300, HUD_VirtualHeight() / 2 - 78, text, HUD_GREEN,
                       &hud_fonts[HUD_FONT_TITLE]);
}

// Mode 0 shows the row regardless of its mask; other modes need a bit in common with it.
static bool ModeShares(int mode, int row) { return mode == 0 || (mode & hud_anchors[row].mode_mask); }

void HUD_DrawStatus(void)
{
    if (!HUD_Ready() || !Cvar_VariableValue("scr_interface"))
        return;
    const ClientPlayerState *s = CL_CurrentPlayerState();
    int flags = s->stats[STAT_HUD_FLAGBITS], mode = HUD_Mode(s);
    bool scoped = flags & 1;
    HUD_ComputeAnchors();
    if (HUD_ElementVisible(ANCHOR_SCOPE)) {
        // Mode 16 shows the scope even without the scoped bit, with a fixed six rounds in place of
        // the player's count.
        if (mode == 16)
            HUD_DrawScope(6, cl.refdef.fov_x);
        else if (scoped)
            HUD_DrawScope(s->stats[STAT_HUD_ROUNDS], cl.refdef.fov_x);
    }
    // The scope replaces the panels and health. As the lids advance only when drawn, they stand
    // still while it is up.
    if (!scoped) {
        const HudAnchor *a = hud_anchors;
        if (HUD_ElementVisible(ANCHOR_ITEM))
            HUD_DrawAmmo(0, a[ANCHOR_ITEM].x, a[ANCHOR_ITEM].y);
        if (HUD_ElementVisible(ANCHOR_WEAPON))
            HUD_DrawAmmo(1, a[ANCHOR_WEAPON].x, a[ANCHOR_WEAPON].y);
        if (HUD_ElementVisible(ANCHOR_HEALTH))
            HUD_DrawHealthArmor(a[ANCHOR_HEALTH].x, a[ANCHOR_HEALTH].y);
    }
    DrawCountdown();
    if (HUD_ElementVisible(ANCHOR_TARGET) && (flags & 2) && !scoped)
        HUD_DrawFontString(hud_anchors[ANCHOR_TARGET].x, hud_anchors[ANCHOR_TARGET].y - 448, "Current target:",
                           HUD_WHITE, &hud_fonts[HUD_FONT_SMALL]);
    HUD_DrawStateBanner();
    HUD_DrawSubtitle();
    HUD_DrawDamageDirection();
    if (ModeShares(mode, ANCHOR_EYE))
        HUD_DrawVisibility();
    // The flags need a weapon or the active statistic to be nonzero, and mode 16 also hides the
    // control points.
    if ((s->stats[STAT_HUD_WEAPON] || s->stats[STAT_HUD_ACTIVE]) && ModeShares(mode, ANCHOR_FLAGS)) {
        if (CL_GameType() == GAME_CTF)
            HUD_DrawCtfFlags();
        else if (CL_GameType() == GAME_CONTROL && mode != 16)
            HUD_DrawControlFlag();
    }
}
