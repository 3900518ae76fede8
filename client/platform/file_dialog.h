// The open-file dialog SDL2 lacks: the desktop's own chooser (zenity or kdialog) when installed.
#pragma once
#include <string>


struct FileDialogFilter {
    const char *name;     // "Disc image (ISO)"
    const char *pattern;  // extensions separated by ";" without dots ("iso"), or "*"
};

// Called once, possibly on another thread: files is null on an error, else a null-terminated
// list that is empty when the user cancelled.
typedef void (*FileDialogCallback)(void *user, const char *const *files, int filter);

// Opens the chooser for one file and returns at once; the answer comes through the callback.
// Without a chooser the answer is "cancelled" (the caller says what to do instead).
void Compat_ShowOpenFileDialog(FileDialogCallback callback, void *user, const FileDialogFilter *filters, int count);
// The program's full path from PATH, "" when it is not installed.
std::string Compat_FindProgram(const char *name);
// True when a chooser program is installed.
bool Compat_HasFileDialog(void);
// Ends a chooser that is still open (the program is quitting); its answer is "cancelled".
void Compat_CloseFileDialog(void);
