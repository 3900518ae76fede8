// The save game browser: a grid of save tiles (thumbnail, title, date, label) that writes the
// chosen save's name into its cvar, and the newest loadable save for the continue command.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/stat.h>

#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "core/com_frame.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/cp1251.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"
#include "server/sv_save.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_widgets.h"

// Lists the save files on disk as a grid of tiles and puts the clicked save's name into the
// widget's cvar. M_ScanSaves does the main work: it lists the files, reads each header, uploads
// its thumbnail, sorts the entries and lays out the grid, both when the widget is placed and at
// each reshow. Drawing and clicking use the entries and layout it leaves in LoadBoxData. The hit
// test and keyboard stepping take a plain grid description, so the level picker shares them.
// M_NewestSave makes its own pass over the files and needs no widget.
typedef char Params[RMF_TOKEN_MAX];
static const int SAVE_COMMENT_MAX = 128;
static const int SAVE_THUMB_SIDE = 128;
static const int SAVE_LABEL_MAX = 32;
static const int SAVE_SORT_MAX = 16;
static const int SAVE_DATE_FIELD = 8;  // "%7s" and its terminator
static const int SAVE_TILE_CAP = 260;
static const int SAVE_TILE_MIN = 64;
static const int SAVE_TILE_LIMIT_MIN = 96;
static const int SAVE_COLUMNS_MIN = 2, SAVE_COLUMNS_MAX = 6;
static const int SAVE_DEFAULT_WIDTH = 128;
static const MenuColour SAVE_DARK_THUMB = 0xff505050u;
static const MenuColour SAVE_PLAIN_THUMB = 0xffffffffu;
static const int ORIENT_VFLIP = 6;  // thumbnails are stored bottom row first
static const int KEY_MOUSE2 = 2;     // the key table's "MOUSE2"

// What one tile shows. The name is also the key: it goes into the cvar and forms the thumbnail's
// picture name.
struct SaveEntry {
    char name[M_NAME_MAX];
    char title[M_NAME_MAX];
    char date[M_NAME_MAX];
    char label[SAVE_LABEL_MAX];
    int32_t mtime;
    // Kept from SG_ProbeSave so that a click on an incompatible save can explain the mismatch
    // without reading the file again.
    int32_t probe;
    int32_t incompatible;
};

struct LoadBoxData {
    uint32_t backfill;
    int32_t backfillgiven;
    char sort[SAVE_SORT_MAX];
    int32_t spacing;
    int32_t saving;
    // Comes from calloc and is released with free, unlike the struct around it, which belongs to
    // Z_Malloc and Z_Free. It has a slot for each listed file, of which the first count are in
    // use.
    SaveEntry *entries;
    int32_t count;
    int32_t colpitch, columns, margin, rowpitch, tilewidth, tileheight;
};

static int LoadBoxParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    LoadBoxData *d = (LoadBoxData *)w->typedata;
    Params p[1];
    if (strcasecmp(kw, "backfill") == 0) {
        RMF_ReadParams(parser, p, 1);
        d->backfill = M_TintValue(parser->screen, p[0]);
        // A separate flag is needed because 0 is itself a possible colour; without it
        // LoadBoxPlaced could not tell a given 0 from none.
        d->backfillgiven = 1;
    } else if (strcasecmp(kw, "sort") == 0) {
        RMF_ReadParams(parser, p, 1);
        Com_strlcpy(d->sort, p[0], sizeof(d->sort));
    } else if (strcasecmp(kw, "spacing") == 0) {
        RMF_ReadParams(parser, p, 1);
        d->spacing = M_SizeFromText(p[0]);
    } else if (strcasecmp(kw, "saving") == 0) {
        d->saving = 1;
    } else {
        return 0;
    }
    return 1;
}

// The save's name from a listed path: after the last "/", cut at the last ".".
// The save's name of a file: the file's name is UTF-8, the name console text (Windows-1251). A file
// whose name is not UTF-8 (a save written before, under the name's own bytes) keeps its bytes.
static void NameOfPath(const char *path, char *name, int size)
{
    const char *slash = strrchr(path, '/');
    char file[FS_PATH_MAX];
    Com_strlcpy(file, slash ? slash + 1 : path, sizeof(file));
    if (char *dot = strrchr(file, '.'))
        *dot = 0;
    if (!Utf8ToCp1251(file, name, (unsigned)size))
        Com_strlcpy(name, file, size);
}

