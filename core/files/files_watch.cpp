// The change watch that keeps every folder's directory cache exact: operators, other programs
// and the engine itself add, change and remove files while the engine runs. One system watch
// serves all caches; a reader thread only wakes on changes and bumps a counter, so a lookup in
// a quiet tree compares two numbers and makes no system call.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/files/files_local.h"
#include "core/platform/sys_thread.h"

static const uint32_t WATCH_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
static const int WATCH_READ_SIZE = 16384;

struct WatchOwner {
    DirCache *cache;
    std::string prefix;  // the folder relative to the cache's root: "" or "a/b/"
    bool guard;          // a folder above a missing root: only the name in prefix, made in it, counts
};

struct Watcher {
    int fd = -1;
    int wake = -1;  // tells the reader to stop
    // One folder may belong to two caches (a search folder inside another).
    std::unordered_map<int, std::vector<WatchOwner>> owners;
    std::thread reader;
    std::atomic<uint32_t> posted{0};     // bumped by the reader when changes wait in the queue
    std::atomic<bool> readerAlive{false};
    std::mutex lock;
    std::condition_variable drained;
    uint32_t acked = 0;  // under lock: the last post the lookups have read
    bool stop = false;   // under lock
    uint32_t seen = 0;   // lookups' side: the post last drained
    bool ownChange = false;  // the engine changed the disk itself: drain before the next lookup
};

static Watcher *watcher;

// Waits for changes and posts them; the lookups read the queue itself, so the caches are never
// touched from this thread. It waits for each post to be read before it looks again, or the
// still-unread queue would wake it over and over.
static void ReaderLoop(Watcher *w)
{
    for (;;) {
        pollfd fds[2] = {{w->fd, POLLIN, 0}, {w->wake, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLNVAL)))
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        uint32_t post = w->posted.fetch_add(1, std::memory_order_release) + 1;
        std::unique_lock<std::mutex> hold(w->lock);
        w->drained.wait(hold, [w, post] { return w->stop || w->acked == post; });
        if (w->stop)
            break;
    }
    w->readerAlive.store(false, std::memory_order_release);
}

bool FS_WatchStart(void)
{
    if (watcher)
        return true;
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    Watcher *w = new Watcher;
    w->fd = fd;
    w->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->wake >= 0) {
        w->readerAlive = true;
        if (!Sys_StartThread(w->reader, [w] { ReaderLoop(w); }))
            w->readerAlive = false;  // no thread: every lookup reads the queue itself
    }
    watcher = w;
    return true;
}

void FS_WatchStop(void)
{
    Watcher *w = watcher;
    if (!w)
        return;
    watcher = nullptr;
    bool ended = true;
    if (w->reader.joinable()) {
        {
            std::lock_guard<std::mutex> hold(w->lock);
            w->stop = true;
        }
        w->drained.notify_all();
        uint64_t one = 1;
        if (write(w->wake, &one, sizeof(one)) < 0) {
            // the counter cannot overflow from one write; the flag above ends a waiting reader
        }
        ended = Sys_JoinThread(w->reader);
    }
    for (auto &entry : w->owners)
        for (WatchOwner &o : entry.second)
            o.cache->watched = false;
    if (!ended)
        return;  // the reader ends by itself, and may still look at its watch: that is kept
    close(w->fd);
    if (w->wake >= 0)
        close(w->wake);
    delete w;
}

bool FS_WatchAdd(DirCache *cache, const char *dir, const char *prefix, bool guard)
{
    if (!watcher)
        return false;
    int wd = inotify_add_watch(watcher->fd, dir, WATCH_EVENTS);
    if (wd < 0)
        return false;  // out of watches: the caller falls back to uncached lookups
    // A folder with two names in one list is one watch with an owner for each name.
    std::vector<WatchOwner> &list = watcher->owners[wd];
    for (WatchOwner &o : list)
        if (o.cache == cache && o.prefix == prefix && o.guard == guard)
            return true;
    list.push_back(WatchOwner{cache, prefix, guard});
    cache->watched = true;
    return true;
}

void FS_WatchRelease(DirCache *cache)
{
    if (!cache->watched)
        return;
    cache->watched = false;
    if (!watcher)
        return;
    for (auto it = watcher->owners.begin(); it != watcher->owners.end();) {
        std::vector<WatchOwner> &list = it->second;
        for (size_t i = 0; i < list.size();)
            list[i].cache == cache ? (void)list.erase(list.begin() + (long)i) : (void)i++;
        if (!list.empty()) {
            ++it;
            continue;
        }
        inotify_rm_watch(watcher->fd, it->first);
        it = watcher->owners.erase(it);
    }
}

void FS_WatchReleaseUnder(DirCache *cache, const char *prefix)
{
    if (!watcher)
        return;
    const size_t n = strlen(prefix);
    for (auto it = watcher->owners.begin(); it != watcher->owners.end();) {
        std::vector<WatchOwner> &list = it->second;
        for (size_t i = 0; i < list.size();) {
            const WatchOwner &o = list[i];
            if (o.cache == cache && !o.guard && !o.prefix.compare(0, n, prefix))
                list.erase(list.begin() + (long)i);
            else
                i++;
        }
        if (!list.empty()) {
            ++it;
            continue;
        }
        inotify_rm_watch(watcher->fd, it->first);
        it = watcher->owners.erase(it);
    }
}

void FS_WatchNoteOwnChange(void)
{
    if (watcher)
        watcher->ownChange = true;
}

