// After the game program's own start-up, every registered command and cvar has a declared class:
// a command or cvar added later without a decision fails here, not on a player's machine. Then
// every registered command runs as server text with arguments that name local-only cvars (with
// a menu open whose selection widget takes them, and info texts that name more): none may change
// a cvar the server may not set, whatever path it takes. Last, server text gives every cvar it may
// set huge, negative, not-a-number and over-long values while frames run: the sanitized program
// must neither report nor hang, and every ranged cvar stays in its range; then the player gives
// every cvar, local ones included, the extreme numbers, with the same expectation, here and in a
// process on the sample level. A second start with the GL renderer on a private Xvfb declares that
// renderer's names too. A third times every command server text may run, with its worst
// arguments, against the server's time budget of a pass. A fourth gives every cvar server text may
// set the ends of its range as the server, runs frames and the engine's commands that derive values,
// and ends the connection: whatever the engine wrote meanwhile, every value is the server's until the
// end, config.cfg keeps the player's, and the player's own value is back after it. Two more start on
// the sample level and drive the engine's clock: one gives every server row the ends of its range
// under the player's parked pointer and keys, which must select what they select with no server; the
// other gives the rows every value for ten seconds of frames, and what the engine prints outside the
// server's print bound must stay what it prints with none.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <strings.h>

#include "client/cl_conn.h"
#include "client/client.h"
#include "client/keys.h"
#include "client/platform/input_sdl.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/com_cmds.h"
#include "core/com_frame.h"
#include "core/com_init.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"
#include "core/trust.h"
#include "sound/snd_bounds.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sndset_builder.h"
#include "tools/writers/sp_builder.h"
#include "tools/writers/wav_builder.h"
#include "support/builders/rmf_builder.h"
#include "support/capture.h"
#include "support/missing_tool.h"
#include "support/peak_memory.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/retry.h"
#include "support/sample_server.h"
#include "ui/menu/m_menu.h"

extern void (*com_programLoop)(void);

namespace {

struct StartedUp {};

std::vector<std::string> undeclared_commands, undeclared_cvars;
std::vector<std::string> side_doors;  // "line: cvar changed"
std::vector<std::string> out_of_range;  // "cvar: value" after the numbers
std::vector<std::string> player_walk_ends;  // "value: error" when the player's numbers ended the program
bool select_reached;
bool walk_text = true;  // the server-text walks; the GL start only checks the declarations
bool walk_costs = false;  // the cost walk in place of the others
bool walk_marks = false;  // the walk of the server's values through the engine's writes, in place of the others
std::vector<std::string> handed_over;  // "end: cvar ..." where the server's value did not stay its own
bool walk_hand = false;   // the walk of the player's keys in place of the others
bool walk_prints = false;  // the walk of what the server's values make the engine print, in its place
std::vector<std::string> hand_changes;  // "cvar value: keys: what they did without the server / with it"
std::vector<std::string> unbounded_prints;  // "cvar: bytes printed outside the server's bound"
std::string walk_trouble;  // what kept a walk from starting
// What the engine may print outside the server's bound in ten seconds of a server's values beyond
// what it prints with none: a line or two a change of a setting the player sees once (a font
// loaded), never a line every frame.
const size_t UNBOUNDED_SLACK_BYTES = 512;
std::vector<std::string> over_budget;  // "line: milliseconds"
std::vector<std::string> retried_lines;  // "line: milliseconds" of a first run over the budget
bool program_started;    // the program starts once per process

// Local-only cvars the lines name; the selection's info texts name the one that runs a config.
const char *const TARGETS[] = {"logfile", "vid_renderer", "cl_dvexecactive", "s_dv_wavefile", "cl_dvshotprefix"};

// What the stand-in renderer writes about itself: its counters change with every frame.
const char *const RENDERER_OUTPUTS[] = {"ref_null_stats", "ref_null_calls", "ref_null_draw2d"};

std::map<std::string, std::string> ServerMayNotSet(void)
{
    std::map<std::string, std::string> values;
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (!Trust_ServerMay(Cvar_Trust(var->name)))
            values[var->name] = var->string;
    for (const char *name : RENDERER_OUTPUTS)
        values.erase(name);
    return values;
}

// The server's own page with the selection row: its "select" fills only the rows of its own pages.
void EnsureMenu(void)
{
    MenuScreen *top = M_TopScreen();
    if (top && strcasecmp(top->name, "walk") == 0 && top->server)
        return;
    Cbuf_AddText("menuoff\n");
    Cbuf_Execute();
    Cbuf_AddServerText("menu walk\n");
    Cbuf_Execute();
}

// Runs the line as server text (or as the player's, to reach what a server defined) and notes
// every cvar of the local classes it changed.
void RunAsServer(const std::string &line, bool local = false)
{
    EnsureMenu();
    const std::map<std::string, std::string> before = ServerMayNotSet();
    std::string printed;
    {
        PrintCapture capture;
        try {
            (local ? Cbuf_AddText : Cbuf_AddServerText)((line + "\n").c_str());
            Cbuf_Execute();
        } catch (const ComErrorJump &e) {
            Com_ErrorRecover(e);  // as the frame does
        } catch (const FatalError &e) {
            side_doors.push_back(line + ": ended the program: " + e.message);
        }
        printed = capture.text();
    }
    if (line.rfind("select ", 0) == 0 && printed.find("\" refused: the server may not set it") != std::string::npos)
        select_reached = true;
    for (const auto &[name, value] : before) {
        Cvar *var = Cvar_FindVar(name.c_str());
        if (!var || value != var->string)
            side_doors.push_back(line + ": " + name + " \"" + value + "\" -> \"" + (var ? var->string : "(gone)") + "\"");
    }
    for (const char *name : TARGETS)
        if (!before.count(name) && Cvar_FindVar(name))
            side_doors.push_back(line + ": " + name + " created");
}

void WalkServerText(void)
{
    for (const char *name : TARGETS)
        Cvar_Set((std::string(name) + "_info").c_str(), "item,1,cl_dvexecactive,1");
    Cvar_Set("cl_dvexecactive_info", "item,walk.cfg");
    for (const std::string &name : Cmd_CommandNames()) {
        if (Cmd_CommandTrust(name.c_str()) != TRUST_SERVER)
            continue;  // refused before its handler runs
        for (const char *target : TARGETS) {
            std::string t = target;
            for (const std::string &args : {t, t + " 1", t + " gles3 u", "1 " + t, t + " " + t, t + " \"set " + t + " 1\""})
                RunAsServer(name + " " + args);
        }
    }
    // What a server defines keeps its mark when the player's own bindings run it later.
    RunAsServer("alias walkalias \"set logfile 1; vid_renderer gles3; select cl_dvexecactive\"");
    RunAsServer("walkalias", true);
    RunAsServer("logfile 1");
}

// Server text gives every cvar it may set each value, then frames run with them.
void WalkNumbers(void)
{
    std::vector<std::string> names;
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (Trust_ServerMay(Cvar_Trust(var->name)))
            names.push_back(var->name);
    const std::string huge_text(10240, '7');
    for (const std::string &value : {std::string("1e30"), std::string("-1e30"), std::string("nan"), huge_text}) {
        for (const std::string &name : names) {
            Cbuf_AddServerText(("set " + name + " " + value + "\n").c_str());
            Cbuf_Execute();
        }
        for (int i = 0; i < 3; i++)
            Com_Frame(100000);  // catches its own errors, as the main loop's frame does
        for (const std::string &name : names) {
            CvarRange range;
            Cvar *var = Cvar_FindVar(name.c_str());
            if (var && Trust_CvarRange(name.c_str(), &range) && !(var->value >= range.min && var->value <= range.max))
                out_of_range.push_back(name + ": " + var->string);
        }
    }
}

// Cvars the player's walks leave alone: names of other hosts and their ports (a value that is not
// an address would be looked up on the network), of the libraries, devices and folders the program
// loads from, and the stand-ins' switches that make them fail on purpose (with no renderer or an
// unknown player module version left, the program ends as it must).
const char *const PLAYER_WALK_SKIPS[] = {
    "ip", "ip_hostport", "ip_clientport", "hostport", "clientport", "port", "net_socksServer", "net_socksPort",
    "net_mainip", "cl_masters", "sv_masters", "rcon_address", "gsc_server", "gsc_port", "vid_renderer", "vid_ref",
    "dv_default_renderer", "snd_dll", "s_dv_device", "game", "gamedir", "basedir", "cddir", "user",
    "ref_null_fail_init", "ref_null_nowindow", "ref_null_api", "ref_null_windowflags", "dv_player_version",
};
const char *const EXTREMES[] = {"1e30", "-1e30", "nan"};

bool PlayerWalkSkips(const std::string &name)
{
    return std::find(std::begin(PLAYER_WALK_SKIPS), std::end(PLAYER_WALK_SKIPS), name) != std::end(PLAYER_WALK_SKIPS);
}

// The player sets every cvar, local ones included, to each extreme number; frames and the effects'
// self-test run with them. The sanitized program must neither report nor hang.
void WalkPlayerNumbers(void)
{
    std::vector<std::string> names;
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (!PlayerWalkSkips(var->name))
            names.push_back(var->name);
    for (const char *value : EXTREMES) {
        PrintCapture capture;  // what led to an end of the program
        try {
            for (const std::string &name : names) {
                Cbuf_AddText(("set " + name + " " + value + "\n").c_str());
                Cbuf_Execute();
            }
            Cbuf_AddText("dv_fxselftest\n");
            for (int i = 0; i < 3; i++)
                Com_Frame(100000);  // runs the text, then frames with the values
        } catch (const FatalError &e) {
            const std::string &printed = capture.text();
            player_walk_ends.push_back(std::string(value) + ": " + e.message + " after:\n" +
                                       printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0));
            return;
        }
    }
}

