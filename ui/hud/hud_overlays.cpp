// HUD_ overlays outside the panels: the sniper scope, the crosshair, letterbox and monitor
// views, the damage direction arc, name tags over other players and subtitles.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/cl_parse.h"
#include "client/platform/input_sdl.h"
#include "client/platform/vid.h"
#include "client/screen.h"
#include "client/view.h"
#include "core/collision/cmodel.h"
#include "core/cvar.h"
#include "ui/hud/hud_local.h"

// Draws effects that lie across the whole view, taking input from the current player state, cvars
// and configstrings. Three things are kept between frames: the resolved crosshair picture, the
// last damage hit and the last subtitle. Hits and subtitles carry a cls.realtime stamp, and their
// age decides how they fade and when they stop. The status bar draws the scope, subtitle and
// damage arc, while crosshair, monitor and name tags check HUD_Ready for themselves.
// HUD_ClearOverlays empties the kept state and has the crosshair resolved again.
static const int DAMAGE_SHOW_MS = 1000;
static const int DAMAGE_FLAG = 0x4000;
static const float DAMAGE_STEP = 0.07f;  // radians per arc segment
static const int SUBTITLE_SHOW_MS = 3000, SUBTITLE_FADE_MS = 1000;
static const float TAG_RANGE = 1024;
static const int TAG_TRACE_MASK = 3;  // solid and window
static const uint32_t TAG_DEFAULT_COLOUR = 0xffffffffu;
static const byte TAG_GREEN[4] = {0, 255, 0, 255}, TAG_RED[4] = {255, 0, 0, 255};

static char crosshair_pic[HUD_PIC_NAME_MAX];
// The angle is a world yaw in degrees, not a screen direction, so the arc swings round as the
// player turns. Without seen, the zeroed state would pass for a hit at time 0 during the clock's
// first second.
static struct {
    bool seen;
    int time;
    float angle;
} damage;
static struct {
    char text[HUD_SUBTITLE_MAX];
    int time;
} subtitle;

void HUD_ClearOverlays(void)
{
    crosshair_pic[0] = 0;
    damage = {};
    subtitle = {};
    if (Cvar *c = Cvar_FindVar("crosshair"))
        c->modified = 1;  // the picture is built again from the cvar
}

// ---------------------------------------------------------------- scope

static void Stretch(int x, int y, int w, int h, const char *name, int orientation)
{
    HUD_DrawStretchPic(x, y, w, h, HUD_GREEN, name, orientation);
}

// The rounds column; a count from the server may be far beyond what fits, so only the rounds
// that land on screen are drawn.
static void DrawScopeRounds(int n, int k, int R)
{
    int h = HUD_VirtualHeight(), size = HUD_ScaleY(16);
    // The last round sits 20 units below R and each earlier one 20 higher: with n = 6 the offsets
    // run from -80 to 20. At most 2h + 4 rounds are visited however large n is, and a count of
    // zero or less draws nothing.
    for (int i = std::max(0, n - 2 * h - 4); i < n; i++) {
        int y = R + HUD_ScaleY(40 - 20 * n + 20 * i);
        if (y + size <= 0 || y >= h)
            continue;
        Stretch(k + HUD_DesignX(160), y, HUD_DesignX(64), size, "pics/scope/bullet", 0);
    }
}

