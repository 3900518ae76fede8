// The status-bar and layout programs a protocol-34 server sends: small token programs that draw
// pictures, numbers and text at positions relative to the screen's edges or a centred 320x240 area.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/platform/vid.h"
#include "client/screen.h"
#include "core/common.h"
#include "core/shared.h"

// Runs a layout program token by token: position tokens move a pen, and drawing tokens put
// pictures, numbers and text at it through scr_draw. Operands come from the same stream, so every
// branch has to consume exactly its own before the next token is read. The values shown come from
// the current frame's statistics, and names and texts from the config strings and client table.
// The pen is copied into two file variables that SCR_LayoutPosition reports after the run. The
// number and text helpers keep no state and can be called from elsewhere with their own position
// and scale.
static const int LAYOUT_CS_IMAGES = 544;  // + image number
static const int LAYOUT_MAX_IMAGES = 256;
// Indices into the player state's stats array. STAT_FLASHES holds a bit mask rather than a
// quantity.
static const int STAT_HEALTH = 1, STAT_AMMO = 3, STAT_ARMOR = 5, STAT_FLASHES = 15;
static const int MAX_FIELD_WIDTH = 5;
static const int LINE_CHARS = 1023;
static const char *const FN = "SCR_ExecuteLayoutString";

// The first index is the colour row SCR_DrawNumberField is given, the second is the digit, with
// the minus sign at 10.
static const char *const digit_pics[2][11] = {
    {"num_0", "num_1", "num_2", "num_3", "num_4", "num_5", "num_6", "num_7", "num_8", "num_9", "num_minus"},
    {"anum_0", "anum_1", "anum_2", "anum_3", "anum_4", "anum_5", "anum_6", "anum_7", "anum_8", "anum_9",
     "anum_minus"},
};

// The pen as the last program left it; a call that returns at its opening test leaves the older
// position here.
static int layout_x, layout_y;

void SCR_LayoutPosition(int *x, int *y)
{
    *x = layout_x;
    *y = layout_y;
}

// Draws the value right-aligned in a field of width digits, each 16 units wide, after a margin of
// 2 units. A width below 1 draws nothing and one above 5 counts as 5.
void SCR_DrawNumberField(int x, int y, int row, int width, int value, float scale)
{
    if (width < 1)
        return;
    width = std::min(width, MAX_FIELD_WIDTH);
    row = row ? 1 : 0;
    char num[16];
    snprintf(num, sizeof(num), "%i", value);
    // At most width characters are drawn, from the left. 42 in a field of 3 gives l = 2 and starts
    // at x + 18 at scale 1; 1234 in the same field shows 123.
    int l = std::min(width, (int)strlen(num));
    float fx = x + (2 + 16 * (width - l)) * scale;
    for (int i = 0; i < l; i++) {
        // snprintf with %i yields just digits and a leading minus, so the frame stays within 0 to
        // 10.
        int frame = num[i] == '-' ? 10 : num[i] - '0';
        scr_draw.PicScaled((int)fx, y, digit_pics[row][frame], scale);
        fx += 16 * scale;
    }
}

// Draws text line by line, 8 units per character and per row. With a centerWidth each line is
// centred on its own within that width; zero leaves lines flush at x. A null text draws nothing.
void SCR_DrawLayoutText(const char *text, int x, int y, int centerWidth, int alternate, float scale)
{
    (void)alternate;  // the alternate form draws the same characters
    float fy = (float)y;
    while (text && *text) {
        int len = 0;
        while (len < LINE_CHARS && text[len] && text[len] != '\n')
            len++;
        float fx = (float)x;
        // Ten characters in a width of 320 at scale 1 start (320 - 80) / 2 = 120 to the right of
        // x.
        if (centerWidth)
            fx = (int)(fx + (centerWidth - 8 * len) * scale * 0.5f);
        for (int i = 0; i < len; i++) {
            // The cast keeps characters above 127 positive where char is signed.
            scr_draw.CharScaled((int)fx, (int)fy, (byte)text[i], scale);
            fx += 8 * scale;
        }
        // Walks to the newline itself rather than adding len, so what a line holds beyond
        // LINE_CHARS is dropped and does not start a row of its own.
        while (*text && *text != '\n')
            text++;
        if (*text)
            text++;
        fy += 8 * scale;
    }
}

