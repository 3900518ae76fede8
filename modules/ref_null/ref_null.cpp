// ref_null: a renderer module that draws nothing. It asks for a window without OpenGL (so SDL's
// dummy video driver serves it), hands out handles only for files the engine finds, counts every
// call into the cvar ref_null_stats (after the first 3D view, also the last view's entity, light
// and particle counts and how many views held entities), and can be told to misbehave for tests:
//   ref_null_api          the api version it reports (default "9")
//   ref_null_fail_init    nonzero: Init fails
//   ref_null_nowindow     nonzero: it cannot give window flags, so no window is made
//   ref_null_windowflags  the SDL window flags it asks for (default "0")
//   ref_null_trace       nonzero: every call's name is also appended to ref_null_calls, a run of
//                        one call as "Name*count", so tests can read the order of a frame's
//                        calls (they empty it first)
// DV_GetTalRefExports gives the extra table with TalAttachModelSystem (it keeps the system it is
// given; ref_null_refuse_marrow nonzero: it refuses with -1) and TalReadPixels, which reads back a
// fixed picture of the size asked: red = column, green = row from the top, blue 128, bottom row first;
// after a 3D view of this level, a read smaller than the window is the view's snapshot instead:
// red = 256 * column / width, green = 256 * row from the top / height, blue 64;
// its effects slots and what they record are in ref_null_fx.cpp.
// A copy loaded under another name ("ref_gl3.so") uses that name in its cvars ("ref_gl3_api"),
// so tests can make one renderer fail and let the fallback load.
// The table carries the 2D slots the HUD and the menus call, with DV_Set2DScale and
// DV_SetAlphaImage beside it; images given by DV_SetAlphaImage or TalUploadImage are remembered
// by name and size (TalGetPicSize answers them). For the tests:
//   ref_null_record2d    nonzero: every 2D call, of the table or the base renderer, is appended
//                        to ref_null_draw2d as a line "Name|argument|..." (colours "r,g,b,a")
//   ref_null_menu2d      nonzero: the table's 2D calls and the two exports append one line
//                        "Name argument ..." each to a log that tests read and empty through
//                        RefNull_2DLog
//   ref_null_notal       nonzero: DV_GetTalRefExports gives no table (read at each renderer load)
//   ref_null_noslots     slot names, blank-separated, that the table leaves empty
//   ref_null_picsize     "width height" of every picture whose file exists (default "32 32");
//                        a missing picture is -1 by -1
//   ref_null_frame_ms    milliseconds EndFrame takes (0 to 1000), a renderer that takes time
// TalDrawImageRect, which turns console and menu text to TrueType, is in the table only while
// ref_null_record2d or ref_null_menu2d is on when the table is fetched, so that other tests keep
// the bitmap console. Its fonts are 6 units a character, 9, 13 and 20 high (small, medium, title),
// so tests see which path measured a text.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi/ref.h"
#include "modules/ref_null/ref_null_fx.h"
#include "modules/ref_window.h"

#define REF_EXPORT extern "C" __attribute__((visibility("default")))

REF_EXPORT const int Dravik_Module = 1;

static const int NULL_SDL_MAJOR = 2;
static const int SHOT_WIDTH = 64, SHOT_HEIGHT = 48;
static const size_t STATS_TEXT_MAX = 1024;
static const size_t CALLS_TEXT_MAX = 4096;  // the trace keeps its newest calls

enum Call {
    C_Init, C_Shutdown, C_WindowFlags, C_CreateContext, C_DrawableSize, C_DestroyContext, C_VSyncActive,
    C_BeginRegistration, C_RegisterModel, C_RegisterSkin, C_SetSky, C_EndRegistration, C_RenderFrame,
    C_FindPic, C_PicSize, C_PicScaled, C_StretchPic, C_CharScaled, C_TileClear, C_Fill, C_FadeScreen,
    C_StretchRaw, C_SetPalette, C_BeginFrame, C_EndFrame, C_EndWorldPass, C_PicScaledTinted, C_Screenshot,
    C_TalReadPixels, C_Count
};
static const char *const call_names[C_Count] = {
    "Init", "Shutdown", "WindowFlags", "CreateContext", "DrawableSize", "DestroyContext", "VSyncActive",
    "BeginRegistration", "RegisterModel", "RegisterSkin", "SetSky", "EndRegistration", "RenderFrame",
    "FindPic", "PicSize", "PicScaled", "StretchPic", "CharScaled", "TileClear", "Fill", "FadeScreen",
    "StretchRaw", "SetPalette", "BeginFrame", "EndFrame", "EndWorldPass", "PicScaledTinted", "screenshot",
    "TalReadPixels",
};

