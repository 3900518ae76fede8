// The widget base: factories, allocation, the keywords every widget understands, placement
// checks, key bindings and cvar binding.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/trust.h"
#include "core/zone.h"
#include "ui/menu/m_chrome.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_models.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// One parameter token of a tag. RMF_ReadParams fills an array of these, so each is as large as the
// longest token the parser hands out.
typedef char Params[RMF_TOKEN_MAX];
// The width of the uint32_t that ifset and ifclr test. Bit numbers are reduced modulo this,
// because shifting a 32-bit value by 32 or more is undefined.
static const int M_MAX_BITS = 32;

// Converts a float to int, dropping the fraction toward zero: 7.9 gives 7 and -7.9 gives -7.
// Converting a value outside int's range is undefined in C++, so such values give 0.
int M_IntFromFloat(float value)
{
    // Written as a negated range test so that NaN, which fails both comparisons, also ends up at
    // 0.
    if (!(value > -2147483520.0f && value < 2147483520.0f))
        return 0;
    return (int)value;
}

// Reads a decimal size and clamps it to plus or minus M_SIZE_MAX, so later arithmetic on sizes
// starts from a bounded number. Text with no leading number gives 0, trailing text is ignored
// ("40px" gives 40), and negative sizes are let through.
int M_SizeFromText(const char *text)
{
    // strtoll saturates on overflow, so a number too long even for long long still reaches the
    // clamp with the right sign.
    long long n = strtoll(text, nullptr, 10);
    return (int)(n < -M_SIZE_MAX ? -M_SIZE_MAX : n > M_SIZE_MAX ? M_SIZE_MAX : n);
}

// ---------------------------------------------------------------- the plain classes

const MenuWidgetClass m_blank_class = {"blank"};

// Shows the order the steps need: read the fixed parameters, allocate, read the keywords, then
// place. The result is 1 even if placement rejects the widget, since the tag itself was
// recognised.
static int CreateBlank(RmfParser *parser)
{
    Params p[2];
    RMF_ReadParams(parser, p, 2);
    MenuWidget *w = M_AllocWidget(parser, &m_blank_class, 0);
    w->width = M_SizeFromText(p[0]);
    // Setting minheight too makes this height a floor: after a height of 20, a "height 15" keyword
    // is ignored while "height 30" raises both fields.
    w->height = w->minheight = M_SizeFromText(p[1]);
    M_ParseWidgetParams(parser, w);
    // Placement takes ownership and may free the widget, so w must not be used after this call.
    M_PlaceWidget(parser, w);
    return 1;
}

// Maps tag names to creators. The tables are searched in turn and the first match wins, so a name
// repeated in a later table would never be reached.
static const MenuFactoryRow standard_factory[] = {
    {"text", M_CreateText},         {"ctext", M_CreateCText},   {"list", M_CreateList},
    {"slider", M_CreateSlider},     {"input", M_CreateInput},   {"setkey", M_CreateSetKey},
    {"image", M_CreateImage},       {"dvcalib", M_CreateDvCalib}, {"hbar", M_CreateHBar},
    {"vbar", M_CreateVBar},         {"ticker", M_CreateTicker}, {"hr", M_CreateHr},
    {"blank", CreateBlank},         {"selection", M_CreateSelection}, {"popup", M_CreatePopup},
};
static const MenuFactoryRow data_factory[] = {
    {"translate", M_Translate},     {"serverbox", M_CreateServerBox}, {"serverdetail", M_CreateServerDetail},
    {"players", M_CreatePlayers},   {"chat", M_CreateChat},           {"users", M_CreateUsers},
    {"rooms", M_CreateRooms},       {"filebox", M_CreateFileBox},     {"filereq", M_CreateFileReq},
    {"loadbox", M_CreateLoadBox},   {"levelbox", M_CreateLevelBox},   {"listfile", M_CreateListFile},
    {"botlist", M_CreateBotList},   {"bot", M_CreateBot},
};
static const MenuFactoryRow model_factory[] = {
    {"marrow", M_CreateMarrow}, {"bmarrow", M_CreateBMarrow}, {"mpm", M_CreateMpm}};

