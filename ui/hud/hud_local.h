// The HUD's internal calls: colours, the renderer table, anchors, player-state fields and the
// parts the status bar, layout and overlays share.
#pragma once
#include "abi/ref.h"
#include "abi/types.h"
#include "client/client.h"
#include "ui/hud.h"

static const int HUD_MAX_CLIENTS = 32;
static const int HUD_LAYOUT_MAX = 1024;  // buffer; 1023 characters
static const int HUD_SUBTITLE_MAX = 128;

// The fourth field of the HUD's font records: { 0, name, name length, 15 }.
static const int32_t HUD_FONT_RECORD_FLAGS = 15;

enum HudFontType { HUD_FONT_SMALL = 0, HUD_FONT_MEDIUM = 1, HUD_FONT_TITLE = 2 };
static const int HUD_PIC_NAME_MAX = 64;
static const int HUD_ANCHOR_ROWS = 10;

// Configstrings the HUD reads.
static const int CS_HUD_FLAG_BLUE = 8, CS_HUD_FLAG_RED = 9, CS_HUD_TEAMPLAY = 10;
static const int CS_HUD_MAXCLIENTS = 31, CS_HUD_SHOWNAMES = 32, CS_HUD_NAMETAGS = 33;
static const int CS_HUD_PLAYERS = 1415, CS_HUD_ICONS = 1447, CS_HUD_CONTROL_POINTS = 3545;
static const int HUD_CONTROL_POINTS = 5;

// Player-state statistics.
enum {
    STAT_HUD_ITEM = 0, STAT_HUD_HEALTH = 1, STAT_HUD_ROUNDS = 2, STAT_HUD_AMMO = 3, STAT_HUD_ARMOUR = 5,
    STAT_HUD_WEAPON = 6, STAT_HUD_ITEMCOUNT = 7, STAT_HUD_FLAGBITS = 8, STAT_HUD_SHOW = 9, STAT_HUD_SCORE = 10,
    STAT_HUD_STEALTH = 11, STAT_HUD_ACTIVE = 12, STAT_HUD_DAMAGE = 15
};

extern const byte HUD_WHITE[4], HUD_GREEN[4], HUD_RED[4], HUD_DIM_WHITE[4], HUD_BLACK[4];
extern const TalFontRecord hud_fonts[3];  // small, medium, title

// The anchored element rows; x and y are computed by HUD_ComputeAnchors.
struct HudAnchor {
    int width, height, x_percent, y_percent, mode_mask, x, y;
};
extern HudAnchor hud_anchors[HUD_ANCHOR_ROWS];
enum { ANCHOR_SCOPE = 0, ANCHOR_ITEM = 1, ANCHOR_WEAPON = 2, ANCHOR_HEALTH = 3, ANCHOR_COUNTDOWN = 4,
       ANCHOR_TARGET = 5, ANCHOR_EYE = 7, ANCHOR_FLAGS = 8 };

// ---------------------------------------------------------------- hud_draw.cpp
bool HUD_Ready(void);  // active, prepared and on the Tal protocol
void HUD_ComputeAnchors(void);
bool HUD_ElementVisible(int row);
int HUD_ScaleX(int n);
int HUD_ScaleY(int n);
int HUD_DesignX(int n);  // a horizontal design length: 4:3 proportions with the aspect rule
int HUD_BlinkAlpha(void);
uint32_t HUD_ColourValue(const byte *rgba);
const TalFontRecord *HUD_FontRecord(int type);
void HUD_DrawPic(int x, int y, const byte *rgba, const char *name);
void HUD_DrawPicColor(int x, int y, const char *name, const byte *rgba);
void HUD_DrawStretchPic(int x, int y, int w, int h, const byte *rgba, const char *name, int orientation);
void HUD_DrawImageRect(int x, int y, int u0, int v0, int u1, int v1, const byte *rgba, const char *name);
void HUD_DrawLine(float x0, float y0, float x1, float y1, float width, const byte *rgba);
void HUD_DrawFontString(int x, int y, const char *text, const byte *rgba, const TalFontRecord *font);
void HUD_DrawString(int x, int y, const char *text, const byte *rgba, int font, int keep);
void HUD_DrawColorString(int x, int y, const char *text, const byte *rgba);
void HUD_DrawSmallChar(float x, float y, int c, const byte *rgba);
int HUD_FontHeight(const TalFontRecord *font);
void HUD_DrawCentredString(int y, const char *text, const byte *rgba, const TalFontRecord *font);
void HUD_FadeScreen(const byte *rgba);

// ---------------------------------------------------------------- hud_status.cpp
void HUD_ClearPanels(void);
void HUD_DrawAmmo(int panel, int x, int y);  // 0 item, 1 weapon
void HUD_DrawHealthArmor(int x, int y);
void HUD_DrawStateBanner(void);
void HUD_DrawVisibility(void);
void HUD_DrawCtfFlags(void);
void HUD_DrawControlFlag(void);

// ---------------------------------------------------------------- player state
// The Tal player state's HUD fields, named in one place.
int HUD_ViewType(const ClientPlayerState *s);
int HUD_Mode(const ClientPlayerState *s);
int HUD_FollowedClient(const ClientPlayerState *s);  // client + 1, 0 = none
bool HUD_Watching(const ClientPlayerState *s);       // view type 2 or 7

// ---------------------------------------------------------------- hud_layout.cpp
void HUD_GetClientName(int client, int field, char *buffer, int size);
void HUD_ClientTeam(int client, char *buffer, int size);  // after the last backslash
const byte *HUD_TeamColour(int client);
void HUD_TeamIcon(int client, char *buffer, int size);
void HUD_DrawPortrait(int client, int x, int y);
bool HUD_TeamGame(void);
void HUD_ClearLayout(void);

// ---------------------------------------------------------------- hud_overlays.cpp
void HUD_DrawScope(int rounds, float fov);
void HUD_DrawDamageDirection(void);
void HUD_DrawSubtitle(void);
void HUD_ClearOverlays(void);
int HUD_ClientTag(int client);

// ---------------------------------------------------------------- hud_cmds.cpp
int HUD_Countdown(void);
