// The menu frame: drawing the top screen (and what lies below a dialog), drags, hover, tooltips,
// screen timeouts, and the queue that hands one menu command per frame to the command buffer.
#include <cmath>
#include <cstring>
#include <string>

#include "client/client.h"
#include "client/keys.h"
#include "client/keys_local.h"
#include "client/platform/input_sdl.h"
#include "client/platform/snd_glue.h"
#include "client/screen.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

static const char *const CURSOR_PIC = "pics/menus/cursor/cursor";
static const int M_CURSOR_SIDE = 32;

// ---------------------------------------------------------------- the command queue

// Queued while server text ran: the piece starts with this byte and runs as server text again.
static const char QUEUE_SERVER_MARK = '\x01';

int M_ServerCommandsQueued(void)
{
    int n = 0;
    for (int i = 0; i < menus.queuecount; i++)
        n += menus.queue[i][0] == QUEUE_SERVER_MARK;
    return n;
}

// Whether an entry of that origin (the server's text, or the player's) is queued.
static bool Queued(bool server)
{
    for (int i = 0; i < menus.queuecount; i++)
        if ((menus.queue[i][0] == QUEUE_SERVER_MARK) == server)
            return true;
    return false;
}

int M_CommandsQueued(int server)
{
    return Queued(server != 0);
}

// One piece of command text, with the mark of the text now running.
static void QueuePiece(const char *start, size_t len, size_t mark)
{
    size_t skip = 0;
    while (skip < len && (start[skip] == ' ' || start[skip] == '\t'))
        skip++;
    // The server's text may fill half the queue: the rest stays for the player's buttons.
    if (skip >= len || menus.queuecount >= M_QUEUE_MAX || (mark && M_ServerCommandsQueued() >= M_QUEUE_MAX / 2))
        return;
    size_t keep = len < (size_t)M_QUEUE_PIECE_MAX ? len : (size_t)M_QUEUE_PIECE_MAX;
    char *copy = (char *)Z_Malloc((int)(keep + mark) + 1);
    copy[0] = QUEUE_SERVER_MARK;
    memcpy(copy + mark, start, keep);
    copy[keep + mark] = 0;
    menus.queue[menus.queuecount++] = copy;
}

void M_QueueCommands(const char *text, int force)
{
    size_t mark = Cmd_ServerTextRunning() ? 1 : 0;
    // What the server's text queued never holds back the player's own buttons.
    if (!text || (!force && Queued(mark != 0)))
        return;
    for (const char *p = text; *p;) {
        size_t len = strcspn(p, ";\r\n");
        QueuePiece(p, len, mark);
        p += len;
        if (*p)
            p++;
    }
}

int M_QueueLine(const char *line)
{
    size_t len = line ? strlen(line) : 0;
    if (!len || len > (size_t)M_QUEUE_PIECE_MAX || strpbrk(line, "\r\n")) {
        Com_Printf("A menu command was not run: \"%.64s\" is not one line of at most %d characters\n",
                   line ? line : "", M_QUEUE_PIECE_MAX);
        return 0;
    }
    QueuePiece(line, len, Cmd_ServerTextRunning() ? 1 : 0);
    return 1;
}

int M_QuotedCommand(char *out, int size, const char *command, const char *const *words, int count)
{
    std::string line = command;
    for (int i = 0; i < count; i++) {
        for (const unsigned char *c = (const unsigned char *)words[i]; *c; c++)
            if (*c == '"' || *c < ' ' || *c == 127)
                return 0;
        line += std::string(" \"") + words[i] + "\"";
    }
    if (line.size() >= (size_t)size)
        return 0;
    memcpy(out, line.c_str(), line.size() + 1);
    return 1;
}