// Takes the table by reference so its length comes from the type and needs no end marker. Tags
// match without regard to case, and a row with a null creator is passed over.
template <size_t N>
static MenuWidgetCreator FindCreator(const MenuFactoryRow (&table)[N], const char *tag)
{
    for (const MenuFactoryRow &row : table)
        if (row.create && strcasecmp(row.tag, tag) == 0)
            return row.create;
    return nullptr;
}

// Returns the creator's own result, or 0 when no table knows the tag, which lets the caller tell
// an unknown tag from a handled one.
int M_CreateWidget(RmfParser *parser, const char *tag)
{
    MenuWidgetCreator create = FindCreator(standard_factory, tag);
    if (!create)
        create = FindCreator(data_factory, tag);
    if (!create)
        create = FindCreator(model_factory, tag);
    return create ? create(parser) : 0;
}

// ---------------------------------------------------------------- allocation and keywords

MenuWidget *M_AllocWidget(RmfParser *parser, const MenuWidgetClass *cls, int usepagetints)
{
    MenuPage *page = parser->page;
    // Flags, keys, tip and other fields not set below are later or-ed into or read as they are, so
    // this relies on Z_Malloc returning zeroed memory.
    MenuWidget *w = (MenuWidget *)Z_Malloc(sizeof(MenuWidget));
    w->cls = cls;
    w->page = page;
    w->server = parser->servertag;
    w->scale = 1.0f;
    // -1 means no condition has been given. Placement drops a widget only when this is exactly 0.
    w->visible = -1;
    w->tint = w->atint = w->ctint = w->dtint = M_NO_TINT;
    w->btint = 0;
    Com_strlcpy(w->font, page->font, sizeof(w->font));
    w->align = page->align;
    if (usepagetints) {
        w->tint = page->tint;
        w->atint = page->atint;
    }
    // The page's default border goes on before any keyword is read, so the tag can still replace
    // it with "border" or remove it with "noborder".
    if (page->defborder) {
        w->borderwidth = page->defborderwidth;
        w->borderline = page->defborderline;
        w->bordercolor = page->defbordercolor;
        w->flags |= WF_BORDER;
    }
    return w;
}

// Reads keywords until the tag ends. Each handler consumes its own parameters, so the next token
// is again a keyword.
void M_ParseWidgetParams(RmfParser *parser, MenuWidget *widget)
{
    char word[RMF_TOKEN_MAX];
    for (;;) {
        int type = RMF_Token(parser, word);
        if (type == RMF_END)
            return;
        if (type == RMF_CONTROL) {
            // A '<' starts the next tag, so it is put back for whoever reads on. Any other control
            // token is consumed as this tag's end.
            if (word[0] == '<')
                RMF_UngetToken(parser);
            return;
        }
        // The widget's class sees the word first and can therefore give a common keyword its own
        // meaning.
        if (widget->cls->parse && widget->cls->parse(parser, widget, word))
            continue;
        if (M_ParseCommonKeyword(parser, widget, word))
            continue;
        // An unknown keyword ends the parse, since there is no telling how many parameters it has.
        // The widget keeps what was set so far and the caller still goes on to place it.
        RMF_Error(parser, "Unrecognised %s keyword", widget->cls->name);
        return;
    }
}

// Pushes the binding onto the head of the list, so the list runs from newest to oldest.
// M_RunKeyCommands walks it backwards to restore the markup order.
static void AddBinding(MenuWidget *w, MenuKeyBinding *b)
{
    b->server = w->server;
    b->next = w->keys;
    w->keys = b;
    w->flags |= WF_ACTIVE;
}

// The last return serves "ifge" and any other word, so callers must pass one of the six comparison
// names. With a NaN on either side only "ifne" holds.
static int Compare(const char *kw, float value, float against)
{
    if (strcasecmp(kw, "ifeq") == 0)
        return value == against;
    if (strcasecmp(kw, "ifne") == 0)
        return value != against;
    if (strcasecmp(kw, "iflt") == 0)
        return value < against;
    if (strcasecmp(kw, "ifgt") == 0)
        return value > against;
    if (strcasecmp(kw, "ifle") == 0)
        return value <= against;
    return value >= against;
}

