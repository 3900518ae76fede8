// One frame of a server box holding 5000 servers against the same box holding 50, on the
// software back end: only the rows in view are drawn, so the two cost about the same. The
// ratio is the counter "ratio_to_50".
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>

#include "bench_engine.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "tools/writers/menu_art_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/builders/rmf_builder.h"
#include "ui/menu.h"
#include "ui/menu/m_data.h"
#include "ui/menu/m_servers.h"

// Writes a menu page with a server box into a temporary tree, fills the server list with made-up
// entries and times one draw of the box at each list size. An iteration goes through the same
// steps twice, each time with a new screen: fill the list, load the page, update the box, draw.
// The list is filled before the page loads because the box is updated as part of loading, before
// the clock starts. The two times are summed over the iterations and divided once at the end.
static const int FRAME_W = 640, FRAME_H = 480;

static void StartMenus(void)
{
    static TempTree *tree;
    if (!Bench_StartQuietEngine())
        return;
    tree = new TempTree("benchserverbox");
    fnt::Font font = fnt::Blocks(256, 10, 8);
    tree->WriteFile("base/pics/menus/fonts/font1.fnt", font.Table());
    tree->WriteFile("base/pics/menus/fonts/font1.m32", font.picture.Build());
    rmf::WritePage(*tree, "box", "<tab 200 300 380 460 540><serverbox cvar menu_server column 0 Name column 1 Map "
                                 "column 2 Players column 3 Type column 4 Ping column 5 Pure>");
    StartFilesystemOn(*tree);
    Cvar_Set("dv_menusoft", "1");
    vid_size = {FRAME_W, FRAME_H};
}

static void FillServers(int count)
{
    M_ServerListClear();
    for (int i = 0; i < count; i++) {
        NetAddress a = {};
        a.type = NA_IP;
        a.ip[0] = 10;
        // The index is split over two bytes, which keeps the entries distinct up to 65536 servers:
        // 4999 gives 19 and 135, as 19 * 256 + 135 = 4999.
        a.ip[1] = (uint8_t)(i >> 8);
        a.ip[2] = (uint8_t)i;
        a.port = htons(27910);
        std::string text = "Server number " + std::to_string(i) + " of the list+dm/arena" + std::to_string(i % 7) +
                           "+" + std::to_string(i % 16) + "/0/16++DM+" + std::to_string(i % 3 ? 0 : 32) + "+" +
                           std::to_string(20 + i % 200) + "+";
        M_ServerListStore(a, text.c_str());
    }
}

// A page holding the box, with the drawing rectangle the manager gives a full-screen page.
static MenuWidget *LoadBox(MenuScreen *screen)
{
    if (!M_LoadPageIntoFrame(screen, screen->frames[0], "box", 1))
        return nullptr;
    MenuPage *page = screen->frames[0]->pages[screen->frames[0]->numpages - 1];
    page->drawrect[2] = FRAME_W;
    page->drawrect[3] = FRAME_H;
    MenuWidget *w = page->widgets[0];
    w->cls->update(page, w);
    return w;
}

static double TimeFrame(MenuWidget *w)
{
    using Clock = std::chrono::steady_clock;
    // The clock also covers M_Begin2D and M_End2D, so whatever they cost regardless of the rows
    // pulls the ratio towards 1.
    Clock::time_point t0 = Clock::now();
    M_Begin2D();
    w->cls->draw(w->page, w, 0, 0);
    M_End2D();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

static void BM_ServerBoxFrame(benchmark::State &state)
{
    StartMenus();
    double large_s = 0, small_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MenuScreen *screen = M_NewScreen("bench", 0, 0, FRAME_W, FRAME_H);
        // The small box is drawn while the benchmark's timer is paused: the reported time covers
        // the 5000-server draw, and the small one reaches the ratio through TimeFrame's own clock.
        FillServers(50);
        MenuWidget *w = LoadBox(screen);
        small_s += w ? TimeFrame(w) : 0;
        M_FreeScreen(screen);
        screen = M_NewScreen("bench", 0, 0, FRAME_W, FRAME_H);
        FillServers(5000);
        w = LoadBox(screen);
        state.ResumeTiming();
        large_s += w ? TimeFrame(w) : 0;
        state.PauseTiming();
        M_FreeScreen(screen);
        state.ResumeTiming();
    }
    // A page that fails to load adds 0 seconds, so small_s can be 0 here.
    state.counters["ratio_to_50"] = small_s > 0 ? large_s / small_s : 0;
    state.counters["frame_ms_5000"] = large_s * 1000 / (double)state.iterations();
    M_ServerListClear();
}
BENCHMARK(BM_ServerBoxFrame)->Unit(benchmark::kMillisecond);
