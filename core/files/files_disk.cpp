// File system on disk: case-insensitive opens, directory scans, wildcards, listings, folders.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "core/common.h"
#include "core/files/files_local.h"
#include "core/platform/sys.h"
#include "core/shared.h"

void FS_CopyString(char *dest, const char *src, int size)
{
    if (size <= 0)
        return;
    size_t n = strnlen(src, size - 1);
    memcpy(dest, src, n);
    dest[n] = 0;
}

static inline char FoldSep(char c) { return c == '\\' ? '/' : c; }

bool FS_PathPrefixMatch(const char *dir, const char *path)
{
    for (; *dir; dir++, path++) {
        char a = FoldSep(*dir), b = FoldSep(*path);
        if (!b || tolower((unsigned char)a) != tolower((unsigned char)b))
            return false;
    }
    return true;
}

bool FS_IsDirectory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Finds the entry of dir whose name equals name ignoring case; the exact name wins.
static bool MatchEntry(const std::string &dir, const std::string &name, std::string *found)
{
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    bool any = false;
    while (struct dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) != 0)
            continue;
        *found = e->d_name;
        any = true;
        if (name == e->d_name)
            break;
    }
    closedir(d);
    return any;
}

// Where a case-insensitive walk must begin: after the longest prefix of path that exists.
static size_t ExistingPrefix(const std::string &path, std::string *done)
{
    struct stat st;
    for (size_t cut = path.size(); cut > 0;) {
        cut = path.rfind('/', cut - 1);
        if (cut == std::string::npos)
            break;
        std::string prefix = cut ? path.substr(0, cut) : std::string("/");
        if (stat(prefix.c_str(), &st) == 0) {
            *done = cut ? prefix + "/" : prefix;
            return cut + 1;
        }
    }
    done->clear();
    return 0;
}

// Walks rel below the existing folder done ("" or ending in '/'), taking each component's
// exact name when it exists and else a case-insensitive match.
static bool ResolveBelow(std::string done, const std::string &rel, std::string *out)
{
    struct stat st;
    for (size_t pos = 0; pos <= rel.size();) {
        size_t end = rel.find('/', pos);
        std::string comp = rel.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::string next = done + comp;
        if (!comp.empty() && comp != "." && comp != ".." && stat(next.c_str(), &st) != 0) {
            std::string found;
            if (!MatchEntry(done, comp, &found))
                return false;
            next = done + found;
        }
        done = next;
        if (end == std::string::npos)
            break;
        done += '/';
        pos = end + 1;
    }
    *out = done;
    return true;
}

// The disk is case-sensitive and the data is not.
bool FS_ResolveCase(const char *path, char *out, int size)
{
    struct stat st;
    std::string found;
    if (stat(path, &st) == 0) {
        found = path;
    } else {
        std::string full = path, done;
        size_t pos = ExistingPrefix(full, &done);
        if (!ResolveBelow(done, full.substr(pos), &found))
            return false;
    }
    if ((int)found.size() >= size)
        return false;
    FS_CopyString(out, found.c_str(), size);
    return true;
}

// A pak or a listed file that is no regular file is named once per run: the search path and
// its folder lists are built again at every restart, and the same line would repeat each time.
void FS_ReportNotRegularOnce(const char *path)
{
    static std::set<std::string> reported;
    if (reported.insert(path).second)
        Com_Printf("%s: not a regular file, skipped\n", path);
}

// Opened without blocking and checked before any read: a FIFO would hang the lookup, a device
// or folder reads nothing useful. Such a name is refused with a line and errno EINVAL, so
// that no case-insensitive retry follows.
static FILE *OpenRegular(const char *path, int64_t *size = nullptr, bool pak = false)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (pak)
            FS_ReportNotRegularOnce(path);
        else
            Com_Printf("%s: not a regular file, skipped\n", path);
        errno = EINVAL;
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    if (size)
        *size = (int64_t)st.st_size;  // measured by the check: no seek to the end needed
    return f;
}

FILE *FS_OpenExact(const char *path, int64_t *size)
{
    return OpenRegular(path, size);
}

// Opens a regular file for binary reading, whatever the case of its name on disk.
FILE *FS_OpenRead(const char *path, bool pak)
{
    if (FILE *f = OpenRegular(path, nullptr, pak))
        return f;
    char real[SYS_PATH_MAX];
    if ((errno != ENOENT && errno != ENOTDIR) || !FS_ResolveCase(path, real, sizeof(real)))
        return nullptr;
    return OpenRegular(real, nullptr, pak);
}

// The same for rel inside the search folder dir: the case walk starts at dir.
FILE *FS_OpenReadIn(const char *dir, const char *rel, int64_t *size)
{
    std::string path = std::string(dir) + "/" + rel;
    if (FILE *f = OpenRegular(path.c_str(), size))
        return f;
    if (errno != ENOENT && errno != ENOTDIR)
        return nullptr;
    std::string found;
    if (!ResolveBelow(std::string(dir) + "/", rel, &found)) {
        char real[SYS_PATH_MAX];  // the folder itself differs in case
        if (FS_IsDirectory(dir) || !FS_ResolveCase(dir, real, sizeof(real)) ||
            !ResolveBelow(std::string(real) + "/", rel, &found))
            return nullptr;
    }
    return OpenRegular(found.c_str(), size);
}

