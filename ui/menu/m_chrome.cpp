// The wide-layout chrome: geometry, claimed frames, the rail, widget roles and their layout,
// labels and the chrome boxes.
#include "ui/menu/m_chrome.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "client/platform/input_sdl.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rows.h"

// Builds the wide menu layout: a side rail, a band of tabs, a panel with header, footer buttons
// and ticker groove, and the content area between them. M_ComputeChrome derives the rectangles
// from the virtual screen size and stores them in the screen, where frame placement, widget layout
// and drawing read them, so it has to run first. On a topic page M_DrawChromeTopic gives the
// widgets their chrome rectangles by role, and M_ChromeDrawsWidget then copies each into its
// widget and draws it. Widgets that should not show are parked off screen and stay on the page.
MenuImageLabels m_image_labels = nullptr;

static const int CHROME_MARGIN = 10;
static const int CHROME_RAIL_W = 204;
static const int CHROME_MAIN_X_RAIL = 222;
static const int CHROME_INSET = 14;
static const int CHROME_HEADER_H = 24;
// The reference size for frames cut from main. M_ChromeFrame scales their widths and heights from
// it to the real content area.
static const float CHROME_LAYOUT_W = 560.0f, CHROME_LAYOUT_H = 292.0f;
static const int CHROME_MAX_TABS = 32;
static const int CHROME_MAX_BUTTONS = 8;
static const int CHROME_TAB_H = 38;

static float CvarValue(const char *name, const char *value, int flags)
{
    return Cvar_GetInternal(name, value, flags)->value;
}

static int Touch(void) { return IN_TouchEnabled(); }
static int BandHeight(void) { return Touch() ? 40 : 30; }   // the top band
static int ButtonHeight(void) { return Touch() ? 40 : 28; }  // footer and groove
static int ClientActive(void) { return cls.state == ca_active; }
// Keeps sizes from turning negative when the screen is smaller than the margins taken from it.
static int Max0(int v) { return v > 0 ? v : 0; }

int M_UseWideLayout(void)
{
    return M_Scaled2D() && CvarValue("menu_layout", "1", CVAR_ARCHIVE) != 0;
}

int M_FileUsesChrome(const char *name)
{
    if (!M_UseWideLayout() || !name || strcasecmp(name, "testmotd") == 0)
        return 0;
    char path[FS_PATH_MAX];
    snprintf(path, sizeof(path), "menus/%s.rmf", name);
    RmfText file = RMF_ReadText(path);
    if (!file)
        return 0;
    // Looks for the tag at each position in the raw text, ignoring case. The 13 characters include
    // the space after topic, so "<frame topicarea" does not count.
    for (const char *p = file->data; *p; p++)
        if (!strncasecmp(p, "<frame topic ", 13))
            return 1;
    return 0;
}

// ---------------------------------------------------------------- geometry

static void SetRect(int32_t *r, int x, int y, int w, int h)
{
    r[0] = x;
    r[1] = y;
    r[2] = w;
    r[3] = h;
}

// The rectangles lie in one flat array, four numbers each in the order x, y, width, height. Index
// 2 therefore starts at element 8.
const int32_t *M_ChromeRect(const MenuScreen *screen, int which) { return screen->chromegeom + 4 * which; }

static int32_t *Rect(MenuScreen *screen, int which) { return screen->chromegeom + 4 * which; }

