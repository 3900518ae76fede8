// File system: search order, paks, links, handles, directory caches and case on disk.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "tools/writers/pak_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"

namespace {

// The engine's clock stands still for these tests: the server's share of a pass ends by its lines
// and expansions alone, however slowly a loaded or emulated machine runs them.
int64_t StillClock(void) { return 1000; }

class FilesTest : public FsFixture {
protected:
    FilesTest() : FsFixture("dvfs") { Sys_SetClockSource(StillClock); }
    ~FilesTest() override { Sys_SetClockSource(nullptr); }
    // The whole file, or "<missing>".
    static std::string Load(const char *name, int skip = 0)
    {
        void *buf = nullptr;
        int len = FS_LoadFileSkip(name, skip, &buf);
        if (len < 0)
            return "<missing>";
        std::string s((char *)buf, len);
        EXPECT_EQ(((char *)buf)[len], '\n');
        EXPECT_EQ(((char *)buf)[len + 1], 0);
        FS_FreeFile(buf);
        return s;
    }
    static int OpenHandles()
    {
        int n = 0;
        for (int i = 1; i <= FS_MAX_HANDLES; i++)
            n += FS_GetHandle(i)->inUse;
        return n;
    }
    static void Run(const char *line) { Cmd_ExecuteString(line); }
};

TEST_F(FilesTest, SearchOrderPicksTheHighestPriorityCopy)
{
    tree.WritePak("cd/base/pak0.pak", PakBuilder().Add("d.txt", "cd pak"));
    tree.WriteFile("cd/base/g.txt", "cd loose");
    tree.WritePak("base/pak0.pak", PakBuilder().Add("a.txt", "pak0").Add("b.txt", "pak0"));
    tree.WritePak("base/pak1.pak", PakBuilder().Add("b.txt", "pak1").Add("c.txt", "pak1"));
    tree.WritePak("base/zz.pak", PakBuilder().Add("c.txt", "zz").Add("e.txt", "zz"));
    tree.WriteFile("base/a.txt", "base loose");
    tree.WriteFile("base/d.txt", "base loose");
    tree.WriteFile("mod/e.txt", "mod loose");
    tree.WritePak("mod/pak0.pak", PakBuilder().Add("f.txt", "mod pak"));
    tree.WriteFile("user/f.txt", "user");
    StartFilesystem({"-cddir", tree.Path("cd"), "-game", "mod"});

    const struct {
        const char *name, *from;
    } cases[] = {
        {"a.txt", "pak0"},       // a directory's paks come before its loose files
        {"b.txt", "pak1"},       // higher numbered paks first
        {"c.txt", "zz"},         // other paks before the numbered ones
        {"d.txt", "base loose"}, // basedir before cddir
        {"e.txt", "mod loose"},  // the game directory before base
        {"f.txt", "user"},       // the user directory over everything
        {"g.txt", "cd loose"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Load(c.name), c.from) << c.name;
    // The place serving each name ranks in the same order, which the renderer weighs picture
    // names of several extensions by.
    std::vector<int> ranks;
    for (const char *name : {"f.txt", "e.txt", "c.txt", "b.txt", "a.txt", "d.txt", "g.txt"})
        ranks.push_back(FS_SearchRank(name));
    EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end()) && ranks[0] >= 0 &&
                std::adjacent_find(ranks.begin(), ranks.end()) == ranks.end())
        << testing::PrintToString(ranks);
    EXPECT_EQ(FS_SearchRank("none.txt"), -1);

    EXPECT_EQ(Load("b.txt", 1), "pak0");  // skip count: the next match in search order
    EXPECT_EQ(Load("b.txt", 2), "<missing>");
    EXPECT_STREQ(FS_Gamedir(), tree.Path("user").c_str());

    // FS_NextPath visits directories only, top first, then the program base path.
    std::vector<std::string> dirs;
    for (const char *p = FS_NextPath(nullptr); p && dirs.size() < 10; p = FS_NextPath(p))
        dirs.push_back(p);
    ASSERT_GE(dirs.size(), 4u);
    EXPECT_EQ(dirs[0], tree.Path("user"));
    EXPECT_EQ(dirs[1], tree.Path("mod"));
    EXPECT_EQ(dirs[2], tree.Path("base"));
    EXPECT_EQ(dirs[3], tree.Path("cd/base"));
}

TEST_F(FilesTest, GameSwitchReplacesOnlyWhatLiesAboveBase)
{
    tree.WriteFile("base/x.txt", "base");
    tree.WriteFile("mod/x.txt", "mod");
    tree.WriteFile("other/x.txt", "other");
    tree.WriteFile("user/u.txt", "user");
    StartFilesystem({"-game", "mod"});
    EXPECT_EQ(Cvar_VariableString("game"), std::string("mod"));  // the name as given
    EXPECT_EQ(Load("x.txt"), "mod");

    FS_SetGamedir("other");
    EXPECT_EQ(Load("x.txt"), "other");
    EXPECT_EQ(Load("u.txt"), "user");  // the user directory is pushed again on top
    EXPECT_STREQ(Cvar_VariableString("gamedir"), "other");

    PrintCapture cap;
    for (const char *bad : {"../x", "a/b", "a\\b", "c:x"}) {
        FS_SetGamedir(bad);
        EXPECT_EQ(Load("x.txt"), "other") << bad;
    }
    EXPECT_TRUE(cap.contains("Gamedir should be a single filename, not a path\n"));

    FS_SetGamedir("BASE");
    EXPECT_EQ(Load("x.txt"), "base");
    EXPECT_STREQ(Cvar_VariableString("game"), "");
    EXPECT_STREQ(Cvar_VariableString("gamedir"), "");
}

