// The small widgets without text editing: the value bar, the page scroll bar, the calibration
// strip, the horizontal rule, the ticker and the popup box.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// Builds small page widgets from their tags and draws them. A create function reads the tag's
// parameters, allocates a widget with its class table, sets defaults, lets keywords override them
// and passes the widget to M_PlaceWidget; the page then works through the class's callbacks. hr
// differs in reading its keywords itself. Private data hangs on w->typedata, so each callback
// casts it to its own struct. The scroll bar also shares scroll, contentheight, reserveright and
// scrollbar with its page, and must hand back what it took when it is refused.
typedef char Params[RMF_TOKEN_MAX];
static const int M_VBAR_WIDTH = 16;
static const int M_VBAR_WIDE_CAP = 16;
static const int M_VBAR_MIN_HEIGHT = 7;
static const int M_VBAR_CLICK_SCROLL = 4;
static const int M_CALIB_WIDTH = 288, M_CALIB_HEIGHT = 32;
static const int M_HR_HEIGHT = 8;
static const char M_VBAR_CAP_PIC[] = "pics/menus/misc/vend";
static const char M_VBAR_TRACK_PIC[] = "pics/menus/misc/vbar";

// Cleanup runs without a parser, so a zeroed one carrying just the page, screen and tag is made up
// for RMF_Error. The "%s" keeps percent signs in the message literal.
static void ReportCleanup(MenuPage *page, const char *tag, const char *message)
{
    RmfParser report = {};
    report.page = page;
    report.screen = page->screen;
    Com_strlcpy(report.tag, tag, sizeof(report.tag));
    RMF_Error(&report, "%s", message);
}

// ---------------------------------------------------------------- hbar

struct MenuHBar {
    // Set when the tag named a frame and a fill picture instead of a width and height.
    int32_t picture;
    int32_t invisible;
    char framepic[M_NAME_MAX];
    char fillpic[M_NAME_MAX];
    // Width of one fill tile and the step between tiles. HBarDraw divides by it.
    int32_t fillwidth;
};

static int HBarParse(RmfParser *, MenuWidget *w, const char *kw)
{
    if (strcasecmp(kw, "invisible") != 0)
        return 0;
    ((MenuHBar *)w->typedata)->invisible = 1;
    return 1;
}

// Shows the cvar's value, held to 0..1, as a share of the width; without a cvar the bar is empty.
static void HBarDraw(MenuPage *, MenuWidget *w, int x, int y)
{
    MenuHBar *b = (MenuHBar *)w->typedata;
    float f = w->cvar ? w->cvar->value : 0.0f;
    if (!(f > 0))  // NaN too
        f = 0;
    if (f > 1)
        f = 1;
    // At 0 an invisible bar shows neither fill nor frame.
    if (b->invisible && f == 0) {
        w->flags |= WF_OWNBORDER;
        return;
    }
    if (b->picture) {
        if (b->fillwidth > 0) {
            // Only whole tiles are drawn: width 200 at 0.5 with 16-wide tiles gives 100 / 16, so 6
            // tiles.
            int count = (int)((float)w->width * f / (float)b->fillwidth);
            for (int i = 0; i < count; i++)
                M_DrawPicColor(x + i * b->fillwidth, y, b->fillpic, 0xffffffff);
        }
        // The frame comes after the tiles so that it lies over them.
        M_DrawPicColor(x, y, b->framepic, 0xffffffff);
    } else if (f != 0) {
        M_DrawBar(x, y, (int)((float)w->width * f), w->height, w->tint);
    }
}

static const MenuWidgetClass hbar_class = {"hbar", HBarParse, nullptr, nullptr, nullptr,
                                           nullptr, HBarDraw, nullptr, nullptr, nullptr};

