// Open files: the lookup through links, paks and directories, handles, reads and loads.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files_local.h"
#include "core/platform/sys.h"
#include "core/zone.h"

// Finds game files by name, opens them behind small handle numbers, and reads or loads them. A
// normal lookup runs through TimedFind into FindFile, which tries the links first and then each
// search path in order, and the first hit fills a slot in the handle table. Options for one load,
// such as hits to skip or a length-only question, travel in fs_mods, which LoadFile sets before
// the lookup and clears after it. FS_SearchRank and FS_ReadFileToBuffer walk the same search paths
// through FindReadSource, but use neither links nor handles.
FileHandle fs_handles[FS_MAX_HANDLES];
FsLink *fs_links;
// skip and lengthOnly go into a lookup; foundInPak and lengthAnswered come out of it.
FsLoadMods fs_mods;
FsLookupStats fs_stats;

// The vector keeps the order of first use for the written list; the set beside it keeps a key from
// being listed twice.
static std::vector<std::string> fs_paklist;
static std::unordered_set<std::string> fs_paklist_seen;

// Prints only with developer flag 4. The text is cut at 1023 characters and then passed through
// "%s", so a percent sign in a file name is not read as a format again.
void FS_DPrintf(const char *fmt, ...)
{
    if (!Com_DeveloperFlag(4))
        return;
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    Com_Printf("%s", text);
}

static void (*fs_lookup_observer)(const char *name);

void FS_NoteFilesChanged(void) { FS_ForgetAllRefused(); }

const FsLookupStats *FS_LookupStats(void) { return &fs_stats; }
void FS_SetLookupObserver(void (*observer)(const char *name)) { fs_lookup_observer = observer; }

static void NoteLookup(const char *name)
{
    if (fs_lookup_observer && name)
        fs_lookup_observer(name);
}
void FS_ClearLookupStats(void) { fs_stats = FsLookupStats{}; }
// Speaks of the latest lookup alone: FindFile clears the flag at its start and OpenInPak sets it
// once a pak entry is open.
bool FS_LastFoundInPak(void) { return fs_mods.foundInPak; }

// Handle 1 is slot 0, which leaves 0 free to mean "no file". Only the range is checked, so the
// slot returned may be one that is not in use.
const FileHandle *FS_GetHandle(int handle)
{
    return handle >= 1 && handle <= FS_MAX_HANDLES ? &fs_handles[handle - 1] : nullptr;
}

// Takes the lowest free slot and wipes it, so nothing of its last file remains. The caller must
// still set the stream; when every slot is taken, the handle is 0 and the result null.
FileHandle *FS_AllocHandle(int *handle)
{
    for (int i = 0; i < FS_MAX_HANDLES; i++) {
        if (fs_handles[i].inUse)
            continue;
        fs_handles[i] = FileHandle{};
        fs_handles[i].inUse = 1;
        *handle = i + 1;
        return &fs_handles[i];
    }
    *handle = 0;
    return nullptr;
}

// Does nothing for 0, a number out of range or a slot already closed, so failure paths can call it
// without checking. A slot whose stream was taken away, as FS_OpenServed does, is only wiped.
void FS_CloseFile(int handle)
{
    if (handle < 1 || handle > FS_MAX_HANDLES || !fs_handles[handle - 1].inUse)
        return;
    FileHandle *h = &fs_handles[handle - 1];
    if (h->stream) {
        // A pak's stream goes back to its pack for reuse; a loose file's stream belongs to the
        // handle alone and is closed.
        if (h->fromPak && h->pack)
            FS_PakReturnStream(h->pack, h->stream);
        else
            fclose(h->stream);
    }
    *h = FileHandle{};
}

static int LengthOf(FILE *f)
{
    long len = FS_StreamLength(f);
    return len < 0 || len > INT_MAX - 2 ? -1 : (int)len;  // room for the load's two extra bytes
}

// The length of the file just opened on handle; one it cannot give counts as not found,
// and the handle goes back rather than stay open behind a -1 the caller will not close.
static int OpenedLength(int *handle)
{
    int length = LengthOf(fs_handles[*handle - 1].stream);
    if (length < 0) {
        FS_CloseFile(*handle);
        *handle = 0;
    }
    return length;
}

