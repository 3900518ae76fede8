// The file box (search-path listings) and the list-file widgets (map rotation lists and the
// bot list), whose clicked entry goes into the widget's cvar.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/sv_admin.h"
#include "core/zone.h"
#include "ui/menu/m_data.h"
#include "ui/menu/m_rows.h"
#include "ui/menu/m_rmf.h"

// Fills menu widgets with rows of text, taken from a file search for file boxes and from a parsed
// text file for list files. The create functions set up the string lists and the source parameters
// before placing, because the placed hooks load the rows and size the widget from them. Both kinds
// draw through DrawNameRows and find the clicked row with M_RowAtPointer, so a row's number must
// stay equal to its index in the list. The rows live in the widget's typedata, which the free
// hooks release.
static const int FB_PATTERN_MAX = 127;
static const int FB_SORT_MAX = 16;
static const int FB_EXT_MAX = 32;
// Counted in font heights: with a font 8 high, a box without a width becomes 128 wide.
static const int FB_DEFAULT_WIDTH_LINES = 16;
static const int FS_LIST_DIRECTORIES = 8;  // listing flag: the match is a directory
// Written to the widget's cvar when a map list has no entries.
static const char LF_DEFAULT_MAP[] = "dm/nycdm1";
static const char LF_BOT_FILE[] = "bot/botlist.txt";

// ---------------------------------------------------------------- file box

struct FileBoxData {
    char dir[M_NAME_MAX];
    char name[M_NAME_MAX];
    char ext[FB_EXT_MAX];
    uint32_t backfill;
    // Tells a given backfill from a missing one, since the colour value 0 can be given too.
    int32_t backgiven;
    char sort[FB_SORT_MAX];
    // The texts as shown, after trimming and upper-casing, and also what a click writes to the
    // cvar; the full file names are not kept.
    StringList names;
    int32_t request;
};

// Returns 1 when the keyword was one of its own and its parameter has been read, 0 when it
// consumed nothing.
static int FileBoxParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    FileBoxData *d = (FileBoxData *)w->typedata;
    char p[1][RMF_TOKEN_MAX];
    if (strcasecmp(kw, "backfill") == 0) {
        RMF_ReadParams(parser, p, 1);
        d->backfill = M_TintValue(parser->screen, p[0]);
        d->backgiven = 1;
    } else if (strcasecmp(kw, "sort") == 0) {
        RMF_ReadParams(parser, p, 1);
        Com_strlcpy(d->sort, p[0], sizeof(d->sort));
    } else if (strcasecmp(kw, "talign") == 0) {
        RMF_ReadParams(parser, p, 1);
        // strcasecmp gives 0 on a match, so the chain is true only when the word is none of the
        // three.
        if (strcasecmp(p[0], "left") && strcasecmp(p[0], "right") && strcasecmp(p[0], "center"))
            RMF_Error(parser, "Invalid align parameter");
    } else {
        return 0;
    }
    return 1;
}

// Marks where a file comes from by case. A name found in paknames is upper-cased whole; otherwise
// only the part up to the last slash is, so "dm/a" becomes "DM/a". The lookup needs the full name
// exactly as listed, while text may already be shortened.
void M_UpperDirPart(char *text, const char *fullname, const StringList *paknames)
{
    for (int i = 0; i < paknames->count; i++)
        if (strcmp(paknames->items[i], fullname) == 0) {
            M_UpperCase(text);
            return;
        }
    char *slash = strrchr(text, '/');
    if (!slash)
        return;
    // The text is cut just after the slash for the upper-casing, then the saved character goes
    // back; with nothing after the slash it is the terminator itself.
    char keep = slash[1];
    slash[1] = 0;
    M_UpperCase(text);
    slash[1] = keep;
}

static int ByteLess(const char *a, const char *b) { return strcmp(a, b) < 0; }
static int ByteMore(const char *a, const char *b) { return strcmp(a, b) > 0; }

// Sorts the shown text by byte value, so capitals come before small letters: "B" (66) precedes "a"
// (97) under "name" and follows it under "rname". Any other key, or none, leaves the order of the
// file listing.
static void SortNames(StringList *list, const char *key)
{
    if (strcasecmp(key, "name") == 0)
        std::stable_sort(list->items, list->items + list->count, ByteLess);
    else if (strcasecmp(key, "rname") == 0)
        std::stable_sort(list->items, list->items + list->count, ByteMore);
}

