// The automatic session recorder: a demo per level under demos/auto and beside it a JSON-lines
// log of movement samples, hitches, health changes, selected prints and commands.
// The log is written with write(2), line by line and unbuffered, so that the crash-report thread
// can append the last line even while the crashed thread holds a stdio lock.
#include "client/cl_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "client/cl_parse.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "server/sv_player.h"

// Records play by itself: it drives the console's record and stop commands and writes a JSON log
// beside the demo. CL_AutoRecordFrame is the centre, called once per frame to start a recording,
// end it, or log hitches, health changes and periodic samples. The print and command hooks set by
// CL_AutoRecordInit add records in between. All of them share arl, where active, fd and hookDepth
// decide whether anything is logged. A record is collected in a Line between BeginRecord and
// EndRecord, while CL_AutoRecordAbort formats its last line on the stack.
static const int NO_HEALTH = -9999;
static const int LOCAL_SERVER_GAME = 2;

// State of the current recording. The counters frames and longestFrame cover the time since
// lastSample and are cleared by Sample.
struct AutoRecordLog {
    int active;
    int fd;  // -1 while active when the file failed to open
    int startTime;
    int lastFlush;
    int lastSample;
    // Zero means no frame has been timed yet, which makes the first frame time 0 instead of a
    // false hitch.
    int previousFrame;
    int frames;
    int longestFrame;
    int lastHealth;
    int lastMoveCount;
    // The servercount of the last start attempt, successful or not; TryStart does nothing while it
    // equals the current one.
    int startedServerCount;
    // Non-zero mutes both hooks, which keeps the recorder from logging its own commands and from
    // re-entering itself.
    int hookDepth;
    char baseName[256];
};

static AutoRecordLog arl = {0, -1, 0, 0, 0, 0, 0, 0, NO_HEALTH, 0, -1, 0, {0}};
static bool initialized;
static Cvar *ar_enable, *ar_hz, *ar_hitch, *ar_keep, *ar_maxmb, *ar_quietsnd;

// ---------------------------------------------------------------- JSON text

static void PutByte(char *out, int size, int &n, unsigned char c)
{
    // The last byte is kept for the terminator; output that does not fit is dropped silently.
    if (n < size - 1)
        out[n++] = (char)c;
}

// Writes text as a quoted JSON string in UTF-8 and returns its length without the terminator. The
// maximum counts input bytes, and an input byte can become two output bytes, so out needs 2 *
// maximum + 3 bytes to hold the worst case with quotes and terminator. A null text gives an empty
// string.
int CL_JsonString(char *out, int size, const char *text, int maximum)
{
    if (!out || size <= 0)
        return 0;
    int n = 0;
    PutByte(out, size, n, '"');
    const unsigned char *s = (const unsigned char *)(text ? text : "");
    for (int i = 0; i < maximum && s[i]; i++) {
        unsigned char c = s[i];
        unsigned code = c;
        if (c == '"' || c == '\\') {
            PutByte(out, size, n, '\\');
            PutByte(out, size, n, c);
            continue;
        }
        if (c == '\n') {
            // A newline is escaped when more text follows within the limit; the one ending a print
            // is dropped.
            if (s[i + 1] && i + 1 < maximum) {
                PutByte(out, size, n, '\\');
                PutByte(out, size, n, 'n');
            }
            continue;
        }
        // Other control characters, tabs included, are left out, because JSON does not allow them
        // raw inside a string.
        if (c < 32)
            continue;
        if (c < 128) {
            PutByte(out, size, n, c);
            continue;
        }
        // High bytes are read as Windows-1251 Cyrillic: 192 to 255 map to U+0410 to U+044F, while
        // 168 and 184 lie outside that run. Byte 192 becomes 0x410 and is written as D0 90. Every
        // code reached here is below 0x800, so two bytes are enough.
        if (c >= 192)
            code = 0x410 + (c - 192);
        else if (c == 168)
            code = 0x401;
        else if (c == 184)
            code = 0x451;
        if (n + 2 < size) {  // both bytes or neither: a split sequence is not UTF-8
            out[n++] = (char)(0xC0 | (code >> 6));
            out[n++] = (char)(0x80 | (code & 0x3F));
        }
    }
    PutByte(out, size, n, '"');
    out[n] = 0;
    return n;
}