// The first link whose prefix begins the name serves it, or nothing does.
static bool FindViaLink(const char *name, int *handle, char *found, int foundSize, int *length)
{
    // A true result means a link claimed the name, even if its file could not be opened. The
    // length is then -1 and FindFile stops there, without trying the search paths.
    for (FsLink *l = fs_links; l; l = l->next) {
        // The prefix is compared with the name as the caller wrote it, case included, before any
        // canonical form is made.
        if (strncmp(name, l->from, l->length) != 0)
            continue;
        // With a link from "maps/" to "/data/m/", the name "maps/a.bsp" opens "/data/m/a.bsp".
        std::string path = std::string(l->to) + (name + l->length);
        *length = -1;
        FILE *f = FS_OpenRead(path.c_str());
        if (!f)
            return true;
        FileHandle *h = FS_AllocHandle(handle);
        if (!h) {
            fclose(f);
            return true;
        }
        FS_CopyString(h->path, path.c_str(), sizeof(h->path));
        h->stream = f;
        if (found)
            FS_CopyString(found, path.c_str(), foundSize);
        *length = OpenedLength(handle);
        return true;
    }
    return false;
}

static int OpenInPak(SearchPath *s, int index, const char *name, const char *key, int *handle, char *found,
                     int foundSize)
{
    const PackEntry *e = &s->pack->entries[index];
    // The pak's own table already holds the length, so a length-only question ends here with the
    // handle still 0. A caller who wants the found path needs the full open.
    if (fs_mods.lengthOnly && !found) {
        fs_mods.lengthAnswered = true;
        return e->filelen;
    }
    FILE *f = FS_PakStream(s->pack);
    if (!f)
        return -1;  // the archive is gone: printed, and the file counts as not found
    FileHandle *h = FS_AllocHandle(handle);
    if (!h) {
        FS_PakReturnStream(s->pack, f);
        return -1;
    }
    // The stream covers the whole archive and may stand anywhere after earlier use, so it must be
    // moved to the entry's first byte.
    fseek(f, e->filepos, SEEK_SET);
    FS_CopyString(h->path, e->name, sizeof(h->path));
    h->stream = f;
    h->fromPak = 1;
    // The stream runs on into the next entries, so this count is what stops a read at the end of
    // this one.
    h->remaining = e->filelen;
    h->pack = s->pack;
    fs_mods.foundInPak = true;
    FS_DPrintf("FindFile: %s found in %s\n", name, s->pack->path);
    if (found)
        FS_CopyString(found, key, foundSize);
    return e->filelen;
}

// Uses up one of the hits to pass over. It may be called only once a place is known to hold the
// file: with skip 1, the first hit is passed and the second is served.
static bool Skipped(void)
{
    if (fs_mods.skip <= 0)
        return false;
    fs_mods.skip--;
    return true;
}

// Looks the file up in one directory node: 1 found (f open or answered), 0 go on. A cached
// folder answers a miss without a system call and a hit with the name it has on disk; the
// size comes from the check of the opened file.
static int LookInDirectory(SearchPath *s, const FsKey &fkey, const char *cleaned, bool wantsFound, FILE **f,
                           int *answered, int64_t *openedSize)
{
    const char *key = fkey.text;
    if (DirCache *cache = FS_GetDirCache(s)) {
        int32_t cachedSize = -1;
        const char *rel = FS_DirCacheLookupKey(cache, fkey, &cachedSize);
        if (!rel) {
            fs_stats.cacheMisses++;
            return 0;
        }
        // The cached size is enough only when no hit remains to be skipped and no path is wanted.
        // The result is then 1 with no stream, which FindFile takes as "answered".
        if (fs_mods.lengthOnly && cachedSize >= 0 && fs_mods.skip == 0 && !wantsFound) {
            FS_NotePakListFile(key);
            fs_mods.lengthAnswered = true;
            *answered = cachedSize;
            return 1;
        }
        *f = FS_OpenExact((std::string(cache->root) + "/" + rel).c_str(), openedSize);
    } else {
        *f = FS_OpenReadIn(s->directory, cleaned, openedSize);
    }
    // A name the cache knows may still fail to open; that counts as a miss and the search goes on
    // to the next place.
    if (!*f) {
        fs_stats.cacheMisses++;
        return 0;
    }
    // The file is opened before it is skipped, so that only files which really open count towards
    // the skip.
    if (Skipped()) {
        fclose(*f);
        *f = nullptr;
        return 0;
    }
    return 1;
}

