// The client console: the scrollback ring and its wrapping, notify lines, the drawn console
// with its clock, download bar and edit line, and the console's commands.
#include "client/console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "client/cl_input.h"
#include "client/cl_record.h"
#include "client/client.h"
#include "client/keys.h"
#include "client/platform/vid.h"
#include "client/screen.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "ui/menu.h"

static const int CON_NOTIFY_LINES = 4;
static const int CON_FALLBACK_WIDTH = 38;  // columns before the window has a width
static const int CON_DUMP_WIDTH_MAX = 1024;
static const char CON_BANNER[] = "DRAVIK V0.2.3";
static const char CON_CLOCK_FORMAT[] = "%H:%M:%S - %m/%d/%Y";
static const char CON_QUIET_PREFIX[] = "DVsnd: [p=";  // the sound module's periodic lines
// Layout of the drawn console, in 1-scale pixels.
static const int CON_CELL = 8;
static const int CON_CLOCK_WIDTH = 173;
static const int CON_TEXT_RISE = 22;
static const int CON_BAR_RISE = 12;
// Glyphs of the console font.
static const int CON_CURSOR_END = 10;
static const int CON_CURSOR_BLINK = 11;
static const int CON_BAR_LEFT = 128, CON_BAR_CELL = 129, CON_BAR_RIGHT = 130, CON_BAR_MARK = 131;

struct Console {
    char text[CON_TEXTSIZE];
    int linewidth;
    int totallines;
    int current;
    int x;
    int display;
    float times[CON_NOTIFY_LINES];
    int vislines;
    int initialized;
    int carriageReturn;
};

static Console con;
static Cvar *con_notifytime;
static int conback_state;  // 0 not looked up, 1 found, 2 missing

static int RowOf(int line)
{
    int row = line % con.totallines;
    return row < 0 ? row + con.totallines : row;
}

static char *RowText(int line) { return con.text + RowOf(line) * con.linewidth; }

// ---------------------------------------------------------------- geometry

void Con_ClearNotify(void)
{
    for (float &t : con.times)
        t = 0;
}

static void Rewrap(int width)
{
    static char old[CON_TEXTSIZE];
    int oldwidth = con.linewidth, oldtotal = con.totallines, oldcurrent = con.current;
    memcpy(old, con.text, CON_TEXTSIZE);
    con.linewidth = width;
    con.totallines = CON_TEXTSIZE / width;
    memset(con.text, ' ', CON_TEXTSIZE);
    int lines = std::min(oldtotal, con.totallines);
    int chars = std::min(oldwidth, width);
    for (int i = 0; i < lines; i++) {
        int from = (oldcurrent - i) % oldtotal;
        if (from < 0)
            from += oldtotal;
        memcpy(con.text + (con.totallines - 1 - i) * width, old + from * oldwidth, (size_t)chars);
    }
    Con_ClearNotify();
}

void Con_CheckResize(void)
{
    float scale = SCR_GetConsoleScale();
    int width = (int)(vid_size.width / scale) / CON_CELL - 2;
    if (width > CON_MAX_LINEWIDTH)
        width = CON_MAX_LINEWIDTH;
    // Without a usable width the console keeps the fallback width it already has, rather
    // than blanking its text on every check.
    if (width < 1)
        width = CON_FALLBACK_WIDTH;
    if (width == con.linewidth)
        return;
    if (con.linewidth < 1) {
        con.linewidth = width;
        con.totallines = CON_TEXTSIZE / width;
        memset(con.text, ' ', CON_TEXTSIZE);
    } else {
        Rewrap(width);
    }
    con.current = con.display = con.totallines - 1;
    if (con.x >= con.linewidth)
        con.x = 0;  // a column past the new width would be written outside its row
}

ConsoleView Con_View(void)
{
    return ConsoleView{con.linewidth, con.totallines, con.current, con.x, con.display};
}

void Con_SetDisplay(int display) { con.display = display; }