int M_CreateHBar(RmfParser *parser)
{
    Params p[2];
    RMF_ReadParams(parser, p, 2);
    MenuWidget *w = M_AllocWidget(parser, &hbar_class, 1);
    MenuHBar *b = (MenuHBar *)Z_Malloc(sizeof(MenuHBar));
    w->typedata = b;
    // One nonzero number is enough to read both parameters as sizes; otherwise both are taken as
    // picture names. "0 0" therefore counts as names.
    if (atol(p[0]) || atol(p[1])) {
        w->width = M_SizeFromText(p[0]);
        w->height = M_SizeFromText(p[1]);
    } else {
        b->picture = 1;
        M_MenuPicPath(b->framepic, p[0]);
        M_MenuPicPath(b->fillpic, p[1]);
        M_GetPicSize(&w->width, &w->height, b->framepic);
        int fillheight;
        M_GetPicSize(&b->fillwidth, &fillheight, b->fillpic);
    }
    w->minheight = w->height;
    M_ParseWidgetParams(parser, w);
    // Tested after the keywords, which may have changed the size. A picture that failed to load
    // reports -1 and ends here too. The tag still counts as handled, so the result is 1.
    if (w->width < 1 || w->height < 1 || (b->picture && b->fillwidth < 1)) {
        M_FreeWidget(w);
        return 1;
    }
    M_PlaceWidget(parser, w);
    return 1;
}

// ---------------------------------------------------------------- vbar

struct MenuVBar {
    int32_t capw, caph;
    int32_t thumb;
    int32_t seen;  // the content height the thumb was measured for
};

// Sizes the thumb by the visible share of the content. Height 480, caps of 16 and content 960 give
// 448 * 474 / 960 = 221. The 64-bit product keeps tall pages from overflowing, and with no content
// the old thumb stays.
static void VBarThumb(MenuPage *page, MenuWidget *w)
{
    MenuVBar *v = (MenuVBar *)w->typedata;
    if (page->contentheight > 0)
        v->thumb = (int)((int64_t)(w->height - 2 * v->caph) * (w->height - 6) / page->contentheight);
    v->seen = page->contentheight;
}

// Measures the thumb once the content height is there, or refuses the bar with 0. It needs a track
// between the caps, at least 7 units of height so that height - 6 is positive, and content to
// divide by.
static int VBarCleanup(MenuPage *page, MenuWidget *w)
{
    MenuVBar *v = (MenuVBar *)w->typedata;
    if (w->height - 2 * v->caph > 0 && w->height >= M_VBAR_MIN_HEIGHT && page->contentheight > 0) {
        VBarThumb(page, w);
        return 1;
    }
    ReportCleanup(page, "vbar", "Cleanup : Page too small to place vbar");
    // Gives back the room M_CreateVBar reserved; otherwise the page would stay narrower for a bar
    // it lacks.
    page->reserveright -= M_VBAR_WIDTH;
    if (page->scrollbar == w)
        page->scrollbar = nullptr;
    return 0;
}

static void VBarUpdate(MenuPage *page, MenuWidget *w)
{
    // Content can change height after cleanup, so the thumb is measured again when it does.
    if (page->contentheight != ((MenuVBar *)w->typedata)->seen)
        VBarThumb(page, w);
}

// Maps page->scroll onto the track; the caller must have checked that contentheight is above 0.
// With height 480, caps of 16, content 960 and scroll 480 the offset is 16 + 2 + 446 * 480 / 960 =
// 241. A thumb of 221 then ends at 462, just short of the lower cap at 464.
static int ThumbY(MenuPage *page, MenuWidget *w, int y)
{
    MenuVBar *v = (MenuVBar *)w->typedata;
    return y + v->caph + 2 + (int)((int64_t)(w->height - 2 * v->caph - 2) * page->scroll / page->contentheight);
}

