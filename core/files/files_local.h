// State and helpers the file-system sources share; nothing outside core/files/files*.cpp uses this.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/files/files.h"

struct Cvar;

// Search path state.
extern SearchPath *fs_searchpaths;
extern SearchPath *fs_base_marker;
extern char fs_gamedir[FS_PATH_MAX];
extern char fs_userdir[FS_PATH_MAX];
extern FsLink *fs_links;
extern Cvar *fs_basedir;
extern Cvar *fs_createpak;
extern Cvar *fs_hdtextures;

// Open-file slots, index 0 is handle 1.
extern FileHandle fs_handles[FS_MAX_HANDLES];

// Modifiers of the lookup under way.
struct FsLoadMods {
    int skip;
    bool lengthOnly;
    bool lengthAnswered;
    bool foundInPak;
};
extern FsLoadMods fs_mods;
extern FsLookupStats fs_stats;

bool FS_HdSearched(void);  // dv_hdtextures is not 0 (or not yet registered)
FileHandle *FS_AllocHandle(int *handle);
FILE *FS_PakStream(PackFile *pack);  // pooled or newly opened; null with a printed line when it cannot
void FS_PakReturnStream(PackFile *pack, FILE *f);  // back to the pool or closed
void FS_ClearLinks(void);
void FS_ClearPakList(void);

// A lookup key with its hashes, computed once for every pak and folder one lookup visits.
struct FsKey {
    const char *text;
    uint32_t pakHash;    // bucket in a pak's table
    uint32_t cacheHash;  // FNV-1a, for the directory caches
};
FsKey FS_MakeKey(const char *key);
int FS_FindInPackKey(const PackFile *pack, const FsKey &key);
const char *FS_DirCacheLookupKey(const DirCache *cache, const FsKey &key, int32_t *size);

// Disk access, case-insensitive for reading: the game's data is.
// A pak (pak true) that is no regular file is named once per run (FS_ReportNotRegularOnce, as
// the folder lists do); other files at every try.
FILE *FS_OpenRead(const char *path, bool pak = false);
void FS_ReportNotRegularOnce(const char *path);
// rel inside a search folder; size, when given, receives the file's size.
FILE *FS_OpenReadIn(const char *dir, const char *rel, int64_t *size = nullptr);
bool FS_ResolveCase(const char *path, char *out, int size);  // false when nothing matches
bool FS_IsDirectory(const char *path);
long FS_StreamLength(FILE *f);

// Calls fn for every entry of the directory but "." and ".."; false when it cannot be read.
struct FsDirEntry {
    const char *name;
    bool isDir;
    bool isFile;  // a regular file: neither folder nor FIFO, device or socket
    bool hidden;  // dot files count as the platform's hidden and system files
    bool isLink;  // the name is a symbolic link (the rest describes what it leads to)
    int64_t size;
    uint64_t device, inode;  // of what the name leads to
};
typedef void (*FsDirFn)(const FsDirEntry *entry, void *context);
// The scan ends early once *stop, when given, turns true.
bool FS_ScanDir(const char *dir, FsDirFn fn, void *context, const bool *stop = nullptr);

// The change watch of the cached folder trees (files_watch.cpp).
bool FS_WatchStart(void);  // false when the system offers none
void FS_WatchStop(void);
// false when out of watches; a guard watch only tells when folders are made in dir.
bool FS_WatchAdd(DirCache *cache, const char *dir, const char *prefix, bool guard);
void FS_WatchRelease(DirCache *cache);  // its folders are no longer followed
void FS_WatchReleaseUnder(DirCache *cache, const char *prefix);  // ... those whose name begins so
// A folder event: the subtree at prefix ("a/b/") is read again before the next lookup. With
// ifKnown, only when the walk listed or left out a folder by that name (a file's name went).
// False when the cache keeps no walk: only a rebuild of the whole list makes it exact.
bool FS_DirCacheRebuildUnder(DirCache *cache, const std::string &prefix, bool ifKnown);
void FS_WatchDrain(void);  // applies pending changes; marks caches stale when it cannot
void FS_WatchNoteOwnChange(void);  // the engine changed the disk: read the queue before the next lookup
bool FS_WatchPending(void);  // changes are posted or noted and not yet applied

// A regular file by its exact name, no case search; size, when given, receives its size.
FILE *FS_OpenExact(const char *path, int64_t *size = nullptr);

// Bounded copy, always terminated.
void FS_CopyString(char *dest, const char *src, int size);
bool FS_PathPrefixMatch(const char *dir, const char *path);  // case-insensitive, '\' equal to '/'
// A find pattern as the system's find functions take it: a final "*.*" matches every name.
std::string FS_FindMask(const char *pattern);