// Rebuilds the rows from dir, name and ext. It frees the old list first, so names must have been
// initialised before the first call. With dir "maps" and ext "bsp", "maps/a.bsp" shows as "a", or
// as "A" if it is in a pak.
void M_ScanFileBox(MenuWidget *w)
{
    FileBoxData *d = (FileBoxData *)w->typedata;
    // With a wildcard or empty extension the endings stay, as they may differ between rows.
    int strip = d->ext[0] && !strchr(d->ext, '*');
    StringList_Free(&d->names);
    StringList_Init(&d->names);
    char pattern[FB_PATTERN_MAX + 1];
    Com_sprintf(pattern, sizeof(pattern), "%s/%s.%s", d->dir, d->name, d->ext);
    StringList all, inpak;
    StringList_Init(&all);
    StringList_Init(&inpak);
    FS_ListFiles(&all, pattern, 0, FS_LIST_DIRECTORIES);
    FS_ListFiles(&inpak, pattern, FS_FLAG_INPAK, FS_LIST_DIRECTORIES);
    size_t dirlen = strlen(d->dir), extlen = strlen(d->ext);
    for (int i = 0; i < all.count; i++) {
        const char *full = all.items[i];
        const char *shown = full;
        // The slash test keeps a dir of "maps" from cutting into "mapsold/a". Reading full[dirlen]
        // stays inside the string because the first dirlen characters have just matched.
        if (dirlen && strncasecmp(full, d->dir, dirlen) == 0 && full[dirlen] == '/')
            shown += dirlen + 1;
        char text[M_NAME_MAX];
        Com_strlcpy(text, shown, sizeof(text));
        M_UpperDirPart(text, full, &inpak);
        size_t n = strlen(text);
        // Compared without case because the text may be upper-cased by now. For "a.bsp", n is 5
        // and extlen 3, so the dot at index 1 becomes the end. A bare ".bsp" has n equal to extlen
        // + 1 and is kept, which avoids an empty row.
        if (strip && n > extlen + 1 && text[n - extlen - 1] == '.' && strcasecmp(text + n - extlen, d->ext) == 0)
            text[n - extlen - 1] = 0;
        StringList_Add(&d->names, text);
    }
    StringList_Free(&all);
    StringList_Free(&inpak);
    SortNames(&d->names, d->sort);
}

static int FileBoxPlaced(RmfParser *parser, MenuWidget *w)
{
    FileBoxData *d = (FileBoxData *)w->typedata;
    MenuPage *page = parser->page;
    if (!d->backgiven)
        d->backfill = page->backdrop ? page->backcolor : 0;
    if (!page->testmode)
        M_ScanFileBox(w);
    int fh = M_FontHeight(w->font);
    if (w->width <= 0)
        w->width = fh * FB_DEFAULT_WIDTH_LINES;
    // Must follow the scan, as the row count decides the height. Raising minheight too keeps the
    // box from being laid out smaller than its rows.
    if (fh * d->names.count > w->minheight)
        w->height = w->minheight = fh * d->names.count;
    if (!d->request)
        w->flags |= WF_VARIABLE;
    w->flags |= WF_ACTIVE;
    return 1;
}

// For x 10, width 100 and a text 40 wide, centring gives 40 and right alignment 70. A text wider
// than the widget starts left of x in both cases.
static int AlignedX(const MenuWidget *w, int x, const char *text)
{
    if (w->align == M_ALIGN_CENTRE)
        return x + (w->width - M_StringWidth(text, w->font)) / 2;
    if (w->align == M_ALIGN_RIGHT)
        return x + w->width - M_StringWidth(text, w->font);
    return x;
}

// Rows of names; the hovered one gets hovercolour behind it when given.
static void DrawNameRows(MenuPage *page, MenuWidget *w, int x, int y, char *const *texts, int count, int hoverfill)
{
    // -1 matches no row, so nothing is highlighted without the hover flag.
    int hovered = (w->flags & WF_HOVER) ? M_RowAtPointer(page, w, 0, nullptr) : -1;
    int fh = M_FontHeight(w->font);
    for (int i = 0; i < count; i++) {
        int ry = y + i * fh;
        if (!M_LineVisible(page, ry, fh))
            continue;
        if (i == hovered && hoverfill)
            M_FillRect(x, ry, w->width, fh, w->btint);
        M_DrawString(AlignedX(w, x, texts[i]), ry, texts[i], i == hovered ? w->atint : w->tint, w->font, 0);
    }
}