// A qsort comparator for an array of char pointers, hence the extra dereference. Bytes compare as
// unsigned, and a string sorts before any longer one it begins.
int CL_StrPtrCompare(const void *a, const void *b)
{
    const unsigned char *x = *(const unsigned char *const *)a;
    const unsigned char *y = *(const unsigned char *const *)b;
    while (*x && *x == *y) {
        x++;
        y++;
    }
    return (int)*x - (int)*y;
}

// One record: appends pieces, then writes the line in one write(2).
struct Line {
    std::string s;
    // Formats through a 512-byte buffer and cuts what is longer, so text of unknown length belongs
    // in str, which also escapes it.
    void f(const char *fmt, ...)
    {
        char buf[512];
        va_list args;
        va_start(args, fmt);
        vsnprintf(buf, sizeof(buf), fmt, args);
        va_end(args);
        s += buf;
    }
    // The buffer holds the worst case for a maximum of up to 1022 input bytes; the callers here
    // pass at most 400.
    void str(const char *text, int maximum)
    {
        char buf[2048];
        CL_JsonString(buf, sizeof(buf), text, maximum);
        s += buf;
    }
    // Begins with a comma, so it relies on BeginRecord having already written the first fields.
    // The name is not escaped.
    void key(const char *name) { f(",\"%s\":", name); }
};

static double Finite(double v) { return std::isfinite(v) ? v : 0.0; }  // JSON has no NaN

static void WriteAll(int fd, const char *data, size_t length)
{
    // write may accept just part of the data, so the loop goes on from where it stopped.
    while (length > 0) {
        ssize_t got = write(fd, data, length);
        if (got <= 0)
            return;  // write errors are ignored
        data += got;
        length -= (size_t)got;
    }
}

// Opens the object with the time in milliseconds since the recording began, and leaves it open for
// EndRecord to close. The kind is pasted in unescaped, so it must be a plain word.
static void BeginRecord(Line &line, const char *kind, int now)
{
    line.f("{\"t\":%d,\"k\":\"%s\"", now - arl.startTime, kind);
}

static void EndRecord(Line &line)
{
    line.s += "}\n";
    // Without an open log the finished line is simply discarded.
    if (arl.fd >= 0)
        WriteAll(arl.fd, line.s.data(), line.s.size());
}

static void FlushDemo(void)
{
    if (cls.demo_file)
        fflush(cls.demo_file);
}

// ---------------------------------------------------------------- records

static bool ListedCvar(const char *name)
{
    // Prefixes and full names both match without regard to case. "s_" takes in s_volume but not
    // sv_violence, which is why the latter is listed by name.
    static const char *const prefixes[] = {"r_", "gl_", "mrl_", "vid_", "s_", "snd_", "dv_"};
    static const char *const names[] = {"fov",       "horplus",  "scr_aspect", "busywait",    "cl_maxfps",  "version",
                                        "game",      "deathmatch", "coop",     "skill",       "maxclients", "timescale",
                                        "developer", "sv_violence", "cl_violence", "menu_layout"};
    for (const char *p : prefixes)
        if (!strncasecmp(name, p, strlen(p)))
            return true;
    for (const char *n : names)
        if (!strcasecmp(name, n))
            return true;
    return false;
}

static void FormatLocalTime(char *out, int size, const char *format)
{
    time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    strftime(out, size, format, &t);
}

static void WriteStart(int now)
{
    Line line;
    BeginRecord(line, "start", now);
    char map[64];
    CL_AutoRecordMapName(map, sizeof(map));
    line.key("map");
    line.str(map, 64);
    char date[64];
    FormatLocalTime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S");
    line.key("date");
    line.str(date, 64);
    char demo[320];
    snprintf(demo, sizeof(demo), "demos/auto/%s.dm2", arl.baseName);
    line.key("demo");
    line.str(demo, 200);
    line.f(",\"servercount\":%d,\"local_server\":%d", cl.servercount,
           Com_ServerState() == LOCAL_SERVER_GAME ? 1 : 0);
    // Written as a quoted string, unlike the other numbers in this record; a reader of the log has
    // to expect that.
    line.f(",\"hz\":\"%g\"", Finite(ar_hz->value));
    line.key("server");
    line.str(cls.servername, 64);
    line.s += ",\"cvars\":{";
    // Tracks whether a comma is due, since skipped cvars make the list position useless for that.
    bool first = true;
    for (Cvar *var = Cvar_List(); var; var = var->next) {
        if (!var->name || !ListedCvar(var->name))
            continue;
        if (!first)
            line.s += ",";
        first = false;
        line.str(var->name, 64);
        line.s += ":";
        line.str(var->string ? var->string : "", 128);
    }
    line.s += "}";
    EndRecord(line);
}

