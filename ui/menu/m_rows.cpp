// Row drawing and the small helpers every widget class shares.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/platform/input_sdl.h"
#include "core/common.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_rows.h"

// Draws the rows that menu widgets share and supplies the small helpers around them: colours,
// padding, split widths, comma lists and chrome roles. A row's colours are settled first, from the
// hover and disabled state, and then its text is drawn under a clip that is restored before the
// function returns. The split that the width helper stores in a widget is what both drawing
// functions later use to place the label and value.
static const int M_COMMA_LIST_MAX = 255;
static const uint32_t M_ALPHA_MASK = 0xFF000000u;

// While the menus are drawing, time comes from the stored clock, so everything timed through here
// in one pass agrees as long as that clock holds still.
int M_TimeMs(void)
{
    return menus.drawing ? menus.clock : Sys_TimeMillis();
}

// Darkens each colour channel to 82%, rounded down, and keeps the alpha: 0xFFFFFFFF becomes
// 0xFFD1D1D1.
MenuColour M_ShadeColor(MenuColour colour)
{
    MenuColour out = colour & M_ALPHA_MASK;
    for (int shift = 0; shift < 24; shift += 8)
        out |= (MenuColour)((int)(((colour >> shift) & 0xFF) * 0.82f)) << shift;
    return out;
}

static MenuColour WithAlpha(MenuColour colour, uint32_t alpha)
{
    return (colour & ~M_ALPHA_MASK) | (alpha << 24);
}

// Touch input gets taller rows: a font height of 16 gives 11 of padding with touch and 6 without.
int M_RowPadding(const MenuWidget *widget)
{
    int height = M_FontHeight(widget->font);
    return IN_TouchEnabled() ? height * 7 / 10 : height * 4 / 10;
}

// The right edge of the page's view, where rows are clipped.
static int ViewRight(const MenuPage *page)
{
    const MenuFrame *frame = page->frame;
    int offset = page->screen ? page->screen->offsetx : 0;
    return offset + (frame ? frame->free[0] + frame->pad : 0) + M_PageViewWidth(page);
}

void M_DrawLabelValue(MenuPage *page, MenuWidget *widget, int x, int y, const char *label, const char *value,
                      int blink, int disabled)
{
    int active = (widget->flags & WF_HOVER) && !disabled;
    MenuColour valueColour = active ? widget->atint : widget->tint;
    MenuColour labelColour = (widget->flags & WF_NOSHADE) ? valueColour : M_ShadeColor(valueColour);
    // The alpha climbs from 0 to 255 and drops back every 256 ms, so the value fades in
    // repeatedly.
    if (blink)
        valueColour = WithAlpha(valueColour, (uint32_t)(M_TimeMs() - 128) & 0xFF);
    // Comes after the blink so that a disabled row stays evenly faint.
    if (disabled)
        labelColour = valueColour = WithAlpha(widget->tint, 0x60);

    int fontHeight = M_FontHeight(widget->font);
    int labelWidth = M_StringWidth(label, widget->font);
    // Tabbed rows clip the label at the second tab stop, so a long one cannot run into the value.
    // They return before the hover bar is drawn and show hover by colour alone.
    if (widget->flags & WF_TAB) {
        int column = page->numtabs >= 2 ? page->tabs[1] : 0;
        M_ClipRight(x + column);
        M_DrawString(x, y, label, labelColour, widget->font, 0);
        M_RestoreClip();
        M_ClipRight(ViewRight(page));
        M_DrawString(x + column, y, value, valueColour, widget->font, 0);
        M_RestoreClip();
        return;
    }
    M_ClipRight(ViewRight(page));
    if (active)
        M_FillRect(x, y, widget->width, fontHeight, widget->btint);
    // With a font height of 16, the label ends 10 left of the split and the value starts 10 right
    // of it. Without a split the value follows the label directly.
    if (widget->split > 0) {
        M_DrawString(x + widget->split - labelWidth - fontHeight / 2 - 2, y, label, labelColour, widget->font, 0);
        M_DrawString(x + widget->split + fontHeight / 2 + 2, y, value, valueColour, widget->font, 0);
    } else {
        M_DrawString(x, y, label, labelColour, widget->font, 0);
        M_DrawString(x + labelWidth, y, value, valueColour, widget->font, 0);
    }
    M_RestoreClip();
}