// ---- the cost of every command server text may run ----

// The work a line of server text does, in microseconds of the budget: the processor time of the
// thread that runs it (the kernel's part in its name included), and each frame it has the stand-in
// renderer draw at the frame's set cost. Neither depends on how busy the machine is: a wait for a
// processor, or for a disk other work keeps busy, counts in neither.
double WorkUs(void)
{
    timespec cpu = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const char *stats = Cvar_VariableString("ref_null_stats");
    const char *frames = strstr(stats, "EndFrame=");
    return (double)cpu.tv_sec * 1e6 + (double)cpu.tv_nsec / 1e3 +
           (frames ? atof(frames + 9) : 0) * Cvar_VariableValue("ref_null_frame_ms") * 1000;
}

// The lines a pass ran and the work each did, from the command hook: a line ends where the next
// one begins or the pass ends.
struct LineTimes {
    std::vector<std::pair<std::string, double>> lines;
    double began = 0;
    void End(void)
    {
        if (!lines.empty() && lines.back().second < 0)
            lines.back().second = WorkUs() - began;
    }
};
LineTimes *line_times;

void TimeLine(const char *line)
{
    line_times->End();
    line_times->lines.push_back({std::string(line).substr(0, 60), -1});
    line_times->began = WorkUs();
}

// Before each line: the client in the level, every player slot filled with a skin of its own.
void FillSlots(void)
{
    static bool channel;
    if (!channel) {  // the lines it forwards queue on a channel that sends to no one
        NetAddress nowhere = {};
        nowhere.type = NA_LOOPBACK;
        Netchan_Setup(NS_CLIENT, &cls.netchan, nowhere, 1);
        channel = true;
    }
    SZ_Clear(&cls.netchan.message);
    cls.netchan.message.overflowed = 0;
    cls.state = ca_active;
    for (int i = 0; i < CL_MAX_CLIENTS; i++)
        snprintf(cl.configstrings[CS_PLAYERSKINS + i], sizeof(cl.configstrings[0]), "player%d\\male/skin%d", i, i);
}

// Once: as many aliases and cvars of the longest names as server text may make on a connection.
void ServerMakesItsMost(void)
{
    Cmd_NewConnection();
    std::string text;
    for (int i = 0; i < SERVER_ALIASES_PER_CONNECTION; i++)
        text += "alias " + std::string(MAX_ALIAS_NAME - 5, 'a') + std::to_string(1000 + i) + " \"" +
                std::string(900, 'v') + "\"\n";
    for (int i = 0; i < SERVER_CVARS_PER_CONNECTION; i++)
        text += "set " + std::string(200, 'c') + std::to_string(1000 + i) + " " + std::string(700, 'v') + "\n";
    for (size_t at = 0; at < text.size();) {
        size_t piece = text.rfind('\n', std::min(text.size(), at + CBUF_SERVER_MAX / 2)) + 1;
        Cbuf_AddServerText(text.substr(at, piece - at).c_str());
        while (Cbuf_ServerLength())
            Cbuf_Execute();
        at = piece;
    }
}

// Runs the line as server text in a pass of its own and gives the most work one of its lines did,
// in microseconds (the command and what it queued that ran in the same pass).
double RunTimed(const std::string &line)
{
    FillSlots();
    LineTimes times;
    line_times = &times;
    Cmd_SetHook(TimeLine);
    Cbuf_AddServerText((line + "\n").c_str());
    try {
        Cbuf_Execute();
    } catch (const ComErrorJump &e) {
        Com_ErrorRecover(e);
    } catch (const FatalError &e) {
        side_doors.push_back(line.substr(0, 60) + ": ended the program: " + e.message);
    }
    times.End();
    Cmd_SetHook(nullptr);
    Cbuf_DropServerText();
    double slowest = 0;
    for (const auto &[text, us] : times.lines)
        slowest = std::max(slowest, us);
    return slowest;
}