static RefImport ri;
static int counts[C_Count];
static struct {
    int entities, lights, particles;  // of the last view
    int entity_frames;                // views with at least one entity
} scene;
static int window_width, window_height;
static bool view_drawn;  // a 3D view was drawn since the level began
static bool command_added;
// Each handle points at its file's path, one per path however often it is registered: a picture
// registered on every connection keeps the one string. As the GL renderer's entries, a path knows
// who named it: the program's own stay, and what a registration or a server named goes at the end
// of a registration that did not name it.
struct Named {
    int registration;
    bool own;
};
static std::map<std::string, Named> handles;
static bool registering, server_names;
static int registration;

static const char *Own(const char *suffix);
static float Setting(const char *name, const char *value);

static void Trace(Call call)
{
    if (!Setting(Own("trace"), "0"))
        return;
    Cvar *calls = ri.CvarGet(Own("calls"), "", 0);
    std::string text = calls && calls->string ? calls->string : "";
    // A run of one call is kept as "Name*count", so a frame's console text stays one word.
    size_t last = text.rfind(' ');
    last = last == std::string::npos ? 0 : last + 1;
    std::string word = text.substr(last);
    size_t star = word.find('*');
    if (word.substr(0, star) == call_names[call]) {
        int runs = star == std::string::npos ? 1 : atoi(word.c_str() + star + 1);
        text.replace(last, std::string::npos, std::string(call_names[call]) + "*" + std::to_string(runs + 1));
    } else {
        if (!text.empty())
            text += ' ';
        text += call_names[call];
    }
    if (text.size() > CALLS_TEXT_MAX)
        text.erase(0, text.size() - CALLS_TEXT_MAX);
    ri.CvarSet(Own("calls"), text.c_str());
}

// "Name=count" for every function called since this renderer was loaded.
static void Count(Call call)
{
    counts[call]++;
    Trace(call);
    char text[STATS_TEXT_MAX] = "";
    size_t n = 0;
    for (int i = 0; i < C_Count && n < sizeof(text); i++)
        if (counts[i])
            n += (size_t)snprintf(text + n, sizeof(text) - n, "%s%s=%d", n ? " " : "", call_names[i], counts[i]);
    if (counts[C_RenderFrame] && n < sizeof(text))
        snprintf(text + n, sizeof(text) - n, " Scene=%d/%d/%d EntityFrames=%d", scene.entities, scene.lights,
                 scene.particles, scene.entity_frames);
    ri.CvarSet(Own("stats"), text);
}

static char prefix[64] = "ref_null";  // the library's file name without ".so"

// The cvar prefix from the file this code was loaded from.
static void FindPrefix(void)
{
    Dl_info info;
    if (!dladdr((void *)&FindPrefix, &info) || !info.dli_fname)
        return;
    const char *base = strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    snprintf(prefix, sizeof(prefix), "%s", base);
    if (char *dot = strchr(prefix, '.'))
        *dot = 0;
}

static const char *Own(const char *suffix)
{
    static char name[96];
    snprintf(name, sizeof(name), "%s_%s", prefix, suffix);
    return name;
}

static float Setting(const char *name, const char *value) { return Ref_Setting(ri, name, value); }

static void *FileHandle(const std::string &path)
{
    if (ri.LoadFile(path.c_str(), nullptr) < 0)
        return nullptr;
    auto [it, added] = handles.emplace(path, Named{registration, !registering && !server_names});
    if (registering && !it->second.own)
        it->second.registration = registration;
    return const_cast<std::string *>(&it->first);  // map nodes stay put
}

REF_EXPORT void DV_SetNameSource(int server) { server_names = server != 0; }

