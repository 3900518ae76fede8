// The server browser widgets: the server box, the detail and player widgets and the translate
// tag, with the row hit test and tab-stop columns the data widgets share.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_data.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"
#include "ui/menu/m_servers.h"

// Builds widgets from menu markup that list known servers in tab-stop columns and show the rules
// or players of a chosen one. The create functions allocate a widget with its data, let the markup
// fill it in and place it on the page. A click on a list row stores the row number in the widget's
// cvar and queues a status request; a detail widget reads the row number from its own cvar and
// rebuilds its entries from that row's status text. Rules are picked and labelled by the translate
// entries, which hang on the screen in markup order. Title, rule line and rows share one layout:
// rows start two font heights down, and drawing, hit test and height sums must agree on that.
typedef char Params[RMF_TOKEN_MAX];
static const int SB_MAX_COLUMNS = 16;
static const int SB_COLUMN_KINDS = 6;
static const int SB_MIN_HEIGHT = 200;
static const int SD_MAX_TITLES = 8;
static const int SD_MAX_ENTRIES = 256;
static const int SD_INFO_MAX = 2047;
static const int SD_PLAYER_LINE_MAX = 255;
static const int SD_MAX_BITS = 32;
// Differs from the -1 and -2 that the server box writes to its cvar, and from any row index.
static const int SD_SEEN_NONE = -100;
static const MenuColour SB_LINE_COLOUR = 0xff808080;
static const char SELECT_SOUND[] = "menu/small/select.wav";

// ---------------------------------------------------------------- shared helpers

MenuWidget *M_NewTypedWidget(RmfParser *parser, const MenuWidgetClass *cls, int typesize)
{
    // Nothing is filled in here. The create functions set just a few fields, and counters such as
    // columns and numtitles are used without being set first, so the data has to start out zeroed.
    MenuWidget *w = M_AllocWidget(parser, cls, 1);
    w->typedata = Z_Malloc(typesize);
    return w;
}

int M_RowAtPointer(MenuPage *page, MenuWidget *widget, int skip, int *dx)
{
    float px = menus.pointerx, py = menus.pointery;
    M_PointerInPage(page, widget, &px, &py);
    int wx, wy;
    M_WidgetPos(page, widget, &wx, &wy);
    float rx = px - (float)wx, ry = py - (float)wy;
    // Written before the bounds test, so the caller gets the offset even when the result is a
    // miss.
    if (dx)
        *dx = (int)rx;
    int fh = M_FontHeight(widget->font);
    if (rx < 0 || rx > (float)widget->width || ry < 0 || ry > (float)widget->height || fh <= 0)
        return -1;
    return (int)ry / fh - skip;
}

// A line that is partly inside the drawing rectangle counts as visible; one that merely touches
// its edge does not.
int M_LineVisible(const MenuPage *page, int y, int height)
{
    const int *r = page->drawrect;
    if (r[3] <= 0)
        return 1;  // no drawing rectangle yet: everything counts as visible
    return y + height > r[1] && y < r[1] + r[3];
}

// Column i runs from tab i to the next tab, and the last one to the edge of the view. With tabs 0
// and 120 and a view of 300, the columns are 0 to 120 and 120 to 300. A column without a tab
// starts at 0.
static void ColumnSpan(const MenuPage *page, int i, int *left, int *right)
{
    *left = i < page->numtabs ? page->tabs[i] : 0;
    *right = i + 1 < page->numtabs ? page->tabs[i + 1] : M_PageViewWidth(page);
}

