// Directory caches: every file below a search directory, hashed by its canonical name.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <utility>

#include "core/common.h"
#include "core/files/files_local.h"
#include "core/platform/sys.h"
#include "core/shared.h"

static const int DIRCACHE_FIRST_CAPACITY = 1024;

static uint32_t Fnv1a(const char *key)
{
    uint32_t h = 0x811c9dc5u;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
        h ^= *p;
        h *= 16777619u;
    }
    return h;
}

static void FreeTables(char **keys, char **paths, int32_t *sizes, int capacity)
{
    if (keys)
        for (int i = 0; i < capacity; i++)
            free(keys[i]);
    if (paths)
        for (int i = 0; i < capacity; i++)
            free(paths[i]);
    free(keys);
    free(paths);
    free(sizes);
}

void FS_DirCacheFree(DirCache *cache)
{
    FS_NoteFilesChanged();  // a folder left the search order, or is scanned anew
    FreeTables(cache->keys, cache->paths, cache->sizes, cache->capacity);
    FS_WatchRelease(cache);
    free(cache->root);
    *cache = DirCache{};
}

static int FindSlotHashed(const DirCache *cache, const char *key, uint32_t hash)
{
    uint32_t mask = cache->capacity - 1;
    for (uint32_t i = hash & mask;; i = (i + 1) & mask)
        if (!cache->keys[i] || !strcmp(cache->keys[i], key))
            return (int)i;
}

static int FindSlot(const DirCache *cache, const char *key)
{
    return FindSlotHashed(cache, key, Fnv1a(key));
}

FsKey FS_MakeKey(const char *key)
{
    uint32_t pak = 0, fnv = 0x811c9dc5u;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
        pak = pak * 31 + *p;
        fnv = (fnv ^ *p) * 16777619u;
    }
    return FsKey{key, pak & (PAK_HASH_SIZE - 1), fnv};
}

static bool AllocTables(int capacity, char ***keys, char ***paths, int32_t **sizes)
{
    *keys = (char **)calloc(capacity, sizeof(char *));
    *paths = (char **)calloc(capacity, sizeof(char *));
    *sizes = (int32_t *)calloc(capacity, sizeof(int32_t));
    if (*keys && *paths && *sizes)
        return true;
    FreeTables(*keys, *paths, *sizes, 0);
    return false;
}

static bool Grow(DirCache *cache)
{
    int capacity = cache->capacity ? cache->capacity * 2 : DIRCACHE_FIRST_CAPACITY;
    DirCache grown = *cache;
    grown.capacity = capacity;
    if (!AllocTables(capacity, &grown.keys, &grown.paths, &grown.sizes))
        return false;
    for (int i = 0; i < cache->capacity; i++) {
        if (!cache->keys[i])
            continue;
        int slot = FindSlot(&grown, cache->keys[i]);
        grown.keys[slot] = cache->keys[i];
        grown.paths[slot] = cache->paths[i];
        grown.sizes[slot] = cache->sizes[i];
    }
    free(cache->keys);
    free(cache->paths);
    free(cache->sizes);
    *cache = grown;
    return true;
}

static void MakeKey(const char *path, char *key)
{
    int n = 0;
    for (; path[n] && n < DIRCACHE_KEY_MAX; n++)
        key[n] = path[n] == '\\' ? '/' : (char)toupper((unsigned char)path[n]);
    key[n] = 0;
}

bool FS_DirCacheAdd(DirCache *cache, const char *path, int32_t size)
{
    if (cache->capacity < 2 * cache->used + 2 && !Grow(cache))
        return false;
    char key[DIRCACHE_KEY_MAX + 1];
    MakeKey(path, key);
    int slot = FindSlot(cache, key);
    if (cache->keys[slot]) {
        if (size == -1)
            cache->sizes[slot] = -1;  // rewritten: the old size is no longer known
        return false;
    }
    char *k = strdup(key), *p = strdup(path);
    if (!k || !p) {
        free(k);
        free(p);
        return false;
    }
    cache->keys[slot] = k;
    cache->paths[slot] = p;
    cache->sizes[slot] = size;
    cache->used++;
    return true;
}

// Linear probing: the entries after the hole that no longer reach their home slot move back.
void FS_DirCacheRemove(DirCache *cache, const char *path)
{
    if (!cache || cache->capacity == 0 || !cache->keys)
        return;
    char key[DIRCACHE_KEY_MAX + 1];
    MakeKey(path, key);
    uint32_t mask = cache->capacity - 1;
    uint32_t hole = (uint32_t)FindSlot(cache, key);
    if (!cache->keys[hole])
        return;
    free(cache->keys[hole]);
    free(cache->paths[hole]);
    cache->keys[hole] = cache->paths[hole] = nullptr;
    cache->used--;
    for (uint32_t j = (hole + 1) & mask; cache->keys[j]; j = (j + 1) & mask) {
        uint32_t home = Fnv1a(cache->keys[j]) & mask;
        bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays)
            continue;
        cache->keys[hole] = cache->keys[j];
        cache->paths[hole] = cache->paths[j];
        cache->sizes[hole] = cache->sizes[j];
        cache->keys[j] = cache->paths[j] = nullptr;
        hole = j;
    }
}

