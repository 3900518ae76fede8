// Screens and frames from the menu language ("stm", "frame"), the page loader and each frame's
// page stack.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_chrome.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// Builds menu pages from markup text and places them in frames cut out of a screen. Control enters
// at M_LoadPageIntoFrame, which reuses a page already stacked in the frame or tries zooms, loads
// the text, parses it and runs the widget clean-ups. The stm and frame directives work through the
// parser's screen and page, and a frame that names a page enters the same path again, with
// menus.loading counting the depth. Trial loads use the same code with testmode set, which holds
// back commands, nested pages and the final row layout.
typedef char Params[RMF_TOKEN_MAX];
static const int M_WINDOW_WIDTH = 640;  // the 2D space a resized dialog centres in without a screen below
static const int M_WINDOW_HEIGHT = 480;
static const int M_MAX_LOAD_DEPTH = 8;  // pages loading inside pages (frame pages)

// Returns 1 with an option in word, or 0 when the options end. An opening '<' is put back because
// it belongs to the next tag; any other token that is not a word is used up as the end of this
// one.
static int NextOption(RmfParser *parser, char *word)
{
    int type = RMF_Token(parser, word);
    if (type == RMF_WORD)
        return 1;
    if (type == RMF_CONTROL && word[0] == '<')
        RMF_UngetToken(parser);
    return 0;
}

// The default frame of the nearest screen below that is not itself a dialog.
static MenuFrame *BaseFrameBelow(MenuScreen *screen)
{
    // The walk starts at the top of the stack, so the nearest match wins. The screen being loaded
    // may already be on the stack and is passed over, as are empty slots and screens without
    // frames.
    for (int i = menus.depth - 1; i >= 0; i--) {
        MenuScreen *s = menus.stack[i];
        if (s && s != screen && !s->resized && s->numframes > 0)
            return s->frames[0];
    }
    return nullptr;
}

static void StmResize(RmfParser *parser, int w, int h)
{
    MenuScreen *s = parser->screen;
    MenuFrame *def = s->frames[0];
    if (parser->page->frame != def) {
        RMF_Error(parser, "Can only resize default frame");
        return;
    }
    MenuFrame *base = BaseFrameBelow(s);
    int bx = 0, bw = M_VirtualWidth() > 0 ? M_VirtualWidth() : M_WINDOW_WIDTH;
    int wh = M_VirtualHeight() > 0 ? M_VirtualHeight() : M_WINDOW_HEIGHT;
    // The dialog is centred across the base frame but down the whole virtual height. With a base
    // frame at x 100 and 800 wide, a 400 by 200 dialog on a 480 high space lands at x 300, y 140.
    // A dialog wider than its base gets a start left of it.
    if (base) {
        bx = base->rect[0];
        bw = base->rect[2];
    }
    def->rect[0] = def->free[0] = bx + (bw - w) / 2;
    def->rect[1] = def->free[1] = (wh - h) / 2;
    def->rect[2] = def->free[2] = w;
    def->rect[3] = def->free[3] = h;
    // Frame sizes and border pads read after the resize are multiplied by this, so they count one
    // to one inside the dialog.
    s->scale = 1.0f;
    s->resized = 1;
    // The content height was taken from the frame's view when the page was made, before this
    // resize, so it has to be set again.
    parser->page->contentheight = h;
}

// Options take effect in the order written, and unknown words are passed over. A trial load still
// sets the flags but neither clears ready nor runs the command.
void RMF_DirectiveStm(RmfParser *parser)
{
    char word[RMF_TOKEN_MAX];
    Params p[2];
    MenuScreen *s = parser->screen;
    while (NextOption(parser, word)) {
        if (strcasecmp(word, "resize") == 0) {
            if (RMF_ReadParams(parser, p, 2))
                StmResize(parser, M_SizeFromText(p[0]), M_SizeFromText(p[1]));
        } else if (strcasecmp(word, "nopush") == 0) {
            s->nopush = 1;
        } else if (strcasecmp(word, "fragile") == 0) {
            s->fragile = 1;
        } else if (strcasecmp(word, "waitanim") == 0) {
            if (!parser->testmode)
                s->ready = 0;
        } else if (strcasecmp(word, "global") == 0) {
            parser->page->global = 1;
        } else if (strcasecmp(word, "command") == 0) {
            if (RMF_ReadParams(parser, p, 1) && !parser->testmode)
                M_ExecLine(p[0]);
        }
    }
}

