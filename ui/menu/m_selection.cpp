// The selection widget, a row of slots the select command fills with chosen items, and the
// command's worker.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_widgets.h"

typedef char Params[RMF_TOKEN_MAX];
static const int SEL_MAX_ENTRIES = 32;
static const int SEL_MAX_SLOTS = 64;  // drawn every frame: a page cannot ask for a billion
static const int SEL_INFO_MAX = 255;
static const int SEL_EXTRA_ROW = 40;  // the second count sits this far below the first
static const char SEL_SELECT_SOUND[] = "menu/small/select.wav";
static const char SEL_INVALID_SOUND[] = "menu/small/invalid.wav";
enum { SEL_WEAPONS, SEL_ITEMS, SEL_AMMO, SEL_MISC };

struct SelectionData {
    char slotpic[M_NAME_MAX];
    int32_t slotwidth, slotheight;
    int32_t slots;
    int32_t type;
    int32_t count;
    char cvar[SEL_MAX_ENTRIES][M_NAME_MAX];
    char picture[SEL_MAX_ENTRIES][M_NAME_MAX];
    char extra[SEL_MAX_ENTRIES][M_NAME_MAX];
    int32_t size[SEL_MAX_ENTRIES];
};

static int SelectionParse(RmfParser *, MenuWidget *w, const char *kw)
{
    static const char *const types[] = {"weapons", "items", "ammo", "misc"};
    for (int i = 0; i < 4; i++)
        if (strcasecmp(kw, types[i]) == 0) {
            ((SelectionData *)w->typedata)->type = i;
            return 1;
        }
    return 0;
}

static int SelectionPlaced(RmfParser *parser, MenuWidget *w)
{
    MenuScreen *s = parser->screen;
    int type = ((SelectionData *)w->typedata)->type;
    if (s->selections[type]) {
        if (parser->testmode)
            return 1;
        Com_Printf("Error : Only one selection allowed per type per page\n");
        return 0;
    }
    if (!parser->testmode)
        s->selections[type] = w;
    return 1;
}

static int HasExtra(const char *name) { return name[0] && strcasecmp(name, "none") != 0; }

static void SelectionDraw(MenuPage *, MenuWidget *w, int x, int y)
{
    SelectionData *d = (SelectionData *)w->typedata;
    int used = 0;
    char number[32];
    for (int i = 0; i < d->count; i++) {
        int span = d->size[i] * d->slotwidth;
        int pw, ph;
        M_GetPicSize(&pw, &ph, d->picture[i]);
        if (pw > 0)
            M_DrawPicColor(x + (span - pw) / 2, y, d->picture[i], w->tint);
        int n = M_IntFromFloat(Cvar_VariableValue(d->cvar[i]));
        if (n > 1) {
            Com_sprintf(number, sizeof(number), "%d", n);
            M_DrawString(x, y, number, w->dtint, "title", 0);
        }
        if (HasExtra(d->extra[i])) {
            int extra = M_IntFromFloat(Cvar_VariableValue(d->extra[i]));
            if (Cvar_VariableValue(d->extra[i]) != 0) {
                Com_sprintf(number, sizeof(number), "%d", extra);
                M_DrawString(x, y + SEL_EXTRA_ROW, number, w->ctint, "title", 0);
            }
        }
        x += span;
        used += d->size[i];
    }
    for (int i = used; i < d->slots; i++) {
        M_DrawPicColor(x, y, d->slotpic, w->tint);
        x += d->slotwidth;
    }
}

static int SelectionKey(MenuPage *page, MenuWidget *w, int key)
{
    if (key != K_MOUSE1)
        return 1;
    SelectionData *d = (SelectionData *)w->typedata;
    float px = menus.pointerx, py = menus.pointery;
    M_PointerInPage(page, w, &px, &py);
    int wx, wy;
    M_WidgetPos(page, w, &wx, &wy);
    int cell = d->slotwidth > 0 ? M_IntFromFloat((px - (float)wx) / (float)d->slotwidth) : -1;
    if (d->slotwidth > 0 && px < (float)wx)
        cell = -1;  // left of the first slot, not slot 0
    int first = 0;
    for (int i = 0; i < d->count; i++) {
        if (cell >= first && cell < first + d->size[i]) {
            Cvar_SetNamed(d->cvar[i], "0");
            for (int j = i; j + 1 < d->count; j++) {
                memcpy(d->cvar[j], d->cvar[j + 1], M_NAME_MAX);
                memcpy(d->picture[j], d->picture[j + 1], M_NAME_MAX);
                memcpy(d->extra[j], d->extra[j + 1], M_NAME_MAX);
                d->size[j] = d->size[j + 1];
            }
            d->count--;
            CL_SoundStartLocal(SEL_SELECT_SOUND);
            return 0;
        }
        first += d->size[i];
    }
    CL_SoundStartLocal(SEL_INVALID_SOUND);
    CL_SoundStartLocal(SEL_SELECT_SOUND);
    return 0;
}

const MenuWidgetClass m_selection_class = {"selection", SelectionParse, SelectionPlaced, nullptr, nullptr,
                                           nullptr,     SelectionDraw,  SelectionKey,    nullptr, nullptr};

