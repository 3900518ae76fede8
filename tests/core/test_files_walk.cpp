// The walk that lists a search folder's files: every name of a folder but a loop's, within its
// bounds, with one line for what it left out; a folder event reads again only what it touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/files/files.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

class FilesWalk : public FsFixture {
protected:
    FilesWalk() : FsFixture("dvwalk") {}

    static SearchPath *BaseNode()
    {
        for (SearchPath *s = FS_SearchPaths(); s; s = s->next) {
            std::string dir = s->directory;
            if (!s->pack && dir.size() >= 5 && dir.compare(dir.size() - 5, 5, "/base") == 0)
                return s;
        }
        return nullptr;
    }

    // The list of the base folder once its walk (and what changes on disk asked of it) is done,
    // taking frame after frame as the program does.
    static const DirCache *BaseList()
    {
        SearchPath *base = BaseNode();
        if (!base)
            return nullptr;
        FS_DirCacheSync();
        const DirCache *list = FS_GetDirCache(base);
        while (!list && base->cache.walking) {
            FS_DirCacheSync();
            list = FS_GetDirCache(base);
        }
        return list;
    }

    static bool Listed(const DirCache *list, std::string name)
    {
        for (char &c : name)
            c = (char)toupper((unsigned char)c);
        return list && FS_DirCacheLookup(list, name.c_str(), nullptr);
    }

    void Touch(const std::string &relative, const std::string &data = "")
    {
        std::ofstream(tree.Path(relative)) << data;
    }
};

// Two links that loop back are left out with one line; a second name of a listed folder is listed
// as well, and a linked music folder of 10,000 files still works.
TEST_F(FilesWalk, EveryNameButALoopsIsListed)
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
    EXPECT_EQ(list->folders, 4 + 100);  // base, maps, maps2, music and its folders
    EXPECT_EQ(list->used, 2 + 10000);
    EXPECT_EQ(LoadWhole("maps/real.txt"), "map");
    EXPECT_EQ(LoadWhole("maps2/real.txt"), "map");
    EXPECT_EQ(LoadWhole("music/d42/f7.txt"), "4207");
    for (const char *name : {"loop/maps/real.txt", "maps/loop2/maps/real.txt", "maps2/loop2/maps/real.txt"})
        EXPECT_EQ(LoadWhole(name), "<missing>") << name;
    // maps2 leads back to base as maps does: its loop is a third.
    EXPECT_EQ(Count(cap.text(), ": left out of its file list: 3 folders reached again through links (loop)\n"), 1)
        << cap.text();

    // A file made in a folder with two names is found under both.
    Touch("base/maps/later.txt", "later");
    FS_DirCacheSync();
    list = BaseList();
    EXPECT_TRUE(Listed(list, "maps/later.txt") && Listed(list, "maps2/later.txt"));
    EXPECT_EQ(LoadWhole("maps2/later.txt"), "later");
}

// A folder event reads again only the subtree it touched (counted in folders read), lists what came
// and forgets what went; a loop made later is said once, and changes that leave out nothing new say
// nothing again.
TEST_F(FilesWalk, AChangeReadsOnlyTheSubtreeItTouched)
{
    for (int d = 0; d < 100; d++)
        tree.WriteFile("base/d" + std::to_string(d) + "/f.txt", std::to_string(d));
    fs::create_directory_symlink(".", tree.Path("base/loop"));
    PrintCapture cap;
    StartFilesystem();
    const DirCache *list = BaseList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->folders, 101);
    const std::string loopLine = ": left out of its file list: 1 folder reached again through links (loop)\n";

    struct Case {
        const char *name;
        std::function<void()> change;
        int read;  // folders read to take it up
        std::vector<std::string> listed, gone;
    } cases[] = {
        {"folder made with a folder in it",
         [&] { tree.WriteFile("base/d5/new/sub/g.txt", "g"); }, 2, {"d5/new/sub/g.txt", "d5/f.txt"}, {}},
        {"folder removed", [&] { fs::remove_all(tree.Path("base/d7")); }, 0, {"d8/f.txt"}, {"d7/f.txt"}},
        {"folder renamed", [&] { fs::rename(tree.Path("base/d8"), tree.Path("base/d8x")); }, 1, {"d8x/f.txt"},
         {"d8/f.txt"}},
        {"link to a folder made",
         [&] { fs::create_directory_symlink("d9", tree.Path("base/cfglink")); }, 1, {"cfglink/f.txt", "d9/f.txt"},
         {}},
        {"link to a folder removed", [&] { fs::remove(tree.Path("base/cfglink")); }, 0, {"d9/f.txt"},
         {"cfglink/f.txt"}},
        {"folder made in a folder with a second name",
         [&] {
             fs::create_directory_symlink("d10", tree.Path("base/second"));
             tree.WriteFile("base/d10/inner/h.txt", "h");
         },
         3, {"d10/inner/h.txt", "second/inner/h.txt"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = FS_DirCacheFoldersRead();
        c.change();
        list = BaseList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(FS_DirCacheFoldersRead() - before, c.read);
        for (const std::string &name : c.listed)
            EXPECT_TRUE(Listed(list, name)) << name;
        for (const std::string &name : c.gone)
            EXPECT_FALSE(Listed(list, name)) << name;
    }
    EXPECT_EQ(list->folders, 101 + 2 - 1 + 3);  // new and sub; d7 gone; second, its inner and d10's
    EXPECT_EQ(Count(cap.text(), loopLine), 1) << cap.text();

    // A second loop left out counts in, but says nothing new; a deep tree made later is news.
    fs::create_directory_symlink("..", tree.Path("base/d3/up"));
    list = BaseList();
    EXPECT_EQ(Count(cap.text(), ": left out of its file list: "), 1) << cap.text();
    std::string deep = "base/d4";
    for (int i = 2; i <= DIRCACHE_MAX_DEPTH + 1; i++)
        deep += "/e" + std::to_string(i);
    fs::create_directories(tree.Path(deep));
    list = BaseList();
    EXPECT_EQ(Count(cap.text(), ": left out of its file list: 2 folders reached again through links (loop), "
                                "1 folder deeper than 16 (d4/e2/"),
              1)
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
        // Two links to the next folder in each of 13 folders: 8,192 names of 13 folders, none a loop.
        {"names",
         [](const TempTree &t) {
             for (int i = 0; i < 13; i++) {
                 t.WriteFile("base/c" + std::to_string(i) + "/f.txt", "f");
                 for (const char *l : {"a", "b"})
                     fs::create_directory_symlink("../c" + std::to_string(i + 1),
                                                  t.Path("base/c" + std::to_string(i) + "/" + l));
             }
             t.MakeDir("base/c13");
         },
         " folders past the 4096 a list holds ("},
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
        if (std::string(c.name) == "names") {
            EXPECT_EQ(list->folders, DIRCACHE_MAX_FOLDERS);
            EXPECT_EQ(LoadWhole("c0/a/b/a/b/a/f.txt"), "f");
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