// Gives 0 when there is no current player state, so callers cannot tell that apart from a real 0.
static int CurrentStat(int index)
{
    ClientPlayerState *ps = CL_CurrentPlayerState();
    return ps ? ps->stats[index] : 0;
}

// Writes one periodic sample and starts a new measuring window. Position and velocity come from
// the server's move statistics if moves were made since the last sample, otherwise from the latest
// frame received by the client.
static void Sample(int now)
{
    const MoveStats &ms = SV_MoveStats();
    Line line;
    BeginRecord(line, "s", now);
    if (ms.moves != arl.lastMoveCount) {
        line.f(",\"pos\":[%.1f,%.1f,%.1f]", Finite(ms.origin[0]), Finite(ms.origin[1]), Finite(ms.origin[2]));
        line.f(",\"vel\":[%.1f,%.1f,%.1f]", Finite(ms.velocity[0]), Finite(ms.velocity[1]), Finite(ms.velocity[2]));
        // Horizontal speed, with the vertical part left out: a velocity of (300, 400, -200) gives
        // 500.
        double speed = sqrt((double)ms.velocity[0] * ms.velocity[0] + (double)ms.velocity[1] * ms.velocity[1]);
        line.f(",\"spd\":%.1f,\"ong\":%d", Finite(speed), ms.onGround);
        line.f(",\"gn\":[%.3f,%.3f,%.3f]", Finite(ms.probe[0]), Finite(ms.probe[1]), Finite(ms.probe[2]));
        line.f(",\"pmf\":%d,\"pmt\":%d,\"pmtype\":%d,\"wl\":%d", ms.pmFlags, ms.pmTime, ms.pmType, ms.waterLevel);
        line.f(",\"cmd\":[%d,%d,%d],\"btn\":%d,\"msec\":%d,\"moves\":%d", ms.forwardMove, ms.sideMove, ms.upMove,
               ms.buttons, ms.msec, ms.moves - arl.lastMoveCount);
        line.f(",\"stagger\":%.2f", Finite(ms.slowInput));
    } else {
        const PmState &pm = cl.frame.playerstate.pmove;
        // Here the values are in eighths of a unit, so 4000 is logged as 500.0.
        line.f(",\"pos\":[%.1f,%.1f,%.1f]", pm.origin[0] * 0.125, pm.origin[1] * 0.125, pm.origin[2] * 0.125);
        line.f(",\"vel\":[%.1f,%.1f,%.1f]", pm.velocity[0] * 0.125, pm.velocity[1] * 0.125, pm.velocity[2] * 0.125);
        line.f(",\"pmf\":%d,\"pmt\":%d,\"moves\":0", pm.pm_flags, pm.pm_time);
    }
    int elapsed = now - arl.lastSample;
    // Average over the window: 6 frames in 100 ms give 60. The test avoids dividing by zero if no
    // time has passed.
    double fps = elapsed > 0 ? arl.frames / (elapsed / 1000.0) : 0.0;
    line.f(",\"fps\":%.1f,\"fmax\":%d,\"shake\":%.1f", Finite(fps), arl.longestFrame, Finite(fx_viewShake));
    const float *kick = cl.frame.playerstate.kick_angles;
    line.f(",\"kick\":[%.2f,%.2f,%.2f]", Finite(kick[0]), Finite(kick[1]), Finite(kick[2]));
    const float *view = cl.refdef.view_angles;
    line.f(",\"view\":[%.2f,%.2f,%.2f]", Finite(view[0]), Finite(view[1]), Finite(view[2]));
    line.f(",\"hp\":%d,\"ar\":%d,\"paused\":%d", CurrentStat(1), CurrentStat(5),
           Cvar_VariableValue("paused") != 0 ? 1 : 0);
    EndRecord(line);
    arl.lastSample = now;
    // Kept so that the next sample can report its moves as a difference.
    arl.lastMoveCount = ms.moves;
    arl.frames = 0;
    arl.longestFrame = 0;
}

static void WriteEndRecord(const char *reason)
{
    Line line;
    BeginRecord(line, "end", Sys_TimeMillis());
    line.key("reason");
    line.str(reason, 64);
    EndRecord(line);
}

