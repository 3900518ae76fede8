// Client string packages: expansion of a text with a server's packed arguments, routing by the
// string's flags, the obituary filter and lookups by id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/cl_parse.h"
#include "client/cl_strings.h"
#include "client/screen.h"
#include "client_harness.h"
#include "core/sp.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sp_builder.h"
#include "support/capture.h"

namespace {

const int GENERAL = 3;
// Packs a package id and an entry number into one lookup id, the package in the bits above the low
// byte: Id(4) is 3 << 8 | 4 = 772. Entries must stay below 256 or they would change the package.
int Id(int entry) { return GENERAL << 8 | entry; }

// The four default packages; "general" holds the texts the tests print.
class StringsEnvironment : public ClientEnvironment {
public:
    // The order matters: the package files are written first, the file system is then started on
    // their folder, and SP_Init comes last because it needs both.
    void SetUp() override
    {
        game = new TempTree("clstrings");
        const char *names[] = {"items", "weapons", "general", "dm_generic"};
        for (int i = 0; i < 4; i++) {
            SpBuilder b;
            // Ids follow the order of names, so "general" at index 2 gets 3, the value of GENERAL.
            // Reordering the array would break each Id() in the tests.
            b.Id(i + 1).Reference(names[i]);
            if (i + 1 == GENERAL) {
                b.Entry(0).Text("ENGLISH", "plain %s\n");
                b.Entry(1).Flags("SP_FLAG_CREDIT").Text("ENGLISH", "50;50;3;0;0;255;255;255;logo");
                b.Entry(2).Flags("SP_FLAG_CAPTIONED").Text("ENGLISH", "caption");
                b.Entry(3).Flags("SP_FLAG_CAPTIONED SP_FLAG_ALWAYS_PRINT").Text("ENGLISH", "forced caption");
                b.Entry(4).Flags("SP_FLAG_CENTERED").Text("ENGLISH", "centred");
                b.Entry(5).Flags("SP_FLAG_TYPEAMATIC").Text("ENGLISH", "typed");
                b.Entry(6).Flags("SP_FLAG_LAYOUT").Text("ENGLISH", "xv 0 yv 0");
                b.Entry(7).Text("ENGLISH", "%p killed %p\n");
                b.Entry(8).Text("ENGLISH", "%p died\n");
                b.Entry(9).Text("ENGLISH", "someone fell\n");
            }
            game->WriteFile(std::string("base/strip/") + names[i] + ".sp", b.Build());
        }
        ClientEnvironment::SetUp();
        StartFilesystemOn(*game);
        SP_Init();
    }
    void TearDown() override { delete game; }
    TempTree *game = nullptr;
};
// gtest takes ownership of the environment and runs its SetUp before the first test, so the
// packages are there for the whole program.
testing::Environment *const strings_env = testing::AddGlobalTestEnvironment(new StringsEnvironment);

using Bytes = std::vector<uint8_t>;

// players counts each %p converted, while slots has room for the first two only.
struct Expanded {
    std::string text;
    int players, slots[2];
};

// The buffer holds at least one byte even when size is 0, and the 'Z' filling means the text ends
// only where the formatter itself wrote a zero.
Expanded Expand(const char *format, const Bytes &payload, int size = CL_SP_TEXT_MAX)
{
    Expanded e;
    std::vector<char> out((size_t)(size > 0 ? size : 1), 'Z');
    CL_FormatStringPackage(format, payload.data(), (int)payload.size(), out.data(), size, &e.players, e.slots);
    e.text = size > 0 ? out.data() : "";
    return e;
}

struct Strings : testing::Test {
    void SetUp() override
    {
        ConnectLoopback(ca_active);
        cls.server_protocol = 33;
        CL_SetTalProtocol(1);
        // Player numbers in a payload start at 1, so playernum 2 is matched by the byte 3.
        cl.playernum = 2;  // slot 3 is the local player
        // Overlays outlive a test, and a centre line left by an earlier one could satisfy or spoil
        // a check here.
        SCR_ClearOverlays();
        for (const char *name : {"cl_obit_filter"})
            Cvar_Set(name, "0");
        Cvar_Set("cl_subtitles", "1");
    }
    void TearDown() override { Disconnected(); }
};

}  // namespace

