// Dravik-ded on the sample folder: a save written during the level loads back through the
// stand-in game, which reads its own chunks, and the engine's frame number travels with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/writers/pak_builder.h"
#include "support/process.h"

// The FRNM chunk's frame number of a save file, or -1.
static int SavedFrame(const std::string &file)
{
    auto word = [&](size_t at) {
        return (uint32_t)(uint8_t)file[at] | (uint32_t)(uint8_t)file[at + 1] << 8 |
               (uint32_t)(uint8_t)file[at + 2] << 16 | (uint32_t)(uint8_t)file[at + 3] << 24;
    };
    for (size_t at = 0; at + 12 <= file.size();) {
        uint32_t id = word(at), length = word(at + 4);
        if (id == 0x46524E4D && length == 4 && at + 16 <= file.size())
            return (int)word(at + 12);
        at += 16 + (size_t)length;
    }
    return -1;
}

TEST(DedicatedSave, SaveAndLoadRoundTrip)
{
    TempTree dir;
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    ASSERT_EQ(made.status, 0) << made.output;
    ProcessResult r = RunProcess(BuildDir() + "/Dravik-ded",
                                 {"+set", "developer", "1", "+dv_delay", "2", "save slot1", "+dv_delay", "2.5",
                                  "load slot1", "+dv_delay", "2.6", "save slot2", "+dv_delay", "2.7", "paused", "+dv_delay", "3",
                                  "quit", "+map",
                                  "sample"},
                                 dir.root());
    EXPECT_EQ(r.status, 0) << r.output;
    size_t saving = r.output.find("Saving game \"slot1\"...\n");
    ASSERT_NE(saving, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("game: WriteGame written\n", saving), std::string::npos) << r.output;
    size_t done = r.output.find("Done.\n", saving);
    size_t loading = r.output.find("Loading game \"slot1\"...\n");
    ASSERT_NE(loading, std::string::npos) << r.output;
    EXPECT_LT(done, loading);
    size_t read = r.output.find("game: ReadGame frame ", loading);
    EXPECT_NE(read, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Done.\n", read), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    // Nobody on a dedicated server would lift a pause: the load leaves the game running.
    EXPECT_NE(r.output.find("\"paused\" is \"0\"", read), std::string::npos) << r.output;

    std::string slot1, slot2;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.root())) {
        std::string relative = std::filesystem::relative(entry.path(), dir.root()).string();
        if (entry.path().filename() == "slot1.tal")
            slot1 = dir.ReadFile(relative);
        else if (entry.path().filename() == "slot2.tal")
            slot2 = dir.ReadFile(relative);
        else
            EXPECT_NE(entry.path().filename(), "current.tal");
    }
    // The load put the level back at the saved frame: a save right after it is not earlier.
    int saved = SavedFrame(slot1), after = SavedFrame(slot2);
    EXPECT_GE(saved, 10);
    EXPECT_GE(after, saved) << after;
}