static void FileBoxDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    FileBoxData *d = (FileBoxData *)w->typedata;
    M_FillRect(x, y, w->width, w->height, d->backfill);
    DrawNameRows(page, w, x, y, d->names.items, d->names.count, 1);
}

static int FileBoxKey(MenuPage *page, MenuWidget *w, int key)
{
    FileBoxData *d = (FileBoxData *)w->typedata;
    int row = M_RowAtPointer(page, w, 0, nullptr);
    // The pointer can be below the last row or on none, so the row is checked against the list
    // before it is used as an index.
    if (key == K_MOUSE1 && row >= 0 && row < d->names.count) {
        if (w->cvar)
            M_SetCvar(w->cvar->name, d->names.items[row]);
        CL_SoundStartLocal("menu/small/select.wav");
    }
    return 1;
}

// The strings go before the block that holds their list.
static void FileBoxFree(MenuWidget *w)
{
    FileBoxData *d = (FileBoxData *)w->typedata;
    if (d)
        StringList_Free(&d->names);
    Z_Free(d);
}

// The entries are positional, and the hooks cast typedata to FileBoxData, so a widget of either
// class must be created with that size.
static const MenuWidgetClass filebox_class = {"filebox",   FileBoxParse, FileBoxPlaced, nullptr, nullptr,
                                              nullptr,     FileBoxDraw,  FileBoxKey,    nullptr, FileBoxFree};
static const MenuWidgetClass filereq_class = {"filereq",   FileBoxParse, FileBoxPlaced, nullptr, nullptr,
                                              nullptr,     FileBoxDraw,  FileBoxKey,    nullptr, FileBoxFree};

static int CreateFileBox(RmfParser *parser, int request)
{
    char p[3][RMF_TOKEN_MAX];
    RMF_ReadParams(parser, p, 3);
    MenuWidget *w = M_NewTypedWidget(parser, request ? &filereq_class : &filebox_class, sizeof(FileBoxData));
    FileBoxData *d = (FileBoxData *)w->typedata;
    StringList_Init(&d->names);
    // Stored before the widget is placed, since FileBoxPlaced scans with them.
    Com_strlcpy(d->dir, p[0], sizeof(d->dir));
    Com_strlcpy(d->name, p[1], sizeof(d->name));
    Com_strlcpy(d->ext, p[2], sizeof(d->ext));
    d->request = request;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

int M_CreateFileBox(RmfParser *parser) { return CreateFileBox(parser, 0); }
int M_CreateFileReq(RmfParser *parser) { return CreateFileBox(parser, 1); }

// ---------------------------------------------------------------- list files

struct ListFileData {
    Cvar *listcvar;
    // The listcvar value the rows were loaded for; ListFileUpdate compares against it.
    char loaded[M_NAME_MAX];
    // For map lists the two run in parallel: titles[i] is drawn and names[i] is written on a
    // click. Bot lists leave titles empty.
    StringList names, titles;
    int32_t botlist;
};

// Replaces the rows and refits the height. A map list file holds pairs of name and title, the bot
// file names alone. If the file can't be read, the lists stay empty and the height falls back to
// minheight.
void M_LoadListFile(MenuPage *page, MenuWidget *w)
{
    ListFileData *d = (ListFileData *)w->typedata;
    StringList_Free(&d->names);
    StringList_Free(&d->titles);
    StringList_Init(&d->names);
    StringList_Init(&d->titles);
    char path[FB_PATTERN_MAX + 1];
    if (d->botlist) {
        Com_strlcpy(path, LF_BOT_FILE, sizeof(path));
    } else {
        // Recorded before the read and whatever its outcome, so ListFileUpdate tries again only
        // once the cvar changes. A value of "dm" leads to "maplists/dm.lst".
        Com_strlcpy(d->loaded, d->listcvar ? d->listcvar->string : "", sizeof(d->loaded));
        Com_sprintf(path, sizeof(path), "maplists/%s.lst", d->loaded);
    }
    // The name comes from a cvar; the size is checked before the file is read, and a refused file is
    // not asked for again each time a page shows the list.
    RmfText text = Com_NameInGameFolders(path) ? RMF_ReadText(path, LIST_FILE_MAX) : nullptr;
    if (text) {
        const char *p = text->data;
        while (p) {
            const char *token = Com_Parse(&p);
            // An empty token ends the list only when no text is left; an empty quoted string
            // further up is skipped.
            if (!token[0]) {
                if (!p || !*p)
                    break;
                continue;
            }
            StringList_Add(&d->names, token);
            // Added even when empty, so that both lists keep the same length.
            if (!d->botlist)
                StringList_Add(&d->titles, Com_Parse(&p));
        }
    }
    int h = M_FontHeight(w->font) * d->names.count;
    // minheight is left alone, so a later, shorter list can shrink the widget again. With a font 8
    // high and minheight 100, 20 names give 160 and 5 names give 100.
    w->height = h > w->minheight ? h : w->minheight;
    int bottom = w->y + M_WidgetHeight(w);
    // The page only grows here; a shorter list does not pull its content height back.
    if (bottom > page->contentheight)
        page->contentheight = bottom;
}

static int ListFilePlaced(RmfParser *parser, MenuWidget *w)
{
    ListFileData *d = (ListFileData *)w->typedata;
    if (w->width <= 0)
        w->width = M_PageViewWidth(parser->page);
    if (!parser->page->testmode) {
        M_LoadListFile(parser->page, w);
        // Makes the cvar agree with a row from the start. Reloads through ListFileUpdate don't
        // come through here and leave the cvar as it is.
        if (!d->botlist && w->cvar) {
            CvarShownWrite shown;  // the row it shows first: the value keeps its writer's mark
            Cvar_Set(w->cvar->name, d->names.count ? d->names.items[0] : LF_DEFAULT_MAP);
        }
    }
    w->flags |= WF_VARIABLE | WF_ACTIVE;
    return 1;
}

// Follows the list cvar: a new value loads another file. Bot lists have a fixed file and are
// loaded only when placed.
static void ListFileUpdate(MenuPage *page, MenuWidget *w)
{
    ListFileData *d = (ListFileData *)w->typedata;
    if (!d->botlist && d->listcvar && strcmp(d->listcvar->string, d->loaded) != 0)
        M_LoadListFile(page, w);
}

static void ListFileDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    ListFileData *d = (ListFileData *)w->typedata;
    const StringList *shown = d->botlist ? &d->names : &d->titles;
    DrawNameRows(page, w, x, y, shown->items, shown->count, 0);
}

