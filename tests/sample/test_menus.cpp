// The sample's menus as a player meets them: Dravik started without +map shows the main menu;
// every page of the tree opens without a message and the menu files check clean; the volume
// slider changes s_volume, and every settings row moves a setting the engine reads and keeps; the
// level picker starts sample2; a save made on the Save page shows on the Load page and loads; a
// LAN refresh lists a Dravik-ded on this machine and joining connects.
//
// The test drives the running program through step files: an alias keeps executing the file
// "step<n>.cfg" (n from the cvar dv_step), each step file the test writes ends by advancing dv_step,
// and the test waits for the program's answers in its stdout.txt.
//
// Packets stay on this machine: both programs bind the IPv6 loopback (ip ::1), so the client has
// no IPv4 socket and a LAN refresh's broadcast is never sent; its servers come from adr0, the
// server's loopback address.
#include <gtest/gtest.h>

#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/builders/loopback.h"
#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"

namespace {

const int WAIT_MS = 60000;
// A level's start runs the server's text, which may not run dv_after: the step loop can stop
// there, so a step that starts a level starts a second loop well after it (a loop too many
// finds its step already run and only waits).
const char RESUME[] = "\ndv_after 150 dv_steploop";

struct Widget {
    std::string frame, cls, text;
    int x = 0, y = 0, w = 0, h = 0;
    bool active = false;  // it answers the pointer
};

struct Frame {
    std::string name, page;
    int rect[4] = {}, free[4] = {}, pad = 0;
};

// One dv_menudump: the screen's name, its frames and their pages' widgets.
struct Dump {
    std::string screen;
    std::vector<Frame> frames;
    std::vector<Widget> widgets;

    const Frame *FindFrame(const std::string &name) const
    {
        for (const Frame &f : frames)
            if (f.name == name)
                return &f;
        return nullptr;
    }
    // The first widget of the class (and text, when given) in the frame (any frame when empty).
    const Widget *Find(const std::string &cls, const std::string &text = "", const std::string &frame = "") const
    {
        for (const Widget &w : widgets)
            if (w.cls == cls && (text.empty() || w.text == text) && (frame.empty() || w.frame == frame))
                return &w;
        return nullptr;
    }
    // A point of a widget in pointer units: its frame's page area plus the widget's place (the
    // sample's pages open unscrolled).
    std::string At(const Widget &w, int dx, int dy) const
    {
        const Frame *f = FindFrame(w.frame);
        int x = (f ? f->free[0] + f->pad : 0) + w.x + dx, y = (f ? f->free[1] + f->pad : 0) + w.y + dy;
        return std::to_string(x) + " " + std::to_string(y);
    }
};

Dump ParseDump(const std::string &text)
{
    Dump d;
    std::istringstream in(text);
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
        if (line.rfind("screen ", 0) == 0) {
            if (started)
                break;
            started = true;
            d.screen = line.substr(7, line.find(' ', 7) - 7);
        } else if (!started) {
            continue;
        } else if (line.rfind(" frame ", 0) == 0) {
            Frame f;
            char name[64] = "", page[64] = "";
            sscanf(line.c_str(), " frame %63s rect %d %d %d %d free %d %d %d %d pad %d page %63s", name, &f.rect[0],
                   &f.rect[1], &f.rect[2], &f.rect[3], &f.free[0], &f.free[1], &f.free[2], &f.free[3], &f.pad, page);
            f.name = name;
            f.page = page;
            d.frames.push_back(f);
        } else if (line.rfind("  ", 0) == 0 && !d.frames.empty()) {
            Widget w;
            char cls[64] = "";
            int used = 0;
            if (sscanf(line.c_str(), " %63s %d %d %d %d%n", cls, &w.x, &w.y, &w.w, &w.h, &used) < 5)
                continue;
            std::string rest = line.substr((size_t)used);
            for (const char *flag : {" i", " b"})
                if (rest.rfind(flag, 0) == 0) {
                    w.active = w.active || flag[1] == 'i';
                    rest = rest.substr(2);
                }
            w.text = rest.empty() ? "" : rest.substr(1);
            w.cls = cls;
            w.frame = d.frames.back().name;
            d.widgets.push_back(w);
        } else {
            break;
        }
    }
    return d;
}

