// The menu language's lexical layer: tokens, quoting, line counts, ^KEY^ substitution and its
// bounds, and where page files are found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_pages.h"
#include "tools/writers/sp_builder.h"

void WriteMenuPages(const TempTree &tree)
{
    SpBuilder sp;
    sp.Id(200).Reference("MT");
    sp.Entry(0).EntryRef("NAME").Text("ENGLISH", "Hello");
    sp.Entry(1).EntryRef("QUOTE").Text("ENGLISH", "say \"hi\" now", false);
    sp.Entry(2).EntryRef("SELF").Text("ENGLISH", "x^MT_SELF^");
    sp.Entry(3).EntryRef("LINES").Text("ENGLISH", "a\nb");
    sp.Entry(4).EntryRef("TWICE").Text("ENGLISH", "^MT_TWICE^^MT_TWICE^");
    tree.WriteFile("base/strip/mt.sp", sp.Build());
    rmf::WritePage(tree, "plain", "x");
    tree.WriteFile("base/menus/touch/plain.rmf", rmf::Page("y"));
}

static MenuPagesEnvironment *const env =
    static_cast<MenuPagesEnvironment *>(testing::AddGlobalTestEnvironment(new MenuPagesEnvironment));

namespace {

struct Tok {
    int type;
    std::string text;
    bool operator==(const Tok &o) const { return type == o.type && text == o.text; }
};

void PrintTo(const Tok &t, std::ostream *os) { *os << t.type << ":'" << t.text << "'"; }

class MenuLang : public MenuPages {
protected:
    void SetUp() override
    {
        MenuPages::SetUp();
        ASSERT_GE(SP_RegisterIfPresent("mt", SP_OWNER_MENU), 0);
    }
    std::vector<Tok> Tokens(const std::string &text, int *line = nullptr)
    {
        RmfParser p;
        RMF_InitParser(&p, text.c_str(), (int)text.size());
        std::vector<Tok> out;
        static char word[RMF_TOKEN_MAX];
        for (int type; (type = RMF_Token(&p, word)) != RMF_END;)
            out.push_back({type, word});
        if (line)
            *line = p.line;
        RMF_FreeParser(&p);
        return out;
    }
};

TEST_F(MenuLang, TokensQuotesAndControls)
{
    EXPECT_EQ(Tokens("<key \"a b\" \"\">"),
              (std::vector<Tok>{{2, "<"}, {1, "key"}, {1, "a b"}, {1, ""}, {2, ">"}}));
    // ">" inside quotes still ends the word and closes the tag.
    EXPECT_EQ(Tokens("<tip \"x>y\">"),
              (std::vector<Tok>{{2, "<"}, {1, "tip"}, {1, "x"}, {2, ">"}, {1, "y"}, {2, ">"}}));
    std::string longword(5000, 'w');
    auto t = Tokens(longword + " z");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text.size(), 4095u);
    EXPECT_EQ(t[1].text, "z");
}

TEST_F(MenuLang, LineCountsAdvanceInsideQuotes)
{
    int line = 0;
    auto t = Tokens("a\n\"b\nc\"\nd", &line);
    EXPECT_EQ(t, (std::vector<Tok>{{1, "a"}, {1, "b c"}, {1, "d"}}));
    EXPECT_EQ(line, 4);
}

TEST_F(MenuLang, ReadParamsStopsAtControls)
{
    std::string text = "one two> three";
    RmfParser p;
    RMF_InitParser(&p, text.c_str(), (int)text.size());
    char params[3][RMF_TOKEN_MAX];
    EXPECT_EQ(RMF_ReadParams(&p, params, 3), 0);
    EXPECT_STREQ(params[0], "one");
    EXPECT_STREQ(params[1], "two");
    EXPECT_STREQ(params[2], "");
    EXPECT_TRUE(MenuErrors::Has("Unexpected control char (not enough params)"));
    MenuErrors::List().clear();
    // No parameter at all fails silently; the ">" is left for the caller.
    EXPECT_EQ(RMF_ReadParams(&p, params, 1), 0);
    EXPECT_TRUE(MenuErrors::List().empty());
    static char word[RMF_TOKEN_MAX];
    EXPECT_EQ(RMF_Token(&p, word), RMF_CONTROL);
    RMF_FreeParser(&p);
}

