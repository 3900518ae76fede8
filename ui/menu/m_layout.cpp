// Page layout: the placement flow, line breaks and alignment, rowcenter groups, the two-column
// fold, realignment, screen positions, zoom and scroll.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rmf.h"

// Places widgets on a menu page and converts between page and screen positions. M_FlowPlace puts
// each widget at the page's row cursor and slides it clear of those already there, while
// M_LineBreak and M_SetAlign move that cursor. Once widgets have places, M_CentreRows shifts whole
// rows and M_FoldColumns may split a page too tall for its view into two columns. The column
// recorded on each widget is what M_RealignWidget later aligns within. M_WidgetPos adds screen,
// frame and scroll offsets to the stored place.
static const int M_FOLD_NO_COST = 1073741824;

// Widgets outside the layout neither block others nor take part in centring and folding.
static int InFlow(const MenuWidget *w) { return !(w->flags & WF_OUTSIDE_LAYOUT); }
static int IsClass(const MenuWidget *w, const char *name) { return w->cls && strcmp(w->cls->name, name) == 0; }

int M_PageLineHeight(MenuPage *page)
{
    int h = M_FontHeight(page->font);
    return h > 0 ? h : 1;  // a missing font must not stall the flow
}

// Returns the first overlapping flow widget in page order. Edges that only touch don't overlap, so
// 0 to 10 and 10 to 20 can sit side by side. No widget is exempt, so one already in the list can
// collide with its own old place.
MenuWidget *M_FindOverlap(MenuPage *page, int x, int y, int w, int h)
{
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *o = page->widgets[i];
        if (!InFlow(o))
            continue;
        int ow = M_WidgetWidth(o), oh = M_WidgetHeight(o);
        if (x < o->x + ow && o->x < x + w && y < o->y + oh && o->y < y + h)
            return o;
    }
    return nullptr;
}

void M_FlowPlace(MenuPage *page, MenuWidget *widget)
{
    int w = M_WidgetWidth(widget), h = M_WidgetHeight(widget);
    int W = M_PageViewWidth(page), L = M_PageLineHeight(page);
    // An inline widget joins the row where the last widget ended up; others start from the row set
    // by the last break.
    int y = (widget->flags & WF_INLINE) ? page->rowtop : page->rowy;
    int x = 0;
    int align = widget->align;
    if (align == M_ALIGN_CENTRE)
        x = (W - w) / 2;
    else if (align == M_ALIGN_LEFT)
        x = 0;
    else if (align == M_ALIGN_RIGHT)
        x = W - w;
    else {
        x = page->rowx;
        if (x + w > W) {
            y += L;
            x = 0;
        }
    }
    // Tracks the lowest bottom edge among the obstacles, which is where a left or right widget
    // goes when its row is full.
    int lowest = y;
    // The limit ends the search on a crowded page; the widget then stays at the last spot tried.
    for (int tests = 0; tests < M_FLOW_TESTS_MAX; tests++) {
        MenuWidget *o = M_FindOverlap(page, x, y, w, h);
        if (!o)
            break;
        int obottom = o->y + M_WidgetHeight(o);
        if (align == M_ALIGN_CENTRE) {
            y = obottom;
        } else if (align == M_ALIGN_LEFT || align == M_ALIGN_RIGHT) {
            if (obottom > lowest)
                lowest = obottom;
            // In a view 320 wide, a left widget of 100 that meets one 250 wide ending at 40 would
            // reach 350, so it restarts at x 0, y 40.
            x = align == M_ALIGN_LEFT ? o->x + M_WidgetWidth(o) : o->x - w;
            if ((align == M_ALIGN_LEFT && x + w > W) || (align == M_ALIGN_RIGHT && x < 0)) {
                y = lowest;
                x = align == M_ALIGN_LEFT ? 0 : W - w;
            }
        } else {
            x = o->x + M_WidgetWidth(o);
            if (x + w > W) {
                y += L;
                x = 0;
            }
        }
    }
    widget->x = x;
    widget->y = y;
    page->rowx = x + w;
    page->rowtop = y;
    // A tall neighbour may already reach lower, so the next row only ever moves down here.
    if (y + h > page->nextrowy)
        page->nextrowy = y + h;
    if (page->nextrowy > page->contentheight)
        page->contentheight = page->nextrowy;
}

void M_LineBreak(MenuPage *page, int setmark)
{
    page->rowx = 0;
    // Nothing was placed below the row start, so the break makes an empty line. With a line height
    // of 8, a second break in a row moves from 20 to 28.
    if (page->nextrowy == page->rowy)
        page->nextrowy += M_PageLineHeight(page);
    page->rowtop = page->rowy = page->nextrowy;
    if (page->nextrowy > page->contentheight)
        page->contentheight = page->nextrowy;
    if (setmark)
        page->columntop = page->nextrowy;
}