long FS_StreamLength(FILE *f)
{
    long pos = ftell(f);
    fseek(f, 0, SEEK_END);
    long end = ftell(f);
    fseek(f, pos, SEEK_SET);
    return end;
}

bool FS_ScanDir(const char *dir, FsDirFn fn, void *context, const bool *stop)
{
    DIR *d = opendir(*dir ? dir : ".");
    if (!d)
        return false;
    std::string base = *dir ? std::string(dir) + "/" : std::string();
    while (struct dirent *e = stop && *stop ? nullptr : readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        if (stat((base + e->d_name).c_str(), &st) != 0)
            continue;  // a dangling link
        bool link = e->d_type == DT_LNK;
        struct stat own;
        if (e->d_type == DT_UNKNOWN && lstat((base + e->d_name).c_str(), &own) == 0)
            link = S_ISLNK(own.st_mode);
        FsDirEntry entry{e->d_name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), e->d_name[0] == '.', link,
                         (int64_t)st.st_size, (uint64_t)st.st_dev, (uint64_t)st.st_ino};
        fn(&entry, context);
    }
    closedir(d);
    return true;
}

bool FS_IsRegularFile(const char *path)
{
    if (!path || !*path)
        return false;
    char real[SYS_PATH_MAX];
    struct stat st;
    if (!FS_ResolveCase(path, real, sizeof(real)) || stat(real, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const char *slash = strrchr(real, '/');
    return (slash ? slash[1] : real[0]) != '.';
}

bool FS_WildcardMatch(const char *pattern, const char *name)
{
    // Iterative match with one backtrack point: the last '*' seen.
    const char *starP = nullptr, *starN = nullptr;
    while (*name) {
        char pc = *pattern;
        bool literal = false;
        if (pc == '\\' && (pattern[1] == '*' || pattern[1] == '?')) {
            pc = pattern[1];
            literal = true;
        }
        if (!literal && pc == '*') {
            while (*pattern == '*')
                pattern++;
            if (!*pattern)
                return true;
            starP = pattern;
            starN = name;
            continue;
        }
        if (pc && ((!literal && pc == '?') || tolower((unsigned char)pc) == tolower((unsigned char)*name))) {
            pattern += literal ? 2 : 1;
            name++;
            continue;
        }
        if (!starP)
            return false;
        pattern = starP;
        name = ++starN;
    }
    while (*pattern == '*')
        pattern++;
    return !*pattern;
}

struct ListContext {
    StringList *list;
    const char *mask;
    std::string prefix;
};

static void ListOne(const FsDirEntry *e, void *context)
{
    ListContext *c = (ListContext *)context;
    size_t len = strlen(e->name);
    if (len && e->name[len - 1] == '.')
        return;
    if (FS_WildcardMatch(c->mask, e->name))
        StringList_Add(c->list, (c->prefix + e->name).c_str());
}

std::string FS_FindMask(const char *pattern)
{
    std::string mask = pattern;
    if (mask.size() >= 3 && mask.compare(mask.size() - 3, 3, "*.*") == 0)
        mask.resize(mask.size() - 2);  // the system's find takes "*.*" for every name
    return mask;
}

void FS_ListDiskFiles(StringList *list, const char *pattern)
{
    std::string pat = pattern;
    for (char &ch : pat)
        ch = FoldSep(ch);
    size_t slash = pat.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : pat.substr(0, slash);
    std::string mask = FS_FindMask(pat.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    ListContext c{list, mask.c_str(), slash == std::string::npos ? std::string() : dir + "/"};
    char real[SYS_PATH_MAX];
    if (dir.empty())
        FS_ScanDir("", ListOne, &c);
    else if (FS_ResolveCase(dir.c_str(), real, sizeof(real)))
        FS_ScanDir(real, ListOne, &c);
}

void FS_CreatePath(const char *path)
{
    for (SearchPath *s = fs_searchpaths; s; s = s->next)  // a watched folder sees new folders itself
        if (s->directory[0] && s->cache.built && !s->cache.watched && FS_PathPrefixMatch(s->directory, path))
            s->cache.stale = true;
    if (strstr(path, "..")) {
        Com_Printf("WARNING: refusing to create relative path '%s'.\n", path);
        return;
    }
    char buf[FS_PATH_MAX];
    FS_CopyString(buf, path, sizeof(buf));
    for (char *p = buf; *p; p++)
        *p = FoldSep(*p);
    char *prev = buf;
    for (char *p = buf; *p; p++) {
        if (*p != '/')
            continue;
        bool first = prev == buf && *buf != '/';
        long len = first ? p - buf : p - prev - 1;
        bool drive = first && len == 2 && buf[1] == ':';  // "C:" names no folder to make
        if (len > 0 && !drive) {
            *p = 0;
            char real[SYS_PATH_MAX];
            if (!FS_ResolveCase(buf, real, sizeof(real)) || !FS_IsDirectory(real))
                mkdir(buf, 0777);
            *p = '/';
        }
        prev = p;
    }
    FS_WatchNoteOwnChange();  // the folders made are in the watch's queue already
}
