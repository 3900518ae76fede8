// Page drawing and hit testing: frame boxes and borders, backdrops, autoscroll, page zoom,
// culling of scrolled-out widgets, and which widget lies under the pointer.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "ui/menu.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_models.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// Draws a menu frame with its current page, and finds the widget under the pointer.
// M_DrawMenuFrame has the chrome box drawn first, then the page, then the border; M_DrawPage goes
// from backdrop to page models to widgets, in list order, after settling autoscroll and zoom. The
// clip rectangle and page zoom are drawing state shared by these steps, so M_DrawPage switches
// them as it goes and resets both before it returns. M_WidgetAt walks the same list, which lets
// the widget drawn last win where several overlap.
static const MenuColour M_OPAQUE_BLACK = 0xFF000000u;
enum { BACK_TILE = 1, BACK_STRETCH = 2, BACK_CENTER = 3, BACK_LEFT = 4, BACK_RIGHT = 5 };

// A negative size extends up or left from the given corner.
static void FillSpan(int x, int y, int w, int h, MenuColour colour)
{
    // For example x 100 with w -8 becomes x 92 with w 8, which lets the border code name its right
    // and bottom bands by their outer edge.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    if (w > 0 && h > 0)
        M_FillRect(x, y, w, h, colour);
}

void M_DrawFrameBorder(int x, int y, int w, int h, int pad, int linewidth, MenuColour linecolor, int fillring,
                       MenuColour fillcolor)
{
    if (fillring) {
        // The top and bottom bands take the corners and the side bands only the height between
        // them, so no pixel is filled twice, which would show with a translucent colour.
        FillSpan(x, y, w, pad, fillcolor);
        FillSpan(x, y + h, w, -pad, fillcolor);
        FillSpan(x, y + pad, pad, h - 2 * pad, fillcolor);
        FillSpan(x + w, y + pad, -pad, h - 2 * pad, fillcolor);
    }
    if (!linewidth || !linecolor)
        return;
    // Centres the line within the pad. With pad 8 and linewidth 2, l is 3; for x 100 and w 200 the
    // sides then run at 103 and 297, each 3 in from its edge.
    int l = (pad - linewidth) >> 1;
    float x1 = (float)(x + l), y1 = (float)(y + l);
    float x2 = x1 + (float)(w + linewidth - pad), y2 = y1 + (float)(h + linewidth - pad);
    float lw = (float)linewidth;
    M_DrawLine(x1, y1, x2, y1, lw, linecolor);
    M_DrawLine(x2, y1, x2, y2, lw, linecolor);
    M_DrawLine(x2, y2, x1, y2, lw, linecolor);
    M_DrawLine(x1, y2, x1, y1, lw, linecolor);
}

// Where a rectangle reaches the edge of the screen's first frame, it is stretched to the edge of
// the virtual screen, leaving no gap around a menu smaller than the display. Resized screens and
// screens without frames are left alone.
void M_ExtendToEdges(MenuScreen *screen, int *x, int *y, int *w, int *h)
{
    if (!screen || screen->resized || screen->numframes <= 0)
        return;
    const MenuFrame *d = screen->frames[0];
    int dx = d->rect[0] + screen->offsetx, dy = d->rect[1] + screen->offsety;
    // Right comes before left, since the new width counts from the old x. On a virtual width of
    // 640, with a first frame from 20 to 620, x 20 and w 600 first give w 620; the left step then
    // adds 20 and moves x to 0, making 640.
    if (*x + *w >= dx + d->rect[2])
        *w = M_VirtualWidth() - *x;
    if (*x <= dx) {
        *w += *x;
        *x = 0;
    }
    if (*y + *h >= dy + d->rect[3])
        *h = M_VirtualHeight() - *y;
    if (*y <= dy) {
        *h += *y;
        *y = 0;
    }
}