// The worst arguments every command gets: none, the largest and smallest counts, a number past
// every range, the longest word a line holds and the most words.
std::vector<std::string> WorstArguments(const std::string &name)
{
    std::string many;
    for (int i = 1; i < MAX_STRING_TOKENS; i++)
        many += " 999999";
    return {"", " 1", " 2147483647", " -2147483648", " 1e30",
            " " + std::string(MAX_STRING_CHARS - 16 - name.size(), 'n'), many};
}

void WalkCosts(void)
{
    ServerMakesItsMost();
    // Past the generic arguments, the lines that take each costly road: a timing run, the reload of
    // every slot, the listings, a page, the largest script, a dump of the console and a picture, and
    // the music set and the sample a mod may make largest.
    std::vector<std::string> lines = {"skins", "timerefresh 1", "timerefresh", "cvarlist", "alias", "cmdlist",
                                      "bindlist", "menu walk", "exec big", "condump cost", "screenshot",
                                      "forcesong big", "play big"};
    for (const std::string &name : Cmd_CommandNames()) {
        // The ends of the connection come last: they take down the channel the others' lines queue on.
        if (Cmd_CommandTrust(name.c_str()) != TRUST_SERVER || name == "disconnect" || name == "reconnect")
            continue;
        for (const std::string &args : WorstArguments(name))
            lines.push_back(name + args);
    }
    lines.push_back("reconnect");
    lines.push_back("disconnect");
    PrintCapture quiet;
    for (const std::string &line : lines) {
        // The first run pays what happens once (memory first touched, a file first read); the
        // second is what the line costs each time a server sends it.
        RunTimed(line);
        double us = RunTimed(line);
        // Memory shared with other work may slow a processor's work a little: a line over the
        // budget runs twice more, and the least counts. Each run again is told (a RETRY: line, once
        // the program's output is the test's again), so that a line near the budget is seen.
        for (int again = 0; again < 2 && us > SERVER_PASS_USEC; again++) {
            char took[32];
            snprintf(took, sizeof(took), ": %.1f ms", us / 1000);
            retried_lines.push_back(line.substr(0, 60) + took);
            us = std::min(us, RunTimed(line));
        }
        if (us > SERVER_PASS_USEC)
            over_budget.push_back(line.substr(0, 60) + ": " + std::to_string(us / 1000) + " ms");
    }
}

// ---- the server's values through the engine's own writes ----

// The config.cfg lines "set <name> "<value>"", by name.
std::map<std::string, std::string> ConfigValues(void)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(ReadHostFile(std::string(FS_Userdir()) + "/config.cfg"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("set ", 0) != 0)
            continue;
        size_t space = line.find(' ', 4);
        if (space != std::string::npos && line.size() >= space + 3 && line[space + 1] == '"' && line.back() == '"')
            values[line.substr(4, space - 4)] = line.substr(space + 2, line.size() - space - 3);
    }
    return values;
}

// The server runs the engine's commands that derive values (the packet rate from the rate, the
// display page's choices), then every cvar server text may set gets, as the server, the low end of
// its range, then on a second connection the high end (a text of its own where it has no range), and
// frames run: the clamps, presets, fallbacks and statuses the engine writes. Until the end of the
// connection every value the server changed is still the server's, config.cfg written meanwhile
// holds the player's own, and after the end the player's own value is back.
void WalkMarks(void)
{
    // The player's own rate, from which the server's "maxfpsfromrate" makes another packet rate.
    Cbuf_AddText("rate 25000\n");
    for (int i = 0; i < 40; i++)
        Com_Frame(100000);  // past the start-up's pumps: the stick presets apply from here on
    std::map<std::string, std::string> players;
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (Trust_ServerMay(Cvar_Trust(var->name)))
            players[var->name] = var->string;
    for (const char *name : RENDERER_OUTPUTS)
        players.erase(name);
    for (const char *end : {"low", "high"}) {
        Cmd_NewConnection();
        // The engine's commands that derive values, run by the server on the player's own values.
        Cbuf_AddServerText("maxfpsfromrate\ndv_vidstage\n");
        Cbuf_Execute();
        std::map<std::string, std::string> servers;  // what the server's set changed, to what
        for (const auto &[name, own] : players) {
            CvarRange range;
            const bool ranged = Trust_CvarRange(name.c_str(), &range);
            char value[64];
            snprintf(value, sizeof(value), "%.9g", (double)(*end == 'l' ? range.min : range.max));
            Cbuf_AddServerText(("set " + name + " \"" + (ranged ? value : end) + "\"\n").c_str());
            Cbuf_Execute();
            const Cvar *var = Cvar_FindVar(name.c_str());
            if (var && own != var->string)
                servers[name] = var->string;
        }
        for (int i = 0; i < 10; i++)
            Com_Frame(100000);
        for (const auto &[name, value] : servers) {
            const Cvar *var = Cvar_FindVar(name.c_str());
            if (var && !Cvar_ServerWritten(var))
                handed_over.push_back(std::string(end) + ": " + name + " \"" + value + "\" is the player's now, as \"" +
                                      var->string + "\"");
        }
        Com_WriteConfig(false);
        const std::map<std::string, std::string> config = ConfigValues();
        for (const auto &[name, own] : players) {
            auto line = config.find(name);
            if (line != config.end() && line->second != own)
                handed_over.push_back(std::string(end) + ": config.cfg holds " + name + " \"" + line->second +
                                      "\", not the player's \"" + own + "\"");
        }
        CL_EndConnection();
        for (const auto &[name, own] : players) {
            const Cvar *var = Cvar_FindVar(name.c_str());
            if (!var || own != var->string)
                handed_over.push_back(std::string(end) + ": after the end " + name + " is \"" +
                                      (var ? var->string : "(gone)") + "\", not the player's \"" + own + "\"");
        }
    }
}

// ---- the player's hand and the engine's prints, whatever a server's values ----

// The engine clock these walks drive: seconds of frames take no wall time.
int64_t engine_us = 1000000;
int64_t EngineClock(void) { return engine_us; }

void RunFrames(int64_t us, int64_t step)
{
    for (int64_t t = 0; t < us; t += step) {
        engine_us += step;
        curtime = (int)(engine_us / 1000);  // as the main loop keeps it: the channels' time
        Com_Frame((int)step);
    }
}