int M_ReleaseQueuedCommand(void)
{
    if (menus.queuecount <= 0)
        return 0;
    // The player's own entries go first, each in its order; the server's wait behind them.
    int at = 0;
    while (at < menus.queuecount - 1 && menus.queue[at][0] == QUEUE_SERVER_MARK)
        at++;
    if (menus.queue[at][0] == QUEUE_SERVER_MARK)
        at = 0;
    char *first = menus.queue[at];
    menus.queuecount--;
    memmove(menus.queue + at, menus.queue + at + 1, sizeof(menus.queue[0]) * (size_t)(menus.queuecount - at));
    menus.queue[menus.queuecount] = nullptr;
    std::string line = std::string(first[0] == QUEUE_SERVER_MARK ? first + 1 : first) + "\n";
    if (first[0] == QUEUE_SERVER_MARK)
        Cbuf_AddServerText(line.c_str());
    else
        Cbuf_AddText(line.c_str());
    Z_Free(first);
    return 1;
}

void M_DropServerCommands(void)
{
    int kept = 0;
    for (int i = 0; i < menus.queuecount; i++) {
        if (menus.queue[i][0] == QUEUE_SERVER_MARK)
            Z_Free(menus.queue[i]);
        else
            menus.queue[kept++] = menus.queue[i];
    }
    for (int i = kept; i < menus.queuecount; i++)
        menus.queue[i] = nullptr;
    menus.queuecount = kept;
}

// ---------------------------------------------------------------- focus list and hover

static void RebuildFocusList(MenuScreen *screen)
{
    int count = 0;
    for (int f = 0; f < screen->numframes; f++) {
        MenuPage *page = M_CurrentPage(screen->frames[f]);
        for (int i = 0; page && i < page->numwidgets; i++)
            count += (page->widgets[i]->flags & WF_ACTIVE) != 0;
    }
    Z_Free(screen->focuslist);
    screen->focuslist = count ? (MenuWidget **)Z_Malloc((int)(sizeof(MenuWidget *) * (size_t)count)) : nullptr;
    screen->numfocus = 0;
    for (int f = 0; f < screen->numframes; f++) {
        MenuPage *page = M_CurrentPage(screen->frames[f]);
        for (int i = 0; page && i < page->numwidgets; i++)
            if (page->widgets[i]->flags & WF_ACTIVE)
                screen->focuslist[screen->numfocus++] = page->widgets[i];
    }
    screen->focusdirty = 0;
}

static void WidgetOffset(MenuPage *page, MenuWidget *w, int *dx, int *dy)
{
    float px = menus.pointerx, py = menus.pointery;
    M_PointerInPage(page, w, &px, &py);
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    *dx = (int)px - x;
    *dy = (int)py - y;
}

static void StartTooltip(MenuScreen *, MenuPage *page, MenuWidget *w)
{
    menus.tipwidget = w;
    Com_strlcpy(menus.tiptext, w->tip, sizeof(menus.tiptext));
    menus.tipx = (int)menus.pointerx;
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    float bx = (float)x, by = (float)(y - w->borderwidth + M_WidgetHeight(w));
    M_PageToScreen(page, w, &bx, &by);
    menus.tipy = (int)by;
    menus.tipstart = menus.clock;
    menus.tipsounded = 0;
}

void M_DragWidget(MenuScreen *screen, MenuFrame *frame, MenuPage *page)
{
    CmdPlayerScope player;  // the player's held button, also in a frame a server's line draws
    int dx, dy;
    if (page->pressed) {
        if (Key_IsDown(K_MOUSE1)) {
            MenuWidget *p = page->pressed;
            WidgetOffset(page, p, &dx, &dy);
            CmdInputScope input(M_ServersHand(page, p));
            if (p->cls->drag)
                p->cls->drag(page, p, 1, dx, dy);
            return;
        }
        page->pressed = nullptr;
    }
    MenuWidget *w = M_WidgetAt(screen, frame, page);
    if (!w)
        return;
    if (w != menus.hoverwidget && w->tip)
        StartTooltip(screen, page, w);
    else if (w != menus.hoverwidget && menus.tipwidget != w)
        menus.tipwidget = nullptr;  // the last widget's tip would stand beside this one
    menus.hoverwidget = w;
    int since = menus.opentime > menus.poptime ? menus.opentime : menus.poptime;
    if (menus.clock - since < M_OPEN_GUARD_MS)
        return;
    int kind = Key_IsDown(K_MOUSE1) ? 1 : Key_IsDown(K_MOUSE2) ? 2 : Key_IsDown(K_MOUSE3) ? 3 : 0;
    if (!kind)
        return;
    WidgetOffset(page, w, &dx, &dy);
    // A server's widget or page sets with its rights, the player's with theirs.
    CmdInputScope input(M_ServersHand(page, w));
    if (w->cls->drag)
        w->cls->drag(page, w, kind, dx, dy);
    if (kind == 1 && w->hasinc && w->cvar) {
        float value = w->cvar->value + w->inc;
        if (w->hasmod && w->mod != 0) {
            value = fmodf(value, w->mod);
            if (value < 0)
                value += w->mod;
        }
        M_StepCvarValue(w->cvar->name, value);  // a step from the value it steps
    }
}