// A server's folder named while no file system stands (shut down, as before a restart) runs no
// config and reads nothing.
TEST_F(FilesTest, AServersFolderWithNoFileSystemRunsNoConfig)
{
    tree.WriteFile("mod/autoexec.cfg", "set modran 1\n");
    StartFilesystem({"-game", "mod"});
    FS_Shutdown();
    Cvar_ForceSet("game", "mod");
    Cbuf_Execute();
    FS_ExecGameConfig();
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_VariableString("modran"), "");
}

// A server's folder's autoexec.cfg runs as "exec" would run it from the server's text: one past
// the command buffer's size (40 KB) runs whole, its lines spread over several passes by the
// server's share of each, and a step of the connection stuffed behind it runs after it; one past
// a config's bound is refused whole with a line.
TEST_F(FilesTest, AServersFolderConfigRunsAsExecWouldRunIt)
{
    std::string config;
    int lines = 0;
    while (config.size() < 40 * 1024)
        config += "set cfgline " + std::to_string(++lines) + " // the line's number\n";
    config += "set modlast 1\n";
    tree.WriteFile("mod/autoexec.cfg", config);
    StartFilesystem();
    {
        PrintCapture cap;
        Cmd_NewConnection();
        Cvar_ForceSet("game", "mod");  // as a server's serverdata names it
        ASSERT_TRUE(FS_ServersGame());
        // The server's sign-on step, stuffed behind it, gets room past the server's share and runs
        // after it; other text the server stuffs is refused as any past that share.
        Cbuf_AddServerText("set modother 1\n");
        Cbuf_AddServerStep("set modstep $modlast\n");
        EXPECT_TRUE(cap.contains("Cbuf_AddText: overflow\n")) << cap.text();
        Cbuf_Execute();
        EXPECT_TRUE(cap.contains("execing mod/autoexec.cfg\n")) << cap.text();
        EXPECT_FALSE(cap.contains("do not fit")) << cap.text();
    }
    EXPECT_GT(Cvar_VariableValue("cfgline"), 0);
    EXPECT_STREQ(Cvar_VariableString("modlast"), "") << "one pass runs the server's share only";
    for (int pass = 0; pass < lines / SERVER_LINES_PER_PASS + 1 && Cbuf_Length() > 0; pass++)
        Cbuf_Execute();
    EXPECT_EQ(Cvar_VariableValue("cfgline"), lines);
    EXPECT_STREQ(Cvar_VariableString("modlast"), "1");
    EXPECT_STREQ(Cvar_VariableString("modstep"), "1");
    EXPECT_STREQ(Cvar_VariableString("modother"), "");

    tree.WriteFile("mod/autoexec.cfg", "set toolong 1\n" + std::string(CONFIG_FILE_MAX + 1 - 14, '/'));
    FS_DirCacheSync();
    PrintCapture cap;
    FS_ExecGameConfig();
    Cbuf_Execute();
    EXPECT_EQ(cap.text(), "Unable to exec mod/autoexec.cfg: 4194305 bytes, more than the 4194304 a config may hold\n");
    EXPECT_STREQ(Cvar_VariableString("toolong"), "");
}

TEST_F(FilesTest, FolderSwitchesKeepTheirCase)
{
    // Folder paths are used as given; only '\' is turned into '/'.
    tree.WriteFile("Data Dir/base/a.txt", "found");
    std::string base = tree.Path("Data Dir");
    StartFilesystem({"-basedir", base});
    EXPECT_EQ(Cvar_VariableString("basedir"), base);
    EXPECT_EQ(Load("a.txt"), "found");
}

TEST_F(FilesTest, SecondDataFolderIsDetectedUnlessItIsBasedir)
{
    tree.WritePak("base/pak0.pak", PakBuilder().Add("a.txt", "cd"));
    tree.MakeDir("game/base");
    {
        PrintCapture cap;
        StartFilesystem({"-basedir", tree.Path("game")});  // tree/game/.. holds base/pak0.pak
        EXPECT_EQ(Cvar_VariableString("cddir"), tree.root());
        EXPECT_TRUE(cap.contains("Game data: " + tree.root() + "\n"));
        EXPECT_EQ(Load("a.txt"), "cd");
    }
    TearDown();
    SetUp();
    StartFilesystem();  // basedir itself holds base/pak0.pak
    EXPECT_STREQ(Cvar_VariableString("cddir"), "");
}