static void VBarDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    MenuVBar *v = (MenuVBar *)w->typedata;
    int h = w->height;
    if (M_UseWideLayout()) {
        // The lower button is one unit shorter than its cap, so starting one unit later leaves a
        // gap to the track and still ends at the widget's bottom edge.
        int bottom = y + h - v->caph + 1;
        M_DrawFrame(x + 2, y, v->capw - 4, v->caph - 1, 0xff2a231c, 0xff54473b, 0, 0);
        M_DrawArrow(x + 2, y, v->capw - 4, v->caph - 1, 0, 0xffd8dcd0);
        M_DrawFrame(x + 2, bottom, v->capw - 4, v->caph - 1, 0xff2a231c, 0xff54473b, 0, 0);
        M_DrawArrow(x + 2, bottom, v->capw - 4, v->caph - 1, 1, 0xffd8dcd0);
        M_DrawFrame(x + 5, y + v->caph, v->capw - 10, h - 2 * v->caph, 0xa0000000, 0, 0, 0);
        if (page->contentheight > 0)
            M_DrawFrame(x + 4, ThumbY(page, w, y), v->capw - 8, v->thumb, 0xff8c8478, 0, 0, 0);
        return;
    }
    M_DrawStretchPic(x, y, v->capw, v->caph, w->tint, M_VBAR_CAP_PIC, 0);
    // One cap picture serves both ends; the orientation argument makes the difference.
    M_DrawStretchPic(x, y + h - v->caph, v->capw, v->caph, w->tint, M_VBAR_CAP_PIC, 6);
    M_DrawStretchPic(x, y + v->caph, v->capw, h - 2 * v->caph, w->tint, M_VBAR_TRACK_PIC, 0);
    if (page->contentheight > 0)
        M_DrawBar(x + 3, ThumbY(page, w, y), 10, v->thumb, w->tint);
}

// Handles the left button only, with py counted from the bar's top. The caps scroll by a fixed
// step, the track moves the thumb under the pointer.
static void VBarDrag(MenuPage *page, MenuWidget *w, int kind, int, int py)
{
    MenuVBar *v = (MenuVBar *)w->typedata;
    if (kind != K_MOUSE1)
        return;
    int h = w->height, track = h - 2 * v->caph;
    if (py < v->caph) {
        page->scroll -= M_VBAR_CLICK_SCROLL;
    } else if (py > h - v->caph) {
        page->scroll += M_VBAR_CLICK_SCROLL;
    } else if (track > 0 && h > 0) {
        // Set for the track only, so a press on a cap does not make the bar the page's pressed
        // widget.
        page->pressed = w;
        int along = (py > v->caph ? py : v->caph) - v->caph;
        // Half the thumb is taken off to centre it on the pointer. With height 480, track 448,
        // thumb 221 and content 960, py 240 gives 224 * 480 / 448 = 240, less 110 is 130, and 130
        // * 960 / 480 scrolls to 260.
        page->scroll = (int)(((int64_t)along * h / track - v->thumb / 2) * page->contentheight / h);
    }
    // The steps and the centring can leave the valid range, such as below 0 near the top of the
    // track.
    M_ClampScroll(page);
}

static const MenuWidgetClass vbar_class = {"vbar",     nullptr,  nullptr, VBarCleanup, nullptr,
                                           VBarUpdate, VBarDraw, nullptr, VBarDrag,    nullptr};

int M_CreateVBar(RmfParser *parser)
{
    MenuPage *page = parser->page;
    MenuWidget *w = M_AllocWidget(parser, &vbar_class, 0);
    MenuVBar *v = (MenuVBar *)Z_Malloc(sizeof(MenuVBar));
    w->typedata = v;
    if (M_UseWideLayout()) {
        v->capw = v->caph = M_VBAR_WIDE_CAP;
    } else {
        M_GetPicSize(&v->capw, &v->caph, M_VBAR_CAP_PIC);
        // A missing cap picture reports -1; caps of 0 leave the whole height to the track, where
        // negative ones would lengthen it.
        if (v->capw < 0 || v->caph < 0)
            v->capw = v->caph = 0;
    }
    w->width = M_VBAR_WIDTH;
    w->height = w->minheight = M_PageViewHeight(page);
    w->flags |= WF_FIXED | WF_NOFLOW;
    w->x = M_PageViewWidth(page) - M_VBAR_WIDTH;
    w->y = 0;
    M_ParseWidgetParams(parser, w);
    page->reserveright += M_VBAR_WIDTH;
    // The first bar on a page becomes its scroll bar; later ones do not replace it.
    if (!page->scrollbar)
        page->scrollbar = w;
    // Whether the bar was placed is read from the widget count, which stays the same on refusal.
    int before = page->numwidgets;
    M_PlaceWidget(parser, w);
    if (page->numwidgets == before) {  // refused: give back the room and the page's pointer
        page->reserveright -= M_VBAR_WIDTH;
        if (page->scrollbar == w)
            page->scrollbar = nullptr;
    }
    return 1;
}