// Holds what can't be applied while the options are being read: the parent to cut from is needed
// once the frame is placed, and the page loads last of all.
struct FrameOptions {
    char page[RMF_TOKEN_MAX];
    char cut[RMF_TOKEN_MAX];
    int haspage;
    int pagefromserver;  // the page's name is a value a server wrote
};

// Looks go straight into the frame, while page and parent go into o. It also runs for a frame that
// already exists, so a later tag can change the border or page of a placed frame.
static void ReadFrameOptions(RmfParser *parser, MenuFrame *f, FrameOptions *o)
{
    char word[RMF_TOKEN_MAX];
    Params p[3];
    int border = 0;
    while (NextOption(parser, word)) {
        if (strcasecmp(word, "border") == 0 && RMF_ReadParams(parser, p, 3)) {
            f->pad = M_IntFromFloat((float)atof(p[0]) * parser->screen->scale);
            f->linewidth = atoi(p[1]);
            f->linecolor = M_TintValue(parser->screen, p[2]);
            f->bordered = 1;
            border = 1;
        } else if (strcasecmp(word, "backfill") == 0 && RMF_ReadParams(parser, p, 1)) {
            // The fill colour counts only when border came earlier in the same tag. The parameter
            // is read either way, so the next option is still found in its place.
            if (border)
                f->fillcolor = M_TintValue(parser->screen, p[0]);
        } else if (strcasecmp(word, "page") == 0 && RMF_ReadParams(parser, p, 1)) {
            Com_strlcpy(o->page, p[0], sizeof(o->page));
            o->haspage = 1;
        } else if (strcasecmp(word, "cpage") == 0 && RMF_ReadParams(parser, p, 1)) {
            // A refused cvar name drops this option alone; a page named earlier in the tag still
            // stands.
            if (!M_MarkupMayName(parser, p[0]))
                continue;
            Com_strlcpy(f->pagecvar, p[0], sizeof(f->pagecvar));
            f->pageserver = parser->servertag;
            if (!parser->testmode) {
                Cvar *var = M_BindWidgetCvar(parser, p[0], "", 0);
                Com_strlcpy(o->page, var ? var->string : "", sizeof(o->page));
                // An empty cvar means no page, which also cancels a page option read earlier in
                // the tag.
                o->haspage = o->page[0] != 0;
                o->pagefromserver = Cvar_ServerWritten(var);
            }
        } else if (strcasecmp(word, "cut") == 0 && RMF_ReadParams(parser, p, 1)) {
            Com_strlcpy(o->cut, p[0], sizeof(o->cut));
        }
    }
}

// Carves the frame out of its parent's free area: a width takes a column, else a row.
static void Carve(MenuFrame *parent, MenuFrame *f, int widthparam)
{
    // A size of zero or less is counted back from the parent's free space. From a free area of 640
    // by 480 without pad, width 160 and height 0 give a 160 by 480 column and leave 480 by 480
    // starting at x 160; width -100 would give 540.
    int pad = parent->pad;
    f->rect[0] = parent->free[0] + pad;
    f->rect[1] = parent->free[1] + pad;
    // A parent with no space left in either direction yields an empty frame, and the subtraction
    // below then changes nothing.
    if (parent->free[2] != 0 && parent->free[3] != 0) {
        if (f->rect[2] <= 0)
            f->rect[2] += parent->free[2] - 2 * pad;
        if (f->rect[3] <= 0)
            f->rect[3] += parent->free[3] - 2 * pad;
    } else {
        f->rect[2] = f->rect[3] = 0;
    }
    // The test uses the width as written, since rect[2] has been filled in by now and would make
    // every row look like a column.
    if (widthparam != 0) {
        parent->free[0] += f->rect[2];
        parent->free[2] -= f->rect[2];
    } else {
        parent->free[1] += f->rect[3];
        parent->free[3] -= f->rect[3];
    }
    memcpy(f->free, f->rect, sizeof(f->free));
}

