// String packages: the file parser, languages, the package table, lookups and dv_strings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sp.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sp_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/peak_memory.h"

namespace {

// A parsed package that frees itself.
struct Parsed {
    // The braces start the package out empty, so the destructor works on a known state even when
    // nothing was parsed. SP_FreePackage releases what the package holds, and the unique_ptr
    // deletes the struct afterwards.
    std::unique_ptr<StringPackage> pkg{new StringPackage{}};
    int result = 0;
    ~Parsed() { SP_FreePackage(pkg.get()); }
    // A missing text shows as a marker, so that it can be told apart from an empty one.
    std::string Text(int i) const { return pkg->entries[i].text ? pkg->entries[i].text : "<none>"; }
    std::string Ref(int i) const { return pkg->entries[i].reference ? pkg->entries[i].reference : "<none>"; }
};

class SpTest : public FsFixture {
protected:
    SpTest() : FsFixture("dvsp") {}
    void SetUp() override
    {
        FsFixture::SetUp();
        // The detection result is kept for the whole run. Without this reset, the files of an
        // earlier test would decide the language of the next.
        SP_ResetLanguageDetection();
    }
    void TearDown() override
    {
        // The packages go before the file system, the reverse of the order in which Init starts
        // them.
        SP_Shutdown();
        FsFixture::TearDown();
    }
    // Starts the file system on the tree (plus switches) and then the packages.
    void Init(const std::vector<std::string> &extra = {})
    {
        StartFilesystem(extra);
        SP_Init();
    }
    static void Parse(Parsed &p, const std::string &file)
    {
        // The size is passed along, so the parser works from a length. "test" is the name its
        // warnings carry.
        p.result = SP_ParsePackage(file.data(), (int)file.size(), p.pkg.get(), "test");
    }
    void Strip(const std::string &name, const SpBuilder &b, const std::string &dir = "base")
    {
        tree.WriteFile(dir + "/strip/" + name, b.Build());
    }
    static std::string Run(const char *line)
    {
        PrintCapture cap;
        Cmd_ExecuteString(line);
        return cap.text();
    }
};

TEST_F(SpTest, ParsesHeaderEntriesAndValueForms)
{
    Init();
    std::string file = SpBuilder()
                           .Id(0x1ff)  // the low 8 bits
                           .Reference("GENERAL")
                           .Raw("DESCRIPTION \"spans\ntwo lines\"")
                           .Raw("sp_flag_blink")  // flag names in the header are ignored words
                           .Entry(5)
                           .EntryRef("HELLO")
                           .Flags("SP_FLAG_CENTERED BOGUS SP_FLAG_BLINK")
                           .Text("ENGLISH", "one \"quoted\" word\nsecond line\n")  // closes two lines down
                           .Raw("\tflags sp_flag_credit\tsp_flag_layout")
                           .Entry(7)
                           .Text("ENGLISH", "tab\tkept  \r", false)
                           .Entry(9)
                           .Text("ENGLISH", "$P_RED$P_HYELLOWx $Pz$P_ORANGE\\nend")
                           .Build();
    Parsed p;
    Parse(p, file);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.pkg->id, 0xff);
    EXPECT_STREQ(p.pkg->reference, "GENERAL");
    EXPECT_EQ(p.Ref(5), "HELLO");
    // SP_FLAG_BLINK is missing from the sum because it stands behind BOGUS: an unknown word ends
    // the list of flags. The second flags line adds to the first, and its lower case and tab
    // separators are accepted.
    EXPECT_EQ(p.pkg->entries[5].flags, SP_FLAG_CENTERED | SP_FLAG_CREDIT | SP_FLAG_LAYOUT);
    EXPECT_EQ(p.Text(5), "one \"quoted\" word\nsecond line\n");
    // Without quotes, the blanks and the CR at the end are trimmed, while the tab inside the text
    // stays.
    EXPECT_EQ(p.Text(7), "tab\tkept");
    // The known colour names turn into single control bytes: 0x02, 0x0E and 0x1F. $Pz is no known
    // name and stays as written, and the two characters \n become a real line feed.
    EXPECT_EQ(p.Text(9), "\x02\x0ex $Pz\x1f\nend");
}

