// The first-start check for the game data. The import itself (disc image, download) is not
// built yet: a missing game only prints a line and start-up goes on.
#include "client/platform/import.h"

#include <initializer_list>
#include <cstdio>

#include "core/common.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"

int Import_HasGameData(const char *folder)
{
    if (!folder || !*folder)
        return 0;
    for (const char *name : {"%s/base/pak0.pak", "%s/BASE/PAK0.PAK"}) {
        char path[MAX_OSPATH * 2];
        snprintf(path, sizeof(path), name, folder);
        if (FILE *f = Sys_FOpen(path, "rb")) {
            fclose(f);
            return 1;
        }
    }
    return 0;
}

void Import_CheckGameData(void)
{
    if (Cvar_VariableValue("dedicated") || Cvar_VariableValue("dv_noimport"))
        return;
    const char *base = Cvar_VariableString("basedir");
    if (!*base)
        base = ".";
    char up[MAX_OSPATH * 2];
    snprintf(up, sizeof(up), "%s/..", base);
    if (Import_HasGameData(Cvar_VariableString("cddir")) || Import_HasGameData(base) || Import_HasGameData(up))
        return;
    const char *exe = Sys_ExeDirectory();
    if (exe && *exe) {
        char here[MAX_OSPATH * 2], parent[MAX_OSPATH * 2];
        snprintf(here, sizeof(here), "%s.", exe);
        snprintf(parent, sizeof(parent), "%s..", exe);
        if (Import_HasGameData(here) || Import_HasGameData(parent))
            return;
    }
    Com_Printf("Talon Reach game data (base/pak0.pak) was not found.\n");
}
