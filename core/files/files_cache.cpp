// Directory caches: every file below a search directory, hashed by its canonical name.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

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

void FS_DirCacheAdd(DirCache *cache, const char *path, int32_t size)
{
    if (cache->capacity < 2 * cache->used + 2 && !Grow(cache))
        return;
    char key[DIRCACHE_KEY_MAX + 1];
    MakeKey(path, key);
    int slot = FindSlot(cache, key);
    if (cache->keys[slot]) {
        if (size == -1)
            cache->sizes[slot] = -1;  // rewritten: the old size is no longer known
        return;
    }
    char *k = strdup(key), *p = strdup(path);
    if (!k || !p) {
        free(k);
        free(p);
        return;
    }
    cache->keys[slot] = k;
    cache->paths[slot] = p;
    cache->sizes[slot] = size;
    cache->used++;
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

struct ScanContext {
    DirCache *cache;
    std::string dir;
    std::string prefix;
    int depth;
    bool *watchFailed;
};

static void ScanDirCache_r(DirCache *cache, const std::string &dir, const std::string &prefix, int depth,
                           bool *watchFailed);

static void ScanOne(const FsDirEntry *e, void *context)
{
    ScanContext *c = (ScanContext *)context;
    std::string rel = c->prefix + e->name;
    if (e->isDir)
        ScanDirCache_r(c->cache, c->dir, rel + "/", c->depth + 1, c->watchFailed);
    else if (!e->isFile)
        FS_ReportNotRegularOnce((c->dir + "/" + rel).c_str());
    else
        FS_DirCacheAdd(c->cache, rel.c_str(), e->size >= 0 && e->size <= INT32_MAX ? (int32_t)e->size : -1);
}

static void ScanDirCache_r(DirCache *cache, const std::string &dir, const std::string &prefix, int depth,
                           bool *watchFailed)
{
    if (depth > DIRCACHE_MAX_DEPTH)
        return;
    std::string folder = dir + "/" + prefix;
    // Watched before it is read, so that nothing made during the scan goes unseen.
    if (!FS_WatchAdd(cache, folder.c_str(), prefix.c_str(), false))
        *watchFailed = true;
    ScanContext c{cache, dir, prefix, depth, watchFailed};
    FS_ScanDir(folder.c_str(), ScanOne, &c);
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
        ScanDirCache_r(cache, real, "", 0, &watchFailed);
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
    for (SearchPath *s = fs_searchpaths; s; s = s->next) {
        DirCache *c = &s->cache;
        if (!s->directory[0] || !c->built || c->capacity == 0 || !c->keys)
            continue;
        size_t n = strlen(s->directory);
        if (strlen(path) > n + 1 && FS_PathPrefixMatch(s->directory, path) &&
            (path[n] == '/' || path[n] == '\\'))
            FS_DirCacheAdd(c, path + n + 1, -1);
    }
    FS_NoteFilesChanged();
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