void HUD_DrawScope(int n, float fov)
{
    int W = HUD_VirtualWidth(), H = HUD_VirtualHeight(), cx = W / 2, cy = H / 2;
    // Maps a field of view of 5 to 60 degrees onto 0 to 1, so a smaller z means a stronger zoom.
    // Values outside that range are not clamped here.
    float z = (fov - 5) / 55;
    int a, g, e, k;
    if (SCR_UseAspect()) {
        a = HUD_DesignX(128), g = HUD_DesignX(125), e = HUD_DesignX(2), k = cx + HUD_DesignX(80);
    } else {
        // These fractions are the same design lengths on a 640-wide screen: 0.2 is 128 units and
        // 0.625 is 400, which equals the centre plus 80.
        a = (int)(0.2f * W), g = (int)(0.1953f * W), e = (int)(0.003125f * W), k = (int)(0.625f * W);
    }
    int A = (int)(0.2667f * H), G = (int)(0.2604f * H), E2 = (int)(0.004167f * H), E4 = (int)(0.008333f * H);
    int R = (int)(0.6667f * H);
    const char *reticle = "pics/scope/reticle", *vignette = "pics/scope/vinette", *arrow = "pics/scope/big_arrow";
    Stretch(cx - a, cy - 8, a, 16, reticle, 0);
    // A negative width or height starts at the far edge and runs back, so one picture serves both
    // halves of the reticle and, below, all four corners of the vignette.
    Stretch(cx + a, cy - 8, -a, 16, reticle, 0);
    Stretch(cx - 8, cy, 16, -A, reticle, 1);
    Stretch(cx - 8, cy, 16, A, reticle, 1);
    HUD_FillRect(cx, cy, 1, 1, HUD_GREEN);
    Stretch(0, 0, cx, cy, vignette, 0);
    Stretch(W, 0, -cx, cy, vignette, 0);
    Stretch(0, H, cx, -cy, vignette, 0);
    Stretch(W, H, -cx, -cy, vignette, 0);
    DrawScopeRounds(n, k, R);
    // C++ keeps the sign of a remainder, so 4 is added and the remainder taken again to stay
    // within 0 to 3. A field of view of 4 gives -1, then 3, and picks arrows128_4; 32.5 gives 50,
    // then 2, and picks arrows128_3.
    int m = ((int)(z * 100) % 4 + 4) % 4;
    char arrows[HUD_PIC_NAME_MAX];
    snprintf(arrows, sizeof(arrows), "pics/scope/arrows128_%d", m + 1);
    Stretch(cx - g, cy - G, a, A, arrows, 0);
    Stretch(cx - g, cy - E4, a, A, arrows, 1);
    Stretch(cx, cy - E2, g, G, arrows, 2);
    Stretch(cx - e, cy - G, a, A, arrows, 3);
    Stretch(cx - HUD_DesignX(7), cy - HUD_ScaleY(135), HUD_DesignX(16), HUD_ScaleY(32), arrow, 0);
    Stretch(cx - HUD_DesignX(8), cy + HUD_ScaleY(102), HUD_DesignX(16), HUD_ScaleY(32), arrow, 2);
    Stretch(cx - HUD_DesignX(134), cy - HUD_ScaleY(8), HUD_DesignX(32), HUD_ScaleY(16), arrow, 1);
    Stretch(cx + HUD_DesignX(103), cy - HUD_ScaleY(7), HUD_DesignX(32), HUD_ScaleY(16), arrow, 3);
    char text[32];
    // The label runs from "x 06" at 60 degrees to "x 21" at 5 degrees.
    snprintf(text, sizeof(text), "x %.2d", (int)((1 - z) * 15 + 6));
    HUD_DrawFontString(cx - HUD_DesignX(300), cy - HUD_ScaleY(70) - 8, text, HUD_GREEN, &hud_fonts[HUD_FONT_SMALL]);
    // The pointer slides along the gauge with the zoom: at a height of 480 it is 62 above the
    // centre when z is 0 and 48 below when z is 1.
    Stretch(cx - HUD_DesignX(290), cy - (int)((110 * z - 62) * H / -480), HUD_DesignX(26), HUD_ScaleY(12), arrow, 3);
    Stretch(cx - HUD_DesignX(300), cy - HUD_ScaleY(64), HUD_DesignX(16), HUD_ScaleY(128), "pics/scope/gauge", 0);
}

// ---------------------------------------------------------------- crosshair and monitor

