// The engine's export list: exactly the named functions are exported, and a module binds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/exports.h"
#include "core/zone.h"

// Holds the running test program to one list of names from two sides. The first test reads the
// program's own dynamic symbol table with nm and wants exactly these functions in it, none more
// and none fewer. The second loads a separate module that looks each name up and calls the zone
// through what it found. The second test picks an entry by its index, so the order matters.
static const std::vector<std::string> engine_exports = {
    "CL_GetEntitySoundOrigin", "Cmd_AddCommand", "Cmd_Argc", "Cmd_Argv", "Cmd_RemoveCommand",
    "Com_DPrintf", "Com_Error", "Com_Printf", "Com_sprintf", "Cvar_Get", "Cvar_Set", "Cvar_SetValue",
    "FS_FCloseFile", "FS_FOpenFile", "FS_FreeFile", "FS_LoadFile", "Sys_Error", "VectorLength",
    "VectorNormalize", "Z_Free", "Z_Malloc", "Z_Touch", "flrand", "irand",
    "FS_Refused", "FS_NoteRefused", "FS_ForgetRefused",  // the memory of refused files
    "CL_SoundNamedByServer",  // who named a sound the sound module is given
};

TEST(Exports, DynamicSymbolTableHoldsExactlyTheNamedFunctions)
{
    // The link is resolved here, since in the nm process it would name another program. readlink
    // adds no terminator: the zeroed buffer and the byte held back supply it.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    FILE *nm = popen(("nm -D --defined-only '" + std::string(self) + "'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> functions;
    char line[512], type;
    char name[400];
    while (fgets(line, sizeof(line), nm))
        if (sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W' || type == 'i'))
            functions.insert(name);
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(functions, std::set<std::string>(engine_exports.begin(), engine_exports.end()));
}

TEST(Exports, AModuleBindsEveryNameAndUsesTheZone)
{
    void *module = dlopen(DV_EXPORTS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto bind = (int (*)(const char *const *, int, void **))dlsym(module, "BindEngineExports");
    auto use_zone = (int (*)(void))dlsym(module, "UseEngineZone");
    ASSERT_TRUE(bind && use_zone);
    std::vector<const char *> names;
    for (const std::string &n : engine_exports)
        names.push_back(n.c_str());
    std::vector<void *> bound(names.size());
    int missing = bind(names.data(), (int)names.size(), bound.data());
    EXPECT_EQ(missing, -1) << engine_exports[missing < 0 ? 0 : missing];
    // Index 20 counts from CL_GetEntitySoundOrigin as 0, so a name inserted before Z_Malloc moves
    // it.
    EXPECT_EQ(bound[20], (void *)&Z_Malloc);  // the engine's own function, not a copy

    int blocks = Z_BlockCount();
    EXPECT_EQ(use_zone(), 1);
    EXPECT_EQ(Z_BlockCount(), blocks);
    dlclose(module);
}
