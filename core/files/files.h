// The file system: search paths, pak archives, open files, directory caches.
#pragma once
#include <cstdint>
#include <cstdio>

struct StringList;

static const int FS_PATH_MAX = 256;        // a path kept in a node, handle or found-path buffer
static const int FS_MAX_HANDLES = 20;      // open files, numbered 1 to 20 (0 means none)
static const int PAK_NAME_LEN = 56;        // a name in a pak directory entry
static const int PAK_DIR_ENTRY_SIZE = 64;  // one pak directory entry on disk
static const int PAK_HEADER_SIZE = 12;
static const int PAK_MAX_FILES = 10000;
static const int PAK_HASH_SIZE = 4096;
static const int PAK_POOL_SIZE = 4;  // open streams kept per archive for reuse
static const int PAK_IDLE_MAX = 32;  // ... and across all archives: a thousand paks must not use up descriptors
static const int PAK_NUMBERED = 10;  // pak0.pak .. pak9.pak
static const int32_t PAK_MAGIC = 0x4b434150;  // "PACK"
static const int DIRCACHE_MAX_DEPTH = 16;
// A search folder's walk lists at most this many folders and files (links followed): far past any
// game or mod folder, or a music folder linked into one, while a link to the system's root or a
// tree of links still ends within a start's usual time. What is left out is named in one line.
static const int DIRCACHE_MAX_FOLDERS = 4096;
static const int DIRCACHE_MAX_FILES = 131072;
// Walks read folders for at most this long in a frame, past the first DIRCACHE_WALK_FLOOR folders
// of a walk or of a change taken up (a small tree is listed at once however loaded the machine),
// and stop once a quit signal came: a frame ends on time, and a quit is acted on, during a long
// walk. Until a walk is done its folder's lookups go to the disk.
static const int DIRCACHE_WALK_SLICE_MS = 20;
static const int DIRCACHE_WALK_FLOOR = 64;
static const int DIRCACHE_KEY_MAX = 255;
static const int FS_FLAG_INPAK = 0x20;  // FS_ListFiles: the file lies inside a pak

struct PackEntry {
    char canonical[PAK_NAME_LEN];  // key form: upper case, '/' separators
    char name[PAK_NAME_LEN];       // as stored in the archive
    int32_t filepos;
    int32_t filelen;
    int32_t hashNext;  // next entry index in the same bucket, -1 at the end
};

struct PackFile {
    char path[FS_PATH_MAX];
    FILE *file;  // null after loading: streams are opened per read
    int32_t numfiles;
    PackEntry *entries;
    int32_t hash[PAK_HASH_SIZE];  // bucket heads, -1 when empty
    int poolCount;  // idle streams of this archive in the shared pool
};

struct DirWalk;  // the listed folders and what the walk has still to read (files_cache.cpp)

struct DirCache {
    bool built;
    bool stale;
    bool walking;    // folders wait to be read: lookups go to the disk meanwhile
    DirWalk *walk;
    char *root;      // the folder as found on disk, which cached paths are relative to
    bool watched;    // the change watch follows its folders (files_watch.cpp)
    int folders;     // folder names the walk listed (a folder with two names counts twice)
    int capacity;  // a power of two, 0 when none
    int used;
    char **keys;   // canonical relative paths
    char **paths;  // relative paths as found on disk
    int32_t *sizes;  // -1 when unknown
};

struct SearchPath {
    char directory[FS_PATH_MAX];  // empty for a pak node
    PackFile *pack;               // null for a directory node
    bool hd;                      // searched only while dv_hdtextures is not 0
    DirCache cache;
    SearchPath *next;
};

struct FsLink {
    char *from;
    int length;
    char *to;
    FsLink *next;
};

struct FileHandle {
    int inUse;
    char path[FS_PATH_MAX];
    FILE *stream;
    int fromPak;
    int32_t remaining;  // bytes left in the pak entry
    PackFile *pack;
    bool shortNoted;  // a short read was reported once
};