void HUD_DrawCrosshair(void)
{
    if (!HUD_Ready() || IN_TouchDrawsCrosshair())
        return;
    Cvar *var = Cvar_FindVar("crosshair");
    if (!var)
        return;
    // The picture name is rebuilt only after a change to a nonzero value. At 0 the modified mark
    // stays set, and the check further down hides the crosshair.
    if (var->modified && var->value != 0) {
        if (var->value > 4 || var->value < 0)
            var->value = 4;
        var->modified = 0;
        snprintf(crosshair_pic, sizeof(crosshair_pic), "pics/menus/status/ch%d", Cvar_ToInt(var->value));
        int w, h;
        // A picture without a size clears the name, so nothing is drawn until the cvar is marked
        // modified again.
        HUD_GetPicSize(&w, &h, crosshair_pic);
        if (w <= 0 || h <= 0)
            crosshair_pic[0] = 0;
    }
    const ClientPlayerState *s = CL_CurrentPlayerState();
    int flags = s->stats[STAT_HUD_FLAGBITS], mode = HUD_Mode(s);
    if (!crosshair_pic[0] || var->value == 0 || (flags & 0x800) || !s->stats[STAT_HUD_WEAPON] || mode == 2 ||
        mode == 4 || mode == 16)
        return;
    const byte *colour = HUD_WHITE;
    // Bit 0x10 turns colouring on and 0x20 then chooses green over red; 0x20 alone leaves the
    // crosshair white.
    if (flags & 0x10)
        colour = flags & 0x20 ? HUD_GREEN : HUD_RED;
    int w, h;
    HUD_GetPicSize(&w, &h, crosshair_pic);
    HUD_DrawPicColor((HUD_VirtualWidth() - w) / 2, (HUD_VirtualHeight() - h) / 2, crosshair_pic, colour);
}

void HUD_DrawMonitor(void)
{
    if (!HUD_Ready())
        return;
    int W = HUD_VirtualWidth(), H = HUD_VirtualHeight(), cx = W / 2, cy = H / 2;
    int mode = HUD_Mode(CL_CurrentPlayerState());
    if (mode == 2) {
        // Multiplying first matters, because 48 / 480 in integers would be 0. Each bar is a tenth
        // of the height.
        int g = H * 48 / 480;
        HUD_FillRect(0, 0, W, g, HUD_BLACK);
        HUD_FillRect(0, H - g, W, g, HUD_BLACK);
    } else if (mode == 4) {
        const char *pic = "pics/monitor/monitor";
        HUD_DrawStretchPic(0, 0, cx, cy, HUD_WHITE, pic, 0);
        HUD_DrawStretchPic(W, 0, -cx, cy, HUD_WHITE, pic, 0);
        HUD_DrawStretchPic(0, H, cx, -cy, HUD_WHITE, pic, 0);
        HUD_DrawStretchPic(W, H, -cx, -cy, HUD_WHITE, pic, 0);
    }
}

// ---------------------------------------------------------------- damage direction

void HUD_DrawDamageDirection(void)
{
    int now = cls.realtime;
    int value = CL_CurrentPlayerState()->stats[STAT_HUD_DAMAGE];
    // Bits 7 to 13 hold the yaw in 128 steps of 2.8125 degrees: 0x5000 has the flag set and step
    // 32, which is 90 degrees. While the flag stays set the stamp is renewed on every draw, so the
    // fade starts once it clears.
    if (value & DAMAGE_FLAG) {
        damage = {true, now, ((value >> 7) & 127) * 2.8125f};
    }
    // A nonzero cvar value replaces the hit with that yaw and keeps it fresh.
    float test = Cvar_VariableValue("cl_dv_dmgtest");
    if (test != 0)
        damage = {true, now, test};
    if (!damage.seen || now - damage.time > DAMAGE_SHOW_MS)
        return;
    // Relative to the view, 0 is the top of the circle and positive angles go left, as yaw grows
    // anticlockwise.
    float a = (damage.angle - cl.refdef.view_angles[1]) * (float)M_PI / 180;
    // Opacity falls in a straight line from 200 at the hit to 100 after half a second and 0 at the
    // end.
    int alpha = std::clamp((damage.time - now + DAMAGE_SHOW_MS) * 200 / DAMAGE_SHOW_MS, 0, 255);
    int H = HUD_VirtualHeight();
    float r = H * 0.16f, width = H * 0.008f, cx = (float)(HUD_VirtualWidth() / 2), cy = (float)(H / 2);
    byte colour[4] = {230, 20, 10, (byte)alpha};
    // Six segments from -3 to +3 steps centre the arc on the angle, 0.21 radians to either side.
    for (int i = -3; i <= 2; i++) {
        float b0 = a + DAMAGE_STEP * i, b1 = a + DAMAGE_STEP * (i + 1);
        HUD_DrawLine(cx - std::sin(b0) * r, cy - std::cos(b0) * r, cx - std::sin(b1) * r, cy - std::cos(b1) * r,
                     width, colour);
    }
}