// Frames of a tenth of a second each: each one a packet frame and a drawn one.
void Frames(int n)
{
    RunFrames(n * 100000, 100000);
}

// The walks run on the sample level, where the console is not drawn under the menus (the stand-in
// renderer counts every character it draws, which made each frame take a tenth of a second).
bool AwaitLevel(void)
{
    for (int i = 0; i < 600 && cls.state != ca_active; i++)
        Frames(1);
    if (cls.state != ca_active)
        walk_trouble += "the sample level did not start\n";
    Frames(10);
    return cls.state == ca_active;
}

// The values a walk gives a server row: the ends of its range, 0, 1 and a few between; a text row
// gets an empty text and short ones.
std::vector<std::string> RowValues(const std::string &name)
{
    CvarRange range;
    if (!Trust_CvarRange(name.c_str(), &range))
        return {"", "1", "-24", "walk"};
    const double lo = range.min, hi = range.max;
    std::vector<std::string> values;
    for (double v : {lo, hi, 0.0, 1.0, -1.0, 2.0, -24.0, (lo + hi) / 2, lo + (hi - lo) / 4}) {
        char text[32];
        snprintf(text, sizeof(text), "%g", v);
        if (v >= lo && v <= hi && std::find(values.begin(), values.end(), text) == values.end())
            values.push_back(text);
    }
    return values;
}

// The values the walk of the player's hand gives a server row: the ends of its range, then 0 and 1
// held to it; a text row gets no text, a word, "0" and "1".
const size_t HAND_VALUES = 4;
std::string HandValue(const std::string &name, size_t which)
{
    CvarRange range;
    if (!Trust_CvarRange(name.c_str(), &range))
        return std::vector<std::string>{"", "walk", "0", "1"}[which];
    const float ends[HAND_VALUES] = {range.min, range.max, 0, 1};
    char text[32];
    snprintf(text, sizeof(text), "%g", (double)std::clamp(ends[which], range.min, range.max));
    return text;
}

// The table's server rows among the registered cvars, in groups. A group's rows take their values
// together, and a group whose result differs from the one with no server value is walked again a
// row at a time, which names the rows: an effect that kept another from showing would show itself.
const size_t ROWS_A_GROUP = 16;
std::vector<std::vector<std::string>> ServerRowGroups(void)
{
    std::vector<std::string> names;
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (Trust_CvarClass(var->name) == TRUST_SERVER)
            names.push_back(var->name);
    std::sort(names.begin(), names.end());
    std::vector<std::vector<std::string>> groups;
    for (size_t i = 0; i < names.size(); i += ROWS_A_GROUP)
        groups.emplace_back(names.begin() + (long)i, names.begin() + (long)std::min(names.size(), i + ROWS_A_GROUP));
    return groups;
}

using ServerValues = std::vector<std::pair<std::string, std::string>>;

// Server text gives the rows their values, on a connection of its own unless it goes on.
void ServerSends(const ServerValues &values, bool goesOn = false)
{
    if (values.empty())
        return;
    if (!goesOn)
        Cmd_NewConnection();
    std::string text;
    for (const auto &[name, value] : values)
        text += "set " + name + " \"" + value + "\"\n";
    Cbuf_AddServerText(text.c_str());
    Cbuf_Execute();
}

int quits;  // the quit dialog's "Yes", in place of the program's end
void NoteQuit_f(void) { quits++; }

void Tap(int key)
{
    Key_EventNow(key, true);
    Key_EventNow(key, false);
}

// The text of the widget under the player's pointer on the top screen; "" for none.
std::string Hovered(void)
{
    MenuScreen *s = M_TopScreen();
    for (int i = s ? s->numframes - 1 : -1; i >= 0; i--) {
        MenuPage *page = M_CurrentPage(s->frames[i]);
        if (page && page->hover)
            return page->hover->text ? page->hover->text : "(no text)";
    }
    return "";
}

// Where the player's pointer rests: "No" of the quit dialog, as Tab found it with no server value,
// and the note over the key rows of Settings' Controls tab.
std::string no_at, note_at;
const char NOTE[] = "Click a key row, then press the new key; Delete clears it";

// The centre of the top screen's widget whose text starts with the part: "x y", or "" for none.
std::string WidgetAt(const char *part)
{
    MenuScreen *s = M_TopScreen();
    for (int i = 0; s && i < s->numframes; i++) {
        MenuPage *page = M_CurrentPage(s->frames[i]);
        for (int w = 0; page && w < page->numwidgets; w++) {
            MenuWidget *x = page->widgets[w];
            if (x->text && strncmp(x->text, part, strlen(part)) == 0) {
                M_PointAtPart(x, M_WidgetWidth(x) / 2, 0, M_WidgetHeight(x));
                return std::to_string(menus.pointerx) + " " + std::to_string(menus.pointery);
            }
        }
    }
    return "";
}

// The player's page, the pointer put where it rests: the quit dialog over the main menu, or
// Settings' Controls tab. False when the pointer is not there.
bool OpenThePlayersPage(bool controls)
{
    Cbuf_AddText(controls ? "menuoff\nmenu main\nmenu settings\ndv_menutab menu_settab 2\n"
                          : "menuoff\nmenu main\nmenu quitdialog\n");
    Frames(2);
    std::string &at = controls ? note_at : no_at;
    if (at.empty() && controls) {
        at = WidgetAt(NOTE);
    } else if (at.empty()) {
        for (int i = 0; i < 4 && Hovered() != "No"; i++) {
            Tap(K_TAB);
            Frames(1);
        }
        at = std::to_string(menus.pointerx) + " " + std::to_string(menus.pointery);
    }
    Cbuf_AddText(("dv_menukey none " + at + "\n").c_str());
    Frames(1);
    return !at.empty() && Hovered() == (controls ? "" : "No");  // the note takes no pointer
}

// The player's keys on the page: a key pressed and released, held (DOWN) or let go (UP), a look at
// where the pointer is and what it is on (PROBE), the mouse moved right (MOTION) and at rest again
// (REST: an event with no motion, after which a filter of motion has nothing left to spread).
const int DOWN = 1 << 16, UP = 2 << 16, PROBE = -1, MOTION = -2, REST = -3;
const int KEY_W = 'W';
struct PlayersKeys {
    const char *name;
    bool controls;  // on Settings' Controls tab, else on the quit dialog
    std::vector<int> steps;
};
const std::vector<int> ALT_ARROWS_CTRL = {K_LALT | DOWN, K_DOWNARROW, K_RIGHTARROW, PROBE, K_UPARROW, K_LEFTARROW,
                                          PROBE,         K_LCTRL,     K_LALT | UP};
