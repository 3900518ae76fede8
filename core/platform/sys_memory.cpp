// The process's memory map from /proc/self/maps, parsed into fixed records.
#include "core/platform/sys_memory.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Turns the text of /proc/self/maps into an array of regions and answers questions about addresses
// from it. Sys_ReadMemoryMap gathers lines from fixed-size reads and hands each to ParseLine; the
// lookups then search the filled map in order. Line and read buffers sit on the stack.
static const int MAPS_CHUNK = 4096;

// Stops at the first character that is not a lowercase hex digit and leaves the pointer there:
// "1f4-" gives 500 and stays on the '-'.
static uintptr_t ParseHex(const char **p)
{
    uintptr_t v = 0;
    for (;; (*p)++) {
        char c = **p;
        if (c >= '0' && c <= '9')
            v = v * 16 + (uintptr_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + (uintptr_t)(c - 'a' + 10);
        else
            return v;
    }
}

static void SkipField(const char **p)
{
    while (**p && **p != ' ')
        (*p)++;
    while (**p == ' ')
        (*p)++;
}

// "start-end perms offset dev inode   path"
static bool ParseLine(const char *line, SysMemRegion *r)
{
    const char *p = line;
    r->start = ParseHex(&p);
    if (*p++ != '-')
        return false;
    r->end = ParseHex(&p);
    if (*p++ != ' ' || strlen(p) < 4)
        return false;
    // "r-xp" becomes PROT_READ | PROT_EXEC; the fourth letter is not kept.
    r->prot = (p[0] == 'r' ? PROT_READ : 0) | (p[1] == 'w' ? PROT_WRITE : 0) | (p[2] == 'x' ? PROT_EXEC : 0);
    SkipField(&p);
    r->offset = ParseHex(&p);
    SkipField(&p);
    SkipField(&p);  // device
    SkipField(&p);  // inode and the padding after it
    // The path is the whole rest of the line, so spaces in it survive; for anonymous memory
    // nothing is left and it becomes "".
    size_t n = strlen(p);
    if (n >= sizeof(r->path))
        n = sizeof(r->path) - 1;
    memcpy(r->path, p, n);
    r->path[n] = 0;
    return r->end > r->start;
}

bool Sys_ReadMemoryMap(SysMemMap *map)
{
    map->count = 0;
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[MAPS_CHUNK];
    char line[SYS_REGION_PATH + 128];
    size_t len = 0;
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
        for (ssize_t i = 0; i < n; i++) {
            if (chunk[i] != '\n') {
                // A line may span two reads, so line and len outlive the chunk. Characters beyond
                // the buffer are dropped up to the newline.
                if (len < sizeof(line) - 1)
                    line[len++] = chunk[i];
                continue;
            }
            line[len] = 0;
            len = 0;
            // The count moves only after a good parse, so a rejected line's slot is used again.
            if (map->count < SYS_REGIONS_MAX && ParseLine(line, &map->regions[map->count]))
                map->count++;
        }
    }
    close(fd);
    return map->count > 0;
}

const SysMemRegion *Sys_FindRegion(const SysMemMap *map, uintptr_t addr)
{
    // The end is exclusive: an address equal to it belongs to the next region, if one starts
    // there.
    for (int i = 0; i < map->count; i++)
        if (addr >= map->regions[i].start && addr < map->regions[i].end)
            return &map->regions[i];
    return nullptr;
}

uintptr_t Sys_ModuleBase(const SysMemMap *map, const SysMemRegion *region)
{
    if (!region || region->path[0] != '/')
        return 0;
    uintptr_t base = 0;
    for (int i = 0; i < map->count; i++) {
        const SysMemRegion &r = map->regions[i];
        // With one file mapped from offset 0 at 0x10000 and again at 0x50000, a region at 0x52000
        // gets 0x50000.
        if (r.offset == 0 && r.start <= region->start && !strcmp(r.path, region->path) && r.start >= base)
            base = r.start;  // the nearest image start below: a file mapped twice stays apart
    }
    return base;
}

int Sys_MemoryProtection(uintptr_t addr)
{
    static SysMemMap map;  // large: kept out of the caller's stack
    if (!Sys_ReadMemoryMap(&map))
        return -1;
    const SysMemRegion *r = Sys_FindRegion(&map, addr);
    // 0 means mapped without any access, which differs from the -1 for unmapped.
    return r ? r->prot : -1;
}

const char *Sys_BaseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}
