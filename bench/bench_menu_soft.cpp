// A full 1920 x 1080 software menu frame (clear, 200 pictures at their own size and stretched,
// 30 lines of bitmap-font text, the upload) timed against copying the canvas once in the same
// run; the ratio is the counter "ratio_to_copy".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "tools/writers/menu_art_builder.h"
#include "tools/writers/pak_builder.h"
#include "ui/menu/m_draw_local.h"

// Times two spans back to back in each iteration: drawing a frame into m_canvas and copying it
// out, then a second copy of the same canvas as the yardstick. StartMenus must run first, since it
// sets the frame size and stores the picture that DrawFrame names. The positions are drawn up once
// before the loop, so each iteration paints the same frame.
static const int FRAME_W = 1920, FRAME_H = 1080;
static const int PICTURES = 200, TEXT_LINES = 30;

static void StartMenus(void)
{
    static TempTree *tree;
    if (!Bench_StartQuietEngine())
        return;
    tree = new TempTree("benchmenu");
    fnt::Font font = fnt::Blocks(256, 10, 8);
    tree->WriteFile("base/pics/menus/fonts/font1.fnt", font.Table());
    tree->WriteFile("base/pics/menus/fonts/font1.m32", font.picture.Build());
    StartFilesystemOn(*tree);
    vid_size = {FRAME_W, FRAME_H};
    std::vector<byte> pixels(64 * 64 * 4);
    // The cast keeps the low 8 bits, so the fourth bytes vary too: byte 3 is 21 + 128 = 149, byte
    // 19 is 133 + 128 = 261, stored as 5.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (byte)(i * 7 + (i % 4 == 3 ? 128 : 0));
    M_StorePic("bench/a", 64, 64, pixels.data());
}

static void DrawFrame(const std::vector<int> &spots)
{
    M_Begin2D();
    for (int i = 0; i < PICTURES; i++) {
        int x = spots[2 * i], y = spots[2 * i + 1];
        // Of the 200 pictures 150 keep their own size, 100 of them untinted (odd i) and 50 tinted;
        // the 50 with i divisible by 4 are stretched, and for these i % 8 is 0 or 4.
        if (i % 4)
            M_DrawPicColor(x, y, "bench/a", i % 2 ? M_UNTINTED : 0xC0FFA080u);
        else
            M_DrawStretchPic(x, y, 96, 80, M_UNTINTED, "bench/a", i % 8);
    }
    for (int line = 0; line < TEXT_LINES; line++)
        M_DrawString(40, 20 + line * 34, "Campaign  Multiplayer  Options  \x02Quit\x01  0123456789", M_UNTINTED, "small", 0);
    M_End2D();  // no renderer here: the upload itself is the copy timed beside it
}

static void BM_MenuSoftFrame(benchmark::State &state)
{
    StartMenus();
    // A fixed seed gives the same positions in each run, so results can be compared.
    std::mt19937 rng(7);
    std::vector<int> spots;
    for (int i = 0; i < PICTURES; i++) {
        // Subtracting 64 keeps a picture at its own size inside the frame; a stretched one, 96 by
        // 80, may cross the right or bottom edge.
        spots.push_back((int)(rng() % (FRAME_W - 64)));
        spots.push_back((int)(rng() % (FRAME_H - 64)));
    }
    size_t bytes = (size_t)FRAME_W * FRAME_H * 4;
    // Both buffers are zero-filled here, so their memory is first touched outside the timed spans.
    std::vector<byte> upload(bytes), copy(bytes);
    using Clock = std::chrono::steady_clock;
    double frame_s = 0, copy_s = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        DrawFrame(spots);
        memcpy(upload.data(), m_canvas.pixels, bytes);
        benchmark::DoNotOptimize(upload.data());
        Clock::time_point t1 = Clock::now();
        memcpy(copy.data(), m_canvas.pixels, bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        frame_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_to_copy"] = copy_s > 0 ? frame_s / copy_s : 0;
    state.counters["frame_ms"] = frame_s * 1000 / (double)state.iterations();
}
BENCHMARK(BM_MenuSoftFrame)->Unit(benchmark::kMillisecond);