static int ListFileKey(MenuPage *page, MenuWidget *w, int key)
{
    ListFileData *d = (ListFileData *)w->typedata;
    int row = M_RowAtPointer(page, w, 0, nullptr);
    // Writes the name, not the title drawn in that row.
    if (key == K_MOUSE1 && row >= 0 && row < d->names.count && w->cvar)
        M_SetCvar(w->cvar->name, d->names.items[row]);
    return 0;
}

static void ListFileFree(MenuWidget *w)
{
    ListFileData *d = (ListFileData *)w->typedata;
    if (d) {
        StringList_Free(&d->names);
        StringList_Free(&d->titles);
    }
    Z_Free(d);
}

static const MenuWidgetClass listfile_class = {"listfile",     nullptr,      ListFilePlaced, nullptr, nullptr,
                                               ListFileUpdate, ListFileDraw, ListFileKey,    nullptr, ListFileFree};
static const MenuWidgetClass botlist_class = {"botlist",      nullptr,      ListFilePlaced, nullptr, nullptr,
                                              ListFileUpdate, ListFileDraw, ListFileKey,    nullptr, ListFileFree};

int M_CreateListFile(RmfParser *parser)
{
    char p[1][RMF_TOKEN_MAX];
    RMF_ReadParams(parser, p, 1);
    MenuWidget *w = M_NewTypedWidget(parser, &listfile_class, sizeof(ListFileData));
    ListFileData *d = (ListFileData *)w->typedata;
    StringList_Init(&d->names);
    StringList_Init(&d->titles);
    // With no cvar bound, M_LoadListFile takes the list name as empty.
    if (!parser->testmode && p[0][0])
        d->listcvar = M_BindWidgetCvar(parser, p[0], "", 0);
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

int M_CreateBotList(RmfParser *parser)
{
    MenuWidget *w = M_NewTypedWidget(parser, &botlist_class, sizeof(ListFileData));
    ListFileData *d = (ListFileData *)w->typedata;
    StringList_Init(&d->names);
    StringList_Init(&d->titles);
    // Must be set before placing, because the load in ListFilePlaced picks the file and its format
    // by it.
    d->botlist = 1;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}
