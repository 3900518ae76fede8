// String packages: localised texts looked up by id.
#pragma once
#include <cstdint>

static const int SP_MAX_PACKAGES = 256;  // slot number = package ID
static const int SP_MAX_ENTRIES = 256;   // entry index = low byte of a string ID
static const int SP_NAME_MAX = 64;       // package name and reference, terminator included
static const int SP_LINE_MAX = 8192;     // a longer line is read as its first 8192 characters
// The longest package file: every line an entry may hold (INDEX, its braces, REFERENCE, FLAGS,
// NOTES and a text in each of the five languages) for each entry, and 16 header lines, each read
// at its longest with its CR and LF. 23.2 MB; a longer file is refused before it is read.
static const int SP_FILE_MAX = (SP_MAX_ENTRIES * 11 + 16) * (SP_LINE_MAX + 2);

// Owner flags: who holds a package; it is freed when the last one lets go.
static const int SP_OWNER_CLIENT = 1;
static const int SP_OWNER_SERVER = 2;  // the server and the game module
static const int SP_OWNER_MENU = 4;    // the menus and dv_strings
static const int SP_OWNER_ENGINE = 8;  // start-up and server-command packages

// Entry flags, as named in FLAGS lines.
static const int SP_FLAG_CENTERED = 1;
static const int SP_FLAG_TYPEAMATIC = 2;
static const int SP_FLAG_CAPTIONED = 4;
static const int SP_FLAG_CREDIT = 8;
static const int SP_FLAG_LAYOUT = 16;
static const int SP_FLAG_ORIGINAL = 32;
static const int SP_FLAG_ALWAYS_PRINT = 64;
static const int SP_FLAG_BLINK = 128;

// Languages, in the order of the TEXT_ keywords; sp_language selects 0 to 3.
enum { SP_LANG_ENGLISH, SP_LANG_GERMAN, SP_LANG_FRENCH, SP_LANG_BRITISH, SP_LANG_RUSSIAN };

struct StringEntry {
    char *text;       // zone text, or null
    char *reference;  // zone text, or null
    int32_t flags;
};

struct StringPackage {
    int32_t inUse;
    int32_t id;
    int32_t ownerFlags;
    char name[SP_NAME_MAX];
    char reference[SP_NAME_MAX];
    StringEntry entries[SP_MAX_ENTRIES];
};

void SP_Init(void);      // clears the table; registers sp_language, dv_language, sv_show_strip, dv_strings
void SP_Shutdown(void);  // frees every package

// The package ID; loads the package on first use (drop error when no file exists); -1 for no name.
// A package that declares the ID of one only the client holds (a server named it) takes its place
// unless the client registers it: what a server names never holds an ID against the player's.
int SP_Register(const char *name, int ownerFlag);
// As SP_Register, but a missing file gives -1 without an error (start-up's optional packages).
int SP_RegisterIfPresent(const char *name, int ownerFlag);
void SP_Unregister(int ownerFlag);  // clears the flag everywhere, freeing packages left without owner
void SP_Release(int id, int ownerFlag);  // clears the flag on one package, freeing it when left without owner

// Texts by 16-bit string ID (package << 8 | entry). An unregistered package is a drop error
// outside deathmatch and the empty text in it.
const char *SP_GetText(unsigned id);
int SP_GetStringFlags(unsigned id);  // 0 when the package is not registered
// The text of "<package reference><one separator><entry reference>"; "" when none.
const char *SP_FindText(const char *name);

// Registered packages whose owner flags share a bit with the mask, in ID order.
int SP_CountPackages(int ownerMask);
const char *SP_PackageName(int ownerMask, int n);  // null past the last
const StringPackage *SP_GetPackage(int id);        // null when the slot is free

bool SP_IsRussian(void);

// Loads "strip/<name>.spe" or ".sp" with its lower-priority copies into a cleared slot; 0 when no file exists.
int SP_LoadPackage(const char *name, StringPackage *slot);
// Parses one file into a cleared slot; 0 when the first line is not "VERSION 1". name is for messages.
int SP_ParsePackage(const char *bytes, int length, StringPackage *slot, const char *name = "");
void SP_FreePackage(StringPackage *slot);  // frees the texts and clears the slot

// Tests: forget the once-per-run Russian detection.
void SP_ResetLanguageDetection(void);
