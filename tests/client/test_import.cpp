// The game-data import: disc images with installer cabinets unpacked into base/, the listing
// and unpacking commands of the game program, and the headless first-start check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <SDL.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "client/platform/file_dialog.h"
#include "client/platform/import.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/builders/iso_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/process.h"

// Contents long enough to span several chunks, and not all alike.
static std::string Bytes(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        // Every seventh byte, starting with byte 0, comes from the generator and the rest cycle
        // through 'a' to 'm': byte 1 is 'b', byte 7 is generated, byte 13 is 'a' again. Two seeds
        // therefore differ only in the generated bytes, and the same seed always gives the same
        // contents.
        s[i] = (char)((i % 7 == 0) ? (seed >> 16) : 'a' + i % 13);
    }
    return s;
}

// What one unpacking run gave: result is the count of files unpacked or -1 on failure, error the
// message the importer wrote into the caller's buffer, printed its console output.
struct Unpacked {
    int result;
    std::string error;
    std::string printed;
};

// Writes the image as img.iso in the tree and unpacks it into a folder of the same tree. Capturing
// starts only after the image is written, so printed holds the importer's own lines. A second call
// on the same tree reuses the img.iso name.
static Unpacked Unpack(const TempTree &tree, const std::string &image, const std::string &folder = "game")
{
    std::string path = tree.WriteFile("img.iso", image);
    PrintCapture capture;
    // Starts as an empty string so that a run that reports no error still gives valid text to
    // copy.
    char error[512] = "";
    int n = Import_UnpackImage(path.c_str(), tree.Path(folder).c_str(), error, sizeof(error));
    return {n, error, capture.text()};
}

// The cabinet of a game's installation: maps below BASE, a pak in a folder without it, and the
// files that must never be written.
static CabBuilder GameCabinet(const std::string &map, const std::string &pak)
{
    CabBuilder cab;
    // The folder's component is upper case here and lower case in the third folder below; files
    // from both must land in the same base/ of the target.
    uint32_t maps = cab.Dir("Setup\\Files\\BASE\\maps");
    uint32_t data = cab.Dir("Data");
    uint32_t base = cab.Dir("Setup\\Files\\base");
    uint32_t program = cab.Dir("Program");
    cab.Add({"x.bsp", maps, map});
    cab.Add({"pak1.pak", data, pak, CabBuilder::COMPRESSED, true});  // zlib-wrapped chunks
    cab.Add({"notes.txt", data, "not a pak"});                        // no base component: skipped
    cab.Add({"game.exe", base, "MZ"});
    cab.Add({"ref.DLL", program, "MZ"});
    // From here come names that could lead out of the target folder: a parent step, two dots
    // inside a name, an absolute path and a drive prefix. The last two sit in Data, where a .pak
    // is otherwise taken, so only their names can rule them out.
    cab.Add({"..", base, "up"});
    cab.Add({"a..b.cfg", base, "up"});
    cab.Add({"/etc.pak", data, "abs"});
    cab.Add({"c:evil.pak", data, "drive"});
    // The name and folder would be accepted; only the INVALID flag keeps this entry from being
    // written.
    cab.Add({"gone.cfg", base, "x", CabBuilder::COMPRESSED | CabBuilder::INVALID});
    // Flags of 0 mean the bytes lie in the cabinet uncompressed, which takes another path than the
    // inflated files.
    cab.Add({"stored.cfg", base, "bind x +attack\n", 0});
    return cab;
}

TEST(ImportUnpack, GameFilesGoBelowBaseAndProgramFilesNever)
{
    TempTree tree("dvimp");
    std::string map = Bytes(70000, 1), pak = Bytes(45000, 2);
    Unpacked r = Unpack(tree, GameCabinet(map, pak).Image());
    // The three are x.bsp, pak1.pak and stored.cfg. A change to GameCabinet's accepted files must
    // change this count and the "3 files unpacked" texts of the program test.
    ASSERT_EQ(r.result, 3) << r.error << "\n" << r.printed;
    // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 bytes of contents.
    EXPECT_TRUE(tree.ReadFile("game/base/maps/x.bsp") == map);
    EXPECT_TRUE(tree.ReadFile("game/base/pak1.pak") == pak);
    EXPECT_EQ(tree.ReadFile("game/base/stored.cfg"), "bind x +attack\n");
    // The absolute name is looked for twice, below base/ and at the root of the tree, so neither
    // dropping its slash nor joining it elsewhere goes unnoticed.
    for (const char *never : {"game/base/notes.txt", "game/base/game.exe", "game/base/ref.DLL", "game/base/a..b.cfg",
                              "game/base/etc.pak", "game/base/c:evil.pak", "game/base/gone.cfg", "etc.pak"})
        EXPECT_FALSE(tree.Exists(never)) << never;
    EXPECT_NE(r.printed.find("import: Setup\\Files\\BASE\\maps/x.bsp -> "), std::string::npos) << r.printed;
}

