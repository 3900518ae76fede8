// What every renderer module reads the same way: a cvar's value and the window size r_mode asks for.
#pragma once
#include "abi/ref.h"

static const int REF_FALLBACK_WIDTH = 640, REF_FALLBACK_HEIGHT = 480;
static const int REF_CUSTOM_SIZE_MAX = 16384;  // a window side no display gives

// The cvar's value, created with the given default and flags; 0 when the host gives none.
static inline float Ref_Setting(const RefImport &ri, const char *name, const char *value, int flags = 0)
{
    Cvar *var = ri.CvarGet(name, value, flags);
    return var ? var->value : 0;
}

// The cvar's value as an int, saturated at the int limits (0 for a value that is not a number):
// any value may be typed, and converting one out of range is undefined.
static inline int Ref_IntSetting(const RefImport &ri, const char *name, const char *value, int flags = 0)
{
    return Cvar_SaturatedInt(Ref_Setting(ri, name, value, flags));
}

// The display mode the player chose, and the size of mode -1, are kept in config.cfg for the
// next start.
static inline int Ref_Mode(const RefImport &ri)
{
    Ref_Setting(ri, "r_customwidth", "1024", CVAR_ARCHIVE);
    Ref_Setting(ri, "r_customheight", "768", CVAR_ARCHIVE);
    return Ref_IntSetting(ri, "r_mode", "4", CVAR_ARCHIVE);
}

// The size for r_mode: -1 takes r_customwidth/r_customheight, -2 the desktop, others the host's
// mode list; a size the host cannot give falls back to 640x480.
static inline void Ref_WindowSize(const RefImport &ri, int mode, int *w, int *h)
{
    *w = REF_FALLBACK_WIDTH;
    *h = REF_FALLBACK_HEIGHT;
    if (mode == -1) {
        *w = Ref_IntSetting(ri, "r_customwidth", "1024", CVAR_ARCHIVE);
        *h = Ref_IntSetting(ri, "r_customheight", "768", CVAR_ARCHIVE);
        if (*w < 1 || *w > REF_CUSTOM_SIZE_MAX || *h < 1 || *h > REF_CUSTOM_SIZE_MAX) {
            *w = REF_FALLBACK_WIDTH;
            *h = REF_FALLBACK_HEIGHT;
        }
    } else if (mode == -2) {
        if (!ri.DesktopSize(w, h)) {
            *w = REF_FALLBACK_WIDTH;
            *h = REF_FALLBACK_HEIGHT;
        }
    } else if (!ri.GetModeInfo(w, h, mode)) {
        *w = REF_FALLBACK_WIDTH;
        *h = REF_FALLBACK_HEIGHT;
    }
}
