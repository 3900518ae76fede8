// The HUD (stand-in until the HUD lands: nothing is drawn, queries answer 0 or "", and the
// scales are 1 so that sizes derived from them stay the screen's).
#include "ui/hud.h"

#include "client/platform/vid.h"

// Answers the client core's HUD calls with fixed values or the current vid_size. The one part with
// state is HUD_GetTalRefExports, which looks up the renderer's export, calls it and caches the
// table it returns. The cache is tied to ref_load_count, so callers should ask for the table at
// each use instead of keeping the pointer.
static RefOptionalExport tal_exports = {"DV_GetTalRefExports", 0, nullptr};
static TalRefExports *tal_table;
static int tal_load_count;

void HUD_Init(void) {}
void HUD_Precache(void) {}
void HUD_ResetLevelState(void) {}

TalRefExports *HUD_GetTalRefExports(void)
{
    // The count is stored before the lookup, so a renderer without the export is asked once and
    // not again until the count changes.
    if (tal_load_count != ref_load_count) {
        tal_load_count = ref_load_count;
        auto get = reinterpret_cast<TalRefExports *(*)(void)>(VID_OptionalExport(&tal_exports));
        tal_table = get ? get() : nullptr;
    }
    // The cached pointer can outlast its renderer while the count stays the same, so it is held
    // back when none is loaded.
    return VID_RendererLoaded() ? tal_table : nullptr;
}

void HUD_SetScale(void) {}
void HUD_SetConsoleScale(void) {}
void HUD_Reset2DScale(void) {}
float HUD_Scale(void) { return 1.0f; }
float HUD_TextScale(void) { return 1.0f; }
int HUD_VirtualWidth(void) { return vid_size.width; }
int HUD_VirtualHeight(void) { return vid_size.height; }
int HUD_TextVirtualWidth(void) { return vid_size.width; }
int HUD_TextVirtualHeight(void) { return vid_size.height; }
void HUD_DrawCrosshair(void) {}
void HUD_DrawStatus(void) {}
void HUD_DrawLayout(void) {}
void HUD_DrawMonitor(void) {}
void HUD_DrawPlayerTags(void) {}
void HUD_FrameEnd(void) {}
void HUD_DrawString(int x, int y, const char *text, int r, int g, int b, int a, int font, int flag) {}
int HUD_StringWidth(const char *text, int font) { return 0; }
int HUD_FontHeightByType(int font) { return 0; }
void HUD_DrawSmallChar(int x, int y, int c, int r, int g, int b, int a) {}
void HUD_DrawPicColor(int x, int y, const char *name, int r, int g, int b, int a) {}

void HUD_GetPicSize(int *width, int *height, const char *name)
{
    *width = *height = -1;
}

void HUD_DrawLine(int x1, int y1, int x2, int y2, int width, int r, int g, int b, int a) {}
void HUD_FillRect(int x, int y, int w, int h, const byte *rgba) {}
void HUD_FadeScreen(int r, int g, int b, int a) {}
// The outputs stay unwritten, so a caller must test the result before reading them.
int HUD_ElementRect(int element, int *x, int *y, int *w, int *h) { return 0; }
void HUD_AppendLayout(const char *text) {}
void HUD_SetLayoutString(const char *text) {}
void HUD_SetCountdown(int value) {}
void HUD_SetSubtitle(const char *text) {}
void HUD_SetClientTeamRange(int first, int last, int value) {}
bool HUD_Ignored(int slot) { return false; }
void HUD_DamageTexture(int value) {}
