// The text entry widget: cvar editing with fitting, a character limit, masking, history and
// paste, the refusal of a character it cannot hold, and the band that echoes the text while touch
// text entry is on.
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/keys_local.h"
#include "client/platform/input_sdl.h"
#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/platform/cp1251.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_data.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

static const int IN_TEXT_MAX = 255;   // what the widget stores and shows
static const int IN_EDIT_MAX = 511;   // the text while a key edits it
static const int IN_BLINK_DEFAULT = 500;
static const MenuColour IN_BAND_COLOUR = 0xd0000000;
static const MenuColour IN_BAND_EDGE = 0xff2080ff;
static const MenuColour IN_BAND_TEXT = 0xffffffff;
static const uint32_t WF_GLOBAL_INPUT = 0x100;  // always editing; the page's keyboard focus
static const uint32_t WF_HIDDEN_INPUT = 0x200;  // shown as "*"
static const int K_DEL_KEY = 46;
static const int K_V_KEY = 'V';

static const int IN_REFUSAL_MAX = 96;
static const char IN_REFUSED_SOUND[] = "menu/small/invalid.wav";
static const char IN_UNTYPEABLE[] = "That character cannot be typed here";

struct InputData {
    int32_t maxchars;
    int32_t history;
    char text[IN_TEXT_MAX + 1];
    char **list;
    int32_t count, position;
    char refusals[M_NAME_MAX];        // the cvar that gets the line saying why a character was refused
    char refusal[IN_REFUSAL_MAX];    // the line last put there, until a deletion or a paste clears it
};

static InputData *Data(MenuWidget *w) { return (InputData *)w->typedata; }

// The character the last typing key put in a field, which the text event that follows it may
// replace: the key table types the key's letter of the layout, the text event the letter the
// system's own layout gives (a Cyrillic letter, say). Cleared by that text event. While the
// system's text follows each key, the key types nothing itself and its text types (KEYED_BY_TEXT):
// a dead key, whose text never comes, leaves nothing in the field.
static const int KEYED_BY_TEXT = -2;
static struct {
    InputData *data;
    int at;  // -1: the last key typed nothing there
} keyed = {nullptr, -1};

static void Stars(char *out, int n)
{
    memset(out, '*', (size_t)n);
    out[n] = 0;
}

void M_InputFit(MenuWidget *w, char *text)
{
    InputData *d = Data(w);
    if (d->maxchars > 0) {
        int n = (int)strlen(text);
        if (n > d->maxchars)
            memmove(text + d->maxchars, text + d->maxchars + 1, (size_t)(n - d->maxchars));
        return;
    }
    int limit = w->width - M_StringWidth("_", w->font);
    int star = M_StringWidth("*", w->font);
    int n = (int)strlen(text);
    while (n > 0) {
        int width = (w->flags & WF_HIDDEN_INPUT) ? n * star : M_StringWidth(text, w->font);
        if (width <= limit)
            break;
        text[--n] = 0;
    }
}

void M_InputStore(MenuWidget *w, const char *text)
{
    Com_strlcpy(Data(w)->text, text, sizeof(Data(w)->text));
    if (w->cvar)
        M_SetCvar(w->cvar->name, text);
}

static int InputParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    char p[1][RMF_TOKEN_MAX];
    if (strcasecmp(kw, "global") == 0)
        w->flags |= WF_GLOBAL_INPUT;
    else if (strcasecmp(kw, "hidden") == 0)
        w->flags |= WF_HIDDEN_INPUT;
    else if (strcasecmp(kw, "history") == 0)
        Data(w)->history = 1;
    else if (strcasecmp(kw, "maxchars") == 0) {
        RMF_ReadParams(parser, p, 1);
        Data(w)->maxchars = atoi(p[0]);
    } else if (strcasecmp(kw, "refusals") == 0) {
        RMF_ReadParams(parser, p, 1);
        if (!M_MarkupMayName(parser, p[0]))
            w->dropped = 1;
        Com_strlcpy(Data(w)->refusals, p[0], sizeof(Data(w)->refusals));
    } else
        return 0;
    return 1;
}

static int InputPlaced(RmfParser *parser, MenuWidget *w)
{
    w->height = M_FontHeight(w->font);
    w->flags |= WF_ACTIVE;
    if (w->flags & WF_GLOBAL_INPUT)
        parser->page->focus = w;
    return 1;
}

