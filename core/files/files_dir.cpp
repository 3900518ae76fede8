// The "dir" command: what every search path holds for a pattern.
#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/common.h"
#include "core/files/files_local.h"
#include "core/platform/sys.h"

// Walks fs_searchpaths in list order and prints matches under one heading per path, then a summary
// line. Pak entries are filtered in place in FS_Dir_f, while a folder goes through DirOfDirectory,
// which has FS_ScanDir call PrintEntry for each name. Both routes add to the one DirTotals made in
// FS_Dir_f, so a file present in two paths counts twice.
static const char *DIR_RULE = "============================================";  // 44 characters

struct DirTotals {
    long long bytes;
    int files;
    int folders;
    // Borrowed from a local string of DirOfDirectory, so it is valid only while that scan runs.
    const char *mask;
};

static void PrintEntry(const FsDirEntry *e, void *context)
{
    DirTotals *t = (DirTotals *)context;
    if (!FS_WildcardMatch(t->mask, e->name))
        return;
    if (e->isDir) {
        Com_Printf("   <DIR> %s\n", e->name);
        t->folders++;
        return;
    }
    Com_Printf("%8u %s\n", (unsigned)e->size, e->name);
    t->bytes += e->size;
    t->files++;
}

static void DirOfDirectory(const SearchPath *s, const char *pattern, DirTotals *t)
{
    Com_Printf("           %s\n", s->directory);
    std::string full = std::string(s->directory) + "/" + pattern;
    for (char &c : full)
        if (c == '\\')
            c = '/';
    size_t slash = full.rfind('/');
    std::string dir = full.substr(0, slash);
    std::string mask = FS_FindMask(full.c_str() + slash + 1);
    t->mask = mask.c_str();
    char real[SYS_PATH_MAX];
    if (FS_ResolveCase(dir.c_str(), real, sizeof(real)))
        FS_ScanDir(real, PrintEntry, t);
}

void FS_Dir_f(void)
{
    const char *pattern = Cmd_Argc() > 1 ? Cmd_Argv(1) : "*.*";
    DirTotals t{0, 0, 0, nullptr};
    int paths = 0;
    Com_Printf("%s\n", DIR_RULE);
    for (SearchPath *s = fs_searchpaths; s; s = s->next, paths++) {
        if (!s->pack) {
            DirOfDirectory(s, pattern, &t);
            continue;
        }
        Com_Printf("           \n");
        for (int i = 0; i < s->pack->numfiles; i++) {
            const PackEntry *e = &s->pack->entries[i];
            // The pattern meets the whole stored path, and '*' also runs across '/'.
            if (!FS_WildcardMatch(pattern, e->canonical))
                continue;
            Com_Printf("%8i %s\n", e->filelen, e->canonical);
            t.bytes += e->filelen;
            t.files++;
        }
    }
    Com_Printf("\n%lld bytes in %i files and %i folders from %i paths\n", t.bytes, t.files, t.folders, paths);
    Com_Printf("%s\n", DIR_RULE);
}
