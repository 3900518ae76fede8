// The run script's own steps after the build (scripts/run_programs.sh, with the programs of this
// tree): it writes the sample over what an earlier run left in its folder and starts the game on
// the level, keeping the earlier release's pak aside byte for byte, while a person's pak there
// stops it, and it says where the game's output goes; the server the README starts on the sample
// keeps its own user folder and says which, so the player's autosave stays the player's, a second
// such server keeps another, and one the operator names wins.
// Without a display the game runs on an Xvfb of the script's own that takes only clients with its
// cookie, keeps the player's saves, and ends with the script however that ends; what the run
// needs is checked before it starts (by scripts/run.sh before its build), and what goes wrong (a
// frame count the game cannot count, a missing tool, an Xvfb that cannot start or is killed, a
// killed keeper) is named. Two such runs at once each keep their own picture and output. The help
// lists the script's switches and the program's arguments. Two runs of scripts/run.sh at once
// build one after the other, the second saying that it waits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/builders/loopback.h"
#include "support/live_process.h"
#include "support/missing_tool.h"
#include "support/private_xvfb.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "support/x_windows.h"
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
            // The game's output goes to its data folder, not the terminal: the script says where.
            EXPECT_NE(r.output.find("run.sh: Dravik writes its output to " + dir.Path("home/DRAVIK/stdout.txt")),
                      std::string::npos)
                << r.output;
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
    EXPECT_NE(ded.Output().find("run.sh: this sample server keeps its saves and configuration in " +
                                dir.Path("sample/ded-user") + "\n"),
              std::string::npos)
        << ded.Output();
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

// The script without a display, as over a remote shell: the game on the script's own Xvfb. The
// temporary folder is one of the test's, so that what the run leaves there shows.
struct NoDisplayEnvironment {
    NoDisplayEnvironment(const TempTree &dir, const char *frames)
    {
        env.Set("DISPLAY", nullptr);
        env.Set("WAYLAND_DISPLAY", nullptr);
        env.Set("TMPDIR", dir.MakeDir("tmp").c_str());
        env.Set("DRAVIK_SHOT_FRAMES", frames);
        env.Set("LSAN_OPTIONS", SystemLeakSuppressions().c_str());
        dir.WriteFile("sample/base/inlevel.cfg", "echo in the level\n");
    }
    ScopedEnv env;
};

// The player's own saves and configuration in user/, which a run of the script must leave.
const char PLAYER_SAVE[] = "the player's autosave\0with its bytes\n";
const char PLAYER_CONFIG[] = "set name keeper\n";

void WritePlayersFiles(const TempTree &dir)
{
    dir.WriteFile("sample/user/save/auto.tal", std::string(PLAYER_SAVE, sizeof(PLAYER_SAVE) - 1));
    dir.WriteFile("sample/user/config.cfg", PLAYER_CONFIG);
}

void ExpectPlayersFilesKept(const TempTree &dir)
{
    EXPECT_TRUE(dir.ReadFile("sample/user/save/auto.tal") == std::string(PLAYER_SAVE, sizeof(PLAYER_SAVE) - 1))
        << "the player's autosave was written over";
    EXPECT_TRUE(dir.ReadFile("sample/user/config.cfg") == PLAYER_CONFIG) << "the player's config.cfg was written over";
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> FolderNames(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const auto &name : names)
        text += name + " ";
    return text;
}

// A file of /proc or /tmp whole, "" when it cannot be read: its process may end, or its server
// remove it, while it is read.
std::string ReadLive(const std::string &path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
        text.append(buf, (size_t)n);
    close(fd);
    return text;
}

// A process as /proc shows it: its parent, its name and its state.
struct ProcessEntry {
    int pid, parent;
    std::string name;
    char state;
};

std::vector<ProcessEntry> Processes(void)
{
    std::vector<ProcessEntry> all;
    for (const auto &name : FolderNames("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = ReadLive("/proc/" + name + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        all.push_back({atoi(name.c_str()), atoi(stat.c_str() + close + 4), stat.substr(open + 1, close - open - 1),
                       stat[close + 2]});
    }
    return all;
}

