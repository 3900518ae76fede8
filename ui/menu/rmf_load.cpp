// Page loading: the statement loop, the directives, includes, the config runner and each
// frame's page stack.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/sp.h"
#include "core/zone.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// Runs a page's text through RMF_ParseStatements: words become inline text, and a tag goes through
// RunTag to a directive's handler, else to the widget creators, else to the unknown-keyword
// report. Handlers read their own parameters and change the page or screen, or insert more text at
// the read position, which the same loop reads next. Command lines go through M_ExecLine, which
// holds some back while menus.loading is set. Whether a tag came from server text travels in
// parser->servertag and CmdServerScope. The parser needs its page and screen set beforehand, since
// handlers use them directly.
typedef char Params[RMF_TOKEN_MAX];
static const int M_CONFIG_NAME_MAX = 128;

// While non-zero, D_Config still records the config's name on the screen but does not run it.
int rmf_suppressconfig;

// Commands that may free what a loading page holds; while a page loads they wait in the queue.
static const char *const deferred_commands[] = {
    "menu", "popmenu", "killmenu", "menuoff", "disconnect", "map", "gamemap", "demomap",
    "load", "connect", "reconnect", "quit", "exit",
};

static void ReportSpurious(RmfParser *parser)
{
    char word[RMF_TOKEN_MAX];
    int type = RMF_Token(parser, word);
    if (type == RMF_CONTROL && word[0] == '>')
        return;
    RMF_Error(parser, "Spurious parameters");
    if (type == RMF_CONTROL)
        RMF_UngetToken(parser);
}

// Reads the parameters and the closing ">"; 0 when they were missing.
static int ReadClosed(RmfParser *parser, Params *p, int n)
{
    if (!RMF_ReadParams(parser, p, n))
        return 0;
    ReportSpurious(parser);
    return 1;
}

// Takes the text up to the first blank, tab or ';' and compares it without case, so "PopMenu;"
// matches "popmenu". Words are cut at 63 characters, far beyond the longest name listed.
static int FirstWordDeferred(const char *line)
{
    while (*line == ' ' || *line == '\t')
        line++;
    char word[64];
    int n = 0;
    while (line[n] && line[n] != ' ' && line[n] != '\t' && line[n] != ';' && n < 63) {
        word[n] = line[n];
        n++;
    }
    word[n] = 0;
    for (const char *d : deferred_commands)
        if (strcasecmp(word, d) == 0)
            return 1;
    return 0;
}

// Outside the deferred case the line runs at once, so that a cvar set by one tag can steer a
// conditional include further down the page. Text that does not fit in M_EXEC_LINE_MAX is cut.
void M_ExecLine(const char *text)
{
    char line[M_EXEC_LINE_MAX];
    Com_strlcpy(line, text, sizeof(line));
    if (menus.loading && FirstWordDeferred(line)) {
        M_QueueLine(line);  // one line, as it would have run: a quoted ';' stays in its word
        return;
    }
    Cmd_ExecuteString(line);
}

// Splits a config into commands at line ends and at ';' outside quotes: bind x "a;b"; set y 1
// gives bind x "a;b" and set y 1. Leading blanks are dropped, empty commands are skipped, and the
// closing NUL ends a last line that has no newline.
static void RunConfigText(const char *text)
{
    char line[M_CONFIG_LINE_MAX + 1];
    int n = 0, quoted = 0;
    for (const char *p = text;; p++) {
        char c = *p;
        if (c == '"')
            quoted = !quoted;
        if (!c || c == '\n' || c == '\r' || (c == ';' && !quoted)) {
            line[n] = 0;
            if (n > 0)
                M_ExecLine(line);
            n = 0;
            // An unclosed quote lasts only to the end of its line, so it cannot hide the ';' of
            // later lines. After a splitting ';' the flag is already 0.
            if (c != ';')
                quoted = 0;
            if (!c)
                return;
            continue;
        }
        if (n == 0 && (c == ' ' || c == '\t'))
            continue;
        if (n < M_CONFIG_LINE_MAX)
            line[n++] = c;
    }
}