// Handles the keywords that bind keys or cvars. Like the other three groups it returns 0 before
// reading any token when the word is not its own, so the next group can still try it.
static int ParseBindingKeyword(RmfParser *parser, MenuWidget *w, const char *kw)
{
    Params p[4];
    if (strcasecmp(kw, "key") == 0) {
        RMF_ReadParams(parser, p, 2);
        AddBinding(w, M_NewKeyBinding(Key_NameToKeynum(p[0]), p[1], nullptr, "", 0));
    } else if (strcasecmp(kw, "ckey") == 0) {
        // The parameters are key, cvar, command and else-command. The first command runs while the
        // cvar is 0, the second while it is anything else.
        RMF_ReadParams(parser, p, 4);
        if (!M_MarkupMayName(parser, p[1]))
            w->dropped = 1;
        else if (!parser->testmode && p[1][0])
            M_BindWidgetCvar(parser, p[1], "0", 0);
        AddBinding(w, M_NewKeyBinding(Key_NameToKeynum(p[0]), p[2], p[3], p[1], 1));
    } else if (strcasecmp(kw, "ikey") == 0) {
        RMF_ReadParams(parser, p, 2);
        // The keys are looked up once, at parse time, so rebinding a key later does not change
        // this widget's list.
        M_AddBoundKeys(&w->keys, p[0], p[1], w->server);
        w->flags |= WF_ACTIVE;
    } else if (strcasecmp(kw, "next") == 0 || strcasecmp(kw, "prev") == 0) {
        const char *cmd = strcasecmp(kw, "next") == 0 ? "menu $menu_next" : "menu $menu_prev";
        AddBinding(w, M_NewKeyBinding(K_MOUSE1, cmd, nullptr, "", 0));
    } else if (strcasecmp(kw, "tip") == 0) {
        RMF_ReadParams(parser, p, 1);
        // A repeated "tip" replaces the earlier text, which the widget owns.
        Z_Free(w->tip);
        w->tip = CopyString(p[0]);
        w->flags |= WF_ACTIVE;
    } else if (strcasecmp(kw, "inc") == 0) {
        RMF_ReadParams(parser, p, 1);
        w->inc = (float)atof(p[0]);
        // A separate flag, so that an explicit step of 0 differs from no step given.
        w->hasinc = 1;
        w->flags |= WF_ACTIVE;
    } else if (strcasecmp(kw, "mod") == 0) {
        RMF_ReadParams(parser, p, 1);
        w->mod = (float)atof(p[0]);
        w->hasmod = 1;
    } else if (strcasecmp(kw, "cvar") == 0 || strcasecmp(kw, "cvari") == 0) {
        int integer = strcasecmp(kw, "cvari") == 0;
        RMF_ReadParams(parser, p, 1);
        // A refused name only marks the widget here. M_PlaceWidget discards it once the whole tag
        // has been read, so the remaining keywords are still consumed.
        if (!M_MarkupMayName(parser, p[0]))
            w->dropped = 1;
        else
            w->cvar = M_BindWidgetCvar(parser, p[0], integer ? "0" : "", integer ? CVAR_INTEGER : 0);
    } else {
        return 0;
    }
    return 1;
}

