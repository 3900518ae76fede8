// The level picker: the campaign's levels as a grid of level shots and mission-area names that
// writes the chosen map into its cvar.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/keys.h"
#include "client/platform/snd_glue.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "core/zone.h"
#include "ui/menu.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rmf.h"
#include "ui/menu/m_rows.h"
#include "ui/menu/m_widgets.h"

// Shows a fixed table of 30 levels as a grid of pictures; a left click on one puts its map name
// into the widget's cvar. Creating the widget allocates its data, reads its keywords and places
// it, and placing settles the width, loads the level shots and then lays out the grid. Drawing,
// clicking and keyboard stepping work from the pitches, margin and column count that the layout
// leaves in LevelBoxData, so the layout has to run before them and again when the width or the
// page's view changes.
typedef char Params[RMF_TOKEN_MAX];
static const int LEVEL_COUNT = 30;
static const int LEVEL_SHOT_SIDE = 128;
static const int LEVEL_SHOT_BYTES = LEVEL_SHOT_SIDE * LEVEL_SHOT_SIDE * 4;
static const int LEVEL_DEFAULT_SPACING = 12;
static const int LEVEL_DEFAULT_WIDTH = 520;
static const int LEVEL_TILE_CAP = 170;
static const int LEVEL_TILE_LIMIT_MIN = 80;
static const int LEVEL_TILE_MIN = 64;
static const int LEVEL_COLUMNS_MIN = 2, LEVEL_COLUMNS_MAX = 8;
static const int LEVEL_LABEL_MAX = 80;
static const MenuColour LEVEL_ABSENT = 0xff202020u;
static const int ORIENT_VFLIP = 6;

// One table row ties together the map name, which also forms the shot's file and picture names,
// and the string key of its area.
struct LevelRow {
    const char *map;
    const char *area;
    int index;  // within the area; 0 for an area of one level
};

static const LevelRow levels[LEVEL_COUNT] = {
    {"tsr1", "MENU_DVSET_PG_LV_TSR", 0},   {"trn1", "MENU_DVSET_PG_LV_TRN", 0},
    {"kos1", "MENU_DVSET_PG_LV_KOS", 1},   {"kos2", "MENU_DVSET_PG_LV_KOS", 2},
    {"kos3", "MENU_DVSET_PG_LV_KOS", 3},   {"sib1", "MENU_DVSET_PG_LV_SIB", 1},
    {"sib2", "MENU_DVSET_PG_LV_SIB", 2},   {"sib3", "MENU_DVSET_PG_LV_SIB", 3},
    {"irq1a", "MENU_DVSET_PG_LV_IRQA", 1}, {"irq2a", "MENU_DVSET_PG_LV_IRQA", 2},
    {"irq3a", "MENU_DVSET_PG_LV_IRQA", 3}, {"nyc1", "MENU_DVSET_PG_LV_NYC", 1},
    {"nyc2", "MENU_DVSET_PG_LV_NYC", 2},   {"nyc3", "MENU_DVSET_PG_LV_NYC", 3},
    {"sud1", "MENU_DVSET_PG_LV_SUD", 1},   {"sud2", "MENU_DVSET_PG_LV_SUD", 2},
    {"sud3", "MENU_DVSET_PG_LV_SUD", 3},   {"jpn1", "MENU_DVSET_PG_LV_JPN", 1},
    {"jpn2", "MENU_DVSET_PG_LV_JPN", 2},   {"jpn3", "MENU_DVSET_PG_LV_JPN", 3},
    {"irq1b", "MENU_DVSET_PG_LV_IRQB", 1}, {"irq2b", "MENU_DVSET_PG_LV_IRQB", 2},
    {"irq3b", "MENU_DVSET_PG_LV_IRQB", 3}, {"ger1", "MENU_DVSET_PG_LV_GER", 1},
    {"ger2", "MENU_DVSET_PG_LV_GER", 2},   {"ger3", "MENU_DVSET_PG_LV_GER", 3},
    {"ger4", "MENU_DVSET_PG_LV_GER", 4},   {"arm1", "MENU_DVSET_PG_LV_ARM", 1},
    {"arm2", "MENU_DVSET_PG_LV_ARM", 2},   {"arm3", "MENU_DVSET_PG_LV_ARM", 3},
};

struct LevelBoxData {
    int32_t spacing;
    int32_t colpitch, columns, margin, rowpitch, tilewidth, tileheight;
    // Nonzero where the level's shot was loaded. It chooses between picture and plain fill when
    // drawing, and lets keyboard stepping pass over levels without a shot.
    int32_t present[LEVEL_COUNT];
};

static int LevelBoxParse(RmfParser *parser, MenuWidget *w, const char *kw)
{
    if (strcasecmp(kw, "spacing") != 0)
        return 0;
    Params p[1];
    RMF_ReadParams(parser, p, 1);
    ((LevelBoxData *)w->typedata)->spacing = M_SizeFromText(p[0]);
    return 1;
}