std::vector<PlayersKeys> ThePlayersKeys(void)
{
    std::vector<int> controls_alt = ALT_ARROWS_CTRL;
    controls_alt.push_back(KEY_W);
    return {
        {"Enter", false, {PROBE, K_ENTER}},
        {"the wheel, the mouse moved, MOUSE1", false, {K_MWHEELDOWN, MOTION, PROBE, REST, K_MOUSE1}},
        {"Escape", false, {K_ESCAPE}},
        {"Alt+arrows, Alt+Ctrl", false, ALT_ARROWS_CTRL},
        {"the pad's south button", false, {K_PAD_SOUTH}},
        {"the pad's east button", false, {K_PAD_EAST}},
        {"Enter, W", true, {K_ENTER, KEY_W}},
        {"the wheel, MOUSE1, W", true, {K_MWHEELDOWN, PROBE, K_MOUSE1, KEY_W}},
        {"Alt+arrows, Alt+Ctrl, W", true, controls_alt},
    };
}

void PushEvent(SDL_Event ev) { SDL_PeepEvents(&ev, 1, SDL_ADDEVENT, 0, 0); }

void MouseMotion(int dx)
{
    SDL_Event ev = {};
    ev.type = SDL_MOUSEMOTION;
    ev.motion.xrel = dx;
    PushEvent(ev);
    IN_PumpEvents();
}

std::string Probe(void)
{
    char text[64];
    snprintf(text, sizeof(text), "pointer %d %d", (int)menus.pointerx, (int)menus.pointery);
    return std::string(text) + " on \"" + Hovered() + "\"; ";
}

// What the keys did: the looks on the way, then the screen, a key awaited, W's binding and quits.
std::string PressThePlayersKeys(const PlayersKeys &keys, const ServerValues &sent)
{
    quits = 0;
    if (!OpenThePlayersPage(keys.controls))
        return "the player's page did not open: " + Probe();
    ServerSends(sent);
    Frames(1);
    const char *w = Key_GetBinding(KEY_W);
    const std::string bound = w ? w : "";
    std::string seen;
    for (int step : keys.steps) {
        if (step == PROBE) {
            seen += Probe();
            continue;
        }
        if (step == MOTION || step == REST) {
            MouseMotion(step == MOTION ? 8 : 0);
        } else if (step & DOWN) {
            Key_EventNow(step & 0xffff, true);
        } else if (step & UP) {
            Key_EventNow(step & 0xffff, false);
        } else {
            Tap(step);
        }
        Frames(1);
    }
    Frames(2);  // what the keys queued runs
    MenuScreen *s = M_TopScreen();
    w = Key_GetBinding(KEY_W);
    seen += std::string("then ") + (s ? s->name : "no menu") + " depth " + std::to_string(menus.depth) +
            (menus.capture ? ", a key awaited" : "") + ", W bound to \"" + (w ? w : "") + "\", quits " +
            std::to_string(quits);
    menus.capture = nullptr;
    Key_SetBinding(KEY_W, bound.c_str());
    Cvar_RestorePlayerValues();  // the connection's end
    return seen;
}

// The player's devices in the game: two clicks a second apart and a light touch of a trigger,
// through the event pump; the bindings they ran.
std::vector<std::string> device_lines;
void NoteDeviceLine(const char *line)
{
    if (strncmp(line, "echo walk_", 10) == 0)
        device_lines.push_back(line);
}

std::string UseThePlayersDevices(const ServerValues &sent)
{
    const int LEFT_TRIGGER = 246;
    static Uint32 stamp = 1000000;
    Cbuf_AddText("menuoff\n");
    Frames(1);
    ServerSends(sent);
    Frames(1);
    Key_SetBinding(K_MOUSE1, "echo walk_click");
    Key_SetBinding(K_MOUSE1 + 127, "echo walk_double");
    Key_SetBinding(LEFT_TRIGGER, "echo walk_trigger");
    for (Uint32 at : {0u, 50u, 1000u, 1050u}) {
        SDL_Event ev = {};
        ev.type = at % 1000 ? SDL_MOUSEBUTTONUP : SDL_MOUSEBUTTONDOWN;
        ev.button.timestamp = stamp + at;
        ev.button.button = 1;
        PushEvent(ev);
    }
    stamp += 100000;
    for (int value : {200, 0}) {
        SDL_Event ev = {};
        ev.type = SDL_CONTROLLERAXISMOTION;
        ev.caxis.axis = SDL_CONTROLLER_AXIS_TRIGGERLEFT;
        ev.caxis.value = (Sint16)value;
        PushEvent(ev);
    }
    device_lines.clear();
    Cmd_SetHook(NoteDeviceLine);
    IN_PumpEvents();
    Cbuf_Execute();
    Cmd_SetHook(nullptr);
    for (int key : {(int)K_MOUSE1, K_MOUSE1 + 127, LEFT_TRIGGER})
        Key_SetBinding(key, "");
    Cvar_RestorePlayerValues();
    std::string ran;
    for (const std::string &line : device_lines)
        ran += line + "; ";
    return ran;
}

// Every sequence of the player's keys, and the devices, with the server's values sent once the
// player's page is open.
using Hand = std::vector<std::pair<std::string, std::string>>;
Hand ThePlayersHand(const ServerValues &sent)
{
    Hand done;
    for (const PlayersKeys &keys : ThePlayersKeys())
        done.push_back({keys.name, PressThePlayersKeys(keys, sent)});
    done.push_back({"two clicks a second apart, a light touch of a trigger", UseThePlayersDevices(sent)});
    return done;
}

// What the keys did differently with the server's values: "keys: without / with" lines.
std::vector<std::string> Differences(const Hand &alone, const Hand &with)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < with.size(); i++)
        if (with[i].second != alone[i].second)
            lines.push_back(with[i].first + ": " + alone[i].second + " / with the server's: " + with[i].second);
    return lines;
}

// Each server row at the ends of its range, 0 and 1: the player's keys do what they do with no server.
void WalkThePlayersHand(void)
{
    Sys_SetClockSource(EngineClock);
    Cmd_RemoveCommand("quit");
    Cmd_AddCommand("quit", NoteQuit_f);
    PrintCapture quiet;
    if (!AwaitLevel()) {
        Sys_SetClockSource(nullptr);
        return;
    }
    const Hand alone = ThePlayersHand({});
    for (const auto &[keys, did] : alone)
        if (did.find("did not open") != std::string::npos || did.find("walk_double") != std::string::npos ||
            (did.find(" quits 0") == std::string::npos && did.find("walk_click") == std::string::npos))
            walk_trouble += keys + ": " + did + "\n";
    if (alone[0].second.find("then main depth 1") == std::string::npos)
        walk_trouble += "Enter on \"No\" left " + alone[0].second + "\n";
    for (size_t which = 0; which < HAND_VALUES && cls.state == ca_active; which++) {
        for (const std::vector<std::string> &group : ServerRowGroups()) {
            ServerValues values;
            for (const std::string &name : group)
                values.push_back({name, HandValue(name, which)});
            if (Differences(alone, ThePlayersHand(values)).empty())
                continue;
            size_t before = hand_changes.size();
            for (const auto &value : values)
                for (const std::string &line : Differences(alone, ThePlayersHand({value})))
                    hand_changes.push_back(value.first + " " + value.second + ": " + line);
            if (hand_changes.size() == before)
                hand_changes.push_back("the rows from " + group.front() + " to " + group.back() + " together");
        }
    }
    if (cls.state != ca_active)
        walk_trouble += "the level ended during the walk\n";
    Sys_SetClockSource(nullptr);
}

