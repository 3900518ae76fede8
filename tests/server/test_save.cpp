// Savegame files: the chunk layout a save writes, the reader's errors, the probe, the header
// reader, dv_savecheck, and the save and load commands through a stand-in save host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/sp.h"
#include "core/zone.h"
#include "server/server.h"
#include "server/sv_save.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/peak_memory.h"

namespace {

// A literal with its inner zeros, without the final one.
template <size_t N> std::string Bin(const char (&text)[N]) { return std::string(text, N - 1); }

// Builds the four bytes lowest first, whatever the byte order of the machine: 0x01020304 becomes
// 04 03 02 01.
std::string Word(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = (char)(v >> (8 * i));
    return s;
}

// The inverse of Word. The cast to uint8_t keeps bytes above 0x7f from being sign-extended over
// the higher ones. The caller makes sure that four bytes exist at the offset.
uint32_t WordAt(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)(uint8_t)s[at + i] << (8 * i);
    return v;
}

// Describes one chunk to build. The defaults give a whole chunk, and each of the last three fields
// spoils one part of it while the data stays as given.
struct ChunkSpec {
    uint32_t id;
    std::string data;
    int64_t length = -1;  // stored length when not -1
    bool badSum = false;
    uint32_t marker = SG_CHUNK_MARKER;
};

// Layout: id, length, checksum, data, marker, which is 16 bytes plus the data. The checksum covers
// the data alone and is taken from the real data even when another length is stored. badSum flips
// its lowest bit, so it can never match by chance.
std::string Chunk(const ChunkSpec &c)
{
    uint32_t sum = Com_Md4Checksum(c.data.data(), c.data.size()) ^ (c.badSum ? 1u : 0u);
    return Word(c.id) + Word(c.length >= 0 ? (uint32_t)c.length : (uint32_t)c.data.size()) + Word(sum) + c.data +
           Word(c.marker);
}

std::string Chunk(uint32_t id, const std::string &data) { return Chunk(ChunkSpec{id, data}); }

// MPCM's data: the text, zero-filled to 256 bytes.
std::string MapCommand(const std::string &text) { return text + std::string(256 - text.size(), '\0'); }

struct ParsedChunk {
    std::string id;
    std::string data;
};

// Splits a written file, checking every checksum and marker.
std::vector<ParsedChunk> Parse(const std::string &file)
{
    std::vector<ParsedChunk> out;
    size_t at = 0;
    // Id, length and checksum take 12 bytes, and the marker after the data makes the total 16 +
    // len.
    while (at + 12 <= file.size()) {
        uint32_t id = WordAt(file, at), len = WordAt(file, at + 4), sum = WordAt(file, at + 8);
        EXPECT_LE(at + 16 + len, file.size());
        // EXPECT_LE only records the failure, so the loop has to stop by itself before it reads
        // past the end of the string.
        if (at + 16 + len > file.size())
            break;
        std::string data = file.substr(at + 12, len);
        EXPECT_EQ(Com_Md4Checksum(data.data(), data.size()), sum);
        EXPECT_EQ(WordAt(file, at + 12 + len), SG_CHUNK_MARKER);
        // Four letters and the final zero.
        char name[5];
        SG_ChunkIdString(id, name);
        out.push_back({name, data});
        at += 16 + len;
    }
    // Bytes left over after the last whole chunk show up here, since the loop ends quietly when
    // less than a header remains.
    EXPECT_EQ(at, file.size());
    return out;
}

