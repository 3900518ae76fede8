// After the game program's own start-up, every registered command and cvar has a declared class:
// a command or cvar added later without a decision fails here, not on a player's machine. Then
// every registered command runs as server text with arguments that name local-only cvars (with
// a menu open whose selection widget takes them, and info texts that name more): none may change
// a cvar the server may not set, whatever path it takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <strings.h>

#include "client/client.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/cmd.h"
#include "core/com_init.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/trust.h"
#include "support/builders/pak_builder.h"
#include "support/builders/rmf_builder.h"
#include "support/capture.h"
#include "support/process.h"
#include "ui/menu/m_menu.h"

extern void (*com_programLoop)(void);

namespace {

struct StartedUp {};

std::vector<std::string> undeclared_commands, undeclared_cvars;
std::vector<std::string> side_doors;  // "line: cvar changed"
bool select_reached;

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

void EnsureMenu(void)
{
    MenuScreen *top = M_TopScreen();
    if (top && strcasecmp(top->name, "walk") == 0)
        return;
    Cbuf_AddText("menuoff\nmenu walk\n");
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

// Runs where the main loop would start: the program is fully up.
void Walk(void)
{
    for (const std::string &name : Cmd_CommandNames())
        if (Cmd_CommandTrust(name.c_str()) == TRUST_UNDECLARED)
            undeclared_commands.push_back(name);
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (Cvar_Trust(var->name) == TRUST_UNDECLARED)
            undeclared_cvars.push_back(var->name);
    WalkServerText();
    throw StartedUp{};
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names)
        text += "\n  " + n;
    return text;
}

TEST(TrustWalk, EveryCommandAndCvarOfAFullClientStartIsDeclared)
{
    TempTree dir("dvtrustwalk");
    // A page with a "misc" selection row, and the pictures its slots and items show.
    rmf::WritePage(dir, "walk", "<selection slot 320 64 misc>");
    dir.WriteFile("base/pics/menus/slot.tga", "");
    dir.WriteFile("base/pics/menus/item.tga", "");
    rmf::WriteConfig(dir, "walk", "set walk_config_ran 1\n");
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.root());
    // The renderer and the sound module the program loads, from the build folder.
    VID_SetRendererFolder((BuildDir() + "/").c_str());
    CL_SetSoundModulePath((BuildDir() + "/DVsnd.so").c_str());
    CL_InstallHooks();
    com_programLoop = Walk;
    // Its sockets take free loopback ports, so that parallel tests never meet.
    const char *args[] = {"Dravik", "+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip",
                          "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1"};
    bool started = false;
    int out = dup(1), err = dup(2);  // the program sends its output to its home folder
    try {
        Sys_AppMain((int)(sizeof(args) / sizeof(args[0])), const_cast<char **>(args));
    } catch (const StartedUp &) {
        started = true;
    }
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(started) << dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_GT(Cmd_CommandNames().size(), 100u);
    EXPECT_TRUE(undeclared_commands.empty()) << "commands without a declared class (core/trust.cpp):"
                                             << Joined(undeclared_commands);
    EXPECT_TRUE(undeclared_cvars.empty()) << "cvars without a declared class (core/trust.cpp):"
                                          << Joined(undeclared_cvars);
    EXPECT_TRUE(select_reached) << "the selection row took none of the names: the walk missed the setter";
    EXPECT_TRUE(side_doors.empty()) << "server text changed what only the player may:" << Joined(side_doors);
}

}  // namespace