// The left and top edges belong to the area, the right and bottom ones do not, and the pad is left
// out on all four sides.
int M_PointerInPageArea(MenuScreen *screen, MenuFrame *frame)
{
    int x = frame->free[0] + frame->pad + screen->offsetx, y = frame->free[1] + frame->pad + screen->offsety;
    int w = frame->free[2] - 2 * frame->pad, h = frame->free[3] - 2 * frame->pad;
    float px = menus.pointerx, py = menus.pointery;
    return px >= (float)x && px < (float)(x + w) && py >= (float)y && py < (float)(y + h);
}

// The first rectangle is the area to cover, perhaps stretched to the screen edges; the second is
// the page's own. Only the stretched picture uses the second, so it keeps its proportions to the
// page.
void M_DrawBackdrop(MenuPage *page, int ax, int ay, int aw, int ah, int px, int py, int pw, int ph)
{
    if (!page->backdrop)
        return;
    MenuScreen *s = page->screen;
    if (page->backflat || (page->backmode == BACK_TILE && s && s->chrome && M_UseWideLayout())) {
        M_DrawChromeBackdrop(ax, ay, aw, ah);
        return;
    }
    int extended = ax != px || ay != py || aw != pw || ah != ph;
    // A stretched picture covers just the page's own rectangle, so without a back colour the
    // strips around it are painted black.
    if (page->backcolor)
        M_FillRect(ax, ay, aw, ah, page->backcolor);
    else if (page->backmode == BACK_STRETCH && extended)
        M_FillRect(ax, ay, aw, ah, M_OPAQUE_BLACK);
    if (!page->backpic[0])
        return;
    int picw, pich;
    M_GetPicSize(&picw, &pich, page->backpic);
    // Needed by the tile loops too: a side of 0 would never advance them.
    if (picw <= 0 || pich <= 0)
        return;
    switch (page->backmode) {
    case BACK_TILE:
        for (int ty = ay; ty < ay + ah; ty += pich)
            for (int tx = ax; tx < ax + aw; tx += picw)
                M_DrawPicColor(tx, ty, page->backpic, M_UNTINTED);
        break;
    case BACK_STRETCH:
        M_DrawStretchPic(px, py, pw, ph, M_UNTINTED, page->backpic, 0);
        break;
    case BACK_CENTER:
        M_DrawPicColor(ax + (aw - picw) / 2, ay + (ah - pich) / 2, page->backpic, M_UNTINTED);
        break;
    case BACK_LEFT:
        M_DrawPicColor(ax, ay, page->backpic, M_UNTINTED);
        break;
    case BACK_RIGHT:
        M_DrawPicColor(ax + aw - picw, ay, page->backpic, M_UNTINTED);
        break;
    }
}

struct PageZoom {
    int on;
    float x, y, factor;
    int clip[4];
};

static void SetupZoom(MenuScreen *screen, MenuFrame *frame, MenuPage *page, PageZoom *z)
{
    memset(z, 0, sizeof(*z));
    // Written as a negated comparison, so a zoom that is not a number is refused as well. The
    // zeroed result then reads as zoom off.
    if (!(page->zoom > 1) || !page->zoomframe || !M_Scaled2D())
        return;
    int realh = frame->free[3];
    int H = 0;
    if (!page->autoscroll) {
        // The margin that centres the zoomed content: a frame 480 high with zoomheight 200 and
        // zoom 2 gives (480 - 400) / 2 = 40. Content taller than the frame gets 0, not a negative
        // margin.
        H = (realh - M_IntFromFloat((float)page->zoomheight * page->zoom)) / 2;
        H = H > 0 ? H : 0;
    }
    float X = (float)(frame->free[0] + screen->offsetx), Y = (float)(frame->free[1] + screen->offsety);
    // Chosen so that the frame's corner stays put after scaling: X 100 at zoom 2 gives -50, and
    // (100 - 50) * 2 is 100 again. For Y 0 and a margin of 40 the offset is 20, which doubles to
    // 40, the wanted start.
    page->zoomx = (int)floorf(X / page->zoom - X + 0.5f);
    page->zoomy = (int)floorf((Y + (float)H) / page->zoom - Y + 0.5f);
    z->on = 1;
    z->factor = page->zoom;
    z->x = (float)page->zoomx;
    z->y = (float)page->zoomy;
    z->clip[0] = (int)X;
    z->clip[1] = (int)Y;
    z->clip[2] = page->zoomframe->free[2];
    z->clip[3] = M_IntFromFloat((float)(realh - H) / page->zoom);
}

