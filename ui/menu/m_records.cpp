// The menu records: sizes, lookups, freeing in ownership order, and the menu command queue.
#include "ui/menu/m_records.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_models.h"

// Builds, measures and tears down the tree the menus are made of: a screen owns its frames, a
// frame its pages, a page its widgets and key bindings. Freeing runs down that tree, so a parent
// record is still valid while its children go. Widgets freed through their page are first erased
// from the shared manager state and from the screen's selections. Queued commands live in that
// same state until they are released or cleared.
MenuState menus;

// Scaled size plus borders in 64 bits, clamped: a hostile page gets a huge widget, never a
// negative one or an overflow.
static int Extent(int32_t size, float scale, int32_t border)
{
    // Width 100 at scale 1.5 with border 2 gives 150 + 4 = 154.
    double scaled = (double)((float)size * scale);
    // NaN passes every range comparison, and converting it to an integer is undefined, so it
    // becomes 0 first.
    if (scaled != scaled)
        scaled = 0;
    // The clamp comes before the cast, because a double outside the range of long long has no
    // defined conversion.
    scaled = scaled < -M_EXTENT_MAX ? -M_EXTENT_MAX : scaled > M_EXTENT_MAX ? M_EXTENT_MAX : scaled;
    long long extent = (long long)scaled + 2LL * border;
    return (int)(extent < -M_EXTENT_MAX ? -M_EXTENT_MAX : extent > M_EXTENT_MAX ? M_EXTENT_MAX : extent);
}

int M_WidgetWidth(const MenuWidget *widget)
{
    return Extent(widget->width, widget->scale, widget->borderwidth);
}

int M_WidgetHeight(const MenuWidget *widget)
{
    return Extent(widget->height, widget->scale, widget->borderwidth);
}

MenuFrame *M_FindFrame(MenuScreen *screen, const char *name)
{
    if (!screen || !name)
        return nullptr;
    // Names match without regard to case, and the first match wins.
    for (int i = 0; i < screen->numframes; i++)
        if (screen->frames[i] && strcasecmp(screen->frames[i]->name, name) == 0)
            return screen->frames[i];
    return nullptr;
}

uint32_t M_TintValue(MenuScreen *screen, const char *text)
{
    if (!text)
        return 0;
    if (screen)
        for (MenuTint *t = screen->tints; t; t = t->next)
            if (strcmp(t->name, text) == 0)
                return t->value;
    // Base 0 takes the radix from the prefix: "0x10" gives 16, "010" gives 8, "10" gives 10. An
    // unknown name with no leading digits gives 0.
    return (uint32_t)strtoul(text, nullptr, 0);
}

void M_MarkFocusDirty(MenuScreen *screen)
{
    if (screen)
        screen->focusdirty = 1;
}

int M_PageViewHeight(const MenuPage *page)
{
    if (!page->frame)
        return 0;
    // The padding counts on both sides: a free height of 480 with pad 8 leaves 464. Nothing here
    // stops a small frame from giving a negative result.
    return page->frame->free[3] - 2 * page->frame->pad;
}

int M_PageViewWidth(const MenuPage *page)
{
    if (!page->frame)
        return 0;
    return page->frame->free[2] - 2 * page->frame->pad - page->reserveright;
}

MenuScreen *M_NewScreen(const char *name, int x, int y, int w, int h)
{
    MenuScreen *s = (MenuScreen *)Z_Malloc(sizeof(MenuScreen));
    Com_strlcpy(s->name, name ? name : "", sizeof(s->name));
    s->scale = 1.0f;
    s->ready = 1;
    s->cursor = 1;
    s->focusindex = -1;
    s->tipcolor = 0xff000000u;
    s->tipbackcolor = 0xffffa0a0u;
    Com_strlcpy(s->tipfont, "small", sizeof(s->tipfont));
    MenuFrame *f = (MenuFrame *)Z_Malloc(sizeof(MenuFrame));
    Com_strlcpy(f->name, "default", sizeof(f->name));
    f->screen = s;
    f->fillcolor = 0xff000000u;
    // With no child frames yet, the free area is the whole rectangle.
    f->rect[0] = f->free[0] = x;
    f->rect[1] = f->free[1] = y;
    f->rect[2] = f->free[2] = w;
    f->rect[3] = f->free[3] = h;
    s->frames[0] = f;
    s->numframes = 1;
    return s;
}

