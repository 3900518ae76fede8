// The protocol-34 screen elements: the server's centre print, the crosshair picture, the speed
// meter, the debug graph with its network samples and the frame-rate meter.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/cl_parse.h"
#include "client/console.h"
#include "client/platform/vid.h"
#include "client/screen.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/movement/pmove.h"
#include "core/shared.h"

// The drawing functions below put text, fills and the crosshair on screen through this table, so
// replacing an entry redirects them all. The entries are positional: their order must match
// ScrDraw2D's members.
ScrDraw2D scr_draw = {Draw_PicScaled, Draw_PicScaledTinted, Draw_CharScaled, Draw_Fill, Draw_StretchRaw,
                      Con_DrawString,  Draw_GetPicSize};

void SCR_ResetDraw2D(void)
{
    // The same list as the initialiser above; the two have to change together, or a reset would
    // give a different table from the one at start.
    scr_draw = {Draw_PicScaled, Draw_PicScaledTinted, Draw_CharScaled, Draw_Fill, Draw_StretchRaw, Con_DrawString,
                Draw_GetPicSize};
}

// ---------------------------------------------------------------- centre print

static const int CENTER_TEXT_LEN = 1024;
static const int CENTER_LINE_CHARS = 40;
static const int CENTER_MAX_CHARS = 10000;

float scr_centertime_off;
static char center_text[CENTER_TEXT_LEN];
static float center_start;
static int center_lines;

const char *SCR_CenterText34(void) { return center_text; }

static void PrintSeparator(void)
{
    // One opening, 35 middle and one closing character plus the terminator take 38 of the 48
    // bytes.
    char line[48];
    int n = 0;
    line[n++] = '\x1d';
    for (int i = 0; i < 35; i++)
        line[n++] = '\x1e';
    line[n++] = '\x1f';
    line[n] = 0;
    Com_Printf("\n\n%s\n\n", line);
}

void SCR_CenterPrint(const char *text)
{
    // The plain variant takes over here, and the text, start time and line count kept for this
    // protocol stay as they were.
    if (CL_TalProtocol() || cls.state < ca_connected) {
        SCR_CenterPrintPlain(text);
        return;
    }
    // A null text is stored as an empty one, and a text too long for the buffer is cut.
    Com_strlcpy(center_text, text ? text : "", sizeof(center_text));
    scr_centertime_off = Cvar_VariableValue("scr_centertime");
    center_start = (float)cl.time;
    // The last line has no newline of its own, so counting starts at one: "a\nb" gives 2.
    // SCR_DrawCenterText uses the count to choose the starting height.
    center_lines = 1;
    for (const char *s = center_text; *s; s++)
        if (*s == '\n')
            center_lines++;

    // The console gets the text centred on a 40-column line between two separators.
    PrintSeparator();
    const char *s = center_text;
    for (;;) {
        int len = 0;
        while (len < CENTER_LINE_CHARS && s[len] && s[len] != '\n')
            len++;
        char line[CENTER_LINE_CHARS + 1];
        // Padding and text together never pass 40 characters, so the 41-byte line always has room
        // for the terminator. For 11 characters, pad is 14 and the text ends at 25.
        int pad = (CENTER_LINE_CHARS - len) / 2, n = 0;
        for (int i = 0; i < pad; i++)
            line[n++] = ' ';
        memcpy(line + n, s, (size_t)len);
        line[n + len] = 0;
        Com_Printf("%s\n", line);
        // Drops whatever lies past column 40: a long line is cut, not wrapped. SCR_DrawCenterText
        // does the same.
        while (*s && *s != '\n')
            s++;
        if (!*s)
            break;
        s++;
    }
    PrintSeparator();
    // Comes after the prints, so that the lines they just added do not also show as notify lines
    // over the centred text.
    Con_ClearNotify();
}

