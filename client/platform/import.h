// The game-data import: the first-start check, unpacking a disc image and downloading one.
#pragma once
#include <SDL_messagebox.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Start-up's check for the game data, before the file system starts; registers "dv_importiso"
// and "dv_fetchiso" and offers the import when the data is missing.
void Import_CheckGameData(void);
// Shows the start-up's message boxes as SDL_ShowMessageBox does (0 and the answer, or non-zero
// when the box failed); null restores SDL's own. Tests answer the questions through it.
typedef int (*ImportBoxFunction)(const SDL_MessageBoxData *box, int *answer);
void Import_SetBoxFunction(ImportBoxFunction show);
// The question in a window of the program's own, where the system's box failed, showing the
// text (the English of the box's message) and the English halves of the box's "English / Russian"
// labels: the answer (the button id) with IMPORT_ASK_ANSWERED; IMPORT_ASK_QUIT when quitAsked
// turned true or the program was asked to end; IMPORT_ASK_FAILED when no window could be made.
enum { IMPORT_ASK_ANSWERED = 0, IMPORT_ASK_FAILED = -1, IMPORT_ASK_QUIT = 1 };
int Import_AskInWindow(const SDL_MessageBoxData *box, const char *text, int *answer, bool (*quitAsked)(void));
// False when SDL's message box would draw Russian as other letters: on X11 without zenity (which
// SDL asks first), when the server has no Cyrillic font of the pattern the box's font set is
// made from, or outside a UTF-8 locale.
bool Import_BoxDrawsCyrillic(void);
// The UTF-8 text with every character above U+00FF (and every byte that is no UTF-8) as '?':
// what a font of the Latin-1 charset draws as it is.
std::string Import_LatinText(const char *utf8);
// 1 when "<folder>/base/pak0.pak" (or its upper-case form) opens; 0 for a null or empty folder.
int Import_HasGameData(const char *folder);

// Unpacks the game files of the image's installer cabinet into "<folder>/base": the number of
// files unpacked, or -1 with the error text set.
int Import_UnpackImage(const char *image, const char *folder, char *error, int errorSize);
// While set, Import_UnpackImage only prints what it would unpack ("dv_importiso ... list").
void Import_SetListMode(bool list);

static const int IMPORT_VALIDATOR_MAX = 256;

// One transfer: the ".part" stream appended to, the bytes it holds and the expected total.
struct ImportDownload {
    FILE *out;
    int64_t bytesHere;
    int64_t total;  // 0 when the server gave no length
    // What the server called the file the ".part" bytes came from (its ETag, else its
    // Last-Modified); "" when unknown. Sent as If-Range on resume and updated on a restart.
    char validator[IMPORT_VALIDATOR_MAX];
};
// Downloads the address into the file through "<file>.part", resuming what it holds, in up to
// five attempts: 1 when the file is complete, 0 with the error text set. The validator of the
// ".part" bytes is kept beside it in "<file>.part.validator".
int Import_Download(const char *address, const char *file, char *error, int errorSize);
// One request appending to the ".part" file: 1 on success, 0 with the error text set.
int Import_HttpGet(const char *address, ImportDownload *state, const char *partPath, char *error, int errorSize);

// The progress window: open while a download or unpack runs.
void Import_ProgressOpen(void);
void Import_ProgressClose(void);  // also resets the title and the expected bytes
void Import_ProgressTitle(const char *title);
void Import_ProgressBytes(int64_t done, int64_t expected);  // expected < 0 keeps the old figure
int64_t Import_ProgressDone(void);
int64_t Import_ProgressExpected(void);
// Draws the progress (0..1) at most every 300 ms unless the percentage changed; pumps events.
void Import_Progress(double fraction);
