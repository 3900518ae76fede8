// What the data widgets (server browser, chat, entry, file lists, bots) share: row hit testing
// and tab-stop columns.
#pragma once
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rmf.h"

static const int M_COLUMN_TEXT_MAX = 255;
static const int M_COLUMN_GAP = 6;

// The row under the pointer counted in font heights from the widget's content origin, minus
// skip; -1 when the pointer is outside the widget. dx (when given) gets the relative x.
int M_RowAtPointer(MenuPage *page, MenuWidget *widget, int skip, int *dx);
// One line of columns laid on the page's tab stops, each clipped and cut with "...".
void M_DrawColumns(MenuPage *page, MenuWidget *widget, int x, int y, const char *const *texts, int count,
                   MenuColour colour);
// Whether a line at y of the given height can be seen in the page's drawing rectangle.
int M_LineVisible(const MenuPage *page, int y, int height);
// Allocates a data widget with the page colours and zeroed type data of the given size.
MenuWidget *M_NewTypedWidget(RmfParser *parser, const MenuWidgetClass *cls, int typesize);
// Tab among a server box's rows: the pointer moves to the next row (the previous one backwards),
// or, entering, to the first (the last); 0 when w is no server box or has no such row.
int M_ServerBoxTabRow(MenuWidget *w, int backwards, int entering);
// Fill the detail widgets' entries from the selected row's status reply.
void M_BuildServerRules(MenuPage *page, MenuWidget *widget);
void M_BuildPlayerList(MenuWidget *widget);
// Word-wraps text to the widget's width; writes at most max lines into out (when given) and
// returns the number of lines.
static const int M_WRAP_LINE_MAX = 255;
int M_WrapText(MenuWidget *widget, const char *text, char (*out)[M_WRAP_LINE_MAX + 1], int max);
// The text entry widget's fitting and storing, and the band drawn while touch text entry is on.
void M_InputFit(MenuWidget *widget, char *text);
void M_InputStore(MenuWidget *widget, const char *text);
void M_DrawTextEntryOverlay(MenuPage *page);
// The file and list widgets' loaders.
struct StringList;
void M_UpperDirPart(char *text, const char *fullname, const StringList *paknames);
void M_ScanFileBox(MenuWidget *widget);
void M_LoadListFile(MenuPage *page, MenuWidget *widget);
