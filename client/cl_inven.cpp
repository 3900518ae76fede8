// The protocol-34 inventory: the server's item counts and the centred list drawn over the view.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/keys.h"
#include "client/platform/vid.h"
#include "client/screen.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

// Copies the server's item counts into cl.inventory and draws the held ones as a scrolling list
// with the key bound to each. CL_DrawInventory works from those counts, the item names in the
// configstrings and the selected-item stat of the current frame. It leaves the range it drew in
// two statics, which CL_InventoryWindow reports until the next draw.
static const int CS_ITEM_NAMES = 1056;  // + item number
static const int STAT_SELECTED_ITEM = 12;
static const int VISIBLE_ITEMS = 17;


static int inven_top, inven_drawn;

void CL_InventoryWindow(int *top, int *drawn)
{
    *top = inven_top;
    *drawn = inven_drawn;
}

void CL_ParseInventory(void)
{
    // The message carries a count for each slot, held or not, so all CL_MAX_ITEMS shorts must be
    // read to leave net_message at the next field.
    for (int i = 0; i < CL_MAX_ITEMS; i++)
        cl.inventory[i] = MSG_ReadShort(&net_message);
}

static void DrawLine(float x, float y, const char *text, float scale, int high)
{
    for (; *text; text++) {
        scr_draw.CharScaled((int)x, (int)y, (byte)*text | high, scale);
        x += 8 * scale;
    }
}

void CL_DrawInventory(void)
{
    int selected = cl.frame.playerstate.stats[STAT_SELECTED_ITEM];
    int listed[CL_MAX_ITEMS];
    int count = 0, selectedIndex = 0;
    for (int i = 0; i < CL_MAX_ITEMS; i++) {
        // The position is taken before the count test, so a selected item that is no longer held
        // still marks its place in the list.
        if (i == selected)
            selectedIndex = count;
        if (cl.inventory[i])
            listed[count++] = i;
    }
    if (selected < 0 || selected >= CL_MAX_ITEMS)
        selectedIndex = 0;

    // Centres the selection, then clamps the window: with 30 items, index 20 gives top 12, while
    // index 25 gives 17 and is pulled back to 13.
    int top = selectedIndex - VISIBLE_ITEMS / 2;
    if (count - top < VISIBLE_ITEMS)
        top = count - VISIBLE_ITEMS;
    if (top < 0)
        top = 0;

    float s = SCR_GetScale();
    float x = (float)(int)((vid_size.width - 256 * s) * 0.5f);
    float y = (float)(int)((vid_size.height - 240 * s) * 0.5f);
    scr_draw.PicScaled((int)x, (int)(y + 8 * s), "inventory", s);
    float tx = (float)(int)(x + 24 * s), ty = (float)(int)(y + 24 * s);
    DrawLine(tx, ty, "hotkey ### item", s, 0);
    DrawLine(tx, (float)(int)(ty + 8 * s), "------ --- ----", s, 0);
    ty = (float)(int)(ty + 16 * s);

    int drawn = 0;
    for (int i = top; i < count && drawn < VISIBLE_ITEMS; i++, drawn++) {
        int item = listed[i];
        const char *name = cl.configstrings[CS_ITEM_NAMES + item];
        char binding[CL_CONFIGSTRING_LEN + 8];
        snprintf(binding, sizeof(binding), "use %s", name);
        const char *hotkey = "";
        for (int k = 0; k < 256; k++) {
            const char *b = Key_GetBinding(k);
            if (b && !Com_stricmp(b, binding)) {
                hotkey = Key_KeynumToString(k);
                break;
            }
        }
        char line[CL_CONFIGSTRING_LEN + 32];
        snprintf(line, sizeof(line), "%6.6s %3i %s", hotkey, cl.inventory[item], name);
        DrawLine(tx, ty, line, s, item == selected ? 0 : 0x80);
        ty = (float)(int)(ty + 8 * s);
    }
    inven_top = top;
    inven_drawn = drawn;
}
