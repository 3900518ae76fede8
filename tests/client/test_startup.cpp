// Dravik as a process: it starts in an empty folder without the game data and quits cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tools/writers/pak_builder.h"
#include "support/process.h"

static const std::set<std::string> engine_exports = {
    "CL_GetEntitySoundOrigin", "Cmd_AddCommand", "Cmd_Argc", "Cmd_Argv", "Cmd_RemoveCommand",
    "Com_DPrintf", "Com_Error", "Com_Printf", "Com_sprintf", "Cvar_Get", "Cvar_Set", "Cvar_SetValue",
    "FS_FCloseFile", "FS_FOpenFile", "FS_FreeFile", "FS_LoadFile", "Sys_Error", "VectorLength",
    "VectorNormalize", "Z_Free", "Z_Malloc", "Z_Touch", "flrand", "irand",
    // The memory of refused files, which the sound module keeps its refusals in.
    "FS_Refused", "FS_NoteRefused", "FS_ForgetRefused",
    "CL_SoundNamedByServer",  // who named a sound the sound module is given
    // Not the engine's: its answer to the GL driver, and its guard of each X connection
    // (client/platform/vid_x11.cpp).
    "XGetGeometry", "XSynchronize",
};

// The home folder (stdout.txt, stderr.txt) goes into the test's own tree.
static ProcessResult RunDravik(const TempTree &dir, const std::vector<std::string> &args)
{
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik", args, dir.root());
    r.output += dir.ReadFile("home/DRAVIK/stdout.txt") + dir.ReadFile("home/DRAVIK/stderr.txt");
    return r;
}

TEST(DravikStartup, StartsWithoutGameDataAndQuits)
{
    TempTree dir("dvstart");
    // The wait lets one client frame run first (it registers mrl_blend); a slow first pass would
    // otherwise run the quit before any client frame.
    ProcessResult r = RunDravik(dir, {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+wait", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("====== Talon Reach Initialized ======"), std::string::npos) << r.output;
    std::string config = dir.ReadFile("user/config.cfg");
    EXPECT_NE(config.find("set cl_protocol \"33\""), std::string::npos) << config;
    EXPECT_NE(config.find("set mrl_blend \"0.18\""), std::string::npos) << config;
    EXPECT_EQ(config.find("password"), std::string::npos) << config;

    // Without dv_noimport the missing data is only reported: start-up goes on.
    TempTree other("dvstart2");
    r = RunDravik(other, {"+set", "vid_renderer", "null", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("game data (base/pak0.pak) was not found"), std::string::npos) << r.output;
}

TEST(DravikStartup, ConfigRoundTripsAndAutoexecRuns)
{
    TempTree dir("dvcfg");
    dir.WriteFile("base/autoexec.cfg", "echo AUTOEXEC $name\n");
    ProcessResult r = RunDravik(dir, {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "name", "Harrow", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("AUTOEXEC Harrow"), std::string::npos) << r.output;
    // The stored name comes back on the next start.
    r = RunDravik(dir, {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+echo", "NAME=$name", "+quit"});
    EXPECT_NE(r.output.find("NAME=Harrow"), std::string::npos) << r.output;
}

TEST(DravikStartup, ExportsExactlyTheEngineFunctions)
{
    FILE *nm = popen(("nm -D --defined-only '" + BuildDir() + "/Dravik'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> functions;
    char line[512], type, name[400];
    while (fgets(line, sizeof(line), nm))
        if (sscanf(line, "%*s %c %399s", &type, name) == 2)
            functions.insert(name);
    ASSERT_EQ(pclose(nm), 0);
    EXPECT_EQ(functions, engine_exports);
}

// The renderer named on the command line loads; vid_restart loads it again.
TEST(DravikStartup, RendererLoadsAndRestarts)
{
    TempTree dir("dvref");
    ProcessResult r = RunDravik(dir, {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+vid_restart",
                                      "+dv_delay", "1", "quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string loaded = "Successfully loaded ref_null.so as rendering backend.";
    size_t first = r.output.find(loaded);
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(loaded, first + 1), std::string::npos) << r.output;
}

// Missing renderers fall back to gl3 and then gles3; when gles3 fails too, nothing is left.
TEST(DravikStartup, NoUsableRendererIsFatal)
{
    struct Case {
        const char *renderer;
        std::vector<std::string> lines;
        bool retries;
    } cases[] = {
        {"nosuch",
         {"Library ref_nosuch.so cannot be found!", "Retrying with gl3...", "Loading library: ref_gl3.so",
          "Retrying with gles3...", "Library ref_gles3.so cannot be found!", "No usable renderer found!"},
         true},
        {"gles3", {"Library ref_gles3.so cannot be found!", "No usable renderer found!"}, false},
    };
    for (const Case &c : cases) {
        TempTree dir("dvnoref");
        ProcessResult r = RunDravik(dir, {"+set", "dv_noimport", "1", "+set", "vid_renderer", c.renderer, "+quit"});
        EXPECT_EQ(r.status, 1) << r.output;
        size_t at = 0;
        for (const std::string &line : c.lines) {
            at = r.output.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << r.output;
        }
        EXPECT_EQ(r.output.find("Retrying") != std::string::npos, c.retries) << r.output;
        EXPECT_EQ(r.output.find("Talon Reach Initialized"), std::string::npos) << r.output;
        // The shutdown before the input started removes only what was added: no complaints.
        EXPECT_EQ(r.output.find("Cmd_RemoveCommand"), std::string::npos) << r.output;
    }
}