// Takes over the open stream: it ends up in the handle or is closed on the failure paths, so the
// caller must not close it.
static int OpenInDirectory(SearchPath *s, FILE *f, int64_t size, const char *name, const char *key,
                           const char *cleaned, int *handle, char *found, int foundSize)
{
    FileHandle *h = FS_AllocHandle(handle);
    if (!h) {
        fclose(f);
        return -1;
    }
    FS_CopyString(h->path, (std::string(s->directory) + "/" + cleaned).c_str(), sizeof(h->path));
    h->stream = f;
    FS_NotePakListFile(key);
    FS_DPrintf("FindFile: %s found in %s\n", name, s->directory);
    // While a pak list is being made, the caller gets the search key instead of the path on disk.
    if (found)
        FS_CopyString(found, fs_createpak && fs_createpak->value != 0 ? key : h->path, foundSize);
    // A negative size means the length is not known; like an overlong file, it counts as not found
    // and the handle is given back.
    if (size < 0 || size > INT_MAX - 2) {  // room for the load's two extra bytes
        FS_CloseFile(*handle);
        *handle = 0;
        return -1;
    }
    return (int)size;
}

int FindFile(const char *name, int *handle, bool gamedirOnly, char *found, int foundSize)
{
    *handle = 0;
    fs_mods.foundInPak = false;
    if (!name || !*name)
        return -1;
    int length;
    // A link's hit is not counted by Skipped, so a load that skips hits passes the links by and
    // starts with the search paths.
    if (fs_mods.skip == 0 && FindViaLink(name, handle, found, foundSize, &length))
        return length;
    char key[FS_PATH_MAX], cleaned[FS_PATH_MAX];
    // Two forms of the name come out: key serves the pak and folder-cache lookups, cleaned serves
    // folders without a cache. Both buffers have the same size, so one limit covers them.
    FS_CanonicalPath(name, key, cleaned, sizeof(key));
    const FsKey fkey = FS_MakeKey(key);
    FS_DirCacheDrainWatches();
    for (SearchPath *s = fs_searchpaths; s; s = s->next) {
        // A search limited to the game folder leaves out paks and all other directories. Links
        // were tried above, so they still apply to it.
        if ((s->hd && !FS_HdSearched()) || (gamedirOnly && (s->pack || strcmp(s->directory, fs_gamedir) != 0)))
            continue;
        if (s->pack) {
            int index = FS_FindInPackKey(s->pack, fkey);
            // The order of the tests matters: Skipped counts down as it answers, so asking it
            // before the index is known would spend a skip on a pak without the file.
            if (index >= 0 && !Skipped())
                return OpenInPak(s, index, name, key, handle, found, foundSize);
            continue;
        }
        FILE *f = nullptr;
        int answered = -1;
        int64_t size = -1;
        if (!LookInDirectory(s, fkey, cleaned, found != nullptr, &f, &answered, &size))
            continue;
        // Found without a stream means the length came from the cache, so there is nothing to open
        // and the handle stays 0.
        if (!f)
            return answered;
        return OpenInDirectory(s, f, size, name, key, cleaned, handle, found, foundSize);
    }
    FS_DPrintf("FindFile: can't find %s\n", name);
    return -1;
}

// The observer is told first, outside the timed span, so its own work does not add to the lookup
// time.
static int TimedFind(const char *name, int *handle, bool gamedirOnly, char *found, int foundSize)
{
    NoteLookup(name);
    int64_t start = Sys_RawMicros();
    int length = FindFile(name, handle, gamedirOnly, found, foundSize);
    fs_stats.micros += Sys_RawMicros() - start;
    fs_stats.lookups++;
    return length;
}

