// The slider widget: a float cvar between a minimum and a maximum, drawn from pictures or, in
// the wide layout, flat with boxes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/platform/input_sdl.h"
#include "client/platform/snd_glue.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_controls.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"

// Lets the player change a float cvar by key, by clicking an end cap or by dragging along the bar.
// The menu code reaches it through slider_class: keywords are parsed into a MenuSlider hung on the
// widget, placing then settles step, look and size, and cleanup checks the range before drawing
// and input use it. The value itself lives in the cvar and is read afresh for each draw, key and
// drag. Player input is put on the step grid first and into the range second, and a locked cvar is
// drawn dimmed and takes no input.
typedef char Params[RMF_TOKEN_MAX];
static const int M_SLIDER_LABEL_MAX = 128;
static const int M_FLAT_LENGTH = 150;
static const int M_FLAT_THICK = 14, M_FLAT_THICK_TOUCH = 22;
static const int M_FLAT_THUMB = 8, M_FLAT_THUMB_TOUCH = 14;
static const int M_FLAT_CAP = 4;

// Filled in two stages: SliderParse sets what the keywords give, and SliderPlaced works out the
// rest. The sizes are not ready until then.
struct MenuSlider {
    float min, max, step;
    // Zero lets SliderPlaced choose a step from the range.
    int32_t stepgiven;
    int32_t vertical;
    char barpic[M_NAME_MAX], buttonpic[M_NAME_MAX], cappic[M_NAME_MAX];
    // Setting one of these is enough to keep the slider out of the flat look.
    int32_t bargiven, buttongiven, capgiven;
    int32_t flat;
    // Horizontal and vertical size on screen, whatever the direction: in a vertical slider the
    // thumb travels along barthickness, not barlength.
    int32_t barlength, barthickness;
    int32_t buttonw, buttonh;
    int32_t capw, caph;
    char label[M_SLIDER_LABEL_MAX];
};

static MenuSlider *Slider(const MenuWidget *w) { return (MenuSlider *)w->typedata; }

// Used as a divisor, so an empty range counts as 1.
static float Range(const MenuSlider *s)
{
    float r = s->max - s->min;
    return r == 0 ? 1.0f : r;
}

static float Clamp(const MenuSlider *s, float v)
{
    if (v < s->min)
        v = s->min;
    if (v > s->max)
        v = s->max;
    return v;
}

// The nearest value on the step grid from the minimum, so that a drag or a key gives 0.35, not 0.3472.
static float Snap(const MenuSlider *s, float v)
{
    // Written as a negated test so that a step that is not a number also returns the value
    // unchanged, as zero and negative steps do.
    if (!(s->step > 0) || !std::isfinite(v))
        return v;
    // Counted from the minimum, not from zero. With minimum 0 and step 0.05, 0.3472 is 6.94 steps,
    // rounded to 7, which gives 0.35.
    double steps = std::round(((double)v - s->min) / s->step);
    return (float)(s->min + steps * s->step);
}

// The distance from the widget's left edge to the flat bar when a label stands before it. Drawing
// and dragging both use it, which keeps the pointer in line with the bar on screen.
static int LabelOffset(const MenuWidget *w)
{
    return Slider(w)->flat && w->split > 0 ? M_FontHeight(w->font) / 2 + w->split + 2 : 0;
}

// A step (a key, a click on a cap) is made from the value it steps: a server's stays the server's.
static void SetCvar(MenuWidget *w, float value, bool step = false)
{
    // A slider without a cvar still draws and takes input, but has nowhere to store a value.
    if (!w->cvar)
        return;
    if (step)
        M_StepCvarValue(w->cvar->name, Clamp(Slider(w), value));
    else
        M_SetCvarValue(w->cvar->name, Clamp(Slider(w), value));
}

// What the player moved the slider to: on its step grid, within its range.
static void SetCvarSnapped(MenuWidget *w, float value, bool step)
{
    // The grid can overshoot the range, so clamping comes after it: with range 0 to 1 and step
    // 0.6, a value of 1 snaps to 1.2 and is stored as 1.
    SetCvar(w, Snap(Slider(w), value), step);
}