static int InputCleanup(MenuPage *page, MenuWidget *w)
{
    if (page->testmode || !w->cvar)
        return 1;
    char text[IN_TEXT_MAX + 1];
    Com_strlcpy(text, w->cvar->string, sizeof(text));
    M_InputFit(w, text);
    M_InputStore(w, text);
    return 1;
}

static void InputUpdate(MenuPage *, MenuWidget *w)
{
    InputData *d = Data(w);
    if (!w->cvar || strcmp(w->cvar->string, d->text) == 0)
        return;
    if (d->text[0]) {
        char **grown = (char **)Z_Malloc((int)(sizeof(char *) * (size_t)(d->count + 1)));
        if (d->list)
            memcpy(grown, d->list, sizeof(char *) * (size_t)d->count);
        Z_Free(d->list);
        d->list = grown;
        d->list[d->count++] = CopyString(d->text);
    }
    d->position = d->count;
    Com_strlcpy(d->text, w->cvar->string, sizeof(d->text));
}

static int BlinkSpeed(void)
{
    Cvar *v = Cvar_FindVar("cursor_blink_speed");
    return v ? M_IntFromFloat(v->value) : IN_BLINK_DEFAULT;
}

static int Editing(MenuPage *page, MenuWidget *w)
{
    return (w->flags & (WF_GLOBAL_INPUT | WF_HOVER)) || (page->textentry && page->focus == w);
}

static void ShownText(MenuWidget *w, char *shown)
{
    const char *value = w->cvar ? w->cvar->string : "";
    if (w->flags & WF_HIDDEN_INPUT) {
        int n = (int)strlen(value);
        Stars(shown, n < IN_TEXT_MAX ? n : IN_TEXT_MAX);
    } else {
        Com_strlcpy(shown, value, IN_TEXT_MAX + 1);
    }
}

static void InputDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    int editing = Editing(page, w);
    int c = w->width - M_StringWidth("_", w->font);
    if (editing)
        M_FillRect(x, y, w->width, w->height, w->btint);
    char shown[IN_TEXT_MAX + 1];
    ShownText(w, shown);
    int d = M_StringWidth(shown, w->font);
    M_ClipLeft(x);
    M_DrawString(d > c ? x + c - d : x, y, shown, w->tint, w->font, 0);  // a long text keeps its end
    int p = BlinkSpeed();
    if (editing && p > 0 && (M_TimeMs() % p) > p / 2)
        M_DrawString(x + (c < d ? c : d), y, "_", w->tint, w->font, 0);
    M_RestoreClip();
}

// Appends the clipboard's first line. UTF-8 text goes in as the characters it holds, each one the
// menus have no byte for left out; 0 when one was. Text that is not UTF-8 goes in byte for byte.
static int Paste(char *text)
{
    char clip[IN_TEXT_MAX + 1] = "";
    IN_ReadClipboard(clip, sizeof(clip));
    clip[strcspn(clip, "\r\n\b")] = 0;
    size_t n = strlen(text);
    const char *p = clip;
    uint32_t cp;
    while (*p && Utf8Next(&p, &cp))
        ;
    if (*p) {
        Com_strlcpy(text + n, clip, (size_t)(IN_EDIT_MAX + 1) - n);
        return 1;
    }
    int whole = 1;
    for (p = clip; *p && Utf8Next(&p, &cp) && n < (size_t)IN_EDIT_MAX;) {
        int b = Cp1251Typed(cp);
        if (b < 0)
            whole = 0;
        else
            text[n++] = (char)b;
    }
    text[n] = 0;
    return whole;
}

static void BrowseHistory(InputData *d, int step, char *text)
{
    if (d->count <= 0)
        return;
    d->position += step;
    if (d->position < 0)
        d->position = d->count - 1;
    else if (d->position >= d->count)
        d->position = 0;
    Com_strlcpy(text, d->list[d->position], IN_EDIT_MAX + 1);
}

static int TouchClick(MenuPage *page, MenuWidget *w)
{
    if ((w->flags & WF_HOVER) && IN_TouchEnabled()) {
        if (!page->textentry)
            page->savedfocus = page->focus;
        page->focus = w;
        page->textentry = 1;
        M_BumpTextInputSerial();
    } else if (page->textentry && page->focus == w) {
        M_CloseTextInput(page);
    }
    return 1;
}

