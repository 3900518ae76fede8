// dvlight's pak reader: the search list of a base directory and lookups by name.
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

std::string Read(const std::string &search, const char *name)
{
    uint8_t *data = nullptr;
    size_t len = 0;
    if (!LT_ReadFile(search.c_str(), name, &data, &len))
        return "<missing>";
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

TEST(DvlightPak, NumberedPaksInAnyCase)
{
    TempTree tree("dvl");
    tree.WritePak("base/PAK0.PAK", PakBuilder().Add("a", "upper"));
    tree.WritePak("base/Pak1.pak", PakBuilder().Add("a", "mixed"));
    tree.WritePak("base/aa.pak", PakBuilder().Add("a", "named"));
    std::string d = tree.Path("base");
    EXPECT_EQ(List(d), d + "/PAK0.PAK;" + d + "/Pak1.pak;" + d + "/aa.pak");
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
    std::string d = tree.Path("base");
    std::string list = List(d);
    // pak0 first, then the other sorted names among the first 256 (pak0.pak itself is one of them)
    EXPECT_EQ(list.rfind(d + "/pak0.pak;" + d + "/x000.pak;", 0), 0u);
    EXPECT_NE(list.find("/x254.pak"), std::string::npos);
    EXPECT_EQ(list.find("/x255.pak"), std::string::npos);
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
