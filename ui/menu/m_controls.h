// What the settings widget classes (list, slider, bars, setkey) share with each other and with
// their tests: the latched-row rule, the list's index operations and item sources.
#pragma once
#include "ui/menu/m_draw.h"
#include "ui/menu/m_records.h"

static const uint32_t M_DIMMED_ALPHA = 0x60;
static const int M_LIST_MAX_MODES = 64;
// Key numbers the key list names but the shared key enum leaves out.
static const int M_K_MOUSE2 = 2;
static const int M_K_RIGHTARROW = 39;
static const int M_K_DEL = 46;

// "pics/menus/<name>" into an M_NAME_MAX buffer, cut to fit.
void M_MenuPicPath(char *out, const char *name);

// A latched cvar cannot change while connected: its rows are dimmed and ignore keys.
int M_CvarLocked(const Cvar *cvar);
MenuColour M_WithAlpha(MenuColour colour, uint32_t alpha);

struct MenuList {
    char **items;
    int32_t numitems;
    char **matches;  // null or the text each item writes to the cvar
    int32_t nummatches;
    int32_t bit;  // -1, or the bit of bitmask mode
    char *label;
    int32_t index;
    int32_t indexknown;
    int32_t devicelist;
    int32_t drawx;
};

int M_ListIndex(const MenuWidget *widget);
// Shows the item and writes the cvar; a step (the player's key or click) is made from the value.
void M_ListSetIndex(MenuPage *page, MenuWidget *widget, int index, bool step = false);
void M_FileListSource(MenuList *list, const char *dir, const char *name, const char *ext);
void M_VidModeListSource(MenuList *list);

static const int M_KEYNAMES_MAX = 128;
struct MenuSetKey {
    char *label;
    char names[M_KEYNAMES_MAX];  // rebuilt every frame
    int32_t drawn;
    int32_t pad;
};

// The setkey widget: rebuilds the names of the keys bound to its command; unbinds them all.
void M_KeyNamesOf(MenuWidget *widget);
void M_UnbindKeys(MenuWidget *widget);

// The settings table generator: the menu text of a table file (heap, free()), null when unreadable.
char *RMF_BuildTable(const char *file, const char *tabscvar);
void RMF_TableText(const char *in, char *out, int size);  // UTF-8 to the console code page
