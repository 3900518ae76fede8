// Dravik-ded on the sample folder: a save written during the level loads back through the
// stand-in game, which reads its own chunks, and the engine's frame number travels with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/builders/pak_builder.h"
#include "support/process.h"

TEST(DedicatedSave, SaveAndLoadRoundTrip)
{
    TempTree dir;
    ProcessResult made = RunProcess(BuildDir() + "/dvsample", {dir.root()}, dir.root());
    ASSERT_EQ(made.status, 0) << made.output;
    ProcessResult r = RunProcess(BuildDir() + "/Dravik-ded",
                                 {"+set", "developer", "1", "+dv_delay", "1", "save slot1", "+dv_delay", "1.5",
                                  "load slot1", "+dv_delay", "2.5", "quit", "+map", "sample"},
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

    bool found = false;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.root()))
        if (entry.path().filename() == "slot1.tal")
            found = true;
        else
            EXPECT_NE(entry.path().filename(), "current.tal");
    EXPECT_TRUE(found);
}
