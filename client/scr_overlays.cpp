// The Tal screen's 2D layer: the HUD calls, the centre print, banner and typewriter, the debug
// graph and net icon, the frame meter and diagnostic lines, frame captures, and the loading
// progress of the menus.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/cl_record.h"
#include "client/cl_strings.h"
#include "client/console.h"
#include "client/screen.h"
#include "client/view.h"
#include "client/platform/input_sdl.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "server/sv_save.h"
#include "ui/hud.h"
#include "ui/menu.h"

// Draws what lies over the 3D view and does the work due at the end of a frame. Setters store a
// message, banner or cinematic text with its timing, and SCR_DrawHud later draws whichever are
// still running, switching between HUD, console and unscaled coordinates as it goes. Graph samples
// go into a ring shared by the time, engine and network graphs. SCR_EndFrame then serves the frame
// meter, diagnostic lines, requested captures and the save thumbnail, while SCR_FrameShown writes
// a running frame dump. SCR_InitOverlays registers the cvars and commands these parts read.
static const int BANNER_TEXT_MAX = 255;
static const int TYPEWRITER_MAX = 1023;
static const int FRAME_METER = 10;
static const int GRAPH_SAMPLES = 1024;
static const int GRAPH_PIXELS_MAX = 16384;  // a bar or graph no screen is wider or taller than
static const int GRAPH_SEGMENTS = 5;
static const int NET_ICON_BACKLOG = 62;
static const int LOADING_REDRAW_MS = 50;
static const int PAUSE_TEXT_ID = 1032;
static const int STAT_LAYOUT_FLAGS = 9;
static const int STAT_HUD_FLAGS = 8;
static const int CAMERA_CINEMATIC = 2;
static const int TGA_HEADER = 18;
static const int FRAME_DUMP_MAX = 1000;  // frames one dump writes at most

// Colour words hold the bytes r, g, b, a from the lowest up.
static constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }
static const uint32_t GRAPH_FRAMETIME = Rgba(255, 0, 0, 127);
static const uint32_t GRAPH_DROPPED = Rgba(64, 0, 0, 127);
static const uint32_t GRAPH_SUPPRESSED = Rgba(223, 0, 0, 127);
static const uint32_t GRAPH_PING = Rgba(208, 0, 0, 127);
// One colour for each of the four values that make up a host_speeds sample, in the same order.
static const uint32_t GRAPH_ENGINE[4] = {Rgba(255, 0, 0, 159), Rgba(0, 255, 0, 159), Rgba(0, 0, 255, 159),
                                         Rgba(255, 0, 255, 159)};

// The message already broken into lines. A count of 0 means none; kind 0 places it as a centre
// print, other kinds as a subtitle.
static struct {
    char lines[SCR_CENTER_LINES][SCR_CENTER_LINE_LEN];
    int count;
    int kind;
    int end;  // realtime ms
} center;

// A duration of 0 means no banner. x and y are percentages of the space the picture leaves free,
// the times are in seconds, and start is in realtime milliseconds.
static struct {
    float x, y, duration, fadein, fadeout;
    int r, g, b;
    char picture[SCR_NAME_LEN];
    int start;
} banner;

// shown is the number of characters drawn the last time, kept to notice when a new one appears.
static struct {
    char text[TYPEWRITER_MAX + 1];
    int length;
    int y, speed;
    int end;    // realtime ms; 0 none
    int start;  // client time ms; -1 not started
    int shown;
} typewriter;

// A ring of the latest frame times in seconds, indexed by frame_counter modulo its size.
static float frame_times[FRAME_METER];
static int frame_counter;
// Name of a picture asked for by the dvshot command, held until FrameCaptures takes it; empty when
// nothing is pending.
static char shot_request[SCR_NAME_LEN];
// The last server frame looked at for cl_dvshotframes. Several client frames can show one server
// frame, and this keeps it from being captured twice.
static int shot_last_frame = -1;
static struct {
    char prefix[SCR_NAME_LEN];  // "" while no dump runs
    int written;
    int after_left;  // frames without the loading page still to write once it has been seen
    bool load_seen;
} frame_dump;
// The fraction and time SCR_SetLoadingProgress compares with to decide on a redraw.
static float load_last_fraction;
static int load_last_redraw;

// One column of the graph, its first count segments stacked from the bottom up.
struct GraphSample {
    int32_t count;
    float values[GRAPH_SEGMENTS];
    uint32_t colours[GRAPH_SEGMENTS];
};
// graph_current counts samples and is masked to find the slot, so GRAPH_SAMPLES must stay a power
// of two.
static GraphSample graph[GRAPH_SAMPLES];
static int graph_current;

// ---------------------------------------------------------------- helpers

static int TextWidth(void) { return (int)(vid_size.width / HUD_TextScale()); }
static int TextHeight(void) { return (int)(vid_size.height / HUD_TextScale()); }
static int CameraMode(void) { return CL_CurrentPlayerState()->remoteViewActive; }

