// What text from a server may run or set: the declared classes that matter most, and how the
// command and cvar layers refuse the rest with a printed line.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/trust.h"
#include "core/zone.h"
#include "support/capture.h"

namespace {

std::vector<std::string> ran;
std::vector<std::string> forwarded;
int server_state;

void Record_f(void) { ran.push_back(Cmd_Argv(0)); }
// A command of the server class that sets the cvar its arguments name, as a menu row does.
void SetsNamed_f(void) { Cvar_SetNamed(Cmd_Argv(1), Cmd_Argv(2)); }
void Forward(void) { forwarded.push_back(Cmd_Args()); }
int ServerState(void) { return server_state; }

// The engine's clock stands still for these tests: the server's share of a pass ends by its lines
// and expansions alone, however slowly a loaded or emulated machine runs them.
int64_t StillClock(void) { return 1000; }

class Trust : public testing::Test {
protected:
    void SetUp() override
    {
        Sys_SetClockSource(StillClock);
        static bool once = [] {
            Cmd_Init();
            // Stand-ins under engine names of both classes, one the table lacks, and one a module adds.
            for (const char *name : {"wipe", "quit", "vid_restart", "bind", "dv_delay", "record", "undeclared_cmd"})
                Cmd_AddCommand(name, Record_f);
            Cmd_AddModuleCommand("module_cmd", Record_f);
            Cmd_AddModuleCommand("snd_restart", Record_f);  // the table still wins for a module
            Cmd_AddCommand("forwarded_stub", nullptr);
            Cmd_AddModuleCommand("sets_named", SetsNamed_f);
            return true;
        }();
        (void)once;
        Cvar_Init();
        Cbuf_Init();
        Cmd_SetForwardHandler(Forward);
        Cvar_SetServerStateQuery(ServerState);
        server_state = 0;
        ran.clear();
        forwarded.clear();
    }
    void TearDown() override
    {
        Sys_SetClockSource(nullptr);
        Cmd_FreeAliases();
        Cvar_Shutdown();
        Cvar_SetServerStateQuery(nullptr);
        Cmd_SetForwardHandler(nullptr);
    }
    // The server's text runs whole, over as many passes as its share of each takes.
    static void FromServer(const std::string &text)
    {
        Cbuf_AddServerText(text.c_str());
        Cbuf_Execute();
        for (int pass = 0; pass < SERVER_PENDING_PASSES_MAX && Cbuf_ServerLength() > 0; pass++)
            Cbuf_Execute();
    }
    static void Local(const std::string &text)
    {
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    }
};

TEST(TrustTable, TheClassesThatMatterMost)
{
    struct Row {
        const char *name;
        TrustClass trust;
    };
    const Row commands[] = {
        {"wipe", TRUST_LOCAL},       {"save", TRUST_LOCAL},         {"newsave", TRUST_LOCAL},
        {"quicksave", TRUST_LOCAL},  {"load", TRUST_LOCAL},         {"quickload", TRUST_LOCAL},
        {"dv_savecheck", TRUST_LOCAL}, {"saveconfig", TRUST_LOCAL}, {"savekeys", TRUST_LOCAL},
        {"vid_restart", TRUST_LOCAL}, {"snd_restart", TRUST_LOCAL}, {"quit", TRUST_LOCAL},
        {"QUIT", TRUST_LOCAL},       {"exit", TRUST_LOCAL},         {"error", TRUST_LOCAL},
        {"dv_crashtest", TRUST_LOCAL}, {"bind", TRUST_LOCAL},       {"unbindall", TRUST_LOCAL},
        {"setenv", TRUST_LOCAL},     {"packet", TRUST_LOCAL},       {"rcon", TRUST_LOCAL},
        {"connect", TRUST_LOCAL},    {"dv_delay", TRUST_LOCAL},     {"cl_dvkey", TRUST_LOCAL},
        {"map", TRUST_LOCAL},        {"cmd", TRUST_SERVER},         {"echo", TRUST_SERVER},
        {"set", TRUST_SERVER},       {"alias", TRUST_SERVER},       {"exec", TRUST_SERVER},
        {"reconnect", TRUST_SERVER}, {"changing", TRUST_SERVER},    {"precache", TRUST_SERVER},
        {"record", TRUST_SERVER},    {"screenshot", TRUST_SERVER},  {"condump", TRUST_SERVER},
        {"+attack", TRUST_SERVER},   {"no_such_command", TRUST_UNDECLARED}, {"dv_menushot", TRUST_LOCAL},
        {"dvshot", TRUST_LOCAL},     {"select", TRUST_SERVER},      {"dv_menutab", TRUST_LOCAL},
        {"timerefresh", TRUST_LOCAL}, {"cvarlist", TRUST_LOCAL},    {"dv_fxselftest", TRUST_LOCAL},
        {"reloadall", TRUST_LOCAL},  {"cpuid", TRUST_LOCAL},        {"skins", TRUST_SERVER},
    };
    for (const Row &r : commands)
        EXPECT_EQ(Trust_CommandClass(r.name), r.trust) << r.name;
    const Row cvars[] = {
        {"vid_renderer", TRUST_LOCAL}, {"snd_dll", TRUST_LOCAL},        {"s_dv_wavefile", TRUST_LOCAL},
        {"s_dv_device", TRUST_LOCAL},  {"logfile", TRUST_LOCAL},        {"cl_dvexecactive", TRUST_LOCAL},
        {"cl_dvshotprefix", TRUST_LOCAL}, {"game", TRUST_LOCAL},        {"basedir", TRUST_LOCAL},
        {"allow_download", TRUST_LOCAL}, {"rcon_password", TRUST_LOCAL}, {"cheats", TRUST_LISTEN},
        {"crosshair", TRUST_SERVER},   {"cl_maxfps", TRUST_SERVER},     {"Vid_Renderer", TRUST_UNDECLARED},
        {"s_volume", TRUST_LOCAL},     {"s_dv_gain", TRUST_LOCAL},      {"s_dv_limiter", TRUST_LOCAL},
        {"s_dv_rate", TRUST_LOCAL},    {"s_dv_debug", TRUST_LOCAL},    {"r_vsync", TRUST_LOCAL},
        {"public", TRUST_LISTEN},      {"filterban", TRUST_LISTEN},     {"timeout", TRUST_LISTEN},
        {"sv_maplist", TRUST_LISTEN},  {"maxclients", TRUST_LISTEN},    {"cl_timeout", TRUST_SERVER},
        {"deathmatch", TRUST_SERVER},  {"timescale", TRUST_LISTEN},     {"menu_srvaddr", TRUST_LOCAL},
        {"menu_address", TRUST_LOCAL}, {"fixedtime", TRUST_LISTEN},    {"timedemo", TRUST_LOCAL},
        {"cl_async", TRUST_LOCAL},     {"busywait", TRUST_LOCAL},       {"vid_displayrefreshrate", TRUST_LOCAL},
        {"host_speeds", TRUST_LOCAL},  {"developer", TRUST_LOCAL},
        {"menu_mouse_x", TRUST_LOCAL}, {"menu_mouse_y", TRUST_LOCAL},  {"in_grab", TRUST_LOCAL},
        // Where the player's keys, buttons and pointer go and what they select
        {"m_cursor_speed", TRUST_LOCAL}, {"m_cursor_accel", TRUST_LOCAL}, {"m_doublespeed", TRUST_LOCAL},
        {"joy_confirm", TRUST_LOCAL},  {"menu_gamepad", TRUST_LOCAL},  {"m_sensitivity_wheel", TRUST_LOCAL},
        {"ui_scale", TRUST_LOCAL},     {"sensitivity", TRUST_SERVER},  {"m_invert_y", TRUST_SERVER},
        // Prints of every frame
        {"cl_showfps", TRUST_LOCAL},   {"cl_showlocation", TRUST_LOCAL}, {"cl_dvshowframe", TRUST_LOCAL},
        {"dv_entdump", TRUST_LOCAL},   {"cl_showspeed", TRUST_SERVER},
    };
    for (const Row &r : cvars)
        EXPECT_EQ(Trust_CvarClass(r.name), r.trust) << r.name;
}

TEST_F(Trust, ServerTextRunsOnlyWhatMayRunFromIt)
{
    PrintCapture cap;
    FromServer("wipe mysave\nQuit\nvid_restart\nbind w quit\ndv_delay 0 wipe mysave\nundeclared_cmd\n");
    EXPECT_TRUE(ran.empty());
    for (const char *name : {"wipe", "quit", "vid_restart", "bind", "dv_delay", "undeclared_cmd"})
        EXPECT_NE(cap.text().find(std::string("\"") + name + "\" refused: the server may not run it\n"),
                  std::string::npos)
            << cap.text();

    FromServer("record demo1\nmodule_cmd\nsnd_restart\nforwarded_stub a b\n");
    EXPECT_EQ(ran, (std::vector<std::string>{"record", "module_cmd"}));
    EXPECT_EQ(forwarded, (std::vector<std::string>{"forwarded_stub a b"}));

    ran.clear();
    Local("wipe mysave\nquit\nsnd_restart\n");  // the player's own console runs them all
    EXPECT_EQ(ran, (std::vector<std::string>{"wipe", "quit", "snd_restart"}));
}

// What a server defines or reaches through an alias or another command still runs as its text.
TEST_F(Trust, AliasesKeepTheServerMark)
{
    Local("alias mine \"wipe mysave\"\n");
    FromServer("alias theirs \"quit\"\ntheirs\nmine\n");
    EXPECT_TRUE(ran.empty());
    Local("theirs\n");  // defined by the server: runs as server text whoever calls it
    EXPECT_TRUE(ran.empty());
    Local("mine\n");
    EXPECT_EQ(ran, (std::vector<std::string>{"wipe"}));
}

TEST_F(Trust, EveryFormOfSetIsRefusedForALocalCvar)
{
    Cvar_GetInternal("vid_renderer", "gl3", CVAR_ARCHIVE);
    Cvar_GetInternal("s_dv_wavefile", "", 0);
    const char *lines[] = {
        "set vid_renderer gles3", "set vid_renderer gles3 u", "sset vid_renderer gles3", "zero vid_renderer",
        "add vid_renderer 1",     "or vid_renderer 1",        "xor vid_renderer 1",     "and vid_renderer 0",
        "vid_renderer gles3",     "set s_dv_wavefile x.wav",  "set logfile 1",
    };
    for (const char *line : lines) {
        PrintCapture cap;
        FromServer(std::string(line) + "\n");
        EXPECT_NE(cap.text().find("\" refused: the server may not set it\n"), std::string::npos) << line;
        EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "gl3") << line;
    }
    EXPECT_STREQ(Cvar_VariableString("s_dv_wavefile"), "");
    EXPECT_EQ(Cvar_FindVar("logfile"), nullptr);  // not even created