std::string Con_LineText(int line)
{
    if (con.linewidth < 1)
        return "";
    std::string text(RowText(line), (size_t)con.linewidth);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// ---------------------------------------------------------------- printing

static void BeginLine(bool quiet)
{
    if (con.display == con.current)
        con.display++;
    con.current++;
    memset(RowText(con.current), ' ', (size_t)con.linewidth);
    if (con.current >= 0)
        con.times[con.current % CON_NOTIFY_LINES] = quiet ? 0 : (float)cls.realtime;
}

bool Con_Initialized(void) { return con.initialized != 0; }

// Wrap is decided once, at the start of each word: a word that fits no line is split at the line
// end rather than where its rest would first fit. Sets *wordEnd past the word.
static bool WordWraps(const unsigned char *word, int x, const unsigned char **wordEnd)
{
    const unsigned char *end = word;
    while (*end > ' ' && end - word < con.linewidth)
        end++;
    long count = end - word;
    while (*end > ' ')  // the rest of a long word needs no decision
        end++;
    *wordEnd = end;
    return count != con.linewidth && x + count > con.linewidth;
}

// How much of s goes into the current row at once: up to the row's end or a line break, or up
// to the start of a later word that crosses the row's end (it wraps, and is decided at its start).
static int RunLength(const unsigned char *s, const unsigned char *wordEnd)
{
    int room = con.linewidth - con.x;
    const unsigned char *end = s, *lastWord = nullptr;
    for (; end - s < room && *end && *end != '\n' && *end != '\r'; end++)
        if (*end > ' ' && end > s && end[-1] <= ' ' && end >= wordEnd)
            lastWord = end;
    if (end - s == room && *end > ' ' && end[-1] > ' ' && lastWord)
        end = lastWord;
    return (int)(end - s);
}

void Con_Print(const char *text)
{
    if (!con.initialized || !text)
        return;
    const unsigned char *s = (const unsigned char *)text;
    if (s[0] == 1 || s[0] == 2)
        s++;  // colour marks: the console keeps no colours
    bool quiet = !strncmp((const char *)s, CON_QUIET_PREFIX, sizeof(CON_QUIET_PREFIX) - 1);
    const unsigned char *wordEnd = s;  // end of the word whose wrap was decided last
    while (*s) {
        if (*s > ' ' && s >= wordEnd && WordWraps(s, con.x, &wordEnd))
            con.x = 0;
        if (con.carriageReturn) {
            con.current--;
            con.carriageReturn = 0;
        }
        if (con.x == 0)
            BeginLine(quiet);
        if (*s == '\n' || *s == '\r') {
            con.carriageReturn = *s == '\r';
            con.x = 0;
            s++;
            continue;
        }
        int n = RunLength(s, wordEnd);
        memcpy(RowText(con.current) + con.x, s, (size_t)n);
        con.x += n;
        if (con.x >= con.linewidth)
            con.x = 0;
        s += n;
    }
}

// ---------------------------------------------------------------- drawing

static int CellSize(float scale) { return (int)(CON_CELL * scale + 0.5f); }

// The TrueType console font when it draws, else the bitmap font.
static void DrawConsoleChar(int x, int y, int c, float scale)
{
    c &= 255;
    if (!M_TTFDrawConsoleChar(x, y, c, CellSize(scale)))
        Draw_CharScaled(x, y, c, scale);
}

static void DrawConsoleText(int x, int y, const char *text, float scale)
{
    for (int i = 0; text[i]; i++)
        DrawConsoleChar(x + (int)(CON_CELL * i * scale), y, (unsigned char)text[i], scale);
}

void Con_DrawString(int x, int y, const char *text, float scale)
{
    for (int i = 0; text[i]; i++)
        Draw_CharScaled(x + (int)(CON_CELL * i * scale), y, (unsigned char)text[i], scale);
}

static void DrawChatLine(int y, float scale)
{
    int team = Key_ChatTeam();
    DrawConsoleText((int)(CON_CELL * scale), y, team ? "say_team:" : "say:", scale);
    int skip = team ? 11 : 5;
    const char *text = Key_ChatLine();
    int length = (int)strlen(text);
    int room = vid_size.width / CON_CELL - skip - 1;
    if (length > room && room >= 0)
        text += length - room;  // the end of a long line stays in view
    int col = 0;
    for (; text[col]; col++)
        DrawConsoleChar((int)(CON_CELL * (col + skip) * scale), y, (unsigned char)text[col], scale);
    DrawConsoleChar((int)(CON_CELL * (col + skip) * scale), y, CON_CURSOR_END + ((cls.realtime >> 8) & 1), scale);
}

void Con_DrawNotify(void)
{
    if (con.linewidth < 1)
        return;
    float scale = SCR_GetConsoleScale();
    int h = M_TTFConsoleCharHeight(CellSize(scale));
    float lifetime = (con_notifytime ? con_notifytime->value : 3) * 1000;
    int y = 0;
    for (int line = con.current - (CON_NOTIFY_LINES - 1); line <= con.current; line++) {
        if (line < 0)
            continue;
        float time = con.times[line % CON_NOTIFY_LINES];
        if (time == 0 || cls.realtime - time > lifetime)
            continue;
        const char *text = RowText(line);
        for (int col = 0; col < con.linewidth; col++)
            DrawConsoleChar((int)(CON_CELL * scale * (col + 1)), y, (unsigned char)text[col], scale);
        y += h;
    }
    if (cls.key_dest == key_message) {
        DrawChatLine(y, scale);
        y += h;
    }
}

static void DrawBackground(int lines)
{
    if (!conback_state)
        conback_state = Draw_FindPic("conback") ? 1 : 2;
    if (conback_state == 1)
        Draw_StretchPic(0, lines - vid_size.height, vid_size.width, vid_size.height, "conback");
    else
        Draw_Fill(0, 0, vid_size.width, lines, 0);
}

// From the bottom up: the edit line, the clock's row, the banner's row, then the log. The
// banner and the clock keep rows of their own, so that they hide the end of no line.
static int RowHeight(float scale) { return M_TTFConsoleCharHeight(CellSize(scale)); }
static int EditLineY(int lines, float scale) { return lines - (int)(CON_TEXT_RISE * scale); }
static int ClockY(int lines, float scale) { return EditLineY(lines, scale) - RowHeight(scale); }
static int BannerY(int lines, float scale) { return ClockY(lines, scale) - RowHeight(scale); }

static void DrawBannerAndClock(int lines, float scale)
{
    int length = (int)strlen(CON_BANNER);
    int x = vid_size.width - (int)((CON_CELL * length + 5) * scale);
    DrawConsoleText(x, BannerY(lines, scale), CON_BANNER, scale);

    char clock[32] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local))
        strftime(clock, sizeof(clock), CON_CLOCK_FORMAT, &local);
    DrawConsoleText(vid_size.width - (int)(CON_CLOCK_WIDTH * scale), ClockY(lines, scale), clock, scale);
}