// Returns 1 when the keyword was one of the slider's own and its parameter has been read, and 0
// when it was not recognised.
static int SliderParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    MenuSlider *s = Slider(w);
    Params p[1];
    struct Pic {
        const char *kw;
        char *path;
        int32_t *given;
    } pics[] = {{"bar", s->barpic, &s->bargiven}, {"button", s->buttonpic, &s->buttongiven},
                {"cap", s->cappic, &s->capgiven}};
    for (const Pic &pic : pics)
        if (strcasecmp(kw, pic.kw) == 0) {
            RMF_ReadParams(parser, p, 1);
            M_MenuPicPath(pic.path, p[0]);
            *pic.given = 1;
            return 1;
        }
    if (strcasecmp(kw, "vertical") == 0 || strcasecmp(kw, "horizontal") == 0) {
        s->vertical = strcasecmp(kw, "vertical") == 0;
        return 1;
    }
    if (strcasecmp(kw, "min") == 0 || strcasecmp(kw, "max") == 0 || strcasecmp(kw, "step") == 0 ||
        strcasecmp(kw, "cvarmax") == 0 || strcasecmp(kw, "atext") == 0) {
        // These keywords take one parameter each. The cvarmax value is read once, here, so a later
        // change of that cvar does not move the maximum. A minimum above the maximum is accepted
        // for now, as the two may come in either order; SliderCleanup checks them.
        RMF_ReadParams(parser, p, 1);
        if (strcasecmp(kw, "min") == 0)
            s->min = (float)atof(p[0]);
        else if (strcasecmp(kw, "max") == 0)
            s->max = (float)atof(p[0]);
        else if (strcasecmp(kw, "cvarmax") == 0)
            s->max = Cvar_VariableValue(p[0]);
        else if (strcasecmp(kw, "atext") == 0)
            Com_strlcpy(s->label, p[0], sizeof(s->label));
        else {
            s->step = (float)atof(p[0]);
            s->stepgiven = 1;
        }
        return 1;
    }
    return 0;
}

// Fills in the standard picture for a part the page did not name; vertical sliders use names
// ending in v, such as barv.
static void DefaultPic(char *path, int given, int vertical, const char *name)
{
    if (!given)
        snprintf(path, M_NAME_MAX, "pics/menus/misc/%s%s", name, vertical ? "v" : "");
}

static int SliderPlaced(RmfParser *parser, MenuWidget *w)
{
    MenuSlider *s = Slider(w);
    // Decided here and not while parsing, because min and max may still change until the last
    // keyword. A range of 0 to 10 gets step 1, and 0 to 1 gets 0.05.
    if (!s->stepgiven)
        s->step = s->max - s->min > 2 ? 1.0f : 0.05f;
    // The flat look is for horizontal sliders in the wide layout whose page named no picture of
    // its own.
    if (M_UseWideLayout() && !s->vertical && !s->bargiven && !s->buttongiven && !s->capgiven) {
        int touch = IN_TouchEnabled();
        s->flat = 1;
        s->barlength = M_FLAT_LENGTH;
        s->barthickness = touch ? M_FLAT_THICK_TOUCH : M_FLAT_THICK;
        s->buttonw = touch ? M_FLAT_THUMB_TOUCH : M_FLAT_THUMB;
        s->buttonh = s->barthickness;
        s->capw = s->caph = M_FLAT_CAP;
        // The 8 is the two caps of M_FLAT_CAP, so the widget is 158 wide.
        w->width = s->barlength + 8;
        w->height = s->barthickness;
        if (w->split > 0) {
            int fontHeight = M_FontHeight(w->font);
            w->width = M_SplitWidth(w, M_StringWidth(s->label, w->font), w->width,
                                    M_PageViewWidth(parser->page) - 2 * w->borderwidth);
            // The row must hold the taller of the bar and the label; SliderDraw centres both in
            // it.
            w->height = (s->barthickness > fontHeight ? s->barthickness : fontHeight) + M_RowPadding(w);
        }
    } else {
        DefaultPic(s->barpic, s->bargiven, s->vertical, "bar");
        DefaultPic(s->buttonpic, s->buttongiven, s->vertical, "button");
        DefaultPic(s->cappic, s->capgiven, s->vertical, "cap");
        M_GetPicSize(&s->barlength, &s->barthickness, s->barpic);
        M_GetPicSize(&s->buttonw, &s->buttonh, s->buttonpic);
        M_GetPicSize(&s->capw, &s->caph, s->cappic);
        int32_t *sizes[] = {&s->barlength, &s->barthickness, &s->buttonw, &s->buttonh, &s->capw, &s->caph};
        for (int32_t *size : sizes)
            *size = *size > 0 ? *size : 0;  // a missing picture takes no room
        // The caps sit above and below a vertical bar, and left and right of a horizontal one, so
        // they add to the height or to the width.
        if (s->vertical) {
            w->width = s->barlength;
            w->height = s->barthickness + 2 * s->caph;
        } else {
            w->width = s->barlength + 2 * s->capw;
            w->height = s->barthickness;
        }
    }
    w->flags |= WF_ACTIVE;
    return 1;
}

