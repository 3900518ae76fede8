// HUD_ layout program of the server (cursor keywords, pictures, strings, scoreboard entries) and
// the readers of a client's player configstring (name, team and model fields, team, icons).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "client/cl_strings.h"
#include "client/platform/vid.h"
#include "client/view.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "ui/hud/hud_local.h"

// Interprets the small layout program that the server sends as text, and reads the
// backslash-separated player strings that its scoreboard entries refer to. The text is collected
// in one static buffer by the set and append calls and is parsed afresh on each draw.
// HUD_DrawLayout walks it with a Cursor, and Keyword handles one token at a time, with each
// handler consuming its own arguments from the same text. A handler must therefore read exactly as
// many arguments as its keyword carries, or the rest of the program is misread. Scoreboard entries
// then look up the client's name, team and model to pick text, colours and pictures.
static const int LAYOUT_CHAR_WIDTH = 8;
static const int FLAG_ENTRY_SIZE = 32;
// Numbers of the server's program are clamped: offsets to what can matter on any screen, shown
// values to what a line can hold, so that no sum with them overflows.
static const long long LAYOUT_OFFSET_MAX = 1 << 16;
static const long long LAYOUT_VALUE_MAX = 999999999;
static const int TEXT_SCORE = 62, TEXT_A = 63, TEXT_B = 64, TEXT_SPECTATOR = 65, TEXT_CAPTURES = 66,
                 TEXT_POINTS = 67;
static const int GAME_TEAM_ICONS = 1, GAME_CTF = 4, GAME_CONTROL = 6, GAME_TEAMPLAY = 7;
static const char DEFAULT_PORTRAIT[] = "harlan";

