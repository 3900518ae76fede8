// The lobby chat widgets: the chat log with word wrapping, and the user and room lists.
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/online/chat.h"
#include "core/shared.h"
#include "ui/menu/m_data.h"
#include "ui/menu/m_rows.h"
#include "ui/menu/m_servers.h"

// Shows the lobby's chat log and its user and room lists, reading the strings straight from the
// chat stores. One word wrapper serves both halves of the log: ChatUpdate runs it without output
// to count lines and size the widget, and ChatDraw runs it again for the text, so the two agree on
// where lines break. The lists give each name one line, and a click on a row sets the widget's
// cvar or the private chat target.
static const int CHAT_DRAW_LINES = 64;  // wrapped lines drawn of one log line
static const int CHAT_BOTTOM_MARGIN = 4;

// ---------------------------------------------------------------- word wrap

struct WrapState {
    MenuWidget *widget;
    // Null when just the line count is wanted. Lines past max are counted but not stored.
    char (*out)[M_WRAP_LINE_MAX + 1];
    int max, lines;
    char line[M_WRAP_LINE_MAX * 2 + 2];
    // length is the bytes in line, while width is its drawn size, added up word by word.
    int length, width;
};

// Counts the line even if there was no slot for it. The width is not reset here, because PlaceWord
// sets it for the word that opens the next line.
static void FinishLine(WrapState *s)
{
    if (s->out && s->lines < s->max)
        Com_strlcpy(s->out[s->lines], s->line, M_WRAP_LINE_MAX + 1);
    s->lines++;
    s->length = 0;
    s->line[0] = 0;
}

// Cuts the word to the room left, after taking one byte for the separating space. On a full line n
// becomes 0 and nothing is added, so the text stays within its slot and terminated.
static void AppendWord(WrapState *s, const char *word, int n)
{
    int room = M_WRAP_LINE_MAX - s->length;  // a line never holds more than fits its slot
    if (s->length && room > 0) {
        s->line[s->length++] = ' ';
        room--;
    }
    if (n > room)
        n = room > 0 ? room : 0;
    memcpy(s->line + s->length, word, (size_t)n);
    s->length += n;
    s->line[s->length] = 0;
}

// The caller must keep n at or below M_WRAP_LINE_MAX, since text has room for that many bytes and
// the terminator. M_WrapText cuts its words to suit.
static void PlaceWord(WrapState *s, const char *word, int n, int space)
{
    char text[M_WRAP_LINE_MAX + 1];
    memcpy(text, word, (size_t)n);
    text[n] = 0;
    int ww = M_StringWidth(text, s->widget->font);
    // The comparison is strict, so a word that would exactly fill the widget wraps. With a widget
    // width of 100, a space of 4 and 60 already used, a word 35 wide fits at 99 and one of 36
    // moves down.
    if (s->width + space + ww < s->widget->width) {
        AppendWord(s, word, n);
        s->width += space + ww;
        return;
    }
    FinishLine(s);  // even when empty: a word wider than the widget gets its own line
    AppendWord(s, word, n);
    s->width = ww + 2 * space;
}

// Returns the full number of lines, which can exceed max, so a caller reading out must stop at max
// itself. Null or blank text still counts as one empty line, because the last line is finished
// unconditionally.
int M_WrapText(MenuWidget *widget, const char *text, char (*out)[M_WRAP_LINE_MAX + 1], int max)
{
    WrapState s = {};
    s.widget = widget;
    s.out = out;
    s.max = max;
    int space = M_StringWidth(" ", widget->font);
    const char *p = text ? text : "";
    for (;;) {
        p += strspn(p, " \t\r\n");
        if (!*p)
            break;
        int n = (int)strcspn(p, " \t\r\n");
        if (n > M_WRAP_LINE_MAX)
            n = M_WRAP_LINE_MAX;  // the rest of a long word is the next word
        PlaceWord(&s, p, n, space);
        p += n;
    }
    FinishLine(&s);
    return s.lines;
}

// ---------------------------------------------------------------- chat

struct ChatData {
    int32_t privatelog;
    int32_t seen;     // wrapped lines at the last update
    int32_t initial;  // the height at the first update, 0 until then
};

static const std::vector<std::string> &LogOf(const ChatData *d)
{
    return d->privatelog ? M_ChatPrivateLog() : M_ChatLog();
}

