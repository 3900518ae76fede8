// Server replies and chat text as the menus take them: an info reply, a status reply read by
// the detail and player widgets (with translate entries), and a chat line word-wrapped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_engine.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "tools/writers/pak_builder.h"
#include "support/builders/rmf_builder.h"
#include "ui/menu.h"
#include "ui/menu/m_data.h"
#include "ui/menu/m_servers.h"

static TempTree *tree;

// Splits the input at its first two zero bytes: info reply, status reply, chat line.
static std::string Piece(const uint8_t *&data, size_t &size)
{
    const uint8_t *end = (const uint8_t *)memchr(data, 0, size);
    size_t n = end ? (size_t)(end - data) : size;
    std::string out((const char *)data, n);
    size_t used = end ? n + 1 : n;
    data += used;
    size -= used;
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!tree) {
        Fuzz_StartQuietEngine();
        tree = new TempTree("fuzzreplies");
        rmf::WritePage(*tree, "detail",
                       "<tab 100 200><translate 0 conv sv_hostname Name convbits dmflags Flags a,,c,d>"
                       "<translate 1 conv fraglimit Frags><serverdetail cvar fz_server title A,B>"
                       "<players cvar fz_server title A,B,C>");
        // A page takes one widget of variable height, last: the chat has a page of its own.
        rmf::WritePage(*tree, "chat", "<chat width 80>");
        StartFilesystemOn(*tree);
    }
    if (size > (1 << 16))
        return 0;
    std::string info = Piece(data, size), status = Piece(data, size), chat = Piece(data, size);
    NetAddress from = {};
    from.type = NA_IP;
    from.ip[0] = 127;
    from.ip[3] = 1;
    M_ServerListInfo(from, info.c_str());
    M_ServerListStore(from, info.c_str());
    M_ServerListStatus(from, status.c_str());
    if (M_ServerCount() != 1)
        __builtin_trap();
    Cvar_Set("fz_server", "0");
    for (const char *name : {"detail", "chat"}) {
        MenuScreen *screen = M_NewScreen("fuzz", 0, 0, 640, 480);
        if (M_LoadPageIntoFrame(screen, screen->frames[0], name, 1)) {
            MenuPage *page = screen->frames[0]->pages[0];
            for (int i = 0; i < page->numwidgets; i++) {
                MenuWidget *w = page->widgets[i];
                if (w->cls->update && strcmp(w->cls->name, "chat") != 0)
                    w->cls->update(page, w);
                if (strcmp(w->cls->name, "chat") == 0) {
                    static char lines[64][M_WRAP_LINE_MAX + 1];
                    int n = M_WrapText(w, chat.c_str(), lines, 64);
                    if (n < 1 || M_WrapText(w, chat.c_str(), nullptr, 0) != n)
                        __builtin_trap();
                }
            }
        }
        M_FreeScreen(screen);
    }
    M_ServerListClear();
    return 0;
}