// Each rectangle is derived from earlier ones, so the order of the calls matters. At 640 by 480
// with a rail and no touch, main is 222,10 408x460, panel 222,40 408x430, header 236,51 380x24,
// footer 236,430 380x28, groove 236,398 380x28 and area 236,81 380x311.
void M_ComputeChrome(MenuScreen *screen, int rail)
{
    int vw = M_VirtualWidth(), vh = M_VirtualHeight(), t = BandHeight(), u = ButtonHeight();
    int32_t *main = Rect(screen, CHROME_MAIN), *panel = Rect(screen, CHROME_PANEL);
    int32_t *header = Rect(screen, CHROME_HEADER), *footer = Rect(screen, CHROME_FOOTER);
    int32_t *groove = Rect(screen, CHROME_GROOVE), *area = Rect(screen, CHROME_AREA);
    SetRect(Rect(screen, CHROME_RAIL), CHROME_MARGIN, CHROME_MARGIN, CHROME_RAIL_W, Max0(vh - 20));
    int mx = rail ? CHROME_MAIN_X_RAIL : CHROME_MARGIN;
    SetRect(main, mx, CHROME_MARGIN, Max0(vw - mx - CHROME_MARGIN), Max0(vh - 20));
    SetRect(panel, main[0], main[1] + t, Max0(main[2]), Max0(main[3] - t));
    SetRect(header, panel[0] + CHROME_INSET, panel[1] + 11, Max0(panel[2] - 28), CHROME_HEADER_H);
    // Measured up from the bottom of the panel, so the buttons keep a gap of 12 below them
    // whatever the screen height.
    SetRect(footer, panel[0] + CHROME_INSET, panel[1] - 12 + (panel[3] - u), Max0(panel[2] - 28), u);
    SetRect(groove, footer[0], footer[1] - u - 4, Max0(footer[2]), u);
    int ay = header[1] + CHROME_HEADER_H + 6;
    // The content fills what is left between header and groove, with a gap of 6 at each end, and
    // shrinks to height 0 if they meet.
    SetRect(area, panel[0] + CHROME_INSET, ay, Max0(panel[2] - 28), Max0(groove[1] - ay - 6));
    screen->chrometabscale = (float)area[2] / CHROME_LAYOUT_W;
}

void M_PlaceDefaultFrame(MenuScreen *screen, MenuFrame *frame)
{
    memcpy(frame->rect, M_ChromeRect(screen, CHROME_MAIN), sizeof(frame->rect));
    memcpy(frame->free, frame->rect, sizeof(frame->free));
}

static void PlaceFrame(MenuFrame *f, const int32_t *r)
{
    memcpy(f->rect, r, sizeof(f->rect));
    memcpy(f->free, r, sizeof(f->free));
    // No padding, since the chrome rectangles already include their insets.
    f->pad = 0;
}

// Returns 1 when the frame has been placed here, and 0 when placing it is left to the caller. A
// frame cut from main also gets 0, but its rect may already hold a scaled width or height.
int M_ChromeFrame(MenuScreen *screen, MenuFrame *frame, const char *cut, int width, int height, int *skippage)
{
    const int32_t *main = M_ChromeRect(screen, CHROME_MAIN);
    *skippage = 0;
    cut = cut ? cut : "";
    if (strcasecmp(frame->name, "topicarea") == 0 || strcasecmp(cut, "topicarea") == 0) {
        // Frames named topicarea or cut from it collapse to nothing and have their page skipped,
        // because the band and panel take that space. The topic frame itself goes on to the next
        // test.
        if (strcasecmp(frame->name, "topic") != 0) {
            int32_t empty[4] = {main[0], main[1], 0, 0};
            PlaceFrame(frame, empty);
            frame->bordered = 0;
            frame->linewidth = 0;
            *skippage = 1;
            return 1;
        }
    }
    // The topic frame becomes the band across the top of main, where LayoutTabs puts the tabs.
    if (strcasecmp(frame->name, "topic") == 0 && (!*cut || strcasecmp(cut, "topicarea") == 0)) {
        int32_t band[4] = {main[0], main[1], main[2], BandHeight()};
        PlaceFrame(frame, band);
        frame->chrome = 1;
        return 1;
    }
    if (strcasecmp(frame->name, "main") == 0 && !*cut) {
        PlaceFrame(frame, M_ChromeRect(screen, CHROME_AREA));
        frame->linewidth = 0;
        frame->chrome = 1;
        return 1;
    }
    if (strcasecmp(cut, "main") == 0 && M_FindFrame(screen, "main")) {
        const int32_t *area = M_ChromeRect(screen, CHROME_AREA);
        // Just one dimension is scaled, and width comes first. With an area 380 wide, a width of
        // 280 becomes 280 * 380 / 560 = 190. A height is scaled when no width is given and it
        // exceeds 32; smaller ones stay as they are.
        if (width >= 1)
            frame->rect[2] = M_IntFromFloat((float)width * (float)area[2] / CHROME_LAYOUT_W);
        else if (width == 0 && height > 32)
            frame->rect[3] = M_IntFromFloat((float)height * (float)area[3] / CHROME_LAYOUT_H);
    }
    return 0;
}

