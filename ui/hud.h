// The HUD as the client core calls it (ui/hud/ holds it).
#pragma once
#include "abi/ref.h"
#include "abi/types.h"

static const float HUD_SCALE_MIN = 0.25f;

void HUD_Init(void);
void HUD_Precache(void);
void HUD_ResetLevelState(void);
TalRefExports *HUD_GetTalRefExports(void);  // the renderer's extra table or null, per load
void HUD_SetScale(void);
void HUD_SetConsoleScale(void);
void HUD_Reset2DScale(void);
float HUD_Scale(void);      // at least HUD_SCALE_MIN
float HUD_TextScale(void);  // HUD scale x text scale
int HUD_VirtualWidth(void);
int HUD_VirtualHeight(void);
int HUD_TextVirtualWidth(void);
int HUD_TextVirtualHeight(void);
void HUD_DrawCrosshair(void);
void HUD_DrawStatus(void);
void HUD_DrawLayout(void);
void HUD_DrawMonitor(void);
void HUD_DrawPlayerTags(void);
void HUD_FrameEnd(void);
// The screen code's and the touch overlay's forms: colours as four components.
void HUD_DrawString(int x, int y, const char *text, int r, int g, int b, int a, int font, int flag);
int HUD_StringWidth(const char *text, int font);
int HUD_FontHeightByType(int font);
void HUD_DrawSmallChar(int x, int y, int c, int r, int g, int b, int a);
void HUD_DrawPicColor(int x, int y, const char *name, int r, int g, int b, int a);
void HUD_GetPicSize(int *width, int *height, const char *name);  // -1, -1 when unknown
void HUD_DrawLine(int x1, int y1, int x2, int y2, int width, int r, int g, int b, int a);
void HUD_FillRect(int x, int y, int w, int h, const byte *rgba);
void HUD_FadeScreen(int r, int g, int b, int a);
int HUD_ElementRect(int element, int *x, int *y, int *w, int *h);  // 0 when not shown
// Hooks of the message parser and the string-package routing.
void HUD_AppendLayout(const char *text);
void HUD_SetLayoutString(const char *text);
void HUD_SetCountdown(int value);
void HUD_SetSubtitle(const char *text);
void HUD_SetClientTeamRange(int first, int last, int value);
bool HUD_Ignored(int slot);
void HUD_DamageTexture(int value);
const char *HUD_LayoutString(void);