TEST_F(FilesTest, PakNamesAreCanonical)
{
    tree.WritePak("base/pak0.pak", PakBuilder()
                                       .Add("models\\Weapon.MRB", "weapon")
                                       .Add("sound/marrow/x.wav", "marrow")
                                       .Add("trailing.txt  ", "blank"));
    tree.WritePak("base/pak10.pak", PakBuilder().Add("ten.txt", "10"));
    tree.WritePak("base/PAK3.PAK", PakBuilder().Add("three.txt", "3"));
    StartFilesystem();
    for (const char *name : {"models/weapon.mrb", "MODELS\\WEAPON.MRB", "x/base/models/weapon.mrb"})
        EXPECT_EQ(Load(name), "weapon") << name;
    EXPECT_EQ(Load("whatever/MARROW/X.WAV"), "marrow");
    EXPECT_EQ(Load("trailing.txt"), "blank");
    EXPECT_EQ(Load("ten.txt"), "10");  // loaded by the wildcard pass
    EXPECT_EQ(Load("three.txt"), "3");

    int paks = 0;
    for (SearchPath *s = FS_SearchPaths(); s; s = s->next)
        paks += s->pack != nullptr;
    EXPECT_EQ(paks, 3);  // PAK3.PAK only once

    char key[64], cleaned[64];
    FS_CanonicalPath("a\\Base\\b.txt ", key, cleaned, sizeof(key));
    EXPECT_STREQ(key, "B.TXT");
    EXPECT_STREQ(cleaned, "b.txt");
}

TEST_F(FilesTest, DamagedPaksAreRefusedWithoutHarm)
{
    PakBuilder good;
    good.Add("a.txt", "abc");
    std::string shortDir = good.Build();
    shortDir.resize(shortDir.size() - 10);
    const struct {
        const char *what;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"short header", "PACK\0\0\0"},
        {"wrong magic", PakBuilder().Add("a", "b").SetMagic(0x4b434151).Build()},
        {"negative offset", PakBuilder().Add("a", "b").SetDirectory(-1, 64).Build()},
        {"negative length", PakBuilder().Add("a", "b").SetDirectory(12, -64).Build()},
        {"too many entries", PakBuilder().SetDirectory(12, 10001 * 64).Build()},
        {"directory past the end", PakBuilder().Add("a", "b").SetDirectory(1 << 30, 64).Build()},
        {"short directory", shortDir},
    };
    for (const auto &c : bad) {
        std::string path = tree.WriteFile("bad.pak", c.bytes);
        EXPECT_EQ(FS_LoadPackFile(path.c_str()), nullptr) << c.what;
    }

    // A path the archive's record cannot hold would be reopened cut short: refused.
    std::string deep = tree.WritePak(std::string(FS_PATH_MAX, 'd').insert(100, "/").insert(200, "/") + ".pak",
                                     PakBuilder().Add("a", "b"));
    EXPECT_EQ(FS_LoadPackFile(deep.c_str()), nullptr);

    PackFile *empty = FS_LoadPackFile(tree.WritePak("empty.pak", PakBuilder()).c_str());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->numfiles, 0);
    EXPECT_EQ(FS_FindInPack(empty, "A"), -1);
    FS_FreePackFile(empty);

    // Damaged entries are skipped; the rest of the archive stays usable.
    PakBuilder mixed;
    mixed.Add("ok1.txt", "one")
        .AddRawEntry("negpos.txt", -5, 1)
        .AddRawEntry("neglen.txt", 12, -1)
        .AddRawEntry("overlong.txt", 12, 1 << 20)
        .AddRawEntry("wraps.txt", 0x7fffffff, 0x7fffffff)
        .Add("ok2.txt", "two");
    tree.WritePak("base/pak0.pak", mixed);
    Cvar_Set("developer", "4");
    PrintCapture cap;
    StartFilesystem();
    EXPECT_TRUE(cap.contains("Skipping damaged entry overlong.txt"));
    EXPECT_TRUE(cap.contains("(2 files)"));
    EXPECT_EQ(Load("ok1.txt"), "one");
    EXPECT_EQ(Load("ok2.txt"), "two");
    EXPECT_EQ(Load("overlong.txt"), "<missing>");
}

TEST_F(FilesTest, LinksServeFromTheirTargetOnly)
{
    tree.WriteFile("base/maps/x.bsp", "base map");
    tree.WriteFile("base/maps/y.bsp", "base y");
    tree.WriteFile("elsewhere/x.bsp", "linked map");
    StartFilesystem();
    Run(("link maps/ " + tree.Path("elsewhere/")).c_str());
    EXPECT_EQ(Load("maps/x.bsp"), "linked map");
    EXPECT_EQ(Load("maps/y.bsp"), "<missing>");  // no fall-back to the search path
    EXPECT_EQ(Load("maps/y.bsp", 1), "<missing>");  // skipping ignores links, and finds one match only

    PrintCapture cap;
    Run("path");
    EXPECT_TRUE(cap.contains("maps/ : " + tree.Path("elsewhere/")));
    Run("link maps/");
    EXPECT_TRUE(cap.contains("USAGE: link <from> <to>\n"));
    Run("link maps/ \"\"");  // an empty target removes the link
    EXPECT_EQ(Load("maps/x.bsp"), "base map");
}