int M_CreateSelection(RmfParser *parser)
{
    Params p[3];
    RMF_ReadParams(parser, p, 3);
    MenuWidget *w = M_AllocWidget(parser, &m_selection_class, 0);
    SelectionData *d = (SelectionData *)Z_Malloc(sizeof(SelectionData));
    w->typedata = d;
    Com_sprintf(d->slotpic, sizeof(d->slotpic), "pics/menus/%s", p[0]);
    M_GetPicSize(&d->slotwidth, &d->slotheight, d->slotpic);
    w->width = M_SizeFromText(p[1]);
    w->height = w->minheight = M_SizeFromText(p[2]);
    d->slots = d->slotwidth < 1 || w->width < 1 ? 0 : w->width / d->slotwidth;
    if (d->slots > SEL_MAX_SLOTS)
        d->slots = SEL_MAX_SLOTS;
    w->flags |= WF_ACTIVE;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

// The info text's four fields: picture, value, extra cvar, size; missing ones are empty.
static void SplitInfo(const char *text, char fields[4][M_NAME_MAX])
{
    char buffer[SEL_INFO_MAX + 1];
    Com_strlcpy(buffer, text, sizeof(buffer));
    char *start = buffer;
    for (int i = 0; i < 4; i++) {
        fields[i][0] = 0;
        if (!start)
            continue;
        char *comma = strchr(start, ',');
        if (comma)
            *comma = 0;
        Com_strlcpy(fields[i], start, M_NAME_MAX);
        start = comma ? comma + 1 : nullptr;
    }
}

static int SelectionType(const Cvar *var)
{
    if (var->flags & CVAR_WEAPONINFO)
        return SEL_WEAPONS;
    if (var->flags & CVAR_ITEMINFO)
        return SEL_ITEMS;
    if (var->flags & CVAR_AMMOINFO)
        return SEL_AMMO;
    return SEL_MISC;
}

// An extra cvar still at 0 takes the value field of its own info text; false when the class of
// the cvar refused it.
static bool FillExtra(const char *extra)
{
    if (!HasExtra(extra) || Cvar_VariableValue(extra) != 0)
        return true;
    char infoname[M_NAME_MAX + 8];
    Com_sprintf(infoname, sizeof(infoname), "%s_info", extra);
    char fields[4][M_NAME_MAX];
    SplitInfo(Cvar_VariableString(infoname), fields);
    CmdServerScope server(Cvar_ServerWritten(Cvar_FindVar(infoname)));  // the info text's writer sets
    return Cvar_SetNamed(extra, fields[1]) != nullptr;
}

void M_SelectItem(int argc)
{
    if (menus.depth < 1 || !menus.stack[menus.depth - 1] || argc < 2)
        return;
    Cvar *var = Cvar_FindVar(Cmd_Argv(1));
    if (!var)
        return;
    MenuWidget *w = menus.stack[menus.depth - 1]->selections[SelectionType(var)];
    if (!w || !w->typedata)
        return;
    SelectionData *d = (SelectionData *)w->typedata;
    if (var->value != 0) {
        CL_SoundStartLocal(SEL_INVALID_SOUND);
        return;
    }
    char infoname[M_NAME_MAX + 8];
    Com_sprintf(infoname, sizeof(infoname), "%s_info", var->name);
    char fields[4][M_NAME_MAX];
    SplitInfo(Cvar_VariableString(infoname), fields);
    char picture[M_NAME_MAX];
    Com_sprintf(picture, sizeof(picture), "pics/menus/%s", fields[0]);
    int pw, ph;
    M_GetPicSize(&pw, &ph, picture);
    if (pw < 1)
        return;
    int size = M_SizeFromText(fields[3]);
    if (size < 1)
        size = 1;
    int held = 0;
    for (int i = 0; i < d->count; i++)
        held += d->size[i];
    if (size > d->slots - held || d->count >= SEL_MAX_ENTRIES) {  // no sum that could overflow
        CL_SoundStartLocal(SEL_INVALID_SOUND);
        return;
    }
    char name[M_NAME_MAX];
    Com_strlcpy(name, var->name, sizeof(name));  // the set may not keep the record's name valid
    // Names from the arguments and the info texts: server text meets the same classes as "set",
    // and so does an info text a server wrote, whoever selects.
    CmdServerScope server(Cvar_ServerWritten(Cvar_FindVar(infoname)));
    if (!Cvar_SetNamed(name, fields[1]))
        return;
    if (!FillExtra(fields[2]))
        fields[2][0] = 0;
    Com_strlcpy(d->cvar[d->count], name, M_NAME_MAX);
    Com_strlcpy(d->picture[d->count], picture, M_NAME_MAX);
    Com_strlcpy(d->extra[d->count], fields[2], M_NAME_MAX);
    d->size[d->count] = size;
    d->count++;
}

void M_Select_f(void)
{
    // A selection row of the player's page is the player's to fill: server text's "select" fills
    // only the rows of its own page on top, as its "killmenu" closes only its own.
    MenuScreen *top = M_TopScreen();
    if (Cmd_ServerTextRunning() && top && !top->server)
        return;
    M_SelectItem(Cmd_Argc());
}