// Names written or executed on a cvar's or command's word stay inside the game's folders and
// on one command line.
static bool SafeName(const char *what, const char *name)
{
    bool control = false;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        control |= *p < ' ' || *p == 127;
    // Two dots could climb out of the folder, and a leading slash, a backslash or a colon could
    // name another place. A semicolon, quote or control character could end or split the exec
    // command built from the name. A slash further in is allowed, so subfolders work.
    if (!control && !strstr(name, "..") && name[0] != '/' && !strpbrk(name, "\\:;\""))
        return true;
    Com_Printf("%s: refused name \"%s\"\n", what, name);
    return false;
}

// Overwrites the oldest sample once the ring is full. Segments beyond GRAPH_SEGMENTS are dropped,
// and slots past count keep old values that the drawing does not read.
static void AddSample(int count, const float *values, const uint32_t *colours)
{
    GraphSample &s = graph[graph_current & (GRAPH_SAMPLES - 1)];
    s.count = std::min(count, GRAPH_SEGMENTS);
    for (int i = 0; i < s.count; i++) {
        s.values[i] = values[i];
        s.colours[i] = colours[i];
    }
    graph_current++;
}

static void AddOne(float value, uint32_t colour) { AddSample(1, &value, &colour); }

static void Separator(void)
{
    // Two newlines, the left end, 35 middle pieces, the right end, two newlines and the
    // terminator: 42 bytes, which the writes below fill exactly.
    char line[2 + 1 + 35 + 1 + 2 + 1];
    char *p = line;
    *p++ = '\n';
    *p++ = '\n';
    *p++ = '\x1d';
    for (int i = 0; i < 35; i++)
        *p++ = '\x1e';
    *p++ = '\x1f';
    *p++ = '\n';
    *p++ = '\n';
    *p = 0;
    Com_Printf("%s", line);
}

// ---------------------------------------------------------------- centre print, banner, typewriter

void SCR_Tal_CenterPrint(const char *text, int kind)
{
    // Cleared before anything else, so an empty or null text takes down the message on screen.
    center.count = 0;
    if (!text || !*text) {
        center.end = 0;
        return;
    }
    // Characters per row, less a margin that is small in cinematics: a text width of 640 gives 76
    // there and 46 otherwise. The clamp keeps at least 8 and leaves room for the terminator.
    int width = TextWidth() / 8 - (CameraMode() == CAMERA_CINEMATIC ? 4 : 34);
    width = std::max(8, std::min(width, SCR_CENTER_LINE_LEN - 1));
    Separator();
    Com_Printf("%s\n", text);
    Separator();
    // Comes after the prints, so that the message just put on the console does not also stay among
    // the notify lines.
    Con_ClearNotify();

    // Blanks stand in for the number of words when the display time is worked out; they are
    // counted over the whole text, including what does not fit in SCR_CENTER_LINES.
    int blanks = 0;
    for (const char *p = text; *p; p++)
        blanks += *p == ' ';
    const char *p = text;
    while (*p && center.count < SCR_CENTER_LINES) {
        int n = 0;
        while (p[n] && p[n] != '\n' && n < width)
            n++;
        int len = n;
        // Goes back to the last blank of the row. With a width of 8, "hello world" would be cut
        // after "wo"; b stops at 5, so the rows are "hello" and "world". A word with no blank
        // before it is cut at the width.
        if (n == width && p[n] && p[n] != '\n' && p[n] != ' ') {  // cut inside a word
            int b = n - 1;
            while (b > 0 && p[b] != ' ')
                b--;
            if (b > 0)
                len = b;
        }
        memcpy(center.lines[center.count], p, (size_t)len);
        center.lines[center.count][len] = 0;
        center.count++;
        p += len;
        // Takes one separator only, so two newlines in a row leave an empty line.
        if (*p == '\n' || *p == ' ')
            p++;
    }
    center.kind = kind;
    // Ten blanks on two lines with scr_centertime at 2.5 stay for about 2 + 2.5 + 1.6 = 6.1
    // seconds.
    float seconds = blanks * 0.2f + Cvar_VariableValue("scr_centertime") + center.count * 0.8f;
    center.end = cls.realtime + (int)(seconds * 1000);
}

void SCR_CenterPrintPlain(const char *text) { SCR_Tal_CenterPrint(text, 0); }
void SCR_CenterPrintSubtitle(const char *text) { SCR_Tal_CenterPrint(text, 1); }

int SCR_CenterLineCount(void) { return center.count; }
const char *SCR_CenterLine(int line) { return line >= 0 && line < center.count ? center.lines[line] : ""; }
int SCR_CenterEndTime(void) { return center.end; }

// Each overlay is ended through the field its own drawing tests first; the texts themselves stay
// in place.
void SCR_ClearOverlays(void)
{
    center.count = 0;
    typewriter.end = 0;
    banner.duration = 0;
}

