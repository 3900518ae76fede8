// dvlight's command line, usage and exit codes, and the load phase of the program.
#include <sys/stat.h>

#include "lt_fixture.h"

namespace {

int Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "dvlight");
    // The pointers are taken after the program name is inserted, since that insertion moves the
    // strings; args must not grow again until the parser returns.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    LT_Reset();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int status = LT_ParseArgs((int)argv.size(), argv.data());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return status;
}

TEST(DvlightEntry, UsageErrorsExitTwo)
{
    TempTree tree("dvl");
    // Three ways to fall short: an option without its value, a map without any output option, and
    // no arguments at all.
    for (std::vector<std::string> args : {std::vector<std::string>{"-map"}, {"-map", "maps/room.bsp"}, {}}) {
        ProcessResult r = RunDvlight(args, tree.root());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.output.find("usage: dvlight -map maps/<name>.bsp -base <game base dir> -out <file.dvl> [options]"),
                  std::string::npos);
    }
}

// Help asked for, where an option goes, is an answer on standard output with status 0.
TEST(DvlightEntry, HelpIsAnswered)
{
    TempTree tree("dvl");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-map", "maps/room.bsp", "-help"}}) {
        ProcessResult r = RunProcessStdout(BuildDir() + "/dvlight", args, tree.root());
        EXPECT_EQ(r.status, 0) << args.back() << "\n" << r.output;
        // Position 0 means that the usage text comes first, with nothing printed before it.
        EXPECT_EQ(r.output.find(LT_USAGE), 0u) << r.output;
        EXPECT_NE(r.output.find("-threads n"), std::string::npos) << r.output;
    }
    EXPECT_EQ(Parse({"-map", "m", "-out", "o", "--help"}), LT_HELP);
    EXPECT_EQ(Parse({"-out", "--help", "-map", "m"}), 0);  // a value, however it reads
}

TEST(DvlightEntry, OptionsParse)
{
    // The unknown -foo is skipped together with its value, so -map is still seen. The -opaque
    // value is read as hexadecimal ("11" is 17), and -debug alone satisfies the need for an output
    // option.
    EXPECT_EQ(Parse({"-foo", "1", "-map", "m.bsp", "-opaque", "11", "-debug", "d"}), 0);
    EXPECT_EQ(lt.set.map, "m.bsp");
    EXPECT_EQ(lt.set.opaque, 0x11u);
    EXPECT_EQ(lt.set.debug, "d");
    // Defaults, and a lone trailing word ignored.
    EXPECT_EQ(Parse({"-outbsp", "o.bsp", "-map", "m", "-ss"}), 0);
    EXPECT_EQ(lt.set.ss, 4);
    // Without -ls the setting stays negative, which differs from an explicit 0: that one turns the
    // final pass off.
    EXPECT_FLOAT_EQ(lt.set.ls, -1.0f);
    EXPECT_EQ(lt.set.sky, 64);
    EXPECT_EQ(lt.set.bounce, 128);
    EXPECT_EQ(lt.set.bounces, 2);
    EXPECT_FLOAT_EQ(lt.set.cap, 196.0f);
    EXPECT_EQ(lt.set.surfmode, 3);
    EXPECT_EQ(Parse({"-map", "m", "-out", "o", "-ls", "4", "-threads", "3", "-cap", "250", "-conescale", "2"}), 0);
    EXPECT_FLOAT_EQ(lt.set.ls, 4.0f);
    EXPECT_EQ(lt.set.threads, 3);
    EXPECT_FLOAT_EQ(lt.set.cap, 250.0f);
    EXPECT_FLOAT_EQ(lt.set.conescale, 2.0f);
    EXPECT_EQ(Parse({"-map", "m", "-foo", "1"}), 2);  // no output option
}

TEST(DvlightEntry, ThreadCount)
{
    // A positive request is taken as it is, even above the second argument (5 with 1 gives 5).
    // Zero or less means one fewer than the second argument, but at least 1: 8 gives 7, 1 gives 1.
    EXPECT_EQ(LT_ThreadCount(0, 1), 1);
    EXPECT_EQ(LT_ThreadCount(-3, 8), 7);
    EXPECT_EQ(LT_ThreadCount(0, 8), 7);
    EXPECT_EQ(LT_ThreadCount(5, 1), 5);
}

TEST(DvlightEntry, LoadsRoomFromPak)
{
    TempTree tree("dvl");
    bsp::LitSpec spec = bsp::LitRoom();
    spec.lights.push_back({{128, 128, 100}, {1, 1, 1}, 300, 1});
    spec.lights.push_back({{64, 64, 100}, {1, 1, 1}, 300, 1});
    // The entity stands at the second light's origin and has a targetname, which makes that light
    // switchable; hence one light is counted and one skipped below.
    spec.base.entities += LightEntity({64, 64, 100}, "\"targetname\" \"sw\"\n");
    std::vector<bsp::LitFace> faces;
    std::string map = bsp::BuildLit(spec, &faces);
    // The map exists only inside the archive, so the load succeeds only through the -base search.
    tree.WritePak("base/pak0.pak", PakBuilder().Add("maps/room.bsp", map));
    ProcessResult r = RunDvlight({"-map", "maps/room.bsp", "-base", tree.Path("base"), "-out", "room.dvl",
                                  "-threads", "1", "-ls", "0"},
                                 tree.root());
    EXPECT_EQ(r.status, 0) << r.output;
    char want[160];
    // Both face counts are the same number because the room has no faces outside the world model.
    snprintf(want, sizeof(want), "loaded: %d faces (%d world), 1 point lights (1 switchable skipped), 0 surface patches, ",
             (int)faces.size(), (int)faces.size());
    EXPECT_NE(r.output.find(want), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("threads 1  ["), std::string::npos) << r.output;

    // A well-formed command line whose map is missing ends with 1, not with the 2 of a usage
    // error.
    r = RunDvlight({"-map", "maps/none.bsp", "-base", tree.Path("base"), "-out", "room.dvl"}, tree.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot find maps/none.bsp"), std::string::npos);
}

TEST(DvlightEntry, MapMustBeARegularFile)
{
    // A folder or a FIFO is refused at once: no huge read, no wait for a writer.
    TempTree tree("dvl");
    // Writing this file also creates the folder "maps", which is then passed as the map.
    tree.WriteFile("maps/keep.txt", "x");
    ASSERT_EQ(mkfifo(tree.Path("fifo.bsp").c_str(), 0600), 0);
    for (const char *map : {"maps", "fifo.bsp"}) {
        ProcessResult r = RunDvlight({"-map", map, "-out", "o.dvl"}, tree.root());
        EXPECT_EQ(r.status, 1) << map;
        EXPECT_EQ(r.output, std::string(map) + ": not a regular file\n");
    }
}

}  // namespace