// A stand-in save host: the game writes one chunk of each kind and reads them back.
struct Host {
    // The state is static because the table holds plain function pointers: its lambdas can capture
    // nothing and must reach their data through the class.
    static inline int frame = 0;
    // Filled in by the load callbacks, so a test can see what was read back and whether LoadMap
    // was called at all.
    static inline std::string gameRead, levelRead, loadedMap;
    static inline int canSave = 1, health = 100;
    static inline std::vector<std::string> configstrings;
    // Static state outlives a test, so SetUp calls this each time. configstrings gets its full
    // size here because SetConfigstring writes by index without a check.
    static void Reset()
    {
        frame = 0;
        gameRead = levelRead = loadedMap = "";
        canSave = 1;
        health = 100;
        configstrings.assign(SG_CS_TOTAL, "");
    }
    // Returned by value, so a test can replace a single entry, such as LoadMap, and install the
    // changed table. Entries not filled in here stay null.
    static SaveHostTable Table()
    {
        SaveHostTable t{};
        t.CanSave = [] { return canSave; };
        t.PlayerHealth = [] { return health; };
        t.MapName = []() -> const char * { return "sample"; };
        t.GetConfigstring = [](int i) -> const char * {
            return i >= 0 && i < (int)configstrings.size() ? configstrings[i].c_str() : "";
        };
        t.GetFrame = [] { return frame; };
        t.WriteGame = [](int entering) { SG_WriteChunk(SG_Id("GAME"), "gamedata", 8); };
        // The second chunk passes a length of -5, to show that a negative length is written as an
        // empty chunk.
        t.WriteLevel = [] {
            SG_WriteChunk(SG_Id("LEVL"), "leveldata", 9);
            SG_WriteChunk(SG_Id("NEGA"), "x", -5);
        };
        // The game chunk is read inside LoadMap, so a test that swaps this callback also leaves
        // that chunk unread. The 1 returned lets the load go on.
        t.LoadMap = [](const char *map) {
            loadedMap = map;
            char buf[9];
            SG_ReadChunk(SG_Id("GAME"), buf, 8);
            gameRead.assign(buf, 8);
            return 1;
        };
        t.SetFrame = [](int f) { frame = f; };
        t.SetConfigstring = [](int i, const char *text) { configstrings[i] = text; };
        // Chunks must be read in the order WriteLevel wrote them, because the reader checks the
        // next id in the file against the one asked for. The allocated data belongs to the caller
        // and is freed here.
        t.ReadLevel = [] {
            int n = 0;
            void *data = SG_ReadChunkAlloc(SG_Id("LEVL"), &n);
            levelRead.assign((const char *)data, n);
            Z_Free(data);
            SG_ReadChunk(SG_Id("NEGA"), nullptr, 0);
        };
        return t;
    }
};

class Save : public FsFixture {
protected:
    Save() : FsFixture("save") {}
    void SetUp() override
    {
        // The base class prepares the directory tree, so it goes first. The map file is written
        // before the filesystem starts.
        FsFixture::SetUp();
        tree.WriteFile("base/maps/sample.bsp", "a level the load may name");
        StartFilesystem();
        // Removes whatever an earlier test registered, so that SG_InitCommands adds the commands
        // afresh.
        for (const char *name : {"wipe", "load", "quickload", "quicksave", "save", "newsave", "dv_savecheck"})
            Cmd_RemoveCommand(name);
        SG_InitCommands();
        Host::Reset();
        SaveHostTable table = Host::Table();
        SG_SetCallbacks(&table);
    }
    void TearDown() override
    {
        // A failed test may leave a save open, so it is closed before the base class takes the
        // tree down.
        SG_CloseFile();
        SG_SetCallbacks(nullptr);
        FsFixture::TearDown();
    }
    std::string SaveFile(const std::string &name) { return tree.ReadFile("user/save/" + name + ".tal"); }
    // EXEC_NOW runs the line before returning, so its effects can be checked straight away.
    void Run(const std::string &line) { Cbuf_ExecuteText(EXEC_NOW, line.c_str()); }
    // Reads one chunk from a file of these bytes; returns the error text ("" when none).
    std::string ReadError(const std::string &bytes, uint32_t id, int length)
    {
        // Works on a file outside the save directory, so the reader alone is tested, without the
        // load command. length must not exceed the 64 bytes of buffer, and a length of zero or
        // less passes a null buffer.
        std::string path = tree.WriteFile("user/probe.bin", bytes);
        EXPECT_TRUE(SG_OpenForReading(path.c_str()));
        PrintCapture capture;
        char buffer[64];
        int level = ExpectDrop([&] { SG_ReadChunk(id, length > 0 ? buffer : nullptr, length); });
        // A negative level means that no error was raised. The file is then still open and has to
        // be closed here.
        if (level < 0) {
            SG_CloseFile();
            return "";
        }
        EXPECT_FALSE(SG_IsOpen());  // every error closes the file
        // Cuts out the text between "ERROR: ", which is 7 characters long, and the end of that
        // line. If the prefix is missing, the whole output is returned so that the comparison
        // shows it.
        size_t at = capture.text().find("ERROR: ");
        return at == std::string::npos ? capture.text()
                                        : capture.text().substr(at + 7, capture.text().find('\n', at) - at - 7);
    }
};