// ---------------------------------------------------------------- tooltips and the pointer

int M_TooltipAlpha(int elapsed, int duration)
{
    if (duration <= 0 || elapsed > duration || elapsed < duration / 4)
        return -1;
    int fade = duration / 16, alpha = 255;
    if (fade > 0) {
        if (elapsed - duration / 4 < fade)
            alpha = (elapsed - duration / 4) * 255 / fade;
        else if (duration - elapsed < fade)
            alpha = (duration - elapsed) * 255 / fade;
    }
    return alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
}

static MenuColour WithAlpha(MenuColour colour, int alpha)
{
    return (colour & 0x00FFFFFFu) | ((MenuColour)alpha << 24);
}

static void DrawTooltip(MenuScreen *screen)
{
    if (!menus.tipwidget || !screen->ready)
        return;
    int duration = Cvar_ToInt(Cvar_VariableValue("tip_duration"));
    int elapsed = menus.clock - menus.tipstart;
    if (duration > 0 && elapsed > duration) {
        menus.tipwidget = nullptr;
        return;
    }
    int alpha = M_TooltipAlpha(elapsed, duration);
    if (alpha < 0)
        return;
    if (!menus.tipsounded) {
        CL_SoundStartLocal("menu/small/hilite.wav");
        menus.tipsounded = 1;
    }
    int tw = M_StringWidth(menus.tiptext, screen->tipfont), th = M_FontHeight(screen->tipfont);
    int x = menus.tipx;
    if (x - 2 + tw + 4 > M_VirtualWidth())
        x = M_VirtualWidth() - (tw + 4) + 2;
    M_FillRect(x - 2, menus.tipy - 2, tw + 4, th + 4, WithAlpha(screen->tipbackcolor, alpha));
    M_DrawString(x, menus.tipy, menus.tiptext, WithAlpha(screen->tipcolor, alpha), screen->tipfont, 0);
}

// No pointer on the loading page: nothing there answers it while a level loads.
static void DrawPointer(MenuScreen *screen)
{
    if (screen->cursor <= 0 || IN_TouchEnabled() || SCR_LoadingPlaqueShown())
        return;
    int x = (int)menus.pointerx, y = (int)menus.pointery;
    if (M_UseWideLayout()) {
        M_DrawCursor(x, y);
        return;
    }
    int side = (int)(M_CURSOR_SIDE * screen->scale);
    M_DrawStretchPic(x - side / 2, y - side / 2, side, side, M_UNTINTED, CURSOR_PIC, 0);
}

// ---------------------------------------------------------------- screens

static void DragDialog(MenuScreen *screen)
{
    if (!Key_IsDown(K_MOUSE2)) {
        screen->dragging = 0;
        return;
    }
    int x = (int)menus.pointerx, y = (int)menus.pointery;
    screen->offsetx += x - screen->draglastx;
    screen->offsety += y - screen->draglasty;
    screen->draglastx = x;
    screen->draglasty = y;
}

static void DrawBelowDialog(MenuScreen *screen)
{
    int index = -1;
    for (int i = 0; i < menus.depth; i++)
        if (menus.stack[i] == screen)
            index = i;
    if (index <= 0)
        return;
    M_DrawScreen(menus.stack[index - 1], 0);
    float dim = Cvar_VariableValue("menu_dialogdim");
    if (dim > 0)
        M_FillRect(0, 0, M_VirtualWidth(), M_VirtualHeight(), (MenuColour)(int)((dim < 1 ? dim : 1) * 255) << 24);
}