int FS_OpenFile(const char *name, int *handle, bool gamedirOnly)
{
    return TimedFind(name, handle, gamedirOnly, nullptr, 0);
}

int FS_OpenFileFound(const char *name, int *handle, bool gamedirOnly, char *found, int foundSize)
{
    return TimedFind(name, handle, gamedirOnly, found, foundSize);
}

// A pak entry that reads short means the archive changed on disk since it was loaded.
static void NoteShortRead(FileHandle *h, int got, int want)
{
    // Each handle reports a short read once, however many reads follow.
    if (got >= want || h->shortNoted)
        return;
    h->shortNoted = true;
    if (h->fromPak)
        Com_Printf("%s: %i of %i bytes read, %s changed on disk\n", h->path, got, want,
                   h->pack ? h->pack->path : "its pak");
    else
        Com_Printf("%s: %i of %i bytes read, the file changed on disk\n", h->path, got, want);
}

// Gives null for a number out of range, a free slot or a slot without a stream, so the read
// functions return 0 for all of these.
static FileHandle *ReadableHandle(int handle)
{
    if (handle < 1 || handle > FS_MAX_HANDLES)
        return nullptr;
    FileHandle *h = &fs_handles[handle - 1];
    return h->inUse && h->stream ? h : nullptr;
}

int FS_Read(void *buffer, int length, int handle)
{
    FileHandle *h = ReadableHandle(handle);
    if (!h || length <= 0)
        return 0;
    if (h->fromPak) {
        // Asking for 100 bytes with 30 left in the entry reads 30; at the end of the entry want is
        // 0 and the stream is not touched.
        int want = length < h->remaining ? length : h->remaining;
        int got = want > 0 ? (int)fread(buffer, 1, want, h->stream) : 0;
        h->remaining -= got;
        NoteShortRead(h, got, want);
        return got;
    }
    int total = 0;
    bool retried = false;
    while (total < length) {
        int got = (int)fread((char *)buffer + total, 1, length - total, h->stream);
        if (got > 0) {
            total += got;
            continue;
        }
        // The first empty read clears the stream's end and error marks and tries once more. The
        // flag is not reset by later progress, so a second empty read in the same call ends the
        // loop.
        if (!retried) {
            retried = true;
            clearerr(h->stream);
            continue;
        }
        // After the retry, a read error is fatal, while a plain end of file returns what was read
        // so far.
        if (ferror(h->stream))
            Com_Error(ERR_FATAL, "FS_Read: -1 bytes read");
        break;  // the end of a short file is the caller's to judge, as in a pak
    }
    return total;
}

// Reads up to count blocks but reports only whether anything came: blockSize if at least one byte
// was read, else 0. With blocks of 4, a count of 10 and 12 bytes left, it reads 12 bytes and
// returns 4.
int FS_FRead(void *buffer, int blockSize, int count, int handle)
{
    FileHandle *h = ReadableHandle(handle);
    if (!h || blockSize <= 0 || count <= 0)
        return 0;
    int total = 0;
    for (int i = 0; i < count; i++) {
        int want = blockSize;
        if (h->fromPak) {
            if (h->remaining <= 0)
                break;
            want = want < h->remaining ? want : h->remaining;
        }
        int got = (int)fread((char *)buffer + (size_t)i * blockSize, 1, want, h->stream);
        total += got;
        if (h->fromPak) {
            h->remaining -= got;
            NoteShortRead(h, got, want);
        }
        // A block that came up short means the data has run out; its bytes stay in the buffer.
        if (got < blockSize)
            break;
    }
    return total > 0 ? blockSize : 0;
}