// The longest prefix that fits with "..." (bisection), trailing spaces and "^" dropped.
static void CutToWidth(const char *text, int width, const char *font, char *out, int size)
{
    int low = 0, high = (int)strlen(text);
    char work[M_COLUMN_TEXT_MAX + 4];
    // Leaves room in the work buffer for the three dots and the terminator.
    if (high > M_COLUMN_TEXT_MAX - 3)
        high = M_COLUMN_TEXT_MAX - 3;
    while (low < high) {
        // Rounds up so that each pass shrinks the range. With low 4 and high 5, rounding down
        // would test 4 again and never end.
        int mid = (low + high + 1) / 2;
        memcpy(work, text, (size_t)mid);
        strcpy(work + mid, "...");
        if (M_StringWidth(work, font) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    // The prefix can shrink to nothing here. Just the dots are left then, and no width test was
    // made for them; the column's clip cuts what sticks out.
    while (low > 0 && (text[low - 1] == ' ' || text[low - 1] == '^'))
        low--;
    memcpy(work, text, (size_t)low);
    strcpy(work + low, "...");
    Com_strlcpy(out, work, (size_t)size);
}

// Draws one line of texts, each clipped to its own column and shortened with dots when too wide. A
// null text is drawn as an empty one.
void M_DrawColumns(MenuPage *page, MenuWidget *widget, int x, int y, const char *const *texts, int count,
                   MenuColour colour)
{
    const int *r = page->drawrect;
    for (int i = 0; i < count; i++) {
        int left, right;
        ColumnSpan(page, i, &left, &right);
        int width = right - left;
        // The gap keeps neighbouring texts apart, so the last column needs none. A column of at
        // most two gaps keeps its full width rather than lose half or more of it.
        if (i < count - 1 && width > 2 * M_COLUMN_GAP)
            width -= M_COLUMN_GAP;
        M_SetClip(x + left, r[1], width, r[3]);
        const char *text = texts[i] ? texts[i] : "";
        char cut[M_COLUMN_TEXT_MAX + 1];
        if (M_StringWidth(text, widget->font) > width) {
            CutToWidth(text, width, widget->font, cut, sizeof(cut));
            text = cut;
        }
        M_DrawString(x + left, y, text, colour, widget->font, 0);
    }
    // Puts back the page's own clip; otherwise whatever is drawn next would be confined to the
    // last column.
    M_SetClip(r[0], r[1], r[2], r[3]);
}

// Only ever raises the content height, so a widget that becomes shorter does not lower it again.
static void GrowContent(MenuPage *page, MenuWidget *w)
{
    int bottom = w->y + M_WidgetHeight(w);
    if (bottom > page->contentheight)
        page->contentheight = bottom;
}

static int CvarInt(const MenuWidget *w, int none)
{
    return w->cvar ? M_IntFromFloat(w->cvar->value) : none;
}

// ---------------------------------------------------------------- server box

struct ServerBoxData {
    // Values from 0 to 5, clamped while parsing, because they choose the text in ColumnText and
    // index the remembered sort directions.
    int32_t kinds[SB_MAX_COLUMNS];
    char titles[SB_MAX_COLUMNS][M_NAME_MAX];
    int32_t columns;
    // Cvars that receive the clicked server's name and address; an empty name means that nothing
    // is written.
    char hostcvar[M_NAME_MAX];
    char addresscvar[M_NAME_MAX];
    // The server count the height was last worked out for.
    int32_t seen;
};

// Returns 1 when the keyword was used up and 0 when it is not one of this widget's own.
static int ServerBoxParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    ServerBoxData *d = (ServerBoxData *)w->typedata;
    Params p[2];
    if (strcasecmp(kw, "column") == 0) {
        RMF_ReadParams(parser, p, 2);
        // The parameters are read before this test, so a surplus column is consumed from the
        // markup and ignored instead of being taken for the next keywords.
        if (d->columns >= SB_MAX_COLUMNS)
            return 1;
        int kind = atoi(p[0]);
        // Out-of-range numbers go to the nearest kind: -3 becomes 0 and 9 becomes 5.
        d->kinds[d->columns] = kind < 0 ? 0 : kind >= SB_COLUMN_KINDS ? SB_COLUMN_KINDS - 1 : kind;
        Com_strlcpy(d->titles[d->columns], p[1], M_NAME_MAX);
        d->columns++;
    } else if (strcasecmp(kw, "hostname") == 0 || strcasecmp(kw, "address") == 0) {
        RMF_ReadParams(parser, p, 1);
        // A name the markup may not use marks the widget as dropped and is not bound. In test mode
        // a permitted name is not bound either.
        if (!M_MarkupMayName(parser, p[0]))
            w->dropped = 1;
        else if (!parser->testmode && p[0][0])
            M_BindWidgetCvar(parser, p[0], "", 0);  // the page's own, as a widget's cvar
        Com_strlcpy(strcasecmp(kw, "hostname") == 0 ? d->hostcvar : d->addresscvar, p[0], M_NAME_MAX);
    } else {
        return 0;
    }
    return 1;
}

static int ServerBoxPlaced(RmfParser *parser, MenuWidget *w)
{
    ServerBoxData *d = (ServerBoxData *)w->typedata;
    MenuPage *page = parser->page;
    int view = M_PageViewWidth(page);
    // The tab after the last column is the right edge. With three columns and tabs 0, 100, 200 and
    // 300 the width is 300; with too few tabs it is the whole view.
    w->width = d->columns < page->numtabs ? page->tabs[d->columns] : view;
    if (w->width > view)
        w->width = view;
    if (w->minheight < SB_MIN_HEIGHT)
        w->minheight = SB_MIN_HEIGHT;
    if (w->height < SB_MIN_HEIGHT)
        w->height = SB_MIN_HEIGHT;
    w->flags |= WF_VARIABLE | WF_ACTIVE;
    return 1;
}

static int ServerBoxCleanup(MenuPage *page, MenuWidget *)
{
    // Servers are looked for only while the list is empty, so rows already found are kept without
    // a new ping.
    if (!page->testmode && M_ServerCount() == 0)
        M_QueueCommand("pingservers", 1);
    return 1;
}

static void ServerBoxUpdate(MenuPage *page, MenuWidget *w)
{
    ServerBoxData *d = (ServerBoxData *)w->typedata;
    int count = M_ServerCount();
    // The height depends on the count alone as long as the font stays the same, so an unchanged
    // count needs no work.
    if (count == d->seen)
        return;
    d->seen = count;
    // Two lines are added for the title and the rule below it. Ten servers at a font height of 16
    // need 192, which is below the minimum of 200, so the minimum holds.
    int h = M_FontHeight(w->font) * (count + 2);
    w->height = h > w->minheight ? h : w->minheight;
    GrowContent(page, w);
}

// players: the field reads players/spectators/maximum; the column shows players of maximum,
// as the player summary does.
static const char *ColumnText(const ServerRow *row, int kind, char *players, int size)
{
    // The result may point into the row or into the caller's players buffer, so both must outlive
    // its use. Kind 2 falls back to the raw field when no maximum is known; kind 5 lands in the
    // default case.
    switch (kind) {
    case 0: return row->hostname;
    case 1: return row->map;
    case 2:
        if (row->maxplayers <= 0)
            return row->players;
        Com_sprintf(players, size, "%d/%d", row->numplayers, row->maxplayers);
        return players;
    case 3: return row->gametype;
    case 4: return row->pingtext;
    default:
        return M_LookupString(row->flags & M_SERVER_PURE ? "MENU_DM_GENERIC_PURE_YES" : "MENU_DM_GENERIC_PURE_NO");
    }
}

static void DrawTitleLine(MenuWidget *w, int x, int y)
{
    // One and a half font heights down is the middle of the second line, which is why that line
    // holds no row.
    float ly = (float)y + 1.5f * (float)M_FontHeight(w->font);
    M_DrawLine((float)x, ly, (float)(x + w->width), ly, 1, SB_LINE_COLOUR);
}

static void ServerBoxDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    ServerBoxData *d = (ServerBoxData *)w->typedata;
    // A click on a title leaves -1 here, since the chosen row number means nothing after a new
    // sort. The name and address are cleared once, and -2 then keeps this from running on every
    // draw.
    if (w->cvar && CvarInt(w, 0) == -1) {
        if (d->hostcvar[0]) {
            const Cvar *none = Cvar_FindVar("menu_nss");  // the "no server" text, whoever wrote it
            if (Cvar_ServerWritten(none))
                Cvar_SetFromServer(d->hostcvar, none->string);
            else
                Cvar_SetDerived(none, d->hostcvar, none ? none->string : "");  // the text's writer's
        }
        if (d->addresscvar[0])
            Cvar_Set(d->addresscvar, "");
        Cvar_Set(w->cvar->name, "-2");
    }
    const char *titles[SB_MAX_COLUMNS];
    for (int i = 0; i < d->columns; i++)
        titles[i] = d->titles[i];
    M_DrawColumns(page, w, x, y, titles, d->columns, 0xffffffff);
    DrawTitleLine(w, x, y);
    // Without hover this is -1, which matches no row in the loop below.
    int hovered = (w->flags & WF_HOVER) ? M_RowAtPointer(page, w, 2, nullptr) : -1;
    int fh = M_FontHeight(w->font);
    int count = M_ServerCount();
    for (int i = 0; i < count; i++) {
        int ry = y + (i + 2) * fh;
        if (!M_LineVisible(page, ry, fh))
            continue;  // a long list draws only the rows in view
        const ServerRow *row = M_ServerRowAt(i);
        const char *texts[SB_MAX_COLUMNS];
        // One buffer per column, because texts keeps pointers into them until the whole line has
        // been drawn.
        char players[SB_MAX_COLUMNS][M_NAME_MAX];
        for (int c = 0; c < d->columns; c++)
            texts[c] = ColumnText(row, d->kinds[c], players[c], sizeof(players[c]));
        M_DrawColumns(page, w, x, ry, texts, d->columns, i == hovered ? w->atint : w->tint);
    }
}