static void RunTimeout(MenuScreen *screen)
{
    if (!screen->timeoutarmed || menus.clock - screen->timeoutstart < M_IntFromFloat(screen->timeoutsecs * 1000))
        return;
    screen->timeoutarmed = 0;
    if (screen->timeoutcmd) {
        CmdServerScope server(screen->timeoutserver || screen->server);  // a server's page or markup set it
        Cbuf_AddText(screen->timeoutcmd);
        Cbuf_AddText("\n");
    }
}

void M_DrawScreen(MenuScreen *screen, int top)
{
    if (screen->focusdirty)
        RebuildFocusList(screen);
    if (screen->resized) {
        if (top && screen->dragging)
            DragDialog(screen);
        DrawBelowDialog(screen);
    }
    if (top) {
        screen->cursor = 0;
        for (int i = 0; i < screen->numframes; i++)
            if (M_PointerInPageArea(screen, screen->frames[i])) {
                MenuPage *page = M_CurrentPage(screen->frames[i]);
                screen->cursor = page ? (page->cursor == -1 ? 1 : page->cursor) : 0;
                break;
            }
    }
    for (int i = 0; i < screen->numframes; i++) {
        MenuFrame *f = screen->frames[i];
        MenuPage *page = M_CurrentPage(f);
        if (top && page)
            M_DragWidget(screen, f, page);
        if (M_UseWideLayout() && screen->resized && f->bordered && (f->fillcolor >> 24))
            M_FillRect(f->rect[0] + screen->offsetx, f->rect[1] + screen->offsety, f->rect[2], f->rect[3],
                       f->fillcolor | 0xFF000000u);
        M_DrawMenuFrame(screen, f);
    }
    if (!top)
        return;
    DrawPointer(screen);
    DrawTooltip(screen);
    MenuPage *entry = M_TextInputPage();
    if (entry)
        M_DrawTextEntryOverlay(screen, entry);
    RunTimeout(screen);
}

// ---------------------------------------------------------------- the frame

// The player's own set of the pointer cvars moves the pointer; a value a server wrote never does:
// the pointer aims the player's next click (the cvars are refused to server text as well).
static void PointerFromCvars(void)
{
    Cvar *x = Cvar_FindVar("menu_mouse_x"), *y = Cvar_FindVar("menu_mouse_y");
    if (x && x->modified && !Cvar_ServerWritten(x))
        menus.pointerx = x->value;
    if (y && y->modified && !Cvar_ServerWritten(y))
        menus.pointery = y->value;
}

static int DrawMenus(void)
{
    MenuScreen *top = M_TopScreen();
    if (cls.key_dest != key_menu || !menus.active || !top)
        return 0;
    float key[6];
    M_CurrentLayoutKey(key);
    if (memcmp(key, menus.layoutkey, sizeof(key)) != 0) {
        M_Relayout();
        M_SaveLayoutKey(menus.layoutkey);
        top = M_TopScreen();
        if (!top)
            return 0;
    }
    menus.drawing = 1;
    menus.clock = Sys_TimeMillis();
    menus.framecount++;
    if (top != menus.lastdrawn)
        menus.tipwidget = nullptr;
    menus.lastdrawn = top;
    PointerFromCvars();
    M_ClampPointer();
    M_Begin2D();
    M_DrawScreen(top, 1);
    M_End2D();
    M_MenuShotFrame();
    M_WritePointerCvars();
    menus.drawing = 0;
    return 1;
}

void M_Draw(void)
{
    // A frame drawn during a load the server's text started is the player's: the queue, a page's
    // timeout and a widget's commands carry the server's mark where a server's text made them.
    CmdPlayerScope player;
    int drawn = DrawMenus();
    M_ServerBrowserFrame();
    M_ReleaseQueuedCommand();
    M_AfterFrame();
    M_MenuTourFrame(drawn);
}
