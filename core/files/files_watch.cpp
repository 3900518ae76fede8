// The file-change watch that keeps the user folder's directory cache exact: other programs and
// the player write there while the engine runs, so its cache follows the system's change notes.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <unordered_map>

#include "core/files/files_local.h"

struct FsWatch {
    int fd;
    std::unordered_map<int, std::string> prefixes;  // watch descriptor -> relative folder ("" or "a/b/")
};

static const uint32_t WATCH_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
static const int WATCH_READ_SIZE = 16384;

FsWatch *FS_WatchOpen(void)
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FsWatch *w = new FsWatch;
    w->fd = fd;
    return w;
}

void FS_WatchClose(FsWatch *w)
{
    if (!w)
        return;
    close(w->fd);
    delete w;
}

bool FS_WatchAdd(FsWatch *w, const char *dir, const char *prefix)
{
    int wd = inotify_add_watch(w->fd, dir, WATCH_EVENTS);
    if (wd < 0)
        return false;  // out of watches: the caller falls back to uncached lookups
    w->prefixes[wd] = prefix;
    return true;
}

// Applies one event to the cache; false when only a rebuild can make the cache exact again.
static bool ApplyEvent(DirCache *cache, const FsWatch *w, const inotify_event *e)
{
    if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_ISDIR))
        return false;  // lost events or a folder came or went: its whole subtree changed
    auto it = w->prefixes.find(e->wd);
    if (it == w->prefixes.end() || !e->len || !e->name[0])
        return true;
    std::string rel = it->second + e->name;
    if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
        FS_DirCacheRemove(cache, rel.c_str());
        return true;
    }
    struct stat st;
    std::string full = std::string(cache->root) + "/" + rel;
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        FS_DirCacheRemove(cache, rel.c_str());  // gone again, or a FIFO or device: never opened
        return true;
    }
    FS_DirCacheRemove(cache, rel.c_str());  // its size changed
    FS_DirCacheAdd(cache, rel.c_str(), st.st_size <= INT32_MAX ? (int32_t)st.st_size : -1);
    return true;
}

void FS_WatchDrain(DirCache *cache)
{
    FsWatch *w = cache->watch;
    if (!w)
        return;
    alignas(inotify_event) char buf[WATCH_READ_SIZE];
    for (;;) {
        ssize_t n = read(w->fd, buf, sizeof(buf));
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                cache->stale = true;  // the watch broke: rebuild, which opens a new one
            return;
        }
        for (ssize_t at = 0; at + (ssize_t)sizeof(inotify_event) <= n;) {
            const inotify_event *e = (const inotify_event *)(buf + at);
            if (!ApplyEvent(cache, w, e))
                cache->stale = true;
            at += (ssize_t)sizeof(inotify_event) + e->len;
        }
        if (n < (ssize_t)sizeof(buf) - (ssize_t)(sizeof(inotify_event) + NAME_MAX + 1))
            return;  // the queue is empty now: one read per lookup in the usual case
    }
}