TEST_F(SpTest, CrLfLinesAndLongValues)
{
    Init();
    std::string longText(9000, 'a');
    std::string file = SpBuilder()
                           .LineEnd("\r\n")
                           .Reference("R")
                           .Entry(1)
                           .Text("ENGLISH", "crlf", false)
                           .Entry(2)
                           .Text("ENGLISH", "multi\r\nline")
                           .Entry(3)
                           .Text("ENGLISH", longText, false)  // the line is cut at 8192 characters
                           .Build();
    Parsed p;
    Parse(p, file);
    EXPECT_STREQ(p.pkg->reference, "R");
    EXPECT_EQ(p.Text(1), "crlf");
    // A quoted value that runs over a line end keeps its CR and LF. Only the line ends of the
    // file's own syntax are stripped.
    EXPECT_EQ(p.Text(2), "multi\r\nline");
    // The limit counts the whole line. The tab, the keyword and the blank take 14 characters,
    // which leaves 8192 - 14 = 8178 for the text.
    EXPECT_EQ(p.Text(3), std::string(SP_LINE_MAX - strlen("\tTEXT_ENGLISH "), 'a'));
}

TEST_F(SpTest, LanguageChoice)
{
    Init();
    struct Case {
        std::vector<std::pair<const char *, const char *>> texts;
        const char *spLanguage, *dvLanguage, *expected;
    } cases[] = {
        {{{"ENGLISH", "en"}, {"GERMAN", "de"}}, "1", "en", "de"},
        {{{"ENGLISH", "en"}, {"GERMAN", "de"}}, "2", "en", "en"},  // no French text
        {{{"GERMAN", "de"}, {"ENGLISH", "en"}}, "1", "en", "de"},
        {{{"GERMAN", "de"}, {"ENGLISH", "en"}}, "0", "en", "en"},
        {{{"GERMAN", "de"}, {"ENGLISH", "en"}}, "7", "en", "en"},  // unknown language: English
        {{{"GERMAN", "de"}, {"ENGLISH", "en"}}, "2147483647", "en", "en"},
        {{{"GERMAN", "de"}, {"ENGLISH", "en"}}, "-1", "en", "en"},
        {{{"FRENCH", "fr"}}, "0", "en", "<none>"},
        {{{"BRITISH", "uk"}, {"ENGLISH", "en"}}, "3", "en", "uk"},
        {{{"RUSSIAN", "ru"}, {"ENGLISH", "en"}}, "0", "ru", "ru"},
        {{{"ENGLISH", "en"}, {"RUSSIAN", "ru"}, {"GERMAN", "de"}}, "1", "russian", "ru"},
        {{{"ENGLISH", "en"}, {"GERMAN", "de"}}, "1", "ru", "de"},  // no Russian text
        {{{"RUSSIAN", "ru"}, {"ENGLISH", "en"}}, "0", "en", "en"},  // Russian off
    };
    // The rules behind the table: Russian wins when it is on and the entry has such a text. Next
    // comes the language sp_language selects, and then English. The order of the texts in the
    // entry does not matter. A language that was not asked for is no fallback, so a lone French
    // text gives none.
    for (const Case &c : cases) {
        // Both variables are set before parsing, because the parser picks one text per entry while
        // it reads.
        Cvar_Set("sp_language", c.spLanguage);
        Cvar_Set("dv_language", c.dvLanguage);
        SpBuilder b;
        b.Entry(0);
        for (const auto &t : c.texts)
            b.Text(t.first, t.second);
        Parsed p;
        Parse(p, b.Build());
        EXPECT_EQ(p.Text(0), c.expected) << c.spLanguage << " " << c.dvLanguage << " " << c.texts[0].first;
    }
}