// Goes back up to the mark set by the last marking break, so columns of different alignment start
// level. contentheight isn't rewound and keeps the deepest one.
void M_SetAlign(MenuPage *page, int align)
{
    page->align = align;
    page->rowy = page->nextrowy = page->columntop;
}

// A row is the set of flagged widgets with exactly the same y, and it moves as one so that its
// gaps stay.
void M_CentreRows(MenuPage *page)
{
    int W = M_PageViewWidth(page);
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *first = page->widgets[i];
        if (!(first->flags & WF_ROWCENTER) || !InFlow(first))
            continue;
        int seen = 0;
        for (int j = 0; j < i && !seen; j++) {
            MenuWidget *o = page->widgets[j];
            // An earlier flagged widget on this y means the row has been moved already.
            seen = (o->flags & WF_ROWCENTER) && InFlow(o) && o->y == first->y;
        }
        if (seen)
            continue;
        int left = first->x, right = first->x + M_WidgetWidth(first);
        for (int j = i + 1; j < page->numwidgets; j++) {
            MenuWidget *o = page->widgets[j];
            if (!(o->flags & WF_ROWCENTER) || !InFlow(o) || o->y != first->y)
                continue;
            if (o->x < left)
                left = o->x;
            if (o->x + M_WidgetWidth(o) > right)
                right = o->x + M_WidgetWidth(o);
        }
        // A row from 0 to 100 in a width of 320 moves by 110.
        int move = (W + left - right) / 2 - left;
        for (int j = i; j < page->numwidgets; j++) {
            MenuWidget *o = page->widgets[j];
            if ((o->flags & WF_ROWCENTER) && InFlow(o) && o->y == first->y)
                o->x += move;
        }
    }
}

// Rates cutting the page at height c, just above r; lower is better and negative is possible. The
// base is the difference between the two column heights. With H 400 and V 250, a cut at 220 above
// an "hr" costs 40 - 133 = -93, while one at 100 above a plain widget costs 200 + 400, as its
// second column overflows the view.
static int FoldCost(MenuPage *page, int c, int H, int V, MenuWidget *r)
{
    int cost = abs(2 * c - H);
    int inline_inactive = (r->flags & WF_INLINE) && !(r->flags & WF_ACTIVE);
    if (IsClass(r, "hr") || inline_inactive)
        cost -= H / 3;
    if ((r->flags & WF_ACTIVE) || IsClass(r, "blank"))
        cost += H / 4;
    if (c > V || H - c > V)
        cost += H;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *o = page->widgets[i];
        if (InFlow(o) && o->y < c && c < o->y + M_WidgetHeight(o))
            return M_FOLD_NO_COST;  // a widget straddles the cut
    }
    return cost;
}

static int IsCentred(const MenuWidget *w, int W)
{
    // The second test accepts left and right margins that differ by no more than 4.
    return w->align == M_ALIGN_CENTRE || abs(2 * w->x + M_WidgetWidth(w) - W) <= 4;
}

static int ChooseCut(MenuPage *page, int H, int V)
{
    int best = M_FOLD_NO_COST, cut = -1;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *r = page->widgets[i];
        // A cut at 0 would leave the first column empty.
        if (!InFlow(r) || r->y <= 0)
            continue;
        int cost = FoldCost(page, r->y, H, V, r);
        // A straddled cut costs exactly the starting value and so never wins; if all are like
        // that, -1 is returned.
        if (cost < best) {
            best = cost;
            cut = r->y;
        }
    }
    return cut;
}

static int FoldFits(MenuPage *page, int W, int half)
{
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        if (!InFlow(w) || IsCentred(w, W))
            continue;
        int ww = M_WidgetWidth(w);
        // Right-aligned widgets keep their distance from the right edge: at x 600 of 640 they move
        // to 280 of 320. Centred ones are skipped because the fold centres them anew.
        int x = w->align == M_ALIGN_RIGHT ? w->x - W + half : w->x;
        if (x < 0 || x + ww > half) {
            Com_DPrintf("menu fold %s: %s at %d (%d wide) leaves its column\n", page->name, w->cls->name, w->x, ww);
            return 0;
        }
    }
    return 1;
}