// Names on the disc with a version, a trailing dot or another case find the same files.
TEST(ImportUnpack, IsoNamesIgnoreVersionTrailingDotAndCase)
{
    CabBuilder cab;
    cab.Add({"pak0.pak", cab.Dir("Data"), "PACK"});
    struct Case {
        bool versions, dots;
        const char *setup, *hdr, *cabinet;
    } cases[] = {
        {false, false, "SETUP", "DATA1.HDR", "DATA1.CAB"},
        {true, false, "SETUP", "DATA1.HDR", "DATA1.CAB"},
        {true, true, "setup", "data1.hdr", "Data1.Cab"},
    };
    for (const Case &c : cases) {
        // A new tree for each case: a pak0.pak left by an earlier case would otherwise satisfy the
        // check.
        TempTree tree("dviso");
        IsoBuilder iso;
        iso.Versions(c.versions).TrailingDots(c.dots);
        // Many neighbours push the wanted records into a later directory sector.
        for (int i = 0; i < 120; i++)
            iso.Add(std::string(c.setup) + "/FILLER_WITH_A_LONG_NAME_" + std::to_string(i) + ".TXT", "");
        iso.Add(std::string(c.setup) + "/" + c.hdr, cab.Header()).Add(std::string(c.setup) + "/" + c.cabinet, cab.Cabinet());
        Unpacked r = Unpack(tree, iso.Build());
        EXPECT_EQ(r.result, 1) << c.setup << " " << r.error;
        EXPECT_EQ(tree.ReadFile("game/base/pak0.pak"), "PACK");
    }
}

TEST(ImportUnpack, CabinetVersions)
{
    // The version is read in two ways. With top byte 1 it is bits 12..15, so 0x01006000 gives 6;
    // with top byte 2 or 4 it is the low part divided by 100, so 550 gives 5 and 1200 gives 12.
    // The last word has a top byte of 0 and is accepted although bits 12..15 hold 9.
    struct Case {
        uint32_t word;
        const char *error;  // null when accepted
    } cases[] = {
        {0x01006000, "InstallShield 6 cabinets are not supported"},  // top byte 1, bits 12..15
        {0x01005000, nullptr},
        {0x04000000 | 550, nullptr},                                  // top byte 4, 550 / 100 = 5
        {0x02000000 | 600, "InstallShield 6 cabinets are not supported"},
        {0x04000000 | 1200, "InstallShield 12 cabinets are not supported"},
        {0x00009000, nullptr},                                        // no limit known
    };
    for (const Case &c : cases) {
        TempTree tree("dvver");
        CabBuilder cab;
        cab.Version(c.word).Add({"pak0.pak", cab.Dir("Data"), "PACK"});
        Unpacked r = Unpack(tree, cab.Image());
        // The null must be ruled out first, since comparing a std::string with a null pointer is
        // undefined.
        if (c.error) {
            EXPECT_EQ(r.result, -1) << std::hex << c.word;
            EXPECT_EQ(r.error, c.error);
        } else {
            EXPECT_EQ(r.result, 1) << std::hex << c.word << " " << r.error;
        }
    }
}