static void DrawScrollback(int lines, float scale)
{
    int h = RowHeight(scale);
    if (h < 1)
        return;
    int bottom = BannerY(lines, scale);
    int rows = bottom / h + 1;
    int y = bottom - h;
    if (con.display != con.current) {  // scrolled back: a row of arrows says so
        for (int col = 0; col < con.linewidth; col += 4)
            DrawConsoleChar((int)((CON_CELL + CON_CELL * col) * scale), y, '^', scale);
        y -= h;
        rows--;
    }
    for (int line = con.display; rows > 0; rows--, line--, y -= h) {
        if (line < 0 || con.current - line >= con.totallines)
            break;
        const char *text = RowText(line);
        for (int col = 0; col < con.linewidth; col++)
            DrawConsoleChar((int)(CON_CELL * (col + 1) * scale), y, (unsigned char)text[col], scale);
    }
}

static void DrawDownloadBar(int lines, float scale)
{
    if (!cls.download)
        return;
    const char *name = strrchr(cls.download_name, '/');
    name = name ? name + 1 : cls.download_name;
    int shown = con.linewidth / 3;
    int width = con.linewidth - con.linewidth * 7 / 40;
    int length = (int)strlen(name);
    std::string text;
    int cells;
    if (length > shown) {
        text.assign(name, (size_t)shown);
        text += "...";
        cells = width - shown - 11;
    } else {
        text = name;
        cells = width - length - 7;
    }
    cells = std::max(cells, 0);
    int percent = std::clamp(cls.download_percent, 0, 100);
    int mark = cells * percent / 100;
    text += ": ";
    text += (char)CON_BAR_LEFT;
    for (int i = 0; i < cells; i++)
        text += (char)(i == mark ? CON_BAR_MARK : CON_BAR_CELL);
    text += (char)CON_BAR_RIGHT;
    text += Com_FormatTemp(" %02d%%", percent);
    int y = (int)((lines - CON_BAR_RISE * scale) / scale) * scale;
    Con_DrawString((int)(CON_CELL * scale), y, text.c_str(), scale);
}