static void FreeHandles(void)
{
    handles.clear();
}

static void Screenshot_f(void)
{
    Count(C_Screenshot);
    static byte pixels[SHOT_WIDTH * SHOT_HEIGHT * 3];
    for (int y = 0; y < SHOT_HEIGHT; y++)
        for (int x = 0; x < SHOT_WIDTH; x++) {
            byte *p = &pixels[(y * SHOT_WIDTH + x) * 3];
            p[0] = (byte)(x * 4);
            p[1] = (byte)(y * 5);
            p[2] = (byte)((x + y) & 1 ? 255 : 0);
        }
    ri.WriteScreenshot(SHOT_WIDTH, SHOT_HEIGHT, 3, pixels);
}

static int Null_Init(void)
{
    Count(C_Init);
    if (Setting(Own("fail_init"), "0"))
        return 0;
    int mode = Ref_Mode(ri);
    int kind = Ref_IntSetting(ri, "vid_fullscreen", "0");
    int w, h;
    Ref_WindowSize(ri, mode, &w, &h);
    if (!ri.CreateWindow(kind, &w, &h))
        return 0;
    window_width = w;
    window_height = h;
    ri.AddCommand("screenshot", Screenshot_f);
    command_added = true;
    return 1;
}

static void Null_Shutdown(void)
{
    Count(C_Shutdown);
    if (command_added)
        ri.RemoveCommand("screenshot");
    command_added = false;
    FreeHandles();
}

static int Null_WindowFlags(void)
{
    Count(C_WindowFlags);
    if (Setting(Own("nowindow"), "0"))
        return -1;
    return Ref_IntSetting(ri, Own("windowflags"), "0");
}

static int Null_CreateContext(void *window)
{
    Count(C_CreateContext);
    return window != nullptr;
}

static void Null_DrawableSize(int *width, int *height)
{
    Count(C_DrawableSize);
    *width = window_width;
    *height = window_height;
}

static void Null_DestroyContext(void) { Count(C_DestroyContext); }
static int Null_VSyncActive(void) { Count(C_VSyncActive); return 0; }
static void Null_BeginRegistration(const char *map)
{
    view_drawn = false;
    registering = true;
    registration++;
    Count(C_BeginRegistration);
}

void Null_ViewDrawn(int width, int height)
{
    if (width > 0 && height > 0)
        view_drawn = true;
}

static void *Null_RegisterModel(const char *name)
{
    Count(C_RegisterModel);
    return name && *name ? FileHandle(name) : nullptr;
}

static void *Null_RegisterSkin(const char *name)
{
    Count(C_RegisterSkin);
    return name && *name ? FileHandle(name) : nullptr;
}

static void Null_SetSky(const char *name, float rotate, const float *axis) { Count(C_SetSky); }
static void Null_EndRegistration(void)
{
    registering = false;
    for (auto it = handles.begin(); it != handles.end();)
        it = !it->second.own && it->second.registration != registration ? handles.erase(it) : std::next(it);
    Count(C_EndRegistration);
}
static void Null_RenderFrame(RefDef *fd)
{
    scene.entities = fd ? fd->entity_count : 0;
    scene.lights = fd ? fd->light_count : 0;
    scene.particles = fd ? fd->particle_count : 0;
    if (scene.entities > 0)
        scene.entity_frames++;
    if (fd)
        Null_ViewDrawn(fd->width, fd->height);
    Count(C_RenderFrame);
}

// A bare picture name lives under pics/; a name with a folder and no extension is a path from
// the game folder; either tries ".pcx", ".tga" and ".png". "/name" is a path as given.
static std::string PicFile(const char *name)
{
    if (!name || !*name)
        return "";
    if (name[0] == '/' || name[0] == '\\')
        return name + 1;
    if (strchr(name, '.'))
        return name;
    std::string base = strchr(name, '/') ? std::string(name) : "pics/" + std::string(name);
    for (const char *ext : {".pcx", ".tga", ".png"})
        if (ri.LoadFile((base + ext).c_str(), nullptr) >= 0)
            return base + ext;
    return "";
}

static void *Null_FindPic(const char *name)
{
    Count(C_FindPic);
    std::string file = PicFile(name);
    return file.empty() ? nullptr : FileHandle(file);
}