const char *FS_DirCacheLookup(const DirCache *cache, const char *key, int32_t *size)
{
    return FS_DirCacheLookupKey(cache, FsKey{key, 0, Fnv1a(key)}, size);
}

const char *FS_DirCacheLookupKey(const DirCache *cache, const FsKey &key, int32_t *size)
{
    if (!cache || cache->capacity == 0)
        return nullptr;
    int slot = FindSlotHashed(cache, key.text, key.cacheHash);
    if (!cache->keys[slot])
        return nullptr;
    if (size)
        *size = cache->sizes[slot];
    return cache->paths[slot];
}

// The walk of a search folder: breadth first, every folder once by its device and inode however
// many names (links) lead to it, within its bounds in depth, folders and files. Folders reached
// without a link are walked before any reached through one, so that a folder keeps its own name
// when a link also leads to it.
namespace {
struct PendingFolder {
    std::string prefix;  // "" for the root, else "a/b/"
    int depth;
    bool viaLink;
};

// What the walk left out, counted by reason with the first name met for each.
struct LeftOut {
    int count = 0;
    std::string first;
    void Note(const std::string &name, int n = 1)
    {
        if (!count)
            first = name;
        count += n;
    }
};

struct Walk {
    DirCache *cache;
    std::string root;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    std::deque<PendingFolder> plain, linked;
    PendingFolder current;
    int notRegularNamed = 0;
    bool filesFull = false;
    LeftOut again, deep, unwalked, filesPast, notRegular;
};
}  // namespace

static const int NOT_REGULAR_NAMED_MAX = 16;  // named one a line; the rest only counted

static void ScanOne(const FsDirEntry *e, void *context)
{
    Walk *w = (Walk *)context;
    std::string rel = w->current.prefix + e->name;
    if (e->isDir) {
        PendingFolder next{rel + "/", w->current.depth + 1, w->current.viaLink || e->isLink};
        if (next.depth > DIRCACHE_MAX_DEPTH)
            w->deep.Note(rel);
        else if (w->seen.count({e->device, e->inode}))
            w->again.Note(rel);  // met before: a loop, or a second name of a listed folder
        else
            (next.viaLink ? w->linked : w->plain).push_back(next);
    } else if (!e->isFile) {
        if (w->notRegularNamed < NOT_REGULAR_NAMED_MAX) {
            w->notRegularNamed++;
            FS_ReportNotRegularOnce((w->root + "/" + rel).c_str());
        } else {
            w->notRegular.Note(rel);
        }
    } else if (w->cache->used >= DIRCACHE_MAX_FILES) {
        w->filesFull = true;  // the scan stops here: the rest of the folder is not read
        w->filesPast.Note(rel);
    } else {
        FS_DirCacheAdd(w->cache, rel.c_str(), e->size >= 0 && e->size <= INT32_MAX ? (int32_t)e->size : -1);
    }
}