static void DrawEditLine(float scale)
{
    if (cls.key_dest == key_menu || (cls.key_dest != key_console && cls.state == ca_active))
        return;
    int y = EditLineY(con.vislines, scale);
    const char *text = Key_EditLine();
    int length = Key_EditLineLength();
    int first, cells, x;
    if (length < con.linewidth - 1) {
        DrawConsoleChar((int)(CON_CELL * scale), y, ']', scale);
        first = 0;
        cells = con.linewidth - 1;
        x = 2 * CON_CELL;
    } else {  // a long line scrolls left and keeps the cursor in the last cell
        first = length - con.linewidth + 1;
        cells = con.linewidth;
        x = CON_CELL;
    }
    int cursor = length - first;
    bool blink = (cls.realtime & 256) != 0;
    for (int i = 0; i < cells; i++) {
        int at = first + i;
        int c = at < length ? (unsigned char)text[at] : ' ';
        if (i == cursor)
            c = blink ? CON_CURSOR_BLINK : at < length ? c : CON_CURSOR_END;
        DrawConsoleChar((int)((x + CON_CELL * i) * scale), y, c, scale);
    }
}

void Con_DrawConsole(float frac)
{
    if (con.linewidth < 1)
        return;
    float scale = SCR_GetConsoleScale();
    int lines = (int)(vid_size.height * frac);
    if (lines < 1)
        return;
    lines = std::min(lines, vid_size.height);
    DrawBackground(lines);
    DrawBannerAndClock(lines, scale);
    con.vislines = lines;
    DrawScrollback(lines, scale);
    DrawDownloadBar(lines, scale);
    DrawEditLine(scale);
}

// ---------------------------------------------------------------- commands

void Con_ClearTyping(void) { Key_ClearEditLine(); }

// The keys are the player's: server text may open the chat line or the console only over the
// game, never close or replace the console, chat line or menu that keys go to, and once the player
// has closed a chat line or console the server opened, not open one again on this connection (a
// flood of "messagemode" would otherwise take every key the player types). It opens a page only
// while no page of the player's is open: its page over the player's would take the player's next
// key, and a flood of them the player's pages.
static bool screen_by_server;        // server text opened the chat line or console keys go to
static bool server_screens_refused;  // ... and the player closed one on this connection
static bool screen_refusal_told;
static bool clear_refusal_told;

void Con_NewConnection(void)
{
    screen_by_server = server_screens_refused = screen_refusal_told = clear_refusal_told = false;
}

void Con_PlayerClosedScreen(void)
{
    if (screen_by_server && !Cmd_ServerTextRunning())
        server_screens_refused = true;
    screen_by_server = false;
}

bool Con_ServerMayTakeKeys(const char *what, bool page)
{
    if (!Cmd_ServerTextRunning())
        return true;
    bool typing = cls.key_dest == key_console || cls.key_dest == key_message;
    if (page ? !typing && !M_PlayersPageOpen() : cls.key_dest == key_game && !server_screens_refused)
        return true;
    if (!screen_refusal_told) {
        screen_refusal_told = true;
        CmdPlayerScope engine;  // the line is the engine's own
        Com_Printf("\"%s\" refused: the server may not take the keys from the player's console, chat line or menu, "
                   "nor open what the player closed (said once a connection)\n",
                   what);
    }
    return false;
}

// Who opens the chat line or the console now.
static void NoteOpener(void)
{
    screen_by_server = Cmd_ServerTextRunning();
}

void Con_ToggleConsole_f(void)
{
    if (!CL_ConsoleAllowed() || !Con_ServerMayTakeKeys("toggleconsole", false))
        return;
    if (cls.key_dest == key_console || cls.key_dest == key_message)
        Con_PlayerClosedScreen();
    else
        NoteOpener();
    // With no level and no menu the console fills the screen, though keys went to the game (after
    // a demo, or a start whose command was no map): the press acts on the console that shows.
    bool shown = cls.state == ca_disconnected && cls.key_dest == key_game && cls.disable_screen == 0;
    SCR_EndLoadingPlaque();
    bool demo = CL_DemoPlaying();
    if (demo || CL_LocalAttractLoop()) {
        Cbuf_AddText(demo ? "disconnect\n" : "killserver\n");
        return;
    }
    Con_ClearTyping();
    bool fromConsole = cls.key_dest == key_console || shown;
    if (cls.state == ca_disconnected) {
        M_MenuOff_f();
        if (fromConsole) {
            cls.key_dest = key_game;
            Cbuf_AddText("menu main\n");
        } else {
            cls.key_dest = key_console;
        }
        return;
    }
    Con_ClearNotify();
    M_MenuOff_f();
    if (fromConsole) {
        cls.key_dest = key_game;
        Cvar_Set("paused", "0");
    } else {
        cls.key_dest = key_console;
        if (Cvar_VariableValue("maxclients") == 1 && Com_ServerState())
            Cvar_Set("paused", "1");
    }
}

