// Damaged coop saves loaded into a running game, in Dravik-ded and on the game program's listen
// server: chunks cut or resized as a full disk or a crash while saving leaves them, values the
// game refuses, map commands that name no level and a frame number out of range. Each load ends
// with one clear line and the program goes on answering.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "support/builders/loopback.h"
#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/sample_server.h"

namespace {

const uint32_t DVCN = 0x4456434E, DVLV = 0x44564C56, MPCM = 0x4D50434D, FRNM = 0x46524E4D;
const size_t HEAD = 12;  // id, length, checksum
const char LEVEL_UP[] = "------- Server Initialization -------\n";

uint32_t Word(const std::string &s, size_t at)
{
    return (uint32_t)(uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8 | (uint32_t)(uint8_t)s[at + 2] << 16 |
           (uint32_t)(uint8_t)s[at + 3] << 24;
}

void PutWord(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)(v >> (8 * i));
}

// The offset of the chunk's header; the test fails when the save has no such chunk.
size_t ChunkAt(const std::string &file, uint32_t id)
{
    for (size_t at = 0; at + HEAD <= file.size(); at += HEAD + Word(file, at + 4) + 4)
        if (Word(file, at) == id)
            return at;
    ADD_FAILURE() << "no chunk " << std::hex << id;
    return 0;
}

void Reseal(std::string &file, size_t at)
{
    uint32_t length = Word(file, at + 4);
    PutWord(file, at + 8, Com_Md4Checksum(file.data() + at + HEAD, length));
}

enum Damage { CUT_HEAD, CUT_MIDDLE, SHORT_4, LONG_4, RESIZED, GROWN, VALUE, RENAMED, TEXT };

// A copy of the save with one chunk damaged. RESIZED and GROWN keep the chunk whole (length and
// checksum agree) but 4 bytes short or long; VALUE writes the word at offset into its data and
// reseals it; RENAMED gives the chunk the id value; TEXT writes text over the start of its data.
std::string Damaged(const std::string &good, uint32_t id, Damage damage, size_t offset = 0, uint32_t value = 0,
                    const std::string &text = "")
{
    std::string file = good;
    size_t at = ChunkAt(file, id), data = at + HEAD, length = Word(file, at + 4);
    switch (damage) {
    case CUT_HEAD:
        return file.substr(0, at + HEAD / 2);
    case CUT_MIDDLE:
        return file.substr(0, data + length / 2);
    case SHORT_4:
        return file.erase(data + length / 2, 4);
    case LONG_4:
        return file.insert(data + length / 2, 4, '\x55');
    case RESIZED:
        file.erase(data + length - 4, 4);
        PutWord(file, at + 4, (uint32_t)length - 4);
        Reseal(file, at);
        return file;
    case GROWN:
        file.insert(data + length, 4, '\x55');
        PutWord(file, at + 4, (uint32_t)length + 4);
        Reseal(file, at);
        return file;
    case VALUE:
        PutWord(file, data + offset, value);
        Reseal(file, at);
        return file;
    case RENAMED:
        PutWord(file, at, value);
        return file;
    case TEXT:
        file.replace(data, length, length, '\0');
        file.replace(data, text.size(), text);
        Reseal(file, at);
        return file;
    }
    return file;
}

uint32_t FloatBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// What is left running after the load: the running level for a refused one, the level started
// again, no level, or the save's level.
enum After { UNTOUCHED, RESTARTED, STOPPED, LOADED };

struct Case {
    const char *name;
    std::string file;
    const char *line;  // the one line the load ends with
    After after;
};

// The game chunk holds version, frame, level time, clients, then the players (the first
// player's "present" word at 16); the level chunk version, count, then a yaw per entity.
std::vector<Case> DamagedSaves(const std::string &good)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {
        {"dvcn_head", Damaged(good, DVCN, CUT_HEAD), "Can't load \"dvcn_head\": chunk DVCN is cut short\n", UNTOUCHED},
        {"dvcn_middle", Damaged(good, DVCN, CUT_MIDDLE), "Can't load \"dvcn_middle\": chunk DVCN is cut short\n",
         UNTOUCHED},
        {"dvcn_short", Damaged(good, DVCN, SHORT_4), "Can't load \"dvcn_short\": chunk DVCN is damaged\n", UNTOUCHED},
        {"dvcn_long", Damaged(good, DVCN, LONG_4), "Can't load \"dvcn_long\": chunk DVCN is damaged\n", UNTOUCHED},
        {"dvlv_head", Damaged(good, DVLV, CUT_HEAD), "Can't load \"dvlv_head\": chunk DVLV is cut short\n", UNTOUCHED},
        {"dvlv_middle", Damaged(good, DVLV, CUT_MIDDLE), "Can't load \"dvlv_middle\": chunk DVLV is cut short\n",
         UNTOUCHED},
        {"dvlv_short", Damaged(good, DVLV, SHORT_4), "Can't load \"dvlv_short\": chunk DVLV is cut short\n", UNTOUCHED},
        {"dvlv_long", Damaged(good, DVLV, LONG_4), "Can't load \"dvlv_long\": chunk DVLV is damaged\n", UNTOUCHED},
        {"time_nan", Damaged(good, DVCN, VALUE, 8, FloatBits(nan)),
         "Can't load \"time_nan\": the game refused its saved state\n", RESTARTED},
        {"player_bad", Damaged(good, DVCN, VALUE, 16, 7), "Can't load \"player_bad\": the game refused its saved state\n",
         RESTARTED},
        // A map command that is no level of the game is refused before anything ends.
        {"mpcm_path", Damaged(good, MPCM, TEXT, 0, 0, "../../../../etc/passwd"),
         "Can't load \"mpcm_path\": its map command is not a level name\n", UNTOUCHED},
        {"mpcm_command", Damaged(good, MPCM, TEXT, 0, 0, "sample;quit"),
         "Can't load \"mpcm_command\": its map command is not a level name\n", UNTOUCHED},
        {"mpcm_missing", Damaged(good, MPCM, TEXT, 0, 0, "nosuch"),
         "Can't load \"mpcm_missing\": its level \"nosuch\" is not in the game\n", UNTOUCHED},
        // A frame number the server's clock cannot count from: the level's clock starts afresh.
        {"frame_max", Damaged(good, FRNM, VALUE, 0, 0x7fffffff),
         "The save's frame number 2147483647 is out of range: the level's clock starts afresh\n", LOADED},
        // Whole chunks of the wrong size or id, and a level the game refuses, show only once the game
        // reads them, after the running game has ended: the load stops the server and says so.
        {"dvcn_resized", Damaged(good, DVCN, RESIZED),
         "ERROR: Loaded chunk (DVCN) has different length than requested - the load ended the running level\n", STOPPED},
        {"dvcn_grown", Damaged(good, DVCN, GROWN),
         "ERROR: Loaded chunk (DVCN) has different length than requested - the load ended the running level\n", STOPPED},
        {"dvcn_renamed", Damaged(good, DVCN, RENAMED, 0, DVLV),
         "ERROR: Loaded chunk ID (DVLV) does not match requested chunk ID (DVCN) - the load ended the running level\n",
         STOPPED},
        {"dvlv_resized", Damaged(good, DVLV, RESIZED),
         "ERROR: Loaded chunk (DVLV) has different length than requested - the load ended the running level\n", STOPPED},
        {"yaw_nan", Damaged(good, DVLV, VALUE, 8, FloatBits(nan)),
         "ERROR: Game Error: bad level chunk - the load ended the running level\n", STOPPED},
    };
}