void M_RerunConfig(const char *name)
{
    char path[M_CONFIG_NAME_MAX];
    Com_strlcpy(path, name, sizeof(path));
    size_t len = strlen(path);
    // Adds the ending only when it is not there: "dm" becomes "dm.cfg", "dm.CFG" stays. The length
    // test comes first because path + len - 4 would point before the buffer for shorter names.
    if (len < 4 || strcasecmp(path + len - 4, ".cfg") != 0)
        Com_strlcpy(path + len, ".cfg", sizeof(path) - len);
    char *text;
    int length;
    if (!Com_NameInGameFolders(path) || !RMF_ReadFile(path, &text, &length)) {
        Com_Printf("Unable to exec %s\n", path);
        return;
    }
    Com_Printf("execing %s\n", path);
    // Raises the loading count so that a menu command in the config is queued even when no page
    // load is under way. It is a count, not a flag, so a config run inside another load leaves the
    // outer mark in place.
    menus.loading++;
    RunConfigText(text);
    menus.loading--;
    free(text);
}

// Drops include ends the read position has passed.
static void PopIncludes(RmfParser *parser)
{
    // An include that ends its own text is still open there: pages that include themselves nest.
    while (parser->includedepth > 0 && parser->pos > parser->includeends[parser->includedepth - 1])
        parser->includedepth--;
}

// One open include from a server is enough, not just the innermost: a plain page included from
// server text still counts as server text.
int RMF_InServerText(RmfParser *parser)
{
    PopIncludes(parser);
    for (int i = 0; i < parser->includedepth; i++)
        if (parser->includeserver[i])
            return 1;
    return 0;
}

// file: what errors inside the text name (the included file's path, or where the text came from);
// server: a server wrote the text.
static int InsertIncluded(RmfParser *parser, const char *name, const char *file, const char *text, int length,
                          int server = 0)
{
    PopIncludes(parser);
    // The byte total is not lowered when an include ends, so it limits many includes in a row,
    // while the depth limits nesting.
    if (parser->includedepth >= RMF_INCLUDE_DEPTH || length > RMF_INCLUDE_BYTES - parser->includebytes) {
        RMF_Error(parser, "Unable to include %s", name);
        return 0;
    }
    parser->includebytes += length;
    // Inserted before the new end is recorded, since RMF_InsertText shifts recorded ends at or
    // past the read position. At position 100 with 50 characters, an outer end of 300 becomes 350
    // and the new one is 150; recorded first, it would be shifted on to 200.
    RMF_InsertText(parser, text, length);
    parser->includeserver[parser->includedepth] = server;
    parser->includeends[parser->includedepth++] = parser->pos + length;
    RMF_EnterSource(parser, file, length);
    return 1;
}

int RMF_IncludeFile(RmfParser *parser, const char *name)
{
    char path[FS_PATH_MAX];
    RMF_PagePath(path, sizeof(path), name);
    RmfText file = Com_NameInGameFolders(path) ? RMF_ReadText(path) : nullptr;
    if (!file) {
        RMF_Error(parser, "Unable to include %s", name);
        return 0;
    }
    return InsertIncluded(parser, name, path, file->data, file->length);
}

// ---------------------------------------------------------------- directives

static void D_Include(RmfParser *parser)
{
    Params p[1];
    if (ReadClosed(parser, p, 1))
        RMF_IncludeFile(parser, p[0]);
}

// Parameters are a cvar and a page, and the page is included when the cvar is not 0. ReadClosed
// stands first in the test so that the tag is consumed whatever the cvar holds; D_CNInclude and
// D_EInclude rely on the same order.
static void D_CInclude(RmfParser *parser)
{
    Params p[2];
    if (ReadClosed(parser, p, 2) && Cvar_VariableValue(p[0]) != 0)
        RMF_IncludeFile(parser, p[1]);
}

static void D_CNInclude(RmfParser *parser)
{
    Params p[2];
    if (ReadClosed(parser, p, 2) && Cvar_VariableValue(p[0]) == 0)
        RMF_IncludeFile(parser, p[1]);
}

static void D_ExInclude(RmfParser *parser)
{
    Params p[3];
    if (ReadClosed(parser, p, 3))
        RMF_IncludeFile(parser, Cvar_VariableValue(p[0]) != 0 ? p[1] : p[2]);
}

static void D_EInclude(RmfParser *parser)
{
    Params p[3];
    if (ReadClosed(parser, p, 3) && strcasecmp(Cvar_VariableString(p[0]), p[1]) == 0)
        RMF_IncludeFile(parser, p[2]);
}

static void D_IncludeCvar(RmfParser *parser)
{
    Params p[1];
    if (!ReadClosed(parser, p, 1))
        return;
    // An unknown cvar gives an empty text and so adds nothing to the page. The cvar's name takes
    // the place of a file name in error reports.
    const Cvar *var = Cvar_FindVar(p[0]);
    const char *value = var ? var->string : "";
    // Markup a server wrote parses with the server's rights: each tag that begins in it is its.
    InsertIncluded(parser, p[0], p[0], value, (int)strlen(value), Cvar_ServerWritten(var));
}