// Lookup timing for the load-time report; the server clears it at a map spawn.
struct FsLookupStats {
    int64_t micros;
    int lookups;
    int cacheMisses;
};

// Start-up and shutdown.
void FS_InitFilesystem(void);
void FS_Shutdown(void);
void FS_SetCvarFromArg(const char *sw, const char *cvarName);

// Search path.
void FS_AddGameDirectory(const char *dir);
void FS_SetGamedir(const char *name);  // the cvar game changed
// Queues the game folder's autoexec.cfg: as the server's text when a server named the folder (not
// the player's own "game"), so that what it defines ends with the connection.
void FS_ExecGameConfig(void);
bool FS_ServersGame(void);  // the game folder is one a server named, not the player's own "game"
const char *FS_Gamedir(void);
const char *FS_Userdir(void);
const char *FS_NextPath(const char *previous);  // directories only; then the program base path
const char *FS_ExeDirIfNull(const char *path);
// The real absolute path of a module file to load; false for anything but a regular file and
// for files in the user folder, which are refused with a printed line.
bool FS_ModulePath(const char *path, char *real, int size);
SearchPath *FS_FreeSearchPaths(SearchPath *list, SearchPath *stop);
SearchPath *FS_SearchPaths(void);  // head of the search order
SearchPath *FS_BaseMarker(void);
void FS_Path_f(void);

// Pak archives and names.
PackFile *FS_LoadPackFile(const char *path);
void FS_FreePackFile(PackFile *pack);
int FS_IdlePakStreams(void);  // open pak streams waiting for reuse, across all archives
int FS_FindInPack(const PackFile *pack, const char *key);
void FS_CanonicalPath(const char *source, char *key, char *cleaned, int size);

// Lookups and open files.
int FindFile(const char *name, int *handle, bool gamedirOnly, char *found, int foundSize);
int FS_OpenFile(const char *name, int *handle, bool gamedirOnly);
int FS_OpenFileFound(const char *name, int *handle, bool gamedirOnly, char *found, int foundSize);
int FS_Read(void *buffer, int length, int handle);
int FS_FRead(void *buffer, int blockSize, int count, int handle);
void FS_CloseFile(int handle);
const FileHandle *FS_GetHandle(int handle);  // null outside 1..20
bool FS_LastFoundInPak(void);  // the last lookup was served from a pak

// Whole-file loads: a zone block of length + 2 ending in "\n" and a zero.
// A null buffer pointer asks for the length only.
int FS_LoadFileEx(const char *name, void **buffer);
int FS_LoadFileInternal(const char *name, void **buffer);
int FS_LoadFileSkip(const char *name, int skip, void **buffer);
int FS_ReadFileToBuffer(const char *path, void *buffer, int maximum);
// Bounded loads for files from outside: a file longer than maximum is refused from its length,
// before any of it is read, with one line naming it, its size and the bound (the length returns,
// the buffer stays null); skip passes over as many earlier places of the search order as
// FS_LoadFileSkip. FS_LoadExactFile copies a file of exactly size bytes into out; any other
// size is refused the same way, a missing file silently.
int FS_LoadFileWithin(const char *name, int maximum, void **buffer, int skip = 0);
bool FS_LoadExactFile(const char *name, void *out, int size);
// Which place of the search order serves the name: its position (0 first), -1 when none holds it.
int FS_SearchRank(const char *name);

// A file opened to be served to a client and read a piece at a time by whoever serves it: its own
// stream (no numbered handle, none of the pak pool's), where its bytes start in that stream and
// how many there are. What the lookup tells about it is decided before any of it is read.
struct FsServedFile {
    FILE *stream;  // null when none is open
    int64_t start;
    int64_t length;
    bool fromPak;
    bool inUserdir;  // a loose file in the user folder: saves, configs and logs
    bool outside;    // a loose file whose real path, links resolved, lies in no game folder
};
// Looks the name up as a load would and opens what serves it, reading none of it; false when
// nothing serves it.
bool FS_OpenServed(const char *name, FsServedFile *out);
// Up to length bytes from at (0 is the file's first byte); fewer when the file shrank on disk.
int FS_ReadServed(const FsServedFile *file, int64_t at, void *buffer, int length);
void FS_CloseServed(FsServedFile *file);  // nothing when none is open