static int SliderCleanup(MenuPage *page, MenuWidget *w)
{
    MenuSlider *s = Slider(w);
    if (s->min > s->max) {
        // No parser is at hand at this stage, so a temporary one carries the page, screen and tag
        // for the error report.
        RmfParser report = {};
        report.page = page;
        report.screen = page->screen;
        Com_strlcpy(report.tag, "slider", sizeof(report.tag));
        RMF_Error(&report, "Cleanup : min > max");
        return 0;
    }
    // In test mode the range is still checked, but the cvar is left alone.
    if (page->testmode)
        return 1;
    // Writing the cvar's own value back pulls it into the range. It is not snapped, so a value
    // between two steps survives opening the page.
    if (w->cvar)
        SetCvar(w, w->cvar->value);
    return 1;
}

// Left edge of the thumb. The 2 and the final 1 leave a unit free at both ends of the bar: with
// length 150, thumb 8, cap 4 and x 0, the thumb runs from 5 to 145 and ends at 153, while the bar
// spans 4 to 154.
static int ThumbAlong(const MenuSlider *s, float v, int x)
{
    return (int)floorf((float)(s->barlength - s->buttonw - 2) * (v - s->min) / Range(s) + (float)s->capw +
                       (float)x) + 1;
}

static void DrawFlat(MenuWidget *w, const MenuSlider *s, int x, int y, float v, int disabled)
{
    int hovered = (w->flags & WF_HOVER) != 0;
    int mid = y + s->barthickness / 2;
    M_DrawFrame(x, mid - 2, s->barlength + 2 * s->capw, 4, 0xff2a231c, 0xff54473b, 0, 0);
    int t = ThumbAlong(s, v, x);
    // The filled part lies inside the track's border and reaches just under the thumb, which is
    // drawn after it to cover the end.
    M_DrawFrame(x + 1, mid - 1, t - x, 2, disabled ? 0x80808080 : 0xff2080ff, 0, 0, 0);
    MenuColour thumb = disabled ? 0x80a0a0a0 : hovered ? 0xffffffff : 0xffd8dcd0;
    M_DrawFrame(t, y + (s->barthickness - s->buttonh) / 2, s->buttonw, s->buttonh, thumb, 0xff100d0a, 0, 0);
}

static void DrawPictures(MenuWidget *w, const MenuSlider *s, int x, int y, float v, MenuColour thumb)
{
    if (s->vertical) {
        M_DrawStretchPic(x, y, s->capw, s->caph, w->tint, s->cappic, 0);
        M_DrawStretchPic(x, y + s->caph, s->barlength, s->barthickness, w->tint, s->barpic, 0);
        M_DrawStretchPic(x, y + s->caph + s->barthickness, s->capw, s->caph, w->tint, s->cappic, 6);
        // Measured from the maximum, since y grows downwards and the highest value belongs at the
        // top.
        int ty = (int)floorf((s->max - v) * (float)(s->barthickness - s->buttonh - 2) / Range(s) +
                             (float)s->caph + (float)y) + 1;
        M_DrawStretchPic(x + (int)floorf((float)(s->barlength - s->buttonw) * 0.5f), ty, s->buttonw, s->buttonh,
                         thumb, s->buttonpic, 0);
        return;
    }
    M_DrawStretchPic(x, y, s->capw, s->caph, w->tint, s->cappic, 0);
    M_DrawStretchPic(x + s->capw, y, s->barlength, s->barthickness, w->tint, s->barpic, 0);
    M_DrawStretchPic(x + s->capw + s->barlength, y, s->capw, s->caph, w->tint, s->cappic, 5);
    M_DrawStretchPic(ThumbAlong(s, v, x), y + (int)floorf((float)(s->barthickness - s->buttonh) * 0.5f),
                     s->buttonw, s->buttonh, thumb, s->buttonpic, 0);
}