// Writes the closing record and closes the log; the demo itself is left running, so callers stop
// it separately. Calling it again does nothing, which lets several paths end the same recording,
// and the first reason given is the one logged.
void CL_AutoRecordEnd(const char *reason)
{
    if (!arl.active)
        return;
    arl.active = 0;
    if (arl.fd >= 0) {
        WriteEndRecord(reason);
        int fd = arl.fd;
        // Cleared before close, so that no other path can write to a descriptor number that has
        // been released.
        arl.fd = -1;
        close(fd);
    }
}

bool CL_AutoRecordActive(void) { return arl.active != 0; }

// ---------------------------------------------------------------- names and pruning

void CL_AutoRecordMapName(char *out, int size)
{
    if (!out || size <= 0)
        return;
    // A running server names the map. Otherwise the first of the 64 configstrings searched that
    // starts with "maps/" is used, and failing that the word "level".
    const char *source = Com_ServerState() ? SV_CurrentMapName() : "";
    if (!source)
        source = "";
    if (!*source) {
        for (int i = 0; i < 64; i++) {
            const char *cs = tal_configstrings[i];
            if (!strncasecmp(cs, "maps/", 5) && cs[5]) {
                source = cs + 5;
                break;
            }
        }
    }
    if (!*source)
        source = "level";
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)source; *p && n < 63 && n < size - 1; p++) {
        unsigned char c = *p;
        // The name ends at the first dot, and what is not a letter, digit, dash or underscore
        // becomes an underscore, so a slash cannot add a directory to the file name:
        // "maps/sub/Base1.bsp" gives "sub_base1".
        if (c == '.')
            break;
        if (c == '-' || c == '_' || isdigit(c) || (c >= 'a' && c <= 'z'))
            out[n++] = (char)c;
        else if (c >= 'A' && c <= 'Z')
            out[n++] = (char)(c - 'A' + 'a');
        else
            out[n++] = '_';
    }
    out[n] = 0;
}

// Swaps the four characters of ".dm2" for ".jsonl"; the argument must end in that extension.
static std::string Twin(const char *dm2)
{
    std::string s = dm2;
    if (s.size() >= 4)
        s.resize(s.size() - 4);
    return s + ".jsonl";
}

// A missing file counts as 0 bytes, so a demo without its log is still measured.
static int64_t FileSize(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (int64_t)st.st_size : 0;
}

static void RemovePair(const char *dm2)
{
    remove(dm2);  // deletion errors are ignored
    remove(Twin(dm2).c_str());
}

// Deletes old recordings by count and then by total size, treating each demo and its log as a
// pair. TryStart calls this before the new files exist.
void CL_AutoRecordPrune(void)
{
    char pattern[1024];
    snprintf(pattern, sizeof(pattern), "%s/demos/auto/*.dm2", FS_Userdir());
    StringList list;
    StringList_Init(&list);
    FS_ListDiskFiles(&list, pattern);
    // Names begin with the date and time, year first, so sorting by name puts the oldest recording
    // first.
    if (list.count > 1)
        qsort(list.items, list.count, sizeof(char *), CL_StrPtrCompare);
    int keep = ar_keep ? Cvar_ToInt(ar_keep->value) : 50;
    if (keep < 1)
        keep = 1;
    int first = 0;
    // With keep at 50 and 60 demos on disk, first becomes 11: items 0 to 10 go and 49 remain.
    if (list.count > keep - 1) {
        first = list.count - keep + 1;  // room for the recording about to start
        for (int i = 0; i < first; i++)
            RemovePair(list.items[i]);
    }
    double mb = ar_maxmb ? Finite(ar_maxmb->value) : 2048.0;
    // Zero or a negative number turns the size limit off.
    if (mb > 0) {
        // Held below what an int64 holds: any typed number is a limit, none converts undefined.
        int64_t limit = mb < 1e12 ? (int64_t)(mb * 1024.0 * 1024.0) : INT64_MAX;
        int64_t total = 0;
        bool over = false;
        // Goes from newest to oldest. The pair that crosses the limit is removed along with all
        // older ones: with a limit of 100 MB and pairs of 60, 50 and 10 MB, just the first stays.
        for (int i = list.count - 1; i >= first; i--) {
            if (!over) {
                total += FileSize(list.items[i]) + FileSize(Twin(list.items[i]).c_str());
                over = total > limit;
            }
            if (over)
                RemovePair(list.items[i]);
        }
    }
    StringList_Free(&list);
}

// ---------------------------------------------------------------- hooks