static void D_DvTable(RmfParser *parser)
{
    Params p[1];
    if (!RMF_ReadParams(parser, p, 1))
        return;
    // Up to two more words: "tabs" and the cvar that holds the current tab.
    char word[RMF_TOKEN_MAX], tabs[RMF_TOKEN_MAX] = "";
    // Read word by word since both extras are optional: dvtable t tabs c sets tabs to c, while
    // dvtable t and dvtable t other c leave it empty. Later words are ignored up to the end of the
    // tag.
    int words = 0, tabbed = 0;
    for (int type; (type = RMF_Token(parser, word)) != RMF_END; words++) {
        if (type == RMF_CONTROL) {
            if (word[0] == '<')
                RMF_UngetToken(parser);
            break;
        }
        if (words == 0)
            tabbed = strcasecmp(word, "tabs") == 0;
        else if (words == 1 && tabbed)
            Com_strlcpy(tabs, word, sizeof(tabs));
    }
    // The current tab is the page's own, like a widget's cvar.
    if (tabs[0] && !parser->testmode && !M_BindWidgetCvar(parser, tabs, "0", 0))
        return;
    char *text = RMF_BuildTable(p[0], tabs);
    if (!text) {
        RMF_Error(parser, "Unable to read table %s", p[0]);
        return;
    }
    if (tabs[0] && parser->page)
        parser->page->tabpage = 1;
    // Counted as an include: a table that names itself cannot grow the page without end.
    InsertIncluded(parser, p[0], p[0], text, (int)strlen(text));
    free(text);
}

static void D_Set(RmfParser *parser)
{
    Params p[2];
    if (!ReadClosed(parser, p, 2) || parser->testmode)
        return;
    char line[M_EXEC_LINE_MAX];
    // An empty value is written as a pair of quotes, or the set command would lose its argument: x
    // with no text gives set x "". Test mode has returned by now, after the tag was read to its
    // end.
    Com_sprintf(line, sizeof(line), "set %s %s", p[0], p[1][0] ? p[1] : "\"\"");
    M_ExecLine(line);
}

static void D_FSet(RmfParser *parser)
{
    Params p[3];
    if (!ReadClosed(parser, p, 3) || parser->testmode)
        return;
    char line[M_EXEC_LINE_MAX];
    Com_sprintf(line, sizeof(line), "set %s %s %s", p[0], p[1], p[2]);
    M_ExecLine(line);
}

static void D_Alias(RmfParser *parser)
{
    Params p[2];
    if (!ReadClosed(parser, p, 2) || parser->testmode)
        return;
    char line[M_EXEC_LINE_MAX];
    // Quotes keep an alias body with blanks or ';' in one argument. ReadWord does not store double
    // quotes, so the parameters hold none of their own.
    Com_sprintf(line, sizeof(line), "alias \"%s\" \"%s\"", p[0], p[1]);
    M_ExecLine(line);
}

static void D_Cbuf(RmfParser *parser)
{
    Params p[1];
    if (ReadClosed(parser, p, 1) && !parser->testmode)
        M_QueueCommand(p[0], 1);
}

static void D_Config(RmfParser *parser)
{
    Params p[1];
    if (!ReadClosed(parser, p, 1))
        return;
    // The name and its server mark are kept even in test mode or when running is suppressed; only
    // the run itself depends on those.
    Com_strlcpy(parser->screen->configname, p[0], sizeof(parser->screen->configname));
    parser->screen->configserver = parser->servertag;
    if (!parser->testmode && !rmf_suppressconfig)
        M_RerunConfig(p[0]);
}

static void D_ExitCfg(RmfParser *parser)
{
    Params p[1];
    if (!ReadClosed(parser, p, 1))
        return;
    Com_strlcpy(parser->screen->exitcfg, p[0], sizeof(parser->screen->exitcfg));
    parser->screen->exitcfgserver = parser->servertag;
}

static void D_OnExit(RmfParser *parser)
{
    Params p[2];
    // The cvar name has to be allowed for this markup before anything is stored, so a refused tag
    // leaves the screen's earlier exit settings as they were.
    if (!ReadClosed(parser, p, 2) || !M_MarkupMayName(parser, p[0]))
        return;
    MenuScreen *s = parser->screen;
    Com_strlcpy(s->onexitcvar, p[0], sizeof(s->onexitcvar));
    Com_strlcpy(s->onexitmenu, p[1], sizeof(s->onexitmenu));
    s->onexitserver = parser->servertag;
    if (!parser->testmode)
        M_BindWidgetCvar(parser, p[0], "0", 0);
}