// Takes nine fields separated by semicolons: x, y, duration, fade-in, fade-out, red, green, blue
// and picture. Fewer than nine, as with an empty or null text, ends the banner.
void SCR_SetBanner(const char *text)
{
    char copy[BANNER_TEXT_MAX + 1];
    Com_strlcpy(copy, text ? text : "", sizeof(copy));
    char *fields[9];
    int n = 0;
    fields[n++] = copy;
    // Splits the copy in place and stops once nine fields are found, so fields cannot be overrun.
    for (char *p = copy; *p && n < 9; p++)
        if (*p == ';') {
            *p = 0;
            fields[n++] = p + 1;
        }
    if (n < 9) {
        banner.duration = 0;
        return;
    }
    // The split stopped at the ninth field, which may still hold a semicolon and further text.
    if (char *end = strchr(fields[8], ';'))
        *end = 0;
    banner.x = (float)atof(fields[0]);
    banner.y = (float)atof(fields[1]);
    banner.duration = (float)atof(fields[2]);
    banner.fadein = (float)atof(fields[3]);
    banner.fadeout = (float)atof(fields[4]);
    banner.r = atoi(fields[5]);
    banner.g = atoi(fields[6]);
    banner.b = atoi(fields[7]);
    Com_sprintf(banner.picture, sizeof(banner.picture), "pics/%s", fields[8]);
    banner.start = cls.realtime;
}

// Returns the opacity from 0 to 255, or -1 without a banner. It also switches an expired banner
// off, so asking changes state.
int SCR_BannerAlpha(void)
{
    if (banner.duration <= 0)
        return -1;
    float elapsed = (float)(cls.realtime - banner.start) / 1000.0f;  // exact at whole seconds
    float left = banner.duration - elapsed;
    if (left <= 0) {
        banner.duration = 0;
        return -1;
    }
    // Half a second into a 2 second fade-in gives 0.5 * 255 / 2, truncated to 63. Where the two
    // fades overlap, the fade-in decides.
    float alpha = 255;
    if (banner.fadein > 0 && elapsed < banner.fadein)
        alpha = elapsed * 255 / banner.fadein;
    else if (banner.fadeout > 0 && left < banner.fadeout)
        alpha = left * 255 / banner.fadeout;
    return (int)alpha;
}

void SCR_SetCinematicText(int first, int y, int speed, const char *text)
{
    Com_strlcpy(typewriter.text, text ? text : "", sizeof(typewriter.text));
    typewriter.length = (int)strlen(typewriter.text);
    typewriter.y = y;
    typewriter.speed = speed;
    // The typing clock starts at the first frame that draws the text, in client time, whereas the
    // end below is counted from now in real time.
    typewriter.start = -1;
    typewriter.shown = 0;
    // Forty characters with cinem_centertime at 2.5 last 4 + 2.5 = 6.5 seconds.
    float seconds = typewriter.length * 0.1f + Cvar_VariableValue("cinem_centertime");
    typewriter.end = cls.realtime + (int)(seconds * 1000);
}

bool SCR_TypewriterActive(void) { return typewriter.end != 0; }

// Lines the first count characters take when rows wrap at columns; at least 1.
static int TypewriterLines(int count, int columns)
{
    // Must wrap exactly as the drawing loop in SCR_DrawCinematicText does, since the text's height
    // is worked out from it. A row that fills up opens the next at once, so 16 characters at 16
    // columns count as two lines.
    int lines = 1, column = 0;
    for (int i = 0; i < count; i++) {
        if (typewriter.text[i] == '\n' || ++column >= columns) {
            lines++;
            column = 0;
        }
    }
    return lines;
}