// ---------------------------------------------------------------- the rail

struct RailRow {
    const char *menu;
    int index;
};
// Menus that belong together share an index, so game, game2, game3 and levels all select entry 1.
// A menu without a row gets 0 from M_RailIndex.
static const RailRow rail_rows[] = {
    {"game", 1},     {"game2", 1},  {"game3", 1},    {"levels", 1},   {"load", 2},     {"save", 3},
    {"credits", 4},  {"player", 5}, {"player2", 5},  {"join", 6},     {"advjoin", 6},  {"socks", 6},
    {"motd", 6},     {"start", 7},  {"bots", 7},     {"pickbot", 7},  {"dmflags", 7},  {"options", 8},
    {"chat", 8},     {"keys", 9},   {"joystick", 9}, {"video", 10},   {"audio", 11},   {"scale", 12},
    {"misc", 13},    {"language", 13}, {"stats", 14},
};
static_assert(sizeof(rail_rows) / sizeof(rail_rows[0]) == 27);

int M_RailIndex(const char *menu)
{
    for (const RailRow &row : rail_rows)
        if (strcasecmp(row.menu, menu) == 0)
            return row.index;
    return 0;
}

void M_AddRail(MenuScreen *screen)
{
    // Frame 0 must exist because the narrow layout measures from it, and the frame array needs a
    // free slot for the rail.
    if (!screen->hasrail || screen->resized || screen->numframes >= M_MAX_FRAMES || screen->numframes < 1)
        return;
    MenuFrame *def = screen->frames[0];
    MenuFrame *f = (MenuFrame *)Z_Malloc(sizeof(MenuFrame));
    Com_strlcpy(f->name, "dvrail", sizeof(f->name));
    f->screen = screen;
    f->chrome = 1;
    f->bordered = 1;
    f->pad = 7;
    f->linewidth = 1;
    f->linecolor = 0xff808080;
    f->fillcolor = 0xbf000000;
    if (M_UseWideLayout()) {
        SetRect(f->rect, CHROME_MARGIN, CHROME_MARGIN, CHROME_RAIL_W, M_VirtualHeight() - 20);
        f->pad = CHROME_INSET;
    } else {
        // The rail stands to the left of the default frame. With that frame at x 220, the rail
        // runs from 20 to 210 and leaves a gap of 10.
        SetRect(f->rect, def->rect[0] - 200, def->rect[1] + 20, 190, 440);
    }
    memcpy(f->free, f->rect, sizeof(f->free));
    screen->frames[screen->numframes++] = f;
    // Set before the rail page loads, so the index of this menu is already in place while the page
    // is built.
    Cvar_SetValue("menu_dvrail_cur", (float)M_RailIndex(screen->name));
    if (!M_LoadPageIntoFrame(screen, f, "dv_rail", 0)) {
        // Takes back the frame that was added before loading. The slot is cleared first, then the
        // pages are freed, and the frame last because it holds the page list.
        screen->frames[--screen->numframes] = nullptr;
        for (int i = 0; i < f->numpages; i++)
            M_FreePage(f->pages[i]);
        Z_Free(f);
    }
}

// ---------------------------------------------------------------- roles

int M_IsTopicPage(const MenuPage *page)
{
    return page && page->screen && page->screen->chrome && page->frame && strcasecmp(page->frame->name, "topic") == 0;
}

static int LabelWidth(const char *label, const char *font) { return M_StringWidth(label, font); }

// M_DrawChromeWidget knows a parked widget by an x below -9999, so CHROME_PARKED has to stay under
// that value.
static void Park(MenuWidget *w) { SetRect(w->chromerect, CHROME_PARKED, CHROME_PARKED, 1, 1); }