static void D_Timeout(RmfParser *parser)
{
    Params p[2];
    if (!ReadClosed(parser, p, 2) || parser->testmode)
        return;
    MenuScreen *s = parser->screen;
    s->timeoutserver = Cmd_ServerTextRunning();  // a server's markup, or a page server text loaded
    s->timeoutarmed = 1;
    s->timeoutsecs = (float)atof(p[0]);
    // When several timeout tags run on one screen the last one wins, and the command copied for
    // the one before is released here.
    Z_Free(s->timeoutcmd);
    s->timeoutcmd = CopyString(p[1]);
}

static void D_Strings(RmfParser *parser)
{
    Params p[1];
    if (ReadClosed(parser, p, 1) && p[0][0])
        SP_RegisterIfPresent(p[0], SP_OWNER_MENU);
}

// Ends at the first ">", in quotes or not, and a "<" ends it as well: a tag written inside a
// comment is run.
static void D_Comment(RmfParser *parser) { RMF_SkipTag(parser); }

// Options of a tag up to its ">": returns the next word, or 0 at the end of the tag.
static int NextOption(RmfParser *parser, char *word)
{
    int type = RMF_Token(parser, word);
    if (type == RMF_WORD)
        return 1;
    if (type == RMF_CONTROL && word[0] == '<')
        RMF_UngetToken(parser);
    return 0;
}

static void D_Font(RmfParser *parser)
{
    char word[RMF_TOKEN_MAX];
    Params p[1];
    MenuPage *page = parser->page;
    while (NextOption(parser, word)) {
        if (strcasecmp(word, "type") == 0 && RMF_ReadParams(parser, p, 1))
            Com_strlcpy(page->font, p[0], sizeof(page->font));
        else if (strcasecmp(word, "tint") == 0 && RMF_ReadParams(parser, p, 1))
            page->tint = M_TintValue(parser->screen, p[0]);
        else if (strcasecmp(word, "atint") == 0 && RMF_ReadParams(parser, p, 1))
            page->atint = M_TintValue(parser->screen, p[0]);
        else {
            // Also reached when a known keyword lacks its parameter. The rest of the tag is
            // skipped, while settings read before this point stay.
            RMF_Error(parser, "Unrecognised font keyword");
            RMF_SkipTag(parser);
            return;
        }
    }
}

static void D_Br(RmfParser *parser)
{
    ReportSpurious(parser);
    M_LineBreak(parser->page, 0);
}

static void D_Hbr(RmfParser *parser)
{
    ReportSpurious(parser);
    M_LineBreak(parser->page, 1);
}

static void D_Columns(RmfParser *parser)
{
    Params p[1];
    if (ReadClosed(parser, p, 1))
        parser->page->columns = atoi(p[0]);
}

static void Align(RmfParser *parser, int align)
{
    ReportSpurious(parser);
    M_SetAlign(parser->page, align);
}
static void D_Normal(RmfParser *parser) { Align(parser, M_ALIGN_FLOW); }
static void D_Center(RmfParser *parser) { Align(parser, M_ALIGN_CENTRE); }
static void D_Left(RmfParser *parser) { Align(parser, M_ALIGN_LEFT); }
static void D_Right(RmfParser *parser) { Align(parser, M_ALIGN_RIGHT); }

static void D_Tab(RmfParser *parser)
{
    char word[RMF_TOKEN_MAX];
    MenuPage *page = parser->page;
    while (NextOption(parser, word)) {
        if (page->numtabs >= M_MAX_TABS)
            continue;
        float v = (float)atof(word) * parser->screen->scale;
        if (parser->screen->chrome && page->frame && strcasecmp(page->frame->name, "topic") != 0) {
            // A zoom of 1 or less counts as 1. With a word of 100, scale 2, chrometabscale 1.5 and
            // zoom 3, the stop is 200 * 1.5 / 3 = 100.
            float zoom = page->zoom > 1 ? page->zoom : 1;
            v *= parser->screen->chrometabscale / zoom;
        }
        page->tabs[page->numtabs++] = M_IntFromFloat(v);
    }
}