    Cvar_Set("vid_renderer", "null");
    FromServer("dv_resetcvars vid_renderer\n");
    EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "null");
    Local("vid_renderer gles3\n");
    EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "gles3");
}

TEST_F(Trust, ACommandThatSetsANamedCvarMeetsTheClassOfTheName)
{
    Cvar_GetInternal("vid_renderer", "gl3", CVAR_ARCHIVE);
    Cvar_GetInternal("crosshair", "0", CVAR_ARCHIVE);
    PrintCapture cap;
    FromServer("sets_named vid_renderer gles3\nsets_named crosshair 2\nsets_named logfile 1\n");
    EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "gl3");
    EXPECT_STREQ(Cvar_VariableString("crosshair"), "2");
    EXPECT_EQ(Cvar_FindVar("logfile"), nullptr);
    EXPECT_EQ(cap.text(), "\"vid_renderer\" refused: the server may not set it\n"
                          "\"logfile\" refused: the server may not set it\n");
    // Through an alias the server defined, run later by the player's own text: still its class.
    FromServer("alias later \"sets_named vid_renderer gles3\"\n");
    Local("later\n");
    EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "gl3");
    Local("sets_named vid_renderer gles3\n");
    EXPECT_STREQ(Cvar_VariableString("vid_renderer"), "gles3");
}

// Files a server may ask for are a few per connection; the player's own console is not counted,
// nor is a refused name.
TEST_F(Trust, ServerFileCommandsAreBoundedPerConnection)
{
    const size_t bound = SERVER_FILES_PER_CONNECTION;
    const std::string refusal = "\"record\" refused: the server has asked for " + std::to_string(bound) +
                                " files on this connection\n";
    Cmd_NewConnection();
    PrintCapture cap;
    FromServer("record \"a\x01" "b\"\n");  // quoted, the byte stays in the word
    EXPECT_EQ(cap.text(), "\"record\" refused: a control character in the file name\n");
    cap.clear();
    for (size_t i = 0; i < bound + 2; i++)
        FromServer("record demo" + std::to_string(i) + "\n");
    EXPECT_EQ(ran.size(), bound);
    EXPECT_EQ(cap.text(), refusal + refusal);
    Local("record mine\n");
    EXPECT_EQ(ran.size(), bound + 1);
    Cmd_NewConnection();
    FromServer("record next\n");
    EXPECT_EQ(ran.size(), bound + 2);
    Cmd_NewConnection();
}