TEST_F(MenuLang, Substitution)
{
    EXPECT_EQ(Tokens("^MT_NAME^ \"^MT_NAME^ there\""), (std::vector<Tok>{{1, "Hello"}, {1, "Hello there"}}));
    // Inside quotes a double quote arrives as an apostrophe; outside it starts quoting.
    EXPECT_EQ(Tokens("\"^MT_QUOTE^\""), (std::vector<Tok>{{1, "say 'hi' now"}}));
    EXPECT_EQ(Tokens("^MT_QUOTE^"), (std::vector<Tok>{{1, "say"}, {1, "hi"}, {1, "now"}}));
    EXPECT_EQ(Tokens("^MT_LINES^"), (std::vector<Tok>{{1, "a"}, {1, "b"}}));
    // A missing string is reported once, by name, and leaves nothing.
    EXPECT_EQ(Tokens("a^MT_NONE^b"), (std::vector<Tok>{{1, "ab"}}));
    ASSERT_EQ(MenuErrors::List().size(), 1u);
    EXPECT_TRUE(MenuErrors::Has("Could not find token 'MT_NONE'"));
    MenuErrors::List().clear();
    EXPECT_EQ(Tokens("^bad name^"), (std::vector<Tok>{{1, "name"}}));
    EXPECT_TRUE(MenuErrors::Has("invalid character in package token"));
}

TEST_F(MenuLang, RunawaySubstitutionIsCapped)
{
    auto t = Tokens("^MT_SELF^ end");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text.size(), 4095u);  // 20000 x's, cut to a word
    EXPECT_EQ(t[1].text, "end");
    // A string that doubles itself stops at the substitution cap without exhausting memory.
    t = Tokens("^MT_TWICE^ end");
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().text, "end");
}

// References are taken out where they stand without moving the rest of the page: a page of a
// million of them, side by side, apart and in quotes, reads as the page without them (the time
// it takes is bench_menu_refs').
TEST_F(MenuLang, AMillionReferencesReadAsThePageWithoutThem)
{
    std::string text;
    for (int i = 0; i < 1000000; i++)
        text += i % 3 == 0 ? "^Z^" : i % 3 == 1 ? "^Z^ " : "\"a^Z^\" ";
    auto t = Tokens("first " + text + "<last>");
    ASSERT_EQ(t.size(), 1u + 333333 + 3);
    EXPECT_EQ(t[0].text, "first");
    EXPECT_EQ(t[1].text, "a");
    EXPECT_EQ(t[333333].text, "a");
    EXPECT_EQ(t[333335].text, "last");
    EXPECT_EQ(MenuErrors::List().size(), (size_t)RMF_MAX_SUBSTITUTIONS) << "reported up to the cap";
    MenuErrors::List().clear();
    // Found ones past the cap are dropped too; the first 20000 are all there.
    std::string found;
    for (int i = 0; i < RMF_MAX_SUBSTITUTIONS + 1000; i++)
        found += "^MT_NAME^ ";
    t = Tokens(found + "end");
    ASSERT_EQ(t.size(), (size_t)RMF_MAX_SUBSTITUTIONS + 1);
    EXPECT_EQ(t[RMF_MAX_SUBSTITUTIONS - 1].text, "Hello");
    EXPECT_EQ(t.back().text, "end");
}

// A token read again after an unget is the same text, substitutions included, and the lines
// count once.
TEST_F(MenuLang, UngetRereadsTheSubstitutedToken)
{
    std::string text = "a\n^MT_NONE^x^MT_NAME^ \"q ^MT_NAME^\" <b";
    RmfParser p;
    RMF_InitParser(&p, text.c_str(), (int)text.size());
    static char word[RMF_TOKEN_MAX];
    std::vector<std::string> words;
    for (int type, round = 0; (type = RMF_Token(&p, word)) != RMF_END; round++) {
        words.push_back(word);
        if (round == 1 || round == 3)
            RMF_UngetToken(&p);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"a", "xHello", "xHello", "q Hello", "q Hello", "<", "b"}));
    EXPECT_EQ(p.line, 2);
    EXPECT_EQ(MenuErrors::List().size(), 1u);
    RMF_FreeParser(&p);
}

TEST_F(MenuLang, PagePathPrefersTouchVariant)
{
    char path[256];
    Cvar_Set("in_touch", "0");
    RMF_PagePath(path, sizeof(path), "plain");
    EXPECT_STREQ(path, "menus/plain.rmf");
    Cvar_Set("in_touch", "1");
    RMF_PagePath(path, sizeof(path), "plain");
    Cvar_Set("in_touch", "0");
    EXPECT_STREQ(path, "menus/touch/plain.rmf");
    RMF_PagePath(path, sizeof(path), "missing");
    EXPECT_STREQ(path, "menus/missing.rmf");
}

}  // namespace
