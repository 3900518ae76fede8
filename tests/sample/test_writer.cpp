// dvsample's command line and its pak on disk: help asked for is answered on standard output
// with status 0, another switch with the usage on standard error (status 2, as dvlight's usage
// errors), never taken for the folder to write; a pak0.pak that dvsample did not
// write (no mark whose digest matches its bytes, whatever its names) is left as it is unless
// --force is given, and then kept under a free name of its own, byte for byte, with a line; its
// own pak is replaced whole through a temporary name, and with --replace-older also the pak an
// earlier dvsample wrote before its mark held a digest, kept the same way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "core/files/files.h"
#include "support/missing_tool.h"
#include "support/process.h"

namespace {

const char OLDER_MARK[] = "This archive was written by dvsample, which replaces it when run again.\n";

TEST(SampleWriter, SwitchesAndWrongCountsPrintTheUsage)
{
    TempTree dir("dvsample-args");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-x"}, {}, {"a", "b"}, {"--force"}, {"--force", "-h"}, {"--forced", "a"},
          {"--replace-older"}, {"--force", "--replace-older", "a"}, {"--replace-older", "--force"}}) {
        ProcessResult r = RunProcess(BuildDir() + "/dvsample", args, dir.root());
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(r.output.rfind("usage: dvsample [--force | --replace-older] <folder>\n", 0), 0u) << r.output;
    }
    EXPECT_EQ(RunProcessStdout(BuildDir() + "/dvsample", {"-x"}, dir.root()).output, "") << "not on standard error";
    // Help asked for is an answer: on standard output, status 0.
    for (const char *help : {"-h", "--help"}) {
        ProcessResult r = RunProcessStdout(BuildDir() + "/dvsample", {help}, dir.root());
        EXPECT_EQ(r.status, 0) << help << "\n" << r.output;
        EXPECT_EQ(r.output.rfind("usage: dvsample [--force | --replace-older] <folder>\n", 0), 0u) << r.output;
    }
    EXPECT_FALSE(dir.Exists("-x") || dir.Exists("-h") || dir.Exists("--help") || dir.Exists("a") ||
                 dir.Exists("--force") || dir.Exists("--replace-older"));
}

TEST(SampleWriter, ReplacesOnlyAPakItWrote)
{
    // What dvsample writes: the pak it must know again, and the mark to copy into others.
    TempTree first("dvsample-first");
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {first.root()}, first.root());
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string written = first.ReadFile("base/pak0.pak"), mark = PakFileData(written, "dvsample.txt");
    ASSERT_FALSE(mark.empty());
    std::string changed = written;
    changed[PAK_HEADER_SIZE] ^= 1;  // the first file's first byte; the mark is the last file
    // One byte of its default.cfg edited, as a person trying the sample would.
    std::string edited = written;
    const std::string config = PakFileData(written, "default.cfg");
    ASSERT_FALSE(config.empty());
    ASSERT_EQ(written.find(config), written.rfind(config));
    edited[written.find(config)] ^= 0x20;

    const struct {
        const char *name;
        std::string pak;  // what base/pak0.pak holds before the run
        bool replaced;
    } cases[] = {
        {"a game's own archive", PakBuilder().Add("maps/base1.bsp", "IBSP").Add("default.cfg", "").Build(), false},
        {"one file not of the sample's beside its own", PakBuilder().Add("default.cfg", "").Add("mine.txt", "").Build(),
         false},
        {"a mod's small pak, its names among the sample's",
         PakBuilder().Add("default.cfg", "bind x y\n").Add("pics/conback.tga", "").Build(), false},
        {"no pak at all", "a person's notes\n", false},
        {"an empty pak", PakBuilder().Build(), false},
        {"the person's own level of a common name", PakBuilder().Add("maps/sample.bsp", "IBSP mine").Build(), false},
        {"that level and a wall texture of the sample's names",
         PakBuilder().Add("maps/sample.bsp", "IBSP mine").Add("textures/sample/wall.tga", "mine").Build(), false},
        {"an entry named like the mark", PakBuilder().Add("DVSAMPLE.TXT", "").Add("mine.txt", "").Build(), false},
        {"dvsample's mark copied into another pak",
         PakBuilder().Add("maps/sample.bsp", "IBSP mine").Add("dvsample.txt", mark).Build(), false},
        {"dvsample's pak with one byte changed", changed, false},
        {"dvsample's pak with one byte of its default.cfg edited", edited, false},
        {"the pak dvsample wrote", written, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("dvsample-own");
        dir.WriteFile("base/pak0.pak", c.pak);
        ProcessResult r = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
        std::string after = dir.ReadFile("base/pak0.pak");
        std::vector<std::string> expected = {"pak0.pak"};
        if (!c.replaced) {
            EXPECT_EQ(r.status, 1) << r.output;
            std::string said = "dvsample: " + dir.Path("base/pak0.pak") + " is left as it is: ";
            EXPECT_EQ(r.output.rfind(said, 0), 0u) << r.output;
            said = "(" + BuildDir() + "/dvsample --force " + dir.root() +
                   " keeps it as pak0.pak.earlier, or the next free name, and writes the sample)\n";
            EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
            EXPECT_TRUE(after == c.pak);
            // The command the line offers keeps the pak, byte for byte, and says where.
            r = RunProcess(BuildDir() + "/dvsample", {"--force", dir.root()}, dir.root());
            after = dir.ReadFile("base/pak0.pak");
            EXPECT_TRUE(dir.ReadFile("base/pak0.pak.earlier") == c.pak) << "the replaced pak was not kept";
            said = "dvsample: " + dir.Path("base/pak0.pak") + " is kept as " + dir.Path("base/pak0.pak.earlier") + ": ";
            EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
            expected.push_back("pak0.pak.earlier");
        }
        EXPECT_EQ(r.status, 0) << r.output;
        // The same content each run: what it writes now it knows again.
        EXPECT_TRUE(after == written);
        // Nothing else: no temporary file stays behind.
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(dir.Path("base")))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, expected);
    }
}