static bool Contains(const char *text, const char *const *words, int count)
{
    for (int i = 0; i < count; i++)
        if (strstr(text, words[i]))
            return true;
    return false;
}

static bool IsPasswordName(const char *name) { return strcasestr(name, "password") != nullptr; }

// Splits an echoed command line into words (quotes group) without touching the command
// parser's own arguments, which a print during a command still needs.
static int SplitWords(const char *text, std::string *words, int maximum)
{
    int count = 0;
    const char *p = text;
    while (count < maximum) {
        // Newlines are not skipped as blanks, because a newline ends the command, as a semicolon
        // does outside quotes.
        while (*p && *p != '\n' && (unsigned char)*p <= ' ')
            p++;
        if (!*p || *p == '\n' || *p == ';')
            break;
        std::string w;
        if (*p == '"') {
            // An unclosed quote runs to the end of the line.
            for (p++; *p && *p != '"' && *p != '\n'; p++)
                w += *p;
            if (*p == '"')
                p++;
        } else {
            for (; *p && (unsigned char)*p > ' ' && *p != ';'; p++)
                w += *p;
        }
        words[count++] = w;
    }
    return count;
}

// A console echo ("]set rcon_password x") keeps the command but not the secret.
static std::string HidePassword(const char *text)
{
    // Lines without the leading bracket are not echoes and pass through unchanged.
    if (text[0] != ']')
        return text;
    std::string w[3];
    int argc = SplitWords(text + 1, w, 3);
    const char *c = argc ? w[0].c_str() : "";
    bool setter = !strcasecmp(c, "set") || !strcasecmp(c, "seta") || !strcasecmp(c, "sets") || !strcasecmp(c, "setu");
    // Covers the set family, where the name is the second word and the value the third; the test
    // below covers a cvar typed directly, so "]rcon_password x" becomes "]rcon_password ***".
    if (argc >= 3 && setter && IsPasswordName(w[1].c_str()))
        return "]" + w[0] + " " + w[1] + " ***\n";
    if (argc >= 2 && IsPasswordName(c))
        return "]" + w[0] + " ***\n";
    return text;
}

// Logs one print with a level guessed from its wording. The result is true for just one case, a
// "DVsnd:" line containing "[p=" while dv_autorecord_quietsnd is on; such a line is still logged.
bool CL_AutoRecordPrintHook(const char *text)
{
    if (!arl.active || arl.fd < 0 || arl.hookDepth != 0 || !text)
        return false;
    // Any print made while this record is being written finds the depth at 1 and returns at once,
    // which prevents recursion.
    arl.hookDepth = 1;
    static const char *const errors[] = {"ERROR", "Error", "error", "crashed"};
    static const char *const warnings[] = {"WARNING", "Warning", "not found", "Couldn't", "couldn't"};
    const char *level;
    bool quiet = false;
    if (!strncmp(text, "DVsnd:", 6)) {
        level = "snd";
        // Matching is case-sensitive and errors are tried before warnings, so "Error: file not
        // found" is logged as err.
        quiet = ar_quietsnd && ar_quietsnd->value != 0 && strstr(text, "[p=");
    } else if (Contains(text, errors, 4)) {
        level = "err";
    } else if (Contains(text, warnings, 5)) {
        level = "warn";
    } else {
        level = "info";
    }
    // Empty prints and lone newlines make no record.
    if (text[0] && strcmp(text, "\n")) {
        std::string shown = HidePassword(text);
        Line line;
        BeginRecord(line, "print", Sys_TimeMillis());
        line.f(",\"lvl\":\"%s\"", level);
        line.key("msg");
        line.str(shown.c_str(), 400);
        EndRecord(line);
        // Pushes the demo to disk as well, so that both files reach the moment of the error.
        if (!strcmp(level, "err"))
            FlushDemo();
    }
    arl.hookDepth = 0;
    return quiet;
}

static int PrintHookSlot(const char *text) { return CL_AutoRecordPrintHook(text) ? 1 : 0; }