static int ClickedColumn(MenuPage *page, MenuWidget *w, const ServerBoxData *d, int dx)
{
    int found = -1;
    for (int i = 0; i < d->columns; i++) {
        int left = i < page->numtabs ? page->tabs[i] : 0;
        int right = i + 1 < page->numtabs ? page->tabs[i + 1] : w->width;
        // Both edges count and the search goes on after a match, so a shared edge belongs to the
        // right-hand column: with tabs 0, 100 and 200, an offset of 100 gives column 1.
        if (dx >= left && dx <= right)
            found = i;
    }
    return found;
}

static int ServerBoxKey(MenuPage *page, MenuWidget *w, int key)
{
    ServerBoxData *d = (ServerBoxData *)w->typedata;
    int dx = 0;
    int row = M_RowAtPointer(page, w, 2, &dx);
    // The title line, two lines above row 0. A click there sorts, while one further down selects a
    // server.
    if (row == -2) {
        if (key != K_MOUSE1 || d->columns == 0)
            return 1;
        int column = ClickedColumn(page, w, d, dx);
        if (column < 0)
            return 1;
        ServerSortState *sort = M_ServerSort();
        int kind = d->kinds[column];
        sort->column = kind;
        // Each kind remembers its own direction: a stored 0 or -1 becomes 1, and 1 becomes -1, so
        // repeated clicks on one title alternate.
        sort->remembered[kind] = sort->remembered[kind] < 1 ? 1 : -1;
        sort->direction = sort->remembered[kind];
        // Kind 5 still records its column and direction but does not sort the list.
        if (kind != 5)
            M_SortServers();
        // Tells ServerBoxDraw to clear the chosen server's name and address.
        if (w->cvar)
            M_SetCvar(w->cvar->name, "-1");
        CL_SoundStartLocal(SELECT_SOUND);
        return 1;
    }
    const ServerRow *r = M_ServerRowAt(row);
    if (!r || (key != K_MOUSE1 && key != 2 /* MOUSE2 */))
        return 1;
    // Copied because the text is needed again for the command, after the cvars have been set.
    char address[NET_ADDRESS_TEXT];
    Com_strlcpy(address, NET_AddressToString(r->address), sizeof(address));
    if (d->hostcvar[0])
        Cvar_SetFromServer(d->hostcvar, r->hostname);  // the reply's text: the server wrote it
    if (d->addresscvar[0])
        M_SetCvar(d->addresscvar, address);
    char command[NET_ADDRESS_TEXT + 32];
    Com_sprintf(command, sizeof(command), "serverstatus %s", address);
    M_QueueCommand(command, 1);
    // The row number is what a detail widget on the same cvar picks up in its next update.
    if (w->cvar)
        M_SetCvarValue(w->cvar->name, (float)row);
    CL_SoundStartLocal(SELECT_SOUND);
    return 1;
}