TEST_F(FilesTest, HandleLimitAndLengthOnlyLookups)
{
    tree.WritePak("base/pak0.pak", PakBuilder().Add("inpak.txt", "12345"));
    tree.WriteFile("base/cached.txt", "1234567");
    tree.WriteFile("user/direct.txt", "123");
    StartFilesystem();
    int handles[FS_MAX_HANDLES];
    for (int &h : handles)
        ASSERT_EQ(FS_OpenFile("cached.txt", &h, false), 7);
    int extra = -1;
    EXPECT_EQ(FS_OpenFile("inpak.txt", &extra, false), -1);  // all 20 in use
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(FS_OpenFile("direct.txt", &extra, false), -1);

    // Length-only loads from paks and cached folders, the user folder among them, open nothing.
    EXPECT_EQ(FS_LoadFileEx("inpak.txt", nullptr), 5);
    EXPECT_EQ(FS_LoadFileEx("cached.txt", nullptr), 7);
    EXPECT_EQ(FS_LoadFileEx("direct.txt", nullptr), 3);

    FS_CloseFile(handles[3]);
    EXPECT_EQ(FS_LoadFileEx("direct.txt", nullptr), 3);
    EXPECT_EQ(OpenHandles(), FS_MAX_HANDLES - 1);
    for (int h : handles)
        FS_CloseFile(h);
    FS_CloseFile(0);
    FS_CloseFile(FS_MAX_HANDLES + 1);
    EXPECT_EQ(OpenHandles(), 0);

    // A file too long for an int length is not found, and keeps no handle open.
    std::filesystem::resize_file(tree.WriteFile("base/huge.bin", ""), 3ull << 30);
    std::filesystem::resize_file(tree.WriteFile("elsewhere/huge.bin", ""), 3ull << 30);
    Run(("link big/ " + tree.Path("elsewhere/")).c_str());
    for (const char *name : {"huge.bin", "big/huge.bin"}) {
        EXPECT_EQ(FS_OpenFile(name, &extra, false), -1) << name;
        EXPECT_EQ(extra, 0) << name;
    }
    EXPECT_EQ(OpenHandles(), 0);
}

TEST_F(FilesTest, HdNodesFollowTheirSetting)
{
    tree.WritePak("base/pak0.pak", PakBuilder().Add("hd.tga", "hd"));
    tree.WriteFile("base/hd.tga", "plain");
    StartFilesystem();
    for (SearchPath *s = FS_SearchPaths(); s; s = s->next)
        if (s->pack)
            s->hd = true;
    FS_ClearLookupStats();
    EXPECT_EQ(Load("hd.tga"), "hd");
    Cvar_Set("dv_hdtextures", "0");
    EXPECT_EQ(Load("hd.tga"), "plain");
    StringList l;
    StringList_Init(&l, 0);
    FS_ListFiles(&l, "*.tga", FS_FLAG_INPAK, 0);
    EXPECT_EQ(l.count, 0);
    StringList_Free(&l);
    EXPECT_EQ(FS_LookupStats()->lookups, 2);
}

TEST_F(FilesTest, ReadsStayInsideThePakEntry)
{
    std::string big(300, 'x');
    tree.WritePak("base/pak0.pak", PakBuilder().Add("a.bin", big.substr(0, 250)).Add("b.bin", "after"));
    StartFilesystem();
    int h;
    ASSERT_EQ(FS_OpenFile("a.bin", &h, false), 250);
    EXPECT_TRUE(FS_LastFoundInPak());
    char buf[400];
    EXPECT_EQ(FS_Read(buf, 100, h), 100);
    EXPECT_EQ(FS_FRead(buf, 100, 3, h), 100);  // 150 left: the block size, not a count
    EXPECT_EQ(FS_GetHandle(h)->remaining, 0);
    EXPECT_EQ(FS_Read(buf, 10, h), 0);
    EXPECT_EQ(FS_FRead(buf, 10, 1, h), 0);
    FS_CloseFile(h);

    char small[4];
    EXPECT_EQ(FS_ReadFileToBuffer("b.bin", small, sizeof(small)), 4);
    EXPECT_EQ(std::string(small, 4), "afte");
    EXPECT_EQ(FS_ReadFileToBuffer("none.bin", small, sizeof(small)), -1);

    // A short loose file reads short, as in a pak, instead of ending the program.
    tree.WriteFile("user/short.bin", "abc");
    FS_DirCacheSync();  // written behind the engine's back: seen from the next frame on
    ASSERT_EQ(FS_OpenFile("short.bin", &h, false), 3);
    EXPECT_EQ(FS_Read(buf, 10, h), 3);
    EXPECT_EQ(FS_Read(buf, 10, h), 0);
    FS_CloseFile(h);
}

