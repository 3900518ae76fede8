// The list widget: one item of a set, chosen by index, bit, number or match text, with its
// file, display-mode and audio-device item sources.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// Lets the player step through a row of text items and keeps the choice in a cvar, or in the
// widget itself when there is none. Items come from the page's comma list or from files, display
// modes or audio devices, the last three filling a parallel array of match texts. M_ListIndex
// turns the cvar into an index and WriteIndex turns an index back into a cvar value, and the two
// must treat bit, match and number lists alike. A key press reads the index, steps it with
// wrapping, writes it and reads it again to learn whether the change took hold.
typedef char Params[RMF_TOKEN_MAX];
static const int M_LIST_BITS = 32;
static const int M_DEVICE_ITEM_MAX = 4092;  // characters of a device name tried when shortening
static const int M_DEVICE_BUFFER = 4096;
static const int M_FILE_PATTERN_MAX = 127;
static const int M_FILE_ITEM_MAX = 63;
static const char M_DEVICE_PREFIX[] = "OpenAL Soft on ";
static const uint32_t M_FLAG_DIRECTORY = 8;  // FS_ListFiles: leave directories out

// A latched cvar counts as locked once the client is past the connecting state; the row is then
// drawn disabled and ListKey ignores it. No cvar means not locked.
int M_CvarLocked(const Cvar *cvar)
{
    return cvar && (cvar->flags & CVAR_LATCH) && cls.state > ca_connecting;
}

