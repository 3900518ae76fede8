// The start-up's question in a window of the program's own, for where the system's message box
// cannot show (an X server without its fonts or helpers): the English text in our 5 x 7 glyphs
// (ASCII only) and a row of numbered buttons, answered with the mouse or the keys.
#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/platform/import.h"
#include "core/platform/sys_leakcheck.h"
#include "ui/font5x7.h"

// Puts a question with up to eight buttons in an SDL window drawn by the software renderer, and
// hands back the chosen button's id. Import_AskInWindow fills a Prompt with wrapped lines and
// numbered labels, derives the window's height from the line count and has Layout place the
// buttons before the loop starts. The loop redraws from the Prompt and passes events to
// HandleEvent, which updates focus and hover in the same Prompt and returns a button index or a
// negative code. The caller's quit check is polled between the waits, so it is noticed without any
// input.
static const int WINDOW_WIDTH = 800;
static const int SCALE = 2;                     // screen pixels per glyph pixel
// A character cell is the glyph's 5 columns plus one blank, 12 screen pixels; a line is 7 rows
// plus three blank ones, 20 pixels.
static const int CHAR_W = 6 * SCALE, LINE_H = 10 * SCALE;
static const int MARGIN = 20;
static const int BUTTON_H = 36, BUTTON_GAP = 16, BUTTON_PAD = 24, BUTTON_MIN_W = 140;
static const int WAIT_MS = 20;
static const int MAX_BUTTONS = 8;
// The codes are negative so that they cannot meet a button index. EVENT_NONE equals the -1 that
// ButtonAt and KeyChoice return for no button, so HandleEvent can pass their result on as it is.
enum { EVENT_NONE = -1, EVENT_QUIT = -2, EVENT_CLOSED = -3 };  // what an event did besides choosing

// labels[i], rects[i] and box->buttons[i] are the same button, so an index from one is good for
// the others. rects stays empty until Layout has run.
struct Prompt {
    std::vector<std::string> lines;
    std::vector<std::string> labels;
    std::vector<SDL_Rect> rects;
    const SDL_MessageBoxData *box;
    int focus = 0, hover = -1;
};

// The English half of a label "English / Russian"; bytes outside ASCII show as '?', one a character.
static std::string AsciiText(const std::string &text)
{
    std::string ascii;
    // In UTF-8 the bytes 0x80 to 0xBF continue a character and are dropped, so a two-byte Cyrillic
    // letter leaves a single '?', from its first byte.
    for (unsigned char c : text)
        if (c < 0x80 || c >= 0xC0)
            ascii += c < 0x80 ? (char)c : '?';
    return ascii;
}

static std::string EnglishHalf(const std::string &label)
{
    // With no " / " in the label find gives npos, and substr then takes the whole label.
    return AsciiText(label.substr(0, label.find(" / ")));
}

// The text's lines wrapped at the window's width.
static std::vector<std::string> WrappedLines(const char *text)
{
    // (800 - 40) / 12 gives 63 characters.
    const size_t width = (WINDOW_WIDTH - 2 * MARGIN) / CHAR_W;
    std::vector<std::string> lines;
    std::string all = AsciiText(text ? text : "");
    size_t start = 0;
    // The <= keeps the last line when it is empty: "a\n" gives "a" and "", and an empty text gives
    // one empty line. The step past the end, start = end + 1, ends the loop.
    while (start <= all.size()) {
        size_t end = std::min(all.find('\n', start), all.size());
        std::string line = all.substr(start, end - start);
        start = end + 1;
        while (line.size() > width) {
            // The search may land on index 63 itself, so a word ending exactly at the width still
            // fits. With no space, or just a leading one, the line is cut hard at the width; cut
            // is thus at least 1 and the loop must finish.
            size_t cut = line.rfind(' ', width);
            cut = cut == std::string::npos || cut == 0 ? width : cut;
            lines.push_back(line.substr(0, cut));
            // The space at the break is dropped, while a hard cut keeps its character.
            line = line.substr(cut + (line[cut] == ' '));
        }
        lines.push_back(line);
    }
    return lines;
}