TEST_F(FilesTest, LookupsOnDiskIgnoreCase)
{
    tree.WriteFile("base/Maps/Level1.BSP", "cached");
    tree.WriteFile("user/Saves/Slot.SAV", "uncached");
    tree.WritePak("base/PAK0.PAK", PakBuilder().Add("p.txt", "pak"));
    tree.WriteFile("Mod/README.TXT", "mod");
    StartFilesystem({"-game", "mod"});
    EXPECT_EQ(Load("maps/level1.bsp"), "cached");
    EXPECT_EQ(Load("saves/slot.sav"), "uncached");
    EXPECT_EQ(Load("p.txt"), "pak");
    EXPECT_EQ(Load("readme.txt"), "mod");
    EXPECT_TRUE(FS_IsRegularFile(tree.Path("BASE/maps/LEVEL1.bsp").c_str()));
    EXPECT_FALSE(FS_IsRegularFile(tree.Path("base/maps").c_str()));

    char found[FS_PATH_MAX];
    int h;
    ASSERT_EQ(FS_OpenFileFound("SAVES/slot.sav", &h, true, found, sizeof(found)), 8);  // game-dir only: user
    FS_CloseFile(h);
    EXPECT_EQ(std::string(found), tree.Path("user") + "/SAVES/slot.sav");
}

