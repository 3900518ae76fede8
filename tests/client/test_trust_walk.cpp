// After the game program's own start-up, every registered command and cvar has a declared class:
// a command or cvar added later without a decision fails here, not on a player's machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "client/client.h"
#include "client/platform/snd_glue.h"
#include "client/platform/vid.h"
#include "core/com_init.h"
#include "core/cvar.h"
#include "core/trust.h"
#include "support/builders/pak_builder.h"
#include "support/process.h"

extern void (*com_programLoop)(void);

namespace {

struct StartedUp {};

std::vector<std::string> undeclared_commands, undeclared_cvars;

// Runs where the main loop would start: the program is fully up.
void Walk(void)
{
    for (const std::string &name : Cmd_CommandNames())
        if (Cmd_CommandTrust(name.c_str()) == TRUST_UNDECLARED)
            undeclared_commands.push_back(name);
    for (Cvar *var = Cvar_List(); var; var = var->next)
        if (Cvar_Trust(var->name) == TRUST_UNDECLARED)
            undeclared_cvars.push_back(var->name);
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
}

}  // namespace
