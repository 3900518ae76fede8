// The renderer module's tables: what the program hands it, what it returns, and its optional
// extra table of 2D, font, clipping and scene calls.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "abi/cvar.h"
#include "abi/refdef.h"
#include "abi/types.h"

static const int REF_API_VERSION = 9;
static const int REF_IMPORT_SLOTS = 20;
static const int REF_EXPORT_WORDS = 29;
static const int TAL_REF_EXPORT_SLOTS = 54;

class IMarrowSystem;

// Handed to GetRefAPI by value.
struct RefImport {
    void (*Error)(int level, const char *fmt, ...);  // does not return
    void (*AddCommand)(const char *name, void (*handler)(void));
    void (*RemoveCommand)(const char *name);
    int (*Argc)(void);
    const char *(*Argv)(int index);
    void (*ExecuteText)(int when, const char *text);
    void (*Print)(int level, const char *fmt, va_list args);
    int (*LoadFile)(const char *name, void **buffer);  // length or -1; a null buffer only asks
    void (*FreeFile)(void *buffer);
    const char *(*GameDir)(void);
    Cvar *(*CvarGet)(const char *name, const char *value, int flags);
    Cvar *(*CvarSet)(const char *name, const char *value);
    void (*CvarSetValue)(const char *name, float value);
    int (*GetModeInfo)(int *width, int *height, int mode);
    void (*NoOp)(void);
    void (*WriteScreenshot)(int width, int height, int components, const byte *pixels);
    int (*CreateWindow)(int kind, int *width, int *height);  // 0 windowed, 1 exclusive, 2 desktop
    int (*DesktopSize)(int *width, int *height);
    void (*RequestRestart)(int state);
    int (*ReadFilePart)(const char *path, void *buffer, int capacity);
};

// Returned by GetRefAPI by value and copied whole.
struct RefExport {
    int32_t api_version;  // REF_API_VERSION
    int32_t sdl_version;  // the SDL major version the renderer was built against
    int (*Init)(void);
    void (*Shutdown)(void);
    int (*WindowFlags)(void);  // SDL window flags to add; -1 = cannot
    int (*CreateContext)(void *window);
    void (*DrawableSize)(int *width, int *height);
    void (*DestroyContext)(void);
    int (*VSyncActive)(void);
    void (*BeginRegistration)(const char *map);
    void *(*RegisterModel)(const char *name);
    void *(*RegisterSkin)(const char *name);
    void (*SetSky)(const char *name, float rotate, const float *axis);
    void (*EndRegistration)(void);
    void (*RenderFrame)(RefDef *fd);
    void *(*FindPic)(const char *name);
    void (*PicSize)(int *width, int *height, const char *name);
    void (*PicScaled)(int x, int y, const char *name, float scale);
    void (*StretchPic)(int x, int y, int w, int h, const char *name);
    void (*CharScaled)(int x, int y, int c, float scale);
    void (*TileClear)(int x, int y, int w, int h, const char *name);
    void (*Fill)(int x, int y, int w, int h, int c);
    void (*FadeScreen)(void);
    void (*StretchRaw)(int x, int y, int w, int h, int cols, int rows, const byte *data, int bits);
    void (*SetPalette)(const unsigned char *palette);  // null: the game palette
    void (*BeginFrame)(float camera_separation);
    void (*EndFrame)(void);
    int (*EndWorldPass)(void);
    void (*PicScaledTinted)(int x, int y, const char *name, float scale, const byte *rgba);  // may be null
};

typedef RefExport (*GetRefAPIFn)(RefImport imports);

// A slot whose arguments the HUD and effects code settle; never called through this type.
typedef void (*TalRefUnsettled)(void);

// The renderer's optional 2D entries beside the extra table, looked up by name.
typedef void (*DV_Set2DScaleFn)(float scale);  // applied to every 2D slot until changed
// Registers or replaces an RGBA image; (name, 0, 0, null) answers non-zero while it exists.
typedef int (*DV_SetAlphaImageFn)(const char *name, int width, int height, const byte *rgba);
// The engine's search order for a file: the position (0 first) of the place of the search path,
// a folder or an archive, that serves the name; -1 when none holds it.
typedef int (*DV_FileRankFn)(const char *name);
// Hands the renderer the function above at each load, before Init, so that it can take a picture
// from the first place holding any of its names (a mod's PNG before the base game's TGA).
typedef void (*DV_SetFileRankFn)(DV_FileRankFn rank);
// The engine's memory of refused files (missing, past their bound or damaged): refused answers
// nonzero for a path remembered, note remembers one (length -1 when missing). The engine forgets a
// path when a file comes for it. Handed to the renderer at each load, before Init, so that it
// keeps no memory of its own that only a registration would clear.
typedef int (*DV_FileRefusedFn)(const char *path);
typedef void (*DV_NoteFileRefusedFn)(const char *path, int length);
typedef void (*DV_SetRefusalMemoryFn)(DV_FileRefusedFn refused, DV_NoteFileRefusedFn note);
// Who names the pictures and models the renderer is handed next: nonzero while the program hands
// on a name a server (or another client through it) chose, 0 for the program's own. A
// registration's names are its level's whoever chose them; a server's named during a level are
// held within the renderer's bound for them and go at the next registration's end.
typedef void (*DV_SetNameSourceFn)(int server);
// The connection has ended: the pictures and models a server named during its levels go.
typedef void (*DV_ForgetServerNamesFn)(void);

// The font record the renderer's font slots take; the renderer keys its fonts on the name. The
// menus give the name's length again in the last field, the HUD 15.
struct TalFontRecord {
    int32_t reserved;  // 0
    const char *name;  // NUL-terminated
    int32_t length;
    int32_t length2;
};