// Fits the grid to the widget's width and the page's view height. With W 520, spacing 12, font
// height 16 and a tall view, the tile limit stays 170: 508 / 182 gives 2 columns, the tile is 170
// by 127, the margin (520 - 364) / 3 = 52 and the row pitch 12 + 32 + 127 = 171. Thirty levels
// then need 15 rows, a height of 2565.
void M_LayoutLevelBox(MenuPage *page, MenuWidget *w)
{
    LevelBoxData *d = (LevelBoxData *)w->typedata;
    int fh = M_FontHeight(w->font), sp = d->spacing, W = w->width;
    int v = page ? M_PageViewHeight(page) : 0;
    int b = LEVEL_TILE_CAP;
    if (v > 0) {
        // c is four times the tile height allowed, 85% of the view less two text lines and two
        // spacings, so c / 3 is the 4:3 width for that height. A view of 200 gives 122 * 4 = 488,
        // and a limit of 162 instead of 170.
        int c = M_IntFromFloat((float)(v - 2 * sp - 2 * fh) * 0.85f) * 4;
        b = c < 3 * LEVEL_TILE_CAP ? std::max(c / 3, LEVEL_TILE_LIMIT_MIN) : LEVEL_TILE_CAP;
    }
    // The inner max keeps the divisor positive when a page gives a large negative spacing.
    d->columns = std::clamp((W - sp) / std::max(b + sp, 1), LEVEL_COLUMNS_MIN, LEVEL_COLUMNS_MAX);
    int f = (W - (d->columns + 1) * sp) / d->columns;
    d->tilewidth = f <= b ? std::max(f, LEVEL_TILE_MIN) : b;
    d->tileheight = 3 * d->tilewidth / 4;
    d->colpitch = sp + d->tilewidth;
    // When the minimum tile width makes the columns wider than the widget, the leftover is
    // negative; the margin then stays at 0 and the grid runs past the width.
    d->margin = std::max((W - d->columns * d->colpitch) / (d->columns + 1), 0);
    d->rowpitch = sp + 2 * fh + d->tileheight;
    w->height = w->minheight = d->rowpitch * ((d->columns + LEVEL_COUNT - 1) / d->columns);
}

// A shot of any other size is refused from its length, so a huge file costs no memory; a shot
// refused or missing is kept in the file system's memory of refusals and not asked for again at
// each opening of the page until a file comes for it.
static void LoadShots(LevelBoxData *d)
{
    // One static buffer of 64 KB (128 * 128 * 4) serves each level in turn, which keeps it off the
    // stack.
    static byte shot[LEVEL_SHOT_BYTES];
    for (int i = 0; i < LEVEL_COUNT; i++) {
        char path[FS_PATH_MAX];
        Com_sprintf(path, sizeof(path), "maps/%s.raw", levels[i].map);
        d->present[i] = !FS_Refused(path) && FS_LoadExactFile(path, shot, LEVEL_SHOT_BYTES);
        if (!d->present[i])
            FS_NoteRefused(path, 0);
        if (d->present[i]) {
            char picture[M_NAME_MAX];
            // LevelBoxDraw builds the same name to find the picture, so the two formats must stay
            // equal.
            Com_sprintf(picture, sizeof(picture), "dv/lv_%s", levels[i].map);
            M_UploadImage(picture, LEVEL_SHOT_SIDE, LEVEL_SHOT_SIDE, shot);
        }
    }
}

static int LevelBoxPlaced(RmfParser *parser, MenuWidget *w)
{
    MenuPage *page = parser->page;
    // The default is set before scaling, so 520 is in the same unscaled units as a width written
    // in the page.
    if (w->width < 1)
        w->width = LEVEL_DEFAULT_WIDTH;
    w->width = M_IntFromFloat((float)w->width * parser->screen->scale);
    // On a framed page the box grows to the view less 8, but a wider box is not shrunk.
    if (page->frame && M_PageViewWidth(page) - 8 > w->width)
        w->width = M_PageViewWidth(page) - 8;
    if (!parser->testmode)
        LoadShots((LevelBoxData *)w->typedata);
    // The layout divides up w->width, so it has to follow the scaling and widening above.
    M_LayoutLevelBox(page, w);
    w->flags |= WF_ACTIVE;
    return 1;
}

// Only the grid is worked out again; the shots loaded when the widget was placed stay as they are.
static void LevelBoxReshow(MenuPage *page, MenuWidget *w) { M_LayoutLevelBox(page, w); }