static void LayoutTabs(MenuPage *page, const int32_t *main)
{
    MenuWidget *tabs[CHROME_MAX_TABS];
    int n = 0;
    for (int i = 0; i < page->numwidgets && n < CHROME_MAX_TABS; i++) {
        MenuWidget *w = page->widgets[i];
        // Roles above 15 are tabs, and the number also gives their place from left to right.
        if (w->chromerole <= 15)
            continue;
        int at = n++;
        // Insertion sort by role: 18, 16, 17 becomes 16, 17, 18. Tabs with equal roles keep their
        // page order because the comparison is strict.
        while (at > 0 && tabs[at - 1]->chromerole > w->chromerole) {
            tabs[at] = tabs[at - 1];
            at--;
        }
        tabs[at] = w;
    }
    int need = 0;
    for (int i = 0; i < n; i++)
        need += LabelWidth(M_TabLabel(page, tabs[i]), "medium") + 32;
    // The font is chosen for the whole row. With main 408 wide there is room for 380, so four
    // labels of 70 need 4 * 102 = 408 and all the tabs go small.
    int small = main[2] - 28 < need, x = main[0] + CHROME_INSET;
    for (int i = 0; i < n; i++) {
        const char *label = M_TabLabel(page, tabs[i]);
        int lw = LabelWidth(label, small ? "small" : "medium");
        // A tab without keys is the current one and is 10 taller. Without touch the others are 28
        // high and end where the panel begins, 30 below the top of main, while the current tab
        // reaches 10 into the panel and looks joined to it.
        int h = CHROME_TAB_H + (tabs[i]->keys ? 0 : 10) - (Touch() ? 0 : 10);
        SetRect(tabs[i]->chromerect, x, main[1] + 2, small ? lw + 12 : lw + 28, h);
        x += small ? lw + 16 : lw + 32;
    }
}

// Fills the footer from its right end in the order of the table. With the edge at 616, a label of
// 56 gives a button 80 wide at x 536, and the next one ends at 530.
static void LayoutButtons(MenuPage *page, const int32_t *footer)
{
    static const int order[] = {CHROME_ROLE_BACK, CHROME_ROLE_DEPLOY, CHROME_ROLE_HOME, CHROME_ROLE_GAME,
                                CHROME_ROLE_HELP};
    int edge = footer[0] + footer[2], placed = 0;
    for (int role : order)
        for (int i = 0; i < page->numwidgets && placed < CHROME_MAX_BUTTONS; i++) {
            MenuWidget *w = page->widgets[i];
            if (w->chromerole != role)
                continue;
            placed++;
            // A parked button leaves edge alone, so the others close up without a gap. It still
            // counts towards the limit of eight.
            if (w->text || (role == CHROME_ROLE_GAME && !ClientActive())) {
                Park(w);
                continue;
            }
            int width = LabelWidth(M_WideButtonText(w), "medium") + 24;
            width = width > 64 ? width : 64;
            SetRect(w->chromerect, edge - width, footer[1], width, ButtonHeight());
            edge -= width + 6;
        }
}

// Runs whenever the topic is drawn, so a changed label or a game that has started or ended moves
// the buttons at the next draw.
void M_LayoutChrome(MenuPage *page)
{
    MenuScreen *s = page->screen;
    LayoutTabs(page, M_ChromeRect(s, CHROME_MAIN));
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        if (w->chromerole == CHROME_ROLE_HIDDEN || (w->chromerole == CHROME_ROLE_GAME && !ClientActive()))
            Park(w);
    }
    LayoutButtons(page, M_ChromeRect(s, CHROME_FOOTER));
    const int32_t *header = M_ChromeRect(s, CHROME_HEADER), *groove = M_ChromeRect(s, CHROME_GROOVE);
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        // Centring needs the size as drawn, while the rectangle keeps the unscaled one. A header
        // image 200 wide at scale 0.5 takes 100, so in a header 380 wide at x 236 it starts at
        // 376. The ticker is centred vertically in the same way, in a groove 40 high with touch
        // and 28 without.
        int sw = M_IntFromFloat((float)w->width * w->scale), sh = M_IntFromFloat((float)w->height * w->scale);
        if (w->chromerole == CHROME_ROLE_HEADER)
            SetRect(w->chromerect, (header[2] - sw) / 2 + header[0], (header[3] - sh) / 2 + header[1], w->width,
                    w->height);
        else if (w->chromerole == CHROME_ROLE_TICKER)
            SetRect(w->chromerect, groove[0] + 8, (40 - (Touch() ? 0 : 12) - sh) / 2 + groove[1], groove[2] - 16,
                    w->height);
    }
}

