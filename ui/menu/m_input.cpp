// Menu input: keys, the keyboard and gamepad pointer, the wheel, focus movement, pointer motion,
// text entry and the dv_menukey command.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "client/keys.h"
#include "client/keys_local.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "ui/menu.h"
#include "ui/menu/m_data.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_widgets.h"

// Turns keys, mouse motion and gamepad buttons into pointer moves, focus steps, scrolling and
// widget events. M_Keydown is the entry for keys: a capturing widget gets them first, then the Alt
// pointer, then the gamepad mapping, then the ordinary menu keys, most of which end in
// M_PointerKey. Focus has no marker apart from the pointer: StepFocus moves the pointer onto the
// next widget and starts again from whatever is hovered. The shared state is in menus, the top
// screen and each page's focus, hover and scroll.
static int text_serial;
static int last_raw_dx, last_raw_dy;

// ---------------------------------------------------------------- the pointer

void M_ClampPointer(void)
{
    float w = (float)M_VirtualWidth(), h = (float)M_VirtualHeight();
    float m = (float)M_POINTER_MARGIN;
    menus.pointerx = menus.pointerx < -m ? -m : menus.pointerx > w + m ? w + m : menus.pointerx;
    menus.pointery = menus.pointery < -m ? -m : menus.pointery > h + m ? h + m : menus.pointery;
}

// Stores the axis as a whole number, 12.7 as "12", and writes only when that number differs or the
// cvar is empty. The modified flag is cleared so that pointer motion doesn't count as a cvar
// change.
static void WriteAxis(const char *name, float value)
{
    Cvar *var = Cvar_GetInternal(name, "0", 0);
    if (Cvar_ToInt(var->value) != (int)value || var->string[0] == 0) {
        char text[32];
        Com_sprintf(text, sizeof(text), "%d", (int)value);
        Cvar_Set(name, text);
    }
    var->modified = 0;
}

void M_WritePointerCvars(void)
{
    CmdPlayerScope player;  // where the player's pointer is, also when a server's page opened the menus
    WriteAxis("menu_mouse_x", menus.pointerx);
    WriteAxis("menu_mouse_y", menus.pointery);
}

// Takes real pixels and stores virtual units: x 640 at a UI scale of 2 becomes 320. A scale of
// zero or less counts as 1, which keeps the division valid. No clamping happens here.
void M_SetMousePos(int x, int y)
{
    if (!menus.active)
        return;
    float scale = M_UIScale() > 0 ? M_UIScale() : 1;
    menus.pointerx = (float)x / scale;
    menus.pointery = (float)y / scale;
}

void M_MouseMove(int dx, int dy)
{
    if (!menus.active)
        return;
    int rawx = dx, rawy = dy;
    // Averages with the previous raw motion, so 10 after 4 moves 7. The raw values are what is
    // kept, and they are kept with the filter off as well, so one motion affects two moves at
    // most.
    if (Cvar_VariableValue("m_filter") != 0) {
        dx = (dx + last_raw_dx) / 2;
        dy = (dy + last_raw_dy) / 2;
    }
    last_raw_dx = rawx;
    last_raw_dy = rawy;
    float scale = M_UIScale() > 0 ? M_UIScale() : 1;
    menus.pointerx += (float)dx / scale;
    menus.pointery += (float)dy / scale;
}

// ---------------------------------------------------------------- text entry

MenuPage *M_TextInputPage(void)
{
    MenuScreen *top = M_TopScreen();
    if (!menus.active || cls.key_dest != key_menu || !top)
        return nullptr;
    for (int i = 0; i < top->numframes; i++) {
        MenuPage *page = M_CurrentPage(top->frames[i]);
        if (page && page->textentry && page->focus)
            return page;
    }
    return nullptr;
}

int M_HasTextInput(void)
{
    return M_TextInputPage() != nullptr;
}

int M_TextInputSerial(void)
{
    return text_serial;
}

void M_BumpTextInputSerial(void)
{
    text_serial++;
}