TEST_F(SpTest, ShowStripPrefixesTexts)
{
    Init();
    Cvar_Set("sv_show_strip", "1");
    Parsed p;
    // The prefix goes in front of the converted text, so the colour name behind it has still
    // become its control byte.
    Parse(p, SpBuilder().Entry(0).Text("ENGLISH", "$P_REDx").Build());
    EXPECT_EQ(p.Text(0), "STRIP-\x02x");
}

// A damaged file warns, drops the entry it was in and keeps everything before it.
TEST_F(SpTest, MalformedFilesKeepWhatCameBefore)
{
    Init();
    struct Case {
        const char *what;
        std::string file;
        int result;
        std::vector<int> kept;  // entries holding a text
        const char *warning;
    } cases[] = {
        {"empty header line", SpBuilder().Id(3).Raw("").Entry(0).Text("ENGLISH", "x").Build(), 1, {},
         "no keyword before COUNT"},
        {"no COUNT", "VERSION 1\nID 3\n", 1, {}, "ends before COUNT"},
        {"bad version", SpBuilder().Version("2").Id(3).Entry(0).Text("ENGLISH", "x").Build(), 0, {},
         "not VERSION 1"},
        {"empty file", "", 0, {}, "not VERSION 1"},
        {"unknown keyword", SpBuilder().Entry(0).Text("ENGLISH", "a").Entry(1).Text("ENGLISH", "b").Raw("BOGUS 1")
                                .Entry(2).Text("ENGLISH", "c").Build(), 1, {0}, "'BOGUS' inside entry 1"},
        {"flag word in entry", SpBuilder().Entry(0).Text("ENGLISH", "a").Raw("SP_FLAG_BLINK").Build(), 1, {},
         "inside entry 0"},
        {"unclosed", SpBuilder().Entry(0).Text("ENGLISH", "a").Entry(1).Text("ENGLISH", "b").Unclosed().Build(), 1,
         {0}, "entry 1 is not closed"},
        {"index range", SpBuilder().Entry(0).Text("ENGLISH", "a").Entry(256).Text("ENGLISH", "b").Build(), 1, {0},
         "out of range"},
        {"missing brace", SpBuilder().Entry(0).Text("ENGLISH", "a").Count(2).Build() + "INDEX 1\nTEXT_ENGLISH b\n",
         1, {0}, "'{' expected"},
        {"short count", SpBuilder().Entry(0).Text("ENGLISH", "a").Count(3).Build(), 1, {0}, "after 1 of 3 entries"},
        {"open quote", SpBuilder().Entry(0).Text("ENGLISH", "a").Entry(1).Raw("TEXT_ENGLISH \"runs on\n}").Build(), 1,
         {0}, "entry 1 is not closed"},
    };
    for (const Case &c : cases) {
        PrintCapture cap;
        Parsed p;
        Parse(p, c.file);
        // The result is 0 just for a file that does not start as VERSION 1. Damage further on
        // still gives 1, and the package is usable with the entries read so far.
        EXPECT_EQ(p.result, c.result) << c.what;
        std::vector<int> kept;
        // Any of the three fields counts as kept. An entry that was dropped but left its flags or
        // reference behind would therefore be noticed.
        for (int i = 0; i < SP_MAX_ENTRIES; i++)
            if (p.pkg->entries[i].text || p.pkg->entries[i].reference || p.pkg->entries[i].flags)
                kept.push_back(i);
        // The damaged entry goes as a whole, even if its text was read before the fault. In the
        // case with a flag word, entry 0 already had its text, and nothing remains.
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_TRUE(cap.contains(c.warning)) << c.what << ": " << cap.text();
        EXPECT_TRUE(cap.contains("string package 'test'")) << c.what;
    }
}

