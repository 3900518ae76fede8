// Directory searches and the file and folder operations of the platform layer.
#include "core/platform/sys.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common.h"

// Runs one wildcard directory search at a time and wraps the system's file and folder calls. The
// search lives in static variables: Sys_BeginFind splits the pattern and opens the folder,
// FindMatch yields the first name as well as the later ones, and Sys_EndFind has to come before
// the next start. Operations that alter the disk report to one shared hook. A tree copy recurses
// folder by folder and carries on past entries that fail, giving a single result for the whole.
static const int COPY_TREE_MAX_DEPTH = 32;

static SysDiskChangeHook disk_change_hook;

static DIR *find_dir;
static bool find_open;  // also set after a start that matched nothing, until Sys_EndFind
static char find_path[SYS_FIND_MAX];
static char find_pattern[SYS_FIND_MAX];
static char find_result[SYS_FIND_MAX];

// '*' matches any run of characters and '?' one character, regardless of case.
static bool WildMatch(const char *pat, const char *name)
{
    for (; *pat; pat++, name++) {
        if (*pat == '*') {
            while (pat[1] == '*')
                pat++;
            // Tries the rest of the pattern at each position up to and including the end of the
            // name, so '*' may stand for nothing. With "*.cfg" and "a.b.cfg" the rest ".cfg" fails
            // at "a.b.cfg", ".b.cfg" and "b.cfg", then matches at ".cfg".
            for (const char *s = name;; s++) {
                if (WildMatch(pat + 1, s))
                    return true;
                if (!*s)
                    return false;
            }
        }
        if (!*name)
            return false;
        if (*pat != '?' && tolower((unsigned char)*pat) != tolower((unsigned char)*name))
            return false;
    }
    return !*name;
}

static char *FindMatch(void)
{
    // Null when the folder could not be opened, which then looks the same as a search without
    // matches.
    if (!find_dir)
        return nullptr;
    while (dirent *d = readdir(find_dir)) {
        if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
            continue;
        if (!WildMatch(find_pattern, d->d_name))
            continue;
        // The result buffer is shared, so each match overwrites the name returned before it.
        int n = snprintf(find_result, sizeof(find_result), "%s/%s", find_path, d->d_name);
        if (n > 0 && n < (int)sizeof(find_result))
            return find_result;  // names that do not fit are skipped, never cut
    }
    return nullptr;
}

char *Sys_BeginFind(const char *pattern)
{
    if (find_open)
        Sys_Error("Sys_BeginFind without close");
    find_open = true;
    const char *slash = strrchr(pattern, '/');
    const char *bslash = strrchr(pattern, '\\');
    if (bslash && (!slash || bslash > slash))
        slash = bslash;
    if (slash) {
        snprintf(find_path, sizeof(find_path), "%.*s", (int)(slash - pattern), pattern);
        if (!find_path[0])
            strcpy(find_path, "/");
    } else {
        strcpy(find_path, ".");
    }
    snprintf(find_pattern, sizeof(find_pattern), "%s", slash ? slash + 1 : pattern);
    // WildMatch takes the dot literally, so without this "*.*" would miss names such as "README".
    if (!strcmp(find_pattern, "*.*"))
        strcpy(find_pattern, "*");  // the system's own spelling of "every name"
    find_dir = opendir(find_path);
    return FindMatch();
}

char *Sys_FindNextFile(void)
{
    return FindMatch();
}

void Sys_EndFind(void)
{
    if (find_dir)
        closedir(find_dir);
    find_dir = nullptr;
    find_open = false;
    find_path[0] = find_pattern[0] = find_result[0] = 0;
}

void Sys_SetDiskChangeHook(SysDiskChangeHook hook)
{
    disk_change_hook = hook;
}

static void DiskChanged(void)
{
    if (disk_change_hook)
        disk_change_hook();
}

bool Sys_DirExists(const char *path)
{
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool Sys_IsRegularFile(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void Sys_CreateDir(const char *path)
{
    if (Sys_DirExists(path))
        return;
    // The folder may have appeared since the check above, which is no failure; EEXIST also comes
    // back for a plain file, hence the second look. Only the last level is made, so a missing
    // parent ends in the fatal error.
    if (mkdir(path, 0777) != 0 && !(errno == EEXIST && Sys_DirExists(path)))
        Com_Error(ERR_FATAL, "Couldn't create dir %s\n", path);
    DiskChanged();
}

bool Sys_MakeDir(const char *path)
{
    if (Sys_DirExists(path))
        return true;
    bool made = mkdir(path, 0777) == 0;
    // Unlike Sys_CreateDir, this tells the hook only when this call made the folder, and leaves a
    // failure to the caller.
    if (made)
        DiskChanged();
    return made || (errno == EEXIST && Sys_DirExists(path));
}

int Sys_DeleteFile(const char *path)
{
    int result = unlink(path);
    DiskChanged();
    return result;
}

int Sys_RenameFile(const char *oldpath, const char *newpath)
{
    int result = rename(oldpath, newpath);
    int error = errno;  // the caller's to tell, whatever the caches do
    DiskChanged();
    errno = error;
    return result;
}

// The absolute form without resolving links, as the path need not exist yet.
bool Sys_FullPath(const char *path, char *out, int size)
{
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    std::string s = abs.lexically_normal().string();
    // The added one is the terminator: a path of 255 characters needs a size of 256. On failure
    // out is left untouched.
    if (ec || !*path || s.size() + 1 > (size_t)size) {
        Com_Printf("Couldn't get realpath for %s\n", path);
        return false;
    }
    memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

static bool CopyFile(const char *from, const char *to)
{
    std::error_code ec;
    // A file already present in the destination keeps its contents and counts as copied.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::skip_existing, ec);
    return !ec;
}

bool Sys_CopyTree(const char *source, const char *dest, int depth)
{
    // The caller starts at 0, so folders at depths 0 to 32 are copied and one at 33 makes the copy
    // fail.
    if (depth > COPY_TREE_MAX_DEPTH)
        return false;
    DiskChanged();  // told first: a copy that fails halfway has changed the disk all the same
    if (mkdir(dest, 0777) != 0 && !(errno == EEXIST && Sys_DirExists(dest)))
        return false;
    DIR *dir = opendir(source);
    if (!dir)
        return false;
    bool ok = true;
    while (dirent *d = readdir(dir)) {
        if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
            continue;
        char from[SYS_PATH_MAX], to[SYS_PATH_MAX];
        int a = snprintf(from, sizeof(from), "%s/%s", source, d->d_name);
        int b = snprintf(to, sizeof(to), "%s/%s", dest, d->d_name);
        if (a >= (int)sizeof(from) || b >= (int)sizeof(to)) {
            ok = false;
            continue;
        }
        struct stat st;
        // lstat looks at the link itself; stat would report its target, and the link test below
        // would never hold.
        if (lstat(from, &st) != 0) {
            ok = false;
        } else if (S_ISLNK(st.st_mode)) {
            continue;  // links may lead out of the tree
        } else if (S_ISDIR(st.st_mode)) {
            // The call stands before "&& ok" so that an earlier failure does not keep the
            // remaining folders from being copied.
            ok = Sys_CopyTree(from, to, depth + 1) && ok;
        } else if (!CopyFile(from, to)) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}