void M_ApplyChromeRect(MenuPage *page, MenuWidget *w)
{
    int role = w->chromerole;
    w->boltx = w->chromerect[0];
    w->bolty = w->chromerect[1];
    // The widget's own border and offsets are dropped, because the chrome rectangle fixes the
    // position and the chrome boxes supply the edges.
    w->flags &= ~WF_BORDER;
    w->borderwidth = w->borderline = 0;
    w->xoff = w->yoff = 0;
    w->boltvalid = 1;
    if (role == CHROME_ROLE_HEADER && page->screen) {
        const int32_t *header = M_ChromeRect(page->screen, CHROME_HEADER);
        // Centred again from the current width, which may differ from the one the layout used.
        w->boltx = (header[2] - M_IntFromFloat((float)w->width * w->scale)) / 2 + header[0];
    } else if (role == CHROME_ROLE_TICKER) {
        w->width = w->chromerect[2];
    } else if ((role >= CHROME_ROLE_BACK && role <= CHROME_ROLE_DEPLOY) || role > 15) {
        // Buttons and tabs take their whole size from the layout, and scale goes to 1 so that size
        // is not scaled again. The ticker takes just the width and keeps its own height.
        w->width = w->chromerect[2];
        w->height = w->chromerect[3];
        w->scale = 1.0f;
    }
}

// ---------------------------------------------------------------- labels

static void ImageLabels(const MenuWidget *w, const char **label, const char **picture)
{
    *label = *picture = nullptr;
    if (m_image_labels)
        m_image_labels(w, label, picture);
}

const char *M_WideButtonText(MenuWidget *w)
{
    const char *label, *picture;
    ImageLabels(w, &label, &picture);
    // A label from the hook wins over the built-in strings. An empty one counts as no label.
    if (label && *label)
        return label;
    // The rightmost button (null_back) says Back; the leftmost (null_help) says Help.
    switch (w->chromerole) {
    case CHROME_ROLE_BACK: return M_LookupString("MENU_DVSET_WIDE_BACK");
    case CHROME_ROLE_HOME: return M_LookupString("MENU_DVSET_RAIL_MAIN");
    case CHROME_ROLE_GAME: return M_LookupString("MENU_DVSET_WIDE_RESUME");
    case CHROME_ROLE_HELP: return M_LookupString("MENU_DVSET_WIDE_HELP");
    case CHROME_ROLE_DEPLOY: return M_LookupString("MENU_DVSET_WIDE_DEPLOY");
    // An empty string, not null, so callers can measure and draw the result unchecked.
    default: return "";
    }
}

struct TabLabelRow {
    const char *picture, *key;
};
static const TabLabelRow tab_labels[] = {
    {"f_game", "MENU_DVSET_RAIL_NEWGAME"},   {"f_load", "MENU_DVSET_RAIL_LOAD"},
    {"f_save", "MENU_DVSET_RAIL_SAVE"},      {"f_credits", "MENU_DVSET_RAIL_CREDITS"},
    {"f_player", "MENU_DVSET_TAB_PLAYER"},   {"f_join", "MENU_DVSET_TAB_JOIN"},
    {"f_start", "MENU_DVSET_TAB_START"},     {"f_options", "MENU_DVSET_TAB_OPTIONS"},
    {"f_motd", "MENU_DVSET_TAB_MOTD"},       {"f_chat", "MENU_DVSET_TAB_CHAT"},
    {"f_keys", "MENU_DVSET_RAIL_KEYS"},      {"f_joystick", "MENU_DVSET_TAB_GAMEPAD"},
    {"f_video", "MENU_DVSET_RAIL_VIDEO"},    {"f_audio", "MENU_DVSET_RAIL_AUDIO"},
    {"f_scale", "MENU_DVSET_RAIL_GAMEPLAY"}, {"f_misc", "MENU_DVSET_TAB_MOUSE"},
    {"f_stats", "MENU_DVSET_RAIL_STATS"},    {"f_lock", "MENU_DVSET_TAB_LOCK"},
    {"f_dmflags", "MENU_DVSET_TAB_RULES"},
};
static_assert(sizeof(tab_labels) / sizeof(tab_labels[0]) == 19);