TEST_F(SpTest, CountZeroIsAnEmptyPackageWithoutWarning)
{
    Init();
    PrintCapture cap;
    Parsed p;
    // Reading stops at a count of zero, so the junk behind it is not looked at and causes no
    // warning.
    Parse(p, SpBuilder().Id(4).Count(0).Build() + "junk after\n");
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.pkg->id, 4);
    EXPECT_EQ(cap.text(), "");
}

// A repeated INDEX adds to the entry; a damaged repeat leaves the good first one alone.
TEST_F(SpTest, RepeatedIndexMergesAndBadRepeatIsDropped)
{
    Init();
    Cvar_Set("sp_language", "1");
    Parsed p;
    // The third block sets a reference and a text before it reaches the bad word. Neither may show
    // up, so an entry has to be merged only once its block has been read to the end.
    Parse(p, SpBuilder()
                 .Entry(4).EntryRef("A").Flags("SP_FLAG_CREDIT").Text("GERMAN", "de")
                 .Entry(4).Flags("SP_FLAG_BLINK").Text("ENGLISH", "en")  // English is not selected and a text exists
                 .Entry(4).EntryRef("B").Text("GERMAN", "lost").Raw("BOGUS")
                 .Build());
    EXPECT_EQ(p.Text(4), "de");
    EXPECT_EQ(p.Ref(4), "A");
    // Flags of repeated blocks are combined, whereas a reference or a text in a later block
    // replaces the earlier one when it applies.
    EXPECT_EQ(p.pkg->entries[4].flags, SP_FLAG_CREDIT | SP_FLAG_BLINK);

    // A repeat replaces only what it sets; a Russian text taken earlier still shuts out the others.
    Cvar_Set("dv_language", "ru");
    Parsed r;
    Parse(r, SpBuilder()
                 .Entry(6).EntryRef("OLD").Text("RUSSIAN", "ru")
                 .Entry(6).EntryRef("NEW").Text("GERMAN", "de").Text("ENGLISH", "en")
                 .Entry(7).Text("ENGLISH", "en")
                 .Entry(7).Text("FRENCH", "fr")
                 .Build());
    EXPECT_EQ(r.Text(6), "ru");
    EXPECT_EQ(r.Ref(6), "NEW");
    // Entry 7 has no Russian text and French is not the selected language, so the English text
    // taken first stays.
    EXPECT_EQ(r.Text(7), "en");
}