void SCR_DrawCenterText(void)
{
    float s = SCR_GetConsoleScale();
    if (s <= 0)
        return;
    int w = vid_size.width, h = vid_size.height;
    // Positions are kept in unscaled units and multiplied by s when drawn. With a height of 480
    // and s at 2, up to four lines start at 84, which is pixel 168; a longer text starts at 24,
    // pixel 48, to leave more room below.
    int y = center_lines > 4 ? (int)(48 / s) : (int)(h * 0.35f / s);
    const char *start = center_text;
    int drawn = 0;
    for (;;) {
        int len = 0;
        while (len < CENTER_LINE_CHARS && start[len] && start[len] != '\n')
            len++;
        int x = (int)((w / s - 8 * len) * 0.5f);
        for (int i = 0; i < len && drawn < CENTER_MAX_CHARS; i++, drawn++) {
            // The cast keeps characters from 128 up positive where char is signed.
            scr_draw.CharScaled((int)(x * s), (int)(y * s), (byte)start[i], s);
            x += 8;
        }
        y += 8;
        while (*start && *start != '\n')
            start++;
        if (!*start || drawn >= CENTER_MAX_CHARS)
            break;
        start++;
    }
}

// ---------------------------------------------------------------- crosshair

static char crosshair_pic[SCR_NAME_LEN];
static int crosshair_width, crosshair_height;

const char *SCR_CrosshairPic(void) { return crosshair_pic; }

static void RegisterHudPics(Cvar *crosshair)
{
    static const char *const rows[2] = {"num", "anum"};
    for (const char *row : rows) {
        for (int d = 0; d < 10; d++)
            Draw_FindPic(Com_FormatTemp("%s_%d", row, d));
        Draw_FindPic(Com_FormatTemp("%s_minus", row));
    }
    int value = crosshair ? Cvar_ToInt(crosshair->value) : 0;
    // A value out of range on either side becomes 3, so -1 also selects ch3.
    if (crosshair && (crosshair->value > 3 || crosshair->value < 0)) {
        Cvar_SetDerived(crosshair, "crosshair", "3");  // the clamp is the value's writer's
        value = 3;
    }
    // Cleared after the clamp has written the cvar, so a flag raised by that write goes too; left
    // set, it would make SCR_DrawCrosshairPic register the pictures again on each draw.
    if (crosshair)
        crosshair->modified = 0;
    snprintf(crosshair_pic, sizeof(crosshair_pic), "ch%i", value);
    // Zeroed first, so that a lookup that writes no size counts as a missing picture. The name is
    // then emptied, which SCR_DrawCrosshairPic takes as nothing to draw.
    crosshair_width = crosshair_height = 0;
    scr_draw.PicSize(&crosshair_width, &crosshair_height, crosshair_pic);
    if (crosshair_width <= 0)
        crosshair_pic[0] = 0;
}

void SCR_RegisterHudPics(void) { RegisterHudPics(Cvar_FindVar("crosshair")); }

void SCR_DrawCrosshairPic(void)
{
    Cvar *crosshair = Cvar_FindVar("crosshair");
    if (!crosshair || !crosshair->value)
        return;
    if (crosshair->modified)
        RegisterHudPics(crosshair);
    if (!crosshair_pic[0])
        return;
    float cs = Cvar_VariableValue("crosshair_scale");
    float scale;
    // A negative scale selects the default one. Otherwise it is held between 1 and the largest at
    // which a 320x240 screen fits: at 1280x720 the limit is 3, so 5 gives 3 and 0 gives 1. In a
    // window smaller than 320x240 the lower bound wins.
    if (cs < 0) {
        scale = SCR_GetDefaultScale();
    } else {
        float fit = std::min((float)vid_size.width / 320.0f, (float)vid_size.height / 240.0f);
        scale = std::max(1.0f, std::min(cs, fit));
    }
    byte rgba[4];
    const char *channels[3] = {"crosshair_color_r", "crosshair_color_g", "crosshair_color_b"};
    // Clamped before the cast, since a byte would wrap: a channel of 2.0 makes 510, which would
    // become 254 instead of 255.
    for (int i = 0; i < 3; i++)
        rgba[i] = (byte)std::clamp(Cvar_ToInt(Cvar_VariableValue(channels[i]) * 255.0), 0, 255);
    rgba[3] = 255;
    // Centred in the view rectangle, which need not be the whole window.
    int x = (int)(scr_vrect.x + (scr_vrect.width - crosshair_width * scale) * 0.5f);
    int y = (int)(scr_vrect.y + (scr_vrect.height - crosshair_height * scale) * 0.5f);
    scr_draw.PicScaledTinted(x, y, crosshair_pic, scale, rgba);
}