// Dravik on a sample folder, driven through step files.
class Player {
public:
    Player(TempTree &dir, const std::vector<std::string> &extra) : dir_(dir)
    {
        dir_.WriteFile("base/autoexec.cfg", "set dv_step 1\nalias dv_steploop \"exec step$dv_step; dv_after 2 dv_steploop\"\n"
                                            "dv_steploop\n");
        setenv("XDG_DATA_HOME", dir_.Path("home").c_str(), 1);
        std::vector<std::string> args = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set",
                                         "developer", "1", "+set", "dv_menusoft", "1", "+set", "ip", "::1"};
        args.insert(args.end(), extra.begin(), extra.end());
        process_ = std::make_unique<LiveProcess>(BuildDir() + "/Dravik", args, dir_.root());
        WaitFor("====== Talon Reach Initialized ======");  // the start alias has run: steps come after it
    }
    ~Player()
    {
        if (process_->Running()) {
            Step("quit");
            if (process_->Wait(20000) < 0)
                process_->Signal(SIGKILL);
        }
    }
    std::string Log() const { return dir_.ReadFile("home/DRAVIK/stdout.txt"); }
    // Runs commands once, then waits for text printed after them; the output from the step's start.
    std::string Run(const std::string &commands, const std::string &text)
    {
        size_t from = Log().size();
        Step(commands);
        return WaitFor(text, from);
    }
    std::string WaitFor(const std::string &text, size_t from = 0)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string log = Log();
            if (log.size() > from && log.find(text, from) != std::string::npos)
                return log.substr(from);
            if (!process_->Running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no \"" << text << "\" after step " << step_ - 1 << ":\n" << Log().substr(from);
        return "";
    }
    // Writes the next step file whole (a rename, so that the program never reads half of it).
    void Step(const std::string &commands)
    {
        std::string name = "base/step" + std::to_string(step_) + ".cfg";  // exec adds the ".cfg"
        dir_.WriteFile(name + ".tmp", commands + "\nset dv_step " + std::to_string(step_ + 1) + "\n");
        rename(dir_.Path(name + ".tmp").c_str(), dir_.Path(name).c_str());
        step_++;
    }
    // The open screen after a few frames.
    Dump Screen(const std::string &before = "")
    {
        std::string out = Run(before + "\ndv_after 3 dv_menudump\ndv_after 4 echo @@dumped", "@@dumped");
        return ParseDump(out);
    }
    LiveProcess &Process() { return *process_; }

private:
    TempTree &dir_;
    std::unique_ptr<LiveProcess> process_;
    int step_ = 1;
};

std::vector<std::string> Lines(const std::string &out, const std::string &text)
{
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// Pairs of widgets of one frame whose boxes overlap (the scroll bar stands beside the page).
std::vector<std::string> Overlaps(const Dump &d)
{
    std::vector<std::string> found;
    for (size_t i = 0; i < d.widgets.size(); i++)
        for (size_t j = i + 1; j < d.widgets.size(); j++) {
            const Widget &a = d.widgets[i], &b = d.widgets[j];
            if (a.frame != b.frame || a.cls == "vbar" || b.cls == "vbar")
                continue;
            if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h)
                found.push_back(a.cls + " \"" + a.text + "\" / " + b.cls + " \"" + b.text + "\"");
        }
    return found;
}

// Pairs of a line of text and a widget that answers the pointer, one right above the other with
// no room between them: the line reads as part of the button.
std::vector<std::string> Touching(const Dump &d)
{
    std::vector<std::string> found;
    for (const Widget &a : d.widgets)
        for (const Widget &b : d.widgets) {
            if (a.frame != b.frame || a.cls != "text" || a.active || !b.active || a.text.empty())
                continue;
            if (a.x < b.x + b.w && b.x < a.x + a.w && (a.y + a.h == b.y || b.y + b.h == a.y))
                found.push_back("\"" + a.text + "\" / " + b.cls + " \"" + b.text + "\"");
        }
    return found;
}

void WriteSample(TempTree &dir)
{
    ProcessResult made = MakeSampleGame(dir);
    ASSERT_EQ(made.status, 0) << made.output;
}

// Every page of the tree but the Save page, which opens only while a single-player game runs.
const char *const PAGES[] = {"main", "newgame", "load", "multiplayer", "host", "settings", "quitdialog"};

