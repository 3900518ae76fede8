// dvlight's pak reader: the search list of a base directory and lookups by name.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lt_fixture.h"

namespace {

std::string List(const std::string &dir)
{
    static char list[LT_BASE_LIST_SIZE];
    LT_AddBaseDir(dir.c_str(), list, sizeof(list));
    return list;
}

std::string Read(const std::string &search, const char *name, uint64_t max = LT_MAP_FILE_MAX)
{
    uint8_t *data = nullptr;
    size_t len = 0;
    int found = LT_ReadFile(search.c_str(), name, &data, &len, max);
    if (found <= 0)
        return found ? "<refused>" : "<missing>";
    std::string s((char *)data, len);
    free(data);
    return s;
}

TEST(DvlightPak, ListOrder)
{
    TempTree tree("dvl");
    for (const char *name : {"zz.pak", "pak2.pak", "maps.pak", "pak0.pak", "loose.txt", "pak10.pak"})
        tree.WritePak(std::string("base/") + name, PakBuilder().Add("n", name));
    std::string d = tree.Path("base");
    EXPECT_EQ(List(d), d + "/pak0.pak;" + d + "/pak2.pak;" + d + "/maps.pak;" + d + "/pak10.pak;" + d + "/zz.pak");
    EXPECT_EQ(List(tree.Path("none")), "");
}

TEST(DvlightPak, OnlyExactNumberedNamesComeFirst)
{
    // Another case is an ordinary archive, sorted among the others by bytes.
    TempTree tree("dvl");
    tree.WritePak("base/PAK0.PAK", PakBuilder().Add("a", "upper"));
    tree.WritePak("base/Pak1.pak", PakBuilder().Add("a", "mixed"));
    tree.WritePak("base/aa.pak", PakBuilder().Add("a", "named"));
    tree.WritePak("base/pak2.pak", PakBuilder().Add("a", "numbered"));
    std::string d = tree.Path("base");
    EXPECT_EQ(List(d), d + "/pak2.pak;" + d + "/PAK0.PAK;" + d + "/Pak1.pak;" + d + "/aa.pak");
}

TEST(DvlightPak, OnlyRegularFilesAreArchives)
{
    // A FIFO would block the tool on opening; it and a folder are refused with a line and skipped.
    TempTree tree("dvl");
    tree.WritePak("base/pak1.pak", PakBuilder().Add("f", "one"));
    std::string d = tree.Path("base");
    ASSERT_EQ(mkfifo((d + "/pak0.pak").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((d + "/zz.pak").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((d + "/dir.pak").c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    std::string list = List(d);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(list, d + "/pak1.pak");
    for (const char *name : {"pak0.pak", "zz.pak", "dir.pak"})
        EXPECT_NE(err.find(d + "/" + name + ": not a regular file\n"), std::string::npos) << err;
    EXPECT_EQ(Read(d + "/zz.pak;" + list, "f"), "one");  // a lookup passes over it too
}

TEST(DvlightPak, LaterArchiveWinsAndNamesIgnoreCase)
{
    TempTree tree("dvl");
    tree.WritePak("base/pak0.pak", PakBuilder().Add("maps/test.bsp", "first").Add("only0", "zero"));
    tree.WritePak("base/pak1.pak", PakBuilder().Add("maps/test.bsp", "second").Add("dup", "a").Add("DUP", "b"));
    std::string s = List(tree.Path("base"));
    EXPECT_EQ(Read(s, "MAPS/Test.BSP"), "second");
    EXPECT_EQ(Read(s, "only0"), "zero");
    EXPECT_EQ(Read(s, "dup"), "b");  // the last entry of one directory
    EXPECT_EQ(Read(s, "missing"), "<missing>");
    EXPECT_EQ(Read(s, std::string(60, 'a').c_str()), "<missing>");
}

// The newest archive's entry is the one bounded, and read only once: past its bound it is refused
// with a line, and no older entry stands in for it.
TEST(DvlightPak, AnEntryPastItsBoundIsRefusedUnread)
{
    TempTree tree("dvl");
    tree.WritePak("base/pak0.pak", PakBuilder().Add("maps/test.bsp", "first"));
    tree.WritePak("base/pak1.pak", PakBuilder().Add("maps/test.bsp", "second"));
    std::string s = List(tree.Path("base"));
    EXPECT_EQ(Read(s, "maps/test.bsp", 6), "second");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(s, "maps/test.bsp", 5), "<refused>");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("maps/test.bsp in " + tree.Path("base") + "/pak1.pak: 6 bytes, more than the 5 it may have; not read"),
              std::string::npos) << err;
}

TEST(DvlightPak, DamagedArchivesAndEntries)
{
    TempTree tree("dvl");
    std::string good = tree.WritePak("good.pak", PakBuilder().Add("f", "good"));
    std::string past = tree.WritePak("past.pak", PakBuilder().AddRawEntry("f", 12, 1 << 30));
    std::string magic = tree.WritePak("magic.pak", PakBuilder().Add("f", "magic").SetMagic(0x12345678));
    std::string dir = tree.WritePak("dir.pak", PakBuilder().Add("f", "dir").SetDirectory(12, 0x7fffffff));
    std::string shortf = tree.WriteFile("short.pak", "PACK");
    EXPECT_EQ(Read(good + ";" + past + ";" + magic + ";" + dir + ";" + shortf + ";" + tree.Path("nothing.pak"), "f"),
              "good");
    EXPECT_EQ(Read(tree.WritePak("empty.pak", PakBuilder().Add("e", "")), "e"), "");
}

TEST(DvlightPak, ListedArchivesAreCut)
{
    TempTree tree("dvl");
    for (int i = 0; i < 300; i++) {
        char name[32];
        snprintf(name, sizeof(name), "base/x%03d.pak", i);
        tree.WritePak(name, PakBuilder().Add("n", name));
    }
    tree.WritePak("base/pak0.pak", PakBuilder().Add("n", "p"));
    // Named from inside the tree, so that the 257 paths fit the list's 8191 characters whatever
    // the temporary folder's path and the process id.
    std::string d = "base";
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tree.root().c_str()), 0);
    std::string list = List(d);
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    ASSERT_LT(list.size(), (size_t)LT_BASE_LIST_SIZE - 1) << "the list was cut by its size";
    // pak0 first; then the listing's first 256 names (pak0.pak may be one of them), cut before sorting.
    ASSERT_EQ(list.rfind(d + "/pak0.pak;", 0), 0u);
    std::vector<std::string> rest;
    for (size_t at = list.find(';'); at != std::string::npos; at = list.find(';', at + 1))
        rest.push_back(list.substr(at + 1, list.find(';', at + 1) - at - 1));
    EXPECT_TRUE(rest.size() == 255 || rest.size() == 256) << rest.size();
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
}

TEST(DvlightPak, SearchListLimits)
{
    TempTree tree("dvl");
    std::string good = tree.WritePak("good.pak", PakBuilder().Add("f", "found"));
    // Filler paths that do not exist push the archive past the 4095 characters a lookup reads.
    std::string filler;
    while (filler.size() < 4000)
        filler += tree.Path("missing-archive-name.pak") + ";";
    EXPECT_EQ(Read(filler + good, "f"), "found");
    std::string far = filler + std::string(200, 'x') + ";" + good;
    EXPECT_EQ(Read(far, "f"), "<missing>");

    std::string search;
    std::string item(3000, 'p');
    for (int i = 0; i < 4; i++)
        LT_AppendSearch(search, item.c_str());
    EXPECT_EQ(search.size(), (size_t)LT_SEARCH_LIST_SIZE - 1);
    LT_AppendSearch(search, "");
    EXPECT_EQ(search.size(), (size_t)LT_SEARCH_LIST_SIZE - 1);
}

}  // namespace
