// The row drawing and small helpers the widget classes share: label/value and split rows, the
// split width, row padding, shading, comma lists and the chrome roles of bolted widgets.
#pragma once
#include "ui/menu/m_draw.h"
#include "ui/menu/m_records.h"

int M_TimeMs(void);  // the menu clock
void M_DrawLabelValue(MenuPage *page, MenuWidget *widget, int x, int y, const char *label, const char *value,
                      int blink, int disabled);
void M_DrawSplitRow(MenuPage *page, MenuWidget *widget, int x, int y, const char *label, const char *value,
                    int disabled);
int M_SplitWidth(MenuWidget *widget, int labelwidth, int valuewidth, int available);
int M_RowPadding(const MenuWidget *widget);
MenuColour M_ShadeColor(MenuColour colour);
void M_SplitCommaList(const char *text, char ***items, int *count);
void M_FreeStrings(char **items, int count);
int M_KeyToBindings(MenuPage *page, MenuWidget *widget, int key);
void M_UpperCase(char *text);
int M_SetChromeRole(RmfParser *parser, MenuWidget *widget, const char *name);

// Widget flag bits the widget classes own.
static const uint32_t WF_REGULAR = 0x10;  // a text laid out as an ordinary widget
static const uint32_t WF_GLOBAL = 0x100;
static const uint32_t WF_HIDDEN = 0x200;

// Text widgets: a "text" widget with the page colours, and bare words of a menu file.
MenuWidget *M_NewTextWidget(RmfParser *parser, const char *text);
void M_AddInlineText(RmfParser *parser, const char *text);
extern const MenuWidgetClass m_ctext_class;

// The widget creators of the factory tables: each reads its tag's parameters and places one
// widget.
int M_CreateText(RmfParser *parser);
int M_CreateCText(RmfParser *parser);
int M_CreateList(RmfParser *parser);
int M_CreateSlider(RmfParser *parser);
int M_CreateInput(RmfParser *parser);
int M_CreateSetKey(RmfParser *parser);
int M_CreateImage(RmfParser *parser);
int M_CreateDvCalib(RmfParser *parser);
int M_CreateHBar(RmfParser *parser);
int M_CreateVBar(RmfParser *parser);
int M_CreateTicker(RmfParser *parser);
int M_CreateHr(RmfParser *parser);
int M_CreateSelection(RmfParser *parser);
int M_CreatePopup(RmfParser *parser);
int M_Translate(RmfParser *parser);
int M_CreateServerBox(RmfParser *parser);
int M_CreateServerDetail(RmfParser *parser);
int M_CreatePlayers(RmfParser *parser);
int M_CreateChat(RmfParser *parser);
int M_CreateUsers(RmfParser *parser);
int M_CreateRooms(RmfParser *parser);
int M_CreateFileBox(RmfParser *parser);
int M_CreateFileReq(RmfParser *parser);
int M_CreateLoadBox(RmfParser *parser);
int M_CreateLevelBox(RmfParser *parser);
int M_CreateListFile(RmfParser *parser);
int M_CreateBotList(RmfParser *parser);
int M_CreateBot(RmfParser *parser);
int M_CreateMarrow(RmfParser *parser);
int M_CreateBMarrow(RmfParser *parser);
int M_CreateMpm(RmfParser *parser);