TEST(SampleMenus, StartOpensTheMainMenuEveryPageOpensCleanlyAndTheMenusDrive)
{
    TempTree dir("dvsample-menus");
    ASSERT_NO_FATAL_FAILURE(WriteSample(dir));
    Player player(dir, {});

    // No +map: the start alias opens the main menu.
    Dump main = player.Screen();
    EXPECT_EQ(main.screen, "main") << player.Log();
    for (const char *label : {"New game", "Load game", "Multiplayer", "Settings", "Quit"})
        EXPECT_NE(main.Find("text", label), nullptr) << label;

    // Every menu file reads without a message; every page of the tree opens.
    std::string checked = player.Run("dv_rmftest", "files with messages");
    EXPECT_NE(checked.find(" 0 documents not created, "), std::string::npos) << checked;
    EXPECT_NE(checked.find(" 0 files with messages"), std::string::npos) << checked;
    std::string tour = "dv_menutour 2 stay";
    for (const char *page : PAGES)
        tour += std::string(" ") + page;
    size_t from = player.Log().size();
    std::string toured = player.Run(tour, "dv_menutour: done");
    for (const char *page : PAGES)
        EXPECT_EQ(Lines(toured, std::string("dv_menutour: ") + page + " after ").size(), 1u) << page << "\n" << toured;
    EXPECT_TRUE(Lines(toured, " skipped").empty()) << toured;
    EXPECT_TRUE(Lines(player.Log().substr(from), " : Command \"").empty()) << player.Log().substr(from);
    // Each page's widgets stand apart: none overlaps another, no line of text touches a button.
    for (const char *page : PAGES) {
        SCOPED_TRACE(page);
        const Dump d = player.Screen(std::string("menu ") + page);
        ASSERT_EQ(d.screen, page) << player.Log();
        EXPECT_EQ(Overlaps(d), std::vector<std::string>{});
        EXPECT_EQ(Touching(d), std::vector<std::string>{});
    }
    player.Step("menuoff");  // the pages open anew below

    // Sound: the volume slider steps s_volume up from its 0.7.
    Dump sound = player.Screen("set menu_settab 1\nmenu settings");
    const Widget *slider = sound.Find("slider");
    ASSERT_NE(slider, nullptr) << player.Log();
    std::string volume = player.Run("dv_menukey RIGHTARROW " + sound.At(*slider, slider->w * 3 / 4, slider->h / 2) +
                                        "\ns_volume",
                                    "\"s_volume\" is");
    size_t at = volume.find("\"s_volume\" is \"");
    ASSERT_NE(at, std::string::npos) << volume;
    EXPECT_NEAR(atof(volume.c_str() + at + 15), 0.75, 0.001) << volume;

    // New game: the second tile of the level picker starts sample2.
    Dump levels = player.Screen("menu newgame");
    const Widget *box = levels.Find("levelbox");
    ASSERT_NE(box, nullptr) << player.Log();
    player.Run("dv_menukey MOUSE1 " + levels.At(*box, box->w * 3 / 4, 40) + RESUME, "sample2");
    std::string started = player.Run("dv_after t1 mapname\ndv_after t1 echo @@level", "@@level");
    EXPECT_NE(started.find("\"mapname\" is \"sample2\""), std::string::npos) << player.Log();

    // Save: opens over the game; a name typed (here set) and the Save button write the save.
    from = player.Log().size();
    EXPECT_FALSE(player.Run("dv_menutour 2 stay save", "dv_menutour: done").empty());
    EXPECT_EQ(Lines(player.Log().substr(from), "dv_menutour: save after ").size(), 1u) << player.Log().substr(from);
    EXPECT_TRUE(Lines(player.Log().substr(from), " : Command \"").empty()) << player.Log().substr(from);
    Dump save = player.Screen("menu save");
    const Widget *button = save.Find("text", "Save");
    ASSERT_NE(button, nullptr) << player.Log();
    player.Run("set menu_savename menutest\ndv_menukey MOUSE1 " + save.At(*button, button->w / 2, button->h / 2) +
                   "\ndv_after 5 echo @@saved",
               "@@saved");
    for (int i = 0; i < 3000 && !dir.Exists("user/save/menutest.tal"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(dir.Exists("user/save/menutest.tal")) << player.Log();
    // The page stays open and its grid grows with the new save, below the name field and buttons.
    Dump saved = player.Screen();
    const Widget *tiles = saved.Find("loadbox");
    ASSERT_NE(tiles, nullptr) << player.Log();
    EXPECT_GT(tiles->h, 0);
    EXPECT_EQ(Overlaps(saved), std::vector<std::string>{});

    // Load: the save is the newest and fills the grid; a click on its tile loads it.
    Dump load = player.Screen("menu load\ndv_lastsave");
    EXPECT_NE(player.Log().find("\"dv_lastsave\" is \"menutest\""), std::string::npos) << player.Log();
    const Widget *grid = load.Find("loadbox");
    ASSERT_NE(grid, nullptr) << player.Log();
    EXPECT_GT(grid->h, 0);
    EXPECT_EQ(Overlaps(load), std::vector<std::string>{});
    player.Run("dv_menukey MOUSE1 " + load.At(*grid, 40, 30) + RESUME, "Loading game \"menutest\"");
    player.Run("dv_after t1 mapname\ndv_after t1 echo @@reloaded", "@@reloaded");
    EXPECT_NE(player.Log().find("\"mapname\" is \"sample2\""), std::string::npos);
}

// What dv_menuprobe says of the widget under the pointer: its cvar's name and value.
struct Probed {
    std::string cvar, value;
};

// Sends the key to each row in turn, the pointer on it, and probes the row after it ("none" sends
// no key): one step for all of them.
std::vector<Probed> ProbeRows(Player &player, const Dump &d, const std::vector<Widget> &rows, const std::string &key)
{
    static int steps;
    const std::string tag = "@@rows" + std::to_string(++steps) + "_";
    std::string commands;
    for (size_t i = 0; i < rows.size(); i++)
        commands += "dv_menukey " + key + " " + d.At(rows[i], rows[i].w / 2, rows[i].h / 2) + "\ndv_menuprobe " + tag +
                    std::to_string(i) + "\n";
    const std::string out = player.Run(commands + "echo " + tag + "done", tag + "done");
    std::vector<Probed> probed(rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        const std::string mark = "PROBE " + tag + std::to_string(i) + " ";
        const size_t at = out.find(mark);
        const std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
        const size_t cvar = line.find(" cvar "), value = line.find(" = \"");
        if (cvar == std::string::npos || value == std::string::npos) {
            ADD_FAILURE() << "no cvar under the pointer on row " << i << ": " << line;
            continue;
        }
        probed[i].cvar = line.substr(cvar + 6, value - cvar - 6);
        probed[i].value = line.substr(value + 4, line.find("\" text ", value) - value - 4);
    }
    return probed;
}

// A settings tab as it opens, and its rows that set a value (sliders and lists).
std::pair<Dump, std::vector<Widget>> SettingsTab(Player &player, int tab)
{
    Dump d = player.Screen("menuoff\nset menu_settab " + std::to_string(tab) + "\nmenu settings");
    EXPECT_EQ(d.screen, "settings") << player.Log();
    std::vector<Widget> rows;
    for (const Widget &w : d.widgets)
        if (w.cls == "slider" || w.cls == "list") {
            EXPECT_LE(w.y + w.h, 480) << "a row below the view: " << w.cls << " at " << w.y;
            rows.push_back(w);
        }
    EXPECT_FALSE(rows.empty()) << "tab " << tab;
    return {d, rows};
}

// Whether the engine's code reads the cvar: looks it up by name, keeps what registering it returns,
// or registers it from a table row with a place to hold it (the engine's, not the tests' or tools').
bool EngineReads(const std::string &cvar)
{
    const std::string name = "\"" + cvar + "\"";
    const std::regex read("(Variable|Find)\\w*\\(\\s*" + name + "|=\\s*[\\w:]*Get\\w*\\(\\s*" + name +
                          "|\\{\\s*" + name + "\\s*,[^{}]*&\\w");
    for (const char *folder : {"core", "client", "ui", "sound", "server", "marrow"})
        for (const auto &entry :
             std::filesystem::recursive_directory_iterator(std::string(DV_SOURCE_DIR) + "/" + folder)) {
            const std::string ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h")
                continue;
            std::istringstream in(ReadHostFile(entry.path()));
            for (std::string line; std::getline(in, line);)
                if (line.find(name) != std::string::npos && std::regex_search(line, read))
                    return true;
        }
    return false;
}

// Every row of the three settings tabs names a setting the engine reads and keeps: each slider
// and list moved by a key (and the display mode applied) shows its new value after a restart,
// and the engine's code reads the setting it names.
TEST(SampleMenus, EverySettingsRowNamesASettingTheEngineReadsAndKeeps)
{
    TempTree dir("dvsample-settings");
    ASSERT_NO_FATAL_FAILURE(WriteSample(dir));
    std::map<std::string, std::string> moved;
    {
        Player player(dir, {});
        for (int tab = 0; tab < 3; tab++) {
            const auto [d, rows] = SettingsTab(player, tab);
            const std::vector<Probed> before = ProbeRows(player, d, rows, "none");
            std::vector<Probed> after = ProbeRows(player, d, rows, "RIGHTARROW");
            for (size_t i = 0; i < rows.size(); i++) {
                if (after[i].value == before[i].value)  // at its end: the other way
                    after[i] = ProbeRows(player, d, {rows[i]}, "LEFTARROW")[0];
                EXPECT_NE(after[i].value, before[i].value) << before[i].cvar;
                EXPECT_EQ(after[i].cvar, before[i].cvar);
                EXPECT_TRUE(moved.emplace(after[i].cvar, after[i].value).second) << after[i].cvar << " on two rows";
            }
            // The display mode is the page's choice until applied (the tab stages it anew at each showing).
            if (const Widget *apply = d.Find("text", "Apply display mode"))
                player.Run("dv_menukey MOUSE1 " + d.At(*apply, apply->w / 2, apply->h / 2) +
                               "\ndv_after 20 echo @@applied",
                           "@@applied");
        }
        player.Step("quit");
        EXPECT_EQ(player.Process().Wait(60000), 0) << player.Log();
    }
    // The next run's steps and output start anew.
    std::filesystem::remove(dir.Path("home/DRAVIK/stdout.txt"));
    for (const auto &entry : std::filesystem::directory_iterator(dir.Path("base")))
        if (entry.path().filename().string().rfind("step", 0) == 0)
            std::filesystem::remove(entry.path());

    // The next start shows every moved value: config.cfg kept it.
    Player player(dir, {});
    std::map<std::string, std::string> shown;
    for (int tab = 0; tab < 3; tab++) {
        const auto [d, rows] = SettingsTab(player, tab);
        for (const Probed &p : ProbeRows(player, d, rows, "none"))
            shown[p.cvar] = p.value;
    }
    EXPECT_EQ(shown, moved);
    for (const auto &[cvar, value] : moved)
        EXPECT_TRUE(EngineReads(cvar)) << cvar << ": no engine code reads it";
}

// The player's r_mode 4 in a desktop-fullscreen window, which covers SDL's dummy display (1024x768):
// the Video tab's mode row shows the size the game runs at, and Apply without a change of the row
// leaves r_mode and the custom size as the player had them, in config.cfg at quit too.
TEST(SampleMenus, TheModeRowShowsTheRunningModeAndApplyUnchangedKeepsThePlayersMode)
{
    TempTree dir("dvsample-mode");
    ASSERT_NO_FATAL_FAILURE(WriteSample(dir));
    {
        Player player(dir, {"+set", "r_mode", "4", "+set", "vid_fullscreen", "2"});
        const auto [d, rows] = SettingsTab(player, 0);
        ASSERT_FALSE(rows.empty());
        const Probed row = ProbeRows(player, d, {rows[0]}, "none")[0];
        EXPECT_EQ(row.cvar, "menu_mode");
        EXPECT_EQ(row.value, "1024x768");
        const Widget *apply = d.Find("text", "Apply display mode");
        ASSERT_NE(apply, nullptr) << player.Log();
        const std::string out = player.Run("dv_menukey MOUSE1 " + d.At(*apply, apply->w / 2, apply->h / 2) +
                                               "\ndv_after 20 \"r_mode; r_customwidth; r_customheight; echo @@applied\"",
                                           "@@applied");
        for (const char *kept : {"\"r_mode\" is \"4\"", "\"r_customwidth\" is \"1024\"", "\"r_customheight\" is \"768\""})
            EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
        player.Step("quit");
        EXPECT_EQ(player.Process().Wait(60000), 0) << player.Log();
    }
    const std::string config = dir.ReadFile("user/config.cfg");
    for (const char *kept : {"set r_mode \"4\"\n", "set r_customwidth \"1024\"\n", "set r_customheight \"768\"\n"})
        EXPECT_NE(config.find(kept), std::string::npos) << kept << "\n" << config;
}

// Dravik on the sample folder with the recording renderer at a window of the size, running the
// scripts (autoexec.cfg, and the configs it names) to their quit; its output and log.
std::string RunAtSize(TempTree &dir, const std::string &size)
{
    std::filesystem::remove_all(dir.Path("user"));  // no saves and no settings from a run before
    std::filesystem::remove_all(dir.Path("home"));
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    const std::string width = size.substr(0, size.find('x')), height = size.substr(size.find('x') + 1);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik",
                                 {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "r_mode", "-1",
                                  "+set", "r_customwidth", width, "+set", "r_customheight", height},
                                 dir.root(), 180);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
}

// The main menu stands in the middle of the window at every size and shape, whichever of its
// rows show (Continue and Save game come and go): the block of its title and buttons is centred on
// the pointer's first place, the middle of the window, within a twentieth of the window's size
// (what the fonts' heights leave). Wide windows leave no room for a rail the sample has no page for.
TEST(SampleMenus, TheMainMenuIsCentredAtEverySizeWithAndWithoutALevel)
{
    TempTree dir("dvsample-centred");
    ASSERT_NO_FATAL_FAILURE(WriteSample(dir));
    // At the start (no save), over the level entered, and after leaving it (its save to go on from).
    dir.WriteFile("base/autoexec.cfg", "dv_after 10 \"dv_menudump; set cl_dvexecactive ingame; map sample\"\n");
    dir.WriteFile("base/ingame.cfg", "menu main\ndv_after 10 \"dv_menudump; disconnect\"\n"
                                     "dv_after 20 \"menu main\"\ndv_after 30 \"dv_menudump; quit\"\n");
    const std::vector<std::vector<std::string>> rows = {
        {"New game", "Load game", "Multiplayer", "Settings", "Quit"},
        {"Continue", "New game", "Load game", "Save game", "Multiplayer", "Settings", "Quit"},
        {"Continue", "New game", "Load game", "Multiplayer", "Settings", "Quit"},
    };
    for (const char *size : {"640x400", "640x480", "1024x768", "1280x720"}) {
        SCOPED_TRACE(size);
        const std::string out = RunAtSize(dir, size);
        size_t at = 0;
        for (const auto &buttons : rows) {
            at = out.find("\nscreen ", at);
            ASSERT_NE(at, std::string::npos) << out;
            const std::string text = out.substr(++at);
            const Dump d = ParseDump(text);
            ASSERT_EQ(d.screen, "main") << text.substr(0, 200);
            float px = 0, py = 0;  // the pointer where the menu opened it: the window's middle
            ASSERT_EQ(sscanf(text.substr(text.find(" pointer ")).c_str(), " pointer %f %f", &px, &py), 2);
            std::vector<std::string> shown;
            int left = 1 << 20, right = -left, top = left, bottom = -left;
            for (const Widget &w : d.widgets) {
                if (w.cls != "text")
                    continue;
                if (w.w == 220)  // the buttons' width
                    shown.push_back(w.text);
                const Frame *f = d.FindFrame(w.frame);
                ASSERT_NE(f, nullptr);
                const int x = f->free[0] + f->pad + w.x, y = f->free[1] + f->pad + w.y;
                left = std::min(left, x), right = std::max(right, x + w.w);
                top = std::min(top, y), bottom = std::max(bottom, y + w.h);
            }
            EXPECT_EQ(shown, buttons);
            EXPECT_NEAR((left + right) / 2.0f, px, px / 10) << text.substr(0, 200);
            EXPECT_NEAR((top + bottom) / 2.0f, py, py / 10) << text.substr(0, 200);
        }
    }
}

// The save made on entering a level holds the level's own picture, the one its tile on the Load
// page shows: the sample writes one for each of its levels.
TEST(SampleMenus, TheSaveMadeEnteringALevelHoldsTheLevelsPicture)
{
    TempTree dir("dvsample-autopicture");
    ASSERT_NO_FATAL_FAILURE(WriteSample(dir));
    const std::string pak = dir.ReadFile("base/pak0.pak");
    for (const char *level : {"sample", "sample2"}) {
        SCOPED_TRACE(level);
        dir.WriteFile("base/autoexec.cfg", std::string("set cl_dvexecactive entered\nmap ") + level + "\n");
        dir.WriteFile("base/entered.cfg", "quit\n");
        RunAtSize(dir, "640x480");
        const std::string save = dir.ReadFile("user/save/auto.tal");
        // The comment chunk (id, length, sum, 64 bytes) and its end mark, then the picture's chunk.
        const size_t SHOT = 12 + 64 + 4, SHOT_SIZE = 128 * 128 * 4;
        ASSERT_GE(save.size(), SHOT + 12 + SHOT_SIZE) << "no save on entering " << level;
        ASSERT_EQ(save.substr(SHOT, 4), "TOHS");  // the chunk id "SHOT" as a little-endian word
        const std::string picture = save.substr(SHOT + 12, SHOT_SIZE);
        EXPECT_NE(picture.find_first_not_of('\0'), std::string::npos) << "a blank picture";
        EXPECT_TRUE(picture == PakFileData(pak, std::string("maps/") + level + ".raw"));
    }
}

// The dv_menukey names of the keys that type the text.
std::string TypeKeys(const std::string &text)
{
    std::string keys;
    for (char c : text)
        keys += std::string("dv_menukey ") + (c == ' ' ? "SPACE" : c == ';' ? "SEMICOLON" : std::string(1, c)) + "\n";
    return keys;
}

// Text events, one for each character of the UTF-8 text, as an input method sends them.
std::string TypeText(const std::string &utf8)
{
    std::string events;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = 1;
        while (i + n < utf8.size() && ((unsigned char)utf8[i + n] & 0xc0) == 0x80)
            n++;
        events += "dv_textevent \"" + utf8.substr(i, n) + "\"\n";
        i += n;
    }
    return events;
}