// ---------------------------------------------------------------- speed meter

void SCR_DrawSpeed(void)
{
    float show = Cvar_VariableValue("cl_showspeed");
    if (show < 1)
        return;
    float total = 0, horizontal = 0;
    Pmove_CurrentSpeed(&total, &horizontal);
    float s = SCR_GetConsoleScale();
    char text[64];
    if (show == 1) {
        snprintf(text, sizeof(text), "%6.2f (%6.2f) KU/s", total, horizontal);
        int len = (int)strlen(text);
        float fps = Cvar_VariableValue("cl_showfps");
        // Leaves room for the rows SCR_DrawFrameRate puts in the same corner: two above 2, one at
        // exactly 1 or 2, none between them.
        int y = fps > 2 ? (int)(20 * s) : (fps == 1 || fps == 2) ? (int)(10 * s) : 0;
        scr_draw.String(vid_size.width - (int)((8 * len + 2) * s), y, text, s);
        return;
    }
    // One step smaller than the console text, except at 1, where the subtraction would leave zero.
    float scale = s == 1 ? s : s - 1;
    snprintf(text, sizeof(text), "%6.2f", horizontal);
    int len = (int)strlen(text);
    int x = scr_vrect.x + scr_vrect.width / 2 - (int)((8 * len + 2) * scale) / 2;
    int y = (int)(scr_vrect.y + scr_vrect.height / 2 + 10 * scale);
    scr_draw.String(x, y, text, scale);
}

// ---------------------------------------------------------------- debug graph

struct GraphSample34 {
    float value;
    int color;
};
static GraphSample34 graph34[SCR_GRAPH_SAMPLES];
// Counts samples rather than slots; Ring turns it into an index.
static int graph34_counter;

int SCR_GraphCounter(void) { return graph34_counter; }
void SCR_SetGraphCounter(int count) { graph34_counter = count; }

// The remainder of a negative number is negative in C++, so the size is added and the remainder
// taken again. Index -1, which the graph asks for while the counter is 0, becomes the last slot.
static int Ring(int index) { return ((index % SCR_GRAPH_SAMPLES) + SCR_GRAPH_SAMPLES) % SCR_GRAPH_SAMPLES; }

void SCR_AddGraphSample(float value, int color)
{
    GraphSample34 &s = graph34[Ring(graph34_counter)];
    s.value = value;
    s.color = color;
    graph34_counter++;
}

void CL_AddNetgraph(void)
{
    if (CL_TalProtocol() || cls.state < ca_connected) {
        CL_Tal_AddNetgraph();
        return;
    }
    // Those graphs share the one ring, so network samples stay out while either is on.
    if (Cvar_VariableValue("debuggraph") || Cvar_VariableValue("timegraph"))
        return;
    // One full-height sample for each dropped packet, stopping at the ring's size, past which they
    // would only overwrite each other.
    for (int i = 0; i < cls.netchan.dropped && i < SCR_GRAPH_SAMPLES; i++)
        SCR_AddGraphSample(30, 0x40);
    for (int i = 0; i < cl.suppress_count && i < SCR_GRAPH_SAMPLES; i++)
        SCR_AddGraphSample(30, 0xdf);
    int sent = cl.cmd_time[cls.netchan.incoming_acknowledged & CL_CMD_MASK];
    // A delay of 150 ms gives 5; from 900 ms on it stays at 30, the height of a dropped packet.
    float ping = std::min((cls.realtime - sent) / 30.0f, 30.0f);
    SCR_AddGraphSample(ping, 0xd0);
}

