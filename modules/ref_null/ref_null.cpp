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
// fixed picture of the window's size: red = column, green = row from the top, blue 128, bottom row first;
// its effects slots and what they record are in ref_null_fx.cpp.
// with ref_null_menu2d nonzero the table also carries the menus' 2D slots (off by default, so the
// console keeps its bitmap font in other tests). Those slots, DV_Set2DScale and DV_SetAlphaImage
// append one line per call to a log that tests read and empty through RefNull_2DLog; images given
// by DV_SetAlphaImage or TalUploadImage are remembered by name and size (TalGetPicSize answers them).
// A copy loaded under another name ("ref_gl3.so") uses that name in its cvars ("ref_gl3_api"),
// so tests can make one renderer fail and let the fallback load.
#include <dlfcn.h>

#include <map>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
static bool command_added;
static std::vector<std::string *> handles;  // each handle points at its file's path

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
    handles.push_back(new std::string(path));
    return handles.back();
}

static void FreeHandles(void)
{
    for (std::string *h : handles)
        delete h;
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
    int mode = (int)Setting("r_mode", "4");
    int kind = (int)Setting("vid_fullscreen", "0");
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
    return (int)Setting(Own("windowflags"), "0");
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
static void Null_BeginRegistration(const char *map) { Count(C_BeginRegistration); }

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
static void Null_EndRegistration(void) { Count(C_EndRegistration); }
static void Null_RenderFrame(RefDef *fd)
{
    scene.entities = fd ? fd->entity_count : 0;
    scene.lights = fd ? fd->light_count : 0;
    scene.particles = fd ? fd->particle_count : 0;
    if (scene.entities > 0)
        scene.entity_frames++;
    Count(C_RenderFrame);
}

// A picture name without an extension lives under pics/ as a PCX; "/name" is a path as given.
static void *Null_FindPic(const char *name)
{
    Count(C_FindPic);
    if (!name || !*name)
        return nullptr;
    if (name[0] == '/' || name[0] == '\\')
        return FileHandle(name + 1);
    return FileHandle(strchr(name, '.') ? std::string(name) : "pics/" + std::string(name) + ".pcx");
}

static void Null_PicSize(int *width, int *height, const char *name)
{
    Count(C_PicSize);
    *width = *height = -1;
}

static void Null_PicScaled(int x, int y, const char *name, float scale) { Count(C_PicScaled); }
static void Null_StretchPic(int x, int y, int w, int h, const char *name) { Count(C_StretchPic); }
static void Null_CharScaled(int x, int y, int c, float scale) { Count(C_CharScaled); }
static void Null_TileClear(int x, int y, int w, int h, const char *name) { Count(C_TileClear); }
static void Null_Fill(int x, int y, int w, int h, int c) { Count(C_Fill); }
static void Null_FadeScreen(void) { Count(C_FadeScreen); }
static void Null_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int bits) { Count(C_StretchRaw); }
static void Null_SetPalette(const unsigned char *palette) { Count(C_SetPalette); }
static void Null_BeginFrame(float separation) { Count(C_BeginFrame); }
static void Null_EndFrame(void) { Count(C_EndFrame); }
static int Null_EndWorldPass(void) { Count(C_EndWorldPass); return 0; }
static void Null_PicScaledTinted(int x, int y, const char *name, float scale, const byte *rgba) { Count(C_PicScaledTinted); }

static void Null_TalReadPixels(byte *rgba, int width, int height)
{
    Count(C_TalReadPixels);
    for (int row = 0; row < height; row++) {
        int y = height - 1 - row;  // the first row handed back is the picture's bottom row
        for (int x = 0; x < width; x++) {
            byte *p = &rgba[((size_t)row * (size_t)width + (size_t)x) * 4];
            p[0] = (byte)x;
            p[1] = (byte)y;
            p[2] = 128;
            p[3] = 255;
        }
    }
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

// ---------------------------------------------------------------- the menus' 2D slots

static std::string log_2d;
static std::map<std::string, std::pair<int, int>> images;  // name -> width, height

static void Log2D(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void Log2D(const char *fmt, ...)
{
    char line[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof(line), fmt, args);
    va_end(args);
    log_2d += line;
    log_2d += '\n';
}

static std::string Rgba(const byte *c)
{
    return c ? std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]) : "null";
}

static const char *Name(const char *name) { return name ? name : "(null)"; }