// Keys as a keyboard of another layout sends them: each key's press and release, then the text
// event of the character the system's layout gives it.
std::string KeysWithText(const std::string &keys, const std::string &utf8)
{
    std::string events, texts = TypeText(utf8);
    std::istringstream lines(texts);
    std::string line;
    for (char key : keys) {
        std::getline(lines, line);
        events += std::string("dv_keyevent ") + key + "\n" + line + "\n";
    }
    return events;
}

// The Save page writes a save under the name in its field and over an existing save only when
// the player chose it: the suggested names are free, a typed name that exists or a save's tile
// clicked asks first, a name with a space or a ';' is a name, never command text, and a long name
// or one with letters the menus cannot show is saved as the field shows it, each character it
// turned away said so. A Cyrillic name is shown and saved as typed, its file named in UTF-8, and
// the Load page loads it back, as it does a save named in the bytes of the earlier form.
TEST(SampleMenus, TheSavePageNeverWritesOverASaveUnasked)
{
    TempTree dir("dvsample-saves");
    ASSERT_NO_FATAL_FAILURE(WriteSample(dir));
    Player player(dir, {});
    player.Run("map sample" + std::string(RESUME), "------- Server Initialization -------");
    player.Run("dv_after t1 echo @@level", "@@level");
    Dump page = player.Screen("menu save");
    ASSERT_EQ(page.screen, "save") << player.Log();
    const Widget *field = page.Find("input"), *button = page.Find("text", "Save");
    ASSERT_NE(field, nullptr) << player.Log();
    ASSERT_NE(button, nullptr) << player.Log();
    ASSERT_NE(page.Find("ctext"), nullptr) << "the line that shows a refusal";
    const std::string typeAt = page.At(*field, 4, field->h / 2);
    const std::string clickSave = "dv_menukey MOUSE1 " + page.At(*button, button->w / 2, button->h / 2);
    auto saveFile = [&](const std::string &name) { return dir.ReadFile("user/save/" + name + ".tal"); };
    auto waitFile = [&](const std::string &name) {
        for (int i = 0; i < 3000 && saveFile(name).empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !saveFile(name).empty();
    };
    // Runs the commands, then prints the two cvars the page shows.
    auto step = [&](const std::string &commands) {
        return player.Run(commands + "\ndv_after 5 menu_savename\ndv_after 5 menu_savemsg\ndv_after 6 echo @@step",
                          "@@step");
    };

    // Save twice with the name the page suggests: two saves, and each time the next free name.
    std::string out = step("");
    EXPECT_NE(out.find("\"menu_savename\" is \"save1\""), std::string::npos) << out;
    out = step(clickSave);
    ASSERT_TRUE(waitFile("save1")) << player.Log();
    EXPECT_NE(out.find("\"menu_savename\" is \"save2\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"menu_savemsg\" is \"Saved as \"save1\"\""), std::string::npos) << out;
    step(clickSave);
    ASSERT_TRUE(waitFile("save2")) << player.Log();
    const std::string first = saveFile("save1");

    // A typed name that exists asks first: No leaves the save as it was, Yes writes over it.
    Dump asked = player.Screen("set menu_savename \"\"\ndv_menukey BACKSPACE " + typeAt + "\n" + TypeKeys("save1") +
                               clickSave);
    EXPECT_EQ(asked.screen, "saveover") << player.Log();
    const Widget *no = asked.Find("text", "No"), *yes = asked.Find("text", "Yes");
    ASSERT_NE(no, nullptr) << player.Log();
    ASSERT_NE(yes, nullptr) << player.Log();
    EXPECT_EQ(player.Screen("dv_menukey MOUSE1 " + asked.At(*no, no->w / 2, no->h / 2)).screen, "save");
    EXPECT_TRUE(saveFile("save1") == first);
    EXPECT_EQ(Count(player.Log(), "Saving game \"save1\""), 1) << player.Log();
    player.Screen(clickSave);
    out = step("dv_menukey MOUSE1 " + asked.At(*yes, yes->w / 2, yes->h / 2));
    EXPECT_EQ(Count(player.Log(), "Saving game \"save1\""), 2) << player.Log();
    EXPECT_NE(out.find("\"menu_savemsg\" is \"Saved as \"save1\"\""), std::string::npos) << out;

    // A click on a save's tile asks as well, and No leaves that save as it was.
    Dump grid = player.Screen();
    const Widget *tiles = grid.Find("loadbox");
    ASSERT_NE(tiles, nullptr) << player.Log();
    out = step("dv_menukey MOUSE1 " + grid.At(*tiles, 40, 30));
    const std::string said = "\"menu_savename\" is \"";
    size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    at += said.size();
    const std::string clicked = out.substr(at, out.find('"', at) - at);
    const std::string before = saveFile(clicked);
    ASSERT_FALSE(before.empty()) << clicked << "\n" << out;
    Dump tileAsked = player.Screen();
    EXPECT_EQ(tileAsked.screen, "saveover") << player.Log();
    const Widget *tileNo = tileAsked.Find("text", "No");
    ASSERT_NE(tileNo, nullptr) << player.Log();
    EXPECT_EQ(player.Screen("dv_menukey MOUSE1 " + tileAsked.At(*tileNo, tileNo->w / 2, tileNo->h / 2)).screen, "save");
    EXPECT_TRUE(saveFile(clicked) == before) << clicked;
    EXPECT_EQ(Count(player.Log(), "Saving game \"" + clicked + "\""), clicked == "save1" ? 2 : 1) << player.Log();

    // The field takes the longest name a save keeps and says when it turns a character away: the
    // save's name is the field's text when Save is pressed.
    const std::string eighty = "abcdefghij1234567890abcdefghij1234567890abcdefghij1234567890abcdefghij1234567890";
    struct Typed {
        std::string what, commands, shown, message;
    } typed[] = {
        {"80 characters", TypeKeys(eighty), eighty.substr(0, 63), "The field holds at most 63 characters"},
        {"a CJK character", TypeKeys("level 2 ") + "dv_textevent \"\xe6\x97\xa5\"\n" + TypeKeys(" boss"), "level 2  boss",
         "That character cannot be typed here"},
        {"an en dash, which the menus draw", TypeKeys("level 3 ") + "dv_textevent \"\xe2\x80\x93\"\n" + TypeKeys(" boss"),
         "level 3 \xe2\x80\x93 boss", ""},
        {"a German word", TypeText("Größe"), "Gre", "That character cannot be typed here"},
        {"a French word", TypeText("café"), "caf", "That character cannot be typed here"},
        {"a Russian word", TypeText("Привет"), "Привет", ""},
        {"a Russian word from a Russian keyboard's keys", KeysWithText("GHBDTN", "привет"), "привет", ""},
    };
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.what);
        out = step("set menu_savename \"\"\nset menu_savemsg \"\"\ndv_menukey BACKSPACE " + typeAt + "\n" +
                   t.commands);
        EXPECT_NE(out.find("\"menu_savename\" is \"" + t.shown + "\""), std::string::npos) << out;
        EXPECT_NE(out.find("\"menu_savemsg\" is \"" + t.message + "\""), std::string::npos) << out;
        out = step(clickSave);
        EXPECT_TRUE(waitFile(t.shown)) << player.Log();
        EXPECT_NE(out.find("\"menu_savemsg\" is \"Saved as \"" + t.shown + "\"\""), std::string::npos) << out;
    }

    // Names with a space and a ';' are saved under that name, whole; a name the save refuses
    // shows its reason on the page. The program runs on, no command of the name run.
    for (const char *name : {"my run", "a;quit"}) {
        SCOPED_TRACE(name);
        step("set menu_savename \"\"\ndv_menukey BACKSPACE " + typeAt + "\n" + TypeKeys(name) + clickSave);
        EXPECT_TRUE(waitFile(name)) << player.Log();
    }
    out = step("set menu_savename \"\"\ndv_menukey BACKSPACE " + typeAt + "\n" + TypeKeys("auto") + clickSave);
    EXPECT_NE(out.find("\"menu_savemsg\" is \"Can't save to 'auto'\""), std::string::npos) << out;
    // A name of only spaces would give a tile with no name: refused with its reason, nothing saved.
    out = step("set menu_savename \"\"\ndv_menukey BACKSPACE " + typeAt + "\n" + TypeKeys("   ") + clickSave);
    EXPECT_NE(out.find("\"menu_savemsg\" is \"Can't save under a name of only spaces\""), std::string::npos) << out;
    EXPECT_EQ(Count(player.Log(), "Saving game \"   \""), 0) << player.Log();
    EXPECT_EQ(player.Screen().screen, "save");
    // Continue loads the newest save by its name, as one argument too.
    time_t later = time(nullptr) + 60;
    struct utimbuf newest = {later, later};
    ASSERT_EQ(utime(dir.Path("user/save/a;quit.tal").c_str(), &newest), 0);
    player.Run("dv_continue save" + std::string(RESUME), "Loading game \"a;quit\"");
    player.Run("dv_after t1 echo @@continued", "@@continued");
    EXPECT_TRUE(player.Process().Running());
    EXPECT_EQ(Lines(player.Log(), "USAGE").size(), 0u) << player.Log();

    // The Load page lists the Russian save and loads it back by its name; a save an earlier
    // version wrote under the name's own bytes (Windows-1251) loads as well.
    dir.WriteFile("user/save/\xcc\xe8\xf0.tal", saveFile("Привет"));  // "Мир"
    for (const char *name : {"Привет", "\xcc\xe8\xf0"}) {
        SCOPED_TRACE(name);
        later += 60;
        struct utimbuf newer = {later, later};
        ASSERT_EQ(utime(dir.Path("user/save/" + std::string(name) + ".tal").c_str(), &newer), 0);
        Dump load = player.Screen("menu load");
        const Widget *tiles = load.Find("loadbox");
        ASSERT_NE(tiles, nullptr) << player.Log();
        const std::string shown = name[0] == '\xcc' ? "Мир" : name;
        player.Run("dv_menukey MOUSE1 " + load.At(*tiles, 40, 30) + RESUME, "Loading game \"" + shown + "\"");
        player.Run("dv_after t1 echo @@loaded", "@@loaded");
    }
}