// Types the text out at a rate set by speed, redrawing all characters due so far each frame. The
// block is placed by its full length, so it does not move while rows are added.
static void SCR_DrawCinematicText(void)
{
    if (!typewriter.end || cls.realtime >= typewriter.end)
        return;
    // Leaving the cinematic camera or the active state ends the text for good; it does not resume
    // when the camera returns.
    if (cls.state != ca_active || CameraMode() != CAMERA_CINEMATIC) {
        typewriter.end = 0;
        return;
    }
    int w = TextWidth(), h = TextHeight();
    int columns = std::max(16, std::min((w - 20) / 8, 104));
    // Milliseconds per character: 90 for a speed below 1, 50 for speed 5, and never under 10,
    // which speeds 9 and above all give.
    int step = typewriter.speed < 1 ? 90 : std::max(10, 10 * (10 - std::min(typewriter.speed, 10)));
    if (typewriter.start == -1)
        typewriter.start = cl.time;
    // The first character shows at once: at 50 ms a step, 120 ms gives 120 / 50 + 1 = 3. The
    // subtraction is done in 64 bits against overflow, and the clamp covers a client time that has
    // gone back behind the start.
    int shown = (int)std::clamp<int64_t>(((int64_t)cl.time - typewriter.start) / step + 1, 0, typewriter.length);
    // One click per frame however many characters appeared, and none for the last character.
    if (shown > typewriter.shown && shown < typewriter.length)
        CL_SoundStartLocal("misc/type.wav");
    typewriter.shown = shown;

    int base;
    if (HUD_TextScale() == HUD_Scale()) {
        // y counts up from the bottom in 640ths of the height: 160 on a height of 480 puts the
        // first row at 480 - 120 = 360.
        base = (int)(h - h * typewriter.y / 640.0f);
    } else {
        float v = (float)HUD_VirtualHeight();
        int a = TypewriterLines(typewriter.length, columns), b = TypewriterLines(typewriter.length, 104);
        // Finds where the block's lower edge would be at HUD scale with 104 columns, converts that
        // to text units, then goes up by the rows really needed. Extra rows from narrower wrapping
        // therefore grow upwards, not off the bottom.
        base = (int)((v - v * typewriter.y / 640.0f + 8 * b) * HUD_Scale() / HUD_TextScale() - 8 * a);
    }
    HUD_SetConsoleScale();
    int line = 0, column = 0;
    for (int i = 0; i < shown; i++) {
        char c = typewriter.text[i];
        if (c != '\n') {
            HUD_DrawSmallChar(10 + 8 * column, base + 8 * line, (unsigned char)c, 0, 254, 0, 220);
            column++;
        }
        if (c == '\n' || column >= columns) {
            line++;
            column = 0;
        }
    }
    // An underscore marks the typing position until the whole text is out.
    if (shown < typewriter.length)
        HUD_DrawSmallChar(10 + 8 * column, base + 8 * line, '_', 0, 254, 0, 220);
    HUD_SetScale();
}

// ---------------------------------------------------------------- HUD layer

static void DrawBanner(void)
{
    int alpha = SCR_BannerAlpha();
    if (alpha < 0)
        return;
    int pw, ph;
    // A picture without a size cannot be placed or drawn, so the banner is passed over for this
    // frame while its time runs on.
    HUD_GetPicSize(&pw, &ph, banner.picture);
    if (pw <= 0 || ph <= 0)
        return;
    // 0 is flush left, 100 flush right: a picture 200 wide on a virtual width of 640 with x at 50
    // starts at 220.
    int x = (int)((HUD_VirtualWidth() - pw) * banner.x / 100);
    int y = (int)((HUD_VirtualHeight() - ph) * banner.y / 100);
    HUD_DrawPicColor(x, y, banner.picture, banner.r, banner.g, banner.b, alpha);
}

static void DrawCenterPrint(void)
{
    if (!center.count || cls.realtime >= center.end)
        return;
    HUD_SetConsoleScale();
    int tw = TextWidth(), th = TextHeight();
    int lh = HUD_FontHeightByType(1);
    int y;
    // A centre print is set around 40% of the height, raised a row for every two lines. A
    // cinematic subtitle has a fixed first row, 436 on a height of 480, and grows downwards. Other
    // subtitles end at 90% of the height and grow upwards.
    if (center.kind == 0)
        y = (int)(th * 0.4f - lh * (center.count / 2));
    else if (CameraMode() == CAMERA_CINEMATIC)
        y = th - (int)(th * 48 / 480.0f) + 4;
    else
        y = (int)(th * 0.9f - lh * center.count);
    for (int i = 0; i < center.count; i++) {
        int x = (tw - HUD_StringWidth(center.lines[i], 1)) / 2;
        HUD_DrawString(x, y, center.lines[i], 255, 255, 0, 255, 1, i > 0);
        y += lh;
    }
    HUD_SetScale();
}

