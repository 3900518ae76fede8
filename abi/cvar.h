// The cvar record as the engine and the modules it loads both read it.
#pragma once
#include <cstddef>
#include <cstdint>

// Flag bits; the info-group bits also mark which info string a cvar travels in.
static const int CVAR_ARCHIVE = 1;           // written to "config.cfg"
static const int CVAR_USERINFO = 2;          // part of the userinfo string
static const int CVAR_SERVERINFO = 4;        // part of the serverinfo string
static const int CVAR_NOSET = 8;             // write-protected: normal sets refused
static const int CVAR_LATCH = 16;            // set while a local server runs waits for the next game
static const int CVAR_INTEGER = 32;          // every value is rewritten as an integer
static const int CVAR_NOSTEP = 64;           // "!", "+" and "-" are taken literally
static const int CVAR_PROTECTED = 128;       // hidden from console, macros, completion and modules
static const int CVAR_WEAPONINFO = 256;      // weapons info group
static const int CVAR_ITEMINFO = 512;        // items info group
static const int CVAR_AMMOINFO = 1024;       // ammo info group
static const int CVAR_MISCINFO = 2048;       // miscellaneous info group
static const int CVAR_MODULELOCKED = 4096;   // forced sets from modules are ignored
static const int CVAR_INFOMASK = CVAR_USERINFO | CVAR_SERVERINFO | CVAR_WEAPONINFO | CVAR_ITEMINFO |
                                 CVAR_AMMOINFO | CVAR_MISCINFO;  // 0xf06

struct Cvar;
typedef void (*CvarCallback)(Cvar *cvar);

// A cvar's value as an int for the engine and its modules alike, saturated at the int limits (0
// for a value that is not a number): any value may be typed, and converting one out of range is
// undefined.
static inline int32_t Cvar_SaturatedInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return (int32_t)-2147483647 - 1;
    return (int32_t)v;
}

struct Cvar {
    char *name;            // case-sensitive key
    char *string;          // current value
    char *latched_string;  // value waiting for the next game, or null
    int32_t flags;
    CvarCallback callback;  // called after changes, or null
    int32_t modified;       // set to 1 by every change; consumers clear it
    float value;            // atof of string
    Cvar *next;             // all cvars, newest first
    char *default_string;   // the default of the latest registration
    Cvar *hash_next;        // chain within a hash bucket
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(Cvar, name) == 0);
static_assert(offsetof(Cvar, string) == 4);
static_assert(offsetof(Cvar, latched_string) == 8);
static_assert(offsetof(Cvar, flags) == 12);
static_assert(offsetof(Cvar, callback) == 16);
static_assert(offsetof(Cvar, modified) == 20);
static_assert(offsetof(Cvar, value) == 24);
static_assert(offsetof(Cvar, next) == 28);
static_assert(offsetof(Cvar, default_string) == 32);
static_assert(offsetof(Cvar, hash_next) == 36);
static_assert(sizeof(Cvar) == 40);
#endif