// The processes the script started, whatever their depth: its children, theirs, and so on.
std::vector<ProcessEntry> Descendants(int pid)
{
    std::vector<ProcessEntry> all = Processes(), found;
    std::vector<int> parents = {pid};
    for (size_t i = 0; i < parents.size(); i++)
        for (const auto &p : all)
            if (p.parent == parents[i] && p.state != 'Z') {
                found.push_back(p);
                parents.push_back(p.pid);
            }
    return found;
}

// The pid of the one process of that name among them, 0 when none.
int Named(const std::vector<ProcessEntry> &processes, const std::string &name)
{
    for (const auto &p : processes)
        if (p.name == name)
            return p.pid;
    return 0;
}

// Gone: no such process, or one that has ended and waits to be reaped.
bool Gone(int pid)
{
    for (const auto &p : Processes())
        if (p.pid == pid)
            return p.state == 'Z';
    return true;
}

// An entry of the game's environment, "" when missing.
std::string EnvironmentOf(int pid, const std::string &name)
{
    std::string all = ReadLive("/proc/" + std::to_string(pid) + "/environ");
    std::istringstream in(all);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return entry.substr(name.size() + 1);
    return "";
}

TEST(RunScript, WithoutADisplayTheGameTakesItsPictureAndLeavesThePlayersSaves)
{
    if (FindInPath("Xvfb").empty())
        MISSING_TOOL() << "Xvfb is not installed";
    TempTree dir("run-script-nodisplay");
    WritePlayersFiles(dir);
    NoDisplayEnvironment env(dir, "60");
    ProcessResult r = RunProcess(FindInPath("bash"), {SCRIPT, BuildDir(), dir.Path("sample")}, dir.root(), 300);
    std::string log = dir.ReadFile("sample/home/DRAVIK/stdout.txt");
    ASSERT_EQ(r.status, 0) << r.output << log;
    const std::string shot = dir.Path("sample/shot-user/scrnshot/k7_0000.png");
    EXPECT_NE(r.output.find("Screenshot: " + shot + "\n"), std::string::npos) << r.output;
    EXPECT_TRUE(dir.Exists("sample/shot-user/scrnshot/k7_0000.png"));
    // The run saved on entering the level, in its own folder.
    EXPECT_TRUE(dir.Exists("sample/shot-user/save/auto.tal")) << log;
    ExpectPlayersFilesKept(dir);
    EXPECT_EQ(Joined(FolderNames(dir.Path("tmp"))), "") << "left in the temporary folder";
    EXPECT_EQ(Joined(FolderNames(dir.Path("sample/home"))), "DRAVIK ") << "the cookie's file was left";
}

// A run of the script without a display, started as a terminal's job is (a session of its own)
// and followed into the level: what it started, among them the game, its Xvfb and their keeper,
// and that Xvfb's socket. What a failing run leaves is ended with the object.
struct RunInLevel {
    explicit RunInLevel(const TempTree &dir)
        : script(FindInPath("setsid"),
                 {FindInPath("bash"), SCRIPT, BuildDir(), dir.Path("sample"), "+set", "cl_dvexecactive", "inlevel"},
                 dir.root()),
          dir(dir)
    {
    }
    ~RunInLevel()
    {
        for (const auto &p : started)
            if (!Gone(p.pid))
                kill(p.pid, SIGKILL);
    }