// ---------------------------------------------------------------- dvcalib

static MenuColour Rgb(int r, int g, int b) { return 0xff000000u | (uint32_t)b << 16 | (uint32_t)g << 8 | (uint32_t)r; }

// Walks the colour circle in six sections of four steps, one channel rising or falling in each.
// Step 5 gives t = 1.25, so section 1 with f = 0.25: red falls to 191, green stays 255 and blue 0.
static MenuColour HueStep(int i)
{
    float t = 0.25f * (float)i;
    int s = (int)t;
    float f = t - (float)s;
    int up = (int)(255 * f), down = (int)(255 * (1 - f));
    switch (s) {
    case 0: return Rgb(255, up, 0);
    case 1: return Rgb(down, 255, 0);
    case 2: return Rgb(0, 255, up);
    case 3: return Rgb(0, down, 255);
    case 4: return Rgb(up, 0, 255);
    default: return Rgb(255, 0, down);
    }
}

static void CalibDraw(MenuPage *, MenuWidget *w, int x, int y)
{
    int width = w->width, h = w->height, half = h / 2;
    for (int i = 0; i < 16; i++) {
        // Both edges are worked out from the full width, so neighbours meet without gaps when it
        // does not divide evenly: at width 300 the first two greys are 18 and 19 wide.
        int x0 = x + width * i / 16, x1 = x + width * (i + 1) / 16;
        // 17 * 15 = 255, so the 16 greys run from black to full white.
        M_FillRect(x0, y, x1 - x0, half, Rgb(17 * i, 17 * i, 17 * i));
    }
    for (int i = 0; i < 24; i++) {
        int x0 = x + i * width / 24, x1 = x + width * (i + 1) / 24;
        // h - half gives the colours the extra row when the height is odd.
        M_FillRect(x0, y + half, x1 - x0, h - half, HueStep(i));
    }
    M_DrawFrame(x - 1, y - 1, width + 2, h + 2, 0, 0xff54473b, 0, 0);
}

static const MenuWidgetClass calib_class = {"dvcalib", nullptr,   nullptr, nullptr, nullptr,
                                            nullptr,   CalibDraw, nullptr, nullptr, nullptr};

int M_CreateDvCalib(RmfParser *parser)
{
    MenuWidget *w = M_AllocWidget(parser, &calib_class, 0);
    w->width = M_CALIB_WIDTH;
    w->height = w->minheight = M_CALIB_HEIGHT;
    M_ParseWidgetParams(parser, w);
    // Taken again because a keyword may have changed the height.
    w->minheight = w->height;
    M_PlaceWidget(parser, w);
    return 1;
}

// ---------------------------------------------------------------- hr

struct MenuHr {
    // Length of the drawn line, which can differ from the widget's width.
    int32_t length;
    int32_t linewidth;
};

static void HrDraw(MenuPage *, MenuWidget *w, int x, int y)
{
    MenuHr *r = (MenuHr *)w->typedata;
    // Centres the line in the widget: a length of 400 in a width of 600 starts 100 in.
    float x0 = (float)(x + (M_WidgetWidth(w) - r->length) / 2), y0 = (float)(y + M_WidgetHeight(w) / 2);
    M_DrawLine(x0, y0, x0 + (float)r->length, y0, (float)r->linewidth, w->tint);
}

static const MenuWidgetClass hr_class = {"hr",   nullptr, nullptr, nullptr, nullptr,
                                         nullptr, HrDraw, nullptr, nullptr, nullptr};

