// The import's progress window: a title, a bar and a percentage in a small SDL window.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/platform/import.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

static const int PROGRESS_WIDTH = 640;
static const int PROGRESS_HEIGHT = 200;
static const Uint32 PROGRESS_REDRAW_MS = 300;
static const int FONT_QUADS = 2048;      // quads of one drawn text
static const double MEGABYTE = 1048576.0;
static const char *const DEFAULT_TITLE = "DRAVIK";

static SDL_Window *window;
static SDL_Renderer *renderer;
static char title[128] = "DRAVIK";
// No percentage equals -1, so the first Import_Progress call after an open or a close draws at
// once, whatever the clock says.
static int lastPercent = -1;
static Uint32 lastDraw;
static int64_t bytesDone, bytesExpected;

void Import_ProgressTitle(const char *text) { snprintf(title, sizeof(title), "%s", text); }
int64_t Import_ProgressDone(void) { return bytesDone; }
int64_t Import_ProgressExpected(void) { return bytesExpected; }

void Import_ProgressBytes(int64_t done, int64_t expected)
{
    // A negative total keeps the stored one: the unpacker sets it once, then reports only the
    // bytes done by passing -1.
    bytesDone = done;
    if (expected >= 0)
        bytesExpected = expected;
}

void Import_ProgressOpen(void)
{
    lastPercent = -1;
    // Without SDL's video subsystem no window is made, and Import_Progress then skips its drawing.
    if (window || !SDL_WasInit(SDL_INIT_VIDEO))
        return;
    window = SDL_CreateWindow(DEFAULT_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, PROGRESS_WIDTH,
                              PROGRESS_HEIGHT, 0);
    if (window)
        renderer = SDL_CreateRenderer(window, -1, 0);
}

void Import_ProgressClose(void)
{
    // The renderer draws into the window, so it goes first. Nulling both pointers afterwards lets
    // a repeated close skip them and a later open start afresh.
    if (renderer)
        SDL_DestroyRenderer(renderer);
    if (window)
        SDL_DestroyWindow(window);
    renderer = nullptr;
    window = nullptr;
    snprintf(title, sizeof(title), "%s", DEFAULT_TITLE);
    bytesExpected = 0;
    lastPercent = -1;
}

// The font's glyphs are about 6 units wide and 7 high; they are stretched to 8 x 8 per unit of scale.
static void DrawText(const char *text, float centreX, float top, int scale, SDL_Color color)
{
    static char quads[FONT_QUADS * 64];  // 4 vertices of 16 bytes each per quad
    int count = stb_easy_font_print(0, 0, const_cast<char *>(text), nullptr, quads, sizeof(quads));
    // Each character gets 8 * scale pixels, so "42%" at scale 2 is 48 wide; sx fits the font's own
    // width to that. The max keeps an empty text from dividing by zero.
    float width = 8.0f * scale * (float)strlen(text);
    float sx = width / std::max(1, stb_easy_font_width(const_cast<char *>(text)));
    float sy = 8.0f * scale / 8.0f;
    float left = centreX - width / 2;
    SDL_SetRenderDrawColor(renderer, color.r, color.g, color.b, 255);
    for (int q = 0; q < count; q++) {
        const float *v = (const float *)(quads + q * 64);  // x, y, z, colour per vertex
        // A vertex takes up four floats, so v[8] and v[9] are x and y of the third vertex, the
        // corner opposite the first.
        SDL_FRect r = {left + v[0] * sx, top + v[1] * sy, (v[8] - v[0]) * sx, (v[9] - v[1]) * sy};
        SDL_RenderFillRectF(renderer, &r);
    }
}

void Import_Progress(double fraction)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_PumpEvents();
    if (fraction < 0)
        return;  // nothing to show: the events only
    fraction = std::min(1.0, fraction);
    int percent = (int)(fraction * 100);
    Uint32 now = SDL_GetTicks();
    // The unsigned difference stays right when the tick counter wraps. An unchanged percentage
    // still redraws after 300 ms, which keeps the MB figures moving.
    if (percent == lastPercent && now - lastDraw < PROGRESS_REDRAW_MS)
        return;
    lastPercent = percent;
    lastDraw = now;
    if (!window)
        return;
    char text[128];
    snprintf(text, sizeof(text), "DRAVIK: %d%%", percent);
    SDL_SetWindowTitle(window, text);
    if (!renderer)
        return;

    int w = PROGRESS_WIDTH, h = PROGRESS_HEIGHT;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    // At 640 x 200, c is 2, so s is 2 and th 16: the bar is 25.6 high with its top at 87.2, the
    // title starts at 52 and the lower text at 132.
    int c = h / 70;
    int s = c <= 2 ? 2 : std::min(c, w / 50);
    s = std::min(6, s);
    float th = 8.0f * s;
    SDL_SetRenderDrawColor(renderer, 18, 22, 28, 255);
    SDL_RenderClear(renderer);
    SDL_FRect bar = {0.08f * w, (h - 1.6f * th) / 2, 0.84f * w, 1.6f * th};
    DrawText(title, w / 2.0f, bar.y - 2.2f * th, s, {230, 232, 236, 255});
    SDL_SetRenderDrawColor(renderer, 60, 66, 76, 255);
    SDL_RenderFillRectF(renderer, &bar);
    // Uses the fraction, not the whole percentage, so the bar also moves between two percent
    // steps.
    SDL_FRect filled = {bar.x, bar.y, (float)(0.84 * w * fraction), bar.h};
    SDL_SetRenderDrawColor(renderer, 240, 130, 30, 255);
    SDL_RenderFillRectF(renderer, &filled);
    if (bytesExpected > 0)
        snprintf(text, sizeof(text), "%d%%   %d / %d MB", percent, (int)(bytesDone / MEGABYTE),
                 (int)(bytesExpected / MEGABYTE));
    else
        snprintf(text, sizeof(text), "%d%%", percent);
    DrawText(text, w / 2.0f, bar.y + bar.h + 1.2f * th, s, {200, 204, 212, 255});
    SDL_RenderPresent(renderer);
}
