// The run script's own steps after the build (scripts/run_programs.sh, with the programs of this
// tree): it writes the sample over what an earlier run left in its folder and starts the game on
// the level, keeping the earlier release's pak aside byte for byte, while a person's pak there
// stops it; the server the README starts on the sample keeps its own user folder, so the player's
// autosave stays the player's, a second such server keeps another, and one the operator names wins.
#include <gtest/gtest.h>

#include <csignal>

#include <sstream>
#include <string>
#include <vector>

#include "support/builders/loopback.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "tools/writers/pak_builder.h"

namespace {

const std::string SCRIPT = std::string(DV_SOURCE_DIR) + "/scripts/run_programs.sh";

// The script's game under the dummy video driver with the stand-in renderer: a display is named,
// so it starts the game itself rather than under a virtual display. The game quits once it is
// in the level.
struct GameEnvironment {
    explicit GameEnvironment(const TempTree &dir)
    {
        env.Set("SDL_VIDEODRIVER", "dummy");
        env.Set("DISPLAY", nullptr);
        env.Set("WAYLAND_DISPLAY", "dravik-test");
        env.Set("DRAVIK_NO_MSGBOX", "1");
        env.Set("XDG_DATA_HOME", dir.Path("home").c_str());
    }
    ScopedEnv env;
};

ProcessResult RunGame(const TempTree &dir)
{
    dir.WriteFile("sample/base/inlevel.cfg", "echo in the level\nquit\n");
    return RunProcess(FindInPath("bash"),
                      {SCRIPT, BuildDir(), dir.Path("sample"), "+set", "vid_renderer", "null", "+set",
                       "cl_dvexecactive", "inlevel"},
                      dir.root(), 180);
}

TEST(RunScript, WritesTheSampleOverAnEarlierRunsPakAndStartsTheLevelButLeavesAPersonsPak)
{
    TempTree made("run-script-made");
    ProcessResult r = RunProcess(BuildDir() + "/dvsample", {made.root()}, made.root());
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string current = made.ReadFile("base/pak0.pak");
    // What the release before the mark's digest left: its own names in its order (the fixture,
    // read from that release's pak), then its mark without a digest. The data of a name is what
    // dvsample writes under it now; only the names, their order and the mark tell the pak apart.
    const std::string names = ReadHostFile(std::string(DV_SOURCE_DIR) + "/tests/sample/earlier_pak_names.txt");
    ASSERT_FALSE(names.empty());
    auto earlier = [&](bool edited) {
        PakBuilder pak;
        std::istringstream in(names);
        for (std::string name; std::getline(in, name);) {
            std::string data = PakFileData(current, name);
            if (name == "default.cfg" && edited)
                data.replace(0, 6, "// me\n");  // six bytes a person changed
            if (name != "dvsample.txt")
                pak.Add(name, data);
        }
        return pak.Add("dvsample.txt", "This archive was written by dvsample, which replaces it when run again.\n").Build();
    };

    const struct {
        const char *name;
        std::string pak;
        bool played;
    } cases[] = {
        {"the earlier release's pak", earlier(false), true},
        {"that pak with six bytes of default.cfg edited", earlier(true), true},
        {"a person's pak", PakBuilder().Add("maps/sample.bsp", "IBSP mine").Add("default.cfg", "").Build(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("run-script");
        dir.WriteFile("sample/base/pak0.pak", c.pak);
        dir.WriteFile("sample/user/config.cfg", "set name keeper\n");  // what the player keeps there
        GameEnvironment env(dir);
        r = RunGame(dir);
        std::string out = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
        const std::string pak = dir.ReadFile("sample/base/pak0.pak");
        if (c.played) {
            EXPECT_EQ(r.status, 0) << out;
            EXPECT_TRUE(pak == current) << "the pak is not the one dvsample writes now";
            // The earlier pak is kept byte for byte, and a line says where.
            EXPECT_TRUE(dir.ReadFile("sample/base/pak0.pak.earlier") == c.pak) << "the earlier pak was not kept";
            EXPECT_NE(out.find(" was written by an earlier dvsample, whose mark proves nothing of its bytes: it is kept as " +
                               dir.Path("sample/base/pak0.pak.earlier") + "\n"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("DVLOADTIME maps/sample.bsp "), std::string::npos) << out;
            EXPECT_NE(out.find("\nin the level"), std::string::npos) << out;
            EXPECT_NE(dir.ReadFile("sample/user/config.cfg").find("keeper"), std::string::npos);
        } else {
            EXPECT_EQ(r.status, 1) << out;
            EXPECT_TRUE(pak == c.pak) << "the person's pak was replaced";
            EXPECT_NE(out.find("dvsample: " + dir.Path("sample") + "/base/pak0.pak is left as it is: "),
                      std::string::npos)
                << out;
            // The command it names runs as it stands: the program's full path.
            EXPECT_NE(out.find("(" + BuildDir() + "/dvsample --force " + dir.Path("sample") +
                               " keeps it as pak0.pak.earlier, or the next free name, and writes the sample)"),
                      std::string::npos)
                << out;
            EXPECT_EQ(out.find("in the level"), std::string::npos) << out;
        }
    }
}

TEST(RunScript, TheServerLineAfterAGameLeavesThePlayersAutosave)
{
    TempTree dir("run-script-saves");
    std::string autosave;
    {
        GameEnvironment env(dir);
        ProcessResult r = RunGame(dir);
        ASSERT_EQ(r.status, 0) << r.output << dir.ReadFile("home/DRAVIK/stdout.txt");
        autosave = dir.ReadFile("sample/user/save/auto.tal");
        ASSERT_FALSE(autosave.empty()) << "the game wrote no autosave on entering the level\n" << r.output;
    }

    // README's server line, in a game mode that saves on entering the level (not deathmatch); the
    // level's start, save included, is done when the command after the map runs.
    LiveProcess ded(FindInPath("bash"),
                    {SCRIPT, BuildDir(), dir.Path("sample"), "--sample", "+set", "ip", "127.0.0.1", "+set", "port",
                     std::to_string(FreeLoopbackPort()), "+set", "developer", "1", "+set", "coop", "1", "+map",
                     "sample", "+echo", "serverinlevel"},
                    dir.root());
    ASSERT_TRUE(ded.WaitForOutput("serverinlevel", 60000)) << ded.Output();
    EXPECT_TRUE(dir.ReadFile("sample/user/save/auto.tal") == autosave) << "the player's autosave was written over";
    const std::string serverSave = dir.ReadFile("sample/ded-user/save/auto.tal");
    EXPECT_FALSE(serverSave.empty()) << "the server's autosave is not in its own folder";
    // An ordinary start says nothing alarming of the folder it was given.
    EXPECT_EQ(ded.Output().find("write protected"), std::string::npos) << ded.Output();

    // A second server started the same way while the first runs keeps another folder, and says
    // which; the first one's save stays as it was.
    LiveProcess second(FindInPath("bash"),
                       {SCRIPT, BuildDir(), dir.Path("sample"), "--sample", "+set", "ip", "127.0.0.1", "+set", "port",
                        std::to_string(FreeLoopbackPort()), "+set", "coop", "1", "+map", "sample", "+echo",
                        "secondinlevel"},
                       dir.root());
    ASSERT_TRUE(second.WaitForOutput("secondinlevel", 60000)) << second.Output();
    EXPECT_NE(second.Output().find("this one keeps its saves in " + dir.Path("sample/ded-user-2") + "\n"),
              std::string::npos)
        << second.Output();
    EXPECT_TRUE(dir.Exists("sample/ded-user-2/save/auto.tal")) << "the second server's autosave is not in its folder";
    EXPECT_TRUE(dir.ReadFile("sample/ded-user/save/auto.tal") == serverSave) << "the first server's save was written over";
    EXPECT_EQ(second.Output().find("write protected"), std::string::npos) << second.Output();
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(), 0) << second.Output();

    // A user folder the operator names is the one the server keeps.
    LiveProcess own(FindInPath("bash"),
                    {SCRIPT, BuildDir(), dir.Path("sample"), "--sample", "+set", "ip", "127.0.0.1", "+set", "port",
                     std::to_string(FreeLoopbackPort()), "-user", "./mine", "+set", "coop", "1", "+map", "sample",
                     "+echo", "owninlevel"},
                    dir.root());
    ASSERT_TRUE(own.WaitForOutput("owninlevel", 60000)) << own.Output();
    EXPECT_TRUE(dir.Exists("sample/mine/save/auto.tal")) << own.Output();
    EXPECT_EQ(own.Output().find("this one keeps"), std::string::npos) << own.Output();
    own.Signal(SIGTERM);
    EXPECT_EQ(own.Wait(), 0) << own.Output();
    ded.Signal(SIGTERM);
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
}

}  // namespace