static const MenuWidgetClass serverbox_class = {
    "serverbox", ServerBoxParse, ServerBoxPlaced, ServerBoxCleanup, nullptr, ServerBoxUpdate,
    ServerBoxDraw, ServerBoxKey, nullptr, nullptr};

// Moves the pointer one row on and returns 1, or returns 0 when there is no further row in that
// direction. Entering starts at the first row, or at the last when going backwards.
int M_ServerBoxTabRow(MenuWidget *w, int backwards, int entering)
{
    MenuPage *page = w->page;
    int count = M_ServerCount();
    if (w->cls != &serverbox_class || !page || count <= 0)
        return 0;
    int row = backwards ? count - 1 : 0;
    if (!entering) {
        // The current row is not stored anywhere; it is wherever the pointer stands, so a pointer
        // outside the rows ends the walk.
        int at = M_RowAtPointer(page, w, 2, nullptr);
        if (at < 0 || at >= count)
            return 0;
        row = at + (backwards ? -1 : 1);
        if (row < 0 || row >= count)
            return 0;
    }
    int fh = M_FontHeight(w->font);
    // Adds the two heading lines back: row 3 at a font height of 16 lies 80 below the widget's
    // top.
    M_PointAtPart(w, w->width / 2, (row + 2) * fh, fh);
    return 1;
}