static std::string Counted(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

static void AddPart(std::string *line, const LeftOut &left, const std::string &what)
{
    if (!left.count)
        return;
    *line += (line->empty() ? "" : ", ") + what + " (" + left.first + ")";
}

// One line for everything the walk left out, or none.
static void ReportLeftOut(const Walk &w)
{
    std::string parts;
    AddPart(&parts, w.again, Counted(w.again.count, "folder", "folders") + " reached again through links");
    AddPart(&parts, w.deep, Counted(w.deep.count, "folder", "folders") + " deeper than " +
                                std::to_string(DIRCACHE_MAX_DEPTH));
    AddPart(&parts, w.filesPast, "files past the " + std::to_string(DIRCACHE_MAX_FILES) + " a list holds");
    const std::string why = w.filesFull ? " not walked once its files filled the list"
                                        : " past the " + std::to_string(DIRCACHE_MAX_FOLDERS) + " a list holds";
    AddPart(&parts, w.unwalked, Counted(w.unwalked.count, "folder", "folders") + why);
    AddPart(&parts, w.notRegular, Counted(w.notRegular.count, "more name", "more names") + " of no regular file");
    if (!parts.empty())
        Com_Printf("%s: left out of its file list: %s\n", w.root.c_str(), parts.c_str());
}

static bool NextFolder(Walk *w, PendingFolder *out)
{
    std::deque<PendingFolder> &from = w->plain.empty() ? w->linked : w->plain;
    if (from.empty())
        return false;
    *out = from.front();
    from.pop_front();
    return true;
}

static void WalkDirCache(DirCache *cache, const std::string &root, bool *watchFailed)
{
    Walk w{};
    w.cache = cache;
    w.root = root;
    w.plain.push_back(PendingFolder{"", 0, false});
    PendingFolder f;
    while (!*watchFailed && NextFolder(&w, &f)) {
        std::string folder = root + "/" + f.prefix;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;  // gone since it was met
        if (!w.seen.insert({(uint64_t)st.st_dev, (uint64_t)st.st_ino}).second) {
            w.again.Note(f.prefix.substr(0, f.prefix.size() - 1));  // two names queued before either was walked
            continue;
        }
        if (cache->folders >= DIRCACHE_MAX_FOLDERS || w.filesFull) {
            w.unwalked.Note(f.prefix.substr(0, f.prefix.size() - 1), 1 + (int)(w.plain.size() + w.linked.size()));
            break;
        }
        // Watched before it is read, so that nothing made during the scan goes unseen. A folder
        // the program may not read is not listed; only a system out of watches ends the list.
        if (!FS_WatchAdd(cache, folder.c_str(), f.prefix.c_str(), false)) {
            if (errno == EACCES || errno == EPERM || errno == ENOENT || errno == ENOTDIR)
                continue;
            *watchFailed = true;
        }
        cache->folders++;
        w.current = f;
        FS_ScanDir(folder.c_str(), ScanOne, &w, &w.filesFull);
    }
    ReportLeftOut(w);
}

// A search folder that does not exist yet holds no files; the nearest folder above it that
// exists is watched for the folder that will make it appear.
static bool WatchForMissingRoot(DirCache *cache, const char *root)
{
    std::string up = root;
    for (;;) {
        size_t slash = up.find_last_of('/');
        if (slash == std::string::npos)
            up.assign(1, '.');
        else
            up.resize(slash ? slash : 1);
        if (FS_IsDirectory(up.c_str()))
            return FS_WatchAdd(cache, up.c_str(), "", true);
        if (up == "." || up == "/")
            return false;
    }
}

static void WarnUnwatched(const char *dir)
{
    Com_Printf("%s: no change watch available, its files are looked up on disk\n", dir);
}

DirCache *FS_GetDirCache(SearchPath *node)
{
    if (!node || !node->directory[0])
        return nullptr;
    DirCache *cache = &node->cache;
    if (cache->built && !cache->stale)
        return cache->capacity ? cache : nullptr;
    FS_DirCacheFree(cache);
    cache->built = true;
    char real[SYS_PATH_MAX];
    if (!FS_ResolveCase(node->directory, real, sizeof(real)))
        FS_CopyString(real, node->directory, sizeof(real));  // made later: it starts empty
    cache->root = strdup(real);
    // Every folder is written to while the engine runs, by the engine and by others: a folder
    // is cached only while the change watch keeps its cache exact.
    bool watchFailed = !cache->root || !FS_WatchStart();
    if (!watchFailed && FS_IsDirectory(real))
        WalkDirCache(cache, real, &watchFailed);
    else if (!watchFailed)
        watchFailed = !WatchForMissingRoot(cache, real);
    if (watchFailed) {
        WarnUnwatched(node->directory);
        FS_DirCacheFree(cache);
        cache->built = true;  // uncached until something marks it stale
        return nullptr;
    }
    if (cache->capacity == 0 && !AllocTables(1, &cache->keys, &cache->paths, &cache->sizes))
        return nullptr;
    if (cache->capacity == 0)
        cache->capacity = 1;
    return cache;
}

void FS_DirCacheDrainWatches(void)
{
    FS_WatchDrain();
}

void FS_DirCacheSync(void)
{
    FS_WatchNoteOwnChange();
    FS_WatchDrain();
}

void FS_DirCacheNoteWrite(const char *path)
{
    if (!path)
        return;
    // A file written comes for its own path only: what was refused under that name is looked for
    // again, and nothing else is (a config or a log rewritten every frame costs no other file).
    for (SearchPath *s = fs_searchpaths; s; s = s->next) {
        DirCache *c = &s->cache;
        if (!s->directory[0])
            continue;
        size_t n = strlen(s->directory);
        if (strlen(path) <= n + 1 || !FS_PathPrefixMatch(s->directory, path) || (path[n] != '/' && path[n] != '\\'))
            continue;
        if (c->built && c->capacity != 0 && c->keys)
            FS_DirCacheAdd(c, path + n + 1, -1);
        FS_ForgetRefused(path + n + 1);
    }
    FS_WatchNoteOwnChange();
}

void FS_ListFiles(StringList *list, const char *pattern, int required, int excluded)
{
    std::string mask = FS_FindMask(pattern);
    auto addOnce = [list](const char *name) {
        if (StringList_Find(list, nullptr, name) == list->count)
            StringList_Add(list, name);
    };
    for (SearchPath *s = fs_searchpaths; s; s = s->next) {
        if (s->hd && !FS_HdSearched())
            continue;
        if (s->pack) {
            if (excluded & FS_FLAG_INPAK)
                continue;
            for (int i = 0; i < s->pack->numfiles; i++)
                if (FS_WildcardMatch(mask.c_str(), s->pack->entries[i].name))
                    addOnce(s->pack->entries[i].name);
            continue;
        }
        if (required & FS_FLAG_INPAK)
            continue;
        StringList found;
        StringList_Init(&found, 0);
        std::string full = std::string(s->directory) + "/" + pattern;
        FS_ListDiskFiles(&found, full.c_str());
        size_t cut = strlen(s->directory) + 1;
        for (int i = 0; i < found.count; i++)
            if (strlen(found.items[i]) > cut)
                addOnce(found.items[i] + cut);
        StringList_Free(&found);
    }
}