static void Null_TalFillRect(int x, int y, int w, int h, const byte *c) { Log2D("TalFillRect %d %d %d %d %s", x, y, w, h, Rgba(c).c_str()); }
static void Null_TalDrawRect(int x, int y, int w, int h, const byte *c) { Log2D("TalDrawRect %d %d %d %d %s", x, y, w, h, Rgba(c).c_str()); }
static void Null_TalDrawPicColor(int x, int y, const char *name, uint32_t colour) { Log2D("TalDrawPicColor %d %d %s %08x", x, y, Name(name), colour); }
static void Null_TalDrawLine(float x0, float y0, float x1, float y1, float width, const byte *c)
{
    Log2D("TalDrawLine %g %g %g %g %g %s", x0, y0, x1, y1, width, Rgba(c).c_str());
}
static void Null_TalDrawStretchPic(int x, int y, int w, int h, const byte *c, const char *name, int orientation)
{
    Log2D("TalDrawStretchPic %d %d %d %d %s %s %d", x, y, w, h, Rgba(c).c_str(), Name(name), orientation);
}
static void Null_TalDrawImageRect(int x, int y, int u0, int v0, int u1, int v1, const byte *c, const char *name)
{
    Log2D("TalDrawImageRect %d %d %d %d %d %d %s %s", x, y, u0, v0, u1, v1, Rgba(c).c_str(), Name(name));
}
static void Null_TalGetPicSize(int *width, int *height, const char *name)
{
    auto it = images.find(Name(name));
    *width = it == images.end() ? -1 : it->second.first;
    *height = it == images.end() ? -1 : it->second.second;
}
static void Null_TalReleasePic(const char *name) { Log2D("TalReleasePic %s", Name(name)); images.erase(Name(name)); }
static void Null_TalUploadImage(const char *name, int width, int height, const byte *rgba)
{
    Log2D("TalUploadImage %s %d %d", Name(name), width, height);
    if (rgba && width > 0 && height > 0)
        images[Name(name)] = {width, height};
}
static void Null_TalSetClip(int x, int y, int w, int h) { Log2D("TalSetClip %d %d %d %d", x, y, w, h); }
static void Null_TalResetClip(void) { Log2D("TalResetClip"); }
static void Null_TalRestoreClip(void) { Log2D("TalRestoreClip"); }
static void Null_TalClipLeft(int x) { Log2D("TalClipLeft %d", x); }
static void Null_TalClipRight(int x) { Log2D("TalClipRight %d", x); }
static void Null_TalModelViewport(int flag) { Log2D("TalModelViewport %d", flag); }
static void Null_TalModelViewportMode(int flag) { Log2D("TalModelViewportMode %d", flag); }
static void Null_TalGammaPreview(float g, float b, float c, float m) { Log2D("TalGammaPreview %g %g %g %g", g, b, c, m); }
static void Null_TalDrawFontString(int x, int y, const char *text, uint32_t colour, const TalFontRecord *font, int keep)
{
    std::string bytes;
    for (const char *p = text ? text : ""; *p; p++) {
        char hex[4];
        snprintf(hex, sizeof(hex), "%02x", (unsigned char)*p);
        bytes += hex;
    }
    Log2D("TalDrawFontString %d %d %s %08x %s %d", x, y, bytes.c_str(), colour, font && font->name ? font->name : "(null)", keep);
}
// A fixed 6-pixel advance and 10-pixel line, so tests can tell these answers from the others.
static int Null_TalStringWidth(const char *text, const TalFontRecord *font) { return text ? 6 * (int)strlen(text) : 0; }
static int Null_TalFontHeight(const TalFontRecord *font) { return 10; }

REF_EXPORT void DV_Set2DScale(float scale) { Log2D("DV_Set2DScale %g", scale); }

REF_EXPORT int DV_SetAlphaImage(const char *name, int width, int height, const byte *rgba)
{
    if (!rgba && width == 0 && height == 0)
        return images.count(Name(name)) ? 1 : 0;
    Log2D("DV_SetAlphaImage %s %d %d", Name(name), width, height);
    if (!rgba || width <= 0 || height <= 0)
        return 0;
    images[Name(name)] = {width, height};
    return 1;
}

// The log of 2D calls since the last read; clear empties it after the read.
REF_EXPORT const char *RefNull_2DLog(int clear)
{
    static std::string copy;
    copy = log_2d;
    if (clear)
        log_2d.clear();
    return copy.c_str();
}

static void Menu2DSlots(TalRefExports &tal)
{
    tal.TalFillRect = Null_TalFillRect;
    tal.TalDrawRect = Null_TalDrawRect;
    tal.TalDrawPicColor = Null_TalDrawPicColor;
    tal.TalDrawLine = Null_TalDrawLine;
    tal.TalDrawStretchPic = Null_TalDrawStretchPic;
    tal.TalDrawImageRect = Null_TalDrawImageRect;
    tal.TalGetPicSize = Null_TalGetPicSize;
    tal.TalReleasePic = Null_TalReleasePic;
    tal.TalUploadImage = Null_TalUploadImage;
    tal.TalSetClip = Null_TalSetClip;
    tal.TalResetClip = Null_TalResetClip;
    tal.TalRestoreClip = Null_TalRestoreClip;
    tal.TalClipLeft = Null_TalClipLeft;
    tal.TalClipRight = Null_TalClipRight;
    tal.TalModelViewport = Null_TalModelViewport;
    tal.TalModelViewportMode = Null_TalModelViewportMode;
    tal.TalGammaPreview = Null_TalGammaPreview;
    tal.TalDrawFontString = Null_TalDrawFontString;
    tal.TalStringWidth = Null_TalStringWidth;
    tal.TalFontHeight = Null_TalFontHeight;
}

REF_EXPORT TalRefExports *DV_GetTalRefExports(void)
{
    static TalRefExports tal;
    tal = TalRefExports{};
    tal.TalAttachModelSystem = Null_TalAttachModelSystem;
    tal.TalReadPixels = Null_TalReadPixels;
    NullFx_FillTal(&tal, [](const char *suffix, const char *value) { return Setting(Own(suffix), value); });
    if (Setting(Own("menu2d"), "0"))
        Menu2DSlots(tal);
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
    re.api_version = (int32_t)Setting(Own("api"), "9");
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