// Damaged headers and files: a clear error, nothing half written left behind.
TEST(ImportUnpack, DamagedCabinetsAndFilesFail)
{
    {
        TempTree tree("dvdmg");
        Unpacked r = Unpack(tree, "not an image at all");
        EXPECT_EQ(r.error, "not a Talon Reach disc image (no SETUP/DATA1.HDR and DATA1.CAB)");
        // Both files are found this time, so the failure moves on from the disc's directory to the
        // header's contents.
        r = Unpack(tree, IsoBuilder().Add("SETUP/DATA1.HDR", std::string(100, 'x')).Add("SETUP/DATA1.CAB", "").Build());
        EXPECT_EQ(r.error, "DATA1.HDR is not an InstallShield header");
        char error[256];
        // Called directly because Unpack would create the image. Only the start of the message is
        // compared, which leaves the reason after it free to vary.
        EXPECT_EQ(Import_UnpackImage(tree.Path("missing.iso").c_str(), tree.root().c_str(), error, sizeof(error)), -1);
        EXPECT_EQ(std::string(error).rfind("cannot open the image: ", 0), 0u) << error;
    }
    // Counts whose table would wrap a 32-bit sum back into the header.
    for (auto counts : {std::pair<uint32_t, uint32_t>{0x40000000u, 0x40000000u}, {1u, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1u}}) {
        TempTree tree("dvhuge");
        CabBuilder cab;
        cab.Add({"pak0.pak", cab.Dir("Data"), "PACK"});
        // Replaces the true counts in the header. 1 + 0xFFFFFFFF is 0 in 32 bits; 0x40000000 twice
        // gives 0x80000000, which turns to 0 when multiplied by any even entry size. A bounds
        // check done in 32 bits would accept such tables.
        cab.Counts(counts.first, counts.second);
        Unpacked r = Unpack(tree, cab.Image());
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.error, "DATA1.HDR is damaged") << counts.first << " " << counts.second;
    }
    {
        TempTree tree("dvbad");
        CabBuilder cab;
        uint32_t d = cab.Dir("Data");
        cab.Add({"split.pak", d, "PACK", CabBuilder::COMPRESSED | CabBuilder::SPLIT});
        cab.Add({"long.pak", d, "PACK", CabBuilder::COMPRESSED, false, 20000, 10u});   // says 10 bytes
        CabBuilder::File broken{"broken.pak", d, "PACK"};
        // The length 6 is given because the bytes contain a zero, at which a plain C string would
        // end after one byte.
        broken.rawChunks = std::string("\x04\x00\xff\xff\xff\xff", 6);                // no deflate stream
        cab.Add(broken);
        CabBuilder::File outside{"outside.pak", d, "PACK", 0};
        outside.offset = 0xFFFFFFF0u;                                                   // past the cabinet
        cab.Add(outside);
        // Added last, so it is only written if the four failures before it do not stop the run.
        cab.Add({"good.pak", d, "PACK"});
        Unpacked r = Unpack(tree, cab.Image());
        // One failed file is enough for -1, even though good.pak has been written and stays.
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.error, "4 files could not be unpacked (see the console log)");
        EXPECT_NE(r.printed.find("import: split.pak: split or obfuscated file not supported\n"), std::string::npos);
        EXPECT_NE(r.printed.find("import: long.pak: 4 bytes, expected 10\n"), std::string::npos) << r.printed;
        // An offset past the cabinet's end is reported with the same text as the split flag.
        EXPECT_NE(r.printed.find("import: outside.pak: split or obfuscated file not supported\n"), std::string::npos);
        EXPECT_EQ(tree.ReadFile("game/base/good.pak"), "PACK");
        for (const char *gone : {"game/base/split.pak", "game/base/long.pak", "game/base/broken.pak", "game/base/outside.pak"})
            EXPECT_FALSE(tree.Exists(gone)) << gone;
    }
    {
        TempTree tree("dvnone");
        CabBuilder cab;
        cab.Add({"setup.exe", cab.Dir("Disk1"), "MZ"});
        // A valid cabinet with nothing to take is an error of its own, not a success with a count
        // of 0.
        EXPECT_EQ(Unpack(tree, cab.Image()).error, "no game files on the image");
    }
}

// A chunk that inflates past the file's expanded size stops the file at once.
TEST(ImportUnpack, InflatedBytesNeverPassTheExpandedSize)
{
    TempTree tree("dvbomb");
    CabBuilder cab;
    CabBuilder::File bomb{"bomb.pak", cab.Dir("Data"), std::string(262144, 'z')};
    // The chunk size equals the data size, so all 262144 bytes come out of a single chunk. A check
    // made only between chunks would come too late for the 1000 bytes declared.
    bomb.chunk = 262144;
    bomb.expandedSize = 1000;
    cab.Add(bomb);
    Unpacked r = Unpack(tree, cab.Image());
    EXPECT_EQ(r.result, -1);
    EXPECT_FALSE(tree.Exists("game/base/bomb.pak"));
}

// ---------------------------------------------------------------- commands