// On failure it returns 0 and leaves *mtime as it was, so the caller's earlier value stands.
static int ModTime(const char *path, int32_t *mtime)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;
    *mtime = (int32_t)st.st_mtime;
    return 1;
}

// "Sun Jan 5 12:34:56 2025" becomes "2025-01-05 12:34"; anything else stays as written.
static void RewriteDate(char *date, int size)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char weekday[SAVE_DATE_FIELD], month[SAVE_DATE_FIELD];  // other players' files: "%7s" fits exactly
    int day, hour, minute, second, year;
    // All seven fields must be read or the text stays unchanged. The weekday is read only to get
    // past it, and a space in the format accepts a run of spaces, so a padded day works too.
    if (sscanf(date, "%7s %7s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute, &second, &year) != 7)
        return;
    for (int m = 0; m < 12; m++)
        if (strcasecmp(month, months[m]) == 0) {
            Com_sprintf(date, size, "%04d-%02d-%02d %02d:%02d", year, m + 1, day, hour, minute);
            return;
        }
}

// Comment "date/label/title": a comment with fewer than two "/" is the title alone.
static void SplitComment(const char *comment, SaveEntry *e)
{
    e->date[0] = e->label[0] = 0;
    const char *a = strchr(comment, '/');
    const char *b = a ? strchr(a + 1, '/') : nullptr;
    if (!b) {
        Com_strlcpy(e->title, comment, sizeof(e->title));
        return;
    }
    // The sizes count the terminator, so each copy stops just before its slash. In "d/ab/t" the
    // slashes are at 1 and 4: the date gets size 2 and becomes "d", the label gets size 3 and
    // becomes "ab". Further slashes stay in the title.
    Com_strlcpy(e->date, comment, std::min<size_t>(sizeof(e->date), (size_t)(a - comment) + 1));
    Com_strlcpy(e->label, a + 1, std::min<size_t>(sizeof(e->label), (size_t)(b - a)));
    Com_strlcpy(e->title, b + 1, sizeof(e->title));
    RewriteDate(e->date, sizeof(e->date));
}

// Equal entries must compare as false both ways, which the sort requires; a "<=" here would break
// it.
static int ByTimeAscending(const SaveEntry &a, const SaveEntry &b) { return a.mtime < b.mtime; }
static int ByTimeDescending(const SaveEntry &a, const SaveEntry &b) { return a.mtime > b.mtime; }
static int ByName(const SaveEntry &a, const SaveEntry &b) { return strcmp(a.name, b.name) < 0; }
static int ByNameDescending(const SaveEntry &a, const SaveEntry &b) { return strcmp(a.name, b.name) > 0; }

// An empty sort word means newest first, and an unknown word leaves the files in the order they
// were listed. The stable sort also keeps that order among saves of the same time.
static void SortEntries(LoadBoxData *d)
{
    int (*less)(const SaveEntry &, const SaveEntry &) = nullptr;
    if (!d->sort[0] || strcasecmp(d->sort, "rtime") == 0)
        less = ByTimeDescending;
    else if (strcasecmp(d->sort, "time") == 0)
        less = ByTimeAscending;
    else if (strcasecmp(d->sort, "name") == 0)
        less = ByName;
    else if (strcasecmp(d->sort, "rname") == 0)
        less = ByNameDescending;
    if (less)
        std::stable_sort(d->entries, d->entries + d->count, less);
}

// Works out tile size, columns and total height. With W 800, spacing 8, font height 16 and a view
// of 264, the height left is 200, 85% of it is 170, and 680 / 3 limits tiles to 226. That gives 3
// columns, tiles of 226 by 169, a margin of 98 / 4 = 24 and a row pitch of 8 + 169 + 48 = 225.
// Seven saves take 3 rows, 675 in all.
static void LayoutGrid(MenuPage *page, MenuWidget *w, LoadBoxData *d)
{
    int fh = M_FontHeight(w->font), sp = d->spacing, W = w->width;
    // While the widget is being placed no page is passed, so the view height comes from the
    // widget's own page.
    MenuPage *view = page ? page : w->page;
    int v = view ? M_PageViewHeight(view) : 0;
    int b = SAVE_TILE_CAP;
    if (v > 0) {
        int c = M_IntFromFloat((float)(v - 3 * fh - 2 * sp) * 0.85f) * 4;
        b = c >= 3 * SAVE_TILE_CAP ? SAVE_TILE_CAP : std::max(c / 3, SAVE_TILE_LIMIT_MIN);
    }
    d->columns = std::clamp((W - sp) / std::max(b + sp, 1), SAVE_COLUMNS_MIN, SAVE_COLUMNS_MAX);
    d->tilewidth = std::clamp((W - (d->columns + 1) * sp) / d->columns, SAVE_TILE_MIN, std::max(b, SAVE_TILE_MIN));
    d->tileheight = 3 * d->tilewidth / 4;
    d->colpitch = d->tilewidth + sp;
    d->margin = std::max((W - d->columns * d->colpitch) / (d->columns + 1), 0);
    d->rowpitch = sp + d->tileheight + 3 * fh;
    w->height = w->minheight = d->rowpitch * ((d->count + d->columns - 1) / d->columns);
    // The page's content is only ever grown here, and only when a page was passed, so a later scan
    // that finds more saves stays within it.
    if (page && w->y + w->height > page->contentheight)
        page->contentheight = w->y + w->height;
}

// Reads one listed save into e; 0 when it is not shown.
static int ReadEntry(LoadBoxData *d, const char *path, SaveEntry *e, uint8_t *thumb)
{
    memset(e, 0, sizeof(*e));
    NameOfPath(path, e->name, sizeof(e->name));
    // "current" is not offered as a save; LoadBoxPlaced deletes that file before its scan.
    if (strcasecmp(e->name, "current") == 0)
        return 0;
    // A page for saving hides the automatic saves, so the player cannot pick one to write over.
    if (d->saving && (strcasecmp(e->name, "auto") == 0 || SG_IsAutotimeName(e->name)))
        return 0;
    char comment[SAVE_COMMENT_MAX];
    if (!SG_ReadHeader(e->name, comment, sizeof(comment), thumb))
        return 0;
    SplitComment(comment, e);
    // This replaces the label read from the comment, so it has to come after SplitComment. The
    // incompatible text below may replace it in turn.
    if (SG_IsAutotimeName(e->name))
        Com_strlcpy(e->label, SG_AutosaveLabel(), sizeof(e->label));
    e->probe = SG_ProbeSave(e->name);
    // Incompatible saves are marked only on a page for loading. They stay in the grid, drawn
    // darker, and LoadBoxKey refuses a left click on them.
    if (!d->saving && !SG_CanLoadType(e->probe)) {
        e->incompatible = 1;
        Com_strlcpy(e->label, SG_NotCompatibleText(), sizeof(e->label));
    }
    char picture[M_NAME_MAX + 8];
    // LoadBoxDraw builds the same picture name, so the two formats must agree.
    Com_sprintf(picture, sizeof(picture), "save/%s", e->name);
    M_UploadImage(picture, SAVE_THUMB_SIDE, SAVE_THUMB_SIDE, thumb);
    // If the time cannot be read, the 0 from the memset stays, which sorts the save as if it were
    // very old.
    ModTime(path, &e->mtime);
    return 1;
}

// Throws the old entries away and builds new ones from the disk, so a pointer or tile index kept
// from before a scan no longer holds.
void M_ScanSaves(MenuPage *page, MenuWidget *widget)
{
    LoadBoxData *d = (LoadBoxData *)widget->typedata;
    free(d->entries);
    d->entries = nullptr;
    d->count = 0;
    char pattern[FS_PATH_MAX];
    Com_sprintf(pattern, sizeof(pattern), "%s/save/*.tal", FS_Userdir());
    StringList list;
    StringList_Init(&list);
    FS_ListDiskFiles(&list, pattern);
    // The number of listed files is the upper limit; rejected files leave slots unused at the end.
    if (list.count > 0)
        d->entries = (SaveEntry *)calloc((size_t)list.count, sizeof(SaveEntry));
    uint8_t *thumb = (uint8_t *)Z_Malloc(SG_THUMBNAIL_SIZE);
    // Testing entries covers both an empty listing and a failed allocation.
    for (int i = 0; d->entries && i < list.count; i++) {
        memset(thumb, 0, SG_THUMBNAIL_SIZE);
        // count moves on only for a shown save, so the next file reuses a rejected one's slot,
        // which ReadEntry clears first.
        if (ReadEntry(d, list.items[i], &d->entries[d->count], thumb))
            d->count++;
    }
    Z_Free(thumb);
    StringList_Free(&list);
    SortEntries(d);
    LayoutGrid(page, widget, d);
}

static int LoadBoxPlaced(RmfParser *parser, MenuWidget *w)
{
    LoadBoxData *d = (LoadBoxData *)w->typedata;
    MenuPage *page = parser->page;
    // Without a given colour the box takes the page's back colour if the page has a backdrop, and
    // 0 otherwise.
    if (!d->backfillgiven)
        d->backfill = page->backdrop ? page->backcolor : 0;
    if (w->width <= 0)
        w->width = SAVE_DEFAULT_WIDTH;
    w->width = M_IntFromFloat((float)w->width * parser->screen->scale);
    if (page->frame && M_PageViewWidth(page) - 8 > w->width)
        w->width = M_PageViewWidth(page) - 8;
    if (!parser->testmode) {
        char path[FS_PATH_MAX];
        Com_sprintf(path, sizeof(path), "%s/save/current.tal", FS_Userdir());
        // Deleted before the scan below, so the file is gone when the directory is listed.
        Sys_DeleteFile(path);
        if (d->saving && (Cvar_VariableValue("deathmatch") != 0 || Com_ServerState() == 0))
            page->discard = 1;
        // With no page passed, the scan sets the widget's height but leaves the page's content
        // height alone.
        M_ScanSaves(nullptr, w);
    }
    w->flags |= WF_ACTIVE;
    return 1;
}

// Scanning again at each reshow brings in saves written or deleted since the page was placed.
static void LoadBoxReshow(MenuPage *page, MenuWidget *w) { M_ScanSaves(page, w); }

// Finds the tile under the pointer, or -1. A cell is wider than its tile: the gap between two
// tiles is shared equally. With spacing 12, margin 52, column pitch 182, row pitch 171 and 2
// columns, the first cell starts at 32 and is 234 wide. A pointer at 300, 200 inside the widget
// gives 268 / 234 = 1 and 194 / 171 = 1, which is tile 3.
int M_GridTileAt(MenuPage *page, MenuWidget *widget, const MenuTileGrid &g)
{
    // A grid not yet laid out has zero pitches, which would be divided by below.
    if (g.colpitch <= 0 || g.rowpitch <= 0 || g.margin + g.colpitch <= 0)
        return -1;
    float px = menus.pointerx, py = menus.pointery;
    M_PointerInPage(page, widget, &px, &py);
    int wx, wy;
    M_WidgetPos(page, widget, &wx, &wy);
    float c = px - (float)wx - (float)((g.spacing + g.margin) / 2);
    float r = py - (float)wy - (float)(g.spacing / 2);
    // Negative offsets must go before the division, which rounds toward zero and would put them in
    // the first row or column. Written with "!", the test turns NaN away as well.
    if (!(c >= 0) || !(r >= 0))
        return -1;
    int column = M_IntFromFloat(c) / (g.margin + g.colpitch);
    int row = M_IntFromFloat(r) / g.rowpitch;
    if (column >= g.columns || row >= g.count)
        return -1;  // also keeps the index sum in range
    int index = column + g.columns * row;
    // The last row may be partly filled, so a cell past the last tile is still a miss.
    return index < g.count ? index : -1;
}

int M_SaveTileAt(MenuPage *page, MenuWidget *widget)
{
    const LoadBoxData *d = (const LoadBoxData *)widget->typedata;
    if (!d)
        return -1;
    return M_GridTileAt(page, widget, {d->spacing, d->margin, d->colpitch, d->rowpitch, d->columns, d->count});
}

// Moves the pointer to the next or previous tile and returns 1, or returns 0 when no tile is left
// that way. With a present array, tiles marked 0 are passed over.
int M_GridTabTile(MenuWidget *w, const MenuTileGrid &g, int tilewidth, const int32_t *present, int backwards,
                  int entering)
{
    if (!w->page || g.count <= 0 || g.columns <= 0)
        return 0;
    // Starts one step outside the grid, so the first step lands on an end tile: with 30 tiles,
    // going backwards begins at 30 and lands on 29.
    int tile = backwards ? g.count : -1;
    if (!entering) {
        // The pointer itself marks the current tile. If it is over none, there is nothing to step
        // from.
        tile = M_GridTileAt(w->page, w, g);
        if (tile < 0)
            return 0;
    }
    do
        tile += backwards ? -1 : 1;
    while (tile >= 0 && tile < g.count && present && !present[tile]);
    if (tile < 0 || tile >= g.count)
        return 0;
    // The part shown is the picture and the lines under it; the hit cell spans the whole pitch.
    int dx = (tile % g.columns) * (g.colpitch + g.margin) + g.spacing + g.margin + tilewidth / 2;
    M_PointAtPart(w, dx, (tile / g.columns) * g.rowpitch + g.spacing, g.rowpitch - g.spacing);
    return 1;
}

int M_SaveTabTile(MenuWidget *w, int backwards, int entering)
{
    if (w->cls != &m_loadbox_class || !w->typedata)
        return 0;
    const LoadBoxData *d = (const LoadBoxData *)w->typedata;
    // A null present array means that no save is passed over, incompatible ones included.
    return M_GridTabTile(w, {d->spacing, d->margin, d->colpitch, d->rowpitch, d->columns, d->count}, d->tilewidth,
                         nullptr, backwards, entering);
}

int M_SaveRowPitch(const MenuWidget *w)
{
    if (w->cls != &m_loadbox_class || !w->typedata)
        return 0;
    return ((const LoadBoxData *)w->typedata)->rowpitch;
}

static void HoverBars(int x, int y, int w, int h, MenuColour colour)
{
    M_FillRect(x - 2, y - 2, w + 4, 2, colour);
    M_FillRect(x - 2, y + h, w + 4, 2, colour);
    M_FillRect(x - 2, y, 2, h, colour);
    M_FillRect(x + w, y, 2, h, colour);
}

// A line wider than its tile's cell ends in "..." instead of running under the next tile's lines.
static void CentredText(int cx, int y, const char *text, int limit, MenuColour colour, const char *font)
{
    // Large enough for the joined date and label, the longest line LoadBoxDraw passes in.
    char shown[2 * M_NAME_MAX + 4];
    Com_strlcpy(shown, text, sizeof(shown));
    size_t n = strlen(shown);
    while (n > 0 && M_StringWidth(shown, font) > limit) {
        // Each pass drops one more character and puts the dots in its place: "Warehouse" becomes
        // "Warehous...", then "Warehou...". If even one character is too wide, the dots alone are
        // drawn.
        n--;
        Com_strlcpy(shown + n, "...", sizeof(shown) - n);
    }
    M_DrawString(cx - M_StringWidth(shown, font) / 2, y, shown, colour, font, 0);
}

static void LoadBoxDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    LoadBoxData *d = (LoadBoxData *)w->typedata;
    M_FillRect(x, y, w->width, w->height, d->backfill);
    int hovered = (w->flags & WF_HOVER) ? M_SaveTileAt(page, w) : -1;
    int fh = M_FontHeight(w->font), sp = d->spacing;
    // The columns test is in the loop condition because the body divides by that count.
    for (int i = 0; i < d->count && d->columns > 0; i++) {
        const SaveEntry &e = d->entries[i];
        int tx = x + (i % d->columns) * (d->colpitch + d->margin) + sp + d->margin;
        int ty = y + (i / d->columns) * d->rowpitch + sp;
        MenuColour text = i == hovered ? w->atint : w->tint;
        // Keeps the alpha byte and turns the rest grey, so 0xffe0c080 becomes 0xff808080, hovered
        // or not.
        if (e.incompatible)
            text = (text & 0xff000000u) | 0x808080u;
        char picture[M_NAME_MAX + 8];
        Com_sprintf(picture, sizeof(picture), "save/%s", e.name);
        M_DrawStretchPic(tx, ty, d->tilewidth, d->tileheight, e.incompatible ? SAVE_DARK_THUMB : SAVE_PLAIN_THUMB,
                         picture, ORIENT_VFLIP);
        if (i == hovered)
            HoverBars(tx, ty, d->tilewidth, d->tileheight, w->atint);
        int cx = tx + d->tilewidth / 2, line = ty + d->tileheight + 2;
        char when[2 * M_NAME_MAX];  // date and label share the last line: the save's name leads
        // The two spaces go in only when both parts have text, so a lone date or label is still
        // centred exactly.
        Com_sprintf(when, sizeof(when), "%s%s%s", e.date, e.date[0] && e.label[0] ? "  " : "", e.label);
        int limit = d->tilewidth + d->margin;  // a spacing clear of the neighbour's lines
        CentredText(cx, line, e.name, limit, text, w->font);
        CentredText(cx, line + fh, e.title, limit, text, w->font);
        CentredText(cx, line + 2 * fh, when, limit, text, w->font);
    }
}

