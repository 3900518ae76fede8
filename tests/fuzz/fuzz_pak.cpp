// Pak archives: the directory reader, then every entry read back through a handle.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/common.h"
#include "core/files/files.h"

static int Quiet(const char *) { return 1; }

// The archive lives on disk only while one input is tried.
struct RemoveAfter {
    const std::string &path;
    ~RemoveAfter() { unlink(path.c_str()); }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/dv-fuzz-pak-" + std::to_string(getpid()) + ".pak";
    static bool once = [] {
        Com_SetPrintHook(Quiet);
        return true;
    }();
    (void)once;
    RemoveAfter cleanup{path};
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    PackFile *pack = FS_LoadPackFile(path.c_str());
    if (!pack)
        return 0;
    char buf[256];
    for (int i = 0; i < pack->numfiles; i++) {
        const PackEntry &e = pack->entries[i];
        if (FS_FindInPack(pack, e.canonical) < 0)
            __builtin_trap();  // every stored name must be found again
        // What a read would touch must lie inside the archive.
        if ((uint64_t)e.filepos + (uint64_t)e.filelen > size)
            __builtin_trap();
        FILE *s = fopen(path.c_str(), "rb");
        if (!s)
            __builtin_trap();
        fseek(s, e.filepos, SEEK_SET);
        (void)fread(buf, 1, e.filelen < (int)sizeof(buf) ? e.filelen : sizeof(buf), s);
        fclose(s);
    }
    FS_FreePackFile(pack);
    return 0;
}
