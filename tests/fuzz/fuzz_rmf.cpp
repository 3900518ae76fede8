// A menu page as a mod's files may deliver it, loaded in test mode (no commands, no cvars, no
// configs) into a screen with a default frame; an include of the page itself is in the folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_engine.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "tools/writers/pak_builder.h"
#include "support/builders/rmf_builder.h"
#include "ui/menu/m_rmf.h"

static TempTree *tree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!tree) {
        Fuzz_StartQuietEngine();
        tree = new TempTree("fuzzrmf");
        rmf::WriteRaw(*tree, "inc", "<blank 10 10 key any x><include inc>");
        StartFilesystemOn(*tree);
    }
    if (size > (1 << 16))
        return 0;
    rmf::WriteRaw(*tree, "fuzz", std::string((const char *)data, size));
    FS_ForgetAllRefused();  // the file is rewritten in place: what an earlier input refused is not this one
    MenuScreen *screen = M_NewScreen("fuzz", 0, 0, 640, 480);
    for (int i = 0; i < 2; i++)
        M_LoadPageIntoFrame(screen, screen->frames[0], "fuzz", 1);
    MenuFrame *f = screen->frames[0];
    for (int p = 0; p < f->numpages; p++) {
        MenuPage *page = f->pages[p];
        for (int w = 0; w < page->numwidgets; w++)
            if (page->widgets[w]->page != page)
                __builtin_trap();
        M_ClampScroll(page);
        if (page->scroll < 0)
            __builtin_trap();
    }
    M_FreeScreen(screen);
    M_ClearCommandQueue();
    return 0;
}