// maximum: a longer file is refused from its looked-up length, before any of it is read.
static int LoadFile(const char *name, int skip, void **buffer, int maximum = INT_MAX)
{
    // A null buffer turns the load into a length-only question, which can be answered without
    // opening the file.
    fs_mods = FsLoadMods{skip, buffer == nullptr, false, false};
    int handle;
    int length = TimedFind(name, &handle, false, nullptr, 0);
    // Both options must be cleared here, since FS_OpenFile uses fs_mods as it stands: a leftover
    // skip would pass over its first hit, and a leftover lengthOnly could give it a length without
    // a handle.
    fs_mods.skip = 0;
    fs_mods.lengthOnly = false;
    if (length < 0) {
        if (buffer)
            *buffer = nullptr;
        FS_CloseFile(handle);
        return -1;
    }
    if (!buffer || length > maximum) {
        if (buffer)
            *buffer = nullptr;
        FS_CloseFile(handle);  // 0 when the length came without opening
        return length;
    }
    // The two extra bytes hold a line break and a terminator, so text can be parsed in place. A
    // file "abc" becomes "abc", a line break and a zero, and the length returned is still 3.
    char *data = (char *)Z_MallocInternal((size_t)length + 2);
    FileHandle *h = &fs_handles[handle - 1];
    int want = h->fromPak && h->remaining < length ? h->remaining : length;
    int got = want > 0 ? (int)fread(data, 1, want, h->stream) : 0;
    if (got < want)
        memset(data + got, 0, (size_t)(length - got));  // a short read leaves zeros
    NoteShortRead(h, got, length);
    data[length] = '\n';
    data[length + 1] = 0;
    *buffer = data;
    FS_CloseFile(handle);
    return length;
}

// The caller owns the buffer and frees it with Z_Free, for instance through FS_FreeFile.
int FS_LoadFileEx(const char *name, void **buffer) { return LoadFile(name, 0, buffer); }
int FS_LoadFileInternal(const char *name, void **buffer) { return LoadFile(name, 0, buffer); }
int FS_LoadFileSkip(const char *name, int skip, void **buffer) { return LoadFile(name, skip, buffer); }

// A file that is too long still returns its real length, with the buffer set to null, so a caller
// must compare the length or check the buffer and not merely test for -1.
int FS_LoadFileWithin(const char *name, int maximum, void **buffer, int skip)
{
    int length = LoadFile(name, skip, buffer, maximum);
    if (length > maximum)
        Com_Printf("%s: %i bytes, more than the %i it may have; not read\n", name, length, maximum);
    return length;
}

// A longer file is refused before reading because size is passed as the maximum; a shorter one is
// loaded and then rejected. The output is written only when the length matches exactly.
bool FS_LoadExactFile(const char *name, void *out, int size)
{
    void *data = nullptr;
    int length = LoadFile(name, 0, &data, size);
    if (length >= 0 && length != size)
        Com_Printf("%s: %i bytes where %i are expected; not read\n", name, length, size);
    if (data && length == size)
        memcpy(out, data, (size_t)size);
    if (data)
        Z_Free(data);
    return data && length == size;
}

// The character after the prefix must be a slash or the end, so "/games/base" holds
// "/games/base/a" and itself but not "/games/base2/a". Reading that character stays in bounds
// because the whole prefix has matched before it.
static bool UnderFolder(const std::string &folder, const char *path)
{
    return !strncmp(path, folder.c_str(), folder.size()) && (path[folder.size()] == '/' || !path[folder.size()]);
}

// The opened file's real path (links resolved, taken from the descriptor so that no link can be
// swapped in between) lies inside one of the game's search folders, the user folder not counted.
static bool InsideGameFolders(FILE *stream, const char *path)
{
    char real[PATH_MAX], fdPath[64];
    snprintf(fdPath, sizeof(fdPath), "/proc/self/fd/%d", fileno(stream));
    // The given path is resolved only when the descriptor's entry cannot be; if neither resolves,
    // the file counts as outside.
    if (!realpath(fdPath, real) && !realpath(path, real))
        return false;
    char user[PATH_MAX];
    bool haveUser = fs_userdir[0] && realpath(fs_userdir, user);
    for (SearchPath *s = fs_searchpaths; s; s = s->next) {
        char folder[PATH_MAX];
        if (s->pack || !s->directory[0] || !realpath(s->directory, folder))
            continue;
        // A search folder that lies in the user folder gives no membership, so a file found only
        // there counts as outside.
        if (haveUser && UnderFolder(user, folder))
            continue;
        if (UnderFolder(folder, real))
            return true;
    }
    return false;
}