void M_DrawSplitRow(MenuPage *page, MenuWidget *widget, int x, int y, const char *label, const char *value,
                    int disabled)
{
    static const char left[] = "\xAB", right[] = "\xBB";
    int active = (widget->flags & WF_HOVER) && !disabled;
    MenuColour valueColour = active ? widget->atint : widget->tint;
    MenuColour labelColour = (widget->flags & WF_NOSHADE) ? valueColour : M_ShadeColor(valueColour);
    MenuColour arrowColour = WithAlpha(valueColour, active ? 0xFF : 0x90);
    if (disabled)
        labelColour = valueColour = arrowColour = WithAlpha(widget->tint, 0x60);

    M_ClipRight(ViewRight(page));
    if (active)
        M_FillRect(x, y, widget->width, widget->height, widget->btint);
    int fontHeight = M_FontHeight(widget->font);
    int line = y + (widget->height - fontHeight) / 2;
    M_DrawString(x + widget->split - M_StringWidth(label, widget->font) - fontHeight / 2 - 2, line, label,
                 labelColour, widget->font, 0);
    int l = x + widget->split + fontHeight / 2 + 2;
    M_DrawString(l, line, left, arrowColour, widget->font, 0);
    M_DrawString(x + widget->width - M_StringWidth(left, widget->font), line, right, arrowColour, widget->font, 0);
    // Centres the value between the left arrow's start and the row's right edge: for 120, 300 and
    // a value 40 wide, it starts at 190.
    M_DrawString((x + widget->width + l - M_StringWidth(value, widget->font)) / 2, line, value, valueColour,
                 widget->font, 0);
    M_RestoreClip();
}

// Widens the split to fit the longer text but never narrows it for shorter text; only a positive
// available width can shrink it. The result is always twice the stored split: font height 16 and
// texts of 100 and 60 give split 110 and width 220, while 151 available gives 75 and 150.
int M_SplitWidth(MenuWidget *widget, int labelwidth, int valuewidth, int available)
{
    int need = M_FontHeight(widget->font) / 2 + (labelwidth > valuewidth ? labelwidth : valuewidth) + 2;
    if (widget->split < need)
        widget->split = need;
    if (available <= 0 || available >= 2 * widget->split)
        return 2 * widget->split;
    widget->split = available / 2;
    return available & ~1;
}

// Text past 255 characters is cut. Empty items are kept, so "a,,b" gives three strings and null or
// empty text gives one empty string. The caller owns the result and releases it with
// M_FreeStrings, passing the same count.
void M_SplitCommaList(const char *text, char ***items, int *count)
{
    char buffer[M_COMMA_LIST_MAX + 2];
    Com_strlcpy(buffer, text ? text : "", M_COMMA_LIST_MAX + 1);
    // The added comma ends the last item too, so the loop needs no special case; the buffer's two
    // spare bytes hold it and the terminator.
    strcat(buffer, ",");

    int capacity = 8, n = 0;
    char **list = (char **)Z_Malloc((int)(sizeof(char *) * capacity));
    for (char *start = buffer, *comma; (comma = strchr(start, ',')) != nullptr; start = comma + 1) {
        *comma = 0;
        if (n == capacity) {
            char **grown = (char **)Z_Malloc((int)(sizeof(char *) * capacity * 2));
            memcpy(grown, list, sizeof(char *) * capacity);
            Z_Free(list);
            list = grown;
            capacity *= 2;
        }
        list[n++] = CopyString(start);
    }
    *items = list;
    *count = n;
}

void M_FreeStrings(char **items, int count)
{
    if (!items)
        return;
    for (int i = 0; i < count; i++)
        Z_Free(items[i]);
    Z_Free(items);
}

int M_KeyToBindings(MenuPage *, MenuWidget *, int)
{
    return 1;
}

struct ChromeRoleRow {
    const char *name;
    int role;
};
static const ChromeRoleRow chrome_roles[] = {
    {"null_header", 2}, {"null_ticker_tape", 3}, {"null_home_page", 5}, {"null_game", 6},
    {"null_help", 7},   {"null_back", 4},        {"null_arrow_deploy", 8},
};
static const char CHROME_TAB_PREFIX[] = "null_tab";
// Puts tab roles at 17 and up, clear of the table's 2 to 8 and the fallback 1.
static const int CHROME_TAB_BASE = 16;

static int ChromeRole(const char *name)
{
    for (const ChromeRoleRow &row : chrome_roles)
        if (strcasecmp(row.name, name) == 0)
            return row.role;
    size_t n = sizeof(CHROME_TAB_PREFIX) - 1;
    // Requires a digit right after the prefix: "null_tab3" gives 19, while "null_tab" and
    // "null_tab0" fall through to 1.
    if (strncasecmp(name, CHROME_TAB_PREFIX, n) == 0 && name[n] >= '0' && name[n] <= '9') {
        int tab = atoi(name + n);
        if (tab >= 1)
            return tab + CHROME_TAB_BASE;
    }
    return 1;
}

// A null or unknown name still marks the widget as bolted, with role 1 and no model.
int M_SetChromeRole(RmfParser *, MenuWidget *widget, const char *name)
{
    widget->chromerole = ChromeRole(name ? name : "");
    widget->flags |= WF_BOLTED;
    widget->boltmodel = nullptr;
    widget->boltpart = 0;
    return 1;
}

// Works in place, so the text must be writable; bytes outside a to z stay as they are.
void M_UpperCase(char *text)
{
    for (; *text; text++)
        if (*text >= 'a' && *text <= 'z')
            *text = (char)(*text - 'a' + 'A');
}