// Takes name, width and height, then options. A name already on the screen reuses that frame where
// it stands and ignores the sizes; a new one is placed first and joins the frame list only after
// that succeeds.
void RMF_DirectiveFrame(RmfParser *parser)
{
    Params p[3];
    MenuScreen *s = parser->screen;
    if (!RMF_ReadParams(parser, p, 3))
        return;
    if (strcasecmp(p[0], "default") == 0) {
        RMF_Error(parser, "Not allowed to alter default frame");
        RMF_SkipTag(parser);
        return;
    }
    static FrameOptions o;
    memset(&o, 0, sizeof(o));
    MenuFrame *f = M_FindFrame(s, p[0]);
    int isnew = f == nullptr;
    if (isnew) {
        // With the list full, the rest of the tag is skipped so that its options aren't read as
        // page content.
        if (s->numframes >= M_MAX_FRAMES) {
            RMF_SkipTag(parser);
            return;
        }
        f = (MenuFrame *)Z_Malloc(sizeof(MenuFrame));
        Com_strlcpy(f->name, p[0], sizeof(f->name));
        f->screen = s;
        f->fillcolor = 0xff000000u;
        f->rect[2] = M_IntFromFloat((float)atof(p[1]) * s->scale);
        f->rect[3] = M_IntFromFloat((float)atof(p[2]) * s->scale);
    }
    ReadFrameOptions(parser, f, &o);
    if (isnew) {
        // The wide-layout chrome may claim the frame first; the others carve.
        int skippage = 0;
        if (s->chrome && M_ChromeFrame(s, f, o.cut, atoi(p[1]), atoi(p[2]), &skippage)) {
            s->frames[s->numframes++] = f;
            if (skippage)
                o.haspage = 0;
        } else {
            MenuFrame *parent = o.cut[0] ? M_FindFrame(s, o.cut) : s->frames[0];
            // The options have been read by now, so there is no tag left to skip. The frame is not
            // in the list yet and must be freed here.
            if (!parent) {
                RMF_Error(parser, "Could not find parent for \"%s\"", f->name);
                Z_Free(f);
                return;
            }
            Carve(parent, f, atoi(p[1]));
            s->frames[s->numframes++] = f;
        }
    }
    // A trial places the frames but loads nothing into them.
    if (!o.haspage || parser->testmode)
        return;
    CmdServerScope server(o.pagefromserver != 0);  // the page a server's value names loads as its text
    if (!M_LoadPageIntoFrame(s, f, o.page, 0)) {
        RMF_Error(parser, "Could not create \"%s\"", f->name);
        s->failed = 1;
    }
}

// ---------------------------------------------------------------- loading

static const char *FindNoCase(const char *text, const char *what)
{
    // Compares at each position; strncasecmp stops at the terminator, so a match cut short by the
    // end of the text fails without reading past it.
    size_t n = strlen(what);
    for (const char *p = text; *p; p++)
        if (strncasecmp(p, what, n) == 0)
            return p;
    return nullptr;
}

MenuPage *RMF_NewPage(MenuScreen *screen, MenuFrame *frame, const char *name, int testmode)
{
    MenuPage *page = (MenuPage *)Z_Malloc(sizeof(MenuPage));
    Com_strlcpy(page->name, name, sizeof(page->name));
    page->screen = screen;
    page->frame = frame;
    Com_strlcpy(page->font, "small", sizeof(page->font));
    page->tint = page->atint = M_NO_TINT;
    page->numtabs = 1;
    page->cursor = -1;
    page->testmode = testmode;
    // Needs screen and frame set above. The height starts at the full view, so a short page still
    // counts as filling it.
    page->contentheight = M_PageViewHeight(page);
    return page;
}

// Gives the page a private copy of its frame with width and height divided by the zoom, so a 600
// wide frame at 1.5 is laid out as 400. The page list is cleared in the copy because those pages
// belong to the real frame.
static void Zoom(MenuPage *page, MenuFrame *frame, float zoom)
{
    MenuFrame *z = (MenuFrame *)Z_Malloc(sizeof(MenuFrame));
    *z = *frame;
    memset(z->pages, 0, sizeof(z->pages));
    z->numpages = 0;
    for (int i = 2; i < 4; i++) {
        z->rect[i] = M_IntFromFloat((float)z->rect[i] / zoom);
        z->free[i] = M_IntFromFloat((float)z->free[i] / zoom);
    }
    page->zoomframe = z;
    page->frame = z;
    page->zoom = zoom;
    page->contentheight = M_PageViewHeight(page);
}

// A widget's clean-up puts what it shows back into its cvar: the value keeps its writer's mark.
static void RunCleanups(MenuPage *page)
{
    CvarShownWrite shown;
    // Widgets whose clean-up returns 0 are dropped, and the rest move down in their old order. The
    // page's scroll bar and focus pointers are cleared before the widget they name is freed.
    int kept = 0;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        CmdServerScope server(w->server != 0);  // a server's widget asks with its rights
        if (w->cls && w->cls->cleanup && !w->cls->cleanup(page, w)) {
            if (page->scrollbar == w)
                page->scrollbar = nullptr;
            if (page->focus == w)
                page->focus = nullptr;
            M_FreeWidget(w);
            continue;
        }
        page->widgets[kept++] = w;
    }
    page->numwidgets = kept;
}