static void PictureSize(int *width, int *height, const char *name)
{
    *width = *height = -1;
    std::string file = PicFile(name);
    if (file.empty() || ri.LoadFile(file.c_str(), nullptr) < 0)
        return;
    Cvar *size = ri.CvarGet(Own("picsize"), "32 32", 0);
    if (!size || !size->string || sscanf(size->string, "%d %d", width, height) != 2)
        *width = *height = 32;
}

static void Record2D(const char *format, ...) __attribute__((format(printf, 1, 2)));

static void Null_PicSize(int *width, int *height, const char *name)
{
    Count(C_PicSize);
    PictureSize(width, height, name);
}

static void Null_PicScaled(int x, int y, const char *name, float scale)
{
    Count(C_PicScaled);
    Record2D("PicScaled|%d|%d|%s|%g", x, y, name, scale);
}

static void Null_StretchPic(int x, int y, int w, int h, const char *name)
{
    Count(C_StretchPic);
    Record2D("StretchPic|%d|%d|%d|%d|%s", x, y, w, h, name);
}

static void Null_CharScaled(int x, int y, int c, float scale)
{
    Count(C_CharScaled);
    Record2D("CharScaled|%d|%d|%d|%g", x, y, c, scale);
}

static void Null_TileClear(int x, int y, int w, int h, const char *name) { Count(C_TileClear); }
static void Null_Fill(int x, int y, int w, int h, int c)
{
    Count(C_Fill);
    Record2D("Fill|%d|%d|%d|%d|%d", x, y, w, h, c);
}

static void Null_FadeScreen(void)
{
    Count(C_FadeScreen);
    Record2D("FadeScreen");
}

static void Null_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int bits) { Count(C_StretchRaw); }
static void Null_SetPalette(const unsigned char *palette) { Count(C_SetPalette); }
static void Null_BeginFrame(float separation) { Count(C_BeginFrame); }
static const int FRAME_MS_MAX = 1000;

static void Null_EndFrame(void)
{
    Count(C_EndFrame);
    float ms = Setting(Own("frame_ms"), "0");
    if (ms > 0)
        usleep((useconds_t)(ms < FRAME_MS_MAX ? ms : FRAME_MS_MAX) * 1000);
}
static int Null_EndWorldPass(void) { Count(C_EndWorldPass); return 0; }
static void Null_PicScaledTinted(int x, int y, const char *name, float scale, const byte *rgba) { Count(C_PicScaledTinted); }

static void Null_TalReadPixels(byte *rgba, int width, int height)
{
    Count(C_TalReadPixels);
    bool snapshot = view_drawn && (width < window_width || height < window_height);
    for (int row = 0; row < height; row++) {
        int y = height - 1 - row;  // the first row handed back is the picture's bottom row
        for (int x = 0; x < width; x++) {
            byte *p = &rgba[((size_t)row * (size_t)width + (size_t)x) * 4];
            p[0] = snapshot ? (byte)((long long)x * 256 / width) : (byte)x;
            p[1] = snapshot ? (byte)((long long)y * 256 / height) : (byte)y;
            p[2] = snapshot ? 64 : 128;
            p[3] = 255;
        }
    }
}

// ---------------------------------------------------------------- 2D slots of the extra table

// Each 2D call goes to whichever recorder is on: the HUD's (ref_null_record2d, lines "Name|a|b"
// in the cvar ref_null_draw2d) and the menus' (ref_null_menu2d, lines "Name a b" read through
// RefNull_2DLog).
static const size_t DRAW2D_TEXT_MAX = 65536;  // each record keeps its newest lines
static const size_t RECORD_LINE_MAX = 1024;
static const int NULL_CHAR_WIDTH = 6;
static const int NULL_FONT_HEIGHTS[3] = {9, 13, 20};

static std::string log_2d;
static std::map<std::string, std::pair<int, int>> images;  // uploaded images: name -> width, height