static void SCR_DrawTalGraph(void)
{
    // Samples for this frame are added before the decision to draw, so the newest column already
    // shows it.
    float hostSpeeds = Cvar_VariableValue("host_speeds");
    if (Cvar_VariableValue("timegraph"))
        AddOne(cls.rframetime * 300, GRAPH_FRAMETIME);
    if (hostSpeeds == 2) {
        // The game module's share is not measured apart yet; the renderer's is the client's mark.
        float values[4] = {0, 0, 0, (float)(cl_time_after_ref - cl_time_before_ref)};
        AddSample(4, values, GRAPH_ENGINE);
    }
    if (!Cvar_VariableValue("debuggraph") && !Cvar_VariableValue("timegraph") && !Cvar_VariableValue("netgraph") &&
        hostSpeeds != 2)
        return;
    // Widths and heights held to the screen's scale, so that the sums below stay in range.
    int bar = std::clamp(Cvar_ToInt(Cvar_VariableValue("graphwidth")), 1, GRAPH_PIXELS_MAX);
    // Held to the ring's size so that no sample is drawn twice, and to 0 from below, which leaves
    // the loop without a pass.
    int n = std::max(0, std::min(std::min(Cvar_ToInt(Cvar_VariableValue("graphsize")), scr_vrect.width), GRAPH_SAMPLES));
    float g = Cvar_VariableValue("graphheight");
    if (!(g > 0))
        g = 100;
    int gi = std::clamp(Cvar_ToInt(g), 1, GRAPH_PIXELS_MAX);  // a height below 1 would divide by zero
    g = (float)gi;
    float scale = Cvar_VariableValue("graphscale"), shift = Cvar_VariableValue("graphshift");
    int bottom = scr_vrect.y + scr_vrect.height;
    // Position of the newest sample, at the right end; older ones follow to the left. With a view
    // 640 wide at x 0, 50 samples and bars of 4, the graph spans 200, its left margin is 220 and
    // the newest bar stands at 220 + 196 = 416.
    int x = scr_vrect.x + (scr_vrect.width - n * bar) / 2 + bar * (n - 1);
    for (int i = 0; i < n; i++, x -= bar) {
        // The mask also wraps an index below zero round to the ring's end. Slots not filled yet
        // have a count of 0 and draw nothing.
        const GraphSample &s = graph[(graph_current - 1 - i) & (GRAPH_SAMPLES - 1)];
        int stacked = 0;
        for (int k = 0; k < s.count; k++) {
            float v = s.values[k] * scale + shift;
            float wrapped = std::isfinite(v) ? fmodf(v, g) : 0;  // the height wraps at the graph's top
            // At a height of 100, 130 becomes 30 and -20 becomes 80. A tiny negative value can
            // round up to the full height when g is added, and the final modulo brings that back
            // to 0.
            int h = (int)(wrapped < 0 ? wrapped + g : wrapped) % gi;
            const uint32_t c = s.colours[k];
            HUD_DrawLine(x, bottom - stacked, x, bottom - stacked - h, bar, c & 255, c >> 8 & 255, c >> 16 & 255,
                         c >> 24);
            stacked += h;
        }
    }
}

// Adds one sample per lost or suppressed packet and one for the latency. The other graphs use the
// same ring, so nothing is added while one of them is on.
void CL_Tal_AddNetgraph(void)
{
    if (Cvar_VariableValue("debuggraph") || Cvar_VariableValue("timegraph") || Cvar_VariableValue("host_speeds") == 2)
        return;
    // More samples than the ring holds would just overwrite one another, so the loop stops at its
    // size.
    for (int i = 0; i < cls.netchan.dropped && i < GRAPH_SAMPLES; i++)
        AddOne(30, GRAPH_DROPPED);
    for (int i = 0; i < cl.suppress_count && i < GRAPH_SAMPLES; i++)
        AddOne(30, GRAPH_SUPPRESSED);
    // The send time of the newest acknowledged command, looked up in the ring of command times. A
    // latency of 90 ms gives a height of 3; from 900 ms on it stays at 30.
    int sent = cl.cmd_time[cls.netchan.incoming_acknowledged & CL_CMD_MASK];
    AddOne((float)std::min(30, (cls.realtime - sent) / 30), GRAPH_PING);
}

// Draws in order from back to front, so moving a call changes what covers what. The scale is
// global to the HUD calls, so each group sets the one it needs, and the function leaves it reset.
void SCR_DrawHud(void)
{
    ClientPlayerState *s = CL_CurrentPlayerState();
    bool hud = cls.state == ca_active && cl.refresh_prepped;
    HUD_SetScale();
    if (hud) {
        HUD_DrawCrosshair();
        HUD_DrawStatus();
        // A layout on screen displaces the cinematic text. Its end is cleared ahead of
        // SCR_DrawCinematicText below, so the two do not share even one frame.
        if (s->stats[STAT_LAYOUT_FLAGS] & 1) {
            HUD_DrawLayout();
            typewriter.end = 0;
        }
        HUD_DrawMonitor();
    }
    DrawBanner();
    DrawCenterPrint();
    SCR_DrawCinematicText();
    // The graph places its bars by scr_vrect, in screen pixels, so the HUD scale has to be off by
    // then.
    HUD_Reset2DScale();
    if (hud && !(s->stats[STAT_HUD_FLAGS] & 0x800))
        HUD_DrawPlayerTags();
    SCR_DrawTalGraph();
    HUD_SetScale();
    // Comes last so that the fade darkens everything drawn before it and the pause text stays
    // bright on top.
    if (Cvar_VariableValue("scr_showpause") && Cvar_VariableValue("paused")) {
        HUD_FadeScreen(0, 0, 0, 127);
        const char *text = CL_StringPackageText(PAUSE_TEXT_ID);
        int x = (HUD_VirtualWidth() - HUD_StringWidth(text, 2)) / 2;
        int y = (HUD_VirtualHeight() - HUD_FontHeightByType(2)) / 2;
        HUD_DrawString(x, y, text, 255, 255, 255, 255, 2, 0);
    }
    HUD_Reset2DScale();
}