int M_CreateHr(RmfParser *parser)
{
    MenuPage *page = parser->page;
    // Together with the break after placing, this gives the rule a row to itself.
    M_LineBreak(page, 1);
    MenuWidget *w = M_AllocWidget(parser, &hr_class, 0);
    MenuHr *r = (MenuHr *)Z_Malloc(sizeof(MenuHr));
    w->typedata = r;
    w->flags &= ~WF_BORDER;
    w->borderwidth = w->borderline = 0;
    w->align = 0;
    // The widget keeps the full view width; the width keyword shortens only the line, which HrDraw
    // then centres.
    r->length = w->width = M_PageViewWidth(page);
    r->linewidth = 1;
    w->height = M_HR_HEIGHT;

    char word[RMF_TOKEN_MAX], value[RMF_TOKEN_MAX];
    for (;;) {
        int type = RMF_Token(parser, word);
        if (type == RMF_END)
            break;
        if (type == RMF_CONTROL) {
            // A "<" opens the next tag and has to be put back for the page parser; any other
            // control token ends this tag and is used up.
            if (word[0] == '<')
                RMF_UngetToken(parser);
            break;
        }
        int known = strcasecmp(word, "width") == 0 || strcasecmp(word, "line") == 0 ||
                    strcasecmp(word, "tint") == 0 || strcasecmp(word, "height") == 0;
        // Only the unknown word is skipped, so whatever follows it is read as a keyword in its
        // turn.
        if (!known)
            continue;
        type = RMF_Token(parser, value);
        // A keyword without a value ends the tag, and again a "<" is put back.
        if (type != RMF_WORD) {
            if (type == RMF_CONTROL && value[0] == '<')
                RMF_UngetToken(parser);
            break;
        }
        // The height keyword can only raise the default of 8: a size of 20 is taken, 4 is ignored.
        if (strcasecmp(word, "width") == 0)
            r->length = atoi(value);
        else if (strcasecmp(word, "line") == 0)
            r->linewidth = atoi(value);
        else if (strcasecmp(word, "tint") == 0)
            w->tint = w->atint = M_TintValue(parser->screen, value);
        else if (M_SizeFromText(value) > w->height)
            w->height = M_SizeFromText(value);
    }
    page->rowx = 0;
    M_PlaceWidget(parser, w);
    M_LineBreak(page, 1);
    return 1;
}

// ---------------------------------------------------------------- ticker

struct MenuTicker {
    // Tens of units per second: speed 2 moves the text 20 units each second.
    int32_t speed;
    // Seconds after the screen's timeoutstart before the count of units passes 0.
    float delay;
};

static int TickerParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    MenuTicker *t = (MenuTicker *)w->typedata;
    Params p[1];
    if (strcasecmp(kw, "speed") == 0) {
        RMF_ReadParams(parser, p, 1);
        t->speed = atoi(p[0]);
    } else if (strcasecmp(kw, "delay") == 0) {
        RMF_ReadParams(parser, p, 1);
        t->delay = (float)atof(p[0]);
    } else {
        return 0;
    }
    return 1;
}

// The page area of the ticker's frame, in screen units, as left, top, right, bottom.
static void PageArea(MenuPage *page, int *area)
{
    MenuFrame *f = page->frame;
    MenuScreen *s = page->screen;
    int ox = s ? s->offsetx : 0, oy = s ? s->offsety : 0;
    area[0] = ox + (f ? f->free[0] + f->pad : 0);
    area[1] = oy + (f ? f->free[1] + f->pad : 0);
    area[2] = area[0] + M_PageViewWidth(page);
    // Without a frame the bottom equals the top, an empty area, so TickerDraw shows no scrolling
    // text there unless the page is global.
    area[3] = f ? oy + f->free[1] + f->free[3] - f->pad : area[1];
}

// Units scrolled so far, negative during the delay. At 3.5 seconds with delay 1 and speed 2 this
// is 2.5 * 2 * 10 = 50.
static int64_t TickerUnits(const MenuTicker *t, MenuScreen *screen)
{
    double secs = (double)(M_TimeMs() - (screen ? screen->timeoutstart : 0)) / 1000.0;
    double units = floor((secs - (double)t->delay) * t->speed * 10.0);
    // Written so that NaN fails as well: delay comes from page text, and converting a value
    // outside the 64-bit range would be undefined.
    if (!(units > -9.0e18 && units < 9.0e18))
        return 0;
    return (int64_t)units;
}