class ImportCommand : public testing::Test {
protected:
    // Runs once for the suite. The variables have to be set before Import_CheckGameData, because
    // dv_noimport is what makes it return after registering the commands instead of asking for the
    // game data.
    static void SetUpTestSuite()
    {
        Z_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_GetInternal("dedicated", "0", 0);
        Cvar_GetInternal("dv_noimport", "1", 0);
        Import_CheckGameData();  // registers the commands, then stops: dv_noimport
    }
};

TEST_F(ImportCommand, ListsWithoutWritingAndUnpacksOtherwise)
{
    TempTree tree("dvcmd");
    CabBuilder cab;
    CabBuilder::File pak{"pak0.pak", cab.Dir("Data"), "PACK"};
    cab.Add(pak);
    CabBuilder::File far{"far.pak", 0, "PACK", 0};
    // 1 << 30 is the 1073741824 of the expected listing, far beyond the end of this small cabinet.
    // With flags 0 the packed size equals the expanded one, 4 bytes.
    far.offset = 1u << 30;
    cab.Add(far);
    std::string image = tree.WriteFile("img.iso", cab.Image());
    PrintCapture capture;
    // The keyword is given in capitals here and in small letters in the program test; both must
    // select listing.
    Cmd_ExecuteString(("dv_importiso " + image + " " + tree.Path("g") + " LIST").c_str());
    // Worked out with the builder's own compression, so the expected text does not depend on a
    // fixed deflate size.
    std::string packed = std::to_string(CabBuilder::Compress("PACK", pak.chunk, false).size());
    EXPECT_TRUE(capture.contains("import list: Data/pak0.pak -> base/pak0.pak (4 bytes, packed " + packed +
                                 ", flags 4, at 0)\n"))
        << capture.text();
    EXPECT_TRUE(capture.contains("import list: Data/far.pak -> base/far.pak (4 bytes, packed 4, flags 0, at 1073741824)\n"));
    // Listing checks the offsets too: far.pak is listed and still counted as a failure.
    EXPECT_TRUE(capture.contains("import failed: 1 files could not be unpacked (see the console log)\n"));
    EXPECT_FALSE(tree.Exists("g/base"));

    // The next check compares the whole captured text, so the listing has to go first.
    capture.clear();
    Cmd_ExecuteString("dv_importiso");
    Cmd_ExecuteString("dv_fetchiso http://127.0.0.1:1/x");
    EXPECT_EQ(capture.text(), "Usage: dv_importiso <image.iso> [game folder] [list]\nUsage: dv_fetchiso <url> <file>\n");
}

// ---------------------------------------------------------------- the game program

static ProcessResult RunDravik(const TempTree &dir, const std::vector<std::string> &args)
{
    // The child inherits this variable, which puts the program's data folder inside the tree. Its
    // stdout.txt and stderr.txt are written there, and are added below to what the process itself
    // printed.
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    ProcessResult r = RunProcess(BuildDir() + "/Dravik", args, dir.root());
    r.output += dir.ReadFile("home/DRAVIK/stdout.txt") + dir.ReadFile("home/DRAVIK/stderr.txt");
    return r;
}