// Replaces the top byte and keeps the other three: 0xff202020 with alpha 0x80 becomes 0x80202020.
// Bits of alpha above the low eight are shifted out.
MenuColour M_WithAlpha(MenuColour colour, uint32_t alpha)
{
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

// out must have room for M_NAME_MAX characters, since both copies are bounded by that size and not
// by the caller's.
void M_MenuPicPath(char *out, const char *name)
{
    Com_strlcpy(out, "pics/menus/", M_NAME_MAX);
    Com_strlcat(out, name, M_NAME_MAX);
}

static MenuList *List(const MenuWidget *w) { return (MenuList *)w->typedata; }

// ---------------------------------------------------------------- index

static uint32_t CvarBits(const Cvar *cvar)
{
    // Through int64 so values past 2^31 keep their low bits; NaN and huge values give 0.
    float v = cvar->value;
    return (v > -9.2e18f && v < 9.2e18f) ? (uint32_t)(int64_t)v : 0;
}

// The kinds are tried in a fixed order: the stored index without a cvar, then a bit, then match
// text, then a plain number. A bit list can only give 0 or 1, even if it also has match texts.
int M_ListIndex(const MenuWidget *widget)
{
    const MenuList *l = List(widget);
    const Cvar *cvar = widget->cvar;
    if (!cvar)
        return l->index;
    if (l->bit >= 0)
        return (int)((CvarBits(cvar) >> l->bit) & 1u);
    if (l->matches) {
        for (int i = 0; i < l->nummatches; i++)
            if (strcasecmp(l->matches[i], cvar->string) == 0)
                return i;
        // A cvar text that fits no match value shows the first item.
        return 0;
    }
    int index = M_IntFromFloat(cvar->value);
    if (index < 0)
        index = 0;
    // The upper limit comes last, so an empty list gives -1. Callers test for that before they
    // index the items.
    if (index > l->numitems - 1)
        index = l->numitems - 1;
    return index;
}

// With WF_TAB the value starts at the page's second tab stop, whatever the label's length; a page
// with fewer than two stops gives 0.
static int LabelWidth(MenuPage *page, MenuWidget *w)
{
    const MenuList *l = List(w);
    if (w->flags & WF_TAB)
        return page->numtabs >= 2 ? page->tabs[1] : 0;
    return M_StringWidth(l->label ? l->label : "", w->font);
}

// The item a step lands on is made from the value it stepped from, as every step is.
static void WriteIndex(const MenuList *l, const Cvar *cvar, int index, bool step)
{
    // The bit test matches the order in M_ListIndex: a bit list writes a number even when it has
    // match texts.
    if (l->matches && l->bit < 0) {
        // The match array can be shorter than the item array, so an index without a match value
        // leaves the cvar alone.
        if (index < 0 || index >= l->nummatches)
            return;
        if (step)
            M_StepCvar(cvar->name, l->matches[index]);
        else
            M_SetCvar(cvar->name, l->matches[index]);
        return;
    }
    float value = (float)index;
    if (l->bit >= 0) {
        uint32_t bits = CvarBits(cvar);
        // Only this list's bit changes, so several lists can share one cvar. With bit 3 and a
        // value of 5, index 1 writes 13 and index 0 writes 5.
        bits = index ? bits | (1u << l->bit) : bits & ~(1u << l->bit);
        // Going through int32_t makes bit 31 a negative number: 0x80000000 is written as
        // -2147483648, which CvarBits turns back into the same bits.
        value = (float)(int32_t)bits;
    }
    if (step)
        M_StepCvarValue(cvar->name, value);
    else
        M_SetCvarValue(cvar->name, value);
}

// Stores the index, writes the cvar if there is one, and measures the row again for the new item.
void M_ListSetIndex(MenuPage *page, MenuWidget *widget, int index, bool step)
{
    MenuList *l = List(widget);
    l->index = index;
    if (const Cvar *cvar = widget->cvar)
        WriteIndex(l, cvar, index, step);
    // A split row keeps a fixed width of two halves. Any other row is as wide as its label and
    // current item, so a centred or right-aligned one has to be moved after each change.
    if (widget->split > 0) {
        widget->width = 2 * widget->split;
    } else {
        const char *item = index >= 0 && index < l->numitems ? l->items[index] : "";
        widget->width = LabelWidth(page, widget) + M_StringWidth(item, widget->font);
    }
    l->indexknown = 1;
    if (widget->align == M_ALIGN_CENTRE || widget->align == M_ALIGN_RIGHT)
        M_RealignWidget(page, widget);
}

// ---------------------------------------------------------------- item sources

static int FindItem(const MenuList *l, const char *text)
{
    for (int i = 0; i < l->numitems; i++)
        if (strcasecmp(l->items[i], text) == 0)
            return i;
    return -1;
}

// Grows both arrays by one: items and match values stay in step.
static void Append(MenuList *l, const char *item, const char *match)
{
    char **items = (char **)Z_Malloc((int)(sizeof(char *) * (size_t)(l->numitems + 1)));
    char **matches = (char **)Z_Malloc((int)(sizeof(char *) * (size_t)(l->nummatches + 1)));
    if (l->items)
        memcpy(items, l->items, sizeof(char *) * (size_t)l->numitems);
    if (l->matches)
        memcpy(matches, l->matches, sizeof(char *) * (size_t)l->nummatches);
    // The old arrays are released only after their pointers have been copied; the strings
    // themselves carry on in the new arrays.
    Z_Free(l->items);
    Z_Free(l->matches);
    items[l->numitems++] = CopyString(item);
    matches[l->nummatches++] = CopyString(match);
    l->items = items;
    l->matches = matches;
}

// Changes ASCII letters only and stops before end, so other bytes keep their value.
static void UpperCaseUpTo(char *text, char *end)
{
    for (; text < end; text++)
        if (*text >= 'a' && *text <= 'z')
            *text = (char)(*text - 'a' + 'A');
}

// Fills the list with the files that fit dir, name and ext, using the same text as item and match
// value. For dir "demos" and ext "dem", "demos/old/run.dem" becomes "OLD/run", or "OLD/RUN" when
// the second listing, made with FS_FLAG_INPAK, holds it too.
void M_FileListSource(MenuList *l, const char *dir, const char *name, const char *ext)
{
    // The extension is cut from the shown names only when it is given, does not start with a dot
    // and has no wildcard.
    int strip = ext[0] && ext[0] != '.' && !strchr(ext, '*');
    // The file source replaces what the list held, while the mode and device sources add to it.
    M_FreeStrings(l->items, l->numitems);
    M_FreeStrings(l->matches, l->nummatches);
    l->items = l->matches = nullptr;
    l->numitems = l->nummatches = 0;

    char pattern[M_FILE_PATTERN_MAX + 1];
    if (ext[0])
        snprintf(pattern, sizeof(pattern), "%s/%s.%s", dir, name, ext);
    else
        snprintf(pattern, sizeof(pattern), "%s/%s", dir, name);
    StringList all, inpak;
    StringList_Init(&all, 0);
    StringList_Init(&inpak, 0);
    FS_ListFiles(&all, pattern, 0, M_FLAG_DIRECTORY);
    if (all.count)
        FS_ListFiles(&inpak, pattern, FS_FLAG_INPAK, M_FLAG_DIRECTORY);

    size_t dirlen = strlen(dir);
    for (int i = 0; i < all.count; i++) {
        const char *full = all.items[i];
        const char *shown = full;
        // The slash test keeps a directory that merely begins with the same letters from losing
        // part of its name.
        if (dirlen && strncasecmp(full, dir, dirlen) == 0 && full[dirlen] == '/')
            shown += dirlen + 1;
        char text[M_FILE_ITEM_MAX + 1];
        Com_strlcpy(text, shown, sizeof(text));
        if (StringList_Find(&inpak, nullptr, full) < inpak.count) {
            UpperCaseUpTo(text, text + strlen(text));
        } else if (char *slash = strrchr(text, '/')) {
            UpperCaseUpTo(text, slash + 1);
        }
        if (strip)
            if (char *dot = strrchr(text, '.'))
                *dot = 0;
        // The comparison ignores case, so names that differ only in case, or only in a stripped
        // extension, give one item; the first listed stays.
        if (FindItem(l, text) < 0)
            Append(l, text, text);
    }
    StringList_Free(&all);
    StringList_Free(&inpak);
}

// Adds a mode to a list sorted by area without disturbing its direction, and does nothing if the
// mode is there. Both arrays need room for one more entry, which the caller checks. Putting
// 1600x900 between 1920x1080 and 1280x720 finds a descending list and takes index 1.
static void InsertMode(int *widths, int *heights, int *count, int w, int h)
{
    int n = *count;
    for (int i = 0; i < n; i++)
        if (widths[i] == w && heights[i] == h)
            return;
    // The direction is judged from the first and last areas; with fewer than two modes the list
    // counts as ascending.
    int descending = n > 1 && widths[0] * heights[0] > widths[n - 1] * heights[n - 1];
    int area = w * h, at = n;
    for (int i = 0; i < n; i++) {
        int a = widths[i] * heights[i];
        // An equal area does not stop the search, so the new mode goes after those of the same
        // area.
        if (descending ? a < area : a > area) {
            at = i;
            break;
        }
    }
    // The source and target overlap, which memmove allows; at the end of the list it moves
    // nothing.
    memmove(widths + at + 1, widths + at, sizeof(int) * (size_t)(n - at));
    memmove(heights + at + 1, heights + at, sizeof(int) * (size_t)(n - at));
    widths[at] = w;
    heights[at] = h;
    *count = n + 1;
}

void M_VidModeListSource(MenuList *l)
{
    int widths[M_LIST_MAX_MODES], heights[M_LIST_MAX_MODES];
    int n = Window_ListModes(widths, heights, M_LIST_MAX_MODES);
    if (n < 0)
        n = 0;
    if (n > M_LIST_MAX_MODES)
        n = M_LIST_MAX_MODES;
    int w = 0, h = 0;
    Window_RunningSize(&w, &h);
    // Adding the running size lets the player find the size in use even if the window system does
    // not list it. It is left out when the arrays are full.
    if (M_IntFromFloat(Cvar_VariableValue("r_mode")) != -2 && w > 0 && h > 0 && n < M_LIST_MAX_MODES)
        InsertMode(widths, heights, &n, w, h);
    for (int i = 0; i < n; i++) {
        char text[32];
        snprintf(text, sizeof(text), "%dx%d", widths[i], heights[i]);
        Append(l, text, text);
    }
}

// Both buffers hold strings one after another, each ended by a zero byte, and are walked in step.
// The shown name without its prefix becomes the item, while the untouched device name becomes the
// match value and so reaches the cvar.
static void AudioDeviceSource(MenuList *l)
{
    static char names[M_DEVICE_BUFFER], shown[M_DEVICE_BUFFER];
    memset(names, 0, sizeof(names));
    memset(shown, 0, sizeof(shown));
    int n = Sys_EnumAudioDevices(names, shown, M_DEVICE_BUFFER);
    const char *name = names, *display = shown;
    const char *nameEnd = names + M_DEVICE_BUFFER, *shownEnd = shown + M_DEVICE_BUFFER;
    for (int i = 0; i < n && name < nameEnd && display < shownEnd; i++) {
        const char *item = display;
        size_t prefix = sizeof(M_DEVICE_PREFIX) - 1;
        if (strncasecmp(item, M_DEVICE_PREFIX, prefix) == 0)
            item += prefix;
        Append(l, item, name);
        // strnlen keeps the step within the buffer, and the loop ends once either pointer reaches
        // its buffer's end.
        name += strnlen(name, (size_t)(nameEnd - name)) + 1;
        display += strnlen(display, (size_t)(shownEnd - display)) + 1;
    }
    if (n > 0)
        l->devicelist = 1;
}

// ---------------------------------------------------------------- class operations

static int ListParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    MenuList *l = List(w);
    Params p[3];
    if (strcasecmp(kw, "atext") == 0) {
        RMF_ReadParams(parser, p, 1);
        Z_Free(l->label);
        l->label = CopyString(p[0]);
    } else if (strcasecmp(kw, "match") == 0) {
        RMF_ReadParams(parser, p, 1);
        M_FreeStrings(l->matches, l->nummatches);
        M_SplitCommaList(p[0], &l->matches, &l->nummatches);
        // The counts are compared as they stand now, so the items must be in place before this
        // keyword. A mismatch is reported but the list is kept.
        if (l->nummatches != l->numitems)
            RMF_Error(parser, "Different number of match parameters to list parameters");
    } else if (strcasecmp(kw, "bitmask") == 0) {
        RMF_ReadParams(parser, p, 1);
        // The unsigned remainder keeps the bit in 0 to 31, as a larger shift would be undefined:
        // "33" gives 1 and "-1" gives 31.
        l->bit = (int)((unsigned)atoi(p[0]) % M_LIST_BITS);
    } else if (strcasecmp(kw, "files") == 0) {
        RMF_ReadParams(parser, p, 3);
        M_FileListSource(l, p[0], p[1], p[2]);
    } else if (strcasecmp(kw, "vidmodes") == 0) {
        M_VidModeListSource(l);
    } else if (strcasecmp(kw, "snddevices") == 0) {
        AudioDeviceSource(l);
    } else {
        return 0;
    }
    return 1;
}