// Null closes whichever page is taking text now. The textentry test makes a second close do
// nothing; otherwise it would replace the restored focus with the already cleared savedfocus.
void M_CloseTextInput(void *which)
{
    MenuPage *page = which ? (MenuPage *)which : M_TextInputPage();
    if (!page || !page->textentry)
        return;
    page->textentry = 0;
    page->focus = page->savedfocus;
    page->savedfocus = nullptr;
}

// ---------------------------------------------------------------- focus

static int CurrentFocus(MenuScreen *s)
{
    for (int i = 0; i < s->numfocus; i++) {
        MenuWidget *w = s->focuslist[i];
        if ((w->flags & WF_HOVER) && w->page && w->page->hover == w)
            return i;
    }
    return s->focusindex;
}

static void PointAt(MenuWidget *w)
{
    int x, y;
    M_WidgetPos(w->page, w, &x, &y);
    // M_WidgetPos gives the corner inside the border, so the border is taken off before adding
    // half the full size. With x 52, border 2 and width 40 the pointer goes to 70.
    float cx = (float)(x - w->borderwidth + M_WidgetWidth(w) / 2);
    float cy = (float)(y - w->borderwidth + M_WidgetHeight(w) / 2);
    M_PageToScreen(w->page, w, &cx, &cy);
    menus.pointerx = cx;
    menus.pointery = cy;
}

// Points at a part of a widget that starts at dx, dy and is h high, scrolling the page first if
// the part is out of view. The pointer lands on the part's left edge plus nothing, at half its
// height, so the caller chooses the column through dx.
void M_PointAtPart(MenuWidget *w, int dx, int dy, int h)
{
    MenuPage *page = w->page;
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    if (page->scrollbar && page->frame && !(w->flags & WF_OUTSIDE_LAYOUT)) {
        const MenuFrame *f = page->frame;
        int oy = page->screen ? page->screen->offsety : 0;
        int top = oy + f->free[1] + f->pad, bottom = oy + f->free[1] + f->free[3] - f->pad;
        int partTop = y + dy, shift = 0;
        // With a view from 100 to 300, a part at 290 that is 40 high ends at 330 and shifts the
        // page by 30.
        if (partTop + h > bottom)
            shift = partTop + h - bottom;
        if (partTop - shift < top)
            shift = partTop - top;  // a part taller than the view shows its top
        page->scroll += shift;
        M_ClampScroll(page);
        // The clamp may have cut the shift short, so the position is asked for again.
        M_WidgetPos(page, w, &x, &y);
    }
    float px = (float)(x + dx), py = (float)(y + dy + h / 2);
    M_PageToScreen(page, w, &px, &py);
    menus.pointerx = px;
    menus.pointery = py;
}

// A list's rows and a grid's tiles are stops of their own.
static int TabPart(MenuWidget *w, int backwards, int entering)
{
    return M_ServerBoxTabRow(w, backwards, entering) || M_SaveTabTile(w, backwards, entering) ||
           M_LevelTabTile(w, backwards, entering);
}

// Scrolls a flow widget's page until the widget lies inside the view.
static void ScrollIntoView(MenuWidget *w)
{
    MenuPage *page = w->page;
    if (!page || !page->scrollbar || (w->flags & WF_OUTSIDE_LAYOUT) || !page->frame)
        return;
    MenuFrame *f = page->frame;
    // The step limit matters for a widget taller than the view, which could otherwise be pushed up
    // and down forever.
    for (int step = 0; step < M_FOCUS_SCROLL_MAX; step++) {
        int x, y;
        M_WidgetPos(page, w, &x, &y);
        // yoff is taken out so that the widget is judged by its place in the layout, not by a
        // temporary offset.
        int top = y - w->yoff - w->borderwidth, bottom = top + M_WidgetHeight(w);
        int oy = page->screen ? page->screen->offsety : 0;
        int viewtop = oy + f->free[1] + f->pad, viewbottom = oy + f->free[1] + f->free[3] - f->pad;
        int before = page->scroll;
        if (top < viewtop)
            page->scroll -= M_FOCUS_SCROLL_STEP;
        else if (bottom > viewbottom)
            page->scroll += M_FOCUS_SCROLL_STEP;
        else
            return;
        M_ClampScroll(page);
        // The page is at its end and can't scroll further.
        if (page->scroll == before)
            return;
    }
}