// Gives the right edge of the furthest flow widget, measured from x 0, or 0 when there is none.
static int ContentWidth(MenuPage *page)
{
    int right = 0;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        if (!(w->flags & WF_OUTSIDE_LAYOUT) && w->x + M_WidgetWidth(w) > right)
            right = w->x + M_WidgetWidth(w);
    }
    return right;
}

static void ParsePage(MenuPage *page, const char *file, const char *start, int length, int line, int testmode)
{
    RmfParser parser;
    RMF_InitParser(&parser, start, length);
    Com_strlcpy(parser.file, file, sizeof(parser.file));
    parser.line = line;
    parser.page = page;
    parser.screen = page->screen;
    parser.testmode = testmode;
    // Raised just around the parse, where frame tags load further pages, so RMF_LoadPage sees how
    // deep it is nested.
    menus.loading++;
    RMF_ParseStatements(&parser);
    menus.loading--;
    RMF_FreeParser(&parser);
}

MenuPage *RMF_LoadPage(MenuScreen *screen, MenuFrame *frame, const char *name, int testmode, float zoom)
{
    char path[FS_PATH_MAX];
    const char *base = FindNoCase(name, "base\\menus\\");
    size_t len = strlen(name);
    // A full path to a page file is cut down to start at its menus folder: "base\" is five
    // characters, so "x\base\menus\main.rmf" becomes "menus\main.rmf". Other names go through
    // RMF_PagePath.
    if (len > 4 && strcasecmp(name + len - 4, ".rmf") == 0 && base)
        Com_strlcpy(path, base + 5, sizeof(path));
    else
        RMF_PagePath(path, sizeof(path), name);
    // A page whose frames load it again would nest without end.
    if (menus.loading >= M_MAX_LOAD_DEPTH || !Com_NameInGameFolders(path))
        return nullptr;
    RmfText file = RMF_ReadText(path);
    if (!file)
        return nullptr;
    const char *text = file->data;
    const char *stm = FindNoCase(text, "<stm");
    const char *end = stm ? FindNoCase(stm, "</stm") : nullptr;
    if (!end) {
        // No page is being parsed yet, so a blank parser carries the file, line and tag for the
        // message.
        RmfParser report = {};
        report.line = 1;
        Com_strlcpy(report.file, path, sizeof(report.file));
        Com_strlcpy(report.tag, name, sizeof(report.tag));
        RMF_Error(&report, "File is not in STM format");
        if (!RMF_Quiet())
            RMF_RefuseFile(path);  // told once; a zoom trial's quiet look leaves it to the load
        return nullptr;
    }
    int line = 1;
    for (const char *p = text; p < stm; p++)
        line += *p == '\n';
    MenuPage *page = RMF_NewPage(screen, frame, name, testmode);
    // Must come before the parse, so that the widgets are laid out against the smaller view.
    if (zoom > 1 && frame)
        Zoom(page, frame, zoom);
    ParsePage(page, path, stm, (int)(end + 5 - stm), line, testmode);
    file.reset();
    // Clean-ups can remove widgets, so they run before the rows are centred or folded into
    // columns.
    RunCleanups(page);
    screen->timeoutstart = M_TimeMs();  // the menu clock, also when a page loads between frames
    if (!testmode) {
        M_CentreRows(page);
        if (page->columns > 1)
            M_FoldColumns(page);
    }
    if (page->zoomframe) {
        page->zoomheight = page->contentheight + 2 * page->zoomframe->pad;
        if (!testmode)
            Com_DPrintf("menu: page %s zoom %.2f (%dx%d in %dx%d)\n", name, page->zoom, ContentWidth(page),
                        page->contentheight, M_PageViewWidth(page), M_PageViewHeight(page));
    }
    // A discarded page looks to the caller like a failed load.
    if (page->discard && !testmode) {
        M_FreePage(page);
        return nullptr;
    }
    return page;
}

// Whether a trial page loaded at its zoom fits: no scroll bar or models (stop trying), and flow
// widgets that fit the zoomed view. -1 = stop, 0 = try a smaller zoom, 1 = accept.
static int ZoomFits(MenuPage *page, int errors)
{
    if (page->scrollbar || page->global || page->nummodels > 0)
        return -1;
    // Errors raised during the trial reject this zoom, but a smaller one may still pass.
    if (RMF_ErrorCount() != errors)
        return 0;
    // The extent of the flow widgets: contentheight never drops below the view, so it cannot
    // tell how much of the view the content fills.
    int flow = 0, bottom = 0;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        if (w->flags & WF_OUTSIDE_LAYOUT)
            continue;
        flow = 1;
        if (w->y + M_WidgetHeight(w) > bottom)
            bottom = w->y + M_WidgetHeight(w);
    }
    int vw = M_PageViewWidth(page), vh = M_PageViewHeight(page);
    if (!flow || ContentWidth(page) > vw)
        return 0;
    // For a page that scrolls by itself the height doesn't matter, only that the view stays at
    // least 480 wide. A 720 wide view passes at 1.5 with 480 but not at 1.75 with 411.
    if (page->autoscroll)
        return vw >= 480;
    // The content may fill at most 85 percent of the view: in a 400 high view a bottom edge of 340
    // passes and 341 does not. The long long factors keep the products from overflowing.
    return 85LL * vh >= 100LL * bottom;
}