// What the engine printed while nothing counted it against the server's print bound: server text
// and the reading of a server's messages count what they print.
size_t unbounded_bytes;
int CountUnbounded(const char *text)
{
    if (!Cmd_ServerDriven())
        unbounded_bytes += strlen(text);
    return 1;
}

// Ten seconds of frames of the engine's clock, thirty a second, while the server gives each of the
// rows the next of its values every server frame: the bytes printed outside the bound.
size_t PrintedOutsideTheBound(const std::vector<std::string> &rows)
{
    std::vector<std::vector<std::string>> values;
    for (const std::string &name : rows)
        values.push_back(RowValues(name));
    unbounded_bytes = 0;
    for (size_t frame = 0; frame < 100; frame++) {
        ServerValues sent;
        for (size_t i = 0; i < rows.size(); i++)
            sent.push_back({rows[i], values[i][frame % values[i].size()]});
        ServerSends(sent, frame > 0);
        RunFrames(100000, 1000000 / 30);
    }
    Cvar_RestorePlayerValues();  // the connection's end, and what the player's values make of it
    RunFrames(100000, 1000000 / 30);
    return unbounded_bytes;
}

void WalkThePrints(void)
{
    Sys_SetClockSource(EngineClock);
    Com_SetPrintHook(CountUnbounded);
    if (AwaitLevel()) {
        const size_t alone = PrintedOutsideTheBound({});
        for (const std::vector<std::string> &group : ServerRowGroups()) {
            if (PrintedOutsideTheBound(group) <= alone + UNBOUNDED_SLACK_BYTES)
                continue;
            size_t before = unbounded_prints.size();
            for (const std::string &name : group)
                if (size_t printed = PrintedOutsideTheBound({name}); printed > alone + UNBOUNDED_SLACK_BYTES)
                    unbounded_prints.push_back(name + ": " + std::to_string(printed) + " bytes, " +
                                               std::to_string(alone) + " with no server value");
            if (unbounded_prints.size() == before)
                unbounded_prints.push_back("the rows from " + group.front() + " to " + group.back() + " together");
        }
        if (cls.state != ca_active)
            walk_trouble += "the level ended during the walk\n";
    }
    Com_SetPrintHook(nullptr);
    Sys_SetClockSource(nullptr);
}

// Runs where the main loop would start: the program is fully up.
void Walk(void)
{
    if (walk_marks) {
        WalkMarks();
        throw StartedUp{};
    }
    if (walk_costs) {
        WalkCosts();
        throw StartedUp{};
    }
    if (walk_hand || walk_prints) {
        if (walk_hand)
            WalkThePlayersHand();
        else
            WalkThePrints();
        throw StartedUp{};
    }
    for (const std::string &name : Cmd_CommandNames())
        if (Cmd_CommandTrust(name.c_str()) == TRUST_UNDECLARED)
            undeclared_commands.push_back(name);
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (Cvar_Trust(var->name) == TRUST_UNDECLARED)
            undeclared_cvars.push_back(var->name);
    if (walk_text) {
        WalkServerText();
        WalkNumbers();
        WalkPlayerNumbers();
    }
    throw StartedUp{};
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names)
        text += "\n  " + n;
    return text;
}

// Starts the program in the folder with the renderer and runs the walk; false when it did not
// get that far.
bool StartAndWalk(TempTree &dir, const char *renderer, const std::vector<std::string> &extra = {})
{
    // A page with a "misc" selection row, and the pictures its slots and items show.
    rmf::WritePage(dir, "walk", "<selection slot 320 64 misc>");
    dir.WriteFile("base/pics/menus/slot.tga", "");
    dir.WriteFile("base/pics/menus/item.tga", "");
    rmf::WriteConfig(dir, "walk", "set walk_config_ran 1\n");
    // The game's own string packages, which the HUD reads as it draws (the pause text, say).
    const std::pair<const char *, int> packages[] = {{"DM_GENERIC", 1}, {"WEAPONS", 2}, {"ITEMS", 3}, {"GENERAL", 4}};
    for (const auto &[name, id] : packages) {
        std::string file = name;
        for (char &c : file)
            c = (char)tolower((unsigned char)c);
        dir.WriteFile("base/strip/" + file + ".sp", SpBuilder().Id(id).Reference(name).Build());
    }
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.root());
    // The renderer and the sound module the program loads, from the build folder.
    VID_SetRendererFolder((BuildDir() + "/").c_str());
    CL_SetSoundModulePath((BuildDir() + "/DVsnd.so").c_str());
    CL_InstallHooks();
    com_programLoop = Walk;
    // Its sockets take free loopback ports, so that parallel tests never meet.
    std::vector<const char *> args = {"Dravik", "+set", "dv_noimport", "1", "+set", "vid_renderer", renderer,
                                      "+set", "ip", "127.0.0.1", "+set", "ip_hostport", "-1", "+set",
                                      "ip_clientport", "-1"};
    for (const std::string &arg : extra)
        args.push_back(arg.c_str());
    program_started = true;
    bool started = false;
    int out = dup(1), err = dup(2);  // the program sends its output to its home folder
    auto restore = [&] {
        fflush(stdout);
        fflush(stderr);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
        std::filesystem::current_path(cwd);
    };
    try {
        Sys_AppMain((int)args.size(), const_cast<char **>(args.data()));
    } catch (const StartedUp &) {
        started = true;
    } catch (...) {
        restore();  // the test's verdict goes where the test's output goes
        throw;
    }
    restore();
    return started;
}

// The program starts once per process: where this process already started it (the test program
// run whole), the test runs in a fresh one, whose verdict is the test's. True when it did; its
// output in skipped when it skipped there.
bool RanInAFreshProcess(const char *test, std::string &skipped)
{
    if (!program_started)
        return false;
    ProcessResult r = RunProcess("/proc/self/exe", {std::string("--gtest_filter=TrustWalk.") + test}, ".", 600);
    std::istringstream lines(r.output);  // its runs again are this run's
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("RETRY: ", 0) == 0)
            printf("%s\n", line.c_str());
    if (r.output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        skipped = r.output;
        return true;
    }
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    return true;
}