// The tests go from special to general: a label from the hook, the main screen, two pictures whose
// meaning depends on context, then the table. A tab with neither label nor picture gets an empty
// string.
const char *M_TabLabel(MenuPage *page, MenuWidget *w)
{
    const char *label, *picture;
    ImageLabels(w, &label, &picture);
    if (label && *label)
        return label;
    if (!picture || !*picture)
        return "";
    // Just the file name counts, so a picture "pics/f_load" is looked up as "f_load".
    const char *slash = strrchr(picture, '/');
    const char *name = slash ? slash + 1 : picture;
    const char *screen = page->screen ? page->screen->name : "";
    if (strcasecmp(screen, "main") == 0)
        return M_LookupString("MENU_DVSET_HOME_TAB");
    if (strcasecmp(name, "f_options") == 0 &&
        (strcasecmp(screen, "keys") == 0 || strcasecmp(screen, "joystick") == 0 || strcasecmp(screen, "language") == 0))
        return M_LookupString("MENU_DVSET_TAB_LANGUAGE");
    // The rules and bots tabs share this picture, so the tip tells them apart. It is compared with
    // the translated text, which means the tip must come from the same string table.
    if (strcasecmp(name, "f_dmflags") == 0 && w->tip && strcmp(w->tip, M_LookupString("BOT_MENU_PICK_A_BOT")) == 0)
        return M_LookupString("MENU_DVSET_TAB_BOTS");
    for (const TabLabelRow &row : tab_labels)
        if (strcasecmp(row.picture, name) == 0)
            return M_LookupString(row.key);
    return "";
}

// ---------------------------------------------------------------- drawing

static int Live(void)
{
    // True when a running game may show through the menu. Panels and backdrop are then drawn more
    // transparent.
    return ClientActive() && CvarValue("menu_livebg", "1", CVAR_ARCHIVE) != 0;
}

void M_DrawChromeBox(int kind, int x, int y, int w, int h, int active)
{
    // The top byte is the opacity: 0x98, or 152 of 255, over a running game and 0xee, or 238,
    // otherwise.
    MenuColour panel = Live() ? 0x981e1912 : 0xee1e1912;
    switch (kind) {
    case CHROME_BOX_PANEL: M_DrawFrame(x, y, w, h, panel, 0xff463a30, 0xff2080ff, 0); break;
    case CHROME_BOX_WELL: M_DrawFrame(x, y, w, h, 0xb0100d0a, 0xff332a23, 0, 0); break;
    case CHROME_BOX_TAB: M_DrawFrame(x, y, w, h, active ? 0xf0383026 : 0xe6241e18, 0xff463a30, 0, 0); break;
    case CHROME_BOX_TAB_ON: M_DrawFrame(x, y, w, h, panel, 0xff463a30, 0xff2080ff, 1); break;
    case CHROME_BOX_BUTTON:
        M_DrawFrame(x, y, w, h, active ? 0xf0403628 : 0xf02a231c, active ? 0xff2080ff : 0xff54473b, 0, 0);
        break;
    case CHROME_BOX_GROOVE: M_DrawFrame(x, y, w, h, 0xc00c0a08, 0xff332a23, 0, 0); break;
    default: break;
    }
}

static void DrawTab(MenuPage *page, MenuWidget *w, int x, int y)
{
    const char *label = M_TabLabel(page, w);
    int hovered = (w->flags & WF_HOVER) != 0, current = w->keys == nullptr;
    // Works out the font from the width LayoutTabs gave. A medium label of 70 needs 98, so a
    // narrower tab must have been laid out small. The 28 here has to match the padding used there.
    const char *font = w->width < LabelWidth(label, "medium") + 28 ? "small" : "medium";
    M_DrawChromeBox(current ? CHROME_BOX_TAB_ON : CHROME_BOX_TAB, x, y, w->width, w->height, hovered);
    MenuColour colour = current ? 0xff60c0ff : hovered ? 0xffffffff : 0xffb8c4c0;
    // Centres on the height of an ordinary tab and not on w->height, so the label of the taller
    // current tab stays level with the rest. Without touch and with a font height of 8 the text
    // starts 11 below y.
    int ty = y + (CHROME_TAB_H - (Touch() ? 0 : 10) - M_FontHeight(font)) / 2 + 1;
    M_DrawString(x + (w->width - LabelWidth(label, font)) / 2, ty, label, colour, font, 0);
}