float RMF_ChooseZoom(MenuScreen *screen, MenuFrame *frame, const char *name)
{
    if (Cvar_GetInternal("menu_zoompages", "0", CVAR_ARCHIVE)->value == 0 || !screen || !screen->chrome ||
        !M_Scaled2D() || !frame || screen->numframes < 1 || frame == screen->frames[0] || frame->chrome ||
        strcasecmp(frame->name, "topic") == 0 || frame->free[2] <= 0 || frame->free[3] <= 0)
        return 1.0f;
    const int32_t *main = M_ChromeRect(screen, CHROME_MAIN);
    // The frame must cover at least three quarters of the main area both ways; for a main area
    // 1000 wide that is 750.
    if (4LL * frame->free[2] < 3LL * main[2] || 4LL * frame->free[3] < 3LL * main[3])
        return 1.0f;
    static const float zooms[] = {2.0f, 1.75f, 1.5f, 1.25f};
    // Tried from largest to smallest, so the first zoom that fits is the largest one.
    for (float zoom : zooms) {
        int errors = RMF_ErrorCount();
        RMF_SetQuiet(1);
        MenuPage *page = RMF_LoadPage(screen, frame, name, 1, zoom);
        RMF_SetQuiet(0);
        int fits = page ? ZoomFits(page, errors) : -1;
        if (page)
            M_FreePage(page);
        // Puts the count back so that a trial's errors don't show up in it; the real load reports
        // its own.
        RMF_SetErrorCount(errors);
        if (fits < 0)
            return 1.0f;
        if (fits > 0)
            return zoom;
    }
    return 1.0f;
}

// A trial load stays at 1, so it never starts zoom trials of its own.
MenuPage *RMF_LoadPageZoomed(MenuScreen *screen, MenuFrame *frame, const char *name, int testmode)
{
    RmfOpening opening;  // the zoom trials and the page share one read
    float zoom = testmode ? 1.0f : RMF_ChooseZoom(screen, frame, name);
    return RMF_LoadPage(screen, frame, name, testmode, zoom);
}

// The frame's pages form a stack with the shown page last. Loading a name already in it, in any
// case, goes back to that page and frees those above: with A, B and C stacked, loading A leaves A
// alone. Returns 0 when the load fails.
int M_LoadPageIntoFrame(MenuScreen *screen, MenuFrame *frame, const char *name, int testmode)
{
    for (int i = 0; i < frame->numpages; i++) {
        MenuPage *page = frame->pages[i];
        if (strcasecmp(page->name, name) != 0)
            continue;
        for (int j = frame->numpages - 1; j > i; j--) {
            M_FreePage(frame->pages[j]);
            frame->pages[j] = nullptr;
        }
        frame->numpages = i + 1;
        // The page is not parsed again, so widgets that have a reshow get the chance to refresh,
        // each under the rights it was made with.
        for (int w = 0; w < page->numwidgets; w++)
            if (page->widgets[w]->cls && page->widgets[w]->cls->reshow) {
                CmdServerScope server(page->widgets[w]->server != 0);
                CvarShownWrite shown;
                page->widgets[w]->cls->reshow(page, page->widgets[w]);
            }
        M_MarkFocusDirty(screen);
        return 1;
    }
    MenuPage *page = RMF_LoadPageZoomed(screen, frame, name, testmode);
    if (!page)
        return 0;
    // A full stack gives up its oldest page. This comes after the load, so a page that fails to
    // load costs the frame nothing.
    if (frame->numpages >= M_MAX_PAGES) {
        M_FreePage(frame->pages[0]);
        memmove(frame->pages, frame->pages + 1, sizeof(frame->pages[0]) * (M_MAX_PAGES - 1));
        frame->numpages = M_MAX_PAGES - 1;
    }
    frame->pages[frame->numpages++] = page;
    M_MarkFocusDirty(screen);
    return 1;
}