static void DrawText(SDL_Renderer *r, int x, int y, const std::string &text)
{
    std::vector<SDL_Rect> dots;
    for (unsigned char c : text) {
        // Bit 0x10 is the leftmost of a row's five columns. The set pixels are gathered first so
        // that the whole string goes to SDL in one call.
        const unsigned char *rows = Font5x7_Glyph(c);
        for (int row = 0; row < 7; row++)
            for (int col = 0; col < 5; col++)
                if (rows[row] & (0x10 >> col))
                    dots.push_back({x + col * SCALE, y + row * SCALE, SCALE, SCALE});
        x += CHAR_W;
    }
    if (!dots.empty())
        SDL_RenderFillRects(r, dots.data(), (int)dots.size());
}

static void Layout(Prompt &p, int height)
{
    // The row is set against the right margin: two buttons of 140 take 296 with their gap and
    // start at x = 484. Labels of up to 7 characters keep the minimum width.
    int n = (int)p.labels.size(), total = 0;
    std::vector<int> widths;
    for (const std::string &label : p.labels) {
        widths.push_back(std::max(BUTTON_MIN_W, (int)label.size() * CHAR_W + 2 * BUTTON_PAD));
        total += widths.back();
    }
    total += (n - 1) * BUTTON_GAP;
    int x = std::max(MARGIN, WINDOW_WIDTH - MARGIN - total), y = height - MARGIN - BUTTON_H;
    p.rects.clear();
    for (int i = 0; i < n; i++) {
        p.rects.push_back({x, y, widths[(size_t)i], BUTTON_H});
        x += widths[(size_t)i] + BUTTON_GAP;
    }
}

static void Draw(SDL_Renderer *r, const Prompt &p)
{
    SDL_SetRenderDrawColor(r, 18, 22, 28, 255);
    SDL_RenderClear(r);
    SDL_SetRenderDrawColor(r, 230, 232, 236, 255);
    for (size_t i = 0; i < p.lines.size(); i++)
        DrawText(r, MARGIN, MARGIN + (int)i * LINE_H, p.lines[i]);
    for (size_t i = 0; i < p.rects.size(); i++) {
        const SDL_Rect &b = p.rects[i];
        bool focused = (int)i == p.focus, hovered = (int)i == p.hover;
        SDL_SetRenderDrawColor(r, focused ? 240 : 60, focused ? 130 : 66, focused ? 30 : 76, 255);
        SDL_RenderFillRect(r, &b);
        SDL_SetRenderDrawColor(r, hovered ? 255 : 150, hovered ? 255 : 156, hovered ? 255 : 166, 255);
        SDL_RenderDrawRect(r, &b);
        SDL_SetRenderDrawColor(r, 250, 250, 250, 255);
        const std::string &label = p.labels[i];
        // Centred both ways; the glyphs are 14 pixels high, which leaves 11 above them in a button
        // of 36.
        DrawText(r, b.x + (b.w - (int)label.size() * CHAR_W) / 2, b.y + (b.h - 7 * SCALE) / 2, label);
    }
    SDL_RenderPresent(r);
}

static int ButtonWithFlag(const SDL_MessageBoxData *box, Uint32 flag)
{
    for (int i = 0; i < box->numbuttons; i++)
        if (box->buttons[i].flags & flag)
            return i;
    return -1;
}

static int ButtonAt(const Prompt &p, int x, int y)
{
    SDL_Point point = {x, y};
    for (size_t i = 0; i < p.rects.size(); i++)
        if (SDL_PointInRect(&point, &p.rects[i]))
            return (int)i;
    return -1;
}

// The button a key chooses (-1 none); moves the focus for Tab and the arrows.
static int KeyChoice(Prompt &p, SDL_Keycode key)
{
    int n = (int)p.labels.size();
    // SDL's digit key codes are consecutive, so '1' gives index 0; a digit beyond the last button
    // falls through and does nothing.
    if (key >= SDLK_1 && key < SDLK_1 + n)
        return (int)(key - SDLK_1);
    if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE)
        return p.focus;
    if (key == SDLK_ESCAPE)
        return ButtonWithFlag(p.box, SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
    // The modulo needs n > 0, which Import_AskInWindow has checked. Adding n - 1 steps left
    // without going negative, so button 0 wraps to the last.
    if (key == SDLK_TAB || key == SDLK_RIGHT)
        p.focus = (p.focus + 1) % n;
    else if (key == SDLK_LEFT)
        p.focus = (p.focus + n - 1) % n;
    return -1;
}