static void AutoScroll(MenuScreen *screen, MenuFrame *frame, MenuPage *page)
{
    if (!page->autoscroll)
        return;
    // How far the padded content overhangs the frame: pad 8, content 600 and frame height 400
    // leave 216. Content that fits does not scroll.
    int range = 2 * frame->pad + page->contentheight - frame->free[3];
    if (range <= 0)
        return;
    float t = (float)(M_TimeMs() - screen->timeoutstart) / 1000.0f * page->autospeed * 10.0f;
    // autospeed counts tens of units a second, so 2 gives 100 after five seconds. The scroll wraps
    // at range; for a negative speed the remainder is negative too, and -30 with range 216 becomes
    // 186, running backwards from the end.
    int s = M_IntFromFloat(t) % range;
    page->scroll = s < 0 ? s + range : s;
}

// Draws one widget at its content position unless it lies wholly outside the view.
static void DrawWidget(MenuPage *page, MenuWidget *w, const int area[4], int pad)
{
    CmdServerScope server(w->server != 0);  // what a server's widget sets or asks, it does with its rights
    if ((w->flags & WF_BOLTED) && !w->boltvalid)
        M_BoltedWidgetPos(page, w);
    // Runs before the position is read and before culling, so a change made here counts in this
    // frame, and widgets out of view are updated as well.
    if (w->cls->update)
        w->cls->update(page, w);
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    int bx = x - w->borderwidth, by = y - w->borderwidth;
    int bw = M_WidgetWidth(w), bh = M_WidgetHeight(w);
    // Only the vertical extent is tested, against the area less its pad. With the area's top at
    // 100 and pad 8, a widget whose bottom is at 108 is skipped, one ending at 109 is drawn.
    if (!(w->flags & WF_OUTSIDE_LAYOUT) && (by + bh <= area[1] + pad || by >= area[1] + area[3] - pad))
        return;
    // Cleared for each frame, so the class's draw must set it again whenever it takes over the
    // border.
    w->flags &= ~WF_OWNBORDER;
    if (w->chromerole && M_ChromeDrawsWidget(page, w))
        return;
    if (w->cls->draw)
        w->cls->draw(page, w, x, y);
    if ((w->flags & WF_BORDER) && !(w->flags & WF_OWNBORDER))
        M_DrawFrameBorder(bx, by, bw, bh, w->borderwidth, w->borderline, w->bordercolor, 0, 0);
}

void M_DrawPage(MenuScreen *screen, MenuFrame *frame, MenuPage *page)
{
    int a[4] = {screen->offsetx + frame->free[0], screen->offsety + frame->free[1], frame->free[2], frame->free[3]};
    // A global page keeps its own frame's corner but takes the size of the screen's first frame.
    if (page->global && screen->numframes > 0) {
        a[2] = screen->frames[0]->rect[2];
        a[3] = screen->frames[0]->rect[3];
    }
    memcpy(page->drawrect, a, sizeof(a));
    int e[4] = {a[0], a[1], a[2], a[3]};
    if (!frame->chrome)
        M_ExtendToEdges(screen, &e[0], &e[1], &e[2], &e[3]);
    // The wider clip holds for the backdrop only; models and widgets are then confined to the
    // page's own rectangle.
    if (memcmp(a, e, sizeof(a)) != 0)
        M_SetClip(e[0], e[1], e[2], e[3]);
    M_DrawBackdrop(page, e[0], e[1], e[2], e[3], a[0], a[1], a[2], a[3]);
    M_SetClip(a[0], a[1], a[2], a[3]);
    M_DrawPageModels(page);
    if (screen->chrome && strcasecmp(frame->name, "topic") == 0) {
        // The topic is drawn without the page's clip, which is put back at once for the widgets.
        M_ResetClip();
        M_DrawChromeTopic(screen, frame, page);
        M_SetClip(a[0], a[1], a[2], a[3]);
    }
    AutoScroll(screen, frame, page);
    PageZoom z;
    SetupZoom(screen, frame, page, &z);
    int zoomed = 0;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        int bolted = (w->flags & WF_BOLTED) != 0;
        // Bolted widgets are drawn unzoomed and the others zoomed. Since list order must hold, the
        // state is switched where the kind changes between neighbours, and in both directions the
        // zoom is set before the clip.
        if (z.on && !bolted && !zoomed) {
            M_SetPageZoom(z.x, z.y, z.factor);
            M_SetClip(z.clip[0], z.clip[1], z.clip[2], z.clip[3]);
            zoomed = 1;
        } else if (z.on && bolted && zoomed) {
            M_ResetPageZoom();
            M_SetClip(a[0], a[1], a[2], a[3]);
            zoomed = 0;
        }
        DrawWidget(page, w, a, frame->pad);
    }
    if (zoomed)
        M_ResetPageZoom();
    // Stored again, so that drawrect holds this area after drawing, whatever the widgets' code did
    // with the page.
    memcpy(page->drawrect, a, sizeof(a));
    M_ResetClip();
}

