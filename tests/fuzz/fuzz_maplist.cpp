// A deathmatch map list as a server operator's or a mod's files may deliver it
// (maplists/<name>.lst): read word pair by word pair into sv_maplist, each map kept only when
// its file is there, the list never longer than its bound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_engine.h"
#include "core/sv_admin.h"
#include "tools/writers/pak_builder.h"

static TempTree *tree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!tree) {
        Fuzz_StartQuietEngine();
        tree = new TempTree("fuzzmaplist");
        for (const char *map : {"dm1", "dm2", "sample"})
            tree->WriteFile(std::string("base/maps/") + map + ".bsp", "a map");
        StartFilesystemOn(*tree);
        Cvar_Set("deathmatch", "1");
        Cvar_Set("sv_maplistfile", "fuzz");
    }
    if (size > (size_t)LIST_FILE_MAX + 1)  // one byte over the bound reaches the refusal
        return 0;
    tree->WriteFile("base/maplists/fuzz.lst", std::string((const char *)data, size));
    Com_MapList();
    if (strlen(Cvar_VariableString("sv_maplist")) > (size_t)MAPLIST_MAX)
        __builtin_trap();
    return 0;
}
