// The image widget: a menu picture, mirrored, scaled, swapped on hover or named by a cvar, with
// up to two texts on it, reloaded under the video menu's gamma preview when transient.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/cvar.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"
#include "ui/menu/m_widgets.h"

// Builds and runs picture widgets for menu pages. M_CreateImage reads the picture name, takes the
// widget's size from the picture and has the remaining keywords parsed, with PicParse filling the
// PicData that hangs on the widget. After that the widget is worked through m_pic_class: PicUpdate
// reloads transient pictures when a preview cvar changes, and PicDraw paints the picture and its
// texts. PicDraw also rewrites the stored path when the setimage cvar names another picture, so
// M_ImagePicture follows that cvar.
typedef char Params[RMF_TOKEN_MAX];
static const char PIC_PREFIX[] = "pics/menus/";
static const int PIC_PREFIX_LEN = 11;
static const int PIC_NONE_SIZE = 22;
static const int PIC_TEXT_MAX = 256;
static const int PIC_LABEL_MAX = 64;
enum { ORIENT_PLAIN = 4, ORIENT_HFLIP = 5, ORIENT_VFLIP = 6, ORIENT_BOTH = 7 };

// Hangs on w->typedata, so a widget's cls must be m_pic_class before the cast. picture and alt
// hold full paths with the prefix, while the setimage cvar holds the short name.
struct PicData {
    char picture[M_NAME_MAX];
    char alt[M_NAME_MAX];
    int32_t hflip, vflip;
    int32_t transient;
    Cvar *setimage;
    char text[PIC_TEXT_MAX];
    int32_t textx, texty;
    Cvar *cvartext;
    int32_t cvartextx, cvartexty;
    uint32_t textcolor;
    char label[PIC_LABEL_MAX];
};

static const char *const preview_cvars[] = {"menu_gamma", "menu_contrast", "menu_brightness", "menu_modulate"};

// The picture path without its "pics/menus/" prefix: what setimage cvars hold.
static const char *ShortName(const char *path)
{
    // Only the length is tested, so a path passed here must already start with the prefix. The
    // empty path of a "none" image gives "" instead of a pointer past its end.
    return strlen(path) >= (size_t)PIC_PREFIX_LEN ? path + PIC_PREFIX_LEN : "";
}

// Returns 1 when the keyword was taken and 0 when it isn't one of the picture's own. No keyword
// here reads more than three parameters, hence p[3].
static int PicParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    PicData *d = (PicData *)w->typedata;
    Params p[3];
    if (strcasecmp(kw, "label") == 0) {
        RMF_ReadParams(parser, p, 1);
        Com_strlcpy(d->label, p[0], sizeof(d->label));
    } else if (strcasecmp(kw, "abs") == 0) {
        RMF_ReadParams(parser, p, 2);
        w->x = M_SizeFromText(p[0]);
        w->y = M_SizeFromText(p[1]);
        w->flags |= WF_NOFLOW;
    } else if (strcasecmp(kw, "alt") == 0) {
        RMF_ReadParams(parser, p, 1);
        Com_sprintf(d->alt, sizeof(d->alt), "%s%s", PIC_PREFIX, p[0]);
    } else if (strcasecmp(kw, "hflip") == 0) {
        d->hflip = 1;
    } else if (strcasecmp(kw, "vflip") == 0) {
        d->vflip = 1;
    } else if (strcasecmp(kw, "scale") == 0) {
        RMF_ReadParams(parser, p, 1);
        w->scale = (float)atof(p[0]);
    } else if (strcasecmp(kw, "text") == 0) {
        RMF_ReadParams(parser, p, 3);
        Com_strlcpy(d->text, p[0], sizeof(d->text));
        d->textx = M_SizeFromText(p[1]);
        d->texty = M_SizeFromText(p[2]);
    } else if (strcasecmp(kw, "cvartext") == 0) {
        RMF_ReadParams(parser, p, 3);
        d->cvartext = p[0][0] ? M_BindWidgetCvar(parser, p[0], "0", 0) : nullptr;
        d->cvartextx = M_SizeFromText(p[1]);
        d->cvartexty = M_SizeFromText(p[2]);
    } else if (strcasecmp(kw, "setimage") == 0) {
        RMF_ReadParams(parser, p, 1);
        // The cvar's default is the current picture's short name, so the picture has to be stored
        // before the keywords are parsed.
        if (!M_MarkupMayName(parser, p[0]))
            w->dropped = 1;
        else
            d->setimage = p[0][0] ? M_BindWidgetCvar(parser, p[0], ShortName(d->picture), 0) : nullptr;
    } else if (strcasecmp(kw, "transient") == 0) {
        d->transient = 1;
    } else {
        return 0;
    }
    return 1;
}

static int PicCleanup(MenuPage *page, MenuWidget *w)
{
    PicData *d = (PicData *)w->typedata;
    if (!page->testmode && d->setimage && !d->setimage->string[0])
        Cvar_Set(d->setimage->name, ShortName(d->picture));
    return 1;
}