void SCR_DrawNetIcon(void)
{
    if (cls.state != ca_connected && cls.state != ca_active)
        return;
    // Shows the icon once more than 62 sent packets are unacknowledged. Demo playback is left out.
    if (cls.netchan.outgoing_sequence - cls.netchan.incoming_acknowledged <= NET_ICON_BACKLOG || CL_DemoPlaying())
        return;
    HUD_SetScale();
    HUD_DrawPicColor(16, 16, "pics/console/net", 255, 255, 255, 255);
    HUD_Reset2DScale();
}

// ---------------------------------------------------------------- end of frame

// Whether the list of server frames (blanks or commas between them) names this one.
static bool ListsFrame(const char *list, int frame)
{
    const char *p = list;
    while (*p) {
        while (*p == ' ' || *p == ',' || *p == '\t')
            p++;
        if (!*p)
            break;
        char *end;
        // When no digits can be read, end comes back equal to p; without the word skip below the
        // loop would stay on the same spot forever.
        long v = strtol(p, &end, 10);
        if (end == p) {  // not a number: skip the word
            while (*p && *p != ' ' && *p != ',' && *p != '\t')
                p++;
            continue;
        }
        if (v == frame)
            return true;
        p = end;
    }
    return false;
}

// Averages the last ten frame times: ten of 0.02 s add up to 0.2 and print 50. A cl_showfps of 2
// prints every frame, other non-zero values every tenth.
static void FrameMeter(void)
{
    float showfps = Cvar_VariableValue("cl_showfps");
    if (!showfps)
        return;
    frame_times[frame_counter % FRAME_METER] = cls.rframetime;
    frame_counter++;
    float sum = 0;
    for (float t : frame_times)
        sum += t;
    if ((showfps == 2 || frame_counter % FRAME_METER == 0) && sum > 0)
        Com_Printf("Frames Per Second = %f\n", FRAME_METER / sum);
}

static void FrameCaptures(void)
{
    // Cleared after the shot whether or not it could be written, so one request makes one attempt.
    if (shot_request[0]) {
        SCR_ShotTGA(shot_request);
        shot_request[0] = 0;
    }
    const char *frames = Cvar_VariableString("cl_dvshotframes");
    if (frames[0] && cls.state == ca_active && cl.frame.valid && cl.frame.serverframe != shot_last_frame) {
        // Noted before the list is searched, so a server frame that is not listed is not searched
        // for again either.
        shot_last_frame = cl.frame.serverframe;
        const char *prefix = Cvar_VariableString("cl_dvshotprefix");
        if (ListsFrame(frames, shot_last_frame) && SafeName("cl_dvshotprefix", prefix)) {
            char name[SCR_NAME_LEN];
            // Prefix dv and server frame 120 give the name dv_120.
            Com_sprintf(name, sizeof(name), "%s_%i", prefix, shot_last_frame);
            SCR_ShotTGA(name);
        }
    }
    const char *exec = Cvar_VariableString("cl_dvexecactive");
    if (cls.state == ca_active && exec[0]) {
        if (SafeName("cl_dvexecactive", exec))
            Cbuf_AddText(Com_FormatTemp("exec %s\n", exec));
        // Emptied after use, and after a refusal too, so the script is queued once and a bad name
        // is not reported every frame.
        Cvar_Set("cl_dvexecactive", "");
    }
}

void SCR_EndFrame(void)
{
    FrameMeter();
    bool active = cls.state == ca_active;
    // Entity 1 exists only when the count is at least 2, as index 0 comes first.
    ClientEntity *player = active && CL_ClientEntityCount() >= 2 ? CL_GetClientEntity(1) : nullptr;
    if (player && Cvar_VariableValue("cl_showlocation"))
        Com_Printf("Location: %.3f %.3f %.3f (Dir: %.3f)\n", player->current.origin[0], player->current.origin[1],
                   player->current.origin[2], player->current.angles[1]);
    FrameCaptures();
    if (player && Cvar_VariableValue("cl_dvshowframe"))
        Com_Printf("DVFRAME %i %.3f %.3f %.3f %.3f\n", cl.frame.serverframe, player->current.origin[0],
                   player->current.origin[1], player->current.origin[2], player->current.angles[1]);
    // True when the frame shows the game view with the keys in the game, so frames under a menu or
    // console, or with the screen disabled, are reported to the thumbnail code as without a view.
    bool viewDrawn = active && cls.key_dest == key_game && cl.refresh_prepped && cls.disable_screen == 0;
    SG_CaptureThumbnail(viewDrawn ? 1 : 0, M_TakeSnapshot);
    HUD_Reset2DScale();
    IN_TouchDraw();
}

// ---------------------------------------------------------------- captures