// Folds only when the content is taller than the view. Every check comes before the first widget
// is moved, so a refused fold leaves the layout as it was.
void M_FoldColumns(MenuPage *page)
{
    int W = M_PageViewWidth(page), V = M_PageViewHeight(page);
    Com_DPrintf("menu fold %s: width %d view %d content %d\n", page->name, W, V, page->contentheight);
    if (W <= 0 || V <= 0 || page->contentheight <= V)
        return;
    int half = W / 2, H = 0;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        if (!InFlow(w))
            continue;
        // Rules are exempt because they are shortened to their column below.
        if (!IsClass(w, "hr") && M_WidgetWidth(w) > half - 8) {
            Com_DPrintf("menu fold %s: widget %s %d wide\n", page->name, w->cls->name, M_WidgetWidth(w));
            return;
        }
        if (w->y + M_WidgetHeight(w) > H)
            H = w->y + M_WidgetHeight(w);
    }
    int cut = ChooseCut(page, H, V);
    if (cut < 0) {
        Com_DPrintf("menu fold %s: no cut\n", page->name);
        return;
    }
    if (!FoldFits(page, W, half))
        return;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        if (!InFlow(w))
            continue;
        w->colw = half;
        w->colx = w->y >= cut ? half : 0;
        if (IsClass(w, "hr") && M_WidgetWidth(w) > half - 16) {
            float scale = w->scale > 0 ? w->scale : 1.0f;
            // width is stored before scaling, so the target is divided by the scale. A half of 320
            // without border at scale 1 gives 304.
            w->width = M_IntFromFloat((float)(half - 2 * w->borderwidth - 16) / scale);
        }
        if (IsCentred(w, W))
            w->x = (half - M_WidgetWidth(w)) / 2 + w->colx;
        else
            w->x = w->colx + w->x - (w->align == M_ALIGN_RIGHT ? W - half : 0);
        // Comes last, since the column choice above still needs the old y.
        if (w->y >= cut)
            w->y -= cut;
    }
    page->contentheight = cut > H - cut ? cut : H - cut;
}

// Puts a widget back on its alignment from its current width, within its column if the page was
// folded. A bolted one shifts by xoff against its bolt point instead. Left and unaligned widgets
// stay put.
void M_RealignWidget(MenuPage *page, MenuWidget *widget)
{
    int s = M_IntFromFloat((float)widget->width * widget->scale), b = 2 * widget->borderwidth;
    int W = M_PageViewWidth(page);
    if (widget->flags & WF_BOLTED) {
        if (widget->align == M_ALIGN_CENTRE)
            widget->xoff = (s + b) / -2;
        else if (widget->align == M_ALIGN_RIGHT)
            widget->xoff = -s - b;
        return;
    }
    if (widget->align == M_ALIGN_CENTRE)
        widget->x = widget->colw ? (widget->colw - s - b) / 2 + widget->colx : (W - s - b) / 2;
    else if (widget->align == M_ALIGN_RIGHT)
        widget->x = widget->colw ? widget->colx + widget->colw - s - b : W - (s + b);
}

// Gives the corner inside the border. Bolted widgets ignore the frame, screen offset and scroll;
// fixed ones ignore only the scroll.
void M_WidgetPos(MenuPage *page, MenuWidget *widget, int *x, int *y)
{
    if (widget->flags & WF_BOLTED) {
        *x = widget->boltx + widget->borderwidth + widget->xoff;
        *y = widget->bolty + widget->borderwidth + widget->yoff;
        return;
    }
    MenuScreen *s = page->screen;
    MenuFrame *f = page->frame;
    int ox = s ? s->offsetx : 0, oy = s ? s->offsety : 0;
    int fx = f ? f->free[0] + f->pad : 0, fy = f ? f->free[1] + f->pad : 0;
    *x = ox + fx + widget->x + widget->borderwidth + widget->xoff;
    *y = oy + fy + widget->y + widget->borderwidth + widget->yoff;
    if (!(widget->flags & WF_FIXED))
        *y -= page->scroll;
}

// Bolted widgets are never zoomed; a null widget asks about the page itself.
static int Zoomed(const MenuPage *page, const MenuWidget *widget)
{
    return page->zoom > 1 && page->zoomframe && !(widget && (widget->flags & WF_BOLTED));
}

void M_PointerInPage(MenuPage *page, MenuWidget *widget, float *x, float *y)
{
    if (!Zoomed(page, widget))
        return;
    *x = *x / page->zoom - (float)page->zoomx;
    *y = *y / page->zoom - (float)page->zoomy;
}

// The inverse of M_PointerInPage: at zoom 2 with zoomx -100, screen 300 is page 250, and 250 comes
// back as 300.
void M_PageToScreen(MenuPage *page, MenuWidget *widget, float *x, float *y)
{
    if (!Zoomed(page, widget))
        return;
    *x = ((float)page->zoomx + *x) * page->zoom;
    *y = ((float)page->zoomy + *y) * page->zoom;
}

void M_ClampScroll(MenuPage *page)
{
    int max = page->contentheight - M_PageViewHeight(page);
    if (page->scroll > max)
        page->scroll = max;
    // Must follow the upper limit, which is negative when the content is shorter than the view.
    if (page->scroll < 0)
        page->scroll = 0;
}