TEST_F(FilesTest, CachesFollowWritesAndCreatedFolders)
{
    tree.WriteFile("base/old.txt", "old");
    StartFilesystem();
    EXPECT_EQ(Load("new.txt"), "<missing>");  // builds the cache of base

    // Through the engine's opener: added at once, its size measured on open.
    FILE *f = Sys_FOpen(tree.Path("base/new.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("fresh", f);
    fclose(f);
    EXPECT_EQ(Load("new.txt"), "fresh");

    // Behind the opener's back, in a new folder: the engine's next change to the disk has the
    // lookups read the watch's queue at once.
    tree.WriteFile("base/sub/quiet.txt", "quiet");
    FS_CreatePath(tree.Path("base/sub/other/file.txt").c_str());
    EXPECT_TRUE(std::filesystem::is_directory(tree.Path("base/sub/other")));
    EXPECT_EQ(Load("sub/quiet.txt"), "quiet");

    // A folder that exists under another case takes the file; its name keeps its case.
    tree.MakeDir("user/SAVE");
    std::string save = tree.Path("user/save/Slot1.tal");
    FS_CreatePath(save.c_str());
    EXPECT_FALSE(std::filesystem::exists(tree.Path("user/save")));
    f = Sys_FOpen(save.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.Path("user/SAVE/Slot1.tal")));
    EXPECT_EQ(Sys_FOpen(tree.Path("user/save/missing.tal").c_str(), "rb"), nullptr);

    // A one-letter folder is made like any other.
    ASSERT_EQ(chdir(tree.root().c_str()), 0);
    FS_CreatePath("x/listip.cfg");
    EXPECT_TRUE(std::filesystem::is_directory(tree.Path("x")));
    ASSERT_EQ(chdir("/"), 0);

    PrintCapture cap;
    FS_CreatePath(tree.Path("base/../escape/x").c_str());
    EXPECT_TRUE(cap.contains("WARNING: refusing to create relative path"));
    EXPECT_FALSE(std::filesystem::exists(tree.Path("escape")));
}

TEST_F(FilesTest, DirectoryCacheTable)
{
    DirCache c{};
    for (int i = 0; i < 3000; i++)
        FS_DirCacheAdd(&c, ("dir\\File" + std::to_string(i) + ".txt").c_str(), i);
    EXPECT_EQ(c.used, 3000);
    EXPECT_EQ(c.capacity, 8192);
    int32_t size = 0;
    EXPECT_STREQ(FS_DirCacheLookup(&c, "DIR/FILE2999.TXT", &size), "dir\\File2999.txt");
    EXPECT_EQ(size, 2999);
    FS_DirCacheAdd(&c, "DIR/file5.txt", 77);  // existing key: kept
    FS_DirCacheLookup(&c, "DIR/FILE5.TXT", &size);
    EXPECT_EQ(size, 5);
    FS_DirCacheAdd(&c, "dir/file5.txt", -1);  // rewritten: size unknown
    FS_DirCacheLookup(&c, "DIR/FILE5.TXT", &size);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(FS_DirCacheLookup(&c, "DIR/NOPE.TXT", &size), nullptr);
    FS_DirCacheFree(&c);
}

TEST_F(FilesTest, WildcardMatch)
{
    const struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.bsp", "MAPS/X.BSP", true}, {"maps/*.bsp", "maps/x.txt", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},          {"a**b", "axxb", true},              {"a*", "a", true},
        {"*x*y", "axbxcy", true},      {"a\\*", "a*", true},                {"a\\*", "ab", false},
        {"a\\?", "a?", true},          {"", "", true},                      {"", "a", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FS_WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST_F(FilesTest, ListingsMergeSearchPaths)
{
    tree.WritePak("base/pak0.pak", PakBuilder().Add("maps/a.bsp", "").Add("maps/b.bsp", "").Add("x.txt", ""));
    tree.WriteFile("base/maps/b.bsp", "");
    tree.WriteFile("base/maps/c.bsp", "");
    StartFilesystem();
    auto list = [](int required, int excluded) {
        StringList l;
        StringList_Init(&l, 0);
        FS_ListFiles(&l, "maps/*.bsp", required, excluded);
        std::vector<std::string> v(l.items, l.items + l.count);
        StringList_Free(&l);
        std::sort(v.begin(), v.end());
        return v;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(list(0, 0), (V{"maps/a.bsp", "maps/b.bsp", "maps/c.bsp"}));
    EXPECT_EQ(list(FS_FLAG_INPAK, 0), (V{"maps/a.bsp", "maps/b.bsp"}));
    EXPECT_EQ(list(0, FS_FLAG_INPAK), (V{"maps/b.bsp", "maps/c.bsp"}));

    PrintCapture cap;
    Run("dir maps/*.bsp");
    EXPECT_TRUE(cap.contains("       0 MAPS/A.BSP\n"));
    EXPECT_TRUE(cap.contains("       0 c.bsp\n"));
    EXPECT_TRUE(cap.contains("bytes in 4 files and 0 folders from"));
}

// "*.*" takes every name, as the system's find functions and "dir" do.
TEST_F(FilesTest, StarDotStarListsNamesWithoutADot)
{
    tree.WritePak("base/pak0.pak", PakBuilder().Add("docs/PAKNOTE", "").Add("docs/a.txt", ""));
    tree.WriteFile("base/docs/README", "");
    tree.WriteFile("base/docs/b.txt", "");
    StartFilesystem();
    StringList l;
    StringList_Init(&l, 0);
    FS_ListFiles(&l, "docs/*.*", 0, 0);
    std::vector<std::string> v(l.items, l.items + l.count);
    StringList_Free(&l);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<std::string>{"docs/PAKNOTE", "docs/README", "docs/a.txt", "docs/b.txt"}));

    StringList_Init(&l, 0);
    FS_ListDiskFiles(&l, (tree.Path("base/docs") + "/*.*").c_str());
    EXPECT_EQ(l.count, 2);
    StringList_Free(&l);
}

// Which pak overrides which is the same on every machine: names sorted without regard to case.
TEST_F(FilesTest, OtherPaksLoadInNameOrder)
{
    const char *names[] = {"mid.pak", "ZZ.pak", "aa.pak", "Mid2.PAK", "b.pak"};
    for (const char *name : names)
        tree.WritePak(std::string("base/") + name, PakBuilder().Add("who.txt", name));
    StartFilesystem();
    EXPECT_EQ(Load("who.txt"), "ZZ.pak");
    PrintCapture cap;
    Run("path");
    std::vector<size_t> at;
    for (const char *name : {"ZZ.pak", "Mid2.PAK", "mid.pak", "b.pak", "aa.pak"})
        at.push_back(cap.text().find(std::string("/") + name + "\n"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << cap.text();
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);
}

TEST_F(FilesTest, PakListRecordsUsedFilesOnce)
{
    tree.WritePak("base/pak0.pak", PakBuilder().Add("a.txt", "a"));
    tree.WriteFile("base/b.txt", "b");
    Cvar_Set("fs_createpak", "1");
    StartFilesystem();
    char found[FS_PATH_MAX];
    int h;
    ASSERT_EQ(FS_OpenFileFound("b.txt", &h, false, found, sizeof(found)), 1);
    FS_CloseFile(h);
    EXPECT_STREQ(found, "B.TXT");  // the key form, for the pak list
    Load("b.txt");
    FS_LoadFileEx("b.txt", nullptr);
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(tree.root());
    FS_WritePakList();
    std::filesystem::current_path(cwd);
    void *buf;
    EXPECT_EQ(FS_LoadFileEx(tree.Path("paklist.txt").c_str(), &buf), -1);  // not in the search path
    FILE *f = fopen(tree.Path("paklist.txt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[64] = {};
    fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    EXPECT_STREQ(text, "$pak B.TXT\n");
}

TEST_F(FilesTest, HandlesOutliveTheirPak)
{
    tree.WritePak("mod/pak0.pak", PakBuilder().Add("m.txt", "mod file"));
    StartFilesystem({"-game", "mod"});
    int h;
    ASSERT_EQ(FS_OpenFile("m.txt", &h, false), 8);
    FS_SetGamedir("");  // frees the pak while the handle is open
    char buf[8];
    EXPECT_EQ(FS_Read(buf, 8, h), 8);
    EXPECT_EQ(std::string(buf, 8), "mod file");
    FS_CloseFile(h);
    EXPECT_EQ(Load("m.txt"), "<missing>");
}

// A FIFO would block the start-up forever; devices and folders read nothing useful.
TEST_F(FilesTest, FifosDevicesAndFoldersAreRefusedBeforeOpening)
{
    tree.MakeDir("base");
    ASSERT_EQ(mkfifo(tree.Path("base/pak0.pak").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(tree.Path("base/extra.pak").c_str(), 0600), 0);
    tree.MakeDir("base/pak1.pak");
    ASSERT_EQ(mkfifo(tree.Path("base/loose.txt").c_str(), 0600), 0);
    tree.MakeDir("user");
    ASSERT_EQ(mkfifo(tree.Path("user/mine.cfg").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(tree.Path("pipe.txt").c_str(), 0600), 0);
    tree.WritePak("base/pak2.pak", PakBuilder().Add("ok.txt", "fine"));
    PrintCapture cap;
    StartFilesystem();
    Run("link dev/ /dev/");
    Run(("link fifo/ " + tree.root() + "/").c_str());
    struct Case {
        const char *name;
        const char *line;  // printed, or null
    } cases[] = {
        {"loose.txt", nullptr},  // named when the cache was built
        {"mine.cfg", nullptr},
        {"dev/null", "/dev/null: not a regular file, skipped\n"},
        {"fifo/pipe.txt", "pipe.txt: not a regular file, skipped\n"},
    };
    for (const Case &c : cases) {
        cap.clear();
        EXPECT_EQ(Load(c.name), "<missing>") << c.name;
        if (c.line) {
            EXPECT_TRUE(cap.contains(c.line)) << c.name << ": " << cap.text();
        }
    }
    EXPECT_EQ(Load("ok.txt"), "fine");
    int dummy;
    EXPECT_EQ(FS_OpenFile("pak1.pak", &dummy, false), -1);
    EXPECT_EQ(OpenHandles(), 0);
}

TEST_F(FilesTest, StartUpNamesEveryRefusedFile)
{
    tree.MakeDir("base/pak1.pak");
    tree.MakeDir("user");
    ASSERT_EQ(mkfifo(tree.Path("base/pak0.pak").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(tree.Path("base/extra.pak").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(tree.Path("base/loose.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(tree.Path("user/mine.cfg").c_str(), 0600), 0);
    PrintCapture cap;
    StartFilesystem();
    EXPECT_EQ(Load("anything.txt"), "<missing>");  // builds every cache
    for (const char *name : {"base/pak0.pak", "base/pak1.pak", "base/extra.pak", "base/loose.txt", "user/mine.cfg"})
        EXPECT_TRUE(cap.contains(std::string(name) + ": not a regular file, skipped\n")) << name << cap.text();
}

// Idle pak streams are bounded across all paks, so a thousand paks cannot use up descriptors.
TEST_F(FilesTest, PakStreamsStayBoundedAcrossPaks)
{
    const int paks = 300;
    for (int i = 0; i < paks; i++)
        tree.WritePak("base/p" + std::to_string(i) + ".pak",
                      PakBuilder().Add("f" + std::to_string(i) + ".txt", std::to_string(i)));
    StartFilesystem();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int open = 0;
    for (int fd = 0; fd < 4096; fd++)
        open += fcntl(fd, F_GETFD) != -1;
    struct rlimit tight = saved;
    tight.rlim_cur = (rlim_t)open + FS_MAX_HANDLES + 24;  // fewer than the idle pool may hold
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int bad = 0;
    for (int round = 0; round < 2; round++)
        for (int i = 0; i < paks; i++)
            bad += Load(("f" + std::to_string(i) + ".txt").c_str()) != std::to_string(i);
    int h[FS_MAX_HANDLES];
    for (int i = 0; i < FS_MAX_HANDLES; i++)
        bad += FS_OpenFile(("f" + std::to_string(i * 7) + ".txt").c_str(), &h[i], false) < 0;
    for (int i = 0; i < FS_MAX_HANDLES; i++)
        FS_CloseFile(h[i]);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(bad, 0);
    EXPECT_LE(FS_IdlePakStreams(), PAK_IDLE_MAX);
}

TEST_F(FilesTest, APakThatShrankOrVanishedIsReported)
{
    std::string data(4000, 'd');
    std::string pak = tree.WritePak("base/pak0.pak", PakBuilder().Add("a.bin", data).Add("b.bin", "bee"));
    std::string gone = tree.WritePak("base/pak1.pak", PakBuilder().Add("c.bin", "sea"));
    StartFilesystem();
    ASSERT_EQ(Load("b.bin"), "bee");  // leaves an idle stream on the archive
    std::filesystem::resize_file(pak, 1000);
    PrintCapture cap;
    std::string got = Load("a.bin");
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(cap.contains("a.bin: 988 of 4000 bytes read, " + pak + " changed on disk\n")) << cap.text();

    std::filesystem::remove(gone);
    cap.clear();
    EXPECT_EQ(Load("c.bin"), "<missing>");
    EXPECT_EQ(cap.text(), "Couldn't reopen " + gone + "\n");
}

// exec asks for the length first: a 2 GB script is refused without being read into memory.
TEST_F(FilesTest, ExecRefusesAHugeScriptUnread)
{
    std::filesystem::resize_file(tree.WriteFile("user/huge.cfg", ""), (2ull << 30) - 16);
    StartFilesystem();
    PrintCapture cap;
    Run("exec huge.cfg");
    EXPECT_EQ(cap.text(), "Unable to exec huge.cfg: 2147483632 bytes, more than the 4194304 a config may hold\n");
}

// Loads until the file reads as expected: changes made behind the engine's back reach the
// lookups once the watch's reader has seen them, a moment later.
static std::string Eventually(const char *name, const std::string &want)
{
    std::string got;
    for (int i = 0; i < 15000 && (got = FsFixture::LoadWhole(name)) != want; i++)  // 30 s at most
        usleep(2000);
    return got;
}

// Every searched folder is cached, and its change watch keeps it exact whoever writes: an
// operator's new map list in base/ or in a mod, files removed or renamed, whole folders.
TEST_F(FilesTest, FolderCachesFollowChangesOnDisk)
{
    for (const char *folder : {"user", "base", "mymod"}) {
        SCOPED_TRACE(folder);
        std::string dir = folder + std::string("/");
        tree.WriteFile(dir + "old.cfg", "old");
        tree.WriteFile("base/shadow.cfg", "base");
        StartFilesystem({"-game", "mymod"});
        EXPECT_EQ(Load("old.cfg"), "old");
        const FsLookupStats before = *FS_LookupStats();
        EXPECT_EQ(Load("nothere.cfg"), "<missing>");
        EXPECT_EQ(FS_LookupStats()->cacheMisses - before.cacheMisses, 3);  // user, mod and base: all cached

        tree.WriteFile(dir + "new.cfg", "new");
        tree.WriteFile(dir + "deep/er/file.txt", "deep");  // in folders made meanwhile
        tree.WriteFile(dir + "old.cfg", "rewritten, longer");
        EXPECT_EQ(Eventually("new.cfg", "new"), "new");
        EXPECT_EQ(Eventually("deep/er/file.txt", "deep"), "deep");
        EXPECT_EQ(Eventually("old.cfg", "rewritten, longer"), "rewritten, longer");
        int length = -1;  // the length answer, from the cache, follows the size
        for (int i = 0; i < 15000 && (length = FS_LoadFileEx("old.cfg", nullptr)) != 17; i++)
            usleep(2000);
        EXPECT_EQ(length, 17);
        if (strcmp(folder, "base") != 0) {
            tree.WriteFile(dir + "shadow.cfg", "mine");
            EXPECT_EQ(Eventually("shadow.cfg", "mine"), "mine");
            std::filesystem::remove(tree.Path(dir + "shadow.cfg"));
            EXPECT_EQ(Eventually("shadow.cfg", "base"), "base");
        }

        std::filesystem::rename(tree.Path(dir + "new.cfg"), tree.Path(dir + "Renamed.CFG"));
        std::filesystem::remove_all(tree.Path(dir + "deep"));
        std::filesystem::remove(tree.Path(dir + "old.cfg"));
        EXPECT_EQ(Eventually("renamed.cfg", "new"), "new");
        EXPECT_EQ(Eventually("new.cfg", "<missing>"), "<missing>");
        EXPECT_EQ(Eventually("deep/er/file.txt", "<missing>"), "<missing>");
        EXPECT_EQ(Eventually("old.cfg", "<missing>"), "<missing>");
        FS_Shutdown();
        for (const char *c : {"path", "link", "dir"})
            Cmd_RemoveCommand(c);
        std::filesystem::remove_all(tree.Path(folder));
    }
}

// The engine's own renames and deletions are seen by the very next lookup, without waiting for
// the reader: a download renamed into place must not be fetched again.
TEST_F(FilesTest, OwnRenamesAndDeletionsAreSeenAtOnce)
{
    StartFilesystem();
    EXPECT_EQ(Load("maps/dl.bsp"), "<missing>");
    tree.WriteFile("user/maps/dl.tmp", "map");
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(Sys_RenameFile(tree.Path("user/maps/dl.tmp").c_str(), tree.Path("user/maps/dl.bsp").c_str()), 0);
        ASSERT_EQ(Load("maps/dl.bsp"), "map") << "round " << i;
        ASSERT_EQ(Load("maps/dl.tmp"), "<missing>") << "round " << i;
        ASSERT_EQ(Sys_RenameFile(tree.Path("user/maps/dl.bsp").c_str(), tree.Path("user/maps/dl.tmp").c_str()), 0);
        ASSERT_EQ(Load("maps/dl.bsp"), "<missing>") << "round " << i;
    }
    ASSERT_EQ(Sys_DeleteFile(tree.Path("user/maps/dl.tmp").c_str()), 0);
    EXPECT_EQ(Load("maps/dl.tmp"), "<missing>");
}

// A mod folder that does not exist yet is cached empty; made later, it is searched like any.
TEST_F(FilesTest, AFolderMadeAfterStartIsSearched)
{
    StartFilesystem({"-game", "later"});
    EXPECT_EQ(Load("maps.lst"), "<missing>");
    tree.WriteFile("later/maps.lst", "later");
    EXPECT_EQ(Eventually("maps.lst", "later"), "later");
    std::filesystem::remove_all(tree.Path("later"));
    EXPECT_EQ(Eventually("maps.lst", "<missing>"), "<missing>");
    tree.WriteFile("later/maps.lst", "again");
    EXPECT_EQ(Eventually("maps.lst", "again"), "again");
}
}  // namespace