static int LoadBoxKey(MenuPage *page, MenuWidget *w, int key)
{
    if (key != K_MOUSE1 && key != KEY_MOUSE2)
        return 1;
    // A click beside every tile chooses nothing: the page's bindings would load or write over
    // the save chosen before.
    int i = M_SaveTileAt(page, w);
    if (i < 0)
        return 0;
    const SaveEntry &e = ((LoadBoxData *)w->typedata)->entries[i];
    // Only the left button is refused here. The cvar keeps its earlier value, and the message
    // explains the mismatch from the stored probe.
    if (key == K_MOUSE1 && e.incompatible) {
        Com_Printf("%s\n", SG_ModeMismatchText(e.probe));
        CL_SoundStartLocal("menu/small/invalid.wav");
        return 0;
    }
    if (w->cvar)
        M_SetCvar(w->cvar->name, e.name);
    CL_SoundStartLocal("menu/small/select.wav");
    if (key == KEY_MOUSE2 && strcasecmp(e.name, "auto") == 0) {
        CL_SoundStartLocal("menu/small/invalid.wav");
        return 0;
    }
    return 1;
}

// The entries go first because the pointer to them lives in the struct freed next.
static void LoadBoxFree(MenuWidget *w)
{
    if (LoadBoxData *d = (LoadBoxData *)w->typedata)
        free(d->entries);
    Z_Free(w->typedata);
    w->typedata = nullptr;
}