static int Accepts(const MenuWidget *w, int filter)
{
    // Bolted is reduced to 0 or 1 here, so a filter must be exactly one of these or negative.
    return filter < 0 || ((w->flags & WF_BOLTED) != 0) == filter;
}

// Visits the focus list cyclically from the current entry; filter < 0 takes every widget,
// else only those whose bolted state equals it.
static int StepFocus(int backwards, int filter)
{
    MenuScreen *s = M_TopScreen();
    if (!s || s->numfocus <= 0)
        return 0;
    int n = s->numfocus, cur = CurrentFocus(s);
    // A stale index is dropped, and the walk then starts from the first entry, or from the last
    // when going backwards.
    if (cur >= n)
        cur = -1;
    // The current widget may still have a row or tile to step to, in which case the focus stays on
    // it.
    if (cur >= 0 && Accepts(s->focuslist[cur], filter) && TabPart(s->focuslist[cur], backwards, 0))
        return 1;
    // With a current entry the others are visited once each, so a list of one returns 0.
    int visits = cur < 0 ? n : n - 1;
    for (int step = 1; step <= visits; step++) {
        // C++ keeps the sign in %, hence the added n: going back from entry 0 of 5 gives -1, then
        // 4.
        int idx = cur < 0 ? (backwards ? n - step : step - 1) : ((cur + (backwards ? -step : step)) % n + n) % n;
        MenuWidget *w = s->focuslist[idx];
        if (!Accepts(w, filter))
            continue;
        // Only the filtered moves scroll. Tab skips widgets that are out of view. The scrolling
        // must come before PointAt, whose target depends on it.
        if (filter >= 0)
            ScrollIntoView(w);
        if (!M_WidgetInView(w))
            continue;
        PointAt(w);
        // The result doesn't matter here, since the widget counts as the new stop either way.
        TabPart(w, backwards, 1);
        s->focusindex = idx;
        return 1;
    }
    return 0;
}

void M_TabFocus(int backwards)
{
    StepFocus(backwards, -1);
}

// Returns 1 when the focus moved, which lets GamepadKey fall back to the other kind of widget.
int M_MoveFocus(int backwards, int bolted)
{
    return StepFocus(backwards, bolted ? 1 : 0);
}

// A notch moves a page of tiles by a row (at most three quarters of the view, so that some of what
// was shown stays), where the fixed step would take a dozen notches; other pages by the fixed step.
static int WheelStep(MenuPage *page)
{
    for (int i = 0; i < page->numwidgets; i++) {
        int row = M_SaveRowPitch(page->widgets[i]);
        if (row <= 0)
            row = M_LevelRowPitch(page->widgets[i]);
        if (row <= 0)
            continue;
        // With rows of 200 in a view of 240, the limit is 180 and so is the step, provided
        // M_WHEEL_STEP is below that.
        int step = row > M_WHEEL_STEP ? row : M_WHEEL_STEP, most = M_PageViewHeight(page) * 3 / 4;
        return most > M_WHEEL_STEP && step > most ? most : step;
    }
    return M_WHEEL_STEP;
}

void M_WheelScroll(int dir)
{
    MenuScreen *s = M_TopScreen();
    if (!s)
        return;
    // Goes from the last frame to the first, and only the first scrollable page found under the
    // pointer moves.
    for (int i = s->numframes - 1; i >= 0; i--) {
        MenuPage *page = M_CurrentPage(s->frames[i]);
        if (!page || !page->scrollbar || !M_PointerInPageArea(s, s->frames[i]))
            continue;
        float step = (float)(dir * WheelStep(page));
        page->scroll += M_IntFromFloat(step * Cvar_VariableValue("m_sensitivity_wheel"));
        M_ClampScroll(page);
        return;
    }
}