TEST_F(Save, WritesTheChunksInOrderAndLoadsThemBack)
{
    Cvar_GetInternal("skill", "2", 0);
    Cvar_GetInternal("g_saved", "kept", CVAR_LATCH);
    Host::frame = 77;
    Host::configstrings[0] = "The Level";
    // One string at the very start and one past SG_CS_MAIN, so both ends of the table have to
    // survive the load.
    Host::configstrings[SG_CS_MAIN + 1] = "extra";
    PrintCapture capture;
    Run("save slot1");
    EXPECT_TRUE(capture.contains("Saving game \"slot1\"...\nDone.\n")) << capture.text();
    EXPECT_FALSE(tree.Exists("user/save/current.tal"));

    std::vector<ParsedChunk> chunks = Parse(SaveFile("slot1"));
    std::vector<std::string> ids;
    for (const ParsedChunk &c : chunks)
        ids.push_back(c.id);
    // Four leading chunks and eight closing ones. The cvar chunks lie between them and vary in
    // number, so only the two ends are compared.
    ASSERT_GE(ids.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4),
              (std::vector<std::string>{"COMM", "SHOT", "MPCM", "CVCN"}));
    EXPECT_EQ(std::vector<std::string>(ids.end() - 8, ids.end()),
              (std::vector<std::string>{"GAME", "SPNM", "FRNM", "CFST", "CFSX", "PRTS", "LEVL", "NEGA"}));
    EXPECT_EQ(chunks[0].data.size(), 64u);
    EXPECT_NE(chunks[0].data.find("/Medium/The Level"), std::string::npos);
    EXPECT_EQ(chunks[1].data.size(), 65536u);
    EXPECT_EQ(chunks[2].data.size(), 256u);
    // The chunk is padded with zeros, so comparing it as a C string checks the map name and that a
    // zero follows it.
    EXPECT_STREQ(chunks[2].data.c_str(), "sample");
    EXPECT_EQ(chunks.back().data, "");  // a negative length is written as an empty chunk
    // The mode marker cvar is among the saved cvars, with its flags.
    std::string all;
    // Joins the chunks as "id:data|", so that one search proves that name, value and flags
    // directly follow each other. Bin keeps the zero that ends each stored string.
    for (const ParsedChunk &c : chunks)
        all += c.id + ":" + c.data + "|";
    EXPECT_NE(all.find(Bin("CVAR:dv_savegame\0|VALU:DRAVIK 1 A\0|FLGS:")), std::string::npos);
    EXPECT_NE(all.find(Bin("CVAR:g_saved\0|VALU:kept\0|")), std::string::npos);
    EXPECT_EQ(SG_ProbeSave("slot1"), SG_PROBE_MODE_A);

    // Overwrites everything the load should bring back, so the checks below cannot pass on values
    // left from before the save.
    Host::frame = 0;
    Host::configstrings.assign(SG_CS_TOTAL, "");
    Cvar_Set("g_saved", "changed");
    capture.clear();
    Run("load slot1");
    EXPECT_TRUE(capture.contains("Loading game \"slot1\"...\n")) << capture.text();
    EXPECT_TRUE(capture.contains("Done.\n")) << capture.text();
    EXPECT_EQ(Host::loadedMap, "sample");
    EXPECT_EQ(Host::gameRead, "gamedata");
    EXPECT_EQ(Host::levelRead, "leveldata");
    EXPECT_EQ(Host::frame, 77);
    EXPECT_EQ(Host::configstrings[0], "The Level");
    EXPECT_EQ(Host::configstrings[SG_CS_MAIN + 1], "extra");
    EXPECT_STREQ(Cvar_VariableString("g_saved"), "kept");
    // A loaded game starts paused.
    EXPECT_STREQ(Cvar_VariableString("paused"), "1");
    EXPECT_FALSE(SG_IsOpen());
    EXPECT_FALSE(tree.Exists("user/save/current.tal"));

    char comment[80];
    EXPECT_EQ(SG_ReadHeader("slot1", comment, sizeof(comment), nullptr), 1);
    EXPECT_NE(std::string(comment).find("/Medium/The Level"), std::string::npos);
}