static void PicUpdate(MenuPage *, MenuWidget *w)
{
    PicData *d = (PicData *)w->typedata;
    if (!d->transient)
        return;
    Cvar *v[4];
    int changed = 0;
    for (int i = 0; i < 4; i++) {
        v[i] = Cvar_GetInternal(preview_cvars[i], "1", 0);
        // Gathers all four flags without stopping early, because v[] must be complete for the
        // preview call below.
        changed |= v[i]->modified;
    }
    if (!changed)
        return;
    for (Cvar *c : v)
        c->modified = 0;
    // Reloaded under the preview's tables, then the normal state comes back for everything else.
    M_ReleasePic(d->picture);
    // The arguments go gamma, brightness, contrast, modulate, unlike the order of preview_cvars.
    // Modulate is halved, so a cvar value of 2 gives the same 1 that the restoring call passes.
    M_GammaPreview(v[0]->value, v[2]->value, v[1]->value, v[3]->value * 0.5f);
    int pw, ph;
    // The size isn't used; asking for it brings the released picture back in while the preview
    // tables are set.
    M_GetPicSize(&pw, &ph, d->picture);
    M_GammaPreview(Cvar_VariableValue("vid_gamma"), Cvar_VariableValue("vid_brightness"),
                   Cvar_VariableValue("vid_contrast"), 1);
}

static void PicDraw(MenuPage *, MenuWidget *w, int x, int y)
{
    PicData *d = (PicData *)w->typedata;
    // Compared by short name without regard to case, so the path is rebuilt only when the cvar
    // really names another picture.
    if (d->setimage && strcasecmp(d->setimage->string, ShortName(d->picture)) != 0)
        Com_sprintf(d->picture, sizeof(d->picture), "%s%s", PIC_PREFIX, d->setimage->string);
    const char *path = d->picture;
    MenuColour colour = w->tint;
    // An image driven by a setimage cvar shows no hover change: neither the other tint nor the alt
    // picture.
    if ((w->flags & WF_HOVER) && !d->setimage) {
        colour = w->atint;
        if (d->alt[0])
            path = d->alt;
    }
    if (path[0]) {
        // Both flips together give 7, neither gives 4.
        int orientation = d->hflip ? (d->vflip ? ORIENT_BOTH : ORIENT_HFLIP) : (d->vflip ? ORIENT_VFLIP : ORIENT_PLAIN);
        // The size was fixed at creation, so a picture swapped in later is stretched to the first
        // one's box.
        M_DrawStretchPic(x, y, M_IntFromFloat((float)w->width * w->scale), M_IntFromFloat((float)w->height * w->scale),
                         colour, path, orientation);
    }
    if (d->text[0])
        M_DrawString(x + d->textx, y + d->texty, d->text, d->textcolor, w->font, 0);
    if (d->cvartext)
        M_DrawString(x + d->cvartextx, y + d->cvartexty, d->cvartext->string, d->textcolor, w->font, 0);
}

// M_ImageLabel and M_ImagePicture recognise an image by this object's address, so there must be
// only one instance.
const MenuWidgetClass m_pic_class = {"pic",   PicParse, nullptr, PicCleanup,      nullptr,
                                     PicUpdate, PicDraw, M_KeyToBindings, nullptr, nullptr};

// Returns 1 on the error path too, after skipping the rest of the tag. "none" makes a 22 by 22
// widget with an empty path, which PicDraw leaves unpainted while still drawing its texts.
int M_CreateImage(RmfParser *parser)
{
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    int none = strcasecmp(p[0], "none") == 0;
    char path[M_NAME_MAX] = "";
    int pw = PIC_NONE_SIZE, ph = PIC_NONE_SIZE;
    if (!none) {
        Com_sprintf(path, sizeof(path), "%s%s", PIC_PREFIX, p[0]);
        M_GetPicSize(&pw, &ph, path);
        if (pw < 1 || ph < 1) {
            RMF_Error(parser, "Unable to find \"%s\"", p[0]);
            RMF_SkipTag(parser);
            return 1;
        }
    }
    MenuWidget *w = M_AllocWidget(parser, &m_pic_class, 0);
    // Fields that no keyword sets are read later as zero or null, so this block has to start out
    // cleared.
    PicData *d = (PicData *)Z_Malloc(sizeof(PicData));
    w->typedata = d;
    d->textcolor = parser->page->tint;
    Com_strlcpy(d->picture, path, sizeof(d->picture));
    w->width = pw;
    w->height = w->minheight = ph;
    if (!none && strncasecmp(p[0], "dv/", 3) == 0)
        w->minheight = 1;  // a height keyword may make these lower than their picture
    M_ParseWidgetParams(parser, w);
    // The keywords have settled the height by now, so it becomes the minimum for placement.
    if (!none)
        w->minheight = w->height;
    w->visible = -1;  // placed whatever its if-keywords gave
    M_PlaceWidget(parser, w);
    return 1;
}

// Null means either not an image or an image without a label; the text belongs to the widget.
const char *M_ImageLabel(const MenuWidget *widget)
{
    if (!widget || widget->cls != &m_pic_class || !widget->typedata)
        return nullptr;
    const PicData *d = (const PicData *)widget->typedata;
    return d->label[0] ? d->label : nullptr;
}

const char *M_ImagePicture(const MenuWidget *widget)
{
    if (!widget || widget->cls != &m_pic_class || !widget->typedata)
        return nullptr;
    return ((const PicData *)widget->typedata)->picture;
}

void M_ImageChromeLabels(const MenuWidget *widget, const char **label, const char **picture)
{
    *label = M_ImageLabel(widget);
    *picture = M_ImagePicture(widget);
}