TEST(SampleMenus, LanRefreshListsTheServerOnThisMachineAndJoinConnects)
{
    TempTree dir("dvsample-browse");
    ASSERT_NO_FATAL_FAILURE(WriteSample(dir));
    int port = FreeLoopbackPort();
    setenv("XDG_DATA_HOME", dir.Path("serverhome").c_str(), 1);
    LiveProcess server(BuildDir() + "/Dravik-ded",
                       {"+set", "ip", "::1", "+set", "port", std::to_string(port), "+set", "developer", "1", "+set",
                        "maxclients", "4", "+set", "deathmatch", "1", "+set", "hostname", "Sample LAN", "+map", "sample"},
                       dir.root());
    ASSERT_TRUE(server.WaitForOutput("deathmatch spots\n", WAIT_MS)) << server.Output();

    Player player(dir, {"+set", "adr0", "[::1]:" + std::to_string(port)});
    Dump browser = player.Screen("menu multiplayer");
    EXPECT_EQ(browser.screen, "multiplayer");
    // The page's first refresh runs on its own; the one-row table shows in server_summary.
    player.Run("alias dv_waitrow \"server_summary; dv_after 5 dv_waitrow\"\ndv_waitrow", "\"server_summary\" is \"1\"");
    player.Step("alias dv_waitrow \"\"");
    browser = player.Screen();
    EXPECT_EQ(Overlaps(browser), std::vector<std::string>{});
    const Widget *box = browser.Find("serverbox");
    const Widget *note = browser.Find("text", "Servers on the network; click one, then Join");
    ASSERT_NE(box, nullptr) << player.Log();
    ASSERT_NE(note, nullptr) << player.Log();

    // Tab reaches the row (backwards from nowhere: the list is the page's last stop) and Enter
    // picks it; Tab let go under the menu runs no game binding.
    std::string tabbed = player.Run("dv_menukey +shift TAB -5 -5\ndv_after 3 dv_menukey ENTER\n"
                                    "dv_after 5 menu_srvname\ndv_after 6 dv_keyevent TAB\ndv_after 8 echo @@tabbed",
                                    "@@tabbed");
    EXPECT_NE(tabbed.find("\"menu_srvname\" is \"Sample LAN\""), std::string::npos) << tabbed;
    EXPECT_TRUE(Lines(tabbed, "not connected").empty()) << tabbed;
    player.Step("set menu_srvname \"\"\nset menu_srvaddr \"\"");
    int fh = note->h;  // the box's font: the small one of the note
    std::string listed = player.Run("dv_menukey MOUSE1 " + browser.At(*box, 20, fh * 2 + fh / 2) +
                                        "\nmenu_srvname\nmenu_srvaddr",
                                    "\"menu_srvaddr\" is");
    EXPECT_NE(listed.find("\"menu_srvname\" is \"Sample LAN\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"menu_srvaddr\" is \"[::1]:" + std::to_string(port) + "\""), std::string::npos) << listed;

    const Widget *join = browser.Find("text", "Join");
    ASSERT_NE(join, nullptr);
    player.Run("dv_menukey MOUSE1 " + browser.At(*join, join->w / 2, join->h / 2), "connect");
    EXPECT_TRUE(server.WaitForOutput("game: ClientBegin 1 ", WAIT_MS)) << server.Output() << player.Log();
    server.Signal(SIGTERM);
}

}  // namespace