// Where a record's kept lines start once a line of `added` bytes (its newline counted) joins the
// `length` bytes of text: the oldest lines go, so that the whole stays within DRAW2D_TEXT_MAX.
static size_t KeptFrom(const char *text, size_t length, size_t added)
{
    if (length + added <= DRAW2D_TEXT_MAX)
        return 0;
    const char *end = strchr(text + std::min(length, length + added - DRAW2D_TEXT_MAX), '\n');
    return end ? (size_t)(end - text) + 1 : length;
}

static void Keep(std::string &text, const char *line)
{
    text.erase(0, KeptFrom(text.c_str(), text.size(), strlen(line) + 1));
    text += line;
    text += '\n';
}

static void Record2D(const char *format, ...)
{
    if (!Setting(Own("record2d"), "0"))
        return;
    char line[RECORD_LINE_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // The record's oldest lines go before the new one comes, into a string made to measure: a
    // full record is copied at every call, and one grown past it (and past the allocator's small
    // sizes) made each 2D call cost a mapping of memory, frames with a full console seconds long.
    Cvar *log = ri.CvarGet(Own("draw2d"), "", 0);
    const char *old = log && log->string ? log->string : "";
    size_t length = strlen(old), added = strlen(line) + 1, from = KeptFrom(old, length, added);
    std::string text;
    text.reserve(length - from + added);
    text.append(old + from, length - from);
    text += line;
    text += '\n';
    ri.CvarSet(Own("draw2d"), text.c_str());
}

static void Log2D(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void Log2D(const char *format, ...)
{
    if (!Setting(Own("menu2d"), "0"))
        return;
    char line[RECORD_LINE_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    Keep(log_2d, line);
}

static std::string Rgba(const byte *c, const char *none = "none")
{
    if (!c)
        return none;
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]);
}

static std::string Rgba(uint32_t v)
{
    byte c[4] = {(byte)v, (byte)(v >> 8), (byte)(v >> 16), (byte)(v >> 24)};
    return Rgba(c);
}

static const char *Name(const char *name) { return name ? name : "(null)"; }

// The font the record names (the renderer reads the name through its pointer): 0 small, 1 medium, 2 title.
static int FontIndex(const TalFontRecord *f)
{
    if (!f || !f->name || f->length <= 0)
        return 0;
    std::string name(f->name, strnlen(f->name, (size_t)f->length));
    return name == "medium" ? 1 : name == "title" ? 2 : 0;
}

static const char *FontName(const TalFontRecord *font)
{
    static const char *const names[3] = {"small", "medium", "title"};
    return names[FontIndex(font)];
}

static void Null_TalRegisterPic(const char *name) { Null_FindPic(name); }

// Uploaded images answer with their size; picture files as PictureSize says.
static void Null_TalGetPicSize(int *width, int *height, const char *name)
{
    auto it = images.find(Name(name));
    if (it != images.end()) {
        *width = it->second.first;
        *height = it->second.second;
        return;
    }
    PictureSize(width, height, name);
}

static void Null_TalReleasePic(const char *name)
{
    Record2D("TalReleasePic|%s", Name(name));
    Log2D("TalReleasePic %s", Name(name));
    images.erase(Name(name));
}

static void Null_TalUploadImage(const char *name, int width, int height, const byte *rgba)
{
    Record2D("TalUploadImage|%s|%d|%d", Name(name), width, height);
    Log2D("TalUploadImage %s %d %d", Name(name), width, height);
    if (rgba && width > 0 && height > 0)
        images[Name(name)] = {width, height};
}

static void Null_TalDrawPicColor(int x, int y, const char *name, uint32_t colour)
{
    Record2D("TalDrawPicColor|%d|%d|%s|%s", x, y, Name(name), Rgba(colour).c_str());
    Log2D("TalDrawPicColor %d %d %s %08x", x, y, Name(name), colour);
}

static void Null_TalDrawPicScaled(int x, int y, float sx, float sy, const byte *rgba, const char *name)
{
    Record2D("TalDrawPicScaled|%d|%d|%g|%g|%s|%s", x, y, sx, sy, Rgba(rgba).c_str(), Name(name));
    Log2D("TalDrawPicScaled %d %d %g %g %s %s", x, y, sx, sy, Rgba(rgba, "null").c_str(), Name(name));
}

static void Null_TalDrawImageRect(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *name)
{
    Record2D("TalDrawImageRect|%d|%d|%d|%d|%d|%d|%s|%s", x, y, u0, v0, u1, v1, Rgba(rgba).c_str(), Name(name));
    Log2D("TalDrawImageRect %d %d %d %d %d %d %s %s", x, y, u0, v0, u1, v1, Rgba(rgba, "null").c_str(), Name(name));
}

static void Null_TalDrawStretchPic(int x, int y, int w, int h, const byte *rgba, const char *name, int orientation)
{
    Record2D("TalDrawStretchPic|%d|%d|%d|%d|%s|%s|%d", x, y, w, h, Rgba(rgba).c_str(), Name(name), orientation);
    Log2D("TalDrawStretchPic %d %d %d %d %s %s %d", x, y, w, h, Rgba(rgba, "null").c_str(), Name(name), orientation);
}

static void Null_TalDrawChar(int x, int y, int c, const byte *rgba)
{
    Record2D("TalDrawChar|%d|%d|%d|%s", x, y, c, Rgba(rgba).c_str());
    Log2D("TalDrawChar %d %d %d %s", x, y, c, Rgba(rgba, "null").c_str());
}

static void Null_TalDrawString(int x, int y, const char *text, int maxlen, const byte *rgba)
{
    Record2D("TalDrawString|%d|%d|%s|%d|%s", x, y, Name(text), maxlen, Rgba(rgba).c_str());
    Log2D("TalDrawString %d %d %s %d %s", x, y, Name(text), maxlen, Rgba(rgba, "null").c_str());
}

static void Null_TalDrawSmallChar(float x, float y, float scale, const byte *rgba, int c)
{
    Record2D("TalDrawSmallChar|%g|%g|%g|%s|%d", x, y, scale, Rgba(rgba).c_str(), c);
    Log2D("TalDrawSmallChar %g %g %g %s %d", x, y, scale, Rgba(rgba, "null").c_str(), c);
}

static void Null_TalFillRect(int x, int y, int w, int h, const byte *rgba)
{
    Record2D("TalFillRect|%d|%d|%d|%d|%s", x, y, w, h, Rgba(rgba).c_str());
    Log2D("TalFillRect %d %d %d %d %s", x, y, w, h, Rgba(rgba, "null").c_str());
}

static void Null_TalDrawRect(int x, int y, int w, int h, const byte *rgba)
{
    Record2D("TalDrawRect|%d|%d|%d|%d|%s", x, y, w, h, Rgba(rgba).c_str());
    Log2D("TalDrawRect %d %d %d %d %s", x, y, w, h, Rgba(rgba, "null").c_str());
}

static void Null_TalDrawLine(float x0, float y0, float x1, float y1, float width, const byte *rgba)
{
    Record2D("TalDrawLine|%g|%g|%g|%g|%g|%s", x0, y0, x1, y1, width, Rgba(rgba).c_str());
    Log2D("TalDrawLine %g %g %g %g %g %s", x0, y0, x1, y1, width, Rgba(rgba, "null").c_str());
}

static void Null_TalFadeScreen(const byte *rgba)
{
    Record2D("TalFadeScreen|%s", Rgba(rgba).c_str());
    Log2D("TalFadeScreen %s", Rgba(rgba, "null").c_str());
}

static void Null_TalSetClip(int x, int y, int w, int h)
{
    Record2D("TalSetClip|%d|%d|%d|%d", x, y, w, h);
    Log2D("TalSetClip %d %d %d %d", x, y, w, h);
}

static void Null_TalResetClip(void)
{
    Record2D("TalResetClip");
    Log2D("TalResetClip");
}

static void Null_TalRestoreClip(void)
{
    Record2D("TalRestoreClip");
    Log2D("TalRestoreClip");
}

static void Null_TalClipLeft(int x)
{
    Record2D("TalClipLeft|%d", x);
    Log2D("TalClipLeft %d", x);
}

static void Null_TalClipRight(int x)
{
    Record2D("TalClipRight|%d", x);
    Log2D("TalClipRight %d", x);
}

static void Null_TalModelViewport(int flag)
{
    Record2D("TalModelViewport|%d", flag);
    Log2D("TalModelViewport %d", flag);
}

static void Null_TalModelViewportMode(int flag)
{
    Record2D("TalModelViewportMode|%d", flag);
    Log2D("TalModelViewportMode %d", flag);
}

static void Null_TalGammaPreview(float g, float b, float c, float m)
{
    Record2D("TalGammaPreview|%g|%g|%g|%g", g, b, c, m);
    Log2D("TalGammaPreview %g %g %g %g", g, b, c, m);
}

static void Null_TalDamageTexture(int value, int zero) { Record2D("TalDamageTexture|%d|%d", value, zero); }
static void Null_TalToggleTouch(void) { Record2D("TalToggleTouch"); }
static void Null_TalLoadTerrain(const char *name) { Record2D("TalLoadTerrain|%s", Name(name)); }

static void Null_TalSetClouds(float type, float density, float angle, float speed, float r, float g, float b)
{
    Record2D("TalSetClouds|%g|%g|%g|%g|%g|%g|%g", type, density, angle, speed, r, g, b);
}

static void Null_TalDrawModelIcon(const float *p, const char *name, const char *icon, uint32_t colour)
{
    if (p)
        Record2D("TalDrawModelIcon|%g|%g|%g|%s|%s|%s", p[0], p[1], p[2], name ? name : "none", icon ? icon : "none",
                 Rgba(colour).c_str());
}

// The HUD's record names the font; the menus' log gives the text's bytes in hex and the record's own name.
static void Null_TalDrawFontString(int x, int y, const char *text, uint32_t colour, const TalFontRecord *font, int keep)
{
    Record2D("TalDrawFontString|%d|%d|%s|%s|%s|%d", x, y, Name(text), Rgba(colour).c_str(), FontName(font), keep);
    std::string bytes;
    for (const char *p = text ? text : ""; *p; p++) {
        char hex[4];
        snprintf(hex, sizeof(hex), "%02x", (unsigned char)*p);
        bytes += hex;
    }
    Log2D("TalDrawFontString %d %d %s %08x %s %d", x, y, bytes.c_str(), colour, font && font->name ? font->name : "(null)",
          keep);
}

// Fixed answers that differ from every fallback, so tests see which path measured a text.
static int Null_TalStringWidth(const char *text, const TalFontRecord *font)
{
    return text ? NULL_CHAR_WIDTH * (int)strlen(text) : 0;
}

static int Null_TalFontHeight(const TalFontRecord *font) { return NULL_FONT_HEIGHTS[FontIndex(font)]; }

// Every 2D slot, less the ones ref_null_noslots names. The image-rectangle slot is what turns the
// console and menu text to TrueType: it is there only while a 2D recorder is on, so that other
// tests keep the bitmap console.
static void Fill2DSlots(TalRefExports *t)
{
#define SLOT(name) {#name, reinterpret_cast<void (**)(void)>(&t->name), reinterpret_cast<void (*)(void)>(Null_##name)}
    const struct {
        const char *name;
        void (**slot)(void);
        void (*fn)(void);
    } slots[] = {
        SLOT(TalRegisterPic), SLOT(TalReleasePic), SLOT(TalGetPicSize), SLOT(TalDrawPicColor), SLOT(TalDrawPicScaled),
        SLOT(TalDrawImageRect), SLOT(TalDrawStretchPic), SLOT(TalDrawChar), SLOT(TalDrawString),
        SLOT(TalDrawSmallChar), SLOT(TalFillRect), SLOT(TalDrawRect), SLOT(TalDrawLine), SLOT(TalFadeScreen),
        SLOT(TalSetClip), SLOT(TalResetClip), SLOT(TalClipRight), SLOT(TalClipLeft), SLOT(TalRestoreClip),
        SLOT(TalUploadImage), SLOT(TalDamageTexture), SLOT(TalModelViewport), SLOT(TalModelViewportMode),
        SLOT(TalToggleTouch), SLOT(TalLoadTerrain), SLOT(TalSetClouds), SLOT(TalDrawModelIcon),
        SLOT(TalGammaPreview), SLOT(TalDrawFontString), SLOT(TalStringWidth), SLOT(TalFontHeight),
    };
#undef SLOT
    Cvar *off = ri.CvarGet(Own("noslots"), "", 0);
    std::string missing = " " + std::string(off && off->string ? off->string : "") + " ";
    if (!Setting(Own("menu2d"), "0") && !Setting(Own("record2d"), "0"))
        missing += "TalDrawImageRect ";
    for (const auto &s : slots)
        if (missing.find(" " + std::string(s.name) + " ") == std::string::npos)
            *s.slot = s.fn;
}

REF_EXPORT void DV_Set2DScale(float scale)
{
    Record2D("Set2DScale|%g", scale);
    Log2D("DV_Set2DScale %g", scale);
}

REF_EXPORT int DV_SetAlphaImage(const char *name, int width, int height, const byte *rgba)
{
    if (!rgba && width == 0 && height == 0)
        return images.count(Name(name)) ? 1 : 0;
    Record2D("DV_SetAlphaImage|%s|%d|%d", Name(name), width, height);
    Log2D("DV_SetAlphaImage %s %d %d", Name(name), width, height);
    if (!rgba || width <= 0 || height <= 0)
        return 0;
    images[Name(name)] = {width, height};
    return 1;
}

// The menus' log of 2D calls since the last read; clear empties it after the read.
REF_EXPORT const char *RefNull_2DLog(int clear)
{
    static std::string copy;
    copy = log_2d;
    if (clear)
        log_2d.clear();
    return copy.c_str();
}

static IMarrowSystem *model_system;  // what the client handed over; drawn through by a real renderer

static int Null_TalAttachModelSystem(int a, int b, IMarrowSystem *system)
{
    // Not counted: the stats keep describing what the client draws.
    if (system && Setting(Own("refuse_marrow"), "0"))
        return -1;
    model_system = system;
    return 0;
}

REF_EXPORT TalRefExports *DV_GetTalRefExports(void)
{
    static TalRefExports tal;
    if (Setting(Own("notal"), "0"))
        return nullptr;
    tal = TalRefExports{};
    tal.TalAttachModelSystem = Null_TalAttachModelSystem;
    tal.TalReadPixels = Null_TalReadPixels;
    NullFx_FillTal(&tal, [](const char *suffix, const char *value) { return Setting(Own(suffix), value); });
    Fill2DSlots(&tal);
    return &tal;
}

REF_EXPORT RefExport GetRefAPI(RefImport imports)
{
    ri = imports;
    FindPrefix();
    command_added = false;
    memset(counts, 0, sizeof(counts));
    memset(&scene, 0, sizeof(scene));
    NullFx_Reset();
    ri.CvarSet(Own("stats"), "");  // this load has made no calls yet
    log_2d.clear();
    images.clear();
    RefExport re = {};
    re.api_version = Ref_IntSetting(ri, Own("api"), "9");
    re.sdl_version = NULL_SDL_MAJOR;
    re.Init = Null_Init;
    re.Shutdown = Null_Shutdown;
    re.WindowFlags = Null_WindowFlags;
    re.CreateContext = Null_CreateContext;
    re.DrawableSize = Null_DrawableSize;
    re.DestroyContext = Null_DestroyContext;
    re.VSyncActive = Null_VSyncActive;
    re.BeginRegistration = Null_BeginRegistration;
    re.RegisterModel = Null_RegisterModel;
    re.RegisterSkin = Null_RegisterSkin;
    re.SetSky = Null_SetSky;
    re.EndRegistration = Null_EndRegistration;
    re.RenderFrame = Null_RenderFrame;
    re.FindPic = Null_FindPic;
    re.PicSize = Null_PicSize;
    re.PicScaled = Null_PicScaled;
    re.StretchPic = Null_StretchPic;
    re.CharScaled = Null_CharScaled;
    re.TileClear = Null_TileClear;
    re.Fill = Null_Fill;
    re.FadeScreen = Null_FadeScreen;
    re.StretchRaw = Null_StretchRaw;
    re.SetPalette = Null_SetPalette;
    re.BeginFrame = Null_BeginFrame;
    re.EndFrame = Null_EndFrame;
    re.EndWorldPass = Null_EndWorldPass;
    re.PicScaledTinted = Null_PicScaledTinted;
    return re;
}