// One event: the chosen button's index, or EVENT_NONE, EVENT_QUIT, or EVENT_CLOSED when the
// window was closed (which answers as Escape does).
static int HandleEvent(Prompt &p, const SDL_Event &e, Uint32 windowId)
{
    switch (e.type) {
    case SDL_QUIT:
        return EVENT_QUIT;
    case SDL_WINDOWEVENT:
        return e.window.windowID == windowId && e.window.event == SDL_WINDOWEVENT_CLOSE ? EVENT_CLOSED : EVENT_NONE;
    case SDL_KEYDOWN:
        return KeyChoice(p, e.key.keysym.sym);
    case SDL_MOUSEMOTION:
        p.hover = ButtonAt(p, e.motion.x, e.motion.y);
        return EVENT_NONE;
    case SDL_MOUSEBUTTONUP:
        return e.button.button == SDL_BUTTON_LEFT ? ButtonAt(p, e.button.x, e.button.y) : EVENT_NONE;
    default:
        return EVENT_NONE;
    }
}

int Import_AskInWindow(const SDL_MessageBoxData *box, const char *text, int *answer, bool (*quitAsked)(void))
{
    // Refused before a window exists. On IMPORT_ASK_FAILED and IMPORT_ASK_QUIT *answer is left
    // untouched.
    if (!box || box->numbuttons < 1 || box->numbuttons > MAX_BUTTONS)
        return IMPORT_ASK_FAILED;
    Prompt p;
    p.box = box;
    p.lines = WrappedLines(text);
    for (int i = 0; i < box->numbuttons; i++)
        p.labels.push_back(std::to_string(i + 1) + "  " + EnglishHalf(box->buttons[i].text));
    // With no button marked for Return the first one has the focus.
    p.focus = std::max(0, ButtonWithFlag(box, SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT));
    // Three margins: above the text, between text and buttons, and below. One line of text gives
    // 20 + 20 + 20 + 20 + 36 = 116.
    int height = 2 * MARGIN + (int)p.lines.size() * LINE_H + MARGIN + BUTTON_H;
    SDL_Window *window = SDL_CreateWindow(box->title ? box->title : "DRAVIK", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, WINDOW_WIDTH, height, SDL_WINDOW_SHOWN);
    if (!window)
        return IMPORT_ASK_FAILED;
    SDL_Renderer *r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!r) {
        SDL_DestroyWindow(window);
        return IMPORT_ASK_FAILED;
    }
    Sys_KeepGlDriverForLeakCheck();
    Layout(p, height);
    SDL_RaiseWindow(window);
    Uint32 id = SDL_GetWindowID(window);
    int chosen = -1, result = IMPORT_ASK_ANSWERED;
    while (chosen < 0) {
        if (quitAsked()) {
            result = IMPORT_ASK_QUIT;
            break;
        }
        Draw(r, p);
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, WAIT_MS))
            continue;
        // Empties the queue before the next redraw, but stops at the first choice or quit so that
        // a later event cannot replace it.
        do {
            int c = HandleEvent(p, e, id);
            if (c == EVENT_QUIT)
                result = IMPORT_ASK_QUIT;
            else if (c == EVENT_CLOSED)
                chosen = std::max(0, ButtonWithFlag(box, SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT));
            else if (c >= 0 && chosen < 0)
                chosen = c;
        } while (result == IMPORT_ASK_ANSWERED && chosen < 0 && SDL_PollEvent(&e));
        if (result == IMPORT_ASK_QUIT)
            break;
    }
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(window);
    // Pumping first brings pending events into the queue, where the flush can find them.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);  // the last window's close, not a request to end the program
    // The caller gets the button's own id, which need not equal its index.
    if (result == IMPORT_ASK_ANSWERED)
        *answer = box->buttons[chosen].buttonid;
    return result;
}
