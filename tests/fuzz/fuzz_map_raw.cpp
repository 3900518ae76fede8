// A level's picture (maps/<level>.raw) as a mod's files may deliver it, by the route the file
// takes: the menus' level box loads every level's picture when its page is placed. One level has
// the input as it is, another the input cut or padded to the picture's exact size, so that both
// the refusal and the upload are reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_engine.h"
#include "core/files/files.h"
#include "tools/writers/pak_builder.h"
#include "support/builders/rmf_builder.h"
#include "ui/menu/m_records.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_widgets.h"

static TempTree *tree;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t PICTURE = 128 * 128 * 4;
    if (!tree) {
        Fuzz_StartQuietEngine();
        tree = new TempTree("fuzzmapraw");
        rmf::WritePage(*tree, "lv", "<levelbox width 520 cvar lv_pick>");
        StartFilesystemOn(*tree);
    }
    if (size > 2 * PICTURE)
        return 0;
    std::string file((const char *)data, size);
    tree->WriteFile("base/maps/tsr1.raw", file);
    file.resize(PICTURE, '\x7f');
    tree->WriteFile("base/maps/kos1.raw", file);
    FS_ForgetAllRefused();  // the pictures are rewritten in place: what an earlier input refused is not this one
    MenuScreen *screen = M_NewScreen("fuzz", 0, 0, 640, 480);
    M_LoadPageIntoFrame(screen, screen->frames[0], "lv", 0);
    M_FreeScreen(screen);
    M_ClearCommandQueue();
    return 0;
}