// The current frame as scrnshot/<name>.tga; the path written goes to `path` when given.
static bool WriteShotTGA(const char *name, char *path, size_t pathSize)
{
    int w = vid_size.width, h = vid_size.height;
    TalRefExports *tal = HUD_GetTalRefExports();
    if (!tal || !tal->TalReadPixels || w <= 0 || h <= 0) {
        Com_Printf("dvshot: renderer has no readback slot\n");
        return false;
    }
    // The nothrow form gives null when memory runs out, so a failed capture returns false instead
    // of throwing. The size is multiplied as size_t because width * height * 4 could overflow an
    // int.
    std::unique_ptr<byte[]> frame(new (std::nothrow) byte[(size_t)w * (size_t)h * 4]);
    std::unique_ptr<byte[]> row(new (std::nothrow) byte[(size_t)w * 3]);
    if (!frame || !row || !FS_Userdir()[0])  // no user directory yet: nowhere to write
        return false;
    tal->TalReadPixels(frame.get(), w, h);
    char file[MAX_OSPATH];
    Com_sprintf(file, sizeof(file), "%s/scrnshot/%s.tga", FS_Userdir(), name);
    FS_CreatePath(file);
    FILE *f = fopen(file, "wb");
    if (!f)
        return false;
    byte header[TGA_HEADER] = {};
    // Type 2 is uncompressed true colour at 24 bits per pixel. Sizes go low byte first: a width of
    // 800 is stored as 32, 3. The zero bytes left over mean no palette and rows from the bottom
    // up.
    header[2] = 2;
    header[12] = (byte)(w & 255);
    header[13] = (byte)(w >> 8);
    header[14] = (byte)(h & 255);
    header[15] = (byte)(h >> 8);
    header[16] = 24;
    fwrite(header, 1, sizeof(header), f);
    for (int y = 0; y < h; y++) {  // the readback's first row is the bottom row, as the file wants
        const byte *src = frame.get() + (size_t)y * (size_t)w * 4;
        for (int x = 0; x < w; x++) {
            // The readback has red first and four bytes per pixel; the file wants blue, green, red
            // and no alpha.
            row[x * 3 + 0] = src[x * 4 + 2];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 0];
        }
        fwrite(row.get(), 3, (size_t)w, f);
    }
    bool written = !ferror(f);
    // Buffered data may reach the disk only at the close, so a full disk can show up here for the
    // first time.
    if (fclose(f) != 0)
        written = false;
    if (path)
        Com_strlcpy(path, file, pathSize);
    return written;
}

// Captures at once, with whatever the renderer holds, and prints the finish line only when the
// file was fully written.
void SCR_ShotTGA(const char *name)
{
    char path[MAX_OSPATH];
    if (SafeName("dvshot", name) && WriteShotTGA(name, path, sizeof(path)))
        Com_Printf("DVSHOTDONE %s frame %i\n", path, cl.frame.serverframe);
}

// ---------------------------------------------------------------- frame dump

static const char *FrameKind(void)
{
    // The loading page comes first, since it can be up in any connection state.
    if (SCR_LoadingPlaqueShown())
        return "load";
    return cls.state == ca_active && cl.refresh_prepped ? "level" : "other";
}

// Each frame goes to scrnshot/<name>_<n>.tga without a console line (which would show in the
// frames that follow), and a row "<n> <kind> <client frame>" to scrnshot/<name>.txt.
void SCR_FrameShown(void)
{
    if (!frame_dump.prefix[0])
        return;
    // The extra bytes hold the underscore and four digits; FRAME_DUMP_MAX keeps the number at 999
    // or below.
    char name[SCR_NAME_LEN + 8];
    Com_sprintf(name, sizeof(name), "%s_%04d", frame_dump.prefix, frame_dump.written);
    const char *kind = FrameKind();
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s/scrnshot/%s.txt", FS_Userdir(), frame_dump.prefix);
    // The index is opened only after the picture is written, so each row has its file. Either
    // failure ends the dump.
    FILE *index = WriteShotTGA(name, nullptr, 0) ? fopen(path, "a") : nullptr;
    if (!index) {
        Com_Printf("dv_framedump: couldn't write %s\n", name);
        frame_dump.prefix[0] = 0;
        return;
    }
    fprintf(index, "%04d %s %d\n", frame_dump.written, kind, cls.framecount);
    fclose(index);
    frame_dump.written++;
    // Counting down begins once a loading frame has been seen, and loading frames themselves do
    // not count. With 5 asked for, the fifth other frame after that is the last one.
    if (!strcmp(kind, "load"))
        frame_dump.load_seen = true;
    else if (frame_dump.load_seen && --frame_dump.after_left <= 0)
        frame_dump.prefix[0] = 0;
    if (frame_dump.prefix[0] && frame_dump.written >= FRAME_DUMP_MAX) {
        Com_Printf("dv_framedump: stopped after %d frames\n", FRAME_DUMP_MAX);
        frame_dump.prefix[0] = 0;
    }
    // An empty prefix at this point means this frame was the last, whether by the countdown or by
    // the limit.
    if (!frame_dump.prefix[0])
        Com_Printf("DVFRAMEDUMP done: %d frames\n", frame_dump.written);
}

// ---------------------------------------------------------------- loading progress