// --force never writes over what it kept before: each replaced pak takes the next free name, and
// the pak it wrote itself is replaced with no copy.
TEST(SampleWriter, ForceKeepsEachReplacedPakUnderTheNextFreeName)
{
    TempTree dir("dvsample-force-again");
    const std::string mine = PakBuilder().Add("maps/sample.bsp", "IBSP mine").Build();
    const std::string notes = "kept by the person\n";
    dir.WriteFile("base/pak0.pak", mine);
    dir.WriteFile("base/pak0.pak.earlier", notes);
    ProcessResult r = RunProcess(BuildDir() + "/dvsample", {"--force", dir.root()}, dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" is kept as " + dir.Path("base/pak0.pak.earlier-2") + ": "), std::string::npos)
        << r.output;
    EXPECT_TRUE(dir.ReadFile("base/pak0.pak.earlier-2") == mine);
    EXPECT_EQ(dir.ReadFile("base/pak0.pak.earlier"), notes);
    const std::string written = dir.ReadFile("base/pak0.pak");

    r = RunProcess(BuildDir() + "/dvsample", {"--force", dir.root()}, dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find(" is kept as "), std::string::npos) << r.output;
    EXPECT_FALSE(dir.Exists("base/pak0.pak.earlier-3"));
    EXPECT_TRUE(dir.ReadFile("base/pak0.pak") == written);
}