// Logs a command line if its first word is in the list. The whole word must match, ignoring case:
// "map base1" is logged, "maps" is not.
void CL_AutoRecordCommandHook(const char *text)
{
    if (!arl.active || arl.fd < 0 || arl.hookDepth != 0 || !text)
        return;
    static const char *const logged[] = {"map",       "gamemap",    "changelevel", "load",        "loadgame",
                                         "save",      "savegame",   "newgame",     "demomap",     "killserver",
                                         "disconnect", "quit",      "restart",     "record",      "stop",
                                         "vid_restart", "snd_restart", "sv_setpos"};
    const char *p = text;
    while (*p && (unsigned char)*p <= ' ')
        p++;
    char word[32];
    int n = 0;
    // A word longer than 31 characters is cut, and since no listed name is that long, it matches
    // nothing.
    while (p[n] && (unsigned char)p[n] > ' ' && p[n] != ';' && n < (int)sizeof(word) - 1) {
        word[n] = p[n];
        n++;
    }
    word[n] = 0;
    for (const char *name : logged) {
        if (strcasecmp(word, name))
            continue;
        arl.hookDepth = 1;
        Line line;
        BeginRecord(line, "cmd", Sys_TimeMillis());
        line.key("text");
        line.str(text, 200);
        EndRecord(line);
        FlushDemo();
        arl.hookDepth = 0;
        return;
    }
}

// ---------------------------------------------------------------- frame

static void ExecuteQuiet(const char *text)
{
    // Counted up and down rather than set, so that a nested call does not unmute the hooks too
    // early.
    arl.hookDepth++;
    Cmd_ExecuteString(text);
    arl.hookDepth--;
}

// Starts a recording once the level is fully shown and no demo is being recorded, so a demo the
// player started is left alone.
static void TryStart(void)
{
    if (cls.state != ca_active || !cl.refresh_prepped || !cl.frame.valid || cls.demo_recording ||
        cls.disable_screen != 0 || cl.servercount == arl.startedServerCount || !CL_TalProtocol())
        return;
    CL_AutoRecordPrune();
    char map[64], date[32];
    CL_AutoRecordMapName(map, sizeof(map));
    FormatLocalTime(date, sizeof(date), "%Y%m%d_%H%M%S");
    snprintf(arl.baseName, sizeof(arl.baseName), "%s_%s", date, map);
    char command[300];
    // The path is relative to the demos directory and without extension; the log path below must
    // use the same baseName for pruning to find the pair.
    snprintf(command, sizeof(command), "record auto/%s", arl.baseName);
    ExecuteQuiet(command);
    // Noted before the result is checked, so a record command that fails is not repeated every
    // frame.
    arl.startedServerCount = cl.servercount;
    if (!cls.demo_recording)
        return;  // not again until the level changes

    char path[1024];
    snprintf(path, sizeof(path), "%s/demos/auto/%s.jsonl", FS_Userdir(), arl.baseName);
    arl.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Active even if open failed: the demo is running and must still be stopped when the level
    // changes.
    arl.active = 1;
    int now = Sys_TimeMillis();
    arl.startTime = arl.lastFlush = arl.lastSample = now;
    arl.previousFrame = 0;
    arl.frames = arl.longestFrame = 0;
    arl.lastHealth = NO_HEALTH;
    // Starting from the current count keeps earlier moves out of the first sample.
    arl.lastMoveCount = SV_MoveStats().moves;
    if (arl.fd >= 0)
        WriteStart(now);
    Com_Printf("dv_autorecord: demos/auto/%s.dm2 + .jsonl\n", arl.baseName);
}