static void D_AutoScroll(RmfParser *parser)
{
    Params p[1];
    if (!ReadClosed(parser, p, 1))
        return;
    parser->page->autoscroll = 1;
    parser->page->autospeed = (float)atof(p[0]);
}

static void D_Cursor(RmfParser *parser)
{
    Params p[1];
    if (!ReadClosed(parser, p, 1))
        return;
    parser->page->cursor = atoi(p[0]) > 0;
    parser->screen->cursor = parser->page->cursor;
}

static void D_Defaults(RmfParser *parser)
{
    char word[RMF_TOKEN_MAX];
    Params p[3];
    MenuPage *page = parser->page;
    MenuScreen *s = parser->screen;
    while (NextOption(parser, word)) {
        if (strcasecmp(word, "border") == 0 && RMF_ReadParams(parser, p, 3)) {
            page->defborder = 1;
            page->defborderwidth = M_SizeFromText(p[0]);
            page->defborderline = M_SizeFromText(p[1]);
            page->defbordercolor = M_TintValue(s, p[2]);
        } else if (strcasecmp(word, "noborder") == 0) {
            page->defborder = 0;
        } else if (strcasecmp(word, "tiptint") == 0 && RMF_ReadParams(parser, p, 1)) {
            s->tipcolor = M_TintValue(s, p[0]);
        } else if (strcasecmp(word, "tipbtint") == 0 && RMF_ReadParams(parser, p, 1)) {
            s->tipbackcolor = M_TintValue(s, p[0]);
        } else if (strcasecmp(word, "tipfont") == 0 && RMF_ReadParams(parser, p, 1)) {
            Com_strlcpy(s->tipfont, p[0], sizeof(s->tipfont));
        } else {
            RMF_Error(parser, "Unrecognised default parameter");
        }
    }
}

static void D_Backdrop(RmfParser *parser)
{
    static const char *const modes[] = {"tile", "stretch", "center", "left", "right"};
    char word[RMF_TOKEN_MAX];
    Params p[1];
    MenuPage *page = parser->page;
    // Set before the options are read, so a tag without options still counts as a backdrop. Words
    // that match nothing are passed over without an error.
    page->backdrop = 1;
    while (NextOption(parser, word)) {
        if (strcasecmp(word, "bgcolor") == 0 && RMF_ReadParams(parser, p, 1)) {
            page->backcolor = M_TintValue(parser->screen, p[0]);
            continue;
        }
        if (strcasecmp(word, "dvflat") == 0) {
            page->backmode = 1;
            page->backpic[0] = 0;
            page->backflat = 1;
            continue;
        }
        for (int m = 0; m < 5; m++)
            if (strcasecmp(word, modes[m]) == 0 && RMF_ReadParams(parser, p, 1)) {
                // Stored one up from the table index, "tile" as 1 to "right" as 5: stretch sky
                // gives 2 and pics/menus/sky. Reordering modes changes these numbers.
                page->backmode = m + 1;
                Com_sprintf(page->backpic, sizeof(page->backpic), "pics/menus/%s", p[0]);
                break;
            }
    }
}

static void D_Key(RmfParser *parser)
{
    Params p[2];
    if (!ReadClosed(parser, p, 2))
        return;
    MenuKeyBinding *b = M_NewKeyBinding(Key_NameToKeynum(p[0]), p[1], nullptr, "", 0);
    b->server = parser->servertag;
    // New bindings go to the head of the list, so a walk from the head meets the latest binding of
    // a key first.
    b->next = parser->page->keys;
    parser->page->keys = b;
}

static void D_IKey(RmfParser *parser)
{
    Params p[2];
    if (ReadClosed(parser, p, 2))
        M_AddBoundKeys(&parser->page->keys, p[0], p[1], parser->servertag);
}

static void D_CKey(RmfParser *parser)
{
    Params p[4];
    if (!ReadClosed(parser, p, 4) || !M_MarkupMayName(parser, p[1]))
        return;
    if (!parser->testmode)
        M_BindWidgetCvar(parser, p[1], "0", 0);
    MenuKeyBinding *b = M_NewKeyBinding(Key_NameToKeynum(p[0]), p[2], p[3], p[1], 1);
    b->server = parser->servertag;
    b->next = parser->page->keys;
    parser->page->keys = b;
}