// ---------------------------------------------------------------- name tags

static bool SafeIconName(const char *name)
{
    // The name comes from a configstring and is appended to a picture path, so empty names, "..",
    // colons and a leading slash or backslash are refused.
    return name[0] && !strstr(name, "..") && !strchr(name, ':') && name[0] != '/' && name[0] != '\\';
}

// Whether the point is near, in front and in sight of the view.
static bool InSight(const vec3_t p, float cosine)
{
    vec3_t d;
    for (int k = 0; k < 3; k++)
        d[k] = p[k] - cl.refdef.view_origin[k];
    float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len > TAG_RANGE)
        return false;
    // The dot product over the length is the cosine of the angle off the view axis, so a smaller
    // value lies outside the cone. Length 0 skips the test to avoid dividing by zero.
    if (len > 0 && (d[0] * cl.v_forward[0] + d[1] * cl.v_forward[1] + d[2] * cl.v_forward[2]) / len < cosine)
        return false;
    vec3_t zero = {0, 0, 0};
    Trace tr;
    // The trace comes last because it costs the most. An empty box makes it a plain line, and a
    // fraction of 1 means it reached the point unblocked.
    CM_BoxTrace(&tr, cl.refdef.view_origin, p, zero, zero, 0, TAG_TRACE_MASK);
    return tr.fraction >= 1;
}

// Fills icon with a picture path, or leaves it empty for no icon, and returns the colour to draw
// it in.
static uint32_t TagIcon(int i, bool tags, char *icon, int size)
{
    icon[0] = 0;
    if (tags) {
        HUD_TeamIcon(i, icon, size);
        if (!icon[0])
            return TAG_DEFAULT_COLOUR;
        if (HUD_TeamGame())
            return HUD_ColourValue(HUD_TeamColour(i));
        // Outside team games, players whose field 1 matches the local player's, ignoring case, are
        // green and the others red.
        char mine[CL_CONFIGSTRING_LEN], theirs[CL_CONFIGSTRING_LEN];
        HUD_GetClientName(cl.playernum, 1, mine, sizeof(mine));
        HUD_GetClientName(i, 1, theirs, sizeof(theirs));
        return HUD_ColourValue(strcasecmp(mine, theirs) == 0 ? TAG_GREEN : TAG_RED);
    }
    int v = HUD_ClientTag(i);
    const char *name = v > 0 ? CL_GetConfigString(CS_HUD_ICONS + v) : "";
    if (SafeIconName(name))
        snprintf(icon, (size_t)size, "pics/dmicons/%s", name);
    return TAG_DEFAULT_COLOUR;
}

