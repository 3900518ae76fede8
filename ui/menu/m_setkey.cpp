// The key binding widget: the keys bound to a command, a capture that binds the next key, and
// its gamepad variant.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/platform/in_local.h"
#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// Shows which keys run one console command, held in the widget's text, and lets the player change
// them. The names are rebuilt from the live bindings at placement and on every update, so a change
// made elsewhere also appears. A click makes the widget the owner of menus.capture, and the next
// key that reaches SetKeyKey is then turned into a queued "bind" command. In the pad variant only
// gamepad buttons are listed, unbound or accepted.
typedef char Params[RMF_TOKEN_MAX];
static const int M_KEYNAMES_SHOWN = 2;
static const int M_BIND_LINE_MAX = 1024;

static MenuSetKey *SetKey(const MenuWidget *w) { return (MenuSetKey *)w->typedata; }

static int BoundTo(const MenuWidget *w, int key)
{
    // The whole binding has to equal the command, ignoring case. Empty bindings never match, so a
    // widget without a command does not claim every unbound key.
    const char *bound = Key_GetBinding(key);
    return bound && *bound && strcasecmp(bound, w->text ? w->text : "") == 0;
}

// A key counts for the widget: bound to its command, and a pad button in the pad variant.
static int Counts(const MenuWidget *w, int key)
{
    return BoundTo(w, key) && (!SetKey(w)->pad || IN_PadKeyName(key));
}

void M_KeyNamesOf(MenuWidget *w)
{
    MenuSetKey *k = SetKey(w);
    k->names[0] = 0;
    int found = 0;
    // The search stops after two names, so a third key bound to the command still works but is not
    // listed.
    for (int key = 0; key < KEY_COUNT && found < M_KEYNAMES_SHOWN; key++) {
        if (!Counts(w, key))
            continue;
        char name[M_KEYNAMES_MAX];
        // The name is the pad button's name if there is one, then the localized text for "KEY_"
        // plus the key's name, then the plain key name.
        if (const char *pad = IN_PadKeyName(key)) {
            Com_strlcpy(name, pad, sizeof(name));
        } else {
            const char *raw = Key_KeynumToString(key);
            char lookup[M_KEYNAMES_MAX];
            snprintf(lookup, sizeof(lookup), "KEY_%s", raw ? raw : "");
            const char *text = M_LookupString(lookup);
            Com_strlcpy(name, text && *text ? text : raw ? raw : "", sizeof(name));
        }
        // The separator is added only from the second name on, giving for example "A / B".
        if (found++)
            Com_strlcat(k->names, " / ", sizeof(k->names));
        Com_strlcat(k->names, name, sizeof(k->names));
    }
    if (!found) {
        const char *none = M_LookupString("MENU_DVSET_PG_K_NONE");
        Com_strlcpy(k->names, none && *none ? none : "-", sizeof(k->names));
    }
}

void M_UnbindKeys(MenuWidget *w)
{
    // With the server's rights (its markup's row, or a page it opened) no key is unbound, as its
    // "unbind" would not be.
    if (Cmd_ServerTextRunning()) {
        Com_Printf("\"unbind\" refused: the server may not run it\n");
        return;
    }
    // Going through Counts means a pad widget clears only pad buttons and leaves keyboard keys
    // with the same command bound.
    for (int key = 0; key < KEY_COUNT; key++)
        if (Counts(w, key))
            Key_SetBinding(key, "");
}

static int SetKeyParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    MenuSetKey *k = SetKey(w);
    Params p[1];
    if (strcasecmp(kw, "atext") == 0) {
        RMF_ReadParams(parser, p, 1);
        // A repeated "atext" replaces the earlier label, which the widget owns.
        Z_Free(k->label);
        k->label = CopyString(p[0]);
    } else if (strcasecmp(kw, "pad") == 0) {
        k->pad = 1;
    } else if (strcasecmp(kw, "talign") == 0) {
        RMF_ReadParams(parser, p, 1);
        if (strcasecmp(p[0], "left") != 0 && strcasecmp(p[0], "right") != 0 && strcasecmp(p[0], "center") != 0)
            RMF_Error(parser, "Invalid align parameter");
    } else {
        // Zero reports that the keyword is not one of this widget's own.
        return 0;
    }
    return 1;
}

