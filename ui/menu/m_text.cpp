// The text widget (fixed text, bare words, buttons and icon rows) and the cycling-text widget
// that shows a cvar and queues its prev/next commands.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_menu.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

typedef char Params[RMF_TOKEN_MAX];
static const int M_ICON_MIN = 8;
static const int M_ICON_GAP = 6;
static const MenuColour M_BOX_FILL = 0x60000000u;
static const MenuColour M_BOX_BAR = 0xff2080ffu;
static const MenuColour M_ICON_LIT = 0xffffff00u;
static const int M_BAR_WIDTH = 3;

// ---------------------------------------------------------------- text

struct TextData {
    char pic[M_NAME_MAX];
    int32_t size;
    int32_t current;
    int32_t button;
};

static TextData *TextDataOf(MenuWidget *w)
{
    if (!w->typedata)
        w->typedata = Z_Malloc(sizeof(TextData));
    return (TextData *)w->typedata;
}

static int TextParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    Params p[2];
    if (strcasecmp(kw, "regular") == 0) {
        w->flags = (w->flags & ~WF_INLINE) | WF_REGULAR;
    } else if (strcasecmp(kw, "icon") == 0) {
        RMF_ReadParams(parser, p, 2);
        TextData *d = TextDataOf(w);
        if (strcmp(p[0], "-") == 0)
            Com_strlcpy(d->pic, "-", sizeof(d->pic));
        else
            Com_sprintf(d->pic, sizeof(d->pic), "pics/menus/%s", p[0]);
        d->size = M_SizeFromText(p[1]) < M_ICON_MIN ? M_ICON_MIN : M_SizeFromText(p[1]);
        w->width += d->size + M_ICON_GAP;
        if (d->size > w->height)
            w->height = w->minheight = d->size;
    } else if (strcasecmp(kw, "dvbutton") == 0) {
        TextDataOf(w)->button = 1;
    } else if (strcasecmp(kw, "currentif") == 0) {
        RMF_ReadParams(parser, p, 2);
        TextDataOf(w)->current = Cvar_VariableValue(p[0]) == (float)atof(p[1]);
    } else {
        return 0;
    }
    return 1;
}

static int TextPlaced(RmfParser *, MenuWidget *w)
{
    TextData *d = (TextData *)w->typedata;
    if (d && d->button) {
        int h = M_FontHeight(w->font), least = h + (7 * h) / 10;
        if (w->height < least)
            w->height = least;
    }
    return 1;
}

static void TextDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    int fh = M_FontHeight(w->font);
    if ((w->flags & WF_BORDER) && !(w->flags & WF_OWNBORDER))
        y -= (2 * fh) / 9;
    const TextData *d = (const TextData *)w->typedata;
    const char *text = w->text ? w->text : "";
    int hovered = (w->flags & WF_HOVER) != 0;
    if (d && d->button) {
        M_FillRect(x, y, w->width, w->height, hovered ? w->btint : M_BOX_FILL);
        if (hovered)
            M_FillRect(x, y, M_BAR_WIDTH, w->height, M_BOX_BAR);
        M_DrawString(x + (w->width - M_StringWidth(text, w->font)) / 2, y + (w->height - fh) / 2, text,
                     hovered ? w->atint : w->tint, w->font, 0);
        return;
    }
    if (d && d->pic[0]) {
        int lit = d->current || hovered;
        if (lit)
            M_FillRect(x - 2, y, w->width + 4, w->height, w->btint);
        if (strcmp(d->pic, "-") != 0)
            M_DrawStretchPic(x, y, d->size, d->size, lit ? M_ICON_LIT : M_UNTINTED, d->pic, 4);
        M_DrawString(x + d->size + M_ICON_GAP, y + (d->size - fh) / 2, text, lit ? w->atint : w->tint, w->font, 0);
        return;
    }
    M_DrawLabelValue(page, w, x, y, "", text, 0, 0);
}

static void FreeTypeData(MenuWidget *w)
{
    Z_Free(w->typedata);
    w->typedata = nullptr;
}

const MenuWidgetClass m_text_class = {"text",  TextParse, TextPlaced,      nullptr, nullptr, nullptr,
                                      TextDraw, M_KeyToBindings, nullptr, FreeTypeData};

MenuWidget *M_NewTextWidget(RmfParser *parser, const char *text)
{
    MenuWidget *w = M_AllocWidget(parser, &m_text_class, 1);
    w->text = CopyString(text ? text : "");
    w->flags |= WF_INLINE;
    int fh = M_FontHeight(w->font);
    w->height = w->minheight = fh;
    w->width = M_StringWidth(w->text, w->font) + fh / 2;
    return w;
}

void M_AddInlineText(RmfParser *parser, const char *text)
{
    M_PlaceWidget(parser, M_NewTextWidget(parser, text));
}

int M_CreateText(RmfParser *parser)
{
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    MenuWidget *w = M_NewTextWidget(parser, p[0]);
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}

// ---------------------------------------------------------------- ctext

struct CTextData {
    char *label;
    int32_t invisible;
    int32_t fixedwidth;
    char *prev;
    char *next;
};

static const char *CTextValue(const MenuWidget *w)
{
    return w->cvar ? w->cvar->string : "";
}

