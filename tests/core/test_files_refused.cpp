// The memory of refused files: keyed by the path as the search order looks it up, bounded, and
// forgotten for a path when a file comes for it, wholly when the search order changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/cmd.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "support/fs_fixture.h"

namespace {

class FilesRefused : public FsFixture {
protected:
    FilesRefused() : FsFixture("dvrefused") {}
};

TEST_F(FilesRefused, KeyedByThePathAsTheSearchOrderLooksItUp)
{
    StartFilesystem();
    FS_NoteRefused("Sound\\Amb\\Wind.WAV", 12);
    int length = 0;
    EXPECT_TRUE(FS_RefusedLength("sound/amb/wind.wav", &length));
    EXPECT_EQ(length, 12);
    EXPECT_TRUE(FS_Refused("SOUND/AMB/WIND.WAV"));
    EXPECT_FALSE(FS_Refused("sound/amb/wind2.wav"));
    FS_NoteRefused("sound/amb/wind.wav", -1);  // noted again: one entry, the last word kept
    EXPECT_EQ(FS_RefusedCount(), 1);
    EXPECT_TRUE(FS_RefusedLength("sound/amb/wind.wav", &length));
    EXPECT_EQ(length, -1);
    EXPECT_FALSE(FS_Refused(""));
    EXPECT_FALSE(FS_Refused(nullptr));
    FS_NoteRefused(nullptr, 0);
    EXPECT_EQ(FS_RefusedCount(), 1);
}

// A peer naming ever new files cannot grow the table: past its bound the notes asked for least
// recently make room, the newest stay, and a path forgotten frees its place for another.
TEST_F(FilesRefused, TheTableIsBoundedAndTheOldestNotesMakeRoom)
{
    StartFilesystem();
    auto name = [](int i) { return "models/peer" + std::to_string(i) + ".mrb"; };
    const int over = 3 * FS_REFUSED_MAX + 17;
    for (int i = 0; i < over; i++) {
        FS_NoteRefused(name(i).c_str(), -1);
        ASSERT_LE(FS_RefusedCount(), FS_REFUSED_MAX);
    }
    EXPECT_EQ(FS_RefusedCount(), FS_REFUSED_MAX);
    EXPECT_FALSE(FS_Refused(name(0).c_str()));
    EXPECT_FALSE(FS_Refused(name(over - FS_REFUSED_MAX - 1).c_str()));
    for (int i = over - FS_REFUSED_MAX; i < over; i++)
        ASSERT_TRUE(FS_Refused(name(i).c_str())) << i;
    FS_ForgetRefused(name(over - 1).c_str());
    FS_NoteRefused("maps/new.raw", 0);  // takes the freed place: nothing else goes
    EXPECT_TRUE(FS_Refused(name(over - FS_REFUSED_MAX).c_str()));
    EXPECT_EQ(FS_RefusedCount(), FS_REFUSED_MAX);
    FS_ForgetAllRefused();
    EXPECT_EQ(FS_RefusedCount(), 0);
}

// Each way a file comes for a path forgets that path only; a search order change forgets all.
TEST_F(FilesRefused, AFileThatComesForgetsItsPathOnly)
{
    StartFilesystem();
    tree.WriteFile("user/maps/moved.tmp", "a download");
    tree.WriteFile("base/effects/gone.eft", "a file that hides none");
    tree.WriteFile("base/menus/main.rmf", "<blank 1 1>");  // the folder is there: a new one would be read anew
    tree.WriteFile("base/maps/first.bsp", "a map");
    FS_DirCacheSync();
    const struct {
        const char *what;
        const char *path;
        std::function<void()> come;
        bool watched;  // seen by the watch, which the test waits for
    } cases[] = {
        {"written behind the engine's back", "menus/late.rmf",
         [&] { tree.WriteFile("base/menus/late.rmf", "<blank 1 1>"); }, true},
        {"rewritten in place behind its back", "menus/late.rmf",
         [&] { tree.WriteFile("base/menus/late.rmf", "<blank 2 2>"); }, true},
        {"written by the engine", "shot.m32",
         [&] {
             FILE *f = Sys_FOpen(tree.Path("user/shot.m32").c_str(), "wb");
             ASSERT_NE(f, nullptr);
             fclose(f);
         },
         false},
        {"renamed into place (a download's end)", "maps/moved.raw",
         [&] {
             ASSERT_EQ(Sys_RenameFile(tree.Path("user/maps/moved.tmp").c_str(), tree.Path("user/maps/moved.raw").c_str()), 0);
         },
         true},
        {"deleted (another copy may serve it)", "effects/gone.eft",
         [&] { std::filesystem::remove(tree.Path("base/effects/gone.eft")); }, true},
        {"told by the download's end", "sound/dl/new.wav", [] { FS_ForgetRefused("sound/dl/new.wav"); }, false},
        {"in a folder that came (its subtree is read again, nothing else forgotten)", "maps/pack/late.bsp",
         [&] {
             std::filesystem::create_directories(tree.Path("base/maps/pack.tmp"));
             tree.WriteFile("base/maps/pack.tmp/late.bsp", "a map");
             std::filesystem::rename(tree.Path("base/maps/pack.tmp"), tree.Path("base/maps/pack"));
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FS_LoadFile(c.path, nullptr);  // a loader looked it up (the folders' lists are made and watched)
        FS_NoteRefused(c.path, 0);
        FS_NoteRefused("sound/other.wav", -1);
        c.come();
        if (c.watched)
            EXPECT_TRUE(AwaitRefusalForgotten(c.path));
        else
            EXPECT_FALSE(FS_Refused(c.path));
        EXPECT_TRUE(FS_Refused("sound/other.wav")) << "another path stays refused";
    }
    FS_NoteRefused("sound/other.wav", -1);
    Cmd_ExecuteString("link sound/x/ /nowhere/");  // the search order's links changed
    EXPECT_EQ(FS_RefusedCount(), 0);
}

// While a game folder a server named is missing, the folder above it waits for that one name:
// folders made and removed beside it make no refused file be read again, and its coming forgets
// every refusal (any file of it may be new).
TEST_F(FilesRefused, AMissingGameFolderForgetsOnlyWhenItComes)
{
    tree.WriteFile("base/sound/dmg.wav", "RIFX: a damaged sample");
    StartFilesystem({"-game", "later"});
    int reads = 0;
    auto frame = [&](int i) {
        if (!FS_Refused("sound/dmg.wav")) {  // as a loader asks, each frame
            reads++;
            FS_NoteRefused("sound/dmg.wav", FS_LoadFile("sound/dmg.wav", nullptr));
        }
        // An event after the churn's, in the same queue, tells when the watch has seen it.
        const std::string mark = "menus/mark" + std::to_string(i) + ".rmf";
        FS_NoteRefused(mark.c_str(), -1);
        tree.WriteFile("base/" + mark, "<blank 1 1>");
        return AwaitRefusalForgotten(mark.c_str());
    };
    ASSERT_TRUE(frame(0));
    for (int i = 1; i <= 20; i++) {
        std::filesystem::create_directories(tree.Path("sibling/deeper"));
        std::filesystem::remove_all(tree.Path("sibling"));
        ASSERT_TRUE(frame(i));
    }
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(FS_Refused("sound/dmg.wav"));
    std::filesystem::create_directories(tree.Path("Later"));  // the name as the search order matches it
    EXPECT_TRUE(AwaitRefusalForgotten("sound/dmg.wav")) << "the folder waited for came";
}

}  // namespace