// A character the player typed and the widget did not take is never dropped unseen: the refused
// sound plays, and the line saying why goes to the page's message cvar when one is named.
static void Refuse(MenuWidget *w, const char *why)
{
    InputData *d = Data(w);
    CL_SoundStartLocal(IN_REFUSED_SOUND);
    if (!d->refusals[0])
        return;
    Com_strlcpy(d->refusal, why, sizeof(d->refusal));
    Cvar_SetNamed(d->refusals, why);
}

static void RefuseFull(MenuWidget *w)
{
    char why[IN_REFUSAL_MAX];
    if (Data(w)->maxchars > 0)
        Com_sprintf(why, sizeof(why), "The field holds at most %d characters", Data(w)->maxchars);
    else
        Com_strlcpy(why, "No more characters fit in the field", sizeof(why));
    Refuse(w, why);
}

// A deletion, a paste or a recalled text takes down the widget's own refusal line (not one the page
// put there); a character typed after a refusal leaves it, so that it stays in view to the name's end.
static void ClearRefusal(MenuWidget *w)
{
    InputData *d = Data(w);
    if (d->refusal[0] && strcmp(Cvar_VariableString(d->refusals), d->refusal) == 0)
        Cvar_SetNamed(d->refusals, "");
    d->refusal[0] = 0;
}

// Appends one character, fits and stores the text; 0 when fitting turned the character away.
static int AppendChar(MenuWidget *w, char *text, int ch)
{
    size_t n = strlen(text);
    if (n >= (size_t)IN_TEXT_MAX)
        return 0;
    text[n] = (char)ch;
    text[n + 1] = 0;
    M_InputFit(w, text);
    M_InputStore(w, text);
    return strlen(text) > n;
}

static int InputKey(MenuPage *page, MenuWidget *w, int key)
{
    InputData *d = Data(w);
    if (!w->cvar)
        return 1;
    keyed = {d, -1};
    if (key == K_MOUSE1)
        return TouchClick(page, w);
    if ((key == K_ENTER || key == K_KP_ENTER || key == K_ESCAPE) && page->textentry && page->focus == w)
        M_CloseTextInput(page);
    char text[IN_EDIT_MAX + 1];
    Com_strlcpy(text, w->cvar->string, sizeof(text));
    if (Key_GetFlags(key) & KEYF_TYPES)
        CL_SoundStartLocal("menu/small/click.wav");
    int shift = Key_IsDown(K_LSHIFT) || Key_IsDown(K_RSHIFT);
    int ctrl = Key_IsDown(K_LCTRL) || Key_IsDown(K_RCTRL);
    size_t n = strlen(text);
    int edited = 1, pasted = 1;
    if (key == K_BACKSPACE || key == K_DEL_KEY) {
        if (n)
            text[n - 1] = 0;
    } else if ((key == K_UPARROW || key == K_DOWNARROW) && d->history) {
        BrowseHistory(d, key == K_UPARROW ? -1 : 1, text);
    } else if ((shift && (key == K_INS || key == K_KP_INS)) || (ctrl && key == K_V_KEY)) {
        pasted = Paste(text);  // a paste is not held to maxchars: fitting removes one character only
    } else {
        edited = 0;
        int ch = Key_KeyChar(key, shift != 0);  // the key table's high characters are Latin-1
        if (ch >= 32 && ch <= 255 && Key_TextFollows()) {
            keyed = {d, KEYED_BY_TEXT};
            return 1;
        }
        if (ch >= 32 && ch <= 255) {
            text[IN_TEXT_MAX] = 0;
            int b = Cp1251Typed((uint32_t)ch);
            if (b < 0)
                Refuse(w, IN_UNTYPEABLE);
            else if (!AppendChar(w, text, b))
                RefuseFull(w);
            else
                keyed = {d, (int)n};
            return 1;
        }
    }
    text[IN_TEXT_MAX] = 0;
    M_InputFit(w, text);
    M_InputStore(w, text);
    if (edited)
        ClearRefusal(w);
    if (!pasted)
        Refuse(w, IN_UNTYPEABLE);
    return 1;
}

static void InputFree(MenuWidget *w)
{
    InputData *d = Data(w);
    if (d)
        M_FreeStrings(d->list, d->count);
    if (keyed.data == d)
        keyed = {nullptr, -1};  // a widget made later at the same address typed nothing yet
    Z_Free(d);
}

static const MenuWidgetClass input_class = {"input",     InputParse, InputPlaced, InputCleanup, nullptr,
                                            InputUpdate, InputDraw,  InputKey,    nullptr,      InputFree};