// Shortens a device name to fit: the longest "first n characters..." that fits, else one character.
static void ShortenItem(char **item, const char *font, int available)
{
    size_t len = strlen(*item);
    if (len <= 1 || M_StringWidth(*item, font) <= available)
        return;
    char text[M_DEVICE_ITEM_MAX + 4];
    Com_strlcpy(text, *item, M_DEVICE_ITEM_MAX + 1);
    len = strlen(text);
    // Each pass writes the dots one place further left and ends the string there. "Speakers" is
    // tried as "Speaker...", "Speake..." and so on to "S..."; the first character is not
    // overwritten, so "S" is left if none fits.
    for (size_t n = len - 1; n >= 1; n--) {
        memcpy(text + n, "...", 4);
        if (M_StringWidth(text, font) <= available) {
            Z_Free(*item);
            *item = CopyString(text);
            return;
        }
    }
    text[1] = 0;
    Z_Free(*item);
    *item = CopyString(text);
}

static int ListPlaced(RmfParser *parser, MenuWidget *w)
{
    MenuList *l = List(w);
    MenuPage *page = parser->page;
    if (l->numitems <= 0)
        return 0;
    int lw = LabelWidth(page, w);
    int viewable = M_PageViewWidth(page) - 2 * w->borderwidth;
    // Only device items are shortened. Their match values keep the full names, so the cvar still
    // gets a complete device name.
    if (l->devicelist)
        for (int i = 0; i < l->numitems; i++)
            ShortenItem(&l->items[i], w->font, viewable - lw);
    int widest = 0;
    for (int i = 0; i < l->numitems; i++) {
        int iw = M_StringWidth(l->items[i], w->font);
        if (iw > widest)
            widest = iw;
    }
    int extra = 0, fontHeight = M_FontHeight(w->font);
    if (w->split <= 0) {
        w->width = widest + lw;
    } else {
        // Room for two marks beside the item has to be part of the width before the half is worked
        // out.
        if (!(w->flags & WF_TAB))
            widest += 2 * M_StringWidth("\xAB  ", w->font);
        // Each half must hold the wider of label and item, plus the gap after the middle line that
        // ListStep also counts. A font height of 16 and a widest text of 100 need 110, so the row
        // is at least 220 wide.
        int need = fontHeight / 2 + (widest > lw ? widest : lw) + 2;
        if (w->split < need)
            w->split = need;
        // The view has the last word: a half made wide enough above is cut back if two of them
        // would not fit the page.
        if (viewable > 0 && viewable < 2 * w->split)
            w->split = viewable / 2;
        w->width = 2 * w->split;
        if (!(w->flags & WF_TAB))
            extra = M_RowPadding(w);
    }
    w->flags |= WF_ACTIVE;
    w->height = fontHeight + extra;
    return 1;
}

