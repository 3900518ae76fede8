// The menu model widgets: animated and background models of the menu model system, bolted
// models and widgets, and the player-model preview.
#pragma once
#include "marrow/interfaces.h"
#include "ui/menu/m_rmf.h"

struct MenuModelObject;
typedef void (*MenuNoteFunc)(void *user, int word, const char *text);

extern const MenuWidgetClass m_model_class;
extern const MenuWidgetClass m_preview_class;

// Statement loop entry: 1 when the tag was "marrow", "bmarrow" or "mpm" (even when it failed).
int M_NewModelWidget(RmfParser *parser, const char *tag);
// The common keywords "bolt" and "bbolt": 1 when the widget was bolted.
int M_BoltWidgetToModel(RmfParser *parser, MenuWidget *widget, const char *part, int background);
// Page drawing: models without a widget, and where bolted widgets stand this frame.
void M_DrawPageModels(MenuPage *page);
void M_BoltedWidgetPos(MenuPage *page, MenuWidget *widget);
void M_FreePageModel(MenuModel *model);
void M_FreePageModels(MenuPage *page);  // every model of the page, last first
void M_DumpPageModels(MenuPage *page);

MenuModelObject *M_LoadMenuModel(const char *name, int *noeos);
MenuModelObject *M_AssembleMenuPlayer(const char *name, float time);
void M_FreeMenuModel(MenuModelObject *object);
IMarrowInst *M_ModelInstance(const MenuModelObject *object);

void M_ModelPlay(MenuModelObject *object, float time, int mode, float phase);
void M_ModelBounds(MenuModelObject *object, float time, float *mins, float *maxs);
float M_ModelDuration(MenuModelObject *object, int mode);
int M_ModelFindPart(MenuModelObject *object, const char *name);
void M_ModelBoltPos(MenuModelObject *object, int bolt, float time, float *out);
void M_AttachMenuModel(MenuModelObject *owner, int bolt, MenuModelObject *child, int nut);
void M_ModelProcessEvents(MenuModelObject *object, float time);
void M_ModelSetNoteFunc(MenuModelObject *object, MenuNoteFunc function, void *user);
int M_SetModelTransform(MenuModelObject *object, float scale, const float *angles);  // roll, pitch, yaw
int M_PlayerModelTeam(const char *name, char *team, int size);

// Test seams: another model system and another player-model loader in place of the menu system's
// own (null restores them).
void M_SetMenuModelSystem(IMarrowSystem *system);
void M_SetPlayerModelLoader(IMarrowPlayerModel *(*loader)(const char *name));