std::string Marker(size_t i) { return "dv-step-" + std::to_string(i); }
const char BEGIN[] = "dv-begin";

// A coop game on the sample level, served on loopback only.
std::vector<std::string> CoopArgs(std::vector<std::string> args)
{
    args.insert(args.end(), {"+set", "ip", "127.0.0.1", "+set", "port", std::to_string(FreeLoopbackPort()), "+set",
                             "coop", "1", "+set", "maxclients", "2", "+map", "sample"});
    return args;
}

// The save folder, relative to the tree: where the save "good" was written.
std::string SaveFolder(const TempTree &dir)
{
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.root()))
        if (entry.path().filename() == "good.tal")
            return std::filesystem::relative(entry.path().parent_path(), dir.root()).string();
    ADD_FAILURE() << "no save written";
    return "";
}

// Dravik-ded saves the running coop game on the sample level; the save's bytes.
std::string MakeCoopSave(TempTree &dir)
{
    LiveProcess ded(BuildDir() + "/Dravik-ded", CoopArgs({}), dir.root());
    EXPECT_TRUE(ded.WaitForOutput(LEVEL_UP)) << ded.Output();
    ded.Write("save good\n");
    EXPECT_TRUE(ded.WaitForOutput("Saving game \"good\"...\nDone.\n")) << ded.Output();
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
    return dir.ReadFile(SaveFolder(dir) + "/good.tal");
}

// Writes the table's saves beside the good one.
std::vector<Case> WriteDamagedSaves(TempTree &dir)
{
    std::string good = MakeCoopSave(dir);
    EXPECT_GT(good.size(), 1000u);
    std::vector<Case> cases = DamagedSaves(good);
    for (const Case &c : cases)
        dir.WriteFile(SaveFolder(dir) + "/" + c.name + ".tal", c.file);
    return cases;
}

