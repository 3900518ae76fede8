/*
 * Supplies a renderer module with the functions it calls back, and brings that module up and down
 * on a private X server. The callbacks are free functions, so they find their host through one
 * global pointer, which Start sets first and Stop clears last. Start works from the environment
 * through the X server, SDL and the module to the renderer's Init, and gives up with a reason at
 * the first step that fails. Stop goes the other way: renderer, window, SDL, then the cvars.
 */
#include "support/gl3_host.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint32_t kSdlInitVideo = 0x20;  // SDL_INIT_VIDEO

Gl3Host *g_host;  // the started host: the import table's functions take no context

// Ends the whole process, so control never returns to the renderer after an error.
void Error(int, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    abort();
}
void AddCommand(const char *name, void (*handler)(void)) { g_host->commands[name] = handler; }
void RemoveCommand(const char *name)
{
    g_host->commands.erase(name);
    g_host->removed.push_back(name);
}
int Argc(void) { return 1; }
const char *Argv(int) { return ""; }
void ExecuteText(int, const char *) {}
void Print(int, const char *fmt, va_list args)
{
    char text[4096];
    va_list copy;
    // vsnprintf uses up the list it is given, so it works on a copy and the caller's stays usable.
    // Text beyond 4095 characters is cut.
    va_copy(copy, args);
    vsnprintf(text, sizeof(text), fmt, copy);
    va_end(copy);
    g_host->printed += text;
    if (!g_host->quiet)
        fputs(text, stderr);
}
int LoadFile(const char *name, void **buffer)
{
    // Counted before the lookup, so names that are not found are counted too.
    g_host->asked[name]++;
    auto found = g_host->files.find(name);
    if (found == g_host->files.end())
        return -1;
    // A null buffer asks for the length alone. The extra byte keeps the allocation non-zero for an
    // empty file; it is not set.
    if (buffer) {
        *buffer = malloc(found->second.size() + 1);
        memcpy(*buffer, found->second.data(), found->second.size());
    }
    return (int)found->second.size();
}
void FreeFile(void *buffer) { free(buffer); }
const char *GameDir(void) { return "."; }
Cvar *CvarSet(const char *name, const char *value)
{
    // A cvar keeps its address once made, so pointers held by the renderer stay valid over later
    // sets; only the string behind it is replaced.
    auto &slot = g_host->cvars[name];
    if (!slot) {
        slot = std::make_unique<Cvar>();
        slot->name = strdup(name);
        slot->string = nullptr;
    }
    free(slot->string);
    slot->string = strdup(value);
    slot->value = (float)atof(value);
    return slot.get();
}
Cvar *CvarGet(const char *name, const char *value, int)
{
    // A cvar that exists keeps its value, so a test can set one beforehand and the renderer's
    // default is ignored.
    auto found = g_host->cvars.find(name);
    return found != g_host->cvars.end() ? found->second.get() : CvarSet(name, value);
}
void CvarSetValue(const char *name, float value) { CvarSet(name, std::to_string(value).c_str()); }
int GetModeInfo(int *width, int *height, int)
{
    *width = g_host->width;
    *height = g_host->height;
    return 1;
}
void NoOp(void) {}
void WriteScreenshot(int width, int height, int components, const byte *pixels)
{
    g_host->shotWidth = width;
    g_host->shotHeight = height;
    g_host->shotComponents = components;
    g_host->shot.assign(pixels, pixels + (size_t)width * height * components);
}
// As the program's window code does: the renderer's flags, the window, then its context.
int CreateWindow(int, int *width, int *height)
{
    // Flags of -1 mean that the renderer wants no window, which fails the creation.
    int flags = g_host->re.WindowFlags();
    if (flags == -1)
        return 0;
    g_host->window = g_host->sdl.createWindow(g_host->title, 0, 0, *width, *height, (uint32_t)flags);
    return g_host->window && g_host->re.CreateContext(g_host->window);
}
int DesktopSize(int *, int *) { return 0; }
void RequestRestart(int) {}
int ReadFilePart(const char *, void *, int) { return -1; }

template <typename F> void Find(void *library, const char *name, F &fn)
{
    // A name the library lacks gives null, which Start checks for.
    fn = reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

Gl3Host::~Gl3Host()
{
    // Destroying a host that is not the started one leaves the other's pointer alone.
    if (g_host == this)
        g_host = nullptr;
}

std::string Gl3Host::Start(const char *module_path, const std::string &screen, const char *window_title)
{
    g_host = this;
    title = window_title;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // RTLD_GLOBAL lets the module loaded later resolve its own SDL symbols against this library.
    void *library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!library)
        return "no SDL library";
    std::string display = server_.Start(screen);
    if (display.empty())
        return "Xvfb did not start";
    // Must be set before SDL's video starts, since that is when it connects to the display.
    setenv("DISPLAY", display.c_str(), 1);
    Find(library, "SDL_Init", sdl.init);
    Find(library, "SDL_Quit", sdl.quit);
    Find(library, "SDL_CreateWindow", sdl.createWindow);
    Find(library, "SDL_DestroyWindow", sdl.destroyWindow);
    if (!sdl.init || !sdl.quit || !sdl.createWindow || !sdl.destroyWindow || sdl.init(kSdlInitVideo) != 0)
        return "no SDL video on " + display;
    module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return std::string("cannot load ref_gl3: ") + dlerror();
    auto get = reinterpret_cast<GetRefAPIFn>(dlsym(module, "GetRefAPI"));
    auto get_tal = reinterpret_cast<TalRefExports *(*)(void)>(dlsym(module, "DV_GetTalRefExports"));
    if (!get || !get_tal)
        return "ref_gl3 lacks its entries";
    // The entries are matched by position, so their order must follow the fields of RefImport.
    RefImport ri{Error, AddCommand, RemoveCommand, Argc, Argv, ExecuteText, Print, LoadFile, FreeFile,
                 GameDir, CvarGet, CvarSet, CvarSetValue, GetModeInfo, NoOp, WriteScreenshot, CreateWindow,
                 DesktopSize, RequestRestart, ReadFilePart};
    re = get(ri);
    tal = get_tal();
    if (re.api_version != REF_API_VERSION || !re.Init)
        return "bad table";
    if (!re.Init())
        return "no GL context on " + display;
    // Set only after Init succeeded, so Stop after a failed start does not call the renderer's
    // Shutdown.
    initialised = true;
    return "";
}

void Gl3Host::Stop()
{
    if (re.Shutdown && initialised)
        re.Shutdown();
    initialised = false;
    if (window)
        sdl.destroyWindow(window);
    window = nullptr;
    if (sdl.quit)
        sdl.quit();
    // Both texts came from strdup, and the unique_ptr frees the struct alone. This waits until
    // after Shutdown, during which the renderer may still use its cvars.
    for (auto &entry : cvars) {
        free(entry.second->name);
        free(entry.second->string);
    }
    cvars.clear();
    g_host = nullptr;
}

FxSceneRecord Gl3Host::EffectsView(float x, float y, float z) const
{
    FxSceneRecord scene{};
    scene.width = width;
    scene.height = height;
    scene.fov_x = 90;
    // The height's angle at 4:3: 2 * atan(tan(45°) * 3 / 4) = 73.74 degrees.
    scene.fov_y = 73.74f;
    scene.view_origin[0] = x;
    scene.view_origin[1] = y;
    scene.view_origin[2] = z;
    return scene;
}
