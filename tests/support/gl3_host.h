// The GL renderer module's host for tests and benchmarks: the import table (files and cvars in
// memory, commands kept, screenshots captured), SDL's window for the renderer's context, and
// the module loaded by path on a private Xvfb with software GL.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "abi/cvar.h"
#include "abi/fx_scene.h"
#include "abi/ref.h"
#include "support/private_xvfb.h"

class Gl3Host {
public:
    Gl3Host(int width, int height) : width(width), height(height) {}
    ~Gl3Host();

    // Loads SDL's video and the module at the path on a fresh X server of the given screen
    // geometry, then runs the renderer's Init; an empty text when it is ready, else why it
    // cannot run here. One host is started at a time.
    std::string Start(const char *module_path, const std::string &screen, const char *title);
    // Shuts the renderer down (unless Shutdown was called already), closes the window, quits
    // SDL and frees the cvars.
    void Stop();
    // The effects' view of the whole mode from the eye, looking along +x, 90 degrees across at 4:3.
    FxSceneRecord EffectsView(float x, float y, float z) const;

    const int width, height;  // the mode the renderer is given
    bool quiet = false;       // the renderer's prints are dropped rather than shown on stderr
    std::map<std::string, std::string> files;
    std::map<std::string, int> asked;  // the renderer's loads by name: for a length or the bytes
    std::string printed;               // what the renderer printed
    std::map<std::string, std::unique_ptr<Cvar>> cvars;
    std::map<std::string, void (*)(void)> commands;
    std::vector<std::string> removed;
    int shotWidth = 0, shotHeight = 0, shotComponents = 0;
    std::vector<uint8_t> shot;
    RefExport re{};
    TalRefExports *tal = nullptr;
    void *module = nullptr;
    bool initialised = false;  // Init succeeded and Shutdown is still due

    // The SDL calls the host makes, looked up in the library at run time.
    struct Sdl {
        int (*init)(uint32_t) = nullptr;
        void (*quit)(void) = nullptr;
        void *(*createWindow)(const char *, int, int, int, int, uint32_t) = nullptr;
        void (*destroyWindow)(void *) = nullptr;
    } sdl;
    void *window = nullptr;
    const char *title = "";

private:
    PrivateXvfb server_;
};