// The text input that typed characters reach: a page's focus, else the widget under the pointer.
static MenuWidget *TypedInto(void)
{
    MenuScreen *s = M_TopScreen();
    for (int i = 0; menus.active && s && i < s->numframes; i++) {
        MenuPage *page = M_CurrentPage(s->frames[i]);
        if (!page)
            continue;
        MenuWidget *both[2] = {page->focus, page->hover};
        for (MenuWidget *w : both)
            if (w && w->cls == &input_class && w->cvar)
                return w;
    }
    return nullptr;
}

int M_InputTyping(void)
{
    return TypedInto() != nullptr;
}

// One typed character into the field: its byte, or the refusal said.
static void TypeInto(MenuWidget *w, int codepoint)
{
    CmdServerScope server(M_ServersHand(w->page, w));  // typed into a server's field: its rights
    int b = Cp1251Typed((uint32_t)codepoint);
    char text[IN_EDIT_MAX + 1];
    Com_strlcpy(text, w->cvar->string, IN_TEXT_MAX + 1);
    if (b < 0)
        Refuse(w, IN_UNTYPEABLE);
    else if (!AppendChar(w, text, b))
        RefuseFull(w);
}

// A character that came as text with no key of the table typing it (a dash from a compose key or
// an input method) goes in as a key's character would; one the menus have no byte for is refused.
void M_InputTextChar(int codepoint)
{
    MenuWidget *w = TypedInto();
    keyed = {nullptr, -1};
    if (!w)
        return;
    CmdInputScope input(M_ServersHand(w->page, w));  // typed with the field's or its page's writer's hand
    TypeInto(w, codepoint);
}

// The text event of a key that typed into a field: the character the system meant takes the place
// of the key table's, or, when the menus have no byte for it, the key's character goes and the
// refusal is said; for a key that left its typing to its text, the character goes in. Nothing when
// that key typed nothing there.
void M_InputTextAfterKey(int codepoint)
{
    MenuWidget *w = TypedInto();
    InputData *d = w ? Data(w) : nullptr;
    int at = keyed.data == d ? keyed.at : -1;
    keyed = {nullptr, -1};
    if (!w || at == -1)
        return;
    CmdInputScope input(M_ServersHand(w->page, w));
    if (at == KEYED_BY_TEXT) {
        TypeInto(w, codepoint);
        return;
    }
    CmdServerScope server(M_ServersHand(w->page, w));
    char text[IN_TEXT_MAX + 1];
    Com_strlcpy(text, w->cvar->string, sizeof(text));
    if ((int)strlen(text) != at + 1)
        return;
    int b = Cp1251Typed((uint32_t)codepoint);
    if (b == (unsigned char)text[at])
        return;
    if (b < 0) {
        text[at] = 0;
        M_InputStore(w, text);
        Refuse(w, IN_UNTYPEABLE);
        return;
    }
    text[at] = (char)b;
    M_InputStore(w, text);
}

void M_InputForgetKey(void) { keyed = {nullptr, -1}; }

int M_CreateInput(RmfParser *parser)
{
    MenuWidget *w = M_AllocWidget(parser, &input_class, 0);
    w->typedata = Z_Malloc(sizeof(InputData));
    w->height = w->minheight = M_FontHeight(w->font);
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

void M_DrawTextEntryOverlay(MenuPage *page)
{
    MenuWidget *w = page ? page->focus : nullptr;
    if (!w || !page->textentry)
        return;
    char shown[IN_TEXT_MAX + 1];
    ShownText(w, shown);
    int h = M_FontHeight(w->font);
    int width = M_VirtualWidth();
    M_ResetClip();
    M_FillRect(0, 0, width, 3 * h, IN_BAND_COLOUR);
    M_FillRect(0, 3 * h - 2, width, 2, IN_BAND_EDGE);
    int tw = M_StringWidth(shown, w->font);
    int tx = (width - tw) / 2;
    M_DrawString(tx, h, shown, IN_BAND_TEXT, w->font, 0);
    int p = BlinkSpeed();
    if (!(p > 0 && (M_TimeMs() % p) <= p / 2))
        M_DrawString(tx + tw, h, "_", IN_BAND_TEXT, w->font, 0);
}

// The manager's form of the overlay hook.
void M_DrawTextEntryOverlay(MenuScreen *, MenuPage *page)
{
    M_DrawTextEntryOverlay(page);
}