// A save made on entering a level stops after the string packages: it loads as the level
// entered afresh, with no frame, configstrings or level chunks to read.
TEST_F(Save, AnEnteringSaveLoadsWithoutLevelChunks)
{
    // The argument 1 marks the save as made on entering a level. It goes to the name auto, which
    // the save command refuses to write.
    SG_AutoSave(1);
    std::vector<ParsedChunk> chunks = Parse(SaveFile("auto"));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().id, "SPNM");
    // A value no chunk holds: if the load called SetFrame, the 5 would be gone.
    Host::frame = 5;
    PrintCapture capture;
    Run("load auto");
    EXPECT_TRUE(capture.contains("Done.\n")) << capture.text();
    EXPECT_EQ(Host::gameRead, "gamedata");
    EXPECT_EQ(Host::levelRead, "");
    EXPECT_EQ(Host::frame, 5);
    EXPECT_FALSE(SG_IsOpen());
}

// The level shot a save made on entering a level keeps is read only at its exact size: any other
// size, 300 MB among them, is refused from its size with one line naming the file, and the save
// keeps a black picture, without the peak memory rising.
TEST_F(Save, AnEnteringSaveReadsTheLevelShotOnlyAtItsExactSize)
{
    const std::string shot(SG_THUMBNAIL_SIZE, 'Z');
    const struct {
        // kept tells whether the picture must reach the save unchanged. One byte more and one byte
        // less test both sides of the exact size.
        long long size;
        bool kept;
    } cases[] = {{SG_THUMBNAIL_SIZE, true}, {SG_THUMBNAIL_SIZE + 1, false}, {SG_THUMBNAIL_SIZE - 1, false},
                 {300LL << 20, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // The small files are cut from the shot plus one more byte, enough for the largest of
        // them. The 300 MB file is sparse, so it has its full size without its data being written.
        if (c.size <= SG_THUMBNAIL_SIZE + 1)
            tree.WriteFile("base/maps/sample.raw", std::string(shot + "Z").substr(0, (size_t)c.size));
        else
            ASSERT_TRUE(WriteSparseFile(tree.Path("base/maps/sample.raw"), c.size));
        // The map picture is written after the filesystem started, so the directory cache has to
        // be brought up to date before the save looks for it.
        FS_DirCacheSync();
        PrintCapture capture;
        PeakMemory peak;
        SG_AutoSave(1);
        // The 16 MB allowed is well above what a save needs and far below 300 MB, so reading the
        // big file into memory would fail here.
        EXPECT_LT(peak.GrowthKb(), 16 * 1024) << "kB more at the peak";
        std::vector<ParsedChunk> chunks = Parse(SaveFile("auto"));
        ASSERT_GE(chunks.size(), 2u);
        EXPECT_EQ(chunks[1].id, "SHOT");
        // A refused picture still leaves a SHOT chunk of full size, filled with zeros, so the
        // layout of the save does not change.
        EXPECT_EQ(chunks[1].data, c.kept ? shot : std::string(SG_THUMBNAIL_SIZE, '\0'));
        std::string line = "maps/sample.raw: " + std::to_string(c.size) + " bytes where " +
                           std::to_string(SG_THUMBNAIL_SIZE) + " are expected; not read\n";
        EXPECT_EQ(capture.contains(line), !c.kept) << capture.text();
        // The first and last mention are the same position, so the file is named at most once.
        // Both are npos when nothing was printed, and that passes as well.
        EXPECT_EQ(capture.text().find("sample.raw"), capture.text().rfind("sample.raw")) << capture.text();
    }
}

TEST_F(Save, FailedSavesKeepThePreviousSave)
{
    Run("save keep");
    std::string before = SaveFile("keep");
    ASSERT_FALSE(before.empty());
    // With this cvar set, the saves below do not complete. The earlier save has to be made before
    // it.
    Cvar_Set("sv_testsave", "1");
    PrintCapture capture;
    Run("save keep");
    EXPECT_FALSE(capture.contains("Done.")) << capture.text();
    // Compared byte for byte: a failed save must not touch the file it was meant to replace.
    EXPECT_EQ(SaveFile("keep"), before);
    EXPECT_FALSE(tree.Exists("user/save/current.tal"));
    // Under a new name there is no earlier file to keep, so none may appear.
    EXPECT_EQ(SG_SaveGame("fresh", 0), 0);
    EXPECT_FALSE(tree.Exists("user/save/fresh.tal"));
}

TEST_F(Save, LoadRestoresOnlyTheSavedGroups)
{
    // Three cvars that exist before the load, each with other flags. The file claims CVAR_LATCH
    // for all three, so any difference in the outcome comes from the flags they have now.
    Cvar_GetInternal("g_latched", "old", CVAR_LATCH);
    Cvar_GetInternal("locked", "old", CVAR_LATCH | CVAR_NOSET);
    Cvar_GetInternal("plain", "old", 0);
    // The 5 in CVCN is the number of cvars that follow, and it must agree with the cvar calls
    // below.
    std::string file = Chunk(SG_Id("COMM"), std::string(64, '\0')) + Chunk(SG_Id("SHOT"), std::string(65536, '\0')) +
                       Chunk(SG_Id("MPCM"), MapCommand("sample")) + Chunk(SG_Id("CVCN"), Word(5));
    // A cvar is stored as three chunks: name and value, each with its final zero, then the flags
    // as a word.
    auto cvar = [](const std::string &name, const std::string &value, int flags) {
        return Chunk(SG_Id("CVAR"), name + '\0') + Chunk(SG_Id("VALU"), value + '\0') + Chunk(SG_Id("FLGS"), Word(flags));
    };
    // g_created does not exist yet, so the load has to create it, without the protected flag the
    // file asks for. not_saved carries only CVAR_ARCHIVE, which is not enough for a cvar to be
    // created.
    file += cvar("g_latched", "new", CVAR_LATCH) + cvar("locked", "new", CVAR_LATCH) + cvar("plain", "new", CVAR_LATCH) +
            cvar("g_created", "new", CVAR_ITEMINFO | CVAR_PROTECTED) + cvar("not_saved", "new", CVAR_ARCHIVE);
    file += Chunk(SG_Id("GAME"), "gamedata");
    tree.WriteFile("user/save/crafted.tal", file);
    Host::Table();
    SaveHostTable table = Host::Table();
    // Reads nothing and reports failure. The file has no level part, and the cvars are checked
    // whatever becomes of the rest of the load.
    table.LoadMap = [](const char *) { return 0; };
    SG_SetCallbacks(&table);
    PrintCapture capture;
    Run("load crafted");
    EXPECT_STREQ(Cvar_VariableString("g_latched"), "new");
    EXPECT_STREQ(Cvar_VariableString("locked"), "old");
    EXPECT_STREQ(Cvar_VariableString("plain"), "old");
    ASSERT_NE(Cvar_FindVar("g_created"), nullptr);
    EXPECT_EQ(Cvar_FindVar("g_created")->flags & CVAR_PROTECTED, 0);
    EXPECT_EQ(Cvar_FindVar("not_saved"), nullptr);
}

TEST_F(Save, ReaderErrors)
{
    const uint32_t id = SG_Id("TEST");
    // The cut points follow the layout. 10 bytes end inside the 12-byte header, 16 bytes leave 4
    // of the 8 data bytes, and 17 bytes hold all of "abcd" but only one byte of the marker. The
    // length 0x4000001 is refused with the same message. An empty error means that the read must
    // succeed.
    struct Case {
        std::string bytes;
        uint32_t id;
        int length;
        std::string error;
    } cases[] = {
        {"", id, -1, "Error during loading chunk TEST"},
        {Chunk(id, "abcd").substr(0, 10), id, -1, "Error during loading chunk TEST"},
        {Chunk(SG_Id("OTHR"), "abcd"), id, -1, "Loaded chunk ID (OTHR) does not match requested chunk ID (TEST)"},
        {Chunk(id, "abcd"), id, 5, "Loaded chunk (TEST) has different length than requested"},
        {Chunk({id, "abcd", 0x4000001}), id, -1, "Error during loading chunk TEST"},
        {Chunk(id, "abcdefgh").substr(0, 16), id, -1, "Error during loading chunk TEST"},
        {Chunk(id, "abcd").substr(0, 17), id, 4, "Error during loading chunk TEST"},
        {Chunk({id, "abcd", -1, true}), id, 4, "Failed checksum check for chunk"},
        {Chunk({id, "abcd", -1, false, 0x1234abce}), id, -1, "Bad savegame magic for chunk TEST"},
        {Chunk(id, "abcd"), id, 4, ""},
        {Chunk(id, ""), id, -1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadError(c.bytes, c.id, c.length), c.error) << c.error;
}

// A load refuses a file that is not whole, or whose engine chunks are not where it reads them,
// before the save host ends the running game; so does a game that refuses what it read.
TEST_F(Save, LoadRefusesDamageBeforeTheGameEnds)
{
    // Here the sizes matter, unlike in the probe test: 64 bytes of comment, 65536 of picture and
    // 256 of map command, as a real save has them.
    std::string head = Chunk(SG_Id("COMM"), std::string(64, '\0')) + Chunk(SG_Id("SHOT"), std::string(65536, '\0'));
    // One cvar, matching the count of 1. Bin keeps the written zero of "a\0", so the name is
    // stored with its end.
    std::string cvars = Chunk(SG_Id("CVCN"), Word(1)) + Chunk(SG_Id("CVAR"), Bin("a\0")) +
                        Chunk(SG_Id("VALU"), Bin("b\0")) + Chunk(SG_Id("FLGS"), Word(16));
    std::string game = Chunk(SG_Id("GAME"), "gamedata");
    std::string whole = head + Chunk(SG_Id("MPCM"), MapCommand("sample")) + cvars + game;
    // Taking 6 bytes off the whole file removes the 4-byte marker and the last 2 bytes of GAME. A
    // map command of 255 bytes is reported as out of place, not as damaged. A count of 9 with no
    // cvar chunk behind it makes CVCN itself damaged. A frame chunk obliges the file to have
    // configstrings too.
    const struct {
        std::string file, reason;
    } cases[] = {
        {whole + "abc", "the file ends inside a chunk header"},
        {whole.substr(0, whole.size() - 6), "chunk GAME is cut short"},
        {whole + Chunk({SG_Id("BIG!"), "", 0x4000001}), "chunk BIG! is damaged"},
        {whole + Chunk({SG_Id("LEVL"), "x", -1, true}), "chunk LEVL is damaged"},
        {head + Chunk(SG_Id("MPCM"), std::string(255, '\0')) + cvars, "chunk MPCM is out of place"},
        {head + Chunk(SG_Id("MPCM"), std::string(256, '\0')) + Chunk(SG_Id("CVCN"), Word(9)) + game,
         "chunk CVCN is damaged"},
        {whole + Chunk(SG_Id("FRNM"), Word(1)), "chunk CFST is missing"},
    };
    for (const auto &c : cases) {
        tree.WriteFile("user/save/bad.tal", c.file);
        PrintCapture capture;
        Run("load bad");
        EXPECT_TRUE(capture.contains("Can't load \"bad\": " + c.reason + "\n")) << capture.text();
        EXPECT_FALSE(capture.contains("Done.")) << capture.text();
        // An empty name proves that LoadMap was not called, so the running game was left alone.
        EXPECT_EQ(Host::loadedMap, "") << c.reason;
    }

    tree.WriteFile("user/save/refused.tal", whole);
    SaveHostTable table = Host::Table();
    // Refused by the game itself this time: the file is whole, and the return value alone stops
    // the load.
    table.LoadMap = [](const char *) { return SG_LOAD_REFUSED; };
    SG_SetCallbacks(&table);
    PrintCapture capture;
    Run("load refused");
    EXPECT_TRUE(capture.contains("Can't load \"refused\": the game refused its saved state\n")) << capture.text();
    EXPECT_FALSE(capture.contains("Done.")) << capture.text();
    // A refusal must clean up like a finished load, with the file closed and current.tal gone.
    EXPECT_FALSE(SG_IsOpen());
    EXPECT_FALSE(tree.Exists("user/save/current.tal"));
}

TEST_F(Save, ProbeResults)
{
    // The probe accepts a picture and a map command of one byte each, so short data is enough
    // here.
    std::string head = Chunk(SG_Id("COMM"), std::string(64, 'c')) + Chunk(SG_Id("SHOT"), "s") +
                       Chunk(SG_Id("MPCM"), "m") + Chunk(SG_Id("CVCN"), Word(1));
    // The name has 11 letters, so 12 takes in its final zero, which the plain literal constructor
    // would drop.
    auto mode = [](const std::string &value) {
        return Chunk(SG_Id("CVAR"), std::string("dv_savegame\0", 12)) + Chunk(SG_Id("VALU"), value + '\0');
    };
    // A CVCN chunk takes 16 + 4 = 20 bytes, so the first case loses exactly that chunk. The mode
    // text with 60 spaces behind it does not count as a mode. In the last case a damaged chunk
    // comes first, and the mode after it is not reached.
    struct Case {
        std::string bytes;
        int result;
    } cases[] = {
        {head.substr(0, head.size() - 20), SG_PROBE_UNUSABLE},
        {head, SG_PROBE_NO_MODE},
        {head + Chunk(SG_Id("LVLC"), "x"), SG_PROBE_ORIGINAL_CHUNKS},
        {head + mode("DRAVIK 1 A"), SG_PROBE_MODE_A},
        {head + mode("DRAVIK 1 B"), SG_PROBE_MODE_B},
        {head + Chunk(SG_Id("DVCN"), ""), SG_PROBE_MODE_B},
        {head + mode("DRAVIK 1 B" + std::string(60, ' ')), SG_PROBE_NO_MODE},
        {head + Chunk({SG_Id("HUGE"), "", 0x4000001}) + mode("DRAVIK 1 B"), SG_PROBE_NO_MODE},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        std::string path = tree.WriteFile("user/p.tal", cases[i].bytes);
        EXPECT_EQ(SG_ProbeFile(path.c_str()), cases[i].result) << i;
    }
    EXPECT_EQ(SG_ProbeFile(tree.Path("user/missing.tal").c_str()), SG_PROBE_UNUSABLE);
}

TEST_F(Save, HeaderAndCheckCommand)
{
    // The file starts with MPCM where the header reader expects COMM.
    tree.WriteFile("user/save/odd.tal", Chunk(SG_Id("MPCM"), std::string(64, 'x')));
    char comment[64];
    // On failure the comment is filled all the same, so a caller that shows it has text to print.
    EXPECT_EQ(SG_ReadHeader("odd", comment, sizeof(comment), nullptr), 0);
    EXPECT_STREQ(comment, "Invalid/savegame/");

    // The comment chunk takes 16 + 5 bytes and the data chunk 16 + 4, which makes the 41 bytes
    // reported. A chunk with a bad checksum still counts towards both totals.
    std::string good = Chunk(SG_Id("COMM"), "hello") + Chunk({SG_Id("DATA"), "abcd", -1, true});
    // The 18 bytes are a 12-byte header and 6 of the 8 data bytes. Only the first chunk is whole,
    // so the report gives 1 chunk and 16 + 6 = 22 bytes, and the cut one appears only as bad.
    std::string cut = Chunk(SG_Id("MPCM"), "sample") + Chunk(SG_Id("DATA"), "abcdefgh").substr(0, 18);
    tree.WriteFile("user/save/check.tal", good);
    tree.WriteFile("user/save/cut.tal", cut);
    PrintCapture capture;
    Run("dv_savecheck check");
    EXPECT_TRUE(capture.contains("COMM \"hello\"\n")) << capture.text();
    EXPECT_TRUE(capture.contains("chunk 1 DATA: bad checksum\n")) << capture.text();
    EXPECT_TRUE(capture.contains("check.tal: 2 chunks, 41 bytes, 1 bad\n")) << capture.text();
    capture.clear();
    Run("dv_savecheck cut");
    EXPECT_TRUE(capture.contains("cut.tal: 1 chunks, 22 bytes, 1 bad\n")) << capture.text();
}

TEST_F(Save, SaveCommandRefusals)
{
    // The whole output is compared, so a refused command must print its one line and nothing else.
    // "Current" and "AutoTime1" show that reserved names are matched without regard to case, and
    // the byte 0xa0 counts as a space.
    struct Case {
        std::string line;
        std::string text;
    } cases[] = {
        {"save", "USAGE: savegame <name>\n"},
        {"save Current", "Can't save to 'current'\n"},
        {"save auto", "Can't save to 'auto'\n"},
        {"save AutoTime1", "Can't save to 'AutoTime1' (reserved for the timed autosave)\n"},
        {"save ../x", "Bad savegame name.\n"},
        {"save \"   \"", "Can't save under a name of only spaces\n"},
        {"save \" \xa0 \"", "Can't save under a name of only spaces\n"},
        {"save \"\"", "Can't save without a name\n"},
        {"load ../x", "Bad loadgame name.\n"},
        {"load current", "Can't load from 'current'\n"},
        {"load quick", "No quicksave to load\n"},
        {"wipe auto", "Can't wipe 'auto'\n"},
    };
    for (const Case &c : cases) {
        PrintCapture capture;
        Run(c.line);
        EXPECT_EQ(capture.text(), c.text) << c.line;
    }
    // Health 0 means dead. The next part restores it, so that only canSave can be the reason for
    // the second refusal.
    Host::health = 0;
    PrintCapture capture;
    Run("save x");
    EXPECT_EQ(capture.text(), "Can't savegame while dead!\n");
    Host::health = 100;
    Host::canSave = 0;
    capture.clear();
    Run("save x");
    EXPECT_EQ(capture.text(), "You must be in a game to save.\n");
    EXPECT_FALSE(tree.Exists("user/save/x.tal"));
    // Checks that the names of spaces and the empty name from the table left no file behind
    // either.
    EXPECT_FALSE(tree.Exists("user/save/   .tal") || tree.Exists("user/save/.tal"));
}

TEST_F(Save, QuickSaveRotates)
{
    // The index is moved on before the save: 3 wraps round to 0, and the file is quick0.
    Cvar_Set("sv_quicksave_index", "3");
    Run("quicksave");
    EXPECT_TRUE(tree.Exists("user/save/quick0.tal"));
    EXPECT_STREQ(Cvar_VariableString("sv_quicksave_index"), "0");
    // Two saves in a row must take two different numbers, so the second may not overwrite save00.
    Run("newsave");
    Run("newsave");
    EXPECT_TRUE(tree.Exists("user/save/save00.tal"));
    EXPECT_TRUE(tree.Exists("user/save/save01.tal"));
    PrintCapture capture;
    Run("wipe save00");
    EXPECT_EQ(capture.text(), "save00 has been wiped\n");
    EXPECT_FALSE(tree.Exists("user/save/save00.tal"));
}

TEST_F(Save, MenuTextsAndLoadableTypes)
{
    // Must run before the language is set, and SP_Shutdown below undoes it.
    SP_Init();  // the language cvar
    Cvar_Set("dv_language", "EN");
    EXPECT_STREQ(SG_AutosaveLabel(), "Autosave");
    EXPECT_STREQ(SG_NotCompatibleText(), "Not compatible");
    // A backward search limited to position 0 succeeds only if the text starts with these words.
    // The rest of the message is left free.
    EXPECT_EQ(std::string(SG_ModeMismatchText(SG_PROBE_MODE_B)).rfind("This save was made in DRAVIK mode B", 0), 0u);
    EXPECT_EQ(std::string(SG_ModeMismatchText(SG_PROBE_MODE_A)).rfind("This save was made with the original", 0), 0u);
    // Russian texts are Windows-1251: every letter is one byte above 0x7f.
    Cvar_Set("dv_language", "RU");
    EXPECT_STREQ(SG_AutosaveLabel(), "\xc0\xe2\xf2\xee\xf1\xee\xf5\xf0\xe0\xed\xe5\xed\xe8\xe5");
    EXPECT_NE(std::string(SG_ModeMismatchText(SG_PROBE_MODE_B)).find("DRAVIK B"), std::string::npos);
    EXPECT_NE(std::string(SG_ModeMismatchText(SG_PROBE_MODE_A)).find("Talon Reach"), std::string::npos);
    Cvar_Set("dv_language", "auto");
    SP_Shutdown();

    // No game module file carries the marker here: the original modules' saves load.
    EXPECT_EQ(SG_OwnModuleActive(), 0);
    // Indexed by the probe result: types 1, 2 and 3 can be loaded, 0 and 4 cannot. The answer
    // depends on the module check above being 0.
    const int loadable[] = {0, 1, 1, 1, 0};
    for (int result = 0; result <= 4; result++)
        EXPECT_EQ(SG_CanLoadType(result), loadable[result]) << result;
    EXPECT_EQ(SG_IsAutotimeName("AUTOTIME2"), 1);
    // The bare prefix is an ordinary name, and null is answered with 0.
    EXPECT_EQ(SG_IsAutotimeName("auto"), 0);
    EXPECT_EQ(SG_IsAutotimeName(nullptr), 0);
}

}  // namespace
