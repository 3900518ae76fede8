// Loading libraries, and the sound output devices of the OpenAL library the sound module loaded.
#include "core/platform/sys.h"

#include <cstring>
#include <dlfcn.h>

#include "core/common.h"
#include "core/platform/cp1251.h"

// Opens and closes shared libraries, looks up their symbols and lists sound outputs through a
// registered OpenAL library. Sys_RegisterOpenAL only stores the handle; Sys_EnumAudioDevices
// fetches the functions it needs from it at each call, and Sys_FreeLibrary forgets it when that
// library is closed. Until a handle is registered the device list is empty.
static const int ALC_DEVICE_SPECIFIER = 0x1005;
static const int ALC_ALL_DEVICES_SPECIFIER = 0x1013;

static void *openal_library;

void *Sys_LoadLibrary(const char *path, const char *symbol, void **module)
{
    *module = nullptr;
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *err = dlerror();
        Com_Printf("%s failed: LoadLibrary returned %s on %s\n", "Sys_LoadLibrary", err ? err : "?", path);
        return nullptr;
    }
    void *sym = nullptr;
    if (symbol) {
        // Clears any older error, so that the text read after a failed dlsym belongs to this
        // lookup.
        dlerror();
        sym = dlsym(lib, symbol);
        if (!sym) {
            const char *err = dlerror();
            Com_Printf("%s failed: GetProcAddress returned %s on %s\n", "Sys_LoadLibrary",
                       err ? err : "a null symbol", path);
            dlclose(lib);
            return nullptr;
        }
    }
    *module = lib;
    Com_DPrintf("%s succeeded: %s\n", "Sys_LoadLibrary", path);
    // Null here when no symbol was asked for, so such a caller has to judge success by *module.
    return sym;
}

void *Sys_LibrarySymbol(void *module, const char *name)
{
    return module ? dlsym(module, name) : nullptr;
}

int Sys_FreeLibrary(void *module)
{
    if (!module)
        return 0;
    // Dropped before the close, or a later device listing would look up symbols through a dead
    // handle.
    if (module == openal_library)
        openal_library = nullptr;
    if (dlclose(module) != 0)
        Com_Error(ERR_FATAL, "%s failed for game library", "Sys_FreeLibrary");
    return 1;
}

void Sys_RegisterOpenAL(void *library)
{
    openal_library = library;
}

// The name as the menus' Windows-1251 font shows it: yo folded to ye, "?" for the rest.
static void DisplayName(const char *name, char *out, size_t size)
{
    size_t n = 0;
    const char *p = name;
    while (*p && n + 1 < size) {
        uint32_t cp;
        // One malformed sequence replaces the whole name, including what was already converted.
        if (!Utf8Next(&p, &cp)) {
            snprintf(out, size, "?");
            return;
        }
        if (cp == 0x0451)
            cp = 0x0435;
        else if (cp == 0x0401)
            cp = 0x0415;
        int b = UnicodeToCp1251(cp);
        out[n++] = b < 0 ? '?' : (char)b;
    }
    out[n] = 0;
}

int Sys_EnumAudioDevices(char *names, char *display_names, int size)
{
    if (names && size > 0)  // a buffer of no bytes has no room even for the terminator
        names[0] = 0;
    if (display_names && size > 0)
        display_names[0] = 0;
    if (!names || !display_names || size <= 1 || !openal_library)
        return 0;
    typedef const char *(*GetStringFn)(void *device, int param);
    typedef char (*IsExtensionPresentFn)(void *device, const char *name);
    GetStringFn getString = (GetStringFn)dlsym(openal_library, "alcGetString");
    IsExtensionPresentFn isExt = (IsExtensionPresentFn)dlsym(openal_library, "alcIsExtensionPresent");
    if (!getString)
        return 0;
    // Without the extension, or the function that tests for it, the basic device list is used.
    bool all = isExt && isExt(nullptr, "ALC_ENUMERATE_ALL_EXT");
    const char *list = getString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
    if (!list)
        return 0;
    int count = 0, used = 0, dused = 0;
    // The list is a row of terminated strings closed by an empty one, so stepping past each
    // terminator reaches the next name.
    for (const char *name = list; *name; name += strlen(name) + 1) {
        char display[SYS_PATH_MAX];
        DisplayName(name, display, sizeof(display));
        int len = (int)strlen(name) + 1, dlen = (int)strlen(display) + 1;
        // Both lists stop at the same device, which keeps their entries paired by position. With a
        // size of 10 and two four-letter names, the first takes 5 bytes; the second would bring it
        // to 10 and leave no room for the closing zero, so it is dropped.
        if (used + len >= size || dused + dlen >= size)
            break;  // the final terminator must still fit
        memcpy(names + used, name, len);
        memcpy(display_names + dused, display, dlen);
        used += len;
        dused += dlen;
        count++;
    }
    names[used] = 0;
    display_names[dused] = 0;
    return count;
}