// ---------------------------------------------------------------- keys

void M_PointerKey(int key)
{
    MenuScreen *s = M_TopScreen();
    if (!s || !(s->ready || s->fragile))
        return;
    if (key == K_MOUSE2) {
        s->dragging = 1;
        s->draglastx = (int)menus.pointerx;
        s->draglasty = (int)menus.pointery;
    }
    // A key can open or close a menu, so the walk stops once this screen is no longer on top.
    for (int i = 0; i < s->numframes && M_TopScreen() == s; i++) {
        MenuPage *page = M_CurrentPage(s->frames[i]);
        if (!page)
            continue;
        if (key == K_MOUSE1)
            page->pressed = nullptr;
        MenuWidget *focus = page->focus, *hover = page->hover;
        if (focus)
            M_WidgetKeyEvent(page, focus, key);
        // Focus and hover may be the same widget, which must not get the key twice.
        if (hover && hover != focus)
            M_WidgetKeyEvent(page, hover, key);
        if (M_RunKeyCommands(page, page->keys, key, 0))
            s->ready = 1;
    }
}

static void KeyboardPointer(int key)
{
    if (key == K_LCTRL || key == K_RCTRL) {
        M_PointerKey(K_MOUSE1);
        return;
    }
    // The range test and the final else below rely on the four arrow codes being adjacent, with
    // left first and down last.
    if (key < K_LEFTARROW || key > K_DOWNARROW)
        return;
    int speed = Cvar_ToInt(Cvar_VariableValue("m_cursor_speed"));
    // The step grows with each arrow key: from 0, with an acceleration of 2 and a speed of 5, it
    // goes 2, 4, 5, 5.
    menus.kbstep += Cvar_ToInt(Cvar_VariableValue("m_cursor_accel"));
    if (menus.kbstep > speed)
        menus.kbstep = speed;
    if (key == K_LEFTARROW)
        menus.pointerx -= (float)menus.kbstep;
    else if (key == K_RIGHTARROW)
        menus.pointerx += (float)menus.kbstep;
    else if (key == K_UPARROW)
        menus.pointery -= (float)menus.kbstep;
    else
        menus.pointery += (float)menus.kbstep;
    M_ClampPointer();
}

static void PressOrEnter(int key)
{
    M_PointerKey(K_MOUSE1);
    // If the click made a widget start capturing, the Enter that caused it must not reach that
    // widget as well.
    if (!menus.capture)
        M_PointerKey(key);
}

// 1 when the gamepad mapping took the key.
static int GamepadKey(int key)
{
    switch (key) {
    case K_PAD_SOUTH:
        PressOrEnter(K_ENTER);
        return 1;
    case K_PAD_EAST:
    case K_PAD_VIEW:
        M_PopMenu_f();
        return 1;
    case K_PAD_LSHOULDER:
    case K_PAD_RSHOULDER:
        M_MoveFocus(key == K_PAD_LSHOULDER, 1);
        return 1;
    case K_PAD_UP:
    case K_PAD_DOWN:
        // Up and down try the page's unbolted widgets first and turn to bolted ones only when none
        // can be reached.
        if (!M_MoveFocus(key == K_PAD_UP, 0))
            M_MoveFocus(key == K_PAD_UP, 1);
        return 1;
    case K_PAD_RIGHT:
        M_PointerKey(K_RIGHTARROW);
        return 1;
    case K_PAD_LEFT:
        M_PointerKey(K_LEFTARROW);
        return 1;
    }
    return 0;
}