static int ParseLookKeyword(RmfParser *parser, MenuWidget *w, const char *kw)
{
    // The names and the slots below are matched by index, so both arrays and the loop's count of 5
    // must change together.
    static const char *const tints[] = {"tint", "atint", "btint", "ctint", "dtint"};
    uint32_t *slots[] = {&w->tint, &w->atint, &w->btint, &w->ctint, &w->dtint};
    Params p[3];
    for (int i = 0; i < 5; i++)
        if (strcasecmp(kw, tints[i]) == 0) {
            RMF_ReadParams(parser, p, 1);
            *slots[i] = M_TintValue(parser->screen, p[0]);
            return 1;
        }
    if (strcasecmp(kw, "noshade") == 0) {
        w->flags |= WF_NOSHADE;
    } else if (strcasecmp(kw, "noscale") == 0) {
        w->flags |= WF_NOSCALE;
    } else if (strcasecmp(kw, "border") == 0) {
        RMF_ReadParams(parser, p, 3);
        w->borderwidth = M_SizeFromText(p[0]);
        w->borderline = M_SizeFromText(p[1]);
        w->bordercolor = M_TintValue(parser->screen, p[2]);
        w->flags |= WF_BORDER;
    } else if (strcasecmp(kw, "noborder") == 0) {
        w->flags &= ~WF_BORDER;
        // The sizes are cleared along with the flag, because the page's default border may have
        // filled them at allocation.
        w->borderwidth = w->borderline = 0;
        w->bordercolor = 0;
    } else {
        return 0;
    }
    return 1;
}

static int ParseGeometryKeyword(RmfParser *parser, MenuWidget *w, const char *kw)
{
    Params p[2];
    if (strcasecmp(kw, "width") == 0) {
        RMF_ReadParams(parser, p, 1);
        w->width = M_SizeFromText(p[0]);
    } else if (strcasecmp(kw, "height") == 0) {
        RMF_ReadParams(parser, p, 1);
        int n = M_SizeFromText(p[0]);
        // Height can only grow past minheight, whereas width takes whatever it is given.
        if (n > w->minheight)
            w->height = w->minheight = n;
    } else if (strcasecmp(kw, "xoff") == 0 || strcasecmp(kw, "yoff") == 0) {
        RMF_ReadParams(parser, p, 1);
        // Scaled by the widget's scale as it stands at this keyword: "15" at a scale of 0.5 gives
        // 7.5, stored as 7. A later change of scale does not touch the stored offset.
        int v = M_IntFromFloat((float)atof(p[0]) * w->scale);
        (strcasecmp(kw, "xoff") == 0 ? w->xoff : w->yoff) = v;
    } else if (strcasecmp(kw, "nudge") == 0) {
        RMF_ReadParams(parser, p, 2);
        w->nudgex = M_IntFromFloat((float)atof(p[0]) * w->scale);
        w->nudgey = M_IntFromFloat((float)atof(p[1]) * w->scale);
    } else if (strcasecmp(kw, "split") == 0) {
        RMF_ReadParams(parser, p, 1);
        w->split = M_IntFromFloat((float)atof(p[0]) * w->scale);
    } else if (strcasecmp(kw, "tab") == 0) {
        w->flags |= WF_TAB;
    } else if (strcasecmp(kw, "rowcenter") == 0) {
        // WF_ALIGNED records that the tag chose its own alignment, as opposed to the one inherited
        // from the page.
        w->flags |= WF_ROWCENTER | WF_ALIGNED;
        w->align = M_ALIGN_LEFT;
    } else if (strcasecmp(kw, "align") == 0) {
        RMF_ReadParams(parser, p, 1);
        w->flags |= WF_ALIGNED;
        if (strcasecmp(p[0], "left") == 0)
            w->align = M_ALIGN_LEFT;
        else if (strcasecmp(p[0], "right") == 0)
            w->align = M_ALIGN_RIGHT;
        else if (strcasecmp(p[0], "center") == 0)
            w->align = M_ALIGN_CENTRE;
        else {
            // A bad value is reported but still counts as handled, so parsing goes on with left
            // alignment.
            RMF_Error(parser, "Invalid align parameter");
            w->align = M_ALIGN_LEFT;
        }
    } else if (strcasecmp(kw, "bolt") == 0 || strcasecmp(kw, "bbolt") == 0) {
        RMF_ReadParams(parser, p, 1);
        if (M_IsTopicPage(parser->page))  // on the chrome's topic page the part is a role
            M_SetChromeRole(parser, w, p[0]);
        else
            M_BoltWidgetToModel(parser, w, p[0], strcasecmp(kw, "bbolt") == 0);  // a failure is reported there
    } else {
        return 0;
    }
    return 1;
}