// The optional extra table from DV_GetTalRefExports. Every slot may be null. Colours are four
// bytes R, G, B, A by address, or a value 0xAABBGGRR where the parameter is a uint32_t.
struct TalRefExports {
    void (*reserved0)(void);
    int (*TalAttachModelSystem)(int a, int b, IMarrowSystem *system);  // -1 = refused
    void (*reserved2)(void);
    void (*TalToggleTouch)(void);
    void (*reserved4)(void);
    void (*reserved5)(void);
    void (*reserved6)(void);
    void (*reserved7)(void);
    void (*TalRegisterPic)(const char *name);
    void (*TalReleasePic)(const char *name);
    void *(*TalRegisterSprite)(const char *name64);
    void (*reserved11)(void);
    void (*reserved12)(void);
    void (*TalSetClouds)(float type, float density, float angle, float speed, float r, float g, float b);
    void (*TalLoadTerrain)(const char *name);
    void (*reserved15)(void);
    void (*TalRenderFrame)(const void *scene);  // the effects' scene record
    void (*TalGetPicSize)(int *width, int *height, const char *name);
    void (*TalDrawPicColor)(int x, int y, const char *name, uint32_t colour);
    void (*TalDrawPicScaled)(int x, int y, float scale_x, float scale_y, const byte *rgba, const char *name);
    void (*TalDrawImageRect)(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *name);
    void (*TalDrawStretchPic)(int x, int y, int w, int h, const byte *rgba, const char *name, int orientation);
    void (*TalDrawChar)(int x, int y, int c, const byte *rgba);
    void (*reserved23)(void);
    void (*reserved24)(void);
    void (*TalDrawString)(int x, int y, const char *text, int maxlen, const byte *rgba);
    void (*reserved26)(void);
    void (*TalDrawSmallChar)(float x, float y, float scale, const byte *rgba, int c);
    void (*reserved28)(void);
    void (*TalFillRect)(int x, int y, int w, int h, const byte *rgba);
    void (*TalDrawRect)(int x, int y, int w, int h, const byte *rgba);
    void (*TalDrawLine)(float x0, float y0, float x1, float y1, float width, const byte *rgba);
    void (*reserved32)(void);
    void (*TalFadeScreen)(const byte *rgba);
    void (*reserved34)(void);
    void (*TalSetClip)(int x, int y, int w, int h);
    void (*TalResetClip)(void);
    void (*TalClipRight)(int x);
    void (*TalClipLeft)(int x);
    void (*TalRestoreClip)(void);
    void (*TalUploadImage)(const char *name64, int width, int height, const byte *rgba);
    int (*TalProbe)(const float *point, float *out, int value);  // fills out; its return is unused
    void (*TalDamageTexture)(int value, int zero);
    void (*TalDrawModelIcon)(const float *position, const char *name, const char *icon, uint32_t colour);
    void (*reserved44)(void);
    void (*TalModelViewport)(int flag);
    void (*TalModelViewportMode)(int flag);
    void (*reserved47)(void);
    void (*TalGammaPreview)(float gamma, float brightness, float contrast, float modulate);
    void (*reserved49)(void);
    void (*TalDrawFontString)(int x, int y, const char *text, uint32_t colour, const TalFontRecord *font, int keep_colour);
    int (*TalStringWidth)(const char *text, const TalFontRecord *font);
    int (*TalFontHeight)(const TalFontRecord *font);
    void (*TalReadPixels)(byte *rgba, int width, int height);
};

static_assert(sizeof(RefImport) == REF_IMPORT_SLOTS * sizeof(void *), "RefImport slots");
static_assert(sizeof(TalRefExports) == TAL_REF_EXPORT_SLOTS * sizeof(void *), "TalRefExports slots");

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(RefExport) == REF_EXPORT_WORDS * 4);
static_assert(offsetof(RefExport, Init) == 2 * 4);
static_assert(offsetof(RefExport, VSyncActive) == 8 * 4);
static_assert(offsetof(RefExport, RenderFrame) == 14 * 4);
static_assert(offsetof(RefExport, FadeScreen) == 22 * 4);
static_assert(offsetof(RefExport, SetPalette) == 24 * 4);
static_assert(offsetof(RefExport, PicScaledTinted) == 28 * 4);
static_assert(offsetof(RefImport, WriteScreenshot) == 15 * 4);
static_assert(offsetof(RefImport, ReadFilePart) == 19 * 4);
static_assert(sizeof(TalFontRecord) == 16);
static_assert(offsetof(TalFontRecord, name) == 4);
static_assert(offsetof(TalRefExports, TalAttachModelSystem) == 4);
static_assert(offsetof(TalRefExports, TalRegisterPic) == 32);
static_assert(offsetof(TalRefExports, TalRenderFrame) == 64);
static_assert(offsetof(TalRefExports, TalDrawSmallChar) == 108);
static_assert(offsetof(TalRefExports, TalFillRect) == 116);
static_assert(offsetof(TalRefExports, TalSetClip) == 140);
static_assert(offsetof(TalRefExports, TalUploadImage) == 160);
static_assert(offsetof(TalRefExports, TalProbe) == 164);
static_assert(offsetof(TalRefExports, TalModelViewport) == 180);
static_assert(offsetof(TalRefExports, TalGammaPreview) == 192);
static_assert(offsetof(TalRefExports, TalDrawFontString) == 200);
static_assert(offsetof(TalRefExports, TalReadPixels) == 212);
#endif