int M_CreateServerBox(RmfParser *parser)
{
    // The data must exist before the parameters are parsed, because ServerBoxParse writes into it.
    // The seen count starts at -1 so that even an empty list gets its first height update.
    MenuWidget *w = M_NewTypedWidget(parser, &serverbox_class, sizeof(ServerBoxData));
    ((ServerBoxData *)w->typedata)->seen = -1;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

// ---------------------------------------------------------------- translate

struct TranslateEntry {
    // M_BuildServerRules also casts this link back to the whole entry, which works only while it
    // is the first member.
    MenuTranslate link;  // first: the screen frees the entry through it
    int32_t gametype;    // 0 = every game type
    int32_t bits;
    // The key looked up in the server's info string; the label is what is shown in its place.
    char key[M_NAME_MAX];
    char label[128];
    // Comma-separated names, the first for bit 0; filled only for convbits.
    char names[256];
};

// Appends at the tail, so the rules appear in the order the markup gives them.
static void AppendTranslate(MenuScreen *screen, TranslateEntry *entry)
{
    MenuTranslate **at = &screen->translates;
    while (*at)
        at = &(*at)->next;
    *at = &entry->link;
}

// Reads a game type and then any number of entries: conv with a key and label, or convbits with a
// key, label and bit names. Entries already added stay when a later keyword is not recognised.
int M_Translate(RmfParser *parser)
{
    Params p[3];
    char word[RMF_TOKEN_MAX];
    RMF_ReadParams(parser, p, 1);
    int gametype = atoi(p[0]);
    for (;;) {
        int type = RMF_Token(parser, word);
        if (type == RMF_END)
            return 1;
        if (type == RMF_CONTROL) {
            // An opening bracket belongs to the next tag, so it is handed back to the parser.
            if (word[0] == '<')
                RMF_UngetToken(parser);
            return 1;
        }
        int bits = strcasecmp(word, "convbits") == 0;
        if (!bits && strcasecmp(word, "conv") != 0) {
            RMF_Error(parser, "Unrecognised translate keyword");
            RMF_SkipTag(parser);
            return 1;
        }
        RMF_ReadParams(parser, p, bits ? 3 : 2);
        // The parameters have been read by now, so the loop goes on at the next keyword even when
        // there is no screen to hold the entry.
        if (!parser->screen)
            continue;
        TranslateEntry *e = (TranslateEntry *)Z_Malloc(sizeof(TranslateEntry));
        e->gametype = gametype;
        e->bits = bits;
        Com_strlcpy(e->key, p[0], sizeof(e->key));
        Com_strlcpy(e->label, p[1], sizeof(e->label));
        if (bits)
            Com_strlcpy(e->names, p[2], sizeof(e->names));
        AppendTranslate(parser->screen, e);
    }
}

// ---------------------------------------------------------------- detail and player widgets

struct RuleEntry {
    char label[128];
    char value[128];
};
struct PlayerEntry {
    char name[64], score[64], ping[64];
};
// Serves both detail widgets. The players flag decides whether the entries count refers to
// playerlist or to rules; the other array stays unused.
struct DetailData {
    char titles[SD_MAX_TITLES][M_NAME_MAX];
    int32_t numtitles;
    int32_t seen;
    RuleEntry rules[SD_MAX_ENTRIES];
    int32_t entries;
    int32_t players;
    PlayerEntry playerlist[SD_MAX_ENTRIES];
};

static int DetailParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    if (strcasecmp(kw, "title") != 0)
        return 0;
    DetailData *d = (DetailData *)w->typedata;
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    char **items;
    int n;
    M_SplitCommaList(p[0], &items, &n);
    // Surplus titles are dropped, and a second title keyword replaces the first list.
    d->numtitles = n < SD_MAX_TITLES ? n : SD_MAX_TITLES;
    for (int i = 0; i < d->numtitles; i++)
        Com_strlcpy(d->titles[i], items[i], M_NAME_MAX);
    M_FreeStrings(items, n);
    return 1;
}