// Conditions are evaluated once, while the page is parsed, and the result is not updated when the
// cvar changes. Each condition overwrites the one before, so with several on one tag the last
// decides; they are not combined.
static int ParseConditionKeyword(RmfParser *parser, MenuWidget *w, const char *kw)
{
    static const char *const compares[] = {"ifeq", "ifne", "iflt", "ifgt", "ifle", "ifge"};
    Params p[2];
    for (const char *c : compares)
        if (strcasecmp(kw, c) == 0) {
            RMF_ReadParams(parser, p, 2);
            w->visible = Compare(kw, Cvar_VariableValue(p[0]), (float)atof(p[1]));
            return 1;
        }
    if (strcasecmp(kw, "ifset") == 0 || strcasecmp(kw, "ifclr") == 0) {
        RMF_ReadParams(parser, p, 2);
        // The cast to unsigned before the modulo keeps the bit in 0 to 31 even for negative text:
        // 33 becomes 1 and -1 becomes 31.
        unsigned bit = (unsigned)atoi(p[1]) % M_MAX_BITS;
        // Through int64 so values past 2^31 keep their low bits; NaN and huge values give 0.
        float v = Cvar_VariableValue(p[0]);
        uint32_t value = (v > -9.2e18f && v < 9.2e18f) ? (uint32_t)(int64_t)v : 0;
        // With a cvar of 5 (binary 101), bit 2 gives 1, so "ifset" shows the widget and "ifclr"
        // hides it; bit 1 gives the reverse.
        int set = (value >> bit) & 1u;
        w->visible = strcasecmp(kw, "ifset") == 0 ? set : !set;
        return 1;
    }
    return 0;
}

// Tries the groups in turn and stops at the first that takes the word. Returns 0 with no token
// consumed if none does.
int M_ParseCommonKeyword(RmfParser *parser, MenuWidget *widget, const char *keyword)
{
    return ParseBindingKeyword(parser, widget, keyword) || ParseLookKeyword(parser, widget, keyword) ||
           ParseGeometryKeyword(parser, widget, keyword) || ParseConditionKeyword(parser, widget, keyword);
}

// ---------------------------------------------------------------- placement

static void AppendWidget(MenuPage *page, MenuWidget *widget)
{
    if (page->numwidgets >= page->maxwidgets) {
        // Doubling keeps repeated appends cheap. Only the array of pointers moves; the widgets
        // stay where they are, but a pointer into page->widgets does not survive an append.
        int cap = page->maxwidgets ? page->maxwidgets * 2 : M_WIDGETS_FIRST;
        MenuWidget **grown = (MenuWidget **)Z_Malloc((int)(sizeof(MenuWidget *) * (size_t)cap));
        if (page->widgets)
            memcpy(grown, page->widgets, sizeof(MenuWidget *) * (size_t)page->numwidgets);
        Z_Free(page->widgets);
        page->widgets = grown;
        page->maxwidgets = cap;
    }
    page->widgets[page->numwidgets++] = widget;
    // Latches on the page, after which M_PlaceWidget accepts no further widgets.
    if (widget->flags & WF_VARIABLE)
        page->variable = 1;
}