static int ChatParse(RmfParser *, MenuWidget *w, const char *kw)
{
    if (strcasecmp(kw, "private") != 0)
        return 0;
    ((ChatData *)w->typedata)->privatelog = 1;
    return 1;
}

static void AtLeastViewHeight(MenuPage *page, MenuWidget *w)
{
    int view = M_PageViewHeight(page);
    if (w->minheight < view)
        w->minheight = view;
    if (w->height < view)
        w->height = view;
}

static int ChatPlaced(RmfParser *parser, MenuWidget *w)
{
    MenuPage *page = parser->page;
    // The count goes up even for a refused widget. The first chat sees 0 and passes, and later
    // ones on the page are turned away.
    if (page->numchats++ != 0) {
        Com_Printf("Error : Only one chat allowed per page\n");
        return 0;
    }
    if (((ChatData *)w->typedata)->privatelog && !page->testmode) {
        // The log is cleared before the greeting goes in, or the greeting would be lost with the
        // old lines.
        M_ChatClearPrivate();
        char line[M_CHAT_TEXT_MAX];
        Com_sprintf(line, sizeof(line), "\x04Started private chat with %s", M_ChatPrivateTarget());
        M_ChatAddPrivateLine(line);  // kept only while the menus are open
    }
    if (w->width <= 0)
        w->width = M_PageViewWidth(page);
    AtLeastViewHeight(page, w);
    w->flags |= WF_VARIABLE;
    return 1;
}

// Finds the lowest bottom edge among the widgets in the layout. It is needed again after placement
// because the chat grows: a widget at y 40 that is now 300 high makes the content 340 high.
static void RecomputeContent(MenuPage *page)
{
    int bottom = 0;
    for (int i = 0; i < page->numwidgets; i++) {
        MenuWidget *o = page->widgets[i];
        if (o->flags & WF_OUTSIDE_LAYOUT)
            continue;
        int b = o->y + M_WidgetHeight(o);
        if (b > bottom)
            bottom = b;
    }
    page->contentheight = bottom;
}

static void ChatUpdate(MenuPage *page, MenuWidget *w)
{
    ChatData *d = (ChatData *)w->typedata;
    int total = 0;
    for (const std::string &line : LogOf(d))
        total += M_WrapText(w, line.c_str(), nullptr, 0);
    // Taken before the height is first changed below, so it keeps the placed height as the size
    // under which the log does not resize the widget.
    if (!d->initial)
        d->initial = w->height;
    // Leaving here while the line count stands still also keeps the scroll position the user has
    // chosen.
    if (total == d->seen)
        return;
    d->seen = total;
    int fh = M_FontHeight(w->font);
    // With a font height of 8 and an initial height of 200, 20 lines need 160 and change nothing,
    // while 30 lines raise the height to 240.
    if (total * fh < d->initial)
        return;
    w->height = total * fh;
    RecomputeContent(page);
    int view = M_PageViewHeight(page);
    if (page->contentheight > view && page->scrollbar)
        page->scroll = page->contentheight - view;  // the newest line comes into view
}

// The view's right edge in screen coordinates. An offset of 40, a free left edge of 10, a pad of 7
// and a view 300 wide give 357.
static int ViewRight(const MenuPage *page)
{
    const MenuFrame *f = page->frame;
    int offset = page->screen ? page->screen->offsetx : 0;
    return offset + (f ? f->free[0] + f->pad : 0) + M_PageViewWidth(page);
}

// Works upwards from the bottom, with the first entry of the log lowest, so the newest message
// sits at the bottom as long as the store lists it first.
static void ChatDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    ChatData *d = (ChatData *)w->typedata;
    // One static buffer serves all chat draws and is overwritten for each entry, so its contents
    // must be drawn before the next wrap.
    static char lines[CHAT_DRAW_LINES][M_WRAP_LINE_MAX + 1];
    M_ClipRight(ViewRight(page));
    int fh = M_FontHeight(w->font);
    int bottom = y + w->height - CHAT_BOTTOM_MARGIN;
    for (const std::string &text : LogOf(d)) {
        if (bottom < y)
            break;
        int n = M_WrapText(w, text.c_str(), lines, CHAT_DRAW_LINES);
        // Uses the full line count, even beyond the 64 lines kept. With bottom at 196, a font
        // height of 8 and 3 lines, top is 172 and the lines land at 172, 180 and 188.
        int top = bottom - fh * n;
        for (int i = 0; i < n && i < CHAT_DRAW_LINES; i++)
            M_DrawString(x, top + i * fh, lines[i], w->tint, w->font, 1);
        bottom = top;
    }
    M_RestoreClip();
}