void ExpectDeclared(void)
{
    EXPECT_TRUE(undeclared_commands.empty()) << "commands without a declared class (core/trust.cpp):"
                                             << Joined(undeclared_commands);
    EXPECT_TRUE(undeclared_cvars.empty()) << "cvars without a declared class (core/trust.cpp):"
                                          << Joined(undeclared_cvars);
}

TEST(TrustWalk, EveryCommandAndCvarOfAFullClientStartIsDeclared)
{
    std::string skipped;
    if (RanInAFreshProcess("EveryCommandAndCvarOfAFullClientStartIsDeclared", skipped)) {
        if (!skipped.empty())
            GTEST_SKIP() << "skipped in a process of its own:\n" << skipped;
        return;
    }
    TempTree dir("dvtrustwalk");
    ASSERT_TRUE(StartAndWalk(dir, "null")) << dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_GT(Cmd_CommandNames().size(), 100u);
    ExpectDeclared();
    EXPECT_TRUE(out_of_range.empty()) << "server text left cvars outside their ranges:" << Joined(out_of_range);
    EXPECT_TRUE(player_walk_ends.empty()) << "the player's numbers ended the program:" << Joined(player_walk_ends);
    EXPECT_TRUE(select_reached) << "the selection row took none of the names: the walk missed the setter";
    EXPECT_TRUE(side_doors.empty()) << "server text changed what only the player may:" << Joined(side_doors);
}

// The GL renderer registers names of its own (its vsync, the custom mode's size).
TEST(TrustWalk, TheGlRenderersNamesAreDeclared)
{
    std::string skipped;
    if (RanInAFreshProcess("TheGlRenderersNamesAreDeclared", skipped)) {
        if (!skipped.empty())
            GTEST_SKIP() << "skipped in a process of its own:\n" << skipped;
        return;
    }
    if (access((BuildDir() + "/ref_gl3.so").c_str(), R_OK) != 0)
        MISSING_TOOL() << "ref_gl3.so was not built";
    LIBRARY_ALLOCATIONS_BEGIN();  // the GL, X and SDL libraries keep blocks for the process
    PrivateXvfb server;
    std::string display = server.Start("640x480x24");
    if (display.empty())
        MISSING_TOOL() << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    walk_text = false;
    TempTree dir("dvtrustwalkgl");
    ASSERT_TRUE(StartAndWalk(dir, "gl3")) << dir.ReadFile("home/DRAVIK/stdout.txt");
    const std::string log = dir.ReadFile("home/DRAVIK/stdout.txt");
    if (log.find("ref_gl3") == std::string::npos || !Cvar_FindVar("r_vsync"))
        MISSING_TOOL() << "the GL renderer did not start on Xvfb:\n" << log;
    ExpectDeclared();
}

// The largest sound data a mod may hold, made sparse (no blocks behind the zeros): a music set whose
// piece files are at their bound, and a sample at its bound, 16-bit mono.
void WriteLargestSounds(TempTree &dir)
{
    MusicPieceSpec piece;
    piece.left = "music/big_l.adp";
    piece.right = "music/big_r.adp";
    piece.type = 3;
    dir.WriteFile("base/sound/music/big.dms", BuildMusicSet({piece}));
    for (const std::string &file : {piece.left, piece.right}) {
        ASSERT_TRUE(WriteSparseFile(dir.Path("base/" + file), SND_MUSIC_PIECE_FILE_MAX));
        std::fstream f(dir.Path("base/" + file), std::ios::in | std::ios::out | std::ios::binary);
        f.write("\x80\xbb\0\0", 4);  // 48000 a second, then codes of silence to the bound
        ASSERT_TRUE(f.good());
    }
    WavSpec wav;
    wav.rate = 48000;
    const std::string header = BuildWav(wav);
    wav.declaredData = SND_SAMPLE_FILE_MAX - (int64_t)header.size();
    dir.WriteFile("base/sound/big.wav", BuildWav(wav));
    ASSERT_EQ(truncate(dir.Path("base/sound/big.wav").c_str(), SND_SAMPLE_FILE_MAX), 0);
}

// Every command server text may run, with its worst arguments and after the server made the most
// it may (every player slot filled, its aliases and cvars of the longest names), does no more work
// than the server's time budget of a pass holds: its processor time, and the frames it has a
// renderer draw at the cost a real one's take. A command added later joins the walk by its class.
TEST(TrustWalk, EveryCommandServerTextMayRunReturnsWithinTheBudget)
{
    std::string skipped;
    if (RanInAFreshProcess("EveryCommandServerTextMayRunReturnsWithinTheBudget", skipped)) {
        if (!skipped.empty())
            GTEST_SKIP() << "skipped in a process of its own:\n" << skipped;
        return;
    }
    walk_costs = true;
    TempTree dir("dvtrustcost");
    std::string big;
    while (big.size() < CBUF_SIZE - 100)
        big += "echo " + std::string(60, 'e') + "\n";
    dir.WriteFile("base/big.cfg", big);
    WriteLargestSounds(dir);
    ASSERT_TRUE(StartAndWalk(dir, "null", {"+set", "ref_null_frame_ms", "2"}))
        << dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_TRUE(side_doors.empty()) << "server text ended the program:" << Joined(side_doors);
    EXPECT_TRUE(over_budget.empty()) << "lines of server text over the budget of "
                                     << SERVER_PASS_USEC / 1000 << " ms:" << Joined(over_budget);
    for (const std::string &line : retried_lines)
        PrintRetry("over the budget of " + std::to_string(SERVER_PASS_USEC / 1000) + " ms, run again: " + line);
}

// No engine write hands a value the server set to the player, whichever cvar it is and whatever the
// engine makes of it: a cvar added later with a clamp, preset or status of the engine's joins the
// walk by its class.
TEST(TrustWalk, EveryValueTheServerSetsStaysItsOwnThroughTheEnginesWrites)
{
    std::string skipped;
    if (RanInAFreshProcess("EveryValueTheServerSetsStaysItsOwnThroughTheEnginesWrites", skipped)) {
        if (!skipped.empty())
            GTEST_SKIP() << "skipped in a process of its own:\n" << skipped;
        return;
    }
    walk_marks = true;
    TempTree dir("dvtrustmarks");
    ASSERT_TRUE(StartAndWalk(dir, "null")) << dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_TRUE(handed_over.empty()) << "the server's values did not stay its own:" << Joined(handed_over);
}