// Halves rounding down, where plain division would round toward zero: 5 gives 2 and -5 gives -3.
static int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Takes ownership in every case: the widget is freed, discarded or appended to the page. The page
// limits are checked before the visibility test, so even a hidden widget is reported once the page
// is full or closed by a variable one.
void M_PlaceWidget(RmfParser *parser, MenuWidget *widget)
{
    MenuPage *page = parser->page;
    if (page->numwidgets >= M_MAX_WIDGETS) {
        RMF_Error(parser, "Too many widgets");
        // Freed directly, since the class's placed hook has not run yet and cannot have registered
        // anything.
        M_FreeWidget(widget);
        return;
    }
    if (page->variable) {
        RMF_Error(parser, "No rects allowed after a variable one");
        M_FreeWidget(widget);
        return;
    }
    // The hook is tested last, so it runs only for widgets that are neither hidden nor dropped.
    if (widget->visible == 0 || widget->dropped || (widget->cls->placed && !widget->cls->placed(parser, widget))) {
        M_DiscardWidget(page, widget);
        return;
    }
    // Bolted widgets skip the page flow and its width check; they get only an offset. Centre and
    // right alignment overwrite any offset from "xoff" or "yoff", while left keeps it.
    if (widget->flags & WF_BOLTED) {
        if (widget->align == M_ALIGN_CENTRE) {
            // Adding the odd bit rounds the half up: a width of 5 gives -2 - 1 = -3, a width of 4
            // gives -2.
            widget->xoff = -FloorHalf(M_WidgetWidth(widget)) - (M_WidgetWidth(widget) & 1);
            widget->yoff = -FloorHalf(M_WidgetHeight(widget)) - (M_WidgetHeight(widget) & 1);
        } else if (widget->align == M_ALIGN_RIGHT) {
            widget->xoff = -M_WidgetWidth(widget);
            widget->yoff = -M_WidgetHeight(widget);
        }
        widget->xoff += widget->nudgex;
        widget->yoff += widget->nudgey;
    } else if (!(widget->flags & WF_NOFLOW)) {
        if (M_WidgetWidth(widget) > M_PageViewWidth(page)) {
            RMF_Error(parser, "Object too wide to place");
            M_DiscardWidget(page, widget);  // its class may have registered it when placed
            return;
        }
        M_FlowPlace(page, widget);
    }
    AppendWidget(page, widget);
}

// ---------------------------------------------------------------- bindings and cvars

int M_MarkupMayName(RmfParser *parser, const char *name)
{
    if (!parser->servertag || !name || !*name || Trust_ServerMay(Cvar_Trust(name)))
        return 1;
    if (!RMF_Quiet())  // a zoom trial's load: the real load says it
        Com_Printf("\"%s\" refused: the server may not set it\n", name);
    return 0;
}

// Returns null for an empty name or when the lookup fails. Outside test mode that also flags the
// whole page for discard, so callers with an optional name must test it first.
Cvar *M_BindWidgetCvar(RmfParser *parser, const char *name, const char *def, int flags)
{
    Cvar *var = name && *name ? Cvar_GetForPage(name, def, flags, parser->servertag != 0) : nullptr;
    if (!var && !parser->testmode && parser->page)
        parser->page->discard = 1;
    return var;
}

// Copies both commands, so the caller's parameter buffers may be reused. The binding is not linked
// to anything yet: the caller sets server and next.
MenuKeyBinding *M_NewKeyBinding(int key, const char *command, const char *elsecommand, const char *cvarname,
                                int conditional)
{
    MenuKeyBinding *b = (MenuKeyBinding *)Z_Malloc(sizeof(MenuKeyBinding));
    b->key = key;
    b->command = CopyString(command ? command : "");
    b->elsecommand = elsecommand ? CopyString(elsecommand) : nullptr;
    Com_strlcpy(b->cvarname, cvarname ? cvarname : "", sizeof(b->cvarname));
    b->conditional = conditional;
    return b;
}

// Adds one binding for each key whose whole bound text equals the given one, ignoring case.
// Several keys may match, or none, in which case the list is unchanged.
void M_AddBoundKeys(MenuKeyBinding **list, const char *binding, const char *command, int server)
{
    for (int key = 0; key < KEY_COUNT; key++) {
        const char *bound = Key_GetBinding(key);
        if (!bound || !*bound || strcasecmp(bound, binding) != 0)
            continue;
        MenuKeyBinding *b = M_NewKeyBinding(key, command, nullptr, "", 0);
        b->server = server;
        b->next = *list;
        *list = b;
    }
}

// True when a server wrote the widget or opened the page's screen. Either argument may be null.
bool M_ServersHand(const MenuPage *page, const MenuWidget *widget)
{
    return (widget && widget->server) || (page && page->screen && page->screen->server);
}

// The refusal of server text's "set", for a widget's write of a cvar the server may not set; a
// write of the value the cvar holds changes nothing and passes.
static bool RefusedToTheServer(const char *name, bool same)
{
    if (!Cmd_ServerTextRunning() || same || Trust_ServerMay(Cvar_Trust(name)))
        return false;
    Com_Printf("\"%s\" refused: the server may not set it\n", name);
    return true;
}