static void D_Tint(RmfParser *parser)
{
    Params p[2];
    if (!ReadClosed(parser, p, 2))
        return;
    MenuScreen *s = parser->screen;
    // Base 0 lets the prefix choose: 0xff is 255, 010 is octal and gives 8, 10 is decimal ten.
    // Text that is no number gives 0.
    uint32_t value = (uint32_t)strtoul(p[1], nullptr, 0);
    for (MenuTint *t = s->tints; t; t = t->next)
        if (strcmp(t->name, p[0]) == 0) {
            t->value = value;
            return;
        }
    MenuTint *t = (MenuTint *)Z_Malloc(sizeof(MenuTint));
    Com_strlcpy(t->name, p[0], sizeof(t->name));
    t->value = value;
    t->next = s->tints;
    s->tints = t;
}

void RMF_DirectiveStm(RmfParser *parser);
void RMF_DirectiveFrame(RmfParser *parser);

// A row of the dispatch table. The handler is called with the tag's name already read and has to
// deal with the rest of the tag, its ">" included.
struct Directive {
    const char *name;
    void (*handler)(RmfParser *parser);
};

static const Directive directives[] = {
    {"include", D_Include},     {"cinclude", D_CInclude},     {"cninclude", D_CNInclude},
    {"exinclude", D_ExInclude}, {"einclude", D_EInclude},     {"includecvar", D_IncludeCvar},
    {"dvtable", D_DvTable},     {"set", D_Set},               {"fset", D_FSet},
    {"alias", D_Alias},         {"cbuf", D_Cbuf},             {"config", D_Config},
    {"exitcfg", D_ExitCfg},     {"onexit", D_OnExit},         {"timeout", D_Timeout},
    {"strings", D_Strings},     {"comment", D_Comment},       {"font", D_Font},
    {"br", D_Br},               {"hbr", D_Hbr},               {"columns", D_Columns},
    {"normal", D_Normal},       {"center", D_Center},         {"left", D_Left},
    {"right", D_Right},         {"tab", D_Tab},               {"autoscroll", D_AutoScroll},
    {"cursor", D_Cursor},       {"defaults", D_Defaults},     {"backdrop", D_Backdrop},
    {"key", D_Key},             {"ikey", D_IKey},             {"ckey", D_CKey},
    {"stm", RMF_DirectiveStm},  {"frame", RMF_DirectiveFrame}, {"tint", D_Tint},
};
static_assert(sizeof(directives) / sizeof(directives[0]) == 36);

static const char *const silent_tags[] = {"emote", "semote", "demote", "dmnames"};

static void RunTagAs(RmfParser *parser, const char *name)
{
    for (const Directive &d : directives)
        if (strcasecmp(d.name, name) == 0) {
            d.handler(parser);
            return;
        }
    // A widget's creator reads its tag through the ">" (or stops at an unknown keyword, whose
    // followers are read as statements), so only tags nobody took are skipped.
    if (M_CreateWidget(parser, name))
        return;
    int silent = 0;
    for (const char *t : silent_tags)
        silent |= strcasecmp(t, name) == 0;
    if (!silent)
        RMF_Error(parser, "Unknown keyword");
    RMF_SkipTag(parser);
}

// A tag that began in a server's text runs what it runs as server text, and what it makes
// (widgets, bindings, frames, a screen's timeout and configs) carries the server's mark.
static void RunTag(RmfParser *parser, const char *name, int server)
{
    // Kept so that a tag run inside another tag's handler gives the outer mark back when it ends.
    int outer = parser->servertag;
    parser->servertag = server;
    CmdServerScope scope(server != 0);
    RunTagAs(parser, name);
    parser->servertag = outer;
}

void RMF_ParseStatements(RmfParser *parser)
{
    char word[RMF_TOKEN_MAX];
    for (;;) {
        int type = RMF_Token(parser, word);
        if (type == RMF_END)
            return;
        if (type == RMF_WORD) {
            M_AddInlineText(parser, word);
            continue;
        }
        // Asked right after the "<" is read, because PopIncludes drops an include only once the
        // position is past its end. With an end of 40, a "<" at 39 leaves the position at 40 and
        // still counts as inside; one at 40 leaves 41 and does not.
        int server = RMF_InServerText(parser);  // where the tag's "<" stood
        type = RMF_Token(parser, word);
        if (type == RMF_END)
            return;
        if (type == RMF_CONTROL) {
            // A second bracket may start a tag itself, so it is read again: with two "<" before
            // br, the first is dropped and br still runs.
            RMF_UngetToken(parser);
            continue;
        }
        Com_strlcpy(parser->tag, word, sizeof(parser->tag));
        if (strcasecmp(word, "/stm") == 0)
            continue;
        RunTag(parser, word, server);
    }
}