static int ListCleanup(MenuPage *page, MenuWidget *w)
{
    // Setting the index it has just read also writes the cvar back in range: a value of 7 in a
    // list of three becomes 2. Test mode skips this and leaves cvars alone.
    if (!page->testmode)
        M_ListSetIndex(page, w, M_ListIndex(w));
    return 1;
}

static void ListReshow(MenuPage *page, MenuWidget *w) { M_ListSetIndex(page, w, M_ListIndex(w)); }

static void ListDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    MenuList *l = List(w);
    // With a cvar the index is read at every draw, so a change made elsewhere shows at once.
    int index = w->cvar || !l->indexknown ? M_ListIndex(w) : l->index;
    const char *item = index >= 0 && index < l->numitems ? l->items[index] : "";
    const char *label = l->label ? l->label : "";
    // ListStep needs the place where the row was last drawn to tell which side of the value was
    // clicked.
    l->drawx = x;
    int disabled = M_CvarLocked(w->cvar);
    if (w->split <= 0 || (w->flags & WF_TAB))
        M_DrawLabelValue(page, w, x, y, label, item, 0, disabled);
    else
        M_DrawSplitRow(page, w, x, y, label, item, disabled);
}

static int ListStep(MenuPage *page, MenuWidget *w, int key)
{
    MenuList *l = List(w);
    if (key == K_MOUSE1 && w->split > 0 && !(w->flags & WF_TAB)) {
        float px = menus.pointerx, py = menus.pointery;
        M_PointerInPage(page, w, &px, &py);
        int left = l->drawx + w->split + M_FontHeight(w->font) / 2 + 2;
        // The first half of the value's column steps back and everything else, the label included,
        // steps forward. Drawn at 100 with split 110, width 220 and font height 16, the column
        // starts at 220 and x from 220 up to 270 goes back.
        return (float)left <= px && px < (float)((left + w->width + l->drawx) / 2) ? -1 : 1;
    }
    if (key == K_MOUSE1 || key == M_K_RIGHTARROW)
        return 1;
    if (key == M_K_MOUSE2 || key == K_LEFTARROW)
        return -1;
    return 0;
}