// Compares as text, so writing "1.0" over a cvar holding "1" counts as a change. A cvar that does
// not exist yet never counts as unchanged.
static bool Refused(const char *name, const char *value)
{
    const Cvar *var = Cvar_FindVar(name);
    return RefusedToTheServer(name, var && value && strcmp(var->string, value) == 0);
}

// Compares as numbers, so here 1.0 over a cvar holding "1" is no change and passes.
static bool Refused(const char *name, float value)
{
    const Cvar *var = Cvar_FindVar(name);
    return RefusedToTheServer(name, var && var->value == value);
}

// Returns null when the write is refused, so the result must be checked before use. The setters
// below return nothing, and a refusal shows only in the console message.
Cvar *M_SetCvar(const char *name, const char *value)
{
    return Refused(name, value) ? nullptr : Cvar_Set(name, value);
}

void M_SetCvarValue(const char *name, float value)
{
    if (!Refused(name, value))
        Cvar_SetValue(name, value);
}

void M_SetCvarDerived(std::initializer_list<const Cvar *> from, const char *name, const char *value)
{
    if (!Refused(name, value))
        Cvar_SetDerived(from, name, value);
}

void M_SetCvarValueDerived(std::initializer_list<const Cvar *> from, const char *name, float value)
{
    if (!Refused(name, value))
        Cvar_SetValueDerived(from, name, value);
}

void M_StepCvar(const char *name, const char *value)
{
    if (!Refused(name, value))
        Cvar_Step(name, value);
}

void M_StepCvarValue(const char *name, float value)
{
    if (!Refused(name, value))
        Cvar_StepValue(name, value);
}

int M_RunKeyCommands(MenuPage *page, MenuKeyBinding *list, int key, int withsound)
{
    // The singly linked list is copied out so it can be walked backwards. If it is longer than the
    // array, the entries past the limit, which are the oldest, are left out.
    MenuKeyBinding *nodes[M_KEY_COMMANDS_MAX];
    int n = 0;
    for (MenuKeyBinding *b = list; b && n < M_KEY_COMMANDS_MAX; b = b->next)
        nodes[n++] = b;
    // On a page the server opened the key runs what the server may run, whoever pressed it.
    bool servers = M_ServersHand(page, nullptr) || Cmd_ServerTextRunning();
    // A key's commands are dropped whole while earlier ones of the same origin still wait (what
    // the server's text keeps queued never takes the player's clicks); otherwise every match of
    // this key is queued, so two bindings of one key both run.
    int busy = M_CommandsQueued(servers);
    int matched = 0;
    for (int i = n - 1; i >= 0; i--) {
        MenuKeyBinding *b = nodes[i];
        if (b->key != M_KEY_ANY && b->key != key)
            continue;
        // Set even when the queue is busy, so the key still counts as handled and the caller does
        // not treat it as unused.
        matched = 1;
        const char *cmd = b->command;
        if (b->conditional && Cvar_VariableValue(b->cvarname) != 0)
            cmd = b->elsecommand ? b->elsecommand : "";
        if (withsound)
            CL_SoundStartLocal("menu/small/select.wav");
        // The scope must still be open when the command is queued below, so that the command
        // carries the right origin.
        CmdServerScope server(b->server || servers);  // a server's markup made it, or its page holds it
        if (!busy)
            M_QueueCommand(cmd, 1);
    }
    return matched;
}

// Offers the key to the widget's class first, which can stop it by returning 0; a class without a
// handler goes straight to the bindings. The result is 1 only if some binding matched.
int M_WidgetKeyEvent(MenuPage *page, MenuWidget *widget, int key)
{
    // Opened before the class handler so that it covers cvar writes made there as well as the
    // bound commands.
    CmdInputScope input(M_ServersHand(page, widget));  // what the key sets is its widget's or page's writer's
    if (widget->cls->key && !widget->cls->key(page, widget, key))
        return 0;
    return M_RunKeyCommands(page, widget->keys, key, 1);
}
