// A settings table as a mod's files may deliver it: generated in plain and tab mode, then the
// generated text loaded as a page in test mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_engine.h"
#include "core/files/files.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "tools/writers/pak_builder.h"
#include "support/builders/rmf_builder.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_rmf.h"

static TempTree *tree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!tree) {
        Fuzz_StartQuietEngine();
        tree = new TempTree("fuzzdvtable");
        rmf::WritePage(*tree, "table", "<dvtable tables/fuzz.txt tabs fuzz_tab>");
        StartFilesystemOn(*tree);
        Cvar_Set("fuzz_tab", "2");
    }
    if (size > (1 << 16))
        return 0;
    tree->WriteFile("base/tables/fuzz.txt", std::string((const char *)data, size));
    FS_ForgetAllRefused();  // the table is rewritten in place: what an earlier input refused is not this one
    for (const char *tabs : {"", "fuzz_tab"}) {
        char *text = RMF_BuildTable("tables/fuzz.txt", tabs);
        if (!text)
            __builtin_trap();
        free(text);
    }
    MenuScreen *screen = M_NewScreen("fuzz", 0, 0, 640, 480);
    M_LoadPageIntoFrame(screen, screen->frames[0], "table", 1);
    M_FreeScreen(screen);
    M_ClearCommandQueue();
    return 0;
}