const MenuWidgetClass m_loadbox_class = {"loadbox",   LoadBoxParse, LoadBoxPlaced, nullptr,    LoadBoxReshow,
                                         nullptr,     LoadBoxDraw,  LoadBoxKey,    nullptr,    LoadBoxFree};

int M_CreateLoadBox(RmfParser *parser)
{
    MenuWidget *w = M_AllocWidget(parser, &m_loadbox_class, 1);
    // The first scan frees d->entries before setting it, so this memory has to come back zeroed.
    // It must also be attached before the keywords are read, because LoadBoxParse writes into it.
    w->typedata = Z_Malloc(sizeof(LoadBoxData));
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

// Goes through the save files for the one last modified that can be loaded, and returns 1 with its
// name, title and date. The outputs are written only if the header of that save can be read.
int M_NewestSave(char *name, int namesize, char *title, int titlesize, char *date, int datesize)
{
    char pattern[FS_PATH_MAX];
    Com_sprintf(pattern, sizeof(pattern), "%s/save/*.tal", FS_Userdir());
    StringList list;
    StringList_Init(&list);
    FS_ListDiskFiles(&list, pattern);
    char best[M_NAME_MAX] = "";
    int32_t bestTime = 0;
    for (int i = 0; i < list.count; i++) {
        char candidate[M_NAME_MAX];
        int32_t mtime;
        NameOfPath(list.items[i], candidate, sizeof(candidate));
        // A file whose time cannot be read is left out, since mtime would have no value to
        // compare.
        if (strcasecmp(candidate, "current") == 0 || !ModTime(list.items[i], &mtime))
            continue;
        if (!SG_CanLoadType(SG_ProbeSave(candidate)))
            continue;
        // The empty-name test lets the first candidate in whatever its time is. On equal times the
        // one listed earlier stays.
        if (!best[0] || mtime > bestTime) {
            Com_strlcpy(best, candidate, sizeof(best));
            bestTime = mtime;
        }
    }
    StringList_Free(&list);
    if (!best[0])
        return 0;
    char comment[SAVE_COMMENT_MAX];
    uint8_t *thumb = (uint8_t *)Z_Malloc(SG_THUMBNAIL_SIZE);
    int ok = SG_ReadHeader(best, comment, sizeof(comment), thumb);
    if (ok) {
        SaveEntry e;
        // Fills only the three text fields of e; the others have no value and must not be read
        // here.
        SplitComment(comment, &e);
        time_t when = bestTime;
        struct tm local;
        // The file's own time replaces the date from the comment, so the text agrees with the time
        // that chose the save. If the conversion fails, the comment's date stays.
        if (localtime_r(&when, &local))
            strftime(e.date, sizeof(e.date), "%Y-%m-%d %H:%M", &local);
        Com_strlcpy(name, best, namesize);
        Com_strlcpy(title, e.title, titlesize);
        Com_strlcpy(date, e.date, datesize);
        // A fixed picture name lets a page show the newest save's thumbnail without knowing which
        // save it is.
        M_UploadImage("pics/menus/dv/newest", SAVE_THUMB_SIDE, SAVE_THUMB_SIDE, thumb);
    }
    Z_Free(thumb);
    return ok;
}

// The menu manager's form: the save's name, its level title and its date, each in size bytes.
int M_NewestSave(char *name, char *level, char *time, int size)
{
    return M_NewestSave(name, size, level, size, time, size);
}