// dvsample run as a user the file's mode binds: root is held to it too, without the capabilities
// that pass over file modes.
ProcessResult RunDvsampleBoundByModes(const std::vector<std::string> &args, const std::string &cwd)
{
    if (geteuid() != 0)
        return RunProcess(BuildDir() + "/dvsample", args, cwd);
    std::vector<std::string> all = {"--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--",
                                    BuildDir() + "/dvsample"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(FindInPath("setpriv"), all, cwd);
}

// What stands at pak0.pak when it is no pak dvsample can prove it wrote is said precisely: a
// symbolic link with its target (never followed, whatever it points to), a folder, a file that
// cannot be read with the system's reason, a named pipe. --force is offered only where it works:
// it keeps the thing itself under the next free name (a link stays a link to the same target,
// which is left alone), and a folder, which dvsample neither replaces nor moves, is refused with
// and without it, nothing written.
TEST(SampleWriter, WhatStandsAtThePaksNameIsSaidAndForceOfferedOnlyWhereItWorks)
{
    if (geteuid() == 0 && FindInPath("setpriv").empty()) {
        MISSING_TOOL() << "run as root without setpriv: no file can be made unreadable to dvsample";
    }
    TempTree first("dvsample-what-first");
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {first.root()}, first.root());
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string written = first.ReadFile("base/pak0.pak");
    const std::string mine = PakBuilder().Add("maps/base1.bsp", "IBSP").Build();

    enum Kind { LINK_TO_OWN, DANGLING_LINK, FOLDER, UNREADABLE, PIPE };
    const struct {
        const char *name;
        Kind kind;
        std::string said;  // the reason, after "is left as it is: "
        bool forced;       // --force keeps it aside and writes the sample
    } cases[] = {
        {"a link to the pak dvsample wrote", LINK_TO_OWN, "it is a symbolic link to ../elsewhere/pak0.pak", true},
        {"a link to nothing", DANGLING_LINK, "it is a symbolic link to nowhere.pak", true},
        {"a folder", FOLDER, "it is a folder, which dvsample neither replaces nor moves (rename or remove it, and run "
                             "dvsample again)\n", false},
        {"a pak that cannot be read", UNREADABLE,
         "it cannot be read (Permission denied), so nothing shows dvsample wrote it", true},
        {"a named pipe", PIPE, "it is a named pipe", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("dvsample-what");
        const std::string pak = dir.Path("base/pak0.pak");
        std::filesystem::create_directories(dir.Path("base"));
        switch (c.kind) {
        case LINK_TO_OWN:
            dir.WriteFile("elsewhere/pak0.pak", written);
            ASSERT_EQ(symlink("../elsewhere/pak0.pak", pak.c_str()), 0);
            break;
        case DANGLING_LINK:
            ASSERT_EQ(symlink("nowhere.pak", pak.c_str()), 0);
            break;
        case FOLDER:
            dir.WriteFile("base/pak0.pak/notes.txt", "the person's\n");
            break;
        case UNREADABLE:
            dir.WriteFile("base/pak0.pak", mine);
            ASSERT_EQ(chmod(pak.c_str(), 0), 0);
            break;
        case PIPE:
            ASSERT_EQ(mkfifo(pak.c_str(), 0644), 0);
            break;
        }
        struct stat before;
        ASSERT_EQ(lstat(pak.c_str(), &before), 0);

        ProcessResult r = RunDvsampleBoundByModes({dir.root()}, dir.root());
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output.rfind("dvsample: " + pak + " is left as it is: " + c.said, 0), 0u) << r.output;
        EXPECT_EQ(r.output.find("--force") != std::string::npos, c.forced) << r.output;
        struct stat after;
        ASSERT_EQ(lstat(pak.c_str(), &after), 0);
        EXPECT_TRUE(after.st_ino == before.st_ino && after.st_mode == before.st_mode) << "changed unasked";

        r = RunDvsampleBoundByModes({"--force", dir.root()}, dir.root());
        struct stat kept;
        if (!c.forced) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_EQ(r.output.rfind("dvsample: " + pak + " is left as it is: " + c.said, 0), 0u) << r.output;
            EXPECT_TRUE(std::filesystem::is_directory(pak));
            EXPECT_EQ(dir.ReadFile("base/pak0.pak/notes.txt"), "the person's\n");
            EXPECT_NE(lstat((pak + ".earlier").c_str(), &kept), 0);
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("dvsample: " + pak + " is kept as " + pak + ".earlier: " + c.said + "\n"),
                  std::string::npos)
            << r.output;
        ASSERT_EQ(lstat((pak + ".earlier").c_str(), &kept), 0);
        EXPECT_TRUE(kept.st_ino == before.st_ino && kept.st_mode == before.st_mode) << "not kept as it was";
        ASSERT_EQ(lstat(pak.c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_TRUE(dir.ReadFile("base/pak0.pak") == written);
        if (c.kind == LINK_TO_OWN) {
            EXPECT_TRUE(dir.ReadFile("elsewhere/pak0.pak") == written) << "the link's target was written through";
        }
    }
}

// A pak as the dvsample before the digest wrote it: the files it writes now (or the first ones of
// them: later versions added files), then its mark, whose text was the whole entry.
std::string OlderPak(const std::vector<std::pair<std::string, std::string>> &files, size_t leaveOut = 0)
{
    PakBuilder pak;
    for (size_t i = 0; i + leaveOut < files.size(); i++)
        if (files[i].first != "dvsample.txt")
            pak.Add(files[i].first, files[i].second);
    return pak.Add("dvsample.txt", OLDER_MARK).Build();
}

// An earlier dvsample's pak, asked for, is kept under a free name of its own, byte for byte (its
// mark proves nothing of its bytes: a person may have edited it), with a line saying where, and
// the new pak takes its place; any other pak stops dvsample.
TEST(SampleWriter, AnEarlierDvsamplesPakIsKeptAsideOnlyWhenAskedAndOnlyAsItWroteIt)
{
    TempTree first("dvsample-older-first");
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {first.root()}, first.root());
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string written = first.ReadFile("base/pak0.pak");
    auto files = PakFiles(written);
    ASSERT_GT(files.size(), 10u);
    ASSERT_EQ(files.back().first, "dvsample.txt");
    files.pop_back();
    const std::string older = OlderPak(files);
    auto swapped = files, foreign = files, mapless = files;
    std::swap(swapped[1], swapped[2]);
    foreign.insert(foreign.begin() + 3, {"mine.txt", "mine"});
    std::erase_if(mapless, [](const auto &f) { return f.first == "maps/sample.bsp"; });
    std::string reworded = older;
    reworded[reworded.rfind("dvsample, which")] ^= 0x20;  // "Dvsample", in the mark's own bytes

    const struct {
        const char *name;
        std::string pak;
        bool asked, replaced;
        const char *kept = "pak0.pak.earlier";  // where the earlier pak is kept when replaced
    } cases[] = {
        {"the pak an earlier dvsample wrote", older, true, true},
        {"an earlier one with fewer files", OlderPak(files, 3), true, true},
        {"one kept before already there", older, true, true, "pak0.pak.earlier-2"},
        {"the same pak, not asked for", older, false, false},
        {"its mark not the last file", PakBuilder().Add("dvsample.txt", OLDER_MARK).Add("maps/sample.bsp", "IBSP").Build(),
         true, false},
        {"the mark in other words", reworded, true, false},
        {"bytes after the directory", older + "x", true, false},
        {"a file dvsample does not write", OlderPak(foreign), true, false},
        {"files out of dvsample's order", OlderPak(swapped), true, false},
        {"without the sample level", OlderPak(mapless), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempTree dir("dvsample-older");
        dir.WriteFile("base/pak0.pak", c.pak);
        const std::string before = "kept by the person\n";
        if (std::string(c.kept) != "pak0.pak.earlier")
            dir.WriteFile("base/pak0.pak.earlier", before);
        std::vector<std::string> args = {dir.root()};
        if (c.asked)
            args.insert(args.begin(), "--replace-older");
        ProcessResult r = RunProcess(BuildDir() + "/dvsample", args, dir.root());
        EXPECT_EQ(r.status, c.replaced ? 0 : 1) << r.output;
        EXPECT_TRUE(dir.ReadFile("base/pak0.pak") == (c.replaced ? written : c.pak));
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.Path("base")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        if (c.replaced) {
            EXPECT_TRUE(dir.ReadFile(std::string("base/") + c.kept) == c.pak) << c.kept;
            const std::string said = "dvsample: " + dir.Path("base/pak0.pak") + " was written by an earlier dvsample, " +
                                     "whose mark proves nothing of its bytes: it is kept as " +
                                     dir.Path(std::string("base/") + c.kept) + "\n";
            EXPECT_NE(r.output.find(said), std::string::npos) << r.output;
            std::vector<std::string> expected = {"pak0.pak", "pak0.pak.earlier"};
            if (std::string(c.kept) != "pak0.pak.earlier") {
                EXPECT_EQ(dir.ReadFile("base/pak0.pak.earlier"), before);
                expected.push_back(c.kept);
            }
            EXPECT_EQ(names, expected);
        } else {
            EXPECT_NE(r.output.find(" is left as it is: "), std::string::npos) << r.output;
            EXPECT_EQ(names, std::vector<std::string>{"pak0.pak"});
        }
    }
}

TEST(SampleWriter, APakBeingReadIsReplacedNotRewrittenInPlace)
{
    // A reader (a game running on the folder) holds the old pak open through the rewrite and
    // then reads it whole: it gets the old bytes, and the folder has the new pak. The old one
    // differs from what dvsample writes (so --force), and a rewrite in place would show.
    TempTree dir("dvsample-rename");
    const std::string old = PakBuilder().Add("notes.txt", std::string(70000, 'o')).Build();
    dir.WriteFile("base/pak0.pak", old);
    int reader = open(dir.Path("base/pak0.pak").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    char header[12];
    ASSERT_EQ(read(reader, header, sizeof(header)), (ssize_t)sizeof(header));

    ProcessResult r = RunProcess(BuildDir() + "/dvsample", {"--force", dir.root()}, dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    std::string held(header, sizeof(header));
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof(buf))) > 0;)
        held.append(buf, (size_t)n);
    close(reader);
    EXPECT_TRUE(held == old) << "the reader got " << held.size() << " bytes, not the old pak's " << old.size();
    std::string now = dir.ReadFile("base/pak0.pak");
    EXPECT_FALSE(PakFileData(now, "maps/sample.bsp").empty());
    EXPECT_TRUE(PakFileData(now, "notes.txt").empty());
}

}  // namespace
