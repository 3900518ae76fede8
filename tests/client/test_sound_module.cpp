// Dravik as a process with a sound module in its folder: loads and restarts in order, and only
// the library in the program's own folder is ever loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tools/writers/pak_builder.h"
#include "support/process.h"

namespace fs = std::filesystem;

// A copy of the program in dir/bin with the recording renderer and the given sound module
// (a build-tree file name, or "" for none) as its DVsnd.
static std::string InstallDravik(const TempTree &dir, const std::string &sound)
{
    std::string bin = dir.MakeDir("bin");
    fs::copy_file(BuildDir() + "/Dravik", bin + "/Dravik");
    fs::copy_file(BuildDir() + "/ref_null.so", bin + "/ref_null.so");
    if (!sound.empty())
        fs::copy_file(BuildDir() + "/" + sound, bin + "/DVsnd.so");
    return bin + "/Dravik";
}

static ProcessResult RunDravik(const TempTree &dir, const std::string &program, const std::vector<std::string> &extra)
{
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    std::vector<std::string> args = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult r = RunProcess(program, args, dir.root());
    r.output += dir.ReadFile("home/DRAVIK/stdout.txt") + dir.ReadFile("home/DRAVIK/stderr.txt");
    return r;
}

TEST(SoundModuleProcess, RestartLoadsTwiceWithOneShutdownBetween)
{
    TempTree dir("dvsndrec");
    std::string program = InstallDravik(dir, "snd_record.so");
    ProcessResult r = RunDravik(dir, program, {"+snd_restart", "+snd_record_stats", "+quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Count(r.output, "------- Loading DVsnd.so -------\n"), 2) << r.output;
    EXPECT_EQ(Count(r.output, "snd_record: CL_GetEntitySoundOrigin bound\n"), 2) << r.output;
    EXPECT_NE(r.output.find("\"snd_record_stats\" is \"S_SetSoundStruct S_Init S_Shutdown S_SetSoundStruct S_Init | "),
              std::string::npos) << r.output;
}

TEST(SoundModuleProcess, OnlyTheProgramsFolderIsSearched)
{
    // A library planted on the system's search path is never loaded.
    TempTree dir("dvsndplant");
    std::string program = InstallDravik(dir, "");
    fs::copy_file(BuildDir() + "/snd_record.so", dir.MakeDir("planted") + "/DVsnd.so");
    setenv("LD_LIBRARY_PATH", dir.Path("planted").c_str(), 1);
    ProcessResult r = RunDravik(dir, program, {"+quit"});
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("LoadLibrary(\"DVsnd.so\") failed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("snd_record:"), std::string::npos) << r.output;
}

TEST(SoundModuleProcess, AMissingEntryIsFatal)
{
    TempTree dir("dvsndpart");
    std::string program = InstallDravik(dir, "snd_record_partial.so");
    ProcessResult r = RunDravik(dir, program, {"+quit"});
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("GetProcAddress S_SetSoundStruct failed on DVsnd.so"), std::string::npos) << r.output;
}