// Opens through the normal lookup, then moves the stream out of the handle into the result, so
// serving a file does not hold a handle slot. For a pak entry, inUserdir and outside stay false.
bool FS_OpenServed(const char *name, FsServedFile *out)
{
    *out = FsServedFile{};
    int handle = 0;
    int length = FS_OpenFile(name, &handle, false);
    FileHandle *h = handle ? &fs_handles[handle - 1] : nullptr;
    if (length < 0 || !h || !h->stream) {
        FS_CloseFile(handle);
        return false;
    }
    out->fromPak = h->fromPak != 0;
    out->length = length;
    out->start = ftell(h->stream);  // a pak entry's stream stands at its first byte
    if (!h->fromPak) {
        const char *user = FS_Userdir();
        // This compares the path as it was opened, while the next test compares real paths with
        // links resolved.
        out->inUserdir = user && user[0] && UnderFolder(user, h->path);
        out->outside = !InsideGameFolders(h->stream, h->path);
    }
    // The stream leaves the handle (a pak's is no longer the pool's): the caller closes it.
    out->stream = h->stream;
    // The stream must be cleared before the handle is closed, or FS_CloseFile would close it or
    // return it to the pak while the result still holds it.
    h->stream = nullptr;
    FS_CloseFile(handle);
    if (out->start < 0) {
        FS_CloseServed(out);
        return false;
    }
    return true;
}

// Reads at an offset counted from the file's own first byte and leaves the stream's position
// alone, so reads may come in any order. The result is short at the end of the file or on an
// error, and 0 for an offset at or past the end.
int FS_ReadServed(const FsServedFile *file, int64_t at, void *buffer, int length)
{
    if (!file->stream || at < 0 || length <= 0 || at >= file->length)
        return 0;
    // For a file of 1000 bytes, asking for 256 at 900 reads 100; in a pak this also keeps the next
    // entry's bytes out.
    if (length > file->length - at)
        length = (int)(file->length - at);
    int total = 0;
    while (total < length) {
        ssize_t got = pread(fileno(file->stream), (char *)buffer + total, (size_t)(length - total),
                            (off_t)(file->start + at + total));
        // A read interrupted by a signal has moved nothing, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += (int)got;
    }
    return total;
}

void FS_CloseServed(FsServedFile *file)
{
    // The wipe that follows drops the stream, so closing the same result twice is harmless.
    if (file->stream)
        fclose(file->stream);
    *file = FsServedFile{};
}

// Where a read of the whole file comes from, found by FS_ReadFileToBuffer.
struct ReadSource {
    // Set for a pak entry, with path left empty; null for a loose file, which is then opened by
    // path.
    PackFile *pack;
    std::string path;
    long position;
    long length;
};

// The place's position in the search order, -1 when no place holds the file.
static int FindReadSource(const char *key, const char *cleaned, ReadSource *src)
{
    FS_DirCacheDrainWatches();
    // Places passed over are counted too, so a file's rank does not shift when the hd folders are
    // switched in or out. A hit in the third place gives 2.
    int rank = 0;
    for (SearchPath *s = fs_searchpaths; s; s = s->next, rank++) {
        if (s->hd && !FS_HdSearched())
            continue;
        if (s->pack) {
            int i = FS_FindInPack(s->pack, key);
            if (i < 0)
                continue;
            *src = ReadSource{s->pack, "", s->pack->entries[i].filepos, s->pack->entries[i].filelen};
            return rank;
        }
        DirCache *cache = FS_GetDirCache(s);
        const char *rel = cache ? FS_DirCacheLookup(cache, key, nullptr) : cleaned;
        if (!rel)
            continue;
        std::string path = std::string(cache ? cache->root : s->directory) + "/" + rel;
        // The cache gives the name as it is on disk, so that path is opened exactly; without a
        // cache the directory lookup has to match the cleaned name itself.
        FILE *f = cache ? FS_OpenExact(path.c_str()) : FS_OpenReadIn(s->directory, rel);
        if (!f)
            continue;
        *src = ReadSource{nullptr, path, 0, FS_StreamLength(f)};
        // The file was opened only to prove that it is there and to measure it;
        // FS_ReadFileToBuffer opens it again.
        fclose(f);
        return rank;
    }
    return -1;
}