void SCR_DrawDebugGraph(void)
{
    // A graph height below 1 would divide by zero.
    float heightValue = Cvar_VariableValue("graphheight");
    int g = std::max(1, Cvar_ToInt(heightValue));
    float scale = Cvar_VariableValue("graphscale"), shift = Cvar_VariableValue("graphshift");
    int bottom = scr_vrect.y + scr_vrect.height;
    scr_draw.Fill(scr_vrect.x, bottom - g, scr_vrect.width, g, 8);
    for (int a = 0; a < scr_vrect.width; a++) {
        // Column 0 is the newest sample, at the right edge, and older ones run left. A view wider
        // than the ring shows the samples again.
        const GraphSample34 &s = graph34[Ring(graph34_counter - 1 - a)];
        float v = s.value * scale + shift;
        // Bars wrap at the graph height instead of being clipped. With g at 32, a value of 70
        // draws 6, and -40 is first raised by 64 to 24.
        if (v < 0)
            v += g * (1 - (int)(v / g));
        int bar = (((int)v % g) + g) % g;
        scr_draw.Fill(scr_vrect.x + scr_vrect.width - 1 - a, bottom - bar, 1, bar, s.color);
    }
}

// ---------------------------------------------------------------- frame-rate meter

static int fps_samples[SCR_FPS_SAMPLES];
static int fps_index;
static int64_t fps_last;

void SCR_DrawFrameRate(void)
{
    float show = Cvar_VariableValue("cl_showfps");
    if (show < 1)
        return;
    int64_t now = Sys_TimeMicros();
    // The first call has no earlier time to measure from and only stores its own. The cap keeps a
    // very long gap within an int.
    if (fps_last)
        fps_samples[fps_index++ % SCR_FPS_SAMPLES] = (int)std::min<int64_t>(now - fps_last, 0x7fffffff);
    fps_last = now;
    // Values between 1 and 2 collect samples without showing them.
    if (show > 1 && show < 2)
        return;
    int64_t sum = 0;
    int count = 0, longest = 0, shortest = 0x7fffffff;
    for (int t : fps_samples) {
        // Slots not yet filled are still zero and must not count as frames.
        if (t <= 0)
            continue;
        sum += t;
        count++;
        longest = std::max(longest, t);
        shortest = std::min(shortest, t);
    }
    if (!count)
        return;  // no sample yet: nothing to divide by
    int64_t average = std::max<int64_t>(1, sum / count);
    float s = SCR_GetConsoleScale();
    char text[128];
    auto right = [&](const char *t, int y) {
        scr_draw.String(vid_size.width - (int)((8 * (int)strlen(t) + 2) * s), y, t, s);
    };
    if (show == 1) {
        snprintf(text, sizeof(text), "%3.2ffps", 1000000.0 / average);
        right(text, 0);
        return;
    }
    // The longest frame gives the lowest rate, so Min divides by longest and Max by shortest:
    // 20000 microseconds is 50 fps.
    snprintf(text, sizeof(text), "Min: %7.2ffps, Max: %7.2ffps, Avg: %7.2ffps", 1000000.0 / longest,
             1000000.0 / shortest, 1000000.0 / average);
    right(text, 0);
    if (show > 2) {
        snprintf(text, sizeof(text), "Max: %5.2fms, Min: %5.2fms, Avg: %5.2fms", longest / 1000.0, shortest / 1000.0,
                 (double)sum / count / 1000.0);
        right(text, (int)(10 * s));
    }
}