void HUD_DrawPlayerTags(void)
{
    TalRefExports *t = HUD_GetTalRefExports();
    const ClientPlayerState *s = CL_CurrentPlayerState();
    if (!HUD_Ready() || (s->stats[STAT_HUD_FLAGBITS] & 0x800) || !t || !t->TalDrawModelIcon)
        return;
    RefServerNames server_names;  // the icons come from the server's configstrings and the players' teams
    bool tags = atoi(CL_GetConfigString(CS_HUD_NAMETAGS)) != 0;
    bool names = Cvar_VariableValue("shownames") != 0 || atoi(CL_GetConfigString(CS_HUD_SHOWNAMES)) != 0;
    bool watching = HUD_Watching(s);
    // Half the horizontal field of view bounds the cone, hence 360 rather than 180: 90 degrees
    // gives the cosine of 45, about 0.707.
    float cosine = std::cos(cl.refdef.fov_x * (float)M_PI / 360);
    int count = std::clamp(atoi(CL_GetConfigString(CS_HUD_MAXCLIENTS)), 0, HUD_MAX_CLIENTS);
    for (int i = 0; i < count; i++) {
        if (i == cl.playernum || !CL_GetConfigString(CS_HUD_PLAYERS + i)[0])
            continue;
        // Client i is entity i + 1. An entity not updated in the current server frame holds an old
        // position, so it gets no tag.
        ClientEntity *ent = CL_GetClientEntity(i + 1);
        if (!ent || ent->serverframe != cl.frame.serverframe)
            continue;
        vec3_t mins, maxs, p;
        CL_DecodeSolid(ent->current.solid, mins, maxs);
        for (int k = 0; k < 3; k++)
            p[k] = ent->current.origin[k];
        // Sight is tested against the middle of the box, while the tag itself goes 2 units above
        // its top. With mins -24 and maxs 32 that is origin + 4 and origin + 34.
        p[2] += (mins[2] + maxs[2]) / 2;
        if (!InSight(p, cosine))
            continue;
        char icon[HUD_PIC_NAME_MAX + CL_CONFIGSTRING_LEN] = "";
        uint32_t colour = watching ? TAG_DEFAULT_COLOUR : TagIcon(i, tags, icon, sizeof(icon));
        char name[CL_CONFIGSTRING_LEN];
        HUD_GetClientName(i, 0, name, sizeof(name));
        p[2] = ent->current.origin[2] + maxs[2] + 2;
        t->TalDrawModelIcon(p, names ? name : nullptr, icon[0] ? icon : nullptr, colour);
    }
}

// ---------------------------------------------------------------- subtitles

void HUD_SetSubtitle(const char *text)
{
    int n = 0;
    // Null counts as empty text, which hides the current subtitle. Line breaks are dropped without
    // a space, and anything past 127 characters is cut.
    for (const char *p = text ? text : ""; *p && n < HUD_SUBTITLE_MAX - 1; p++)
        if (*p != '\r' && *p != '\n')
            subtitle.text[n++] = *p;
    subtitle.text[n] = 0;
    subtitle.time = cls.realtime;
}

void HUD_DrawSubtitle(void)
{
    int t = cls.realtime - subtitle.time;
    if (!subtitle.text[0] || t > SUBTITLE_SHOW_MS || t < 0)
        return;
    byte text[4] = {255, 255, 255, 255}, shadow[4] = {0, 0, 0, 200};
    // Full strength lasts 2000 ms, then both alphas fall to 0 together: at 2500 ms the text has
    // 127 and the shadow 100.
    if (t > SUBTITLE_SHOW_MS - SUBTITLE_FADE_MS) {
        text[3] = (byte)((SUBTITLE_SHOW_MS - t) * 255 / SUBTITLE_FADE_MS);
        shadow[3] = (byte)((SUBTITLE_SHOW_MS - t) * 200 / SUBTITLE_FADE_MS);
    }
    const TalFontRecord *medium = &hud_fonts[HUD_FONT_MEDIUM];
    int W = HUD_VirtualWidth(), y = HUD_VirtualHeight() / 4;
    int width = HUD_StringWidth(subtitle.text, HUD_FONT_MEDIUM);
    // The shadow goes first so that the text covers it, 2 units up and to the left.
    HUD_DrawFontString((W - width) / 2 + 2, y + 2, subtitle.text, shadow, medium);
    HUD_DrawCentredString(y, subtitle.text, text, medium);
}
