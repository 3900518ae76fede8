// Directory caches: every file below a search directory, hashed by its canonical name.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

static void DeleteWalk(DirWalk *walk);

static void FreeCache(DirCache *cache)
{
    FreeTables(cache->keys, cache->paths, cache->sizes, cache->capacity);
    FS_WatchRelease(cache);
    DeleteWalk(cache->walk);
    free(cache->root);
    *cache = DirCache{};
}

void FS_DirCacheFree(DirCache *cache)
{
    FS_NoteFilesChanged();  // a folder left the search order
    FreeCache(cache);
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

// The walk of a search folder: breadth first, every name of a folder listed (a folder two links
// lead to is listed under both) but a folder's own ancestor, which would make a loop, within its
// bounds in depth, folders and files. Folders reached without a link are read before any reached
// through one, so that the bounds cut a linked tree before the folder's own. The walk is read a
// slice at a time, and a folder event reads again only the subtree it touched.
namespace {
typedef std::pair<uint64_t, uint64_t> FolderId;  // device and inode

enum LeftKind { LEFT_LOOP, LEFT_DEEP, LEFT_FILES, LEFT_UNWALKED, LEFT_UNWALKED_FILES, LEFT_NOT_REGULAR, LEFT_KINDS };

// One name the walk left out, kept with the folder it was met in so that it goes when that
// folder's subtree is read again.
struct LeftNote {
    LeftKind kind;
    std::string name;  // relative to the root, no '/' at the end
    uint64_t order;    // when it was met: the line names the first of each kind
};

struct ListedFolder {
    FolderId id;
    int depth;
    bool viaLink;
    std::vector<LeftNote> left;
};

struct PendingFolder {
    std::string prefix;  // "" for the root, else "a/b/"
    int depth;
    bool viaLink;
    std::vector<FolderId> path;  // the folders from the root down to its parent
};
}  // namespace

struct DirWalk {
    std::map<std::string, ListedFolder> folders;  // every listed folder name by its prefix
    std::deque<PendingFolder> plain, linked;      // met and not yet read
    std::vector<std::string> rebuilds;            // subtrees a folder event touched
    uint64_t order = 0;
    int notRegularNamed = 0;
    bool filesFull = false;
    unsigned said = 0;  // the kinds of what was left out that the last line named
    int readSinceStart = 0;  // folders read since it began, or since folder events were taken up
};

static void DeleteWalk(DirWalk *walk) { delete walk; }

static const int NOT_REGULAR_NAMED_MAX = 16;  // named one a line; the rest only counted

static int folders_read;
// The walks' share of the frame under way; FS_DirCacheSync starts a frame.
static int64_t frame_walk_us;

int FS_DirCacheFoldersRead(void) { return folders_read; }

static int64_t NowMicros(void)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static bool WalkMayGoOn(const DirWalk *w, int64_t since)
{
    if (Sys_QuitSignalled())
        return false;  // the frame acts on it now; the walk goes on if the program does
    return w->readSinceStart < DIRCACHE_WALK_FLOOR ||
           frame_walk_us + (NowMicros() - since) < (int64_t)DIRCACHE_WALK_SLICE_MS * 1000;
}

static std::string ParentOf(const std::string &prefix)
{
    size_t slash = prefix.size() >= 2 ? prefix.rfind('/', prefix.size() - 2) : std::string::npos;
    return slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
}

static std::string NameOf(const std::string &prefix) { return prefix.substr(0, prefix.size() - 1); }

static bool Starts(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

static void Note(DirWalk *w, const std::string &folder, LeftKind kind, const std::string &name)
{
    auto it = w->folders.find(folder);
    if (it != w->folders.end())
        it->second.left.push_back(LeftNote{kind, name, w->order++});
}

static bool OnPath(const std::vector<FolderId> &path, FolderId id)
{
    for (const FolderId &p : path)
        if (p == id)
            return true;
    return false;
}

// A folder met in a listed folder: queued, or left out as too deep or as its own ancestor.
static void Meet(DirWalk *w, PendingFolder next, FolderId id)
{
    const std::string parent = ParentOf(next.prefix);
    if (next.depth > DIRCACHE_MAX_DEPTH)
        Note(w, parent, LEFT_DEEP, NameOf(next.prefix));
    else if (OnPath(next.path, id))
        Note(w, parent, LEFT_LOOP, NameOf(next.prefix));
    else
        (next.viaLink ? w->linked : w->plain).push_back(std::move(next));
}

namespace {
struct Scan {
    DirCache *cache;
    DirWalk *walk;
    const PendingFolder *at;
    FolderId id;
    bool filesFull;
};
}  // namespace

static void ScanOne(const FsDirEntry *e, void *context)
{
    Scan *s = (Scan *)context;
    std::string rel = s->at->prefix + e->name;
    if (e->isDir) {
        PendingFolder next{rel + "/", s->at->depth + 1, s->at->viaLink || e->isLink, s->at->path};
        next.path.push_back(s->id);
        Meet(s->walk, std::move(next), FolderId{e->device, e->inode});
    } else if (!e->isFile) {
        if (s->walk->notRegularNamed < NOT_REGULAR_NAMED_MAX) {
            s->walk->notRegularNamed++;
            FS_ReportNotRegularOnce((std::string(s->cache->root) + "/" + rel).c_str());
        } else {
            Note(s->walk, s->at->prefix, LEFT_NOT_REGULAR, rel);
        }
    } else if (s->cache->used >= DIRCACHE_MAX_FILES) {
        s->filesFull = true;  // the scan stops here: the rest of the folder is not read
        Note(s->walk, s->at->prefix, LEFT_FILES, rel);
    } else {
        FS_DirCacheAdd(s->cache, rel.c_str(), e->size >= 0 && e->size <= INT32_MAX ? (int32_t)e->size : -1);
    }
}

static bool WalkQueued(const DirWalk *w) { return !w->plain.empty() || !w->linked.empty(); }

static bool NextFolder(DirWalk *w, PendingFolder *out)
{
    std::deque<PendingFolder> &from = w->plain.empty() ? w->linked : w->plain;
    if (from.empty())
        return false;
    *out = std::move(from.front());
    from.pop_front();
    return true;
}

// At a bound every folder still queued is left out, each noted with the folder it was met in.
static void LeaveOutQueued(DirWalk *w, const PendingFolder &f)
{
    const LeftKind kind = w->filesFull ? LEFT_UNWALKED_FILES : LEFT_UNWALKED;
    Note(w, ParentOf(f.prefix), kind, NameOf(f.prefix));
    PendingFolder q;
    while (NextFolder(w, &q))
        Note(w, ParentOf(q.prefix), kind, NameOf(q.prefix));
}

// Reads one queued folder; false when the system is out of watches.
static bool ReadFolder(DirCache *cache, DirWalk *w, const PendingFolder &f)
{
    std::string folder = std::string(cache->root) + "/" + f.prefix;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || w->folders.count(f.prefix))
        return true;  // gone since it was met
    const FolderId id{(uint64_t)st.st_dev, (uint64_t)st.st_ino};
    if (OnPath(f.path, id)) {
        Note(w, ParentOf(f.prefix), LEFT_LOOP, NameOf(f.prefix));  // replaced since it was met
        return true;
    }
    if (cache->folders >= DIRCACHE_MAX_FOLDERS || w->filesFull) {
        LeaveOutQueued(w, f);
        return true;
    }
    // Watched before it is read, so that nothing made during the scan goes unseen. A folder
    // the program may not read is not listed; only a system out of watches ends the list.
    if (!FS_WatchAdd(cache, folder.c_str(), f.prefix.c_str(), false))
        return errno == EACCES || errno == EPERM || errno == ENOENT || errno == ENOTDIR;
    w->folders[f.prefix] = ListedFolder{id, f.depth, f.viaLink, {}};
    cache->folders++;
    folders_read++;
    Scan s{cache, w, &f, id, false};
    FS_ScanDir(folder.c_str(), ScanOne, &s, &s.filesFull);
    if (s.filesFull)
        w->filesFull = true;
    return true;
}

// The subtree at prefix leaves the list: its folders, their watches, files and queued folders.
static void RemoveSubtree(DirCache *cache, DirWalk *w, const std::string &prefix)
{
    bool listed = false;
    for (auto it = w->folders.lower_bound(prefix); it != w->folders.end() && Starts(it->first, prefix);) {
        it = w->folders.erase(it);
        cache->folders--;
        listed = true;
    }
    for (std::deque<PendingFolder> *q : {&w->plain, &w->linked})
        for (auto it = q->begin(); it != q->end();)
            it = Starts(it->prefix, prefix) ? q->erase(it) : it + 1;
    if (!listed)
        return;
    FS_WatchReleaseUnder(cache, prefix.c_str());
    std::vector<std::string> gone;
    for (int i = 0; i < cache->capacity && cache->paths; i++)
        if (cache->paths[i] && !strncmp(cache->paths[i], prefix.c_str(), prefix.size()))
            gone.push_back(cache->paths[i]);
    for (const std::string &path : gone)
        FS_DirCacheRemove(cache, path.c_str());
    if (cache->used < DIRCACHE_MAX_FILES)
        w->filesFull = false;
}

// What a folder event touched is read again: the subtree goes, and the folder, when its name
// still leads to one and its parent is listed, is met again as the walk met it first.
static void Rebuild(DirCache *cache, DirWalk *w, const std::string &prefix)
{
    // Any file below may have come with the folder: its refusals are asked again, and no others.
    if (prefix.empty())
        FS_ForgetAllRefused();
    else
        FS_ForgetRefusedUnder(prefix.c_str());
    RemoveSubtree(cache, w, prefix);
    const std::string parent = ParentOf(prefix), name = NameOf(prefix);
    auto p = w->folders.find(parent);
    if (p == w->folders.end())
        return;  // its parent is not listed (or not yet read: its scan will meet it)
    std::vector<LeftNote> &left = p->second.left;
    for (auto it = left.begin(); it != left.end();)
        it = it->name == name ? left.erase(it) : it + 1;
    std::vector<FolderId> path;
    for (std::string at = parent;; at = ParentOf(at)) {
        auto rec = w->folders.find(at);
        if (rec == w->folders.end())
            return;
        path.insert(path.begin(), rec->second.id);
        if (at.empty())
            break;
    }
    const std::string full = std::string(cache->root) + "/" + name;
    struct stat st, own;
    if (stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const bool link = lstat(full.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    Meet(w, PendingFolder{prefix, p->second.depth + 1, p->second.viaLink || link, path},
         FolderId{(uint64_t)st.st_dev, (uint64_t)st.st_ino});
}

bool FS_DirCacheRebuildUnder(DirCache *cache, const std::string &prefix, bool ifKnown)
{
    DirWalk *w = cache->walk;
    if (!w)
        return false;
    if (ifKnown && !w->folders.count(prefix)) {
        auto p = w->folders.find(ParentOf(prefix));
        const std::string name = NameOf(prefix);
        bool noted = false;
        if (p != w->folders.end())
            for (const LeftNote &n : p->second.left)
                noted = noted || n.name == name;
        if (!noted)
            return true;
    }
    for (const std::string &queued : w->rebuilds)
        if (queued == prefix)
            return true;
    w->rebuilds.push_back(prefix);
    cache->walking = true;
    return true;
}

static std::string Counted(int n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One line for everything the walk left out, said when it names a kind the last line did not.
static void ReportLeftOut(const DirCache *cache, DirWalk *w)
{
    struct Total {
        int count = 0;
        const LeftNote *first = nullptr;
    } t[LEFT_KINDS];
    for (const auto &f : w->folders)
        for (const LeftNote &n : f.second.left) {
            t[n.kind].count++;
            if (!t[n.kind].first || n.order < t[n.kind].first->order)
                t[n.kind].first = &n;
        }
    unsigned kinds = 0;
    for (int k = 0; k < LEFT_KINDS; k++)
        kinds |= t[k].count ? 1u << k : 0;
    const bool news = (kinds & ~w->said) != 0;
    w->said = news ? kinds : w->said & kinds;  // a kind that went is said again when it comes back
    if (!news)
        return;
    std::string parts;
    auto add = [&](LeftKind k, const std::string &what) {
        if (t[k].count)
            parts += (parts.empty() ? "" : ", ") + what + " (" + t[k].first->name + ")";
    };
    const std::string folders = " a list holds";
    add(LEFT_LOOP, Counted(t[LEFT_LOOP].count, "folder", "folders") + " reached again through links");
    add(LEFT_DEEP, Counted(t[LEFT_DEEP].count, "folder", "folders") + " deeper than " +
                       std::to_string(DIRCACHE_MAX_DEPTH));
    add(LEFT_FILES, "files past the " + std::to_string(DIRCACHE_MAX_FILES) + folders);
    add(LEFT_UNWALKED, Counted(t[LEFT_UNWALKED].count, "folder", "folders") + " past the " +
                           std::to_string(DIRCACHE_MAX_FOLDERS) + folders);
    add(LEFT_UNWALKED_FILES,
        Counted(t[LEFT_UNWALKED_FILES].count, "folder", "folders") + " not walked once its files filled the list");
    add(LEFT_NOT_REGULAR, Counted(t[LEFT_NOT_REGULAR].count, "more name", "more names") + " of no regular file");
    Com_Printf("%s: left out of its file list: %s\n", cache->root, parts.c_str());
}

// A search folder that does not exist yet holds no files; the nearest folder above it that
// exists is watched for the one name that leads to it.
static bool WatchForMissingRoot(DirCache *cache, const char *root)
{
    std::string up = root;
    for (;;) {
        size_t slash = up.find_last_of('/');
        std::string awaited = up.substr(slash == std::string::npos ? 0 : slash + 1);
        if (slash == std::string::npos)
            up.assign(1, '.');
        else
            up.resize(slash ? slash : 1);
        if (FS_IsDirectory(up.c_str()))
            return FS_WatchAdd(cache, up.c_str(), awaited.c_str(), true);
        if (up == "." || up == "/")
            return false;
    }
}

// Every folder is written to while the engine runs, by the engine and by others: a folder is
// cached only while the change watch keeps its cache exact. Uncached until something marks it stale.
static void LeaveUncached(SearchPath *node)
{
    Com_Printf("%s: no change watch available, its files are looked up on disk\n", node->directory);
    FS_DirCacheFree(&node->cache);
    node->cache.built = true;
}

static bool HaveTable(DirCache *cache)
{
    if (cache->capacity == 0 && !AllocTables(1, &cache->keys, &cache->paths, &cache->sizes))
        return false;
    if (cache->capacity == 0)
        cache->capacity = 1;
    return true;
}

static void StartWalk(SearchPath *node)
{
    DirCache *cache = &node->cache;
    const unsigned said = cache->walk ? cache->walk->said : 0;  // what it said holds across a rebuild
    FreeCache(cache);
    cache->built = true;
    char real[SYS_PATH_MAX];
    if (!FS_ResolveCase(node->directory, real, sizeof(real)))
        FS_CopyString(real, node->directory, sizeof(real));  // made later: it starts empty
    cache->root = strdup(real);
    if (!cache->root || !FS_WatchStart()) {
        LeaveUncached(node);
    } else if (FS_IsDirectory(real)) {
        FS_NoteFilesChanged();  // the folder is read anew, or came: any file of it may be new
        cache->walk = new DirWalk;
        cache->walk->said = said;
        cache->walk->plain.push_back(PendingFolder{"", 0, false, {}});
        cache->walking = true;
    } else if (!WatchForMissingRoot(cache, real)) {
        LeaveUncached(node);
    } else {
        HaveTable(cache);
    }
}

// Reads what the folder events touched and the queued folders, within the frame's share.
static void AdvanceWalk(SearchPath *node)
{
    DirCache *cache = &node->cache;
    DirWalk *w = cache->walk;
    if (!w || !cache->walking)
        return;
    const int64_t since = NowMicros();
    std::vector<std::string> rebuilds;
    rebuilds.swap(w->rebuilds);
    if (!rebuilds.empty())
        w->readSinceStart = 0;
    for (const std::string &prefix : rebuilds)
        Rebuild(cache, w, prefix);
    bool outOfWatches = false;
    PendingFolder f;
    while (WalkQueued(w) && WalkMayGoOn(w, since) && NextFolder(w, &f)) {
        w->readSinceStart++;
        if (!ReadFolder(cache, w, f)) {
            outOfWatches = true;
            break;
        }
    }
    frame_walk_us += NowMicros() - since;
    if (outOfWatches) {
        LeaveUncached(node);
        return;
    }
    if (WalkQueued(w))
        return;  // on in the next frame
    cache->walking = false;
    if (!HaveTable(cache)) {
        cache->walking = true;  // no room for a table: looked up on disk, tried again later
        return;
    }
    ReportLeftOut(cache, w);
}

DirCache *FS_GetDirCache(SearchPath *node)
{
    if (!node || !node->directory[0])
        return nullptr;
    DirCache *cache = &node->cache;
    if (!cache->built || cache->stale)
        StartWalk(node);
    AdvanceWalk(node);
    if (cache->walking)
        return nullptr;  // its lookups go to the disk until the walk is done
    return cache->capacity ? cache : nullptr;
}

void FS_DirCacheDrainWatches(void)
{
    FS_WatchDrain();
}

void FS_DirCacheFrame(void)
{
    FS_WatchDrain();
    frame_walk_us = 0;
    for (SearchPath *s = fs_searchpaths; s; s = s->next)
        if (s->directory[0] && s->cache.walking && !s->cache.stale)
            AdvanceWalk(s);
}

void FS_DirCacheSync(void)
{
    FS_WatchNoteOwnChange();
    FS_DirCacheFrame();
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