// Module-facing loaders, defined with the other exports (FS_FreeFile frees any load).
extern "C" {
int FS_LoadFile(const char *name, void **buffer);
void FS_FreeFile(void *buffer);
int FS_FOpenFile(const char *name, int *handle);
void FS_FCloseFile(int handle);
}

// Folders and listings.
void FS_CreatePath(const char *path);
bool FS_IsRegularFile(const char *path);
void FS_ListFiles(StringList *list, const char *pattern, int required, int excluded);
void FS_ListDiskFiles(StringList *list, const char *pattern);
bool FS_WildcardMatch(const char *pattern, const char *name);

// Directory caches.
DirCache *FS_GetDirCache(SearchPath *node);
const char *FS_DirCacheLookup(const DirCache *cache, const char *key, int32_t *size);
bool FS_DirCacheAdd(DirCache *cache, const char *path, int32_t size);  // true when the name is new
void FS_DirCacheRemove(DirCache *cache, const char *path);
void FS_DirCacheDrainWatches(void);  // applies the changes seen on disk since the last lookup
// A frame begins: the changes posted are applied and the folder walks under way read their share.
void FS_DirCacheFrame(void);
void FS_DirCacheSync(void);  // the same, reading the system's queue even when nothing was posted yet
void FS_DirCacheFree(DirCache *cache);
void FS_DirCacheNoteWrite(const char *path);  // the engine's opener created a file
// Folders the walks have read since the program began: tests tell a rebuild of one subtree from a
// walk of the whole tree by it.
int FS_DirCacheFoldersRead(void);

// fs_createpak: the files a session used, written as "paklist.txt".
void FS_NotePakListFile(const char *key);
void FS_WritePakList(void);

// Lookup statistics.
const FsLookupStats *FS_LookupStats(void);
void FS_ClearLookupStats(void);
// The files the search order finds may all have changed: a folder was scanned anew, the search
// order or its links changed. Every refusal is forgotten.
void FS_NoteFilesChanged(void);

// The memory of refused files, the one every loader keeps what it could not use in (missing, past
// its bound or damaged): a refused file is read and told once, and asked for again only once a
// file may have come for it. Keyed by the path as the search order looks it up (case and '\'
// aside); at most FS_REFUSED_MAX paths, past which the note asked for least recently makes room. A path is
// forgotten when a file comes, goes or is written there (the watch, the engine's own writes, a
// download's end) and every path when the search order changes (FS_NoteFilesChanged) or on
// `refresh`.
static const int FS_REFUSED_MAX = 4096;
// True when the path is remembered as refused; length, when given, receives what was noted with
// it (the file's length, -1 when missing). Watch events not yet applied are applied first.
bool FS_RefusedLength(const char *path, int *length);
int FS_RefusedCount(void);
void FS_ForgetAllRefused(void);
// A folder came, went or was read anew: every path below the prefix ("maps/sub/") is asked again.
void FS_ForgetRefusedUnder(const char *prefix);
// Exported by name (core/exports.map): the sound module binds them as it binds FS_LoadFile.
extern "C" {
int FS_Refused(const char *path);  // nonzero when remembered as refused
void FS_NoteRefused(const char *path, int length);  // length: the file's, -1 when missing
void FS_ForgetRefused(const char *path);  // a file came for the path
}
// Tests count what is asked of a file: each look-up by name (for its length, to open or to read
// it) is told to the observer; null for none.
void FS_SetLookupObserver(void (*observer)(const char *name));

void FS_DPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Console commands.
void FS_Dir_f(void);
void FS_Link_f(void);
