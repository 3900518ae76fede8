// The process's own memory map, read from the system without allocating, for the watchdog,
// the crash handler and the call tracer.
#pragma once
#include <cstdint>

static const int SYS_REGION_PATH = 192;   // a module path kept per region (longer ones are cut)
static const int SYS_REGIONS_MAX = 2048;  // mappings kept; later ones are dropped

struct SysMemRegion {
    uintptr_t start, end;  // [start, end)
    int prot;              // PROT_READ, PROT_WRITE and PROT_EXEC bits
    uintptr_t offset;      // file offset of start
    char path[SYS_REGION_PATH];  // "" for anonymous memory, "[stack]" and the like
};

struct SysMemMap {
    SysMemRegion regions[SYS_REGIONS_MAX];
    int count;
};

// Reads the current map into map; false when it cannot be read. Safe in a report thread
// while other threads are stopped: no allocation, no locks.
bool Sys_ReadMemoryMap(SysMemMap *map);
// The region holding addr, or null.
const SysMemRegion *Sys_FindRegion(const SysMemMap *map, uintptr_t addr);
// Base (lowest start of its file at offset 0) of the module that maps region; 0 for
// anonymous memory.
uintptr_t Sys_ModuleBase(const SysMemMap *map, const SysMemRegion *region);
// The protection of the page holding addr; -1 when it is not mapped.
int Sys_MemoryProtection(uintptr_t addr);
// The base name of a path (after its last '/').
const char *Sys_BaseName(const char *path);
