/*
 * Fills a test's folder with the data dvsample makes and starts, or prepares to start, Dravik on
 * it. The folder makers run dvsample first, since the launches need the base/pak0.pak it leaves.
 * Client runs get XDG_DATA_HOME pointed at the folder's home, which is why the log is read back
 * from home/DRAVIK. Settings travel to the child programs through environment variables and the
 * order of "+" arguments.
 */
#include "support/sample_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/private_xvfb.h"

void WriteSampleFolder(TempTree &dir)
{
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    // ASSERT_EQ leaves just this function; the calling test runs on unless it checks for a fatal
    // failure itself.
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_TRUE(dir.Exists("base/pak0.pak"));
}

bool RunSampleUnderXvfb(TempTree &dir, const std::string &script, const std::string &screen,
                        const std::vector<std::string> &extra, std::string &output, int &status,
                        const std::string &map)
{
    // Written before the launch because the closing "+exec shots.cfg" reads it.
    dir.WriteFile("base/shots.cfg", script);
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=1", 1);  // less what the system libraries keep
    setenv("LSAN_OPTIONS", SystemLeakSuppressions().c_str(), 1);
    // -noreset: SDL opens the display once to probe it and again to use it, and a server that
    // starts over when its last client leaves would drop the second connection.
    std::vector<std::string> args = {"-a", "-s", "-screen 0 " + screen + " -noreset", BuildDir() + "/Dravik", "+set",
                                     "dv_noimport", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+set", "vid_renderer", "gl3"});
    if (!map.empty())
        args.insert(args.end(), {"+map", map});
    args.insert(args.end(), {"+exec", "shots.cfg"});
    ProcessResult r = RunProcess(FindInPath("xvfb-run"), args, dir.root(), 240);
    // Later children of this process get SDL's dummy driver, a fixed value and not the one found
    // on entry.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    output = r.output + dir.ReadFile("home/DRAVIK/stdout.txt") + dir.ReadFile("home/DRAVIK/stderr.txt");
    status = r.status;
    // The log line decides the result, not the exit status: a run that loads the renderer and then
    // fails still returns true, with its status set.
    return output.find("Successfully loaded ref_gl3.so") != std::string::npos;
}

void SetGlClientEnvironment(ScopedEnv &env, const std::string &display, const TempTree &dir)
{
    // Going through env means the old values return when it is destroyed, so the client must be
    // started before that.
    env.Set("DISPLAY", display.c_str());
    env.Set("SDL_VIDEODRIVER", "x11");
    env.Set("LIBGL_ALWAYS_SOFTWARE", "1");
    env.Set("ASAN_OPTIONS", "detect_leaks=0");
    env.Set("XDG_DATA_HOME", dir.Path("home").c_str());
}

bool AwaitClientLog(const TempTree &dir, const std::string &text, int timeout_ms)
{
    // Reads before it sleeps, so a timeout of 0 still looks once and 100 looks at 0, 50 and 100.
    // Time spent reading is not counted.
    for (int waited = 0;; waited += 50) {
        if (dir.ReadFile("home/DRAVIK/stdout.txt").find(text) != std::string::npos)
            return true;
        if (waited >= timeout_ms)
            return false;
        usleep(50000);
    }
}

std::string CrashReports(const TempTree &dir)
{
    std::string reports;
    std::error_code error;
    // With the error code, a missing directory gives an empty loop instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir.Path("user/crash"), error)) {
        if (entry.path().extension() != ".txt")
            continue;
        std::string name = "user/crash/" + entry.path().filename().string();
        reports += "---- " + name + " ----\n" + dir.ReadFile(name);
    }
    return reports;
}

ProcessResult MakeSampleGame(TempTree &dir)
{
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    // Written even when dvsample failed; callers must look at the returned status.
    dir.WriteFile("base/maplists/qordm.lst", "sample sample\n");  // deathmatch wants its map list
    return made;
}

std::string MakeSampleGameLevel(TempTree &dir)
{
    ProcessResult made = MakeSampleGame(dir);
    if (made.status != 0) {
        // ADD_FAILURE records the failure without returning, which a function with a return value
        // needs.
        ADD_FAILURE() << "dvsample ended with " << made.status << ":\n" << made.output;
        return "";
    }
    std::string bsp = PakFileData(dir.ReadFile("base/pak0.pak"), "maps/sample.bsp");
    if (bsp.empty())
        ADD_FAILURE() << "the sample's pak0.pak holds no maps/sample.bsp";
    return bsp;
}

std::vector<std::string> SampleServerArgs(int port, const std::vector<std::string> &extra)
{
    std::vector<std::string> args = {"+set", "ip", "127.0.0.1", "+set", "port", std::to_string(port),
                                     "+set", "deathmatch", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "sample"});
    return args;
}