bool FS_WatchPending(void)
{
    Watcher *w = watcher;
    return w && (w->ownChange || w->posted.load(std::memory_order_acquire) != w->seen);
}

// A folder came, went or changed: only its subtree is read again, the root's being the whole list.
static bool FolderChanged(DirCache *cache, const std::string &prefix, bool ifKnown = false)
{
    return !prefix.empty() && FS_DirCacheRebuildUnder(cache, prefix, ifKnown);
}

// Applies one event to one cache; false when only a rebuild can make the cache exact again.
static bool ApplyEvent(DirCache *cache, const std::string &prefix, const inotify_event *e)
{
    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
        return FolderChanged(cache, prefix);  // the folder itself went (its parent may be no listed one)
    if (!e->len || !e->name[0] || !cache->root)
        return true;
    std::string rel = prefix + e->name;
    if (e->mask & IN_ISDIR)
        return FolderChanged(cache, rel + "/");
    if (e->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE))
        FS_ForgetRefused(rel.c_str());  // a file came, went or was written: what was refused there is asked again
    if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
        FS_DirCacheRemove(cache, rel.c_str());
        return FolderChanged(cache, rel + "/", true);  // a link to a folder went
    }
    struct stat st;
    std::string full = std::string(cache->root) + "/" + rel;
    FS_DirCacheRemove(cache, rel.c_str());  // gone again, a FIFO or device, or its size changed
    const bool there = stat(full.c_str(), &st) == 0;
    if (there && S_ISREG(st.st_mode))
        FS_DirCacheAdd(cache, rel.c_str(), st.st_size <= INT32_MAX ? (int32_t)st.st_size : -1);
    else if (there && S_ISDIR(st.st_mode) && (e->mask & (IN_CREATE | IN_MOVED_TO)))
        return FolderChanged(cache, rel + "/");  // a link to a folder came
    return true;
}

// A cache no event can make exact again is read anew at its next lookup; what was refused is
// asked for again at once, as any of its files may have come (a folder moved in, lost events).
static void MarkStale(DirCache *cache)
{
    cache->stale = true;
    FS_ForgetAllRefused();
}

// A guard's folder saw the name that leads to its missing root come, or went itself: the root is
// looked for anew, and what was refused is asked again only once the root is there. A folder made
// or removed beside it, or a step on the way, makes no refused file be read again.
static bool GuardSees(const WatchOwner &o, const inotify_event *e)
{
    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
        return true;
    return (e->mask & (IN_CREATE | IN_MOVED_TO)) && e->len &&
           (o.prefix.empty() || !strcasecmp(e->name, o.prefix.c_str()));
}

static void GuardFired(DirCache *cache)
{
    cache->stale = true;
    char real[FS_PATH_MAX];
    if (cache->root && FS_ResolveCase(cache->root, real, sizeof(real)) && FS_IsDirectory(real))
        FS_ForgetAllRefused();  // the root came, under any case
}

static void MarkAllStale(Watcher *w)
{
    for (auto &entry : w->owners)
        for (WatchOwner &o : entry.second)
            MarkStale(o.cache);
}

static void Dispatch(Watcher *w, const inotify_event *e)
{
    if (e->mask & IN_Q_OVERFLOW) {
        MarkAllStale(w);  // events were lost
        return;
    }
    auto it = w->owners.find(e->wd);
    if (it == w->owners.end())
        return;  // a watch released since
    if (e->mask & IN_IGNORED) {
        std::vector<WatchOwner> gone;
        gone.swap(it->second);
        w->owners.erase(it);  // the system dropped the folder's watch: its subtree is read again
        for (WatchOwner &o : gone)
            if (o.guard)
                GuardFired(o.cache);
            else if (!FolderChanged(o.cache, o.prefix))
                MarkStale(o.cache);
        return;
    }
    for (WatchOwner &o : it->second) {
        if (o.guard) {
            if (GuardSees(o, e))
                GuardFired(o.cache);
        } else if (!ApplyEvent(o.cache, o.prefix, e)) {
            MarkStale(o.cache);
        }
    }
}

// Reads the queue dry; false when the watch itself broke.
static bool ReadQueue(Watcher *w)
{
    alignas(inotify_event) char buf[WATCH_READ_SIZE];
    for (;;) {
        ssize_t n = read(w->fd, buf, sizeof(buf));
        if (n <= 0)
            return n == 0 || errno == EAGAIN || errno == EINTR;
        for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
            const inotify_event *e = (const inotify_event *)(buf + at);
            Dispatch(w, e);
            at += (ssize_t)sizeof(inotify_event) + e->len;
        }
        if (n < (ssize_t)sizeof(buf) - (ssize_t)(sizeof(inotify_event) + NAME_MAX + 1))
            return true;  // the queue is empty now
    }
}

void FS_WatchDrain(void)
{
    Watcher *w = watcher;
    if (!w)
        return;
    bool alive = w->readerAlive.load(std::memory_order_acquire);
    uint32_t post = w->posted.load(std::memory_order_acquire);
    if (alive && !w->ownChange && post == w->seen)
        return;  // the steady state: nothing changed on disk
    w->ownChange = false;
    if (!ReadQueue(w)) {
        MarkAllStale(w);  // rebuilt caches watch afresh; until then they scan the disk
        FS_WatchStop();
        return;
    }
    if (post != w->seen) {
        w->seen = post;
        {
            std::lock_guard<std::mutex> hold(w->lock);
            w->acked = post;
        }
        w->drained.notify_one();
    }
}