void M_DrawMenuFrame(MenuScreen *screen, MenuFrame *frame)
{
    int boxed = M_DrawChromeBox(screen, frame);
    MenuPage *page = M_CurrentPage(frame);
    if (page)
        M_DrawPage(screen, frame, page);
    // A frame whose chrome box was drawn gets no border of its own.
    if (!frame->bordered || boxed)
        return;
    int x = frame->rect[0] + screen->offsetx, y = frame->rect[1] + screen->offsety;
    int w = frame->rect[2], h = frame->rect[3];
    if (!frame->chrome)
        M_ExtendToEdges(screen, &x, &y, &w, &h);
    // The ring is filled only when the frame has no page.
    M_DrawFrameBorder(x, y, w, h, frame->pad, frame->linewidth, frame->linecolor, !page, frame->fillcolor);
}

MenuWidget *M_WidgetAt(MenuScreen *screen, MenuFrame *frame, MenuPage *page)
{
    int inside = page->global || M_PointerInPageArea(screen, frame);
    MenuWidget *found = nullptr;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *w = page->widgets[i];
        // The loop visits the whole list even with the pointer outside, because old hover marks
        // must be cleared.
        w->flags &= ~WF_HOVER;
        if (!inside)
            continue;
        int x, y;
        M_WidgetPos(page, w, &x, &y);
        int left = x - w->borderwidth, top = y - w->borderwidth;
        // The hit box is taken without xoff and yoff, though DrawWidget draws at the position as
        // given, so a widget that shifts does not slip from under the pointer.
        if (!(w->flags & WF_BOLTED)) {
            left -= w->xoff;
            top -= w->yoff;
        }
        float px = menus.pointerx, py = menus.pointery;
        M_PointerInPage(page, w, &px, &py);
        if (px >= (float)left && px <= (float)(left + M_WidgetWidth(w) - 1) && py >= (float)top &&
            py <= (float)(top + M_WidgetHeight(w) - 1)) {
            // Inactive widgets are marked as hovered too, but only an active one can become the
            // page's hover widget.
            w->flags |= WF_HOVER;
            if (w->flags & WF_ACTIVE)
                found = w;
        }
    }
    page->hover = found;
    return found;
}

// Tells whether any part of the widget shows between the frame's pads; one that merely touches the
// edge does not count. A widget outside the layout, or without a page or frame, counts as in view.
int M_WidgetInView(MenuWidget *w)
{
    if (w->flags & WF_OUTSIDE_LAYOUT)
        return 1;
    MenuPage *page = w->page;
    if (!page || !page->frame)
        return 1;
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    y -= w->yoff + w->borderwidth;
    int oy = page->screen ? page->screen->offsety : 0;
    const MenuFrame *f = page->frame;
    int top = oy + f->free[1] + f->pad, bottom = oy + f->free[1] + f->free[3] - f->pad;
    return top < y + M_WidgetHeight(w) && y < bottom;
}