// Makes no check for room: callers must make sure that entries is below SD_MAX_ENTRIES.
static void AddRule(DetailData *d, const char *label, const char *value)
{
    RuleEntry *e = &d->rules[d->entries++];
    Com_strlcpy(e->label, label, sizeof(e->label));
    Com_strlcpy(e->value, value, sizeof(e->value));
}

// Adds a rule for each set bit that has a name, with the label on the first one only. For the
// value 5 and the names "a,b,c", the rows are the label with "a" and a blank with "c".
static void AddBitRules(DetailData *d, const TranslateEntry *t, const char *value)
{
    char **names;
    int n;
    M_SplitCommaList(t->names, &names, &n);
    uint32_t set = (uint32_t)atoi(value);
    int first = 1;
    // The limit of 32 keeps the shift below the width of the value, beyond which its result is
    // undefined.
    for (int i = 0; i < n && i < SD_MAX_BITS && d->entries < SD_MAX_ENTRIES; i++) {
        if (!((set >> i) & 1u) || !names[i][0])
            continue;  // unsigned shift: bit 31 is a name like any other
        AddRule(d, first ? t->label : "", names[i]);
        first = 0;
    }
    M_FreeStrings(names, n);
}

// Works on the row in d->seen, so DetailUpdate stores the new index before calling. When the row
// has no status yet, the list stays empty.
void M_BuildServerRules(MenuPage *page, MenuWidget *w)
{
    DetailData *d = (DetailData *)w->typedata;
    d->entries = 0;
    const ServerRow *row = M_ServerRowAt(d->seen);
    if (!row || !row->status)
        return;
    char info[SD_INFO_MAX + 1];
    // The first line of the status text is the info string; the player lines follow it.
    size_t n = strcspn(row->status, "\n");
    if (n > (size_t)SD_INFO_MAX)
        n = SD_INFO_MAX;
    memcpy(info, row->status, n);
    info[n] = 0;
    int dm = atoi(Info_ValueForKey(info, "deathmatch"));
    MenuTranslate *list = page->screen ? page->screen->translates : nullptr;
    for (MenuTranslate *m = list; m && d->entries < SD_MAX_ENTRIES; m = m->next) {
        const TranslateEntry *t = (const TranslateEntry *)m;
        if (t->gametype != 0 && t->gametype != dm)
            continue;
        char value[128];
        Com_strlcpy(value, Info_ValueForKey(info, t->key), sizeof(value));
        // An empty value adds no row in either case, since it converts to 0 and sets no bits.
        if (t->bits)
            AddBitRules(d, t, value);
        else if (value[0])
            AddRule(d, t->label, value);
    }
}