void M_Keydown(int key)
{
    if (!menus.active || !M_TopScreen())
        return;
    // A capture comes before every mapping, so gamepad buttons, Tab and the wheel reach the widget
    // too. Escape ends the capture and the backquote key is swallowed.
    if (menus.capture) {
        if (key == K_ESCAPE)
            menus.capture = nullptr;
        else if (Key_KeyChar(key, false) != '`')
            M_WidgetKeyEvent(menus.capture->page, menus.capture, key);
        return;
    }
    // Alt moves the pointer with the arrows and clicks with Ctrl; a key that types goes on typing
    // (AltGr is the right Alt: the euro sign and more come with it on many layouts).
    if ((Key_IsDown(K_LALT) || Key_IsDown(K_RALT)) && Key_KeyChar(key, Key_ShiftDown() != 0) < 32) {
        KeyboardPointer(key);
        return;
    }
    if (Cvar_VariableValue("menu_gamepad") != 0 && GamepadKey(key))
        return;
    switch (key) {
    case K_TAB:
        M_TabFocus(Key_ShiftDown());
        // The focus moves first, then pages and widgets get the Tab key as well.
        M_PointerKey(K_TAB);
        break;
    case K_ENTER:
    case K_KP_ENTER:
        PressOrEnter(key);
        break;
    case K_MWHEELUP:
    case K_MWHEELDOWN:
        M_WheelScroll(key == K_MWHEELUP ? -1 : 1);
        break;
    case K_ESCAPE:
        M_PopMenu_f();
        break;
    case K_UPARROW:
    case K_DOWNARROW:
        if (Key_ShiftDown())
            M_WheelScroll(key == K_UPARROW ? -1 : 1);
        else
            M_PointerKey(key);
        break;
    default:
        M_PointerKey(key);
        break;
    }
}

// ---------------------------------------------------------------- dv_menukey

static void HoverTest(void)
{
    MenuScreen *s = M_TopScreen();
    for (int i = 0; s && i < s->numframes; i++) {
        MenuPage *page = M_CurrentPage(s->frames[i]);
        // The return value is dropped; the call is made for what it does to the page's state
        // before a key follows.
        if (page)
            M_WidgetAt(s, s->frames[i], page);
    }
}

static void MenuKey_f(void)
{
    int shift = 0, alt = 0, ctrl = 0, arg = 1;
    // Leading words that start with + are all consumed, and unknown ones have no effect.
    for (; arg < Cmd_Argc() && Cmd_Argv(arg)[0] == '+'; arg++) {
        shift |= strcasecmp(Cmd_Argv(arg), "+shift") == 0;
        alt |= strcasecmp(Cmd_Argv(arg), "+alt") == 0;
        ctrl |= strcasecmp(Cmd_Argv(arg), "+ctrl") == 0;
    }
    if (arg >= Cmd_Argc()) {
        Com_Printf("usage: dv_menukey [+shift] [+alt] [+ctrl] <keyname> [x y]\n");
        return;
    }
    const char *name = Cmd_Argv(arg);
    int key = -1;
    // "none" keeps key at -1, so the command can place the pointer without pressing anything.
    if (strcasecmp(name, "none") != 0) {
        key = Key_NameToKeynum(name);
        if (key < 0) {
            Com_Printf("\"%s\" isn't a valid key\n", name);
            return;
        }
    }
    // Both coordinates are needed; a single one is ignored. They are virtual units and aren't
    // divided by the UI scale.
    if (arg + 2 < Cmd_Argc()) {
        menus.pointerx = (float)atof(Cmd_Argv(arg + 1));
        menus.pointery = (float)atof(Cmd_Argv(arg + 2));
        M_WritePointerCvars();
        HoverTest();
    }
    if (key < 0)
        return;
    // M_Keydown reads the modifiers from the key state, so the left ones are set to match the
    // command and put back afterwards. "dv_menukey +shift tab 100 50" points at 100, 50 and then
    // tabs backwards.
    bool held[3] = {Key_IsDown(K_LSHIFT), Key_IsDown(K_LALT), Key_IsDown(K_LCTRL)};
    Key_SetHeld(K_LSHIFT, shift);
    Key_SetHeld(K_LALT, alt);
    Key_SetHeld(K_LCTRL, ctrl);
    M_Keydown(key);
    Key_SetHeld(K_LSHIFT, held[0]);
    Key_SetHeld(K_LALT, held[1]);
    Key_SetHeld(K_LCTRL, held[2]);
}

void M_InitInput(void)
{
    Cmd_AddCommand("dv_menukey", MenuKey_f);
}