static int ListKey(MenuPage *page, MenuWidget *w, int key)
{
    MenuList *l = List(w);
    if (M_CvarLocked(w->cvar))
        return 0;
    int step = ListStep(page, w, key);
    if (!step)
        return 1;
    int before = M_ListIndex(w);
    // Steps wrap at both ends: in a list of three, 2 goes on to 0 and 0 goes back to 2.
    int next = before + step;
    if (next >= l->numitems)
        next = 0;
    if (next < 0)
        next = l->numitems - 1;
    M_ListSetIndex(page, w, next, true);
    // Reading the cvar again shows whether the write took hold. An unchanged index plays the
    // invalid sound, as also happens in a list of one item.
    l->index = M_ListIndex(w);
    CL_SoundStartLocal(l->index == before ? "menu/small/invalid.wav" : "menu/small/select.wav");
    return 1;
}

// The strings and label go before the struct that holds their pointers and counts, and typedata is
// cleared so that nothing reaches the freed list.
static void ListFree(MenuWidget *w)
{
    MenuList *l = List(w);
    if (l) {
        M_FreeStrings(l->items, l->numitems);
        M_FreeStrings(l->matches, l->nummatches);
        Z_Free(l->label);
    }
    Z_Free(l);
    w->typedata = nullptr;
}

static const MenuWidgetClass list_class = {"list",     ListParse, ListPlaced, ListCleanup, ListReshow,
                                           nullptr,    ListDraw,  ListKey,    nullptr,     ListFree};

int M_CreateList(RmfParser *parser)
{
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    MenuWidget *w = M_AllocWidget(parser, &list_class, 1);
    MenuList *l = (MenuList *)Z_Malloc(sizeof(MenuList));
    // Bit 0 is a real choice, so "no bit" has to be -1, set before the keywords are read. The
    // items are split before them too, because "match" compares its count with theirs.
    l->bit = -1;
    w->typedata = l;
    M_SplitCommaList(p[0], &l->items, &l->numitems);
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}