// Returns 1 when nothing is left to draw, which includes hidden and parked widgets, and 0 when the
// caller still has to draw the widget itself.
int M_DrawChromeWidget(MenuPage *page, MenuWidget *w, int x, int y)
{
    int role = w->chromerole;
    if (role == CHROME_ROLE_HIDDEN || w->chromerect[0] < -9999)
        return 1;
    if (role >= CHROME_ROLE_BACK && role <= CHROME_ROLE_DEPLOY) {
        int hovered = (w->flags & WF_HOVER) != 0;
        M_DrawChromeBox(CHROME_BOX_BUTTON, x, y, w->width, w->height, hovered);
        const char *label = M_WideButtonText(w);
        int fh = M_FontHeight("medium");
        M_DrawString(x + (w->width - LabelWidth(label, "medium")) / 2, y + (w->height - fh) / 2 + 1, label,
                     hovered ? 0xffffff60 : 0xffd8e0dc, "medium", 0);
        return 1;
    }
    // Draws just the groove and returns 0, so the ticker's own content goes on top of it.
    if (role == CHROME_ROLE_TICKER && page->screen) {
        const int32_t *groove = M_ChromeRect(page->screen, CHROME_GROOVE);
        M_DrawChromeBox(CHROME_BOX_GROOVE, groove[0], groove[1], groove[2], ButtonHeight(), 0);
        return 0;
    }
    if (role > 15) {
        DrawTab(page, w, x, y);
        return 1;
    }
    return 0;
}

void M_DrawTopicHeader(MenuScreen *screen)
{
    const int32_t *panel = M_ChromeRect(screen, CHROME_PANEL), *header = M_ChromeRect(screen, CHROME_HEADER);
    M_DrawChromeBox(CHROME_BOX_PANEL, panel[0], panel[1], panel[2], panel[3], 0);
    // The header is 24 high, so this rule sits one unit below it.
    M_FillRect(header[0], header[1] + 25, header[2], 1, 0xff463a30);
}

// Returns 1 when the well has taken the place of the frame's usual box. Chrome frames and frames
// without a visible border are left alone.
int M_DrawWell(MenuScreen *screen, MenuFrame *frame, int x, int y, int w, int h)
{
    if (!screen->chrome || frame->chrome || !frame->bordered || frame->linewidth <= 0)
        return 0;
    M_DrawChromeBox(CHROME_BOX_WELL, x, y, w, h, 0);
    return 1;
}

void M_DrawChromeBackdrop(int x, int y, int w, int h)
{
    // Over a running game the backdrop just darkens the picture. Otherwise an opaque gradient
    // covers the whole rectangle.
    if (Live())
        M_FillRect(x, y, w, h, 0x60000000);
    else
        M_DrawGradient(x, y, w, h, 0xff2a221c, 0xff0e0b09);
}

// ---------------------------------------------------------------- the manager's hooks

void M_PlaceChromeFrame(MenuScreen *screen)
{
    // The geometry has to be fresh before the default frame copies its main rectangle.
    M_ComputeChrome(screen, screen->hasrail != 0);
    if (screen->numframes > 0)
        M_PlaceDefaultFrame(screen, screen->frames[0]);
}

int M_DrawChromeBox(MenuScreen *screen, MenuFrame *frame)
{
    return M_DrawWell(screen, frame, frame->rect[0] + screen->offsetx, frame->rect[1] + screen->offsety,
                      frame->rect[2], frame->rect[3]);
}

void M_DrawChromeTopic(MenuScreen *screen, MenuFrame *, MenuPage *page)
{
    // The panel is drawn before the widgets so they appear on top of it, and the layout that
    // follows gives them the rectangles M_ChromeDrawsWidget needs.
    M_DrawTopicHeader(screen);
    M_LayoutChrome(page);
}

int M_ChromeDrawsWidget(MenuPage *page, MenuWidget *widget)
{
    // Must come before the drawing, which reads the width and height set here.
    M_ApplyChromeRect(page, widget);
    MenuScreen *s = page->screen;
    // The screen offset is added for drawing alone. The rectangles stay relative to the screen, so
    // the test for a parked widget does not depend on the offset.
    int x = widget->chromerect[0] + (s ? s->offsetx : 0), y = widget->chromerect[1] + (s ? s->offsety : 0);
    return M_DrawChromeWidget(page, widget, x, y);
}