static const char *Label(const MenuWidget *w)
{
    const char *label = SetKey(w)->label;
    return label ? label : "";
}

static int SetKeyPlaced(RmfParser *parser, MenuWidget *w)
{
    // The names have to be built before the width is measured from them.
    M_KeyNamesOf(w);
    int labelwidth = M_StringWidth(Label(w), w->font);
    // Without a split the width follows the current names. With one, a fixed long sample is
    // measured instead, so the width does not depend on which keys are bound.
    if (w->split <= 0)
        w->width = M_StringWidth(SetKey(w)->names, w->font) + labelwidth;
    else
        w->width = M_SplitWidth(w, labelwidth, M_StringWidth("MOUSE2 / MWHEELDOWN", w->font),
                                M_PageViewWidth(parser->page) - 2 * w->borderwidth);
    w->height = M_FontHeight(w->font);
    w->flags |= WF_ACTIVE;
    return 1;
}

static void SetKeyUpdate(MenuPage *page, MenuWidget *w)
{
    M_KeyNamesOf(w);
    // The placement width holds until SetKeyDraw has run once. After that an unsplit tabbed widget
    // is sized from the page's second tab column plus the current names.
    if (SetKey(w)->drawn && (w->flags & WF_TAB) && w->split <= 0) {
        int column = page->numtabs >= 2 ? page->tabs[1] : 0;
        w->width = column + M_StringWidth(SetKey(w)->names, w->font);
    }
}

static void SetKeyDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    M_DrawLabelValue(page, w, x, y, Label(w), SetKey(w)->names, menus.capture == w, 0);
    SetKey(w)->drawn = 1;
}

static int SetKeyKey(MenuPage *, MenuWidget *w, int key)
{
    MenuSetKey *k = SetKey(w);
    if (menus.capture == w) {
        // Escape ends the capture without binding anything, so it cannot be chosen as a key here.
        if (key == K_ESCAPE) {
            menus.capture = nullptr;
            return 1;
        }
        // A pad widget swallows other keys and goes on waiting, except that the left mouse button
        // cancels. An accepted button replaces the command's earlier pad buttons.
        if (k->pad) {
            if (!IN_PadKeyName(key)) {
                if (key == K_MOUSE1)
                    menus.capture = nullptr;
                return 1;
            }
            M_UnbindKeys(w);
        }
        const char *name = Key_KeynumToString(key);
        char line[M_BIND_LINE_MAX];
        snprintf(line, sizeof(line), "bind \"%s\" \"%s\"", name ? name : "", w->text ? w->text : "");
        M_QueueCommand(line, 1);
        menus.capture = nullptr;
        return 1;
    }
    if (key == K_MOUSE1) {
        // With two or more keys bound, a click clears them all, so the captured key becomes the
        // only one; with one bound, the new key is added as the second. The clearing happens
        // before the capture, so Escape does not bring the old keys back.
        int bound = 0;
        for (int i = 0; i < KEY_COUNT; i++)
            bound += BoundTo(w, i);
        if (bound > 1 && !k->pad)
            M_UnbindKeys(w);
        menus.capture = w;
        CL_SoundStartLocal("menu/small/select.wav");
    } else if (key == M_K_DEL) {
        M_UnbindKeys(w);
    }
    return 1;
}

static void SetKeyFree(MenuWidget *w)
{
    // The label belongs to the typedata block, so it has to be freed before the block that holds
    // its pointer.
    if (MenuSetKey *k = SetKey(w))
        Z_Free(k->label);
    Z_Free(w->typedata);
    w->typedata = nullptr;
}

static const MenuWidgetClass setkey_class = {"setkey",     SetKeyParse, SetKeyPlaced, nullptr,   nullptr,
                                             SetKeyUpdate, SetKeyDraw,  SetKeyKey,    nullptr,   SetKeyFree};

int M_CreateSetKey(RmfParser *parser)
{
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    MenuWidget *w = M_AllocWidget(parser, &setkey_class, 1);
    // The typedata must exist before the parameters are parsed, because SetKeyParse writes into
    // it, and the command text must be set before placement, which looks up the keys bound to it.
    w->typedata = Z_Malloc(sizeof(MenuSetKey));
    w->text = CopyString(p[0]);
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}