void SCR_SetLoadingProgress(float fraction)
{
    int now = Sys_TimeMillis();
    Cvar_SetValue("menu_loading", fraction);
    bool forced = false;
    if (Cvar_VariableValue("cl_dvshowframe")) {
        Com_Printf("DVLOAD %.4f\n", fraction);
        forced = true;
    }
    if (!Cvar_VariableValue("dedicated")) {
        // A clock that has gone backwards gives a negative difference, which counts as not recent,
        // so redraws cannot stall.
        int since = now - load_last_redraw;
        bool recent = since >= 0 && since < LOADING_REDRAW_MS;
        // Redraws are held to one per 50 ms because each costs loading time. The finished state, a
        // fraction lower than the last one, as when a new load begins, and the diagnostic mode get
        // through regardless.
        if (forced || fraction >= 1 || fraction < load_last_fraction || !recent) {
            SCR_RedrawForLoading();
            load_last_redraw = now;
        }
    }
    load_last_fraction = fraction;
}

// ---------------------------------------------------------------- commands and set-up

static void SCR_CenterPrint_f(void) { SCR_Tal_CenterPrint(Cmd_Args(), 0); }

static void SCR_DvShot_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: dvshot <name>\n");
        return;
    }
    // Only notes the name; FrameCaptures takes the picture at the end of the frame. Checking here
    // reports a bad name at once.
    if (SafeName("dvshot", Cmd_Argv(1)))
        Com_strlcpy(shot_request, Cmd_Argv(1), sizeof(shot_request));
}

// Every frame shown from now on, through a load, until the given number of frames after the
// loading page: what a person sees around a level change. The index opens with the client's
// frame count now, so that a test can tell how long the page stayed.
static void SCR_DvFrameDump_f(void)
{
    if (Cmd_Argc() != 3 || atoi(Cmd_Argv(2)) < 1) {
        Com_Printf("usage: dv_framedump <name> <frames after the loading page>\n");
        return;
    }
    const char *prefix = Cmd_Argv(1);
    // A name that is too long is refused rather than cut, since the index opened below and the
    // later frames must use the same prefix.
    if (!SafeName("dv_framedump", prefix) || strlen(prefix) >= sizeof(frame_dump.prefix) || !FS_Userdir()[0])
        return;
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s/scrnshot/%s.txt", FS_Userdir(), prefix);
    FS_CreatePath(path);
    // Empties an index of the same name; SCR_FrameShown then appends its rows to it.
    FILE *index = fopen(path, "w");
    if (!index) {
        Com_Printf("dv_framedump: couldn't write %s\n", path);
        return;
    }
    fprintf(index, "start %d\n", cls.framecount);
    fclose(index);
    // Setting the prefix is what starts the dump, so it waits until the index has been created.
    Com_strlcpy(frame_dump.prefix, prefix, sizeof(frame_dump.prefix));
    frame_dump.written = 0;
    frame_dump.after_left = atoi(Cmd_Argv(2));
    // A dump begun while the loading page is already up counts that page as seen.
    frame_dump.load_seen = SCR_LoadingPlaqueShown();
}

// The save host's picture: the menus' snapshot of the view under them (the Save page), else one
// taken now of the last view drawn (a save typed at the console).
static int SaveThumbnail(uint8_t *buffer)
{
    // The new snapshot is taken only if the stored one gives 0; the result is 1 or 0 for the save
    // code.
    return M_GetSnapshot(buffer) || M_TakeSnapshot(buffer);
}

void SCR_InitOverlays(void)
{
    static const struct {
        const char *name, *value;
    } cvars[] = {
        {"cinem_centertime", "2.5"}, {"scr_centertime", "2.5"}, {"scr_showpause", "1"}, {"cl_showlocation", "0"},
        {"cl_showfps", "0"},         {"graphheight", "100"},    {"graphscale", "1"},    {"graphshift", "0"},
        {"graphwidth", "4"},         {"graphsize", "50"},       {"netgraph", "0"},      {"timegraph", "0"},
        {"debuggraph", "0"},         {"scr_menuoverlay", "0"},  {"menu_loading", "0"},  {"menu_nostats", "0"},
        {"cl_minfps", "5"},          {"sc_framerate", "30"},    {"cl_dvshotframes", ""}, {"cl_dvshotprefix", "dv"},
        {"cl_dvshowframe", "0"},     {"cl_dvexecactive", ""},
    };
    // Gives the cvars their defaults ahead of HUD_Init and the first frame, which read them by
    // name.
    for (const auto &c : cvars)
        Cvar_GetInternal(c.name, c.value, 0);
    Cmd_AddCommand("dvshot", SCR_DvShot_f);
    Cmd_AddCommand("dv_framedump", SCR_DvFrameDump_f);
    Cmd_AddCommand("dv_centerprint", SCR_CenterPrint_f);
    SG_SetThumbnailCapture(SaveThumbnail);
    HUD_Init();
}
