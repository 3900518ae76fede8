// The picture and data widgets other menu code reaches: image, selection, save browser and
// level picker.
#pragma once
#include "ui/menu/m_records.h"

extern const MenuWidgetClass m_pic_class;
extern const MenuWidgetClass m_selection_class;
extern const MenuWidgetClass m_loadbox_class;
extern const MenuWidgetClass m_levelbox_class;

// The chrome's view of an image: its label (null when empty) and its picture path.
const char *M_ImageLabel(const MenuWidget *widget);
const char *M_ImagePicture(const MenuWidget *widget);
// Both at once, in the form the chrome's label hook takes.
void M_ImageChromeLabels(const MenuWidget *widget, const char **label, const char **picture);

// The select command's worker: puts the item named by argument 1 into the top screen's selection.
void M_SelectItem(int argc);

// The tile grid the save browser and the level picker share: the index of the tile under the
// pointer, -1 in a gap, outside the grid or at count and beyond.
struct MenuTileGrid {
    int spacing, margin, colpitch, rowpitch, columns, count;
};
int M_GridTileAt(MenuPage *page, MenuWidget *widget, const MenuTileGrid &grid);
// Tab among a grid's tiles (those present, when present is given): the pointer moves to the next
// tile (the previous one backwards), or, entering, to the first (the last); 0 when there is none.
int M_GridTabTile(MenuWidget *w, const MenuTileGrid &grid, int tilewidth, const int32_t *present, int backwards,
                  int entering);

// Save browser: rebuilds a box's entries and grid (page may be null); the tile under the pointer.
void M_ScanSaves(MenuPage *page, MenuWidget *widget);
int M_SaveTileAt(MenuPage *page, MenuWidget *widget);
// M_GridTabTile for a save browser (0 for any other widget).
int M_SaveTabTile(MenuWidget *w, int backwards, int entering);
int M_SaveRowPitch(const MenuWidget *w);  // a save browser's row pitch (0 for any other widget)
// The newest loadable save: 1 with its name, title and date filled, and its thumbnail registered
// as "pics/menus/dv/newest"; 0 when there is none.
int M_NewestSave(char *name, int namesize, char *title, int titlesize, char *date, int datesize);

// Level picker: the grid and the tile under the pointer; M_GridTabTile over its levels that
// have a shot (0 for any other widget).
int M_LevelTabTile(MenuWidget *w, int backwards, int entering);
int M_LevelRowPitch(const MenuWidget *w);  // a level picker's row pitch (0 for any other widget)
void M_LayoutLevelBox(MenuPage *page, MenuWidget *widget);
int M_LevelTileAt(MenuPage *page, MenuWidget *widget);