TEST(ImportProgram, ListsThenUnpacksTheFixture)
{
    TempTree dir("dvprog");
    std::string map = Bytes(30000, 3), pak = Bytes(9000, 4);
    dir.WriteFile("fixture.iso", GameCabinet(map, pak).Image());
    std::string out = "g";  // relative to the program's folder: a hyphen would end the command
    ProcessResult r = RunDravik(dir, {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+dv_importiso",
                                      "fixture.iso", out, "list", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("import list: Setup\\Files\\BASE\\maps/x.bsp -> base/maps/x.bsp (30000 bytes"),
              std::string::npos) << r.output;
    EXPECT_NE(r.output.find("import list: Data/pak1.pak -> base/pak1.pak (9000 bytes"), std::string::npos);
    // The closing summary reads the same when only listing, so the missing folder below is what
    // shows that nothing was written.
    EXPECT_NE(r.output.find("import: 3 files unpacked"), std::string::npos);
    EXPECT_FALSE(dir.Exists("g/base"));

    r = RunDravik(dir, {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+dv_importiso", "fixture.iso", out,
                        "+quit"});
    EXPECT_NE(r.output.find("import: 3 files unpacked"), std::string::npos) << r.output;
    EXPECT_TRUE(dir.ReadFile("g/base/maps/x.bsp") == map);
    EXPECT_TRUE(dir.ReadFile("g/base/pak1.pak") == pak);
}

// Without a display the question is printed and answered "exit": start-up goes on, nothing is fetched.
TEST(ImportProgram, HeadlessStartPrintsTheQuestionAndGoesOn)
{
    TempTree dir("dvhead");
    dir.WriteFile("dv_image.url", "http://127.0.0.1:1/never.iso\r\nsecond line\n");
    // Unlike the runs above, dv_noimport is not set, so the first-start check runs and has to ask.
    ProcessResult r = RunDravik(dir, {"+set", "vid_renderer", "null", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Download the disc image of your copy"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("fetching the disc image"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("====== Talon Reach Initialized ======"), std::string::npos);
}

// ---------------------------------------------------------------- progress window and file chooser

// The window is drawn under SDL's dummy driver: every text and bar stays within its buffers.
TEST(ImportProgress, DrawsAndResetsOnClose)
{
    // Must succeed before anything is drawn; the matching SDL_QuitSubSystem at the end releases
    // this one initialisation.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    Import_ProgressOpen();
    Import_ProgressTitle("Unpacking the game files");
    // A total of 0 must not break the share worked out from the two numbers.
    Import_ProgressBytes(0, 0);
    Import_Progress(0.0);
    Import_ProgressBytes(3 << 20, 7 << 20);
    for (double f : {0.25, 0.5, 1.0, 2.0, -1.0})
        Import_Progress(f);
    // The expected size is the second argument of the last Import_ProgressBytes, 7340032 here;
    // fractions outside 0 to 1 leave it alone, and closing the window sets it back to 0.
    EXPECT_EQ(Import_ProgressExpected(), 7 << 20);
    Import_ProgressClose();
    EXPECT_EQ(Import_ProgressExpected(), 0);
    Import_Progress(0.5);  // no window: nothing drawn
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The chooser's answer, filled in by OnDialog and polled by AskChooser. done is atomic because the
// two may run on different threads.
struct DialogAnswer {
    std::atomic<int> done{0};
    std::string path;
    bool cancelled = false;
};

static void OnDialog(void *user, const char *const *files, int)
{
    DialogAnswer *a = (DialogAnswer *)user;
    // No list at all and a list without a first entry both count as cancelled.
    a->cancelled = !files || !files[0];
    a->path = a->cancelled ? "" : files[0];
    // Set last: a thread that sees done as 1 also sees the finished path and cancelled.
    a->done = 1;
}

// A stand-in chooser on PATH: it records its arguments and answers as the script says.
static std::string AskChooser(const TempTree &tree, const std::string &script)
{
    std::string bin = tree.MakeDir("bin");
    tree.WriteFile("bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + tree.Path("args") + "\n" + script);
    chmod((bin + "/zenity").c_str(), 0755);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", bin.c_str(), 1);
    DialogAnswer answer;
    static const FileDialogFilter filters[] = {{"Disc image (ISO)", "iso"}, {"All files", "*"}};
    Compat_ShowOpenFileDialog(OnDialog, &answer, filters, 2);
    // Put back before the answer arrives, so the chooser has to be looked up by the time the call
    // above returns.
    setenv("PATH", oldPath.c_str(), 1);
    // Waits at most 500 times 20 ms, 10 seconds, so a callback that never comes fails the test
    // instead of hanging it.
    for (int i = 0; i < 500 && !answer.done; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answer.done, 1);
    return answer.cancelled ? "<cancelled>" : answer.path;
}

TEST(ImportDialog, ChooserAnswersThroughTheCallback)
{
    TempTree tree("dvdlg");
    // The space and the semicolon must come back as plain characters of the path, neither split
    // nor run by a shell.
    EXPECT_EQ(AskChooser(tree, "echo '/media/my disc/talon; rm -rf x.iso'\n"), "/media/my disc/talon; rm -rf x.iso");
    // An extension is offered in small and capital letters, while "*" is passed on as it is.
    EXPECT_EQ(tree.ReadFile("args"),
              "--file-selection\n--file-filter=Disc image (ISO) | *.iso *.ISO\n--file-filter=All files | *\n");
    // A chooser that fails without printing a path counts as a cancelled dialog.
    EXPECT_EQ(AskChooser(tree, "exit 1\n"), "<cancelled>");
}