// The commands after one case's load: status and the step's marker; after a load that
// stopped the server, the next case starts from a running game again.
std::string AfterLoad(const Case &c, size_t i, const char *separator)
{
    std::string text = std::string("status") + separator;
    if (c.after == STOPPED)
        text += std::string("map sample") + separator;
    return text + "echo " + Marker(i);
}

// Checks what one case printed between the previous step's marker and its own.
void CheckCase(const Case &c, const std::string &step)
{
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Count(step, c.line), 1) << step;
    EXPECT_EQ(Count(step, "Done.\n"), c.after == LOADED ? 1 : 0) << step;
    if (c.after == STOPPED) {
        EXPECT_NE(step.find("No server running.\n"), std::string::npos) << step;
        return;
    }
    EXPECT_NE(step.find("map              : sample\n"), std::string::npos) << step;
    EXPECT_EQ(Count(step, LEVEL_UP), c.after == RESTARTED || c.after == LOADED ? 1 : 0) << step;
    EXPECT_EQ(step.find("ERROR"), std::string::npos) << step;
}

// The output of each step, cut at the markers; "" for a step that never ended.
std::vector<std::string> Steps(const std::string &out, size_t count)
{
    std::vector<std::string> steps;
    size_t from = out.find("\n" + std::string(BEGIN) + " \n");
    if (from == std::string::npos)
        return std::vector<std::string>(count);
    for (size_t i = 0; i < count; i++) {
        size_t at = out.find("\n" + Marker(i) + " \n", from);
        steps.push_back(at == std::string::npos ? "" : out.substr(from, at - from));
        if (at != std::string::npos)
            from = at + 1;
    }
    return steps;
}

TEST(DamagedSave, DedicatedServerRefusesEachAndKeepsAnswering)
{
    TempTree dir("dvsave-damaged");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::vector<Case> cases = WriteDamagedSaves(dir);
    ASSERT_FALSE(HasFailure());

    LiveProcess ded(BuildDir() + "/Dravik-ded", CoopArgs({}), dir.root());
    ASSERT_TRUE(ded.WaitForOutput(LEVEL_UP)) << ded.Output();
    ded.Write(std::string("echo ") + BEGIN + "\n");
    for (size_t i = 0; i < cases.size(); i++) {
        ded.Write(std::string("load ") + cases[i].name + "\n" + AfterLoad(cases[i], i, "\n") + "\n");
        ASSERT_TRUE(ded.WaitForOutput("\n" + Marker(i) + " \n")) << cases[i].name << "\n" << ded.Output();
    }
    std::vector<std::string> steps = Steps(ded.Output(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        CheckCase(cases[i], steps[i]);
    ded.Write("quit\n");
    EXPECT_EQ(ded.Wait(), 0) << ded.Output();
    EXPECT_FALSE(dir.Exists(SaveFolder(dir) + "/current.tal"));
}

TEST(DamagedSave, ListenServerRefusesEachAndKeepsAnswering)
{
    TempTree dir("dvsave-damaged-listen");
    ASSERT_NO_FATAL_FAILURE(WriteSampleFolder(dir));
    std::vector<Case> cases = WriteDamagedSaves(dir);
    ASSERT_FALSE(HasFailure());

    // A level change sets the commands after it aside until the local player begins, and a
    // load that fails after its level change leaves nobody to begin: each step therefore
    // queues the next one for the next frame before its load runs.
    std::string script = std::string("echo ") + BEGIN + "\n";
    for (size_t i = 0; i < cases.size(); i++) {
        std::string n = std::to_string(i);
        script += "alias dv_load" + n + " \"dv_delay 0 dv_after" + n + "; load " + cases[i].name + "\"\n";
        script += "alias dv_after" + n + " \"" + AfterLoad(cases[i], i, "; ") + "; dv_delay 0 dv_load" +
                  std::to_string(i + 1) + "\"\n";
    }
    script += "alias dv_load" + std::to_string(cases.size()) + " quit\ndv_load0\n";
    dir.WriteFile("base/damaged.cfg", script);
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    std::vector<std::string> args = CoopArgs(
        {"+set", "dedicated", "0", "+set", "dv_noimport", "1", "+set", "vid_renderer", "null"});
    args.insert(args.end(), {"+exec", "damaged.cfg"});
    ProcessResult r = RunProcess(BuildDir() + "/Dravik", args, dir.root(), 180);
    std::string out = r.output + dir.ReadFile("home/DRAVIK/stdout.txt");
    EXPECT_EQ(r.status, 0) << out;
    std::vector<std::string> steps = Steps(out, cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        CheckCase(cases[i], steps[i]);
    EXPECT_FALSE(dir.Exists(SaveFolder(dir) + "/current.tal"));
}

}  // namespace