void M_BuildPlayerList(MenuWidget *w)
{
    DetailData *d = (DetailData *)w->typedata;
    d->entries = 0;
    const ServerRow *row = M_ServerRowAt(d->seen);
    if (!row || !row->status)
        return;
    const char *line = strchr(row->status, '\n');
    while (line && d->entries < SD_MAX_ENTRIES) {
        line++;
        size_t n = strcspn(line, "\n");
        char text[SD_PLAYER_LINE_MAX + 1];
        // An overlong line is cut for parsing only. The step to the next line uses the full
        // length, so the rest is not read as another player.
        size_t keep = n > (size_t)SD_PLAYER_LINE_MAX ? SD_PLAYER_LINE_MAX : n;
        memcpy(text, line, keep);
        text[keep] = 0;
        const char *p = text;
        char t1[MAX_TOKEN_CHARS], t2[MAX_TOKEN_CHARS];
        // Copied before the next Com_Parse call, which may reuse its token buffer.
        Com_strlcpy(t1, Com_Parse(&p), sizeof(t1));
        Com_strlcpy(t2, Com_Parse(&p), sizeof(t2));
        const char *t3 = Com_Parse(&p);
        // Lines with fewer than three tokens or an empty name are skipped, including the empty
        // line after a final newline.
        if (t3[0]) {
            PlayerEntry *e = &d->playerlist[d->entries++];
            Com_strlcpy(e->name, t3, sizeof(e->name));
            Com_sprintf(e->score, sizeof(e->score), "%d", atoi(t1));
            Com_sprintf(e->ping, sizeof(e->ping), "%d", atoi(t2));
        }
        // Stays on the newline, which the top of the loop steps over, or ends the loop at the
        // terminator.
        line = line[n] ? line + n : nullptr;
    }
}

static void DetailUpdate(MenuPage *page, MenuWidget *w)
{
    DetailData *d = (DetailData *)w->typedata;
    int idx = CvarInt(w, -1);
    // An empty list is rebuilt at each update, even for the same row, because the status may
    // arrive after the row was chosen. Once there are entries, only a different index causes a
    // rebuild.
    if (idx == d->seen && d->entries != 0)
        return;
    d->seen = idx;
    if (d->players)
        M_BuildPlayerList(w);
    else
        M_BuildServerRules(page, w);
    int h = M_FontHeight(w->font) * (d->entries + 2);
    w->height = h > w->minheight ? h : w->minheight;
    GrowContent(page, w);
}

static void DetailDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    DetailData *d = (DetailData *)w->typedata;
    // Tests the cvar's row and not the stored entries, so a cleared selection also hides the
    // titles.
    if (!M_ServerRowAt(CvarInt(w, -1)))
        return;
    MenuColour colour = (w->flags & WF_HOVER) ? w->atint : w->tint;
    const char *titles[SD_MAX_TITLES];
    for (int i = 0; i < d->numtitles; i++)
        titles[i] = d->titles[i];
    M_DrawColumns(page, w, x, y, titles, d->numtitles, colour);
    DrawTitleLine(w, x, y);
    int fh = M_FontHeight(w->font);
    for (int i = 0; i < d->entries; i++) {
        int ry = y + (i + 2) * fh;
        // The number of columns is fixed by the kind of entry, three for players and two for
        // rules, however many titles the markup gave.
        if (d->players) {
            const PlayerEntry *e = &d->playerlist[i];
            const char *texts[3] = {e->name, e->score, e->ping};
            M_DrawColumns(page, w, x, ry, texts, 3, colour);
        } else {
            const char *texts[2] = {d->rules[i].label, d->rules[i].value};
            M_DrawColumns(page, w, x, ry, texts, 2, colour);
        }
    }
}

// Both classes share their functions and differ by name; the players flag in the data tells them
// apart. Neither has a key handler.
static const MenuWidgetClass serverdetail_class = {
    "serverdetail", DetailParse, nullptr, nullptr, nullptr, DetailUpdate, DetailDraw, nullptr, nullptr, nullptr};
static const MenuWidgetClass players_class = {
    "players", DetailParse, nullptr, nullptr, nullptr, DetailUpdate, DetailDraw, nullptr, nullptr, nullptr};

static int CreateDetail(RmfParser *parser, int players)
{
    MenuWidget *w = M_NewTypedWidget(parser, players ? &players_class : &serverdetail_class, sizeof(DetailData));
    DetailData *d = (DetailData *)w->typedata;
    d->seen = SD_SEEN_NONE;
    d->players = players;
    w->width = M_PageViewWidth(parser->page);
    // Eight or ten lines to begin with. DetailUpdate uses the minimum as a floor, so a short list
    // does not shrink the widget below it.
    w->height = w->minheight = M_FontHeight(w->font) * (players ? 8 : 10);
    if (players)
        w->flags |= WF_VARIABLE;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

int M_CreateServerDetail(RmfParser *parser) { return CreateDetail(parser, 0); }
int M_CreatePlayers(RmfParser *parser) { return CreateDetail(parser, 1); }
