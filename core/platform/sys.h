// The platform layer: clock, sleeping, console, folders, libraries and machine facts.
#pragma once
#include <cstdint>
#include <cstdio>

static const int SYS_PATH_MAX = 4096;   // executable path and working directory
static const int SYS_HOME_MAX = 256;    // the home folder
static const int SYS_FIND_MAX = 256;    // a directory search's result
static const int SYS_CONSOLE_LINE = 255;

// Clock: microseconds since the first reading; the engine clock stands still while paused.
int64_t Sys_RawMicros(void);
int64_t Sys_TimeMicros(void);
int Sys_TimeMillis(void);
void Sys_PauseClock(bool paused);
void Sys_SleepNanos(int64_t ns);
// Replaces the system's monotonic clock (microseconds, never decreasing) so tests drive the
// engine's time; null restores the system clock.
typedef int64_t (*SysClockSource)(void);
void Sys_SetClockSource(SysClockSource source);

void Sys_PlatformInit(void);

// Dedicated console on standard input and output: a terminal key by key, else whole lines.
void Sys_ConsoleInit(void);   // SIGINT, SIGTERM and SIGHUP ask for a quit from then on
int Sys_QuitSignalled(void);  // the signal that asked, 0 when none did
void Sys_ShutdownBegun(void);  // from now on the first such signal ends the process at once
// While a file is written whole beside its place and renamed into it (config.cfg), a quit signal
// that would end the process at once waits for the end of the write, which is short: the release
// then ends the process. A further one ends it at once, the scratch file removed first.
void Sys_HoldQuitSignals(const char *scratch);
void Sys_ReleaseQuitSignals(void);
// Gives the operator's terminal back as it was before the console took it, for good: for the
// endings that skip the exit handlers (a crash, a fatal error). Async-signal-safe.
void Sys_ConsoleReleaseTerminal(void);
// The same quit signal again within this time of the first is the same request, delivered twice.
static const int SYS_SAME_SIGNAL_MS = 1000;
char *Sys_ReadConsole(void);  // a finished line or null
void Sys_WriteConsole(const char *text);
void Sys_PutsUtf8(const char *text, FILE *stream);  // Windows-1251 text is re-encoded

// Directory search; '*' and '?' in the last component. One search at a time.
char *Sys_BeginFind(const char *pattern);  // "dir/name" of the first match or null
char *Sys_FindNextFile(void);
void Sys_EndFind(void);

// Libraries: failures print the system's error text and return null.
void *Sys_LoadLibrary(const char *path, const char *symbol, void **module);
void *Sys_LibrarySymbol(void *module, const char *name);
int Sys_FreeLibrary(void *module);

// Files and folders.
bool Sys_DirExists(const char *path);
bool Sys_IsRegularFile(const char *path);
void Sys_CreateDir(const char *path);  // fatal when it cannot be made
bool Sys_MakeDir(const char *path);   // the same without the fatal error: false when it cannot be made
int Sys_DeleteFile(const char *path);
int Sys_RenameFile(const char *oldpath, const char *newpath);
bool Sys_FullPath(const char *path, char *out, int size);
bool Sys_CopyTree(const char *source, const char *dest, int depth);
// Told after each of the operations above changed the disk (the file system's caches follow).
typedef void (*SysDiskChangeHook)(void);
void Sys_SetDiskChangeHook(SysDiskChangeHook hook);

// Program, home and portable folders; directories end in '/'.
void Sys_ExePath(char *out);  // SYS_PATH_MAX bytes; "" when unknown
const char *Sys_ExeDirectory(void);
bool Sys_CurrentDirectory(char *out, int size);
const char *Sys_UserDirectory(void);  // null when it cannot be found
const char *Sys_PortableUserDirectory(void);
void Sys_OpenLogFiles(void);
void Sys_EnableDpiAwareness(void);

// Portable mode: set by the start-up for "-portable" or a portable marker file.
extern int sys_portableMode;
// The configuration-folder name under the data home: "DRAVIK" unless "-cfgdir" gave one
// (which also rules out the one-time migration). Set before the folders are asked for.
void Sys_SetConfigFolder(const char *name, bool from_command_line);
const char *Sys_ConfigFolder(void);
// Forgets the computed folders so that tests can run the rules again.
void Sys_ResetFolders(void);

// Sound output devices: the sound module registers the OpenAL library it loaded.
void Sys_RegisterOpenAL(void *library);
int Sys_EnumAudioDevices(char *names, char *display_names, int size);

// Machine facts for the start-up's processor report.
struct SysCpuInfo {
    char vendor[13];  // "" when unknown
    int type;         // bits 12-13 of leaf 1
    bool mmx, tsc, amd3dnow;
    int mhz;          // 0 without a time-stamp counter
};
void Sys_GetCpuInfo(SysCpuInfo *info);  // measures the speed for 50 ms
uint64_t Sys_PhysicalMemory(void);      // bytes