static int CTextWidth(MenuPage *page, MenuWidget *w)
{
    const CTextData *d = (const CTextData *)w->typedata;
    if (d->fixedwidth > 0)
        return d->fixedwidth;
    int lw = M_StringWidth(d->label ? d->label : "", w->font), vw = M_StringWidth(CTextValue(w), w->font);
    if (w->split >= 1)
        return M_SplitWidth(w, lw, vw, M_PageViewWidth(page) - 2 * w->borderwidth);
    return lw + vw;
}

static void Replace(char **slot, const char *text)
{
    Z_Free(*slot);
    *slot = CopyString(text);
}

static int CTextParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    CTextData *d = (CTextData *)w->typedata;
    Params p[1];
    if (strcasecmp(kw, "invisible") == 0) {
        d->invisible = 1;
        return 1;
    }
    char **slot = strcasecmp(kw, "atext") == 0  ? &d->label
                  : strcasecmp(kw, "prev") == 0 ? &d->prev
                  : strcasecmp(kw, "next") == 0 ? &d->next
                                                : nullptr;
    if (!slot)
        return 0;
    RMF_ReadParams(parser, p, 1);
    Replace(slot, p[0]);
    if (slot != &d->label)
        w->flags |= WF_ACTIVE;  // the arrow box must hover and take clicks
    return 1;
}

static int CTextPlaced(RmfParser *parser, MenuWidget *w)
{
    CTextData *d = (CTextData *)w->typedata;
    if (w->width > 0 && !d->label)
        d->fixedwidth = w->width;
    w->width = CTextWidth(parser->page, w);
    return 1;
}

static void CTextUpdate(MenuPage *page, MenuWidget *w)
{
    if (!w->cvar || !w->cvar->modified)
        return;
    w->cvar->modified = 0;
    w->width = CTextWidth(page, w);
    if (w->align == M_ALIGN_CENTRE || w->align == M_ALIGN_RIGHT)
        M_RealignWidget(page, w);
}

// The pointer's x relative to the widget's content position.
static float RelativeX(MenuPage *page, MenuWidget *w)
{
    float px = menus.pointerx, py = menus.pointery;
    M_PointerInPage(page, w, &px, &py);
    int x, y;
    M_WidgetPos(page, w, &x, &y);
    return px - (float)x;
}

static void DrawArrowBox(MenuPage *page, MenuWidget *w, int x, int y, const char *value)
{
    int e = M_StringWidth("<<", w->font), fh = M_FontHeight(w->font);
    int side = 0;
    if (w->flags & WF_HOVER)
        side = RelativeX(page, w) < (float)(w->width / 2) ? -1 : 1;
    M_FillRect(x, y, w->width, w->height, M_BOX_FILL);
    if (side) {
        M_FillRect(side < 0 ? x : x + w->width / 2, y, w->width / 2, w->height, w->btint);
        M_FillRect(side < 0 ? x : x + w->width - M_BAR_WIDTH, y, M_BAR_WIDTH, w->height, M_BOX_BAR);
    }
    int line = y + (w->height - fh) / 2;
    M_DrawString(x + e / 2, line, "\xAB", side < 0 ? w->atint : w->tint, w->font, 0);
    M_DrawString(x + w->width - e, line, "\xBB", side > 0 ? w->atint : w->tint, w->font, 0);
    M_DrawString(x + (w->width - M_StringWidth(value, w->font)) / 2, line, value, w->tint, w->font, 0);
}

static void CTextDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    const CTextData *d = (const CTextData *)w->typedata;
    const char *value = CTextValue(w);
    if (d->invisible && !*value) {
        w->flags |= WF_OWNBORDER;
        return;
    }
    if (d->fixedwidth <= 0)
        M_DrawLabelValue(page, w, x, y, d->label ? d->label : "", value, 0, 0);
    else if (!d->next && !d->prev)
        M_DrawString(x + (w->width - M_StringWidth(value, w->font)) / 2, y, value, w->tint, w->font, 0);
    else
        DrawArrowBox(page, w, x, y, value);
}

static int CTextKey(MenuPage *page, MenuWidget *w, int key)
{
    const CTextData *d = (const CTextData *)w->typedata;
    if (!d->prev && !d->next)
        return w->cvar && w->cvar->string[0];
    const char *cmd;
    if (key == K_MOUSE1)
        cmd = RelativeX(page, w) < (float)(w->width / 2) ? d->prev : d->next;
    else if (key == K_MOUSE2 || key == K_LEFTARROW)
        cmd = d->prev;
    else if (key == K_RIGHTARROW)
        cmd = d->next;
    else
        return 0;
    if (cmd) {
        CL_SoundStartLocal("menu/small/select.wav");
        M_QueueCommands(cmd, 0);
    }
    return 0;
}

static void CTextFree(MenuWidget *w)
{
    CTextData *d = (CTextData *)w->typedata;
    if (d) {
        Z_Free(d->label);
        Z_Free(d->prev);
        Z_Free(d->next);
    }
    Z_Free(d);
    w->typedata = nullptr;
}

const MenuWidgetClass m_ctext_class = {"ctext",   CTextParse, CTextPlaced, nullptr,  nullptr,
                                       CTextUpdate, CTextDraw, CTextKey,    nullptr, CTextFree};

int M_CreateCText(RmfParser *parser)
{
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    MenuWidget *w = M_AllocWidget(parser, &m_ctext_class, 1);
    w->typedata = Z_Malloc(sizeof(CTextData));
    w->cvar = M_BindWidgetCvar(parser, p[0], "", 0);
    int fh = M_FontHeight(w->font);
    w->width = M_StringWidth(CTextValue(w), w->font) + fh / 2;
    w->height = w->minheight = fh;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}