// A lower rank means the file is found earlier in the search order, so the ranks of two names tell
// which comes from the place searched first.
int FS_SearchRank(const char *name)
{
    NoteLookup(name);
    if (!name || !*name)
        return -1;
    char key[FS_PATH_MAX], cleaned[FS_PATH_MAX];
    FS_CanonicalPath(name, key, cleaned, sizeof(key));
    ReadSource src;
    return FindReadSource(key, cleaned, &src);
}

int FS_ReadFileToBuffer(const char *path, void *buffer, int maximum)
{
    NoteLookup(path);
    if (!path || !*path || !buffer || maximum <= 0)
        return -1;
    char key[FS_PATH_MAX], cleaned[FS_PATH_MAX];
    FS_CanonicalPath(path, key, cleaned, sizeof(key));
    ReadSource src;
    if (FindReadSource(key, cleaned, &src) < 0 || src.length < 0)
        return -1;
    FILE *f = src.pack ? FS_PakStream(src.pack) : FS_OpenRead(src.path.c_str());
    if (!f)
        return -1;
    fseek(f, src.position, SEEK_SET);
    // A longer file is cut to the buffer without a message: 5000 bytes into a buffer of 4096 gives
    // 4096. No terminator is added.
    int want = src.length < maximum ? (int)src.length : maximum;
    int got = (int)fread(buffer, 1, want, f);
    if (got < want)
        Com_Printf("%s: %i of %i bytes read, %s changed on disk\n", path, got, want,
                   src.pack ? src.pack->path : src.path.c_str());
    if (src.pack)
        FS_PakReturnStream(src.pack, f);
    else
        fclose(f);
    return got;
}

void FS_NotePakListFile(const char *key)
{
    // The insert reports whether the key was new, so only its first use reaches the list.
    if (!fs_createpak || fs_createpak->value == 0 || !fs_paklist_seen.insert(key).second)
        return;
    fs_paklist.push_back(key);
}

void FS_WritePakList(void)
{
    if (!fs_createpak || fs_createpak->value == 0 || fs_paklist.empty())
        return;
    FILE *f = fopen("paklist.txt", "w");
    if (!f)
        return;
    for (const std::string &key : fs_paklist)
        fprintf(f, "$pak %s\n", key.c_str());
    fclose(f);
}

void FS_ClearPakList(void)
{
    // Both must be emptied together; a key left in the set would be kept out of the next list.
    fs_paklist.clear();
    fs_paklist_seen.clear();
}

static void FreeLink(FsLink *l)
{
    Z_FreeInternal(l->from);
    Z_FreeInternal(l->to);
    Z_FreeInternal(l);
}

void FS_ClearLinks(void)
{
    FS_NoteFilesChanged();
    while (FsLink *l = fs_links) {
        // The head moves on before the link is freed, since its next pointer is gone afterwards.
        fs_links = l->next;
        FreeLink(l);
    }
}

// Adds a link, gives an existing one a new target, or removes it when the target is empty. Links
// are matched by their exact prefix.
void FS_Link_f(void)
{
    if (Cmd_Argc() != 3) {
        Com_Printf("USAGE: link <from> <to>\n");
        return;
    }
    const char *from = Cmd_Argv(1), *to = Cmd_Argv(2);
    FS_NoteFilesChanged();
    // Walking by the address of the pointer lets the first link be removed in the same way as any
    // other.
    for (FsLink **prev = &fs_links; *prev; prev = &(*prev)->next) {
        FsLink *l = *prev;
        if (strcmp(l->from, from) != 0)
            continue;
        if (!*to) {
            *prev = l->next;
            FreeLink(l);
            return;
        }
        Z_FreeInternal(l->to);
        // Only the target changes, so the stored prefix length stays right and the link keeps its
        // place in the order.
        l->to = CopyString(to);
        return;
    }
    FsLink *l = (FsLink *)Z_MallocInternal(sizeof(FsLink));
    l->from = CopyString(from);
    l->length = (int)strlen(from);
    l->to = CopyString(to);
    // New links go to the front and FindViaLink takes the first match, so a later link for
    // "maps/dm/" wins over an earlier one for "maps/".
    l->next = fs_links;
    fs_links = l;
}