TEST(StringExpansion, Table)
{
    // Numbers are read low byte first: 01 02 00 00 is 0x0201, or 513. The long forms take four
    // bytes too, so eight bytes feed both %lld and %Lx. An unknown conversion such as %q prints
    // nothing and leaves the spaces on either side of it.
    struct Case {
        const char *format;
        Bytes payload;
        const char *expect;
    } cases[] = {
        {"%hd", {0xff, 0xff}, "-1"},
        {"%hu", {0xff, 0xff}, "65535"},
        {"%d", {0x01, 0x02, 0x00, 0x00}, "513"},
        {"a%db", {0x01, 0x02}, "a"},  // two bytes left for four: the text ends there
        {"%05x|%-4c|", {0xab, 0, 0, 0, 'q', 0, 0, 0}, "000ab|q   |"},
        {"[%s][%s]", {'a', 'b', 'c', 0, 'd'}, "[abc][d]"},
        {"%s!", {}, "!"},
        {"%p", {0}, "!@#$%^&*()"},
        {"100%% %q done", {}, "100%  done"},
        {"tail %", {}, "tail "},
        {"%lld %Lx", {7, 0, 0, 0, 255, 0, 0, 0}, "7 ff"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Expand(c.format, c.payload).text, c.expect) << c.format;
}

TEST(StringExpansion, ArgumentsAndLimits)
{
    // %s takes its zero when there is one: the next %hu reads after it.
    EXPECT_EQ(Expand("%s%hu", {'a', 'b', 'c', 0, 1, 0}).text, "abc1");
    // With no zero, %s takes the rest of the payload; %hu then finds no bytes and the text ends.
    EXPECT_EQ(Expand("%s%hu", {'a', 'b', 'c'}).text, "abc");
    Expanded e = Expand("%p %p %p", {5, 3, 0});
    EXPECT_EQ(e.players, 3);
    EXPECT_EQ(e.slots[0], 5);
    EXPECT_EQ(e.slots[1], 3);
    EXPECT_EQ(Expand("%p", {}).players, 0);
    std::string longer(1100, 'x');
    EXPECT_EQ(Expand(longer.c_str(), {}).text.size(), 1023u);
    // Size counts the closing zero, so 4 leaves three characters.
    EXPECT_EQ(Expand("abcdef", {}, 4).text, "abc");
    EXPECT_EQ(Expand("%30000s", {'a', 0}).text.size(), 255u);  // one conversion gives at most 255
    // The 7 is padded on the left and falls beyond the 255 characters kept, so just spaces remain.
    // Aligned left, the 7 survives with 254 spaces, and the "|" follows because the limit applies
    // to one conversion, not to the text.
    EXPECT_EQ(Expand("%999999999d", {7, 0, 0, 0}).text, std::string(255, ' '));
    EXPECT_EQ(Expand("%-999999999d|", {7, 0, 0, 0}).text, "7" + std::string(254, ' ') + "|");
}

TEST_F(Strings, RoutingByFlags)
{
    PrintCapture capture;
    const uint8_t word[] = {'w', 'o', 'r', 'd', 0};
    CL_PrintStringPackage(Id(0), word, sizeof(word), 0);
    EXPECT_EQ(capture.text(), "plain word\n");

    CL_PrintStringPackage(Id(1), nullptr, 0, 0);
    // An alpha of 0 passes too; only a negative value counts as no banner.
    EXPECT_GE(SCR_BannerAlpha(), 0);

    CL_PrintStringPackage(Id(2), nullptr, 0, 0);
    EXPECT_STREQ(SCR_CenterLine(0), "caption");
    // Cleared so that the zero line count below comes from cl_subtitles and not from a missing
    // caption.
    SCR_ClearOverlays();
    Cvar_Set("cl_subtitles", "0");
    CL_PrintStringPackage(Id(2), nullptr, 0, 0);
    EXPECT_EQ(SCR_CenterLineCount(), 0);
    CL_PrintStringPackage(Id(3), nullptr, 0, 0);
    EXPECT_STREQ(SCR_CenterLine(0), "forced caption");

    // cl_subtitles is still 0 here: it holds back captions, not centred texts.
    CL_PrintStringPackage(Id(4), nullptr, 0, 0);
    EXPECT_STREQ(SCR_CenterLine(0), "centred");

    // Checked first, so that the later true can only come from entry 5.
    EXPECT_FALSE(SCR_TypewriterActive());
    CL_PrintStringPackage(Id(5), nullptr, 0, 0);
    EXPECT_TRUE(SCR_TypewriterActive());

    capture.clear();
    CL_PrintStringPackage(Id(6), nullptr, 0, 0);  // to the HUD's layout, not the console
    CL_PrintStringPackage(9 << 8 | 1, nullptr, 0, 0);  // a package nobody registered: nothing
    EXPECT_EQ(capture.text().find("xv 0"), std::string::npos) << capture.text();
    // Comparing with a std::string needs a real pointer, so an unknown id must give an empty text,
    // not null.
    EXPECT_EQ(CL_StringPackageText(9 << 8 | 1), std::string(""));
    EXPECT_STREQ(CL_StringPackageText(Id(4)), "centred");
}

// The filter works on the players named by %p, with slot 3 as the local one. At 1 it hides {1, 2},
// which names others only, but shows {3, 2}, {1, 3} and a text naming nobody. At 2 it hides even
// {3} and the text without players.
TEST_F(Strings, ObituaryFilter)
{
    struct Case {
        const char *filter;
        int entry;
        Bytes payload;
        bool shown;
    } cases[] = {
        {"0", 7, {1, 2}, true},  {"1", 7, {1, 2}, false}, {"1", 7, {3, 2}, true}, {"1", 7, {1, 3}, true},
        {"1", 8, {2}, false},    {"1", 8, {3}, true},     {"1", 9, {}, true},     {"2", 8, {3}, false},
        {"2", 9, {}, false},
    };
    for (const Case &c : cases) {
        Cvar_Set("cl_obit_filter", c.filter);
        // A new capture for each row keeps an earlier row's text from counting as shown.
        PrintCapture capture;
        CL_PrintStringPackage(Id(c.entry), c.payload.data(), (int)c.payload.size(), 1);
        EXPECT_EQ(!capture.text().empty(), c.shown) << c.filter << " " << c.entry << " " << capture.text();
    }
}