int M_LevelTileAt(MenuPage *page, MenuWidget *widget)
{
    const LevelBoxData *d = (const LevelBoxData *)widget->typedata;
    if (!d)
        return -1;
    return M_GridTileAt(page, widget, {d->spacing, d->margin, d->colpitch, d->rowpitch, d->columns, LEVEL_COUNT});
}

// Gives 0 for a widget of another class, so typedata is not read as the wrong type.
int M_LevelTabTile(MenuWidget *w, int backwards, int entering)
{
    if (w->cls != &m_levelbox_class || !w->typedata)
        return 0;
    const LevelBoxData *d = (const LevelBoxData *)w->typedata;
    return M_GridTabTile(w, {d->spacing, d->margin, d->colpitch, d->rowpitch, d->columns, LEVEL_COUNT}, d->tilewidth,
                         d->present, backwards, entering);
}

int M_LevelRowPitch(const MenuWidget *w)
{
    if (w->cls != &m_levelbox_class || !w->typedata)
        return 0;
    return ((const LevelBoxData *)w->typedata)->rowpitch;
}

// A numbered level gets its number after the area name, as "kos2" gets " 2"; index 0 leaves the
// area name alone, as for "tsr1".
static void LevelLabel(int i, char *out, int size)
{
    const char *area = M_LookupString(levels[i].area);
    if (levels[i].index > 0)
        Com_sprintf(out, size, "%s %d", area, levels[i].index);
    else
        Com_strlcpy(out, area, size);
}

static void LevelBoxDraw(MenuPage *page, MenuWidget *w, int x, int y)
{
    LevelBoxData *d = (LevelBoxData *)w->typedata;
    // A grid that has not been laid out may have no columns, and the tile positions below divide
    // by that count.
    if (d->columns < 1)
        return;
    int hovered = (w->flags & WF_HOVER) ? M_LevelTileAt(page, w) : -1;
    int sp = d->spacing;
    for (int i = 0; i < LEVEL_COUNT; i++) {
        // These offsets must agree with M_GridTileAt and M_GridTabTile, or clicks land on the
        // wrong level. With 2 columns, pitches 182 and 171, margin 52 and spacing 12, tile 3
        // stands at x + 298, y + 183.
        int tx = x + sp + d->margin + (i % d->columns) * (d->colpitch + d->margin);
        int ty = y + sp + (i / d->columns) * d->rowpitch;
        char label[LEVEL_LABEL_MAX];
        LevelLabel(i, label, sizeof(label));
        if (d->present[i]) {
            char picture[M_NAME_MAX];
            Com_sprintf(picture, sizeof(picture), "dv/lv_%s", levels[i].map);
            M_DrawStretchPic(tx, ty, d->tilewidth, d->tileheight, 0xffffffffu, picture, ORIENT_VFLIP);
        } else {
            M_FillRect(tx, ty, d->tilewidth, d->tileheight, LEVEL_ABSENT);
        }
        MenuColour colour = i == hovered ? w->atint : w->tint;
        if (i == hovered) {
            // The four bars lie just outside the picture; the top and bottom ones are 4 wider so
            // that they close the corners.
            M_FillRect(tx - 2, ty - 2, d->tilewidth + 4, 2, w->atint);
            M_FillRect(tx - 2, ty + d->tileheight, d->tilewidth + 4, 2, w->atint);
            M_FillRect(tx - 2, ty, 2, d->tileheight, w->atint);
            M_FillRect(tx + d->tilewidth, ty, 2, d->tileheight, w->atint);
        }
        M_DrawString(tx + d->tilewidth / 2 - M_StringWidth(label, w->font) / 2, ty + d->tileheight + 2, label, colour,
                     w->font, 0);
    }
}

static int LevelBoxKey(MenuPage *page, MenuWidget *w, int key)
{
    if (key != K_MOUSE1)
        return 0;
    int i = M_LevelTileAt(page, w);
    if (i < 0)
        return 0;
    if (w->cvar)
        M_SetCvar(w->cvar->name, levels[i].map);
    CL_SoundStartLocal("menu/small/select.wav");
    return 1;
}

const MenuWidgetClass m_levelbox_class = {"levelbox", LevelBoxParse, LevelBoxPlaced, nullptr,    LevelBoxReshow,
                                          nullptr,    LevelBoxDraw,  LevelBoxKey,    nullptr,    nullptr};

// The default spacing and typedata are set before the keywords are read, because LevelBoxParse
// writes a given spacing straight into that data.
int M_CreateLevelBox(RmfParser *parser)
{
    MenuWidget *w = M_AllocWidget(parser, &m_levelbox_class, 1);
    LevelBoxData *d = (LevelBoxData *)Z_Malloc(sizeof(LevelBoxData));
    d->spacing = LEVEL_DEFAULT_SPACING;
    w->typedata = d;
    M_ParseWidgetParams(parser, w);
    M_PlaceWidget(parser, w);
    return 1;
}