static void Con_ToggleChat_f(void)
{
    if (!Con_ServerMayTakeKeys("togglechat", false))
        return;
    if (cls.key_dest == key_console)
        Con_PlayerClosedScreen();
    else
        NoteOpener();
    Con_ClearTyping();
    if (cls.key_dest == key_console) {
        if (cls.state == ca_active) {
            M_MenuOff_f();
            cls.key_dest = key_game;
        }
    } else {
        cls.key_dest = key_console;
    }
    Con_ClearNotify();
}

static void Con_MessageMode_f(void)
{
    if (!Con_ServerMayTakeKeys("messagemode", false))
        return;
    NoteOpener();
    Key_OpenChat(0);
    cls.key_dest = key_message;
}

static void Con_MessageMode2_f(void)
{
    if (!Con_ServerMayTakeKeys("messagemode2", false))
        return;
    NoteOpener();
    Key_OpenChat(1);
    cls.key_dest = key_message;
}

// Server text never blanks the console the player is reading.
static void Con_Clear_f(void)
{
    if (Cmd_ServerTextRunning() && cls.key_dest == key_console) {
        if (!clear_refusal_told) {
            clear_refusal_told = true;
            CmdPlayerScope engine;  // the line is the engine's own
            Com_Printf("\"clear\" refused: the server may not blank the console the player has open (said once a "
                       "connection)\n");
        }
        return;
    }
    memset(con.text, ' ', CON_TEXTSIZE);
}

// Dump names stay inside the game folder.
static bool SafeDumpName(const char *name)
{
    return *name && !strstr(name, "..") && name[0] != '/' && !strchr(name, '\\') && !strchr(name, ':');
}

static void Con_Dump_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: condump <filename>\n");
        return;
    }
    if (con.linewidth >= CON_DUMP_WIDTH_MAX) {
        Com_Printf("con.linewidth too large!\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    if (!SafeDumpName(name)) {
        Com_Printf("condump: \"%s\" is not a plain file name inside the game folder\n", name);
        return;
    }
    std::string path = std::string(FS_Gamedir()) + "/" + name + ".txt";
    FS_CreatePath(path.c_str());
    FILE *f = Sys_FOpen(path.c_str(), "w");
    if (!f) {
        Com_Printf("ERROR: couldn't open.\n");
        return;
    }
    int line = con.current - con.totallines + 1;
    for (; line <= con.current; line++)  // the ring's unused lines before the first text
        if (!Con_LineText(line).empty())
            break;
    for (; line <= con.current; line++) {  // in UTF-8, as the logs are
        Sys_PutsUtf8(Con_LineText(line).c_str(), f);
        fputc('\n', f);
    }
    bool written = !ferror(f);
    written = fclose(f) == 0 && written;
    // Success is reported once the text is on disk, so the line is not part of the dump.
    if (written)
        Com_Printf("Dumped console text to %s.\n", path.c_str());
    else
        Com_Printf("ERROR: couldn't write %s.\n", path.c_str());
}

void Con_Init(void)
{
    con.linewidth = -1;
    Con_CheckResize();
    Com_Printf("Console initialized.\n");
    con_notifytime = Cvar_GetInternal("con_notifytime", "3", 0);
    Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f);
    Cmd_AddCommand("togglechat", Con_ToggleChat_f);
    Cmd_AddCommand("messagemode", Con_MessageMode_f);
    Cmd_AddCommand("messagemode2", Con_MessageMode2_f);
    Cmd_AddCommand("clear", Con_Clear_f);
    Cmd_AddCommand("condump", Con_Dump_f);
    con.initialized = 1;
}