static void TickerDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    MenuTicker *t = (MenuTicker *)w->typedata;
    MenuScreen *screen = page->screen;
    if (screen && !screen->ready)
        return;
    int64_t units = TickerUnits(t, screen);
    const char *text = w->text ? w->text : "";
    int tw = M_StringWidth(text, w->font), W = w->width;
    // With a chromerole, text that fits the width stands still.
    if (w->chromerole && tw <= W) {
        M_SetClip(x, y, W, w->height);
        M_DrawString(x, y, text, w->tint, w->font, 0);
    } else {
        int64_t period = (int64_t)W + tw, off;
        if (!w->chromerole) {
            // The text enters at the right edge and leaves at the left. Width 300 and text 100
            // give a period of 400: at 0 units it is drawn at x + 300, at 300 units at x. Negative
            // units during the delay put it further right, out of sight.
            off = (period > 0 ? units % period : 0) - W;
        } else {
            // Here the text waits at the left edge through the delay, then scrolls. Once it has
            // fully left, it comes in from the right: width 300 and text 400 at 401 units give 401
            // - 700 = -299, so x + 299.
            off = period > 0 ? (units > 0 ? units : 0) % period : 0;
            if (off > tw)
                off -= period;
        }
        int left = x, top = y, right = x + W, bottom = y + w->height;
        if (!page->global) {
            int area[4];
            PageArea(page, area);
            left = left > area[0] ? left : area[0];
            top = top > area[1] ? top : area[1];
            right = right < area[2] ? right : area[2];
            bottom = bottom < area[3] ? bottom : area[3];
        }
        // An empty intersection draws nothing and never reaches M_SetClip.
        if (right > left && bottom > top) {
            M_SetClip(left, top, right - left, bottom - top);
            M_DrawString((int)(x - off), y, text, w->tint, w->font, 0);
        }
    }
    // Puts the page's own clip back, or what is drawn next would be cut to the ticker's box.
    M_SetClip(page->drawrect[0], page->drawrect[1], page->drawrect[2], page->drawrect[3]);
}

static const MenuWidgetClass ticker_class = {"ticker", TickerParse, nullptr, nullptr, nullptr,
                                             nullptr,  TickerDraw,  nullptr, nullptr, nullptr};

int M_CreateTicker(RmfParser *parser)
{
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    MenuWidget *w = M_AllocWidget(parser, &ticker_class, 1);
    MenuTicker *t = (MenuTicker *)Z_Malloc(sizeof(MenuTicker));
    // The defaults go in before M_ParseWidgetParams, so the tag's speed and delay replace them.
    t->speed = 1;
    t->delay = 1.0f;
    w->typedata = t;
    // The widget needs its own copy because p is gone when this function returns.
    w->text = CopyString(p[0]);
    w->width = M_PageViewWidth(parser->page);
    w->height = w->minheight = M_FontHeight(w->font);
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

// ---------------------------------------------------------------- popup

static const MenuWidgetClass popup_class = {"popup"};

int M_CreatePopup(RmfParser *parser)
{
    MenuPage *page = parser->page;
    if (page->numpopups) {
        RMF_Error(parser, "Only 1 popup allowed per page");
        // The refused tag is read to its end so that its parameters are not taken for page
        // content.
        RMF_SkipTag(parser);
        return 1;
    }
    page->numpopups = 1;
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    MenuWidget *w = M_AllocWidget(parser, &popup_class, 1);
    char **items;
    int count;
    // The items are split just to measure them and freed again; the widget keeps none of them.
    M_SplitCommaList(p[0], &items, &count);
    int widest = 0;
    for (int i = 0; i < count; i++) {
        int iw = M_StringWidth(items[i], w->font);
        widest = iw > widest ? iw : widest;
    }
    M_FreeStrings(items, count);
    // Room for the widest item and one row per item, with 8 units to spare each way. Three items,
    // the widest 90, in a font 16 high make 98 by 3 * 20 + 8 = 68.
    w->width = widest + 8;
    w->height = w->minheight = count * (M_FontHeight(w->font) + 4) + 8;
    M_ParseWidgetParams(parser, w);
    // Set after the keywords, so none of them can put the popup back into the page's flow.
    w->flags |= WF_NOFLOW;
    M_PlaceWidget(parser, w);
    return 1;
}