// The order of the checks matters: a demo stopped elsewhere is noticed first, then the switch,
// then a level change, and what follows can rely on a live recording.
void CL_AutoRecordFrame(void)
{
    if (!initialized)
        return;
    if (arl.active && !cls.demo_recording)
        CL_AutoRecordEnd("demo stopped");
    if (ar_enable->value == 0 || CL_DemoPlaying()) {
        // Just the demo is stopped here; once demo_recording is clear, the next call closes the
        // log as "demo stopped". Switching the cvar back on does not resume recording until
        // servercount changes.
        if (arl.active && cls.demo_recording)
            ExecuteQuiet("stop");
        return;
    }
    if (!arl.active) {
        TryStart();
        return;
    }
    if (cl.servercount != arl.startedServerCount) {
        // Ends the log before stopping the demo, so that the reason given is the level change. The
        // next frame can then start a new recording.
        CL_AutoRecordEnd("level reloaded");
        ExecuteQuiet("stop");
        return;
    }
    if (cls.state != ca_active || !cl.refresh_prepped || arl.fd < 0)
        return;
    int now = Sys_TimeMillis();
    int dt = arl.previousFrame ? now - arl.previousFrame : 0;
    arl.previousFrame = now;
    arl.frames++;
    if (dt > arl.longestFrame)
        arl.longestFrame = dt;
    if (dt > ar_hitch->value && cls.disable_screen == 0) {
        Line line;
        BeginRecord(line, "hitch", now);
        line.f(",\"ms\":%d", dt);
        EndRecord(line);
    }
    int health = CurrentStat(1);
    // The first health seen is just stored, since there is nothing to compare it with.
    if (arl.lastHealth != NO_HEALTH && health != arl.lastHealth) {
        Line line;
        // "death" means crossing from above 0 to 0 or below. Any other change is "dmg", a gain
        // included, so 50 to 75 is logged that way too.
        BeginRecord(line, health <= 0 && arl.lastHealth > 0 ? "death" : "dmg", now);
        line.f(",\"from\":%d,\"to\":%d", arl.lastHealth, health);
        EndRecord(line);
    }
    arl.lastHealth = health;
    int hz = Cvar_ToInt(ar_hz->value);
    if (hz < 1)
        hz = 1;
    // Integer milliseconds: 10 Hz gives 100 and 30 Hz gives 33. Above 1000 Hz the interval is 0
    // and each frame is sampled.
    if (now - arl.lastSample >= 1000 / hz)
        Sample(now);
    if (now - arl.lastFlush >= 1000) {
        FlushDemo();  // the log itself is unbuffered
        arl.lastFlush = now;
    }
}

// ---------------------------------------------------------------- start and end

void CL_AutoRecordInit(void)
{
    ar_enable = Cvar_GetInternal("dv_autorecord", "0", CVAR_ARCHIVE);
    ar_hz = Cvar_GetInternal("dv_autorecord_hz", "10", CVAR_ARCHIVE);
    ar_hitch = Cvar_GetInternal("dv_autorecord_hitch", "50", CVAR_ARCHIVE);
    ar_keep = Cvar_GetInternal("dv_autorecord_keep", "50", CVAR_ARCHIVE);
    ar_maxmb = Cvar_GetInternal("dv_autorecord_maxmb", "2048", CVAR_ARCHIVE);
    ar_quietsnd = Cvar_GetInternal("dv_autorecord_quietsnd", "1", CVAR_ARCHIVE);
    Com_SetPrintHook(PrintHookSlot);
    Cmd_SetHook(CL_AutoRecordCommandHook);
    // Set after the cvars exist, because CL_AutoRecordFrame reads ar_enable without a null check.
    initialized = true;
}

void CL_AutoRecordShutdown(void)
{
    if (arl.active && cls.demo_recording) {
        // Closes the log before the demo stops, and the raised hookDepth keeps the output of
        // CL_Stop_f away from the hooks.
        CL_AutoRecordEnd("shutdown");
        arl.hookDepth++;
        CL_Stop_f();
        arl.hookDepth--;
    }
    // Covers a log whose demo had already stopped; after the branch above it has no effect.
    CL_AutoRecordEnd("shutdown");
    if (initialized) {
        Com_SetPrintHook(nullptr);
        Cmd_SetHook(nullptr);
    }
    initialized = false;
}

// A fatal text or a crash: may run on the crash-report thread while the main thread is stopped
// anywhere, so it takes no lock that thread could hold.
void CL_AutoRecordAbort(const char *text)
{
    if (arl.active) {
        arl.active = 0;
        int fd = arl.fd;
        arl.fd = -1;
        if (fd >= 0) {
            // Stack buffers take the place of Line, whose std::string may allocate and so wait on
            // a heap lock. 64 input bytes need at most 131 here.
            char reason[512];
            CL_JsonString(reason, sizeof(reason), text, 64);
            char line[700];
            int n = snprintf(line, sizeof(line), "{\"t\":%d,\"k\":\"end\",\"reason\":%s}\n",
                             Sys_TimeMillis() - arl.startTime, reason);
            // snprintf returns the length it wanted, so the count is limited to what the buffer
            // really holds.
            if (n > 0)
                WriteAll(fd, line, (size_t)(n < (int)sizeof(line) ? n : (int)sizeof(line) - 1));
            close(fd);
        }
    }
    FILE *demo = cls.demo_file;
    if (demo && ftrylockfile(demo) == 0) {  // the crashed thread may be inside a write to it
        // The unlocked form is enough, as the stream lock was just taken; if it could not be
        // taken, the flush is skipped.
        fflush_unlocked(demo);
        funlockfile(demo);
    }
}
