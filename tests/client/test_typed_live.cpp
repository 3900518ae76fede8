// Dravik as a process takes whatever a person types or a mod holds: a command that needs a
// connection says so without one, a frame clock set below nothing keeps frames and commands
// running, and an effect file with values that are not numbers is refused with a line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/writers/eft_builder.h"
#include "support/builders/loopback.h"
#include "tools/writers/pak_builder.h"
#include "support/process.h"

namespace {

// Runs Dravik without a level on the null renderer with the typed lines, each in a frame of its
// own, then a mark and "quit"; the output of the run and of its home folder's logs.
ProcessResult RunTyped(const char *tree, const std::vector<std::string> &lines,
                       const std::function<void(TempTree &)> &files = nullptr, std::string *logs = nullptr)
{
    TempTree dir(tree);
    if (files)
        files(dir);
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    std::vector<std::string> args = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip",
                                     "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1"};
    for (const std::string &line : lines)
        args.insert(args.end(), {"+wait", "+" + line});
    args.insert(args.end(), {"+wait", "+wait", "+echo", "STILL RUNNING", "+quit"});
    // A frozen frame loop would never reach the quit: the bound ends it, and the test fails.
    ProcessResult r = RunProcess(BuildDir() + "/Dravik", args, dir.root(), 40);
    r.output += dir.ReadFile("home/DRAVIK/stdout.txt") + dir.ReadFile("home/DRAVIK/stderr.txt");
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.root()))
        if (logs && entry.path().filename() == "tal.log")
            *logs += dir.ReadFile(std::filesystem::relative(entry.path(), dir.root()).string());
    return r;
}

TEST(TypedLive, DownloadWithoutAConnectionSaysSoAndTheClientRunsOn)
{
    const std::string server = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    // Not connected, then while the challenge to a server nobody answers for is still out.
    ProcessResult r = RunTyped("dvtypeddl", {"download maps/x.bsp", "connect " + server, "download maps/y.bsp"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Count(r.output, "Can't \"download\", not connected\n"), 2) << r.output;
    EXPECT_NE(r.output.find("STILL RUNNING"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("overflow"), std::string::npos) << r.output;
}

TEST(TypedLive, NegativeOrNoFrameTimeKeepsFramesRunning)
{
    for (const char *line : {"timescale -1", "fixedtime -5", "fixedtime nan"}) {
        ProcessResult r = RunTyped("dvtypedtime", {line, "echo TYPED"});
        EXPECT_EQ(r.status, 0) << line << "\n" << r.output;
        EXPECT_NE(r.output.find("TYPED"), std::string::npos) << line << "\n" << r.output;
        EXPECT_NE(r.output.find("STILL RUNNING"), std::string::npos) << line << "\n" << r.output;
    }
}

// A mod's effect file whose values are not numbers, loaded by hand and started as the game would:
// refused with a line naming the file, without developer 1, and the sanitized client runs on.
TEST(TypedLive, EffectFileWithValuesThatAreNotNumbersIsRefused)
{
    ProcessResult r = RunTyped("dvtypedeft", {"fx_load nanfx", "dv_fxplay nanfx"}, [](TempTree &dir) {
        EftWriter w;
        EftHeader(w, 3, 0, 1, 2, 1);
        EftEmitter(w, EftVersions(), NAN);
        EftDelay(w, EftVersions(), 0, 0);
        w.Pair(1, 2);
        dir.WriteFile("base/effects/nanfx.eft", w.bytes);
    });
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_GE(Count(r.output, "FX_System: effects/nanfx.eft is invalid: a value that is not a number or out of range\n"),
              1)
        << r.output;
    EXPECT_NE(r.output.find("STILL RUNNING"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
}

// Whatever bytes the console prints (here a line of every byte above 127, "Её" among them, as a
// server's print could bring them), stdout.txt and tal.log hold their Windows-1251 characters in
// UTF-8, never the bytes as they are.
TEST(TypedLive, EveryWindows1251LineIsUtf8InStdoutAndTheLog)
{
    std::string high;
    for (int b = 0x80; b < 0x100; b++)
        high += (char)b;
    std::string log;
    // From a config, which the console reads as its bytes (the command line is the terminal's UTF-8).
    ProcessResult r = RunTyped(
        "dvtypedutf8", {"set logfile 1", "exec high.cfg"},
        [&](TempTree &dir) { dir.WriteFile("base/high.cfg", "echo " + high + "\necho \xc5\xb8\n"); }, &log);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string *text : {&r.output, &log}) {
        EXPECT_NE(text->find(Cp1251AsUtf8(high) + " \n"), std::string::npos) << *text;
        EXPECT_NE(text->find("\xd0\x95\xd1\x91 \n"), std::string::npos) << *text;
        EXPECT_TRUE(IsValidUtf8(*text)) << *text;
    }
}

}  // namespace