TEST_F(Trust, CvarsTheServerMaySet)
{
    Cvar_GetInternal("crosshair", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("undeclared_engine_cvar", "0", 0);
    Cvar_GetInternal("fov", "90", CVAR_USERINFO);
    Cvar_GetFromModule("game_module_cvar", "0", 0, nullptr);
    PrintCapture cap;
    FromServer("set crosshair 2\nfov 100\nset game_module_cvar 1\nset brand_new 5\nundeclared_engine_cvar 1\n");
    EXPECT_STREQ(Cvar_VariableString("crosshair"), "2");
    EXPECT_STREQ(Cvar_VariableString("fov"), "100");
    EXPECT_STREQ(Cvar_VariableString("game_module_cvar"), "1");
    EXPECT_STREQ(Cvar_VariableString("brand_new"), "5");
    // A cvar the engine made without a decision is refused, not guessed.
    EXPECT_STREQ(Cvar_VariableString("undeclared_engine_cvar"), "0");
    EXPECT_EQ(cap.text(), "\"undeclared_engine_cvar\" refused: the server may not set it\n");
}

// Cheats and the settings of the player's own listen server: a remote server's text may not set
// them, whatever flags the cvar carries; the text of our own running server may.
TEST_F(Trust, ListenServerSettingsOnlyWhileOurOwnServerRuns)
{
    const char *const names[] = {"cheats", "public", "filterban", "timeout", "sv_maplist", "hostname"};
    for (const char *name : names)
        Cvar_GetInternal(name, "0", CVAR_SERVERINFO);
    for (const char *name : names) {
        PrintCapture cap;
        FromServer(std::string("set ") + name + " 1\n");
        EXPECT_STREQ(Cvar_VariableString(name), "0") << name;
        EXPECT_EQ(cap.text(), std::string("\"") + name + "\" refused: the server may not set it\n");
    }
    server_state = 2;
    for (const char *name : names) {
        FromServer(std::string("set ") + name + " 1\n");
        EXPECT_STREQ(Cvar_VariableString(name), "1") << name;
    }
}

TEST_F(Trust, ServerNumbersAreHeldToTheirRange)
{
    for (const char *name :
         {"r_lightlevel", "cl_run", "cl_obit_filter", "cl_maxfps", "viewsize", "scr_conspeed", "joy_sensitivity"})
        Cvar_GetInternal(name, "0", 0);
    for (const char *name : {"fov", "hand", "msg", "rate"})
        Cvar_GetInternal(name, "1", CVAR_ARCHIVE | CVAR_USERINFO);
    Cvar_GetInternal("crosshair", "0", CVAR_ARCHIVE | CVAR_INTEGER);
    Cvar_GetFromModule("game_module_cvar", "0", 0, nullptr);
    struct Case {
        const char *name, *value, *expect;
    } cases[] = {
        {"r_lightlevel", "1e30", "255"}, {"r_lightlevel", "-1e30", "0"},  {"r_lightlevel", "100.5", "100.5"},
        {"cl_run", "1e30", "1"},         {"cl_obit_filter", "inf", "65535"}, {"crosshair", "1e30", "3"},
        {"cl_maxfps", "1e30", "250"},    {"cl_maxfps", "0.000001", "30"}, {"viewsize", "10", "40"},
        // What the engine accepts: the stick presets; the console's slide no slower than by default
        {"scr_conspeed", "0", "3"},      {"joy_sensitivity", "9", "8"},
        {"game_module_cvar", "1e30", "1e30"},  // the game's own: no row, no range
        {"fov", "1e30", "179"},          {"fov", "0", "1"},               {"hand", "-1e30", "0"},
        {"msg", "1e30", "3"},            {"rate", "1e30", "15000"},        {"rate", "0", "100"},
    };
    for (const Case &c : cases) {
        FromServer(std::string("set ") + c.name + " " + c.value + "\n");
        EXPECT_STREQ(Cvar_VariableString(c.name), c.expect) << c.name << " " << c.value;
    }
    // What is not a number is refused with the usual line; the player's own text is not bounded.
    Local("set r_lightlevel 7\n");
    PrintCapture cap;
    FromServer("set r_lightlevel nan\nset viewsize -nan\n");
    EXPECT_STREQ(Cvar_VariableString("r_lightlevel"), "7");
    EXPECT_EQ(cap.text(), "\"r_lightlevel\" refused: the server may not set it\n"
                          "\"viewsize\" refused: the server may not set it\n");
    Local("set r_lightlevel 1e30\n");
    EXPECT_STREQ(Cvar_VariableString("r_lightlevel"), "1e30");
}

TEST_F(Trust, ServerValuesLastOnlyForTheConnection)
{
    Cvar_GetInternal("m_pitch", "0.022", CVAR_ARCHIVE);
    Cvar *crosshair = Cvar_GetInternal("crosshair", "0", CVAR_ARCHIVE);
    Cvar *viewsize = Cvar_GetInternal("viewsize", "100", CVAR_ARCHIVE);
    Cvar *clTimeout = Cvar_GetInternal("cl_timeout", "120", 0);
    Cvar *timescale = Cvar_GetInternal("timescale", "1", 0);
    Local("m_pitch 0.03\nset crosshair 3\ncl_timeout 30\n");
    FromServer("m_pitch -0.022\nset m_pitch -0.5\nset crosshair 0 u\nset new_userinfo 1 u\n"
               "set cl_timeout 0\nset timescale 100\nset cl_timeout 5\n");
    EXPECT_STREQ(Cvar_VariableString("m_pitch"), "-0.5");
    EXPECT_STREQ(Cvar_ArchiveValue(Cvar_FindVar("m_pitch")), "0.03");  // the first server set noted it
    EXPECT_STREQ(clTimeout->string, "5");
    // The server's flag letter sets the value only; a cvar it makes may carry the letter.
    EXPECT_STREQ(crosshair->string, "0");
    EXPECT_EQ(crosshair->flags, CVAR_ARCHIVE);
    EXPECT_STREQ(Cvar_ArchiveValue(crosshair), "3");
    EXPECT_EQ(Cvar_FindVar("new_userinfo")->flags, CVAR_USERINFO);
    // The player's own set while connected is the value to keep.
    FromServer("viewsize 50\n");
    Local("viewsize 70\n");
    EXPECT_STREQ(Cvar_ArchiveValue(viewsize), "70");
    Cvar_ClearUserinfoModified();
    Cvar_RestorePlayerValues();
    EXPECT_STREQ(Cvar_VariableString("m_pitch"), "0.03");
    EXPECT_STREQ(crosshair->string, "3");
    EXPECT_STREQ(viewsize->string, "70");
    EXPECT_STREQ(Cvar_ArchiveValue(crosshair), "3");
    // Archived or not, every value the server set ends with the connection.
    EXPECT_STREQ(clTimeout->string, "30");
    EXPECT_STREQ(timescale->string, "1");
    EXPECT_FLOAT_EQ(timescale->value, 1);
    // What the server made is gone, and the next userinfo goes without it.
    EXPECT_EQ(Cvar_FindVar("new_userinfo"), nullptr);
    EXPECT_TRUE(Cvar_UserinfoModified());
    EXPECT_EQ(std::string(Cvar_Userinfo()).find("new_userinfo"), std::string::npos);
}

// A cvar the server made and something registered meanwhile stays, with its registered default;
// one the player set meanwhile stays with the player's value.
TEST_F(Trust, ServerMadeCvarsRegisteredOrSetByThePlayerStay)
{
    FromServer("set made_then_registered 5\nset made_then_mine 5\nset made_only 5\n");
    Cvar *registered = Cvar_GetFromModule("made_then_registered", "2", 0, nullptr);
    EXPECT_STREQ(registered->string, "5");  // a registration keeps the current value
    Local("made_then_mine 7\n");
    int before = Cvar_Count();
    Cvar_RestorePlayerValues();
    EXPECT_EQ(Cvar_FindVar("made_then_registered"), registered);
    EXPECT_STREQ(registered->string, "2");
    EXPECT_STREQ(Cvar_VariableString("made_then_mine"), "7");
    EXPECT_EQ(Cvar_FindVar("made_only"), nullptr);
    EXPECT_EQ(Cvar_Count(), before - 1);
    // The name is free: a later registration starts from its own default.
    EXPECT_STREQ(Cvar_GetInternal("made_only", "1", 0)->string, "1");
}

// The end of a connection may come while the server's own text runs ("reconnect"): the player's
// values come back and stay back, nothing of the restore counts as the server's.
TEST_F(Trust, ARestoreInsideServerTextIsThePlayers)
{
    static bool added = [] {
        Cmd_AddModuleCommand("ends_connection", [] { Cvar_RestorePlayerValues(); });
        return true;
    }();
    (void)added;
    Cvar *clTimeout = Cvar_GetInternal("cl_timeout", "120", 0);
    Cvar *lightlevel = Cvar_GetInternal("r_lightlevel", "0", 0);
    Local("set r_lightlevel 1000\n");  // beyond what a server may give: the restore does not clamp it
    FromServer("set cl_timeout 0\nset r_lightlevel 3\nends_connection\n");
    EXPECT_STREQ(clTimeout->string, "120");
    EXPECT_STREQ(lightlevel->string, "1000");
    FromServer("set cl_timeout 7\n");
    Cvar_RestorePlayerValues();
    EXPECT_STREQ(clTimeout->string, "120");
}

// The game type the serverdata gives sets deathmatch for the connection only: the player's next
// local game is not made a deathmatch by a remote server.
TEST_F(Trust, AConnectionsValueEndsWithIt)
{
    Cvar *deathmatch = Cvar_GetInternal("deathmatch", "0", CVAR_LATCH);
    Cvar_SetForConnection("deathmatch", "1");
    EXPECT_STREQ(deathmatch->string, "1");
    EXPECT_STREQ(Cvar_SetForConnection("brand_new_from_connection", "4")->string, "4");
    Cvar_RestorePlayerValues();
    EXPECT_STREQ(deathmatch->string, "0");
    EXPECT_EQ(Cvar_FindVar("brand_new_from_connection"), nullptr);
    // The player's own choice during the connection is kept.
    Cvar_SetForConnection("deathmatch", "1");
    Local("deathmatch 2\n");
    Cvar_RestorePlayerValues();
    EXPECT_STREQ(deathmatch->string, "2");
}

// What the server sent and has not run yet ends with the connection too, the text a map change
// set aside included; the player's own pending text still runs.
TEST_F(Trust, TheEndOfTheConnectionDropsTheServersPendingText)
{
    Cvar *clTimeout = Cvar_GetInternal("cl_timeout", "120", 0);
    Cbuf_AddServerText("set cl_timeout 1\n");
    Cbuf_SaveDeferred();
    Cbuf_AddServerText("wait\nset cl_timeout 0\n");
    Cbuf_AddText("set mine 1\n");
    Cbuf_Execute();  // up to the wait
    Cbuf_DropServerText();
    Cbuf_RestoreDeferred();
    Cbuf_Execute();
    EXPECT_STREQ(clTimeout->string, "120");
    EXPECT_STREQ(Cvar_VariableString("mine"), "1");
    EXPECT_EQ(Cbuf_Length(), 0);
}

// A server's aliases end with its connection: those that replaced the player's give them back
// (whatever the case they were defined in), the rest are gone; the player's own definition while
// connected stays. Names like a command or a cvar are refused, and "alias" marks the server's.
TEST_F(Trust, ServerAliasesEndWithTheConnection)
{
    Cvar *fov = Cvar_GetInternal("fov", "90", CVAR_USERINFO);
    Local("alias start \"wipe start\"\nalias +scores \"wipe scores\"\nalias myauto \"wipe auto\"\n");
    PrintCapture cap;
    FromServer("alias start quit\nalias +scores quit\nalias Myauto quit\nalias FOV quit\nalias Bind quit\n"
               "alias theirs quit\nalias later quit\n");
    const std::string refused = " refused: the server may not name an alias like a command or a cvar\n";
    EXPECT_EQ(cap.text(), "alias FOV" + refused + "alias Bind" + refused);
    Local("alias later \"wipe later\"\nstart\n+scores\nmyauto\ntheirs\nlater\n");
    EXPECT_EQ(ran, std::vector<std::string>{"wipe"});  // only the player's own "later" reached it
    cap.clear();
    Local("alias\n");
    EXPECT_EQ(cap.text(), "Current alias commands:\nlater : wipe later\n\n[server] theirs : quit\n\n"
                          "[server] Myauto : quit\n\n[server] +scores : quit\n\n[server] start : quit\n\n");

    Cmd_DropServerAliases();
    ran.clear();
    forwarded.clear();
    Local("start\n+scores\nmyauto\ntheirs\nfov 50\n");
    EXPECT_EQ(ran, (std::vector<std::string>{"wipe", "wipe", "wipe"}));
    EXPECT_EQ(forwarded, std::vector<std::string>{""});  // "theirs" is no alias any more
    EXPECT_STREQ(fov->string, "50");
    cap.clear();
    Local("alias\n");
    EXPECT_EQ(cap.text(), "Current alias commands:\nlater : wipe later\n\nmyauto : wipe auto\n\n"
                          "+scores : wipe scores\n\nstart : wipe start\n\n");
}

// A connection makes at most its bound of cvars: the excess is refused with one line, however
// many attempts, through "set" and its flag letter alike; its end frees the bound again.
TEST_F(Trust, ServerMadeCvarsAreBoundedPerConnection)
{
    const int bound = SERVER_CVARS_PER_CONNECTION;
    const int before = Cvar_Count();
    std::string text;
    for (int i = 0; i < bound + 3; i++)
        text += "set made" + std::to_string(i) + " 1\n";
    PrintCapture cap;
    FromServer(text + "set flagged 1 u\n");
    EXPECT_EQ(cap.text(), "\"made" + std::to_string(bound) + "\" refused: the server has made " +
                              std::to_string(bound) + " cvars on this connection, and makes no more\n");
    EXPECT_EQ(Cvar_Count(), before + bound);
    EXPECT_EQ(Cvar_FindVar("flagged"), nullptr);
    FromServer("set made0 2\n");  // what it made it may still set
    EXPECT_STREQ(Cvar_VariableString("made0"), "2");
    Local("set mine 1\n");  // the player's own are not counted
    EXPECT_STREQ(Cvar_VariableString("mine"), "1");

    Cvar_RestorePlayerValues();
    EXPECT_EQ(Cvar_Count(), before + 1);
    EXPECT_EQ(Cvar_FindVar("made0"), nullptr);
    cap.clear();
    FromServer("set made_next 1\n");
    EXPECT_STREQ(Cvar_VariableString("made_next"), "1");
    EXPECT_EQ(cap.text(), "");
}

// What the server made is freed at the end of the connection, however many connections it makes
// them on; one that something outside its text took hold of meanwhile stays as the player's: a
// lookup through the getters, or a set that returns it (a module's table), as a registration does.
TEST_F(Trust, ServerMadeCvarsAreFreedUnlessSomethingHoldsThem)
{
    static bool added = [] {
        Cmd_AddModuleCommand("module_sets", [] { Cvar_SetFromModule(Cmd_Argv(1), "9"); });
        return true;
    }();
    (void)added;
    const std::string made = "set made 1\nset made_u 2 u\nset made_" + std::string(400, 'n') + " " +
                             std::string(400, 'v') + "\n";
    FromServer(made);
    Cvar_RestorePlayerValues();
    const int count = Cvar_Count();
    const int blocks = Z_BlockCount();
    for (int connection = 0; connection < 20; connection++) {
        FromServer(made);
        Cvar_RestorePlayerValues();
    }
    EXPECT_EQ(Cvar_Count(), count);
    EXPECT_EQ(Z_BlockCount(), blocks);

    FromServer("set looked_up 5\nset module_set 5\nmodule_sets module_set\nset free_again 5\n");
    Cvar *lookedUp = Cvar_GetInternal("looked_up", nullptr, 0);
    ASSERT_NE(lookedUp, nullptr);
    Cvar_RestorePlayerValues();
    EXPECT_EQ(Cvar_FindVar("looked_up"), lookedUp);
    EXPECT_STREQ(lookedUp->string, "");  // nothing of the server's value stays
    ASSERT_NE(Cvar_FindVar("module_set"), nullptr);
    EXPECT_STREQ(Cvar_VariableString("module_set"), "");
    EXPECT_EQ(Cvar_FindVar("free_again"), nullptr);
}

// A cvar without a visible character in its name would list as no name at all: server text may
// not make one, by any of the set family.
TEST_F(Trust, ServerTextMakesNoCvarWithoutAName)
{
    const int before = Cvar_Count();
    for (const char *line : {"set \"\" 1\n", "set \" \" 1\n", "set \"\t \" 1 u\n", "sset \"  \" a b\n",
                             "zero \"\"\n", "add \" \" 1\n"}) {
        PrintCapture cap;
        FromServer(line);
        EXPECT_NE(cap.text().find("refused: the server may not make a cvar without a name\n"), std::string::npos)
            << line << cap.text();
    }
    EXPECT_EQ(Cvar_Count(), before);
    FromServer("set \"name \" 1\n");  // a name with a visible character is a name
    EXPECT_EQ(Cvar_Count(), before + 1);
}

// A connection takes at most its bound of aliases, new ones and the player's alike: the excess is
// refused with one line, what it holds it may still redefine, and its end frees the bound again.
TEST_F(Trust, ServerAliasesAreBoundedPerConnection)
{
    Local("alias mine \"wipe mine\"\n");
    std::string text;
    for (int i = 0; i < SERVER_ALIASES_PER_CONNECTION; i++)
        text += "alias theirs" + std::to_string(i) + " quit\n";
    PrintCapture cap;
    FromServer(text + "alias past quit\nalias mine quit\nalias theirs0 module_cmd\n");
    EXPECT_EQ(cap.text(), "alias past refused: the server has defined " +
                              std::to_string(SERVER_ALIASES_PER_CONNECTION) +
                              " aliases on this connection, and defines no more\n");
    Local("mine\ntheirs0\npast\n");
    EXPECT_EQ(ran, (std::vector<std::string>{"wipe", "module_cmd"}));
    EXPECT_EQ(forwarded, std::vector<std::string>{""});  // "past" is no alias

    Cmd_DropServerAliases();
    cap.clear();
    FromServer("alias past quit\nalias mine quit\n");
    EXPECT_EQ(cap.text(), "");
    Cmd_DropServerAliases();
    ran.clear();
    Local("mine\n");
    EXPECT_EQ(ran, std::vector<std::string>{"wipe"});
}

// A value is the server's from its text's or its connection's set, or from another host's words,
// until the player sets it (the engine's own write keeps it so); another host's words outlive the
// connection.
TEST_F(Trust, AValueIsServerWrittenUntilThePlayerSetsIt)
{
    Cvar_GetInternal("cl_timeout", "120", 0);
    Cvar_GetInternal("deathmatch", "0", 0);
    Local("set mine 1\n");
    FromServer("set cl_timeout 30\nset made 1\n");
    Cvar_SetForConnection("deathmatch", "1");
    Cvar_SetFromServer("from_a_reply", "a host's name");
    Cvar_GetFromModule("made", "", 0, nullptr);  // kept from now on; the value is still the server's
    auto written = [](const char *name) { return Cvar_ServerWritten(Cvar_FindVar(name)); };
    for (const char *name : {"cl_timeout", "made", "deathmatch", "from_a_reply"})
        EXPECT_TRUE(written(name)) << name;
    EXPECT_FALSE(written("mine"));
    Local("set cl_timeout 60\n");
    EXPECT_FALSE(written("cl_timeout"));
    Cvar_RestorePlayerValues();
    for (const char *name : {"made", "deathmatch"})
        EXPECT_FALSE(written(name)) << name;
    EXPECT_TRUE(written("from_a_reply"));
    Cvar_Set("from_a_reply", "the engine's");  // the engine's own write moves no mark
    EXPECT_TRUE(written("from_a_reply"));
    Local("set from_a_reply mine\n");
    EXPECT_FALSE(written("from_a_reply"));
}

// Server text's "$" reads the values it made or set and the userinfo, never a secret or another
// of the player's settings, not even through a value of its own that names one; the player's own
// lines read them all.
TEST_F(Trust, ServerTextReadsThroughMacrosOnlyItsOwnValuesAndTheUserinfo)
{
    static std::vector<std::string> read;
    static bool added = [] {
        Cmd_AddModuleCommand("reads", [] {
            read.clear();
            for (int i = 1; i < Cmd_Argc(); i++)
                read.push_back(Cmd_Argv(i));
        });
        return true;
    }();
    (void)added;
    Cvar_GetInternal("cl_timeout", "120", 0);
    Cvar_GetInternal("name", "Player", CVAR_USERINFO);
    Cvar_GetInternal("password", "pw", CVAR_USERINFO);
    Local("set net_socksUsername proxyuser\nset adr0 10.0.0.1\nset rcon_address 10.0.0.2\nset basedir /home/me\n");
    FromServer("set made_here 5\nset cl_timeout 30\nset names_one \"$net_socksUsername\"\n"
               "reads $net_socksUsername $adr0 #rcon_address $basedir $name $password $made_here $cl_timeout "
               "$names_one\n");
    EXPECT_EQ(read, (std::vector<std::string>{"", "", "", "", "Player", "", "5", "30", ""}));
    Local("reads $net_socksUsername #rcon_address $made_here\n");
    EXPECT_EQ(read, (std::vector<std::string>{"proxyuser", "10.0.0.2", "5"}));
}

// A value read through "$" is rescanned with the rights of the value's writer, never more than
// those of the "$" that read it: a server's value naming the player's settings in the player's own
// line reads nothing of them, and neither does a server's line through the player's value.
TEST_F(Trust, AReplacementsOwnMacrosReadWithItsWritersRights)
{
    static std::vector<std::string> read;
    static bool added = [] {
        Cmd_AddModuleCommand("reads_again", [] {
            read.clear();
            for (int i = 1; i < Cmd_Argc(); i++)
                read.push_back(Cmd_Argv(i));
        });
        return true;
    }();
    (void)added;
    Cvar_GetInternal("name", "$adr0", CVAR_USERINFO);
    Local("set adr0 10.1.2.3:27910\nset rcon_address 10.9.9.9:27910\nset my_note \"$adr0\"\n");
    FromServer("set menu_topic \"$adr0 and $rcon_address\"\nset its_own \"$menu_topic\"\n");
    Cvar_SetFromServer("hostname", "$rcon_address");  // another host's words
    Local("reads_again my topic is $menu_topic / $its_own / $hostname / $my_note\n");
    EXPECT_EQ(read, (std::vector<std::string>{"my", "topic", "is", "", "and", "", "/", "", "and", "", "/", "", "/",
                                              "10.1.2.3:27910"}));
    FromServer("reads_again $name\n");
    EXPECT_EQ(read, (std::vector<std::string>{""}));
    Local("reads_again $name\n");
    EXPECT_EQ(read, (std::vector<std::string>{"10.1.2.3:27910"}));
}

// The mark belongs to the value: only a change the player makes moves it, and whose a write is
// is decided where it enters: a line of the player's text, or the player's input on a widget of the
// player's page. A write of the value the cvar holds, a widget writing back what it shows (even
// clamped), and the engine's own write outside those entries (a frame's, or inside a load the
// player's line pumps) keep the player's own value aside for config.cfg and the end of the connection.
TEST_F(Trust, TheMarkMovesOnlyWithAChangeOfThePlayers)
{
    static bool added = [] {
        Cmd_AddModuleCommand("pumps_a_frame", [] {
            CmdPlayerScope frame;  // a frame drawn inside the line: the engine's
            Cvar_Set("sensitivity", "5");
        });
        return true;
    }();
    (void)added;
    struct Row {
        const char *write;
        std::function<void()> run;
        bool keeps;
        const char *after;  // the value once the write is done
    };
    const Row rows[] = {
        {"the player's set of the same value", [] { Local("sensitivity 17\n"); }, true, "17"},
        {"the engine's set of the same value", [] { Cvar_Set("sensitivity", "17"); }, true, "17"},
        {"a full set of the same value", [] { Cvar_FullSet("sensitivity", "17", CVAR_ARCHIVE); }, true, "17"},
        {"a widget's write-back, clamped", [] { CvarShownWrite shown; Cvar_SetValue("sensitivity", 10); }, true,
         "10"},
        {"a widget's write-back of the same value", [] { CvarShownWrite shown; Cvar_Set("sensitivity", "17"); },
         true, "17"},
        {"the engine's change", [] { Cvar_Set("sensitivity", "5"); }, true, "5"},
        {"the engine's full set with a change", [] { Cvar_FullSet("sensitivity", "6", CVAR_ARCHIVE); }, true, "6"},
        {"the engine's change in a frame the player's line pumps", [] { Local("pumps_a_frame\n"); }, true, "5"},
        {"the player's input on a server's widget", [] { CmdInputScope in(true); Cvar_Set("sensitivity", "5"); },
         true, "5"},
        {"the player's change", [] { Local("sensitivity 5\n"); }, false, "5"},
        {"the player's change to the value kept aside", [] { Local("sensitivity 3\n"); }, false, "3"},
        {"the player's input on the player's widget", [] { CmdInputScope in(false); Cvar_Set("sensitivity", "5"); },
         false, "5"},
        {"the player's input, a frame inside it", [] { CmdInputScope in(false); CmdPlayerScope frame;
                                                        Cvar_Set("sensitivity", "5"); }, true, "5"},
    };
    Cvar *var = Cvar_GetInternal("sensitivity", "3", CVAR_ARCHIVE);
    for (const Row &row : rows) {
        Local("sensitivity 3\n");
        FromServer("sensitivity 17\n");
        row.run();
        EXPECT_STREQ(var->string, row.after) << row.write;
        EXPECT_EQ(Cvar_ServerWritten(var), row.keeps) << row.write;
        EXPECT_STREQ(Cvar_ArchiveValue(var), row.keeps ? "3" : row.after) << row.write;
        Cvar_RestorePlayerValues();
        EXPECT_STREQ(var->string, row.keeps ? "3" : row.after) << row.write;
        EXPECT_FALSE(Cvar_ServerWritten(var)) << row.write;
    }
    // Server text inside a widget's write-back writes as the server, as ever.
    Local("sensitivity 3\n");
    {
        CvarShownWrite shown;
        FromServer("sensitivity 12\n");
    }
    EXPECT_STREQ(Cvar_ArchiveValue(var), "3");
    Cvar_RestorePlayerValues();
    EXPECT_STREQ(var->string, "3");
}

// A write the engine derives from values (a clamp of one, a preset or a setting made from them) is
// the server's when any of them is the server's, or when the server's text made it (a command the
// server ran, a callback of its set): the player's own value of the cvar written is kept aside,
// config.cfg keeps it and the end of the connection puts it back. Made from the player's values
// alone, outside server text, it is the player's.
TEST_F(Trust, AWriteDerivedFromAValueIsMadeByTheHandThatWroteIt)
{
    static bool added = [] {
        // The engine reacting inside server text (a callback of the server's set): derived from argv 1.
        Cmd_AddModuleCommand("derives", [] { Cvar_SetDerived(Cvar_FindVar(Cmd_Argv(1)), Cmd_Argv(2), Cmd_Argv(3)); });
        return true;
    }();
    (void)added;
    struct Row {
        const char *write;
        const char *servers;  // the server's text before the derived write ("" for none)
        std::function<void()> run;
        const char *target;
        const char *after;     // the target's value once the write is done
        bool servers_after;    // the target's value is the server's: kept aside, put back at the end
        const char *restored;  // the target's value once the connection ends
    };
    const Row rows[] = {
        {"a clamp of the server's value", "crosshair 2\n",
         [] { Cvar_SetDerived(Cvar_FindVar("crosshair"), "crosshair", "3"); }, "crosshair", "3", true, "1"},
        {"a preset made from the server's value", "joy_sensitivity 8\n",
         [] { Cvar_SetValueDerived(Cvar_FindVar("joy_sensitivity"), "joy_yawspeed", 720); }, "joy_yawspeed", "720",
         true, "123"},
        {"a clamp of the server's value beyond its range: the engine's own value", "crosshair 2\n",
         [] { Cvar_SetDerived(Cvar_FindVar("crosshair"), "crosshair", "1e30"); }, "crosshair", "1e30", true, "1"},
        {"a setting the server's value makes of a cvar the server may not set", "crosshair 2\n",
         [] { Cvar_SetDerived(Cvar_FindVar("crosshair"), "vid_maxfps", "60"); }, "vid_maxfps", "60", true, "0"},
        {"made from the player's value", "",
         [] { Cvar_SetValueDerived(Cvar_FindVar("joy_sensitivity"), "joy_yawspeed", 50); }, "joy_yawspeed", "50",
         false, "50"},
        {"made from the player's value over the server's", "joy_yawspeed 9\n",
         [] { Cvar_SetValueDerived(Cvar_FindVar("joy_sensitivity"), "joy_yawspeed", 50); }, "joy_yawspeed", "50", false,
         "50"},
        {"from the player's value by a command the server ran", "joy_yawspeed 9\n",
         [] { FromServer("derives joy_sensitivity joy_yawspeed 50\n"); }, "joy_yawspeed", "50", true, "123"},
        {"from the player's value by a command the player ran", "joy_yawspeed 9\n",
         [] { Local("derives joy_sensitivity joy_yawspeed 50\n"); }, "joy_yawspeed", "50", false, "50"},
        {"from the player's value and the server's", "crosshair 2\n",
         [] { Cvar_SetDerived({Cvar_FindVar("joy_sensitivity"), Cvar_FindVar("crosshair")}, "joy_yawspeed", "-50"); },
         "joy_yawspeed", "-50", true, "123"},
        {"from the player's values alone", "crosshair 2\n",
         [] { Cvar_SetDerived({Cvar_FindVar("joy_sensitivity"), Cvar_FindVar("vid_maxfps")}, "joy_yawspeed", "-50"); },
         "joy_yawspeed", "-50", false, "-50"},
        {"from the server's value inside server text", "joy_sensitivity 8\n",
         [] { FromServer("derives joy_sensitivity joy_yawspeed 50\n"); }, "joy_yawspeed", "50", true, "123"},
        {"the same value from the player's over the server's", "joy_yawspeed 9\n",
         [] { Cvar_SetDerived(Cvar_FindVar("joy_sensitivity"), "joy_yawspeed", "9"); }, "joy_yawspeed", "9", true,
         "123"},
    };
    Cvar_GetInternal("crosshair", "0", CVAR_ARCHIVE);
    Cvar_GetInternal("joy_sensitivity", "3", CVAR_ARCHIVE);
    Cvar_GetInternal("joy_yawspeed", "160", CVAR_ARCHIVE);
    Cvar_GetInternal("vid_maxfps", "0", CVAR_ARCHIVE);
    for (const Row &row : rows) {
        Local("crosshair 1\njoy_sensitivity 3\njoy_yawspeed 123\nvid_maxfps 0\n");
        FromServer(row.servers);
        row.run();
        Cvar *target = Cvar_FindVar(row.target);
        EXPECT_STREQ(target->string, row.after) << row.write;
        EXPECT_EQ(Cvar_ServerWritten(target), row.servers_after) << row.write;
        EXPECT_STREQ(Cvar_ArchiveValue(target), row.servers_after ? row.restored : row.after) << row.write;
        Cvar_RestorePlayerValues();
        EXPECT_STREQ(target->string, row.restored) << row.write;
        EXPECT_FALSE(Cvar_ServerWritten(target)) << row.write;
    }

    // A cvar a write from the server's value brings into being ends with the connection; one from
    // another host's words is theirs as they are.
    FromServer("crosshair 2\n");
    Cvar_SetDerived(Cvar_FindVar("crosshair"), "derived_new", "1");
    Cvar_SetFromServer("host_name", "a host's name");
    Cvar_SetDerived(Cvar_FindVar("host_name"), "host_summary", "a host's name, 4 players");
    EXPECT_TRUE(Cvar_ServerWritten(Cvar_FindVar("host_summary")));
    Cvar_RestorePlayerValues();
    EXPECT_EQ(Cvar_FindVar("derived_new"), nullptr);
    EXPECT_TRUE(Cvar_ServerWritten(Cvar_FindVar("host_summary")));

    // What the end of the connection put back is known as such until something writes it: what the
    // engine derived from the server's value came back with it.
    Cvar *sensitivity = Cvar_FindVar("joy_sensitivity");
    FromServer("joy_sensitivity 8\n");
    EXPECT_FALSE(Cvar_PlayerValueRestored(sensitivity));
    Cvar_RestorePlayerValues();
    EXPECT_TRUE(Cvar_PlayerValueRestored(sensitivity));
    Local("joy_sensitivity 3\n");  // the same value: no write
    EXPECT_TRUE(Cvar_PlayerValueRestored(sensitivity));
    Local("joy_sensitivity 4\n");
    EXPECT_FALSE(Cvar_PlayerValueRestored(sensitivity));
}

// A step the player takes is made from the value it steps: from the server's value it is the
// server's, so the end of the connection brings back the player's own value, never the server's
// with the step, and config.cfg keeps the player's; from the player's own value it is the player's.
TEST_F(Trust, AStepFromTheServersValueIsTheServersAndEndsWithTheConnection)
{
    struct Row {
        const char *players, *servers;  // "set" lines before the step (the server's: "" for none)
        const char *step;               // the player's line
        const char *name, *during, *after;
    };
    const Row rows[] = {
        {"m_sensitivity_x 3\n", "m_sensitivity_x 900\n", "add m_sensitivity_x 1\n", "m_sensitivity_x", "901", "3"},
        {"crosshair 1\n", "crosshair 3\n", "crosshair -\n", "crosshair", "2", "1"},
        {"crosshair 1\n", "crosshair 2\n", "crosshair +\n", "crosshair", "3", "1"},
        {"gflags 1\n", "gflags 2\n", "gflags !\n", "gflags", "0", "1"},
        {"gflags 1\n", "gflags 2\n", "or gflags 4\n", "gflags", "6", "1"},
        {"gflags 1\n", "gflags 7\n", "and gflags 6\n", "gflags", "6", "1"},
        {"gflags 1\n", "gflags 4\n", "xor gflags 3\n", "gflags", "7", "1"},
        // From the player's own value, whatever else the server set: the player's.
        {"m_sensitivity_x 3\n", "crosshair 2\n", "add m_sensitivity_x 1\n", "m_sensitivity_x", "4", "4"},
        {"gflags 1\n", "", "xor gflags 3\n", "gflags", "2", "2"},
        // A step then a value the player chose: the choice is the player's.
        {"crosshair 1\n", "crosshair 3\n", "crosshair -\ncrosshair 0\n", "crosshair", "0", "0"},
    };
    Cvar_GetInternal("m_sensitivity_x", "3", CVAR_ARCHIVE);
    Cvar_GetInternal("crosshair", "0", CVAR_ARCHIVE);
    Cvar_GetFromModule("gflags", "0", CVAR_ARCHIVE, nullptr);  // a module's: the server may set it, unranged
    for (const Row &row : rows) {
        Local(row.players);
        FromServer(row.servers);
        Local(row.step);
        const Cvar *var = Cvar_FindVar(row.name);
        const bool servers = strcmp(row.during, row.after) != 0;
        EXPECT_STREQ(var->string, row.during) << row.step;
        EXPECT_EQ(Cvar_ServerWritten(var), servers) << row.step;
        EXPECT_STREQ(Cvar_ArchiveValue(var), row.after) << row.step;
        Cvar_RestorePlayerValues();
        EXPECT_STREQ(var->string, row.after) << row.step;
    }

    // The server's own step is held to the name's range, as its set is; a step on a name it made
    // goes with it.
    Local("crosshair 1\n");
    FromServer("add crosshair 50\nset late 5\n");
    EXPECT_STREQ(Cvar_VariableString("crosshair"), "3");
    Local("add late 1\n");
    EXPECT_STREQ(Cvar_VariableString("late"), "6");
    Cvar_RestorePlayerValues();
    EXPECT_STREQ(Cvar_VariableString("crosshair"), "1");
    EXPECT_EQ(Cvar_FindVar("late"), nullptr);
}

// A name server text brought into being is decided at its first registration by its own class: one
// the server may not set (an engine cvar without a row) takes the registration's default, with a
// line, and is the player's; one it may set (a row of the table, a userinfo cvar, a module's) keeps
// the server's value as the server's, which the end of the connection takes back to the default.
TEST_F(Trust, TheFirstRegistrationOfANameTheServerMadeDecidesByItsClass)
{
    FromServer("set lazy_trace 1\nset lazy_integer 7.5\nset crosshair_scale 2\nset lazy_userinfo 1\n"
               "set lazy_module 1\nset lazy_page 1\nset lazy_held 1\nset lazy_late 1\n");
    struct Row {
        const char *name;
        std::function<Cvar *()> registers;
        const char *value;  // once registered
        bool refused;
    };
    const Row rows[] = {
        {"lazy_trace", [] { return Cvar_GetInternal("lazy_trace", "0", 0); }, "0", true},
        {"lazy_integer", [] { return Cvar_GetInternal("lazy_integer", "2", CVAR_ARCHIVE | CVAR_INTEGER); }, "2", true},
        {"crosshair_scale", [] { return Cvar_GetInternal("crosshair_scale", "1", CVAR_ARCHIVE); }, "2", false},
        {"lazy_userinfo", [] { return Cvar_GetInternal("lazy_userinfo", "0", CVAR_USERINFO); }, "1", false},
        {"lazy_module", [] { return Cvar_GetFromModule("lazy_module", "0", 0, nullptr); }, "1", false},
        // A lookup registers nothing; the registration after it decides.
        {"lazy_held", [] { Cvar_GetInternal("lazy_held", nullptr, 0); return Cvar_GetInternal("lazy_held", "0", 0); },
         "0", true},
    };
    for (const Row &row : rows) {
        PrintCapture cap;
        Cvar *var = row.registers();
        ASSERT_NE(var, nullptr) << row.name;
        EXPECT_STREQ(var->string, row.value) << row.name;
        EXPECT_EQ(Cvar_ServerWritten(var), !row.refused) << row.name;
        EXPECT_EQ(cap.text(), row.refused ? "\"" + std::string(row.name) + "\" refused: the server may not set it\n"
                                          : std::string())
            << row.name;
        // Registered again, it says nothing more.
        PrintCapture again;
        row.registers();
        EXPECT_EQ(again.text(), "") << row.name;
    }
    // A page keeps its own rule: the server's markup may keep its own name.
    EXPECT_STREQ(Cvar_GetForPage("lazy_page", "0", 0, true)->string, "1");
    // The server may not set again what it may not set.
    FromServer("set lazy_trace 1\n");
    EXPECT_STREQ(Cvar_VariableString("lazy_trace"), "0");

    Cvar_RestorePlayerValues();
    EXPECT_STREQ(Cvar_VariableString("crosshair_scale"), "1");
    EXPECT_STREQ(Cvar_VariableString("lazy_userinfo"), "0");
    EXPECT_STREQ(Cvar_VariableString("lazy_module"), "0");
    EXPECT_STREQ(Cvar_VariableString("lazy_trace"), "0");
    EXPECT_EQ(Cvar_FindVar("lazy_late"), nullptr);  // never registered: gone with the connection
    // A name registered on a later connection is the player's from the start.
    EXPECT_STREQ(Cvar_GetInternal("lazy_late", "0", 0)->string, "0");
}

// A flag letter in server text never becomes part of a name's flags: a name it brings into being
// carries the letter for the connection only (its key goes into the userinfo after the player's,
// never in their place); the first registration gives the name its own flags and decides by its own
// class, and the end of the connection takes the letter away from a name something kept.
TEST_F(Trust, AServersFlagLetterNeverBecomesTheNamesOwn)
{
    Cvar_GetInternal("name", "Player", CVAR_USERINFO | CVAR_ARCHIVE);
    Cvar_GetInternal("skin", "harlan", CVAR_USERINFO | CVAR_ARCHIVE);
    std::string text = "set lazy_trace 1 u\nset m_sensitivity_x 2 s\nset lazy_looked 1 u\n";
    for (int i = 0; i < 40; i++)  // more keys than the userinfo holds
        text += "set filler_" + std::to_string(i) + " " + std::string(40, 'f') + " u\n";
    FromServer(text);
    const std::string during = Cvar_Userinfo();
    EXPECT_NE(during.find("\\name\\Player"), std::string::npos) << during;
    EXPECT_NE(during.find("\\skin\\harlan"), std::string::npos) << during;
    EXPECT_NE(during.find("\\lazy_trace\\1"), std::string::npos) << during;  // its own while it lasts

    PrintCapture cap;
    Cvar *trace = Cvar_GetInternal("lazy_trace", "0", 0);
    Cvar *scale = Cvar_GetInternal("m_sensitivity_x", "1", CVAR_ARCHIVE);
    Cvar *looked = Cvar_GetInternal("lazy_looked", nullptr, 0);  // a lookup: kept, not registered
    EXPECT_EQ(cap.text(), "\"lazy_trace\" refused: the server may not set it\n");
    EXPECT_STREQ(trace->string, "0");
    EXPECT_EQ(trace->flags, 0);
    EXPECT_STREQ(scale->string, "2");  // a row: the server may set it
    EXPECT_EQ(scale->flags, CVAR_ARCHIVE);
    ASSERT_NE(looked, nullptr);
    EXPECT_EQ(looked->flags, CVAR_USERINFO);

    Cvar_RestorePlayerValues();
    EXPECT_STREQ(scale->string, "1");
    EXPECT_EQ(scale->flags, CVAR_ARCHIVE);
    EXPECT_EQ(Cvar_FindVar("lazy_looked"), looked);
    EXPECT_EQ(looked->flags, 0);
    EXPECT_EQ(Cvar_FindVar("filler_0"), nullptr);
    EXPECT_STREQ(Cvar_Userinfo(), "\\skin\\harlan\\name\\Player");
    // The next server may not set what a letter gave before.
    FromServer("set lazy_trace 1\nset lazy_looked 2\n");
    EXPECT_STREQ(trace->string, "0");
    EXPECT_STREQ(looked->string, "");
    // The player's own letter is the player's.
    Local("set my_key 1 u\n");
    Cvar_RestorePlayerValues();
    EXPECT_EQ(Cvar_FindVar("my_key")->flags, CVAR_USERINFO);
}

// A page's cvar is the player's: showing it gives no class the server may set, one the server made
// before the page showed it becomes the player's with the page's default, and a protected cvar is
// out of a page's reach. Markup the server wrote keeps its own cvar its own for the connection.
TEST_F(Trust, APagesCvarIsThePlayers)
{
    Cvar_GetForPage("menu_mode", "", 0, false);
    FromServer("set menu_dmmap evilmap\nset its_markups 1\n");
    Cvar *dmmap = Cvar_GetForPage("menu_dmmap", "sample", 0, false);
    EXPECT_STREQ(dmmap->string, "sample");
    EXPECT_FALSE(Cvar_ServerWritten(dmmap));
    for (const char *line : {"set menu_mode 7680x4320", "set menu_dmmap evilmap", "menu_dmmap evilmap"}) {
        PrintCapture cap;
        FromServer(std::string(line) + "\n");
        const std::string name = std::string(line).find("mode") != std::string::npos ? "menu_mode" : "menu_dmmap";
        EXPECT_TRUE(cap.contains("\"" + name + "\" refused: the server may not set it\n")) << line << cap.text();
    }
    EXPECT_STREQ(Cvar_VariableString("menu_mode"), "");
    EXPECT_STREQ(dmmap->string, "sample");

    Cvar *markups = Cvar_GetForPage("its_markups", "0", 0, true);
    EXPECT_STREQ(markups->string, "1");
    FromServer("set its_markups 2\n");
    EXPECT_STREQ(markups->string, "2");
    Cvar_RestorePlayerValues();
    EXPECT_EQ(Cvar_FindVar("its_markups"), markups);  // the widget holds it: kept, with its default
    EXPECT_STREQ(markups->string, "0");
    FromServer("set its_markups 3\n");
    EXPECT_STREQ(markups->string, "0");

    Cvar_GetInternal("secret_cvar", "pw", CVAR_PROTECTED);
    EXPECT_EQ(Cvar_GetForPage("secret_cvar", "", 0, false), nullptr);
}

TEST(CvarToInt, SaturatesAtTheIntLimits)
{
    const struct {
        double value;
        int expect;
    } cases[] = {{1e30, INT_MAX}, {-1e30, INT_MIN}, {NAN, 0}, {INFINITY, INT_MAX}, {2.9, 2}, {-2.9, -2}};
    for (const auto &c : cases)
        EXPECT_EQ(Cvar_ToInt(c.value), c.expect) << c.value;
}

}  // namespace
