// The walk that lists a search folder's files: every folder once however many links lead to it,
// within its bounds, with one line for what it left out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files/files.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

class FilesWalk : public FsFixture {
protected:
    FilesWalk() : FsFixture("dvwalk") {}

    // The list of the base folder, built now.
    static const DirCache *BaseList()
    {
        for (SearchPath *s = FS_SearchPaths(); s; s = s->next) {
            std::string dir = s->directory;
            if (!s->pack && dir.size() >= 5 && dir.compare(dir.size() - 5, 5, "/base") == 0)
                return FS_GetDirCache(s);
        }
        return nullptr;
    }

    void Touch(const std::string &relative, const std::string &data = "")
    {
        std::ofstream(tree.Path(relative)) << data;
    }
};

// Two links that loop back and a second name of a listed folder are walked once: the start
// lists each folder under its own name, and a linked music folder of 10,000 files still works.
TEST_F(FilesWalk, LoopingLinksAndALinkedTreeAreWalkedOnce)
{
    tree.WriteFile("base/maps/real.txt", "map");
    for (int d = 0; d < 100; d++) {
        tree.MakeDir("library/d" + std::to_string(d));
        for (int f = 0; f < 100; f++)
            Touch("library/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", std::to_string(d * 100 + f));
    }
    fs::create_directory_symlink(".", tree.Path("base/loop"));
    fs::create_directory_symlink("..", tree.Path("base/maps/loop2"));
    fs::create_directory_symlink("maps", tree.Path("base/maps2"));
    fs::create_directory_symlink("../library", tree.Path("base/music"));
    PrintCapture cap;
    StartFilesystem();

    const DirCache *list = BaseList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->folders, 3 + 100);  // base, maps, music and its folders
    EXPECT_EQ(list->used, 1 + 10000);
    EXPECT_EQ(LoadWhole("maps/real.txt"), "map");
    EXPECT_EQ(LoadWhole("music/d42/f7.txt"), "4207");
    for (const char *name : {"loop/maps/real.txt", "maps/loop2/maps/real.txt", "maps2/real.txt"})
        EXPECT_EQ(LoadWhole(name), "<missing>") << name;
    EXPECT_EQ(Count(cap.text(), ": left out of its file list: 3 folders reached again through links ("), 1)
        << cap.text();
}

// A walk ends at its bounds in depth and in folders (a link to the system's root), with one line
// that names what it left out; what lies within the bounds is listed.
TEST_F(FilesWalk, TheWalkEndsAtItsBoundsWithOneLine)
{
    struct Case {
        const char *name;
        void (*make)(const TempTree &);
        std::string line;
    } cases[] = {
        {"deep",
         [](const TempTree &t) {
             std::string dir = "base";
             for (int i = 1; i <= DIRCACHE_MAX_DEPTH + 3; i++) {
                 dir += "/d" + std::to_string(i);
                 t.WriteFile(dir + "/f.txt", std::to_string(i));
             }
         },
         ": left out of its file list: 1 folder deeper than 16 (d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/"
         "d17)\n"},
        // Any system's root holds more folders or files than a list does.
        {"root", [](const TempTree &t) { fs::create_directory_symlink("/", t.Path("base/everything")); },
         ": left out of its file list: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree.Path("base"));
        tree.MakeDir("base");
        c.make(tree);
        PrintCapture cap;
        StartFilesystem();
        const DirCache *list = BaseList();
        ASSERT_NE(list, nullptr);
        EXPECT_LE(list->folders, DIRCACHE_MAX_FOLDERS);
        EXPECT_LE(list->used, DIRCACHE_MAX_FILES);
        EXPECT_EQ(Count(cap.text(), c.line), 1) << cap.text().substr(0, 4000);
        if (std::string(c.name) == "deep") {
            EXPECT_EQ(LoadWhole("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/f.txt"), "16");
            EXPECT_EQ(LoadWhole("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17/f.txt"), "<missing>");
        }
        if (std::string(c.name) == "root") {
            const bool folders = list->folders == DIRCACHE_MAX_FOLDERS, files = list->used == DIRCACHE_MAX_FILES;
            EXPECT_TRUE(folders || files) << list->folders << " " << list->used;
            if (folders) {
                EXPECT_EQ(Count(cap.text(), " folders past the 4096 a list holds (everything/"), 1);
            } else {
                EXPECT_EQ(Count(cap.text(), "files past the 131072 a list holds (everything/"), 1);
            }
        }
        FS_Shutdown();
    }
}

}  // namespace