TEST_F(SpTest, RegisterSharesPackagesByNameAndId)
{
    Strip("items.sp", SpBuilder().Id(1).Reference("ITEMS").Entry(5).EntryRef("SWORD").Text("ENGLISH", "Sword"));
    Strip("items.spe", SpBuilder().Id(1).Reference("ITEMS").Entry(5).EntryRef("SWORD").Text("ENGLISH", "Blade"));
    Strip("clash.sp", SpBuilder().Id(1).Entry(5).Text("ENGLISH", "other"));
    Strip("menu.sp", SpBuilder().Id(2).Reference("MENU").Entry(0).Flags("SP_FLAG_LAYOUT").Text("ENGLISH", "Menu"));
    Init();

    // The return value is the package's ID from the file, not a slot number or a success flag.
    EXPECT_EQ(SP_Register("items", SP_OWNER_CLIENT), 1);
    // An index holds the package ID in its high byte and the entry in its low byte: 0x0105 is
    // entry 5 of package 1.
    EXPECT_STREQ(SP_GetText(0x0105), "Blade");  // .spe before .sp
    // Names are compared without regard to case. A package that is already loaded just gains
    // another owner.
    EXPECT_EQ(SP_Register("ITEMS", SP_OWNER_SERVER), 1);
    EXPECT_EQ(SP_Register("clash", SP_OWNER_MENU), 1);  // same ID: the first package stays
    EXPECT_STREQ(SP_GetText(0x0105), "Blade");
    // Three calls left three owner bits on one package. The clash call counts too, although its
    // own file was thrown away.
    EXPECT_EQ(SP_GetPackage(1)->ownerFlags, SP_OWNER_CLIENT | SP_OWNER_SERVER | SP_OWNER_MENU);
    EXPECT_STREQ(SP_GetPackage(1)->name, "items");
    EXPECT_EQ(SP_Register("menu", SP_OWNER_MENU), 2);
    EXPECT_EQ(SP_GetStringFlags(0x0200), SP_FLAG_LAYOUT);
    // An empty or null name returns -1 quietly, unlike a name whose file is missing, which drops.
    EXPECT_EQ(SP_Register("", SP_OWNER_MENU), -1);
    EXPECT_EQ(SP_Register(nullptr, SP_OWNER_MENU), -1);

    // The menu owns two packages: its own, and package 1 through the clash call.
    EXPECT_EQ(SP_CountPackages(SP_OWNER_MENU), 2);
    EXPECT_EQ(SP_CountPackages(SP_OWNER_CLIENT), 1);
    // The index counts among the packages of that owner. One past the last gives null, so a caller
    // can loop until then.
    EXPECT_STREQ(SP_PackageName(SP_OWNER_MENU, 1), "menu");
    EXPECT_EQ(SP_PackageName(SP_OWNER_MENU, 2), nullptr);

    // Taking away an owner frees just the packages that have no owner left. Package 2 belonged to
    // the menu alone, while package 1 still has client and server.
    SP_Unregister(SP_OWNER_MENU);
    EXPECT_EQ(SP_GetPackage(2), nullptr);
    ASSERT_NE(SP_GetPackage(1), nullptr);
    SP_Unregister(SP_OWNER_CLIENT | SP_OWNER_SERVER);
    EXPECT_EQ(SP_GetPackage(1), nullptr);

    PrintCapture cap;
    // A missing file raises a drop here. SP_RegisterIfPresent is the variant for optional files
    // and returns -1.
    EXPECT_EQ(ExpectDrop([] { SP_Register("nothere", SP_OWNER_MENU); }), ERR_DROP);
    EXPECT_TRUE(cap.contains("Could not open string package 'nothere'"));
    EXPECT_EQ(SP_RegisterIfPresent("nothere", SP_OWNER_MENU), -1);
}

// Lower-priority copies of the file fill the entries the package has no text for.
TEST_F(SpTest, LowerPriorityCopiesFillMissingTexts)
{
    Strip("gen.sp", SpBuilder().Id(3).Entry(1).Text("ENGLISH", "mod one").Entry(2).EntryRef("KEEP"), "mod");
    Strip("gen.sp", SpBuilder().Id(3).Entry(1).Text("ENGLISH", "base one").Entry(2).EntryRef("B2").Flags(
                        "SP_FLAG_BLINK").Text("ENGLISH", "base two").Entry(3).Text("ENGLISH", "base three"));
    Strip("other.sp", SpBuilder().Id(4).Entry(1).Text("ENGLISH", "mod"), "mod");
    Strip("other.sp", SpBuilder().Id(5).Entry(2).Text("ENGLISH", "different id"));
    Init({"-game", "mod"});

    ASSERT_EQ(SP_Register("gen", SP_OWNER_MENU), 3);
    // Entry 1 has a text in the mod's copy, so the base copy can't change it.
    EXPECT_STREQ(SP_GetText(0x0301), "mod one");
    EXPECT_STREQ(SP_GetText(0x0302), "base two");
    // An entry counts as missing when it has no text, even if it has a reference. The lower copy
    // then supplies the entry as a whole, so KEEP gives way to B2 and the flags come along.
    EXPECT_STREQ(SP_GetPackage(3)->entries[2].reference, "B2");
    EXPECT_EQ(SP_GetStringFlags(0x0302), SP_FLAG_BLINK);
    EXPECT_STREQ(SP_GetText(0x0303), "base three");
    // The package is loaded but no copy defines this entry. That gives an empty text and not a
    // drop.
    EXPECT_STREQ(SP_GetText(0x0304), "");

    ASSERT_EQ(SP_Register("other", SP_OWNER_MENU), 4);
    // The lower copy has ID 5 and the package has ID 4. Copies fill gaps only when the IDs agree,
    // so entry 2 stays empty.
    EXPECT_STREQ(SP_GetText(0x0402), "");
}

