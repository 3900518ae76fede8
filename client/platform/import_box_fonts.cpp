// Whether the system's message box can draw the Russian half of a question. On X11 SDL draws its
// own box first, whether or not zenity is installed: zenity (a GTK dialog, drawn with the desktop's
// fonts) asks only where that box cannot draw, a server with no font of its pattern. The box draws
// through an Xlib font set made from one wildcard pattern; in a UTF-8 locale Xlib draws
// Cyrillic in the set's ISO 8859-5 font, and where the server has no such font the set takes any
// font for it: the letters then come out as Latin-1 ones. libX11 is loaded at run time, as SDL
// loads it.
#include <SDL.h>

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/platform/file_dialog.h"
#include "client/platform/import.h"
#include "core/platform/cp1251.h"

// SDL's pattern for its message box's font set, and the same with the charset Xlib draws
// Cyrillic in.
static const char BOX_FONT[] = "-*-*-medium-r-normal--*-120-*-*-*-*-*-*";
static const char BOX_CYRILLIC_FONT[] = "-*-*-medium-r-normal--*-120-*-*-*-*-iso8859-5";

// The locale SDL's box switches to (the environment's) keeps its text as UTF-8.
static bool EnvironmentLocaleIsUtf8(void)
{
    const char *locale = nullptr;
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale)
        return false;
    std::string lower = locale;
    for (char &c : lower)
        c = (char)tolower((unsigned char)c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// True when the X server has a font of the pattern.
static bool ServerHasFont(const char *pattern)
{
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    auto open = reinterpret_cast<void *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto close = reinterpret_cast<int (*)(void *)>(dlsym(lib, "XCloseDisplay"));
    auto list = reinterpret_cast<char **(*)(void *, const char *, int, int *)>(dlsym(lib, "XListFonts"));
    auto release = reinterpret_cast<int (*)(char **)>(dlsym(lib, "XFreeFontNames"));
    int count = 0;
    if (open && close && list && release) {
        if (void *display = open(nullptr)) {
            if (char **names = list(display, pattern, 1, &count))
                release(names);
            close(display);
        }
    }
    dlclose(lib);
    return count > 0;
}

bool Import_BoxDrawsCyrillic(void)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "x11") != 0)
        return true;  // the box is drawn by the desktop's own toolkit
    if (!ServerHasFont(BOX_FONT))  // SDL's box cannot draw: zenity, where installed, asks instead
        return !Compat_FindProgram("zenity").empty();
    return EnvironmentLocaleIsUtf8() && ServerHasFont(BOX_CYRILLIC_FONT);
}

std::string Import_LatinText(const char *utf8)
{
    std::string out;
    const char *p = utf8 ? utf8 : "";
    while (*p) {
        uint32_t cp;
        if (!Utf8Next(&p, &cp)) {
            p++;  // a byte that is no UTF-8 stands for one unknown character
            cp = '?';
        }
        char bytes[4];
        out.append(bytes, (size_t)Utf8Encode(cp <= 0xFF ? cp : '?', bytes));
    }
    return out;
}
