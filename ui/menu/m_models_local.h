// The model widgets' records, shared by the object code and the widget classes.
#pragma once
#include <cstdint>

#include "ui/menu/m_models.h"

// Lays out the records for a model on a menu page and for the player-model preview, with the
// limits, note words and play modes that go with them.
static const int MODEL_COMMAND_MAX = 256;
static const int PREVIEW_MAX_MODELS = 128;
static const int PREVIEW_MAX_TEAMS = 128;
static const int NOTE_EOS = 1, NOTE_SOUND = 2;
// M_ModelPlay hands these on as the play mode, and treats PLAY_HOLD apart by starting no events
// for it.
enum { PLAY_LOOP = 0, PLAY_ONCE = 1, PLAY_HOLD = 3 };

struct MenuModel {
    char name[M_NAME_MAX];
    MenuModelObject *object;
    MenuPage *page;
    MenuWidget *widget;
    MenuModel *owner;
    int32_t background, oneshot, control, animate, fixedtime;
    float time;
    float scale;
    char endcmd[MODEL_COMMAND_MAX];
    float rotate[3], rotation[3];  // roll, pitch, yaw
    char yawcvar[M_NAME_MAX], pitchcvar[M_NAME_MAX], rollcvar[M_NAME_MAX];
    char bolt[M_NAME_MAX], nut[M_NAME_MAX];
    char cvar2[M_NAME_MAX];
    int32_t boltbackground;
    int32_t xoffset, yoffset;
    int32_t started;
    int32_t screenx, screeny;
    float distance;  // 1 for a boxed preview, else 0
};

// modelteam runs parallel to models and teamfirst to teams. The arrays are fixed, so nummodels and
// numteams must stay within the two limits above.
struct PlayerPreview {
    char modelcvar[M_NAME_MAX], teamcvar[M_NAME_MAX], teamindexcvar[M_NAME_MAX];
    int32_t single;
    int32_t nummodels, numteams;
    char models[PREVIEW_MAX_MODELS][M_NAME_MAX];
    int32_t modelteam[PREVIEW_MAX_MODELS];
    char teams[PREVIEW_MAX_TEAMS][M_NAME_MAX];
    int32_t teamfirst[PREVIEW_MAX_TEAMS];
    int32_t team, current;
    int32_t fromcvar;
    MenuModel *model;
    MenuModel *owner;
};