    // Waits up to 3 minutes for the game to be in the level, then finds its processes and socket.
    testing::AssertionResult Reach()
    {
        bool inLevel = false;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
             !inLevel && script.Running() && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            inLevel = dir.ReadFile("sample/home/DRAVIK/stdout.txt").find("\nin the level") != std::string::npos;
        if (!inLevel)
            return testing::AssertionFailure() << script.Output() << dir.ReadFile("sample/home/DRAVIK/stdout.txt");
        started = Descendants(script.Pid());
        game = Named(started, "Dravik");
        xvfb = Named(started, "Xvfb");
        for (const auto &p : started)
            if (p.pid == game)
                keeper = p.parent;
        if (!game || !xvfb || !keeper || keeper == script.Pid())
            return testing::AssertionFailure() << "game " << game << ", Xvfb " << xvfb << ", keeper " << keeper;
        display = EnvironmentOf(game, "DISPLAY");
        if (display.compare(0, 1, ":") != 0)
            return testing::AssertionFailure() << "the game's display: " << display;
        number = display.substr(1);
        socketPath = "/tmp/.X11-unix/X" + number;
        if (stat(socketPath.c_str(), &socketBefore) != 0)
            return testing::AssertionFailure() << "no socket " << socketPath;
        return testing::AssertionSuccess();
    }
    // Waits for every process the run started to be gone: up to a minute, the bound of a hang (the
    // time the end takes on a quiet machine is the README's figure, not the test's).
    void WaitAllGone() const
    {
        auto gone = [&] {
            for (const auto &p : started)
                if (!Gone(p.pid))
                    return false;
            return true;
        };
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !gone() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whether the socket Xvfb made is still there (one a later server made on the number is not it).
    bool SocketLeft() const
    {
        struct stat after;
        return stat(socketPath.c_str(), &after) == 0 && after.st_ino == socketBefore.st_ino;
    }

    LiveProcess script;
    const TempTree &dir;
    std::vector<ProcessEntry> started;
    int game = 0, xvfb = 0, keeper = 0;
    std::string display, number, socketPath;
    struct stat socketBefore {};
};

// What the script's end leaves in the temporary folder, the run's data folder and the player's
// files: nothing, the game's output only, and the files as they were.
void ExpectNothingLeft(const TempTree &dir)
{
    EXPECT_EQ(Joined(FolderNames(dir.Path("tmp"))), "") << "left in the temporary folder";
    EXPECT_EQ(Joined(FolderNames(dir.Path("sample/home"))), "DRAVIK ") << "the cookie's or the keeper's files were left";
    ExpectPlayersFilesKept(dir);
}

// The script's end ends the game (as "quit" does, its whole shutdown in the log) and the Xvfb,
// however it ends: SIGTERM (`timeout` sends it to the script and then to its process
// group), Ctrl+C (SIGINT to its process group) or SIGKILL. Nothing
// of theirs is left in the temporary folder, and while they ran the display refused a client
// without its cookie and took one with it.
TEST(RunScript, WithoutADisplayTheScriptsEndEndsTheGameAndItsXvfb)
{
    if (FindInPath("Xvfb").empty())
        MISSING_TOOL() << "Xvfb is not installed";
    XWindows x;
    if (!x.Usable())
        MISSING_TOOL() << "the X library could not be loaded";
    enum To { SCRIPT_ALONE, GROUP, SCRIPT_THEN_GROUP };
    const struct {
        const char *name;
        int sig;
        To to;
        int status;
    } cases[] = {
        {"SIGTERM to the script", SIGTERM, SCRIPT_ALONE, 128 + SIGTERM},
        {"Ctrl+C", SIGINT, GROUP, 130},
        {"SIGKILL to the script", SIGKILL, SCRIPT_ALONE, 128 + SIGKILL},
        {"SIGTERM to the script and its group, as timeout sends it", SIGTERM, SCRIPT_THEN_GROUP, 128 + SIGTERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("run-script-end");
        WritePlayersFiles(dir);
        NoDisplayEnvironment env(dir, "100000");
        RunInLevel run(dir);
        ASSERT_TRUE(run.Reach());

        const std::string authority = EnvironmentOf(run.game, "XAUTHORITY");
        // The game reads the cookie through a descriptor it inherited: the test reads it there.
        EXPECT_EQ(authority.compare(0, 14, "/proc/self/fd/"), 0) << "the game has no cookie: " << authority;
        {
            ScopedEnv client;
            client.Set("XAUTHORITY", dir.WriteFile("empty-authority", "").c_str());
            EXPECT_FALSE(x.Opens(run.display)) << "a client without the cookie was let in";
            if (authority.compare(0, 14, "/proc/self/fd/") == 0) {
                client.Set("XAUTHORITY",
                           ("/proc/" + std::to_string(run.game) + "/fd/" + authority.substr(14)).c_str());
                EXPECT_TRUE(x.Opens(run.display)) << "the game's cookie was refused";
            }
        }

        if (c.to == SCRIPT_THEN_GROUP)
            EXPECT_TRUE(run.script.SignalAsTimeoutDoes(c.sig));  // the script leads a session of its own
        else
            kill(c.to == GROUP ? -run.script.Pid() : run.script.Pid(), c.sig);
        const auto ended = std::chrono::steady_clock::now();
        run.WaitAllGone();
        printf("%s: all gone %lld ms after the signal\n", c.name,
               (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended)
                   .count());
        for (const auto &p : run.started)
            EXPECT_TRUE(Gone(p.pid)) << p.name << " runs on a minute after the script's end";
        EXPECT_EQ(run.script.Wait(60000), c.status) << run.script.Output();

        std::string log = dir.ReadFile("sample/home/DRAVIK/stdout.txt");
        size_t shutdown = log.find("----------- shutting down ----------");
        EXPECT_NE(shutdown, std::string::npos) << log;
        // The whole shutdown ran: the player's settings were written.
        EXPECT_NE(log.find("Wrote configuration to ", shutdown == std::string::npos ? 0 : shutdown), std::string::npos)
            << log << dir.ReadFile("sample/home/DRAVIK/stderr.txt");
        // The server's lock, told from that of another server that has the number by now by the
        // process it names.
        const std::string lock = ReadLive("/tmp/.X" + run.number + "-lock");
        EXPECT_NE(atoi(lock.c_str()), run.xvfb) << "Xvfb's lock file was left";
        EXPECT_FALSE(run.SocketLeft()) << "Xvfb's socket was left";
        ExpectNothingLeft(dir);
        RemoveXServerLeftovers(atoi(run.number.c_str()), run.xvfb);
    }
}

// The keeper of the game and its Xvfb, or that Xvfb, killed while the game plays: the script
// says which went and how (never the keeper's status as the game's), the game ends as "quit"
// does, nothing the run started runs on once the script has ended, and the socket of a killed
// Xvfb is removed.
TEST(RunScript, WithoutADisplayAKilledKeeperOrXvfbIsNamedAndLeavesNoSocket)
{
    if (FindInPath("Xvfb").empty())
        MISSING_TOOL() << "Xvfb is not installed";
    for (bool keeper : {true, false}) {
        SCOPED_TRACE(keeper ? "the keeper killed" : "Xvfb killed");
        TempTree dir("run-script-killed");
        WritePlayersFiles(dir);
        NoDisplayEnvironment env(dir, "100000");
        RunInLevel run(dir);
        ASSERT_TRUE(run.Reach());
        kill(keeper ? run.keeper : run.xvfb, SIGKILL);
        EXPECT_EQ(run.script.Wait(60000), 1) << run.script.Output();
        const std::string said =
            keeper ? "The process that keeps the virtual display and Dravik ended by SIGKILL (signal 9) before Dravik "
                     "did; Dravik and Xvfb were told to end\n"
                   : "Xvfb ended by SIGKILL (signal 9) while Dravik ran: Dravik lost its display; the socket it "
                     "left, " + run.socketPath + ", is removed\n";
        EXPECT_NE(run.script.Output().find(said), std::string::npos) << run.script.Output();
        EXPECT_EQ(run.script.Output().find("status 137"), std::string::npos) << run.script.Output();
        for (const auto &p : run.started)
            EXPECT_TRUE(Gone(p.pid)) << p.name << " runs on after the script's end";
        std::string log = dir.ReadFile("sample/home/DRAVIK/stdout.txt");
        EXPECT_NE(log.find("----------- shutting down ----------"), std::string::npos) << log;
        EXPECT_FALSE(run.SocketLeft()) << "Xvfb's socket was left";
        ExpectNothingLeft(dir);
        RemoveXServerLeftovers(atoi(run.number.c_str()), run.xvfb);
    }
}

// The picture waits for its frames in a config of one line whatever their number: the game takes
// in 100000 frames (a "wait" a frame outgrew the command buffer) and plays on in the level, the
// picture not taken early. Nothing of the run uses TMPDIR: here it names a file.
TEST(RunScript, WithoutADisplayALargeFrameCountIsOneLineTheGameTakesIn)
{
    if (FindInPath("Xvfb").empty())
        MISSING_TOOL() << "Xvfb is not installed";
    TempTree dir("run-script-frames");
    NoDisplayEnvironment env(dir, "100000");
    env.env.Set("TMPDIR", dir.WriteFile("not-a-folder", "").c_str());
    dir.WriteFile("sample/base/inlevel.cfg", "echo in the level\nquit\n");
    ProcessResult r = RunProcess(FindInPath("bash"),
                                 {SCRIPT, BuildDir(), dir.Path("sample"), "+set", "cl_dvexecactive", "inlevel"},
                                 dir.root(), 300);
    const std::string log = dir.ReadFile("sample/home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 1) << r.output << log;
    EXPECT_NE(r.output.find("No screenshot was written (Dravik ended with status 0)"), std::string::npos) << r.output;
    const std::string config = dir.ReadFile("sample/base/dv_runshot.cfg");
    EXPECT_EQ(Count(config, "\n"), 1) << config.substr(0, 200);
    EXPECT_NE(log.find("execing dv_runshot.cfg\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unable to exec dv_runshot.cfg"), std::string::npos) << log;
    EXPECT_NE(log.find("\nin the level"), std::string::npos) << log;
    EXPECT_FALSE(dir.Exists("sample/shot-user/scrnshot/k7_0000.png")) << "the picture did not wait for its frames";
}

// A frame count that is no whole number the game can count to gets one line naming it, and
// nothing is written or started. The runs have limits of file size and memory, so that a script
// whose config grew with the count stops rather than fill the disk or the memory.
TEST(RunScript, WithoutADisplayAFrameCountThatIsNoWholeNumberIsRefusedBeforeAnythingStarts)
{
    for (const char *frames : {"many", "-1", "1e5", "2147483648", "99999999999999999999"}) {
        SCOPED_TRACE(frames);
        TempTree dir("run-script-bad-frames");
        NoDisplayEnvironment env(dir, frames);
        ProcessResult r = RunProcess(FindInPath("bash"),
                                     {"-c", "ulimit -f 16384 -v 1048576 && exec bash \"$@\"", "bash", SCRIPT, BuildDir(),
                                      dir.Path("sample")},
                                     dir.root(), 120);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(r.output, std::string("run.sh: DRAVIK_SHOT_FRAMES is \"") + frames +
                                "\": it takes the frames to draw before the picture, a whole number from 0 to "
                                "2147483647\n");
        EXPECT_FALSE(dir.Exists("sample/base/pak0.pak")) << "the sample was written";
        EXPECT_FALSE(dir.Exists("sample/home")) << "the run started";
    }
}

// A folder of links to every program on PATH but one: the system's tools with that one missing.
std::string PathWithout(const TempTree &dir, const std::string &tool)
{
    const std::string folder = dir.MakeDir("path-without-" + tool);
    std::stringstream folders(getenv("PATH") ? getenv("PATH") : "");
    for (std::string from; std::getline(folders, from, ':');)
        for (const auto &name : FolderNames(from))
            if (name != tool && symlink((from + "/" + name).c_str(), (folder + "/" + name).c_str()) != 0) {
                // an earlier folder of PATH has the name: its program is the one found
            }
    return folder;
}

// Without a display the run needs Xvfb and a setpriv that takes the parent-death signal: where
// one is missing, or setpriv is too old, one line names it, and nothing is written or started.
TEST(RunScript, WithoutADisplayAMissingToolOrAnOldSetprivIsNamedBeforeAnythingStarts)
{
    TempTree tools("run-script-tools");
    // setpriv of util-linux before 2.33, as it answers the option.
    const std::string old = tools.WriteFile("old/setpriv", "#!/bin/sh\n"
                                                           "echo \"setpriv: unrecognized option '--pdeathsig'\" >&2\n"
                                                           "echo \"Try 'setpriv --help' for more information.\" >&2\n"
                                                           "exit 1\n");
    ASSERT_EQ(chmod(old.c_str(), 0755), 0);
    const std::string needs = "run.sh: there is no display, and the virtual one the game would run on needs ";
    const struct {
        const char *name;
        std::string path, line;
    } cases[] = {
        {"setpriv missing", PathWithout(tools, "setpriv"),
         needs + "setpriv (Debian package util-linux), which is not installed\n"},
        {"setpriv too old", tools.Path("old") + ":" + getenv("PATH"),
         needs + "setpriv --pdeathsig (util-linux 2.33 or later) to end with this script; " + old +
             " does not take it: setpriv: unrecognized option '--pdeathsig'\n"},
        {"Xvfb missing", PathWithout(tools, "Xvfb"), needs + "Xvfb (Debian package xvfb), which is not installed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("run-script-tool");
        NoDisplayEnvironment env(dir, "60");
        env.env.Set("PATH", c.path.c_str());
        ProcessResult r = RunProcess(FindInPath("bash"), {SCRIPT, BuildDir(), dir.Path("sample")}, dir.root(), 120);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output, c.line);
        EXPECT_FALSE(dir.Exists("sample/base/pak0.pak")) << "the sample was written";
        EXPECT_FALSE(dir.Exists("sample/home")) << "the run started";
    }
}

// Two runs without a display at once each report a picture of their own and keep their own
// output: one takes shot-user and home, the other shot-user-2 and home-2, and says so.
TEST(RunScript, WithoutADisplayTwoRunsAtOnceEachKeepTheirPictureAndOutput)
{
    if (FindInPath("Xvfb").empty())
        MISSING_TOOL() << "Xvfb is not installed";
    TempTree dir("run-script-two");
    NoDisplayEnvironment env(dir, "60");
    LiveProcess first(FindInPath("bash"), {SCRIPT, BuildDir(), dir.Path("sample")}, dir.root());
    LiveProcess second(FindInPath("bash"), {SCRIPT, BuildDir(), dir.Path("sample")}, dir.root());
    EXPECT_EQ(first.Wait(300000), 0) << first.Output();
    EXPECT_EQ(second.Wait(300000), 0) << second.Output();
    std::vector<std::string> shots;
    for (const std::string &output : {first.Output(), second.Output()}) {
        size_t at = output.find("Screenshot: ");
        ASSERT_NE(at, std::string::npos) << output;
        shots.push_back(output.substr(at + 12, output.find('\n', at) - at - 12));
    }
    std::sort(shots.begin(), shots.end());
    EXPECT_EQ(shots, (std::vector<std::string>{dir.Path("sample/shot-user-2/scrnshot/k7_0000.png"),
                                               dir.Path("sample/shot-user/scrnshot/k7_0000.png")}));
    for (const char *home : {"sample/home", "sample/home-2"}) {
        SCOPED_TRACE(home);
        std::string log = dir.ReadFile(std::string(home) + "/DRAVIK/stdout.txt");
        EXPECT_EQ(Count(log, "Wrote k7_0000.png\n"), 1) << log;
    }
    EXPECT_EQ(Count(first.Output() + second.Output(),
                    "run.sh: another run without a display keeps shot-user and home; this one keeps shot-user-2 "
                    "and home-2\n"),
              1)
        << first.Output() << second.Output();
}

// The help lists the script's own switches, then the arguments the program takes (its own help
// once built), and nothing is written or started, with or without a display; before the build
// (status 10 tells run.sh the answer was given) it names the program to ask once it is built.
TEST(RunScript, HelpListsTheScriptsSwitchesAndTheProgramsArguments)
{
    TempTree dir("run-script-help");
    const std::string programHelp = "Most interesting commandline arguments:\n";
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string program;
    } cases[] = {
        {"built", {SCRIPT, BuildDir(), dir.Path("sample"), "+map", "sample2", "--help"}, 0, programHelp},
        {"server", {SCRIPT, BuildDir(), dir.Path("sample"), "--sample", "-h"}, 0, programHelp},
        {"before the build",
         {SCRIPT, "--before-build", dir.Path("nothing-built"), dir.Path("sample"), "-help"},
         10,
         "The arguments Dravik takes: Dravik --help lists them once it is built (the first run of scripts/run.sh "
         "builds it)\n"},
    };
    for (const char *display : {"", ":99"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", DISPLAY \"" + display + "\"");
            ScopedEnv env;
            env.Set("DISPLAY", *display ? display : nullptr);
            env.Set("WAYLAND_DISPLAY", nullptr);
            env.Set("DRAVIK_SHOT_FRAMES", "not asked for");
            ProcessResult r = RunProcess(FindInPath("bash"), c.args, dir.root(), 60);
            EXPECT_EQ(r.status, c.status) << r.output;
            for (const char *line : {"usage: scripts/run.sh [--sample | --ded] [arguments]\n",
                                     "  scripts/run.sh --sample [arguments]  Dravik-ded in the sample folder",
                                     "  scripts/run.sh --ded [arguments]     Dravik-ded with the arguments",
                                     "  DRAVIK_SHOT_FRAMES=<frames>          without a display: the frames drawn"})
                EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
            EXPECT_NE(r.output.find(c.program), std::string::npos) << r.output;
            EXPECT_FALSE(dir.Exists("sample")) << "the sample was written";
        }
    }
}

// scripts/run.sh itself answers the help, a frame count it cannot use and a missing tool before
// its build starts: a cmake that would build is never called.
TEST(RunScript, RunShAnswersHelpAndWhatANoDisplayRunLacksBeforeTheBuild)
{
    TempTree dir("run-script-before-build");
    const std::string cmake = dir.WriteFile("bin/cmake", "#!/bin/sh\necho built > \"" + dir.Path("built") + "\"\nexit 3\n");
    ASSERT_EQ(chmod(cmake.c_str(), 0755), 0);
    const std::string path = dir.Path("bin") + ":" + getenv("PATH");
    const struct {
        const char *name;
        std::string arg, frames, path;
        int status;
        std::string line;
    } cases[] = {
        {"help", "--help", "60", path, 0, "usage: scripts/run.sh [--sample | --ded] [arguments]\n"},
        {"frames", "+map sample", "sixty", path, 2, "run.sh: DRAVIK_SHOT_FRAMES is \"sixty\""},
        {"Xvfb missing", "+map sample", "60", dir.Path("bin") + ":" + PathWithout(dir, "Xvfb"), 1,
         "needs Xvfb (Debian package xvfb), which is not installed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        env.Set("DISPLAY", nullptr);
        env.Set("WAYLAND_DISPLAY", nullptr);
        env.Set("DRAVIK_SHOT_FRAMES", c.frames.c_str());
        env.Set("PATH", c.path.c_str());
        ProcessResult r =
            RunProcess(FindInPath("bash"), {std::string(DV_SOURCE_DIR) + "/scripts/run.sh", c.arg}, dir.root(), 120);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_FALSE(dir.Exists("built")) << "the build ran first";
    }
}

// Two runs of scripts/run.sh at once build one after the other, and both play. The script runs
// from a copy of the source folder's scripts with stand-ins for what it calls: the bootstrap, the
// steps after the build (which say "played") and cmake, whose first build holds until the test
// lets it go, so the second run comes while it builds. Each build notes its start and end.
TEST(RunScript, RunShBuildsOneRunAtATimeAndBothPlay)
{
    TempTree dir("run-script-lock");
    dir.WriteFile("tree/scripts/run.sh", ReadHostFile(std::string(DV_SOURCE_DIR) + "/scripts/run.sh"));
    dir.WriteFile("tree/scripts/bootstrap.sh", "exit 0\n");
    dir.WriteFile("tree/scripts/run_programs.sh", "[ \"$1\" = --before-build ] && exit 0\necho played\n");
    const std::string go = dir.Path("go"), log = dir.Path("builds.log");
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    const std::string cmake = dir.WriteFile(
        "bin/cmake", "#!/bin/bash\n"
                     "[ \"$1\" = --build ] || exit 0\n"
                     "echo \"start $PPID\" >> '" + log + "'\n"
                     "echo 'build started'\n"
                     // The first build waits for the test (a safety of 300 s should the test end first).
                     "if mkdir '" + dir.Path("first") + "' 2>/dev/null; then\n"
                     "  exec 3<>'" + go + "'; read -t 300 -u 3 line\n"
                     "fi\n"
                     "echo \"end $PPID\" >> '" + log + "'\n");
    ASSERT_EQ(chmod(cmake.c_str(), 0755), 0);
    ScopedEnv env;
    env.Set("PATH", (dir.Path("bin") + ":" + getenv("PATH")).c_str());
    env.Set("DISPLAY", ":99");  // a display is named: nothing of a run without one is checked
    const std::vector<std::string> args = {dir.Path("tree/scripts/run.sh")};
    LiveProcess first(FindInPath("bash"), args, dir.root());
    ASSERT_TRUE(first.WaitForOutput("build started", 60000)) << first.Output();
    LiveProcess second(FindInPath("bash"), args, dir.root());
    // The second run's first word: that it waits (without the lock, that it builds).
    EXPECT_TRUE(second.WaitForOutput("run.sh: ", 60000)) << second.Output();
    EXPECT_EQ(second.Output().rfind("run.sh: another scripts/run.sh is building the programs in build/run; this one "
                                    "waits for it to finish\n",
                                    0),
              0u)
        << second.Output();
    {
        FILE *release = fopen(go.c_str(), "w");
        ASSERT_NE(release, nullptr);
        fputs("go\n", release);
        fclose(release);
    }
    EXPECT_EQ(first.Wait(60000), 0) << first.Output();
    EXPECT_EQ(second.Wait(60000), 0) << second.Output();
    for (const LiveProcess *run : {&first, &second})
        EXPECT_NE(run->Output().find("\nplayed\n"), std::string::npos) << run->Output();
    // One build after the other: the first ends before the second starts.
    std::istringstream lines(dir.ReadFile("builds.log"));
    std::vector<std::string> order;
    for (std::string line; std::getline(lines, line);)
        order.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(order, (std::vector<std::string>{"start", "end", "start", "end"})) << dir.ReadFile("builds.log");
}

// An Xvfb that cannot start, for a socket folder it cannot write (read-only in a mount namespace
// of the test's own), is named with its reason, and nothing of the run is left. Where the system
// gives the test no namespace (unshare -rm refused), the real Xvfb is started through a stand-in
// first on PATH that takes every place to listen from it: it fails for want of a socket as well,
// and the same lines must name it.
TEST(RunScript, WithoutADisplayAnXvfbThatCannotStartIsNamedWithItsReason)
{
    const std::string xvfb = FindInPath("Xvfb");
    if (xvfb.empty())
        MISSING_TOOL() << "Xvfb is not installed";
    const std::string unshare = FindInPath("unshare");
    const bool namespaced = !unshare.empty() && RunProcess(unshare, {"-rm", "true"}, "/").status == 0;
    TempTree dir("run-script-no-xvfb");
    NoDisplayEnvironment env(dir, "60");
    ProcessResult r;
    if (namespaced) {
        r = RunProcess(unshare,
                       {"-rm", FindInPath("bash"), "-c",
                        "mkdir -p /tmp/.X11-unix && mount -t tmpfs -o ro none /tmp/.X11-unix && exec bash \"$@\"",
                        "bash", SCRIPT, BuildDir(), dir.Path("sample")},
                       dir.root(), 300);
    } else {
        printf("no mount namespace here (unshare -rm refused): Xvfb runs with nowhere to listen instead\n");
        const std::string stand_in =
            dir.WriteFile("stand-in/Xvfb", "#!/bin/sh\nexec '" + xvfb + "' \"$@\" -nolisten unix -nolisten local\n");
        ASSERT_EQ(chmod(stand_in.c_str(), 0755), 0);
        env.env.Set("PATH", (dir.Path("stand-in") + ":" + getenv("PATH")).c_str());
        r = RunProcess(FindInPath("bash"), {SCRIPT, BuildDir(), dir.Path("sample")}, dir.root(), 300);
    }
    EXPECT_EQ(r.status, 1) << r.output;
    // In the namespace Xvfb listens on its abstract socket alone, and is ended for the file it
    // could not make; the stand-in ends for want of any socket.
    EXPECT_NE(r.output.find(namespaced ? "Xvfb did not start (it made no socket /tmp/.X11-unix/X"
                                       : "Xvfb did not start (it ended with status 1): no virtual display to run on. "
                                         "Its last lines:\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(namespaced ? "failed to create listener for unix" : "Cannot establish any listening sockets"),
              std::string::npos)
        << r.output;
    if (namespaced) {  // the script's hint for the socket folder
        EXPECT_NE(r.output.find("(Xvfb makes its socket in /tmp/.X11-unix, and that folder in /tmp when it is "
                                "missing: it must be writable)\n"),
                  std::string::npos)
            << r.output;
    }
    EXPECT_EQ(r.output.find("Dravik ended"), std::string::npos) << r.output;
    EXPECT_FALSE(dir.Exists("sample/home/DRAVIK")) << "the game started";
    EXPECT_EQ(Joined(FolderNames(dir.Path("sample/home"))), "") << "the cookie's or the keeper's files were left";
    EXPECT_EQ(Joined(FolderNames(dir.Path("tmp"))), "") << "left in the temporary folder";
}

}  // namespace