static const MenuWidgetClass chat_class = {"chat",    ChatParse, ChatPlaced, nullptr, nullptr,
                                           ChatUpdate, ChatDraw, nullptr,    nullptr, nullptr};

int M_CreateChat(RmfParser *parser)
{
    MenuWidget *w = M_NewTypedWidget(parser, &chat_class, sizeof(ChatData));
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

// ---------------------------------------------------------------- users and rooms

struct NameListData {
    int32_t rooms;
    int32_t seen;
};

static const std::vector<std::string> &NamesOf(const MenuWidget *w)
{
    return ((const NameListData *)w->typedata)->rooms ? M_ChatRooms() : M_ChatUsers();
}

static int NameListPlaced(RmfParser *parser, MenuWidget *w)
{
    w->flags |= WF_ACTIVE | WF_VARIABLE;
    if (w->width <= 0)
        w->width = M_PageViewWidth(parser->page);
    AtLeastViewHeight(parser->page, w);
    return 1;
}

static void NameListUpdate(MenuPage *page, MenuWidget *w)
{
    NameListData *d = (NameListData *)w->typedata;
    int n = (int)NamesOf(w).size();
    // Just the number of names matters for the content height. A renamed entry still shows,
    // because drawing reads the store afresh.
    if (n == d->seen)
        return;
    d->seen = n;
    page->contentheight = n * M_FontHeight(w->font);
}

static void NameListDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    NameListData *d = (NameListData *)w->typedata;
    // Rows light up in the room list alone. The -1 matches no index, so user names keep the plain
    // tint.
    int hovered = (d->rooms && (w->flags & WF_HOVER)) ? M_RowAtPointer(page, w, 0, nullptr) : -1;
    int fh = M_FontHeight(w->font);
    const std::vector<std::string> &names = NamesOf(w);
    for (int i = 0; i < (int)names.size(); i++) {
        int ry = y + i * fh;
        if (M_LineVisible(page, ry, fh))
            M_DrawString(x, ry, names[i].c_str(), i == hovered ? w->atint : w->tint, w->font, 0);
    }
}

static int NameListKey(MenuPage *page, MenuWidget *w, int key)
{
    NameListData *d = (NameListData *)w->typedata;
    int row = M_RowAtPointer(page, w, 0, nullptr);
    const std::vector<std::string> &names = NamesOf(w);
    // The row is checked against the current list before it is used as an index. The result
    // depends on the list and not on the key: rooms give 0 and users give 1, here and after a
    // click.
    if (key != K_MOUSE1 || row < 0 || row >= (int)names.size())
        return d->rooms ? 0 : 1;
    std::string entry = names[row];  // the store may change under a cvar callback
    if (d->rooms) {
        if (w->cvar)
            Cvar_SetFromServer(w->cvar->name, entry.c_str());  // a room the chat server named
        return 0;
    }
    // Guards the skip of two bytes. A two-byte entry gives an empty nick, and a shorter one is
    // ignored.
    if (entry.size() >= 2) {
        char nick[M_CHAT_NICK];
        Com_strlcpy(nick, entry.c_str() + 2, sizeof(nick));  // after the colour code and status
        M_ChatSetPrivateTarget(nick);
        if (w->cvar)
            Cvar_SetFromServer(w->cvar->name, nick);
    }
    return 1;
}

static const MenuWidgetClass users_class = {"users",        nullptr,      NameListPlaced, nullptr, nullptr,
                                            NameListUpdate, NameListDraw, NameListKey,    nullptr, nullptr};
static const MenuWidgetClass rooms_class = {"rooms",        nullptr,      NameListPlaced, nullptr, nullptr,
                                            NameListUpdate, NameListDraw, NameListKey,    nullptr, nullptr};

static int CreateNameList(RmfParser *parser, int rooms)
{
    MenuWidget *w = M_NewTypedWidget(parser, rooms ? &rooms_class : &users_class, sizeof(NameListData));
    NameListData *d = (NameListData *)w->typedata;
    d->rooms = rooms;
    // No list has -1 entries, so the first update sets the content height even when the list is
    // empty.
    d->seen = -1;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

int M_CreateUsers(RmfParser *parser) { return CreateNameList(parser, 0); }
int M_CreateRooms(RmfParser *parser) { return CreateNameList(parser, 1); }
