// The bot profile widget: the portrait and heading/value rows of the bot a cvar names.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_data.h"
#include "ui/menu/m_rows.h"

// Shows the profile of the bot a cvar names, read from that bot's text file under bot/bots.
// BotUpdate compares the cvar with the name tried last and reloads on a difference, and BotDraw
// works from the copies kept in BotData. The headings come from the menu's own keyword and meet
// the values by index alone, so the order of bot_keys decides which value stands beside which
// heading.
static const int BOT_ROWS = 7;
static const int BOT_VALUE_MAX = 128;
static const int BOT_PATH_MAX = 127;
static const int BOT_LINE_MAX = 511;
static const int BOT_PORTRAIT = 64;
static const int BOT_ROWS_TOP = 72;

// Value slot i holds the value of key i; slot 0 is the name from userinfo.
static const char *const bot_keys[BOT_ROWS] = {"userinfo", "accuracy", "fov", "turning_speed", "view_distance",
                                                "general_intelligence", "canchat"};

struct BotData {
    Cvar *botcvar;
    char loaded[M_NAME_MAX];
    char headings[BOT_ROWS][M_NAME_MAX];
    int32_t numheadings;
    char values[BOT_ROWS][BOT_VALUE_MAX];
    char portrait[M_NAME_MAX];
    int32_t isloaded;
};

static void ProfileLine(BotData *d, const char *line)
{
    const char *equals = strchr(line, '=');
    if (!equals)
        return;
    for (int k = 0; k < BOT_ROWS; k++) {
        if (strncasecmp(line, bot_keys[k], strlen(bot_keys[k])) != 0)
            continue;  // a prefix match: "fovx=" is the fov line
        if (k != 0) {
            Com_strlcpy(d->values[k], equals + 1, BOT_VALUE_MAX);
            return;
        }
        // The two extra bytes are for the added backslash and the terminator. The backslash turns
        // the value into the form Info_ValueForKey reads: "name\Bob\skin\male/grunt" becomes
        // "\name\Bob\skin\male/grunt", giving the name Bob and a portrait path ending in
        // male/grunt.
        char info[BOT_LINE_MAX + 2];
        Com_sprintf(info, sizeof(info), "\\%s", equals + 1);
        Com_strlcpy(d->values[0], Info_ValueForKey(info, "name"), BOT_VALUE_MAX);
        Com_sprintf(d->portrait, sizeof(d->portrait), "marrow/pmodels/portraits/%s", Info_ValueForKey(info, "skin"));
        return;
    }
}

static void LoadBotProfile(BotData *d)
{
    // The name is stored before the file is tried, so a bot without a file is not looked up again
    // at each update.
    Com_strlcpy(d->loaded, d->botcvar ? d->botcvar->string : "", sizeof(d->loaded));
    // Cleared first, so a key absent from the new file shows blank instead of the previous bot's
    // value.
    memset(d->values, 0, sizeof(d->values));
    d->portrait[0] = 0;
    d->isloaded = 0;
    char path[BOT_PATH_MAX + 1];
    Com_sprintf(path, sizeof(path), "bot/bots/%s.bpf", d->loaded);
    char *text = nullptr;
    int length = 0;
    if (!Com_NameInGameFolders(path) || !RMF_ReadFile(path, &text, &length))  // the name comes from a cvar
        return;
    d->isloaded = 1;
    for (const char *p = text; *p;) {
        size_t n = strcspn(p, "\r\n");
        char line[BOT_LINE_MAX + 1];
        // An overlong line is cut to 511 bytes, but p still moves on by the full n, so the tail is
        // dropped and not parsed as a line of its own.
        size_t keep = n > (size_t)BOT_LINE_MAX ? BOT_LINE_MAX : n;
        memcpy(line, p, keep);
        line[keep] = 0;
        p += n;
        p += strspn(p, "\r\n");
        const char *start = line + strspn(line, " \t");
        if (*start && *start != '#')
            ProfileLine(d, start);
    }
    free(text);
}

static int BotParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    if (strcasecmp(kw, "headings") != 0)
        return 0;
    BotData *d = (BotData *)w->typedata;
    char p[1][RMF_TOKEN_MAX];
    RMF_ReadParams(parser, p, 1);
    char **items;
    int n;
    M_SplitCommaList(p[0], &items, &n);
    // Headings past the seventh are dropped, because BotDraw uses the same index for headings and
    // values.
    d->numheadings = n < BOT_ROWS ? n : BOT_ROWS;
    for (int i = 0; i < d->numheadings; i++)
        Com_strlcpy(d->headings[i], items[i], M_NAME_MAX);
    M_FreeStrings(items, n);
    return 1;
}

static int BotPlaced(RmfParser *parser, MenuWidget *w)
{
    BotData *d = (BotData *)w->typedata;
    if (w->width <= 0)
        w->width = M_PageViewWidth(parser->page);
    int h = M_FontHeight(w->font) * d->numheadings;
    if (w->minheight < h)
        w->minheight = h;
    if (w->height < h)
        w->height = h;
    w->flags |= WF_VARIABLE;
    return 1;
}

static void BotUpdate(MenuPage *, MenuWidget *w)
{
    BotData *d = (BotData *)w->typedata;
    if (d->botcvar && strcmp(d->botcvar->string, d->loaded) != 0)
        LoadBotProfile(d);
}

static void BotDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    BotData *d = (BotData *)w->typedata;
    if (!d->isloaded)
        return;
    MenuColour colour = (w->flags & WF_HOVER) ? w->atint : w->tint;
    // A 64-wide portrait in a widget 200 wide starts 68 to the right of x. The rows begin at 72,
    // which leaves 8 below the picture.
    if (d->portrait[0])
        M_DrawStretchPic(x + (w->width - BOT_PORTRAIT) / 2, y, BOT_PORTRAIT, BOT_PORTRAIT, 0xffffffff, d->portrait, 0);
    int fh = M_FontHeight(w->font);
    for (int h = 0; h < d->numheadings; h++) {
        const char *texts[2] = {d->headings[h], d->values[h]};
        M_DrawColumns(page, w, x, y + BOT_ROWS_TOP + h * fh, texts, 2, colour);
    }
}

static const MenuWidgetClass bot_class = {"bot",     BotParse, BotPlaced, nullptr, nullptr,
                                          BotUpdate, BotDraw,  nullptr,   nullptr, nullptr};

int M_CreateBot(RmfParser *parser)
{
    char p[1][RMF_TOKEN_MAX];
    RMF_ReadParams(parser, p, 1);
    MenuWidget *w = M_NewTypedWidget(parser, &bot_class, sizeof(BotData));
    BotData *d = (BotData *)w->typedata;
    // Without a bound cvar BotUpdate has nothing to follow and loads no profile.
    if (!parser->testmode && p[0][0])
        d->botcvar = M_BindWidgetCvar(parser, p[0], "", 0);
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}