// A package file longer than a package can be is refused from its length before any of it is
// read, with one line naming it, its size and the bound: at the top of the search order it gives
// the empty package a malformed file gives; as a lower copy it fills nothing. The peak memory stays.
TEST_F(SpTest, FilesPastTheBoundAreRefusedBeforeTheyAreRead)
{
    // One byte past the bound is the smallest size that has to be refused.
    const long long over = SP_FILE_MAX + 1LL;
    Strip("top.sp", SpBuilder().Id(3).Entry(1).Text("ENGLISH", "base one"));
    // A sparse file has the full length without taking up the disk space, so the size can be
    // checked cheaply.
    ASSERT_TRUE(WriteSparseFile(tree.Path("mod/strip/top.sp"), over));
    Strip("copy.sp", SpBuilder().Id(4).Entry(1).Text("ENGLISH", "mod one"), "mod");
    ASSERT_TRUE(WriteSparseFile(tree.Path("base/strip/copy.sp"), over));
    Init({"-game", "mod"});
    const struct {
        const char *name;
        int id;
        // For top, the refused file yields the empty package with ID 0, and the good base copy
        // does not take its place. For copy, the good file comes first and keeps its text.
        const char *entry1;
    } cases[] = {{"top", 0, ""}, {"copy", 4, "mod one"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrintCapture out;
        // The measurement has to start before the package is registered, or a buffer allocated for
        // the file would be missed.
        PeakMemory peak;
        EXPECT_EQ(SP_Register(c.name, SP_OWNER_MENU), c.id);
        EXPECT_LT(peak.GrowthKb(), 32 * 1024) << "kB more at the peak";
        // The whole output is compared, so a second line about the same file would fail too.
        EXPECT_EQ(out.text(), "strip/" + std::string(c.name) + ".sp: " + std::to_string(over) +
                                  " bytes, more than the " + std::to_string(SP_FILE_MAX) + " it may have; not read\n");
        EXPECT_STREQ(SP_GetText((uint16_t)(c.id << 8 | 1)), c.entry1);
    }
}

TEST_F(SpTest, UnregisteredPackageDropsOutsideDeathmatch)
{
    Init();
    PrintCapture cap;
    // 0x10705 is cut to 0x0705, which is entry 5 of package 7.
    EXPECT_EQ(ExpectDrop([] { SP_GetText(0x10705); }), ERR_DROP);  // only the low 16 bits count
    EXPECT_TRUE(cap.contains("String package not registered for ID 0705"));
    // Asking for flags is milder than asking for text: a package that isn't loaded gives 0 and no
    // drop.
    EXPECT_EQ(SP_GetStringFlags(0x0705), 0);

    // In deathmatch a missing package yields an empty text and play goes on. The notice is given
    // once per package, so 0x0706 adds nothing after 0x0705, while 0x0801 belongs to another
    // package.
    Cvar_Set("deathmatch", "1");
    Cvar_Set("developer", "1");
    cap.clear();
    EXPECT_STREQ(SP_GetText(0x0705), "");
    EXPECT_STREQ(SP_GetText(0x0706), "");  // the same package: one notice
    EXPECT_STREQ(SP_GetText(0x0801), "");
    EXPECT_EQ(cap.text(), "String package not registered for ID 0705 (deathmatch: empty text)\n"
                          "String package not registered for ID 0801 (deathmatch: empty text)\n");
}

TEST_F(SpTest, FindTextByReferenceName)
{
    Strip("a.sp", SpBuilder().Id(1).Reference("MENU").Entry(1).EntryRef("START").Text("ENGLISH", "a1")
                      .Entry(2).EntryRef("START").Text("ENGLISH", "a2").Entry(3).EntryRef("EMPTY"));
    Strip("b.sp", SpBuilder().Id(2).Reference("MENU").Entry(1).EntryRef("QUIT").Text("ENGLISH", "b1"));
    Strip("c.sp", SpBuilder().Id(3).Reference("MENUS").Entry(1).EntryRef("X").Text("ENGLISH", "c1"));
    Init();
    for (const char *n : {"a", "b", "c"})
        SP_Register(n, SP_OWNER_MENU);
    // Packages a and b share the reference MENU, so a search must go on to b when a has no match.
    // MENU is also the start of MENUS_X, which must not keep package c from being found.
    const struct {
        const char *name, *text;
    } cases[] = {
        {"MENU_START", "a2"},  // the last matching entry
        {"MENU.QUIT", "b1"},   // any separator; the next package when the first has no match
        {"MENUS_X", "c1"},
        {"MENU_EMPTY", ""},
        {"MENU_start", ""},  // case-sensitive
        {"MENU_", ""},       // nothing after the separator
        {"NOPE_X", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(SP_FindText(c.name), c.text) << c.name;
}

TEST_F(SpTest, DvStringsCommand)
{
    Strip("general.sp", SpBuilder().Id(1).Reference("GEN").Entry(5).EntryRef("FIVE").Flags("SP_FLAG_BLINK")
                            .Text("ENGLISH", "five").Entry(8).Text("ENGLISH", "eight"));
    Init();
    // A plus sign loads a package by name and prints its ID, giving the later calls something to
    // list.
    EXPECT_EQ(Run("dv_strings +general"), "general: ID 01\n");
    EXPECT_EQ(Run("dv_strings"), "01 general              GEN                  owners 4, 2 texts\n");
    // Numbers follow the C prefixes: 0x0105 and decimal 261 are the same index, and 0410 is octal
    // for 264, which is 0x0108. A package that isn't loaded is reported in the output, where
    // SP_GetText would drop.
    EXPECT_EQ(Run("dv_strings 0x0105 261 0410 0x0106 0x0205"),
              "0105: \"five\" flags 80\n0105: \"five\" flags 80\n0108: \"eight\" flags 00\n"
              "0106: \"\" flags 00\n0205: package not loaded\n");
    // An argument that is no number is looked up as a reference name. An unknown name prints an
    // empty text.
    EXPECT_EQ(Run("dv_strings GEN_FIVE GEN_NONE"), "GEN_FIVE: \"five\"\nGEN_NONE: \"\"\n");
    SP_Register("general", SP_OWNER_CLIENT);
    // The minus sign gives up the ownership the command itself took. The client registered the
    // package in between, so it stays loaded with that one owner.
    Run("dv_strings -");
    EXPECT_EQ(SP_GetPackage(1)->ownerFlags, SP_OWNER_CLIENT);
    SP_Unregister(SP_OWNER_CLIENT);
    EXPECT_EQ(Run("dv_strings"), "");
}

TEST_F(SpTest, RussianDetectionAndSwitch)
{
    // 16 Cyrillic letters behind TEXT_ENGLISH words (case ignored) switch Russian on; 15 do not.
    tree.WriteFile("base/strip/menu_generic.sp",
                   ToCp1251("VERSION 1\ntext_english Привет м\nNOTES Привет м\nTEXT_ENGLISH \"Привет мя\"\n"));
    Init();
    // The letters behind TEXT_ENGLISH are 7 + 8 = 15. The 7 behind NOTES do not count, or the
    // limit of 16 would be passed.
    EXPECT_FALSE(SP_IsRussian());
    tree.WriteFile("base/strip/menu_generic.sp",
                   ToCp1251("VERSION 1\ntext_english Привет мя\nTEXT_ENGLISH \"Привет мя\"\n"));
    EXPECT_FALSE(SP_IsRussian());  // kept for the run
    // Now the file is read again and its 8 + 8 = 16 letters are enough.
    SP_ResetLanguageDetection();
    EXPECT_TRUE(SP_IsRussian());
    // An explicit setting overrides what was detected, in both directions, and its case is
    // ignored.
    Cvar_Set("dv_language", "EN");
    EXPECT_FALSE(SP_IsRussian());
    Cvar_Set("dv_language", "Ru");
    EXPECT_TRUE(SP_IsRussian());

    // Every occurrence counts the letters behind it to the end of its line; letters before it do not.
    Cvar_Set("dv_language", "auto");
    const struct {
        const char *file;
        bool russian;
    } cases[] = {
        {"VERSION 1\nTEXT_ENGLISH TEXT_ENGLISH \"Привет мя\"\n", true},  // 8 letters counted twice
        {"VERSION 1\nTEXT_ENGLISH Привет TEXT_ENGLISH ПП\n", false},     // 8 + 2
        {"VERSION 1\nПриветмяПриветмя TEXT_ENGLISH Привет м", false},  // 16 before, 7 behind, no LF
        {"VERSION 1\nTEXT_ENGLISH ПриветмяПриветмя", true},            // the last line without LF
    };
    for (const auto &c : cases) {
        tree.WriteFile("base/strip/menu_generic.sp", ToCp1251(c.file));
        // Without the reset, all four cases would report the result of the first one.
        SP_ResetLanguageDetection();
        EXPECT_EQ(SP_IsRussian(), c.russian) << c.file;
    }
}

TEST_F(SpTest, LanguageChangeReloadsPackages)
{
    Strip("items.sp", SpBuilder().Id(1).Entry(0).Text("ENGLISH", "Sword").Text("GERMAN", "Schwert")
                          .Text("RUSSIAN", ToCp1251("Меч")));
    Strip("weapons.sp", SpBuilder().Id(2).Entry(0).Text("ENGLISH", "Bow"));
    Init();
    Cvar_Set("dv_language", "en");
    // Two owners are given, so that a reload that restored just one of them would be noticed.
    SP_Register("items", SP_OWNER_CLIENT | SP_OWNER_ENGINE);
    SP_Register("weapons", SP_OWNER_SERVER);
    const char *sword = SP_GetText(0x0100);
    Cvar_Set("sp_language", "0");  // the same value: no reload, the text handed out stays valid
    Cvar_Set("dv_language", "en");
    // The pointers are compared, not the words: a reload could give the same text at another
    // address.
    EXPECT_EQ(SP_GetText(0x0100), sword);
    EXPECT_STREQ(sword, "Sword");
    // A real change of language loads the packages again, so the pointer in sword is not used past
    // this point.
    Cvar_Set("sp_language", "1");
    EXPECT_STREQ(SP_GetText(0x0100), "Schwert");
    // A reload must carry the owners over. A package that lost them could be freed while someone
    // still uses it.
    EXPECT_EQ(SP_GetPackage(1)->ownerFlags, SP_OWNER_CLIENT | SP_OWNER_ENGINE);
    EXPECT_EQ(SP_GetPackage(2)->ownerFlags, SP_OWNER_SERVER);
    Cvar_Set("dv_language", "russian");
    // Russian takes precedence over sp_language, which still selects German here.
    EXPECT_EQ(std::string(SP_GetText(0x0100)), ToCp1251("Меч"));

    // A package whose file went away is reported; the others come back.
    std::filesystem::remove(tree.Path("base/strip/weapons.sp"));
    PrintCapture cap;
    // dv_language is still russian, but a changed sp_language starts a reload all the same. The
    // missing file is just reported here, without the drop that SP_Register raises, and the
    // remaining packages are loaded as before.
    Cvar_Set("sp_language", "0");
    EXPECT_TRUE(cap.contains("Could not open string package 'weapons'"));
    EXPECT_EQ(SP_GetPackage(2), nullptr);
    EXPECT_NE(SP_GetPackage(1), nullptr);
}

}  // namespace