// Indexed by the tc and ac keywords after masking with 15, which is why it needs all 16 rows;
// those from 6 on are white.
static const byte PALETTE[16][4] = {
    {0, 0, 0, 255},       {0, 255, 0, 255},     {0, 170, 0, 255},     {0, 102, 0, 255},
    {240, 240, 0, 255},   {255, 0, 0, 255},     {255, 255, 255, 255}, {255, 255, 255, 255},
    {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
    {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255},
};
static const byte L_WHITE[4] = {255, 255, 255, 255}, L_GREY[4] = {175, 175, 175, 255},
                  L_RED[4] = {255, 0, 0, 255}, L_GREEN[4] = {0, 255, 0, 255}, L_BLUE[4] = {0, 0, 255, 255};

static char layout[HUD_LAYOUT_MAX];

// ---------------------------------------------------------------- player configstrings

static const char *PlayerString(int client)
{
    if (client < 0 || client >= HUD_MAX_CLIENTS)
        return "";
    return CL_GetConfigString(CS_HUD_PLAYERS + client);
}

// Copies the field with the given number, counted from 0 and separated by backslashes. For
// "joe\a\b\1", field 0 is "joe" and field 2 is "b". A missing field or a client out of range gives
// an empty string, and a long one is cut to size - 1 characters. With a size above zero the buffer
// is always terminated.
void HUD_GetClientName(int client, int field, char *buffer, int size)
{
    if (size <= 0)
        return;
    buffer[0] = 0;
    const char *p = PlayerString(client);
    for (int i = 0; i < field && p; i++) {
        p = strchr(p, '\\');
        if (p)
            p++;
    }
    if (!p)
        return;
    int n = 0;
    while (p[n] && p[n] != '\\' && n < size - 1) {
        buffer[n] = p[n];
        n++;
    }
    buffer[n] = 0;
}

// Takes the team from behind the last backslash, however many fields come before it: "joe\a\b\1"
// gives "1". Without a backslash the result is empty.
void HUD_ClientTeam(int client, char *buffer, int size)
{
    const char *text = PlayerString(client);
    const char *slash = strrchr(text, '\\');
    snprintf(buffer, (size_t)size, "%s", slash ? slash + 1 : "");
}

// Compares the last field exactly. Two clients without a team both give an empty string and so
// count as the same team.
static bool SameTeam(int a, int b)
{
    char ta[CL_CONFIGSTRING_LEN], tb[CL_CONFIGSTRING_LEN];
    HUD_ClientTeam(a, ta, sizeof(ta));
    HUD_ClientTeam(b, tb, sizeof(tb));
    return strcmp(ta, tb) == 0;
}

// Compares field 1, ignoring case, which is a different notion of team from the last field used by
// SameTeam.
static bool SameTeamField(int a, int b)
{
    char fa[CL_CONFIGSTRING_LEN], fb[CL_CONFIGSTRING_LEN];
    HUD_GetClientName(a, 1, fa, sizeof(fa));
    HUD_GetClientName(b, 1, fb, sizeof(fb));
    return strcasecmp(fa, fb) == 0;
}

// Only the exact text "0" is blue; everything else, an empty team included, is red.
const byte *HUD_TeamColour(int client)
{
    char team[CL_CONFIGSTRING_LEN];
    HUD_ClientTeam(client, team, sizeof(team));
    return strcmp(team, "0") == 0 ? L_BLUE : L_RED;
}

// A field from a server names a picture inside its folder: it may not climb out of it.
static bool StaysInFolder(const char *field)
{
    // Slashes inside the name remain allowed, so a field may name a subfolder. An empty field
    // passes as well, which is why both callers test for that themselves.
    return !strstr(field, "..") && !strchr(field, ':') && field[0] != '/' && field[0] != '\\';
}

static bool HasPicture(const char *name)
{
    int w, h;
    HUD_GetPicSize(&w, &h, name);
    return w > 0 && h > 0;
}

// Writes the path of the team's icon, or an empty string when there is no usable team or no such
// picture; callers test the first character. A team field equal to the model field is taken as
// having no team and selects the noteam icon.
void HUD_TeamIcon(int client, char *buffer, int size)
{
    RefServerNames names;  // the team is the player's userinfo's
    char team[CL_CONFIGSTRING_LEN], model[CL_CONFIGSTRING_LEN];
    HUD_GetClientName(client, 1, team, sizeof(team));
    HUD_GetClientName(client, 2, model, sizeof(model));
    buffer[0] = 0;
    if (!team[0] || !StaysInFolder(team))
        return;
    if (strcasecmp(team, model) == 0)
        snprintf(buffer, (size_t)size, "marrow/pmodels/teamicons/noteam");
    else
        snprintf(buffer, (size_t)size, "marrow/pmodels/teamicons/%s", team);
    if (!HasPicture(buffer))
        buffer[0] = 0;
}

// Falls back to the default portrait in two steps: first when the model field is empty or leaves
// its folder, then when the named picture has no size.
void HUD_DrawPortrait(int client, int x, int y)
{
    RefServerNames names;  // the model is the player's userinfo's
    char model[CL_CONFIGSTRING_LEN], name[HUD_PIC_NAME_MAX + CL_CONFIGSTRING_LEN];
    HUD_GetClientName(client, 2, model, sizeof(model));
    const char *field = model[0] && StaysInFolder(model) ? model : DEFAULT_PORTRAIT;
    snprintf(name, sizeof(name), "marrow/pmodels/portraits/%s", field);
    if (!HasPicture(name))
        snprintf(name, sizeof(name), "marrow/pmodels/portraits/%s", DEFAULT_PORTRAIT);
    HUD_DrawPicColor(x, y, name, L_WHITE);
}

// Teamplay counts only while its configstring holds a nonzero number; the other two types are team
// games by themselves.
bool HUD_TeamGame(void)
{
    int type = CL_GameType();
    return type == GAME_CTF || type == GAME_CONTROL ||
           (type == GAME_TEAMPLAY && atoi(CL_GetConfigString(CS_HUD_TEAMPLAY)) != 0);
}

// The order of the tests decides the colour. The local player, and everyone while spectating, is
// green before any team is compared. Flag entries compare teams without regard to the name tag
// setting; for the others a setting of 0 makes every other player red.
static const byte *ScoreEntryColour(int client, bool flagEntry)
{
    int me = cl.playernum;
    if (client == me || Cvar_VariableValue("spectator"))
        return L_GREEN;
    if (flagEntry)
        return SameTeam(client, me) ? L_GREEN : L_RED;
    if (!atoi(CL_GetConfigString(CS_HUD_NAMETAGS)))
        return L_RED;
    if (CL_GameType() == GAME_TEAM_ICONS) {
        char icon[HUD_PIC_NAME_MAX];
        HUD_TeamIcon(client, icon, sizeof(icon));
        // In this game type a matching field alone is not enough: a client without a usable icon
        // is shown red.
        return icon[0] && SameTeamField(client, me) ? L_GREEN : L_RED;
    }
    return SameTeam(client, me) ? L_GREEN : L_RED;
}

static void DrawScoreEntry(int client, int x, int y, bool flagEntry)
{
    char name[CL_CONFIGSTRING_LEN];
    HUD_GetClientName(client, 0, name, sizeof(name));
    HUD_DrawColorString(x + 32, y, name, ScoreEntryColour(client, flagEntry));
}

// ---------------------------------------------------------------- the program text

void HUD_ClearLayout(void) { layout[0] = 0; }
const char *HUD_LayoutString(void) { return layout; }

void HUD_SetLayoutString(const char *text) { snprintf(layout, sizeof(layout), "%s", text ? text : ""); }

// A leading '*' replaces the whole program with the text behind it; anything else is added to the
// end. Null changes nothing.
void HUD_AppendLayout(const char *text)
{
    if (!text)
        return;
    if (text[0] == '*') {
        HUD_SetLayoutString(text + 1);
        return;
    }
    // The space keeps the last token of the old text from merging with the first of the new: "xl
    // 10" and "yt 5" give "xl 10 yt 5". It is added only while there is room for it and the
    // terminator, and text beyond the buffer is cut off.
    size_t n = strlen(layout);
    if (n && n < sizeof(layout) - 1)
        layout[n++] = ' ';
    snprintf(layout + n, sizeof(layout) - n, "%s", text);
}

// ---------------------------------------------------------------- running it

struct Cursor {
    int x, y, base_x, w, h;
    byte text[4], alt[4];
    const char *p;
};

// Copies the token into its own string, so it stays valid while later tokens are parsed.
static std::string Next(Cursor &c) { return Com_Parse(&c.p); }
// Parses as long long so that a huge number is still comparable before it is narrowed to int. An
// offset of 70000 becomes 65536, and a token that is missing or not a number gives 0.
static int Clamped(Cursor &c, long long limit)
{
    long long n = strtoll(Com_Parse(&c.p), nullptr, 10);
    return (int)(n < -limit ? -limit : n > limit ? limit : n);
}
static int Number(Cursor &c) { return Clamped(c, LAYOUT_VALUE_MAX); }
static int Offset(Cursor &c) { return Clamped(c, LAYOUT_OFFSET_MAX); }

static void Label(int x, int y, int id) { HUD_DrawColorString(x, y, CL_StringPackageText(id), L_GREY); }

// fmt must hold exactly one integer conversion. Program values have at most nine digits and a
// sign, so they fit the 32 bytes with the short formats used here.
static void Value(int x, int y, const char *fmt, int value)
{
    char text[32];
    snprintf(text, sizeof(text), fmt, value);
    HUD_DrawColorString(x, y, text, L_WHITE);
}

static void LabelledValue(int x, int y, int id, int value)
{
    char text[CL_CONFIGSTRING_LEN + 32];
    snprintf(text, sizeof(text), "%s%i", CL_StringPackageText(id), value);
    HUD_DrawColorString(x, y, text, L_GREY);
}

// The entry's position from the virtual centre, which also becomes the cursor's x.
static void EntryOrigin(Cursor &c, int &X, int &Y)
{
    X = c.w / 2 - 160 + Offset(c);
    Y = c.h / 2 - 120 + Offset(c);
    c.x = c.base_x = X;
}

// Accepts 0 to HUD_MAX_CLIENTS - 1. Callers run this before they draw any of the entry, and
// anything else ends in the drop, which does not return.
static int EntryClient(Cursor &c)
{
    int client = Number(c);
    if (client < 0 || client >= HUD_MAX_CLIENTS) {
        // The drop leaves the frame here: the screen must not keep the HUD's scale or clip.
        HUD_Reset2DScale();
        if (TalRefExports *t = HUD_GetTalRefExports(); t && t->TalResetClip)
            t->TalResetClip();
        Com_Error(ERR_DROP, "client >= MAX_CLIENTS");
    }
    return client;
}

// Arguments are x, y, client, score and two values, plus a flag for the ctf form. All are read
// before drawing, in separate declarators because those run in written order, unlike function
// arguments.
static void PlayerEntry(Cursor &c, bool ctf)
{
    int X, Y;
    EntryOrigin(c, X, Y);
    int client = EntryClient(c);
    int score = Number(c), a = Number(c), b = Number(c);
    int flag = ctf ? Number(c) : 0;
    DrawScoreEntry(client, X, Y, ctf);
    Label(X + 32, Y + 8, TEXT_SCORE);
    Value(X + 88, Y + 8, " %i", score);
    LabelledValue(X + 32, Y + 16, TEXT_A, a);
    LabelledValue(X + 32, Y + 24, TEXT_B, b);
    HUD_DrawPortrait(client, X, Y);
    // 0 draws no flag, 1 the ctfb picture and any other number the ctfr one, both to the left of
    // the portrait.
    if (flag == 1)
        HUD_DrawStretchPic(X - 32, Y, FLAG_ENTRY_SIZE, FLAG_ENTRY_SIZE, L_WHITE, "pics/interface2/ctfb_hudflag", 0);
    else if (flag)
        HUD_DrawStretchPic(X - 35, Y, FLAG_ENTRY_SIZE, FLAG_ENTRY_SIZE, L_WHITE, "pics/interface2/ctfr_hudflag", 0);
}

static void SpectatorEntry(Cursor &c)
{
    int X, Y;
    EntryOrigin(c, X, Y);
    int client = EntryClient(c);
    int a = Number(c), b = Number(c);
    char name[CL_CONFIGSTRING_LEN];
    HUD_GetClientName(client, 0, name, sizeof(name));
    HUD_DrawColorString(X + 32, Y, name, L_GREEN);
    HUD_DrawColorString(X + 32, Y + 8, CL_StringPackageText(TEXT_SPECTATOR), L_WHITE);
    LabelledValue(X + 32, Y + 16, TEXT_A, a);
    LabelledValue(X + 32, Y + 24, TEXT_B, b);
    HUD_DrawPortrait(client, X, Y);
}

// Reads x, y, client and score. Without a usable icon the entry shows the client's portrait
// instead.
static void TeamIconEntry(Cursor &c)
{
    int X, Y;
    EntryOrigin(c, X, Y);
    int client = EntryClient(c);
    int score = Number(c);
    Label(X + 32, Y + 12, TEXT_SCORE);
    Value(X + 88, Y + 12, "%i", score);
    char icon[HUD_PIC_NAME_MAX];
    HUD_TeamIcon(client, icon, sizeof(icon));
    if (icon[0])
        HUD_DrawPicColor(X, Y, icon, SameTeamField(client, cl.playernum) ? L_GREEN : L_RED);
    else
        HUD_DrawPortrait(client, X, Y);
}

// client_conq_sb (lines 0), ctf_team_sb (1) and control_team_sb (2): team totals.
static void TeamTotal(Cursor &c, int kind)
{
    int X, Y;
    EntryOrigin(c, X, Y);
    // Kind 0 carries no second value, so none is read for it; taking one would swallow the next
    // keyword.
    int team = Number(c), a = Number(c), b = kind ? Number(c) : 0;
    HUD_DrawStretchPic(X, Y, FLAG_ENTRY_SIZE, FLAG_ENTRY_SIZE, L_WHITE,
                       team == 0 ? "pics/interface2/ctfb_hudflag" : "pics/interface2/ctfr_hudflag", 0);
    // For kind 2 the points take the upper line at 12 and move the score down to 22. For kind 1
    // the score stays at 12 and the captures go to 22.
    int first = kind == 2 ? 22 : 12;
    Label(X + 32, Y + first, TEXT_SCORE);
    Value(X + 88, Y + first, "%i", a);
    if (kind == 1) {
        Label(X + 32, Y + 22, TEXT_CAPTURES);
        Value(X + 150, Y + 22, "%i", b);
    } else if (kind == 2) {
        Label(X + 32, Y + 12, TEXT_POINTS);
        Value(X + 150, Y + 12, "%i", b);
    }
}

// Draws character by character in the alternative colour, 8 units apart, then puts x back to
// base_x. The string keyword, in contrast, does not move the cursor.
static void AltString(Cursor &c, const std::string &text)
{
    TalRefExports *t = HUD_GetTalRefExports();
    for (unsigned char ch : text) {
        if (t && t->TalDrawChar)
            t->TalDrawChar(c.x, c.y, ch, c.alt);
        else
            Draw_CharScaled(c.x, c.y, ch, 1.0f);
        c.x += LAYOUT_CHAR_WIDTH;
    }
    c.x = c.base_x;
}

// One keyword with its arguments; false when the token is none.
static bool Keyword(Cursor &c, const std::string &k)
{
    // Horizontal keywords set base_x together with x. On a 640 unit screen "xr -50" gives 590 and
    // "xv 0" gives 160. Passing c.x and c.y beside Next(c) is independent of evaluation order,
    // since Next changes only the read pointer.
    if (k == "xl") c.x = c.base_x = Offset(c);
    else if (k == "xr") c.x = c.base_x = c.w + Offset(c);
    else if (k == "xv") c.x = c.base_x = c.w / 2 - 160 + Offset(c);
    else if (k == "yt") c.y = Offset(c);
    else if (k == "yb") c.y = c.h + Offset(c);
    else if (k == "yv") c.y = c.h / 2 - 120 + Offset(c);
    else if (k == "picn") HUD_DrawPicColor(c.x, c.y, Next(c).c_str(), L_WHITE);
    else if (k == "string") HUD_DrawColorString(c.x, c.y, Next(c).c_str(), c.text);
    else if (k == "altstring") AltString(c, Next(c));
    else if (k == "tc") memcpy(c.text, PALETTE[Number(c) & 15], 4);
    else if (k == "ac") memcpy(c.alt, PALETTE[Number(c) & 15], 4);
    else if (k == "client_sb") PlayerEntry(c, false);
    else if (k == "client_ctf_sb") PlayerEntry(c, true);
    else if (k == "spect_sb") SpectatorEntry(c);
    else if (k == "team_sb") TeamIconEntry(c);
    else if (k == "client_conq_sb") TeamTotal(c, 0);
    else if (k == "ctf_team_sb") TeamTotal(c, 1);
    else if (k == "control_team_sb") TeamTotal(c, 2);
    else return false;
    return true;
}

// Runs the stored program from its start with a fresh cursor, so no position or colour carries
// over from the previous draw. It needs bit 0 of the show stat and a text that is not empty.
void HUD_DrawLayout(void)
{
    if (!HUD_Ready() || !(CL_CurrentPlayerState()->stats[STAT_HUD_SHOW] & 1) || !layout[0])
        return;
    RefServerNames names;  // the layout and its pictures are the server's
    Cursor c = {};
    c.w = HUD_VirtualWidth();
    c.h = HUD_VirtualHeight();
    // Colours that apply until the program sets its own with tc or ac.
    memcpy(c.text, L_WHITE, 4);
    memcpy(c.alt, L_GREY, 4);
    c.p = layout;
    while (c.p) {
        std::string token = Com_Parse(&c.p);
        // An empty token ends the run even if the read pointer is still set.
        if (token.empty())
            break;
        // The result is ignored on purpose: an unknown token has consumed nothing beyond itself,
        // so its arguments, if any, are tried as keywords next and skipped in the same way.
        Keyword(c, token);  // anything else is skipped by itself
    }
}