void M_FreeKeyBindings(MenuKeyBinding *list)
{
    while (list) {
        MenuKeyBinding *next = list->next;
        Z_Free(list->command);
        Z_Free(list->elsecommand);
        Z_Free(list);
        list = next;
    }
}

void M_FreeWidget(MenuWidget *widget)
{
    if (!widget)
        return;
    // The class hook runs while the widget is still intact and takes over typedata; without a
    // hook, typedata is freed as one plain block.
    if (widget->cls && widget->cls->free)
        widget->cls->free(widget);
    else
        Z_Free(widget->typedata);
    M_FreeKeyBindings(widget->keys);
    Z_Free(widget->tip);
    Z_Free(widget->text);
    Z_Free(widget);
}

// Nothing the manager holds may point at a freed widget.
static void ForgetWidget(MenuPage *page, MenuWidget *widget)
{
    if (menus.capture == widget)
        menus.capture = nullptr;
    if (menus.tipwidget == widget)
        menus.tipwidget = nullptr;
    if (menus.hoverwidget == widget)
        menus.hoverwidget = nullptr;
    MenuScreen *s = page->screen;
    if (!s)
        return;
    for (MenuWidget *&sel : s->selections)
        if (sel == widget)
            sel = nullptr;
    // The focus list is not edited here, only marked out of date.
    if (s->focuslist)
        s->focusdirty = 1;
}

// The page's widgets array is left alone: a widget already in it must be taken out by the caller,
// or M_FreePage would free it again.
void M_DiscardWidget(MenuPage *page, MenuWidget *widget)
{
    if (page && widget)
        ForgetWidget(page, widget);
    M_FreeWidget(widget);
}

void M_FreePage(MenuPage *page)
{
    if (!page)
        return;
    for (int i = 0; i < page->numwidgets; i++) {
        ForgetWidget(page, page->widgets[i]);
        M_FreeWidget(page->widgets[i]);
    }
    M_FreePageModels(page);  // after the widgets, whose model class only forgets its record
    M_FreeKeyBindings(page->keys);
    Z_Free(page->widgets);
    Z_Free(page->zoomframe);
    Z_Free(page);
}

void M_FreeScreen(MenuScreen *screen)
{
    if (!screen)
        return;
    for (int i = 0; i < screen->numframes; i++) {
        MenuFrame *f = screen->frames[i];
        if (!f)
            continue;
        // Pages go before the frame and screen records, since forgetting their widgets still
        // writes to the screen.
        for (int p = 0; p < f->numpages; p++)
            M_FreePage(f->pages[p]);
        Z_Free(f);
    }
    while (screen->tints) {
        MenuTint *next = screen->tints->next;
        Z_Free(screen->tints);
        screen->tints = next;
    }
    while (screen->translates) {
        MenuTranslate *next = screen->translates->next;
        Z_Free(screen->translates);
        screen->translates = next;
    }
    Z_Free(screen->timeoutcmd);
    Z_Free(screen->focuslist);
    Z_Free(screen);
}

void M_QueueCommand(const char *text, int force)
{
    M_QueueCommands(text, force);
}

void M_RunCommandQueue(void)
{
    // The count is taken once, so commands queued while these are released don't lengthen this
    // run.
    for (int count = menus.queuecount; count > 0; count--)
        M_ReleaseQueuedCommand();  // in order, each with the mark it was queued with
}

// Drops the waiting commands without running them.
void M_ClearCommandQueue(void)
{
    for (int i = 0; i < menus.queuecount; i++) {
        Z_Free(menus.queue[i]);
        menus.queue[i] = nullptr;
    }
    menus.queuecount = 0;
}