static void SliderDraw(MenuPage *, MenuWidget *w, int x, int y)
{
    MenuSlider *s = Slider(w);
    // Clamped for drawing alone. A cvar set out of range from elsewhere shows the thumb at the end
    // and keeps its value.
    float v = Clamp(s, w->cvar ? w->cvar->value : 0.0f);
    int disabled = M_CvarLocked(w->cvar);
    MenuColour thumb = disabled ? M_WithAlpha(w->tint, M_DIMMED_ALPHA) : w->tint;
    if (s->flat && w->split > 0) {
        int fontHeight = M_FontHeight(w->font);
        MenuColour labelColour = disabled ? M_WithAlpha(w->tint, M_DIMMED_ALPHA) : M_ShadeColor(w->tint);
        if (w->flags & WF_HOVER)
            M_FillRect(x, y, w->width, w->height, w->btint);
        // The label is right-aligned before the split, with the same gap on its side as
        // LabelOffset leaves on the bar's side.
        M_DrawString(x + w->split - fontHeight / 2 - 2 - M_StringWidth(s->label, w->font),
                     y + (w->height - fontHeight) / 2, s->label, labelColour, w->font, 0);
        x += LabelOffset(w);
        y += (w->height - s->barthickness) / 2;
    }
    if (s->flat)
        DrawFlat(w, s, x, y, v, disabled);
    else
        DrawPictures(w, s, x, y, v, thumb);
}

static int SliderKey(MenuPage *, MenuWidget *w, int key)
{
    MenuSlider *s = Slider(w);
    // Returning 0 here reports the key as not handled.
    if (M_CvarLocked(w->cvar))
        return 0;
    float value = w->cvar ? w->cvar->value : 0.0f;
    int down = s->vertical ? K_DOWNARROW : K_LEFTARROW;
    int up = s->vertical ? K_UPARROW : M_K_RIGHTARROW;
    if (key == down || key == up) {
        // The sound plays for an arrow key even when the value is already at the end of the range,
        // because clamping happens later.
        value += key == up ? s->step : -s->step;
        CL_SoundStartLocal("menu/small/select.wav");
    }
    SetCvarSnapped(w, value, true);
    return 1;
}

// Where along the bar the pointer puts the value; travel is the thumb's free run.
static float AlongBar(const MenuSlider *s, int pos, int travel)
{
    // Travel must be above zero, which SliderDrag checks. Positions beyond either end give the
    // minimum or the maximum; halfway, 71 of 142 in a range of 0 to 1 gives 0.5.
    if (pos < 0)
        pos = 0;
    return (float)(pos < travel ? pos : travel) * Range(s) / (float)travel + s->min;
}

static void SliderDrag(MenuPage *page, MenuWidget *w, int kind, int dx, int dy)
{
    MenuSlider *s = Slider(w);
    if (kind != K_MOUSE1 || M_CvarLocked(w->cvar))
        return;
    page->pressed = w;
    float value = w->cvar ? w->cvar->value : 0.0f;
    int cap, along, travel;  // a cap steps; elsewhere the click says where along the bar
    if (s->vertical) {
        // The top cap raises the value and the bottom one lowers it, so along is counted upwards
        // from the bottom of the bar.
        cap = dy < s->caph ? 1 : dy > s->caph + s->barthickness ? -1 : 0;
        travel = s->barthickness - s->buttonh;
        along = s->caph + s->buttonh / 2 + s->barthickness - s->buttonh - dy;
    } else {
        // Makes 0 the left edge of the flat bar. A click on the label comes out negative and so
        // counts as the left cap, one step down.
        int px = dx - LabelOffset(w);
        cap = px < s->capw ? -1 : px > s->capw + s->barlength ? 1 : 0;
        travel = s->barlength - s->buttonw;
        // Taking off half the thumb puts its middle under the pointer. With cap 4 and thumb 8, px
        // 79 gives 71.
        along = px - (s->buttonw / 2 + s->capw);
    }
    if (cap)
        value += (float)cap * s->step;
    else if (travel > 0)
        value = AlongBar(s, along, travel);
    // A cap click is marked as a step, a position on the bar as a plain set; SetCvar stores the
    // two through different calls.
    SetCvarSnapped(w, value, cap != 0);
}

static const MenuWidgetClass slider_class = {"slider",   SliderParse, SliderPlaced, SliderCleanup, nullptr,
                                             nullptr,    SliderDraw,  SliderKey,    SliderDrag,    nullptr};

int M_CreateSlider(RmfParser *parser)
{
    MenuWidget *w = M_AllocWidget(parser, &slider_class, 0);
    MenuSlider *s = (MenuSlider *)Z_Malloc(sizeof(MenuSlider));
    // The one default that is not zero. The other fields count on starting as zero, since the
    // minimum, the given marks and flat are read even when no keyword set them. It must precede
    // parsing, or it would overwrite the page's max.
    s->max = 1.0f;
    // Has to be set before the parameters are parsed, because SliderParse writes through it.
    w->typedata = s;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}