// Range test for indices the program supplies; it must pass before Stat is called with one. A
// failure is reported with the token's name.
static bool StatIndex(int index, const char *where)
{
    if (index >= 0 && index < CL_MAX_STATS)
        return true;
    Com_DPrintf("%s: bad stats index %d (0x%x) in %s\n", FN, index, index, where);
    return false;
}

// Does no checking: callers pass a tested index or one of the constants.
static int Stat(int index) { return cl.frame.playerstate.stats[index]; }

// Takes the next token as a number; an empty or non-numeric token counts as 0.
static int NextInt(const char **s) { return atoi(Com_Parse(s)); }

void SCR_ExecuteLayoutString(const char *text)
{
    if (cls.state != ca_active || !cl.refresh_prepped || !text || !text[0])
        return;
    RefServerNames names;  // the program and its pictures are the server's
    float scale = SCR_GetHudScale();
    int w = vid_size.width, h = vid_size.height;
    // The top left corner of the centred area. A 640x480 screen at scale 1 gives 160, 120; at
    // scale 2 the area fills the screen and the corner is 0, 0.
    float cx = w / 2 - 160 * scale, cy = h / 2 - 120 * scale;
    int x = 0, y = 0;
    const char *s = text;
    // Com_Parse moves s on and leaves it null at the end of the text, which ends the loop.
    while (s) {
        const char *token = Com_Parse(&s);
        if (!strcmp(token, "xl")) {
            x = (int)(NextInt(&s) * scale);
        } else if (!strcmp(token, "xr")) {
            x = (int)(w + NextInt(&s) * scale);
        } else if (!strcmp(token, "xv")) {
            x = (int)(cx + NextInt(&s) * scale);
        } else if (!strcmp(token, "yt")) {
            y = (int)(NextInt(&s) * scale);
        } else if (!strcmp(token, "yb")) {
            y = (int)(h + NextInt(&s) * scale);
        } else if (!strcmp(token, "yv")) {
            y = (int)(cy + NextInt(&s) * scale);
        } else if (!strcmp(token, "pic")) {
            int index = NextInt(&s);
            if (!StatIndex(index, "pic"))
                continue;
            int value = Stat(index);
            // A negative statistic would index before the image names.
            if (value < 0 || value >= LAYOUT_MAX_IMAGES) {
                Com_DPrintf("%s: Pic %d >= MAX_IMAGES in pic\n", FN, value);
                continue;
            }
            const char *name = cl.configstrings[LAYOUT_CS_IMAGES + value];
            if (name[0])
                scr_draw.PicScaled(x, y, name, scale);
        } else if (!strcmp(token, "client") || !strcmp(token, "ctf")) {
            // Both words begin with c, so the second letter tells them apart.
            bool ctf = token[0] == 'c' && token[1] == 't';
            x = (int)(cx + NextInt(&s) * scale);
            y = (int)(cy + NextInt(&s) * scale);
            int client = NextInt(&s);
            int score = NextInt(&s);
            int ping = NextInt(&s);
            // All operands are read before the client number is tested, so a refused client still
            // leaves s at the next token. The ctf form carries no time.
            int time = ctf ? 0 : NextInt(&s);
            if (client < 0 || client >= CL_MAX_CLIENTS) {
                Com_DPrintf("%s: client >= MAX_CLIENTS in client\n", FN);
                continue;
            }
            const ClientInfo &ci = cl.clientinfo[client];
            if (ctf) {
                char line[64];
                // Ping is capped at 999 to hold its three columns, and the name is padded or cut
                // to 12: score 7 and ping 1200 give "  7 999 " and then the name.
                snprintf(line, sizeof(line), "%3d %3d %-12.12s", score, ping >= 1000 ? 999 : ping, ci.name);
                SCR_DrawLayoutText(line, x, y, 0, 0, scale);
                continue;
            }
            int tx = (int)(x + 32 * scale);
            SCR_DrawLayoutText(ci.name, tx, y, 0, 0, scale);
            SCR_DrawLayoutText("Score: ", tx, (int)(y + 8 * scale), 0, 0, scale);
            SCR_DrawLayoutText(Com_FormatTemp("%i", score), (int)(x + 88 * scale), (int)(y + 8 * scale), 0, 0, scale);
            SCR_DrawLayoutText(Com_FormatTemp("Ping:  %i", ping), tx, (int)(y + 16 * scale), 0, 0, scale);
            SCR_DrawLayoutText(Com_FormatTemp("Time:  %i", time), tx, (int)(y + 24 * scale), 0, 0, scale);
            // A client without an icon of its own shows the base client's.
            const char *icon = ci.icon ? ci.iconname : cl.baseclientinfo.iconname;
            if (icon[0])
                scr_draw.PicScaled(x, y, icon, scale);
        } else if (!strcmp(token, "picn")) {
            scr_draw.PicScaled(x, y, Com_Parse(&s), scale);
        } else if (!strcmp(token, "num")) {
            int width = NextInt(&s);
            int index = NextInt(&s);
            // An index outside the statistics has no value: the field is left out.
            if (index >= 0 && index < CL_MAX_STATS)
                SCR_DrawNumberField(x, y, 0, width, Stat(index), scale);
        } else if (!strcmp(token, "hnum") || !strcmp(token, "anum") || !strcmp(token, "rnum")) {
            int value, row, flash;
            // Changes every four server frames: 0 for frames 0 to 3, 1 for frames 4 to 7.
            int blink = (cl.frame.serverframe >> 2) & 1;
            if (token[0] == 'h') {
                value = Stat(STAT_HEALTH);
                // Health above 25 uses row 0, 1 to 25 alternates between the rows, and 0 or less
                // stays on row 1.
                row = value > 25 ? 0 : value > 0 ? blink : 1;
                flash = 1;
            } else if (token[0] == 'a') {
                value = Stat(STAT_AMMO);
                if (value < 0)
                    continue;
                // Ammo from 0 to 5 alternates between the rows; a negative count has already left
                // the field out.
                row = value >= 6 ? 0 : blink;
                flash = 4;
            } else {
                value = Stat(STAT_ARMOR);
                if (value < 1)
                    continue;
                row = 0;
                flash = 2;
            }
            // Each field has its own bit: 1 health, 2 armor, 4 ammo. The backing picture goes
            // first so that the digits lie on top.
            if (Stat(STAT_FLASHES) & flash)
                scr_draw.PicScaled(x, y, "field_3", scale);
            SCR_DrawNumberField(x, y, row, 3, value, scale);
        } else if (!strcmp(token, "stat_string")) {
            int index = NextInt(&s);
            if (!StatIndex(index, "stat_string"))
                continue;
            // The statistic is itself the number of the config string to draw, so it needs a range
            // test of its own.
            int value = Stat(index);
            if (value < 0 || value >= CL_MAX_CONFIGSTRINGS) {
                Com_DPrintf("%s: bad stats index %d (0x%x) in stat_string\n", FN, value, value);
                continue;
            }
            SCR_DrawLayoutText(cl.configstrings[value], x, y, 0, 0, scale);
        } else if (!strcmp(token, "cstring") || !strcmp(token, "cstring2")) {
            // Index 7 is the digit in cstring2 and the terminator in cstring, so it can be read
            // for both.
            SCR_DrawLayoutText(Com_Parse(&s), x, y, 320, token[7] ? 128 : 0, scale);
        } else if (!strcmp(token, "string") || !strcmp(token, "string2")) {
            scr_draw.String(x, y, Com_Parse(&s), scale);
        } else if (!strcmp(token, "if")) {
            int index = NextInt(&s);
            // A bad index counts as a false condition, and the && keeps Stat from being called
            // with it.
            bool pass = StatIndex(index, "if") && Stat(index) != 0;
            if (!pass) {
                // Skips to the first endif met, or to the end of the text if there is none; ifs
                // passed on the way are not counted.
                while (s && strcmp(Com_Parse(&s), "endif"))
                    ;
            }
        } else if (!strcmp(token, "endif") || !token[0]) {
            // nothing to do
        } else {
            Com_DPrintf("%s: Unknown token: %s\n", FN, token);
        }
        layout_x = x;
        layout_y = y;
    }
    // Branches that leave by continue miss the copy above, so a program ending in one, such as
    // ctf, which moves the pen, is settled here.
    layout_x = x;
    layout_y = y;
}