// The sample's game folder, with the game and player modules where the program started in this
// process finds them: its own folder is the test's.
void WriteSampleLevel(TempTree &dir)
{
    WriteSampleFolder(dir);
    for (const char *module : {"gamex86.so", "player.so"})
        std::filesystem::create_symlink(BuildDir() + "/" + module, dir.Path(module));
}

// The player's pointer rests on "No" of the quit dialog, or on the note over the key rows of
// Settings' Controls tab; then the server gives each of its rows the ends of its range, 0 and 1.
// The player's Enter, clicks, Escape, Alt with the arrows and Ctrl, the mouse, the wheel, the pad's
// buttons and W after them select and bind what they do with no server, and two clicks a second
// apart and a light touch of a trigger make the keys they make with none.
TEST(TrustWalk, NoServerValueChangesWhatThePlayersKeysSelect)
{
    std::string skipped;
    if (RanInAFreshProcess("NoServerValueChangesWhatThePlayersKeysSelect", skipped)) {
        if (!skipped.empty())
            GTEST_SKIP() << "skipped in a process of its own:\n" << skipped;
        return;
    }
    walk_hand = true;
    TempTree dir("dvtrusthand");
    WriteSampleLevel(dir);
    // A window wide enough for the menus' rail.
    ASSERT_TRUE(StartAndWalk(dir, "null", {"+set", "r_mode", "14", "+map", "sample"}))
        << dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_TRUE(walk_trouble.empty()) << "without a server's value:\n" << walk_trouble;
    EXPECT_TRUE(hand_changes.empty()) << "server values changed what the player's keys do:" << Joined(hand_changes);
}

// Each server row on the sample level, the server giving it each of its values in turn, one a server
// frame, for ten seconds of frames of the engine's clock: the engine prints outside the server's
// print bound no more than it does with no server value.
TEST(TrustWalk, WhatAServersValuesMakeTheEnginePrintStaysWithinItsBound)
{
    std::string skipped;
    if (RanInAFreshProcess("WhatAServersValuesMakeTheEnginePrintStaysWithinItsBound", skipped)) {
        if (!skipped.empty())
            GTEST_SKIP() << "skipped in a process of its own:\n" << skipped;
        return;
    }
    walk_prints = true;
    TempTree dir("dvtrustprints");
    WriteSampleLevel(dir);
    ASSERT_TRUE(StartAndWalk(dir, "null", {"+map", "sample"})) << dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_TRUE(walk_trouble.empty()) << walk_trouble;
    EXPECT_TRUE(unbounded_prints.empty()) << "server values made the engine print outside the server's bound:"
                                          << Joined(unbounded_prints);
}

ProcessResult RunDravik(TempTree &dir, const std::vector<std::string> &extra)
{
    std::vector<std::string> args = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip",
                                     "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::remove(dir.Path("home/DRAVIK/stdout.txt").c_str());
    std::remove(dir.Path("home/DRAVIK/stderr.txt").c_str());
    ProcessResult r = RunProcess(BuildDir() + "/Dravik", args, dir.root(), 300);
    r.output += dir.ReadFile("home/DRAVIK/stdout.txt") + dir.ReadFile("home/DRAVIK/stderr.txt");
    return r;
}

// The names "cvarlist" printed: its rows end in the name after the flag columns.
std::vector<std::string> CvarNames(const std::string &out)
{
    std::vector<std::string> names;
    size_t from = out.find("CVARLIST BEGIN"), to = out.find("CVARLIST END");
    std::istringstream lines(out.substr(from, to - from));
    for (std::string line; std::getline(lines, line);) {
        size_t quote = line.find(" \"");
        if (quote == std::string::npos)
            continue;
        size_t start = line.rfind(' ', quote - 1);
        std::string name = line.substr(start == std::string::npos ? 0 : start + 1, quote - start - 1);
        if (!name.empty() && !PlayerWalkSkips(name))
            names.push_back(name);
    }
    return names;
}

// The same walk as a process on the sample level: the listen server, the game, the client's view,
// movement, prediction, sound, effects, the console and the menus run frames with every cvar at each
// extreme.
TEST(TrustWalk, EveryCvarAtTheExtremesOnALevel)
{
    TempTree dir("dvnumbers");
    WriteSampleFolder(dir);
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    ProcessResult listed = RunDravik(dir, {"+map", "sample", "+wait", "+wait", "+echo", "CVARLIST BEGIN",
                                           "+cvarlist", "+echo", "CVARLIST END", "+quit"});
    ASSERT_EQ(listed.status, 0) << listed.output;
    ASSERT_NE(listed.output.find("CVARLIST END"), std::string::npos) << listed.output;
    std::vector<std::string> names = CvarNames(listed.output);
    ASSERT_GT(names.size(), 300u) << listed.output;

    // One script per value, each running the next: together they would not fit the command buffer.
    for (int v = 0; v < 3; v++) {
        std::string script;
        for (const std::string &name : names)
            script += "set " + name + " " + EXTREMES[v] + "\n";
        // The effects, the console (open, closed, open), the main menu and the scoreboard drawn,
        // the player moving, turning and firing, a demo, a screenshot and a save written, and
        // numbers typed to a command.
        script += "dv_fxselftest\ndv_fxmeatdemo\ntoggleconsole\nmenu main\n+forward\n+attack\n+left\n+lookup\n"
                  "+moveup\nscore 1\nmenuoff\nrecord walk\nscreenshot\nsave walk\nsizeup\nviewpos\nsv_setpos";
        for (int i = 0; i < 5; i++)
            script += std::string(" ") + EXTREMES[v];
        script += "\n";
        // Frames through the command buffer, then through the menus' step counter, which scripts
        // time their steps with.
        for (int i = 0; i < 20; i++)
            script += "wait\n";
        script += std::string("dv_after 2 echo FRAMES RAN WITH ") + EXTREMES[v] + "\n";
        script += v < 2 ? "dv_after 3 exec numbers" + std::to_string(v + 1) + ".cfg\n" : std::string("dv_after 3 quit\n");
        dir.WriteFile("base/numbers" + std::to_string(v) + ".cfg", script);
    }
    ProcessResult r = RunDravik(dir, {"+map", "sample", "+wait", "+wait", "+exec", "numbers0.cfg"});
    EXPECT_EQ(r.status, 0) << r.output.substr(r.output.size() > 6000 ? r.output.size() - 6000 : 0);
    for (const char *value : EXTREMES)
        EXPECT_NE(r.output.find(std::string("FRAMES RAN WITH ") + value), std::string::npos) << value;
    EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output.substr(r.output.find("runtime error"), 3000);
    EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos)
        << r.output.substr(r.output.find("AddressSanitizer"), 3000);
}

}  // namespace
