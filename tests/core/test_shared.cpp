// Tokenizer, info strings, string helpers, string lists and the file opener.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/shared.h"
#include "support/capture.h"

namespace fs = std::filesystem;

// Every token of text, and whether the position ended as none.
static std::vector<std::string> Tokens(const char *text, bool *ended = nullptr)
{
    std::vector<std::string> out;
    const char *p = text;
    // The guard bounds the loop at 100 tokens, so a parser that failed to move its position on
    // would show up as a wrong token list instead of hanging the run.
    for (int guard = 0; guard < 100; guard++) {
        std::string t = Com_Parse(&p);
        // The end is told by the position turning null, not by an empty token. The call that meets
        // the end also returns "", so the check stands before push_back. A quoted empty token
        // leaves p non-null and is recorded, which is how "\"\" x" gives two tokens.
        if (!p)
            break;
        out.push_back(t);
    }
    if (ended)
        *ended = p == nullptr;
    // A guard that ran out leaves p non-null, so the caller sees ended as false.
    return out;
}

using Strings = std::vector<std::string>;

TEST(Parse, Tokens)
{
    struct Case {
        const char *text;
        Strings tokens;
    } cases[] = {
        {"set name \"big red\" // a comment\nnext", {"set", "name", "big red", "next"}},
        {"  \t\r\n", {}},
        {"// only a comment", {}},
        {"a,b,c  x", {"a,b,c", "x"}},                     // no punctuation tokens
        {"/x a//b", {"/x", "a//b"}},                      // a single slash and // inside a word
        {"ab\"cd\" e", {"ab\"cd\"", "e"}},                // quotes inside a word are ordinary
        {"\"\" x", {"", "x"}},                            // an empty quoted token
        {"\"two words\"tail", {"two words", "tail"}},
        {"\xe9t\xe9 \x01x", {"\xe9t\xe9", "x"}},          // high bytes are characters, control bytes blanks
    };
    for (const Case &c : cases) {
        bool ended = false;
        EXPECT_EQ(Tokens(c.text, &ended), c.tokens) << c.text;
        EXPECT_TRUE(ended) << c.text;
    }
}

TEST(Parse, EndAndUnclosedQuote)
{
    // An unclosed quote takes everything up to the terminator as its token. The position stops on
    // that terminator, so the end is reported one call later: that call finds nothing, returns ""
    // and nulls p.
    const char *p = "\"abc def";
    EXPECT_STREQ(Com_Parse(&p), "abc def");
    ASSERT_NE(p, nullptr);  // left at the end, not none
    EXPECT_EQ(*p, 0);
    EXPECT_STREQ(Com_Parse(&p), "");
    EXPECT_EQ(p, nullptr);

    EXPECT_STREQ(Com_Parse(&p), "");  // none stays none
    EXPECT_STREQ(Com_Parse(static_cast<const char **>(nullptr)), "");
}

TEST(Parse, LongTokensComeBackEmpty)
{
    std::string longest(1023, 'k');
    // 1023 characters is the longest token that comes back. 1024 is the first length past it, and
    // 1500 is well past it.
    for (size_t len : {1023u, 1024u, 1500u}) {
        std::string word(len, 'k');
        std::string quoted = "\"" + word + "\" next";
        std::string plain = word + " next";
        // Quoted and plain words are both tried, since the limit has to hold for either form.
        for (const std::string &text : {plain, quoted}) {
            const char *p = text.c_str();
            // A token that is too long is dropped whole, not cut to 1023 characters, so a caller
            // can't mistake a shortened word for the real one. It looks like an empty token, but p
            // is still non-null.
            EXPECT_EQ(Com_Parse(&p), len == 1023 ? longest : "") << len;
            EXPECT_STREQ(Com_Parse(&p), "next") << len;  // the position moved behind all of it
        }
    }
}

TEST(Info, ValueForKey)
{
    std::string big(80, 'v');
    std::string withbig = "\\k\\" + big;
    struct Case {
        const char *info, *key, *value;
    } cases[] = {
        {"\\name2\\x\\name\\y", "name", "y"},  // name2 does not match name
        {"\\name\\y\\name\\z", "name", "y"},   // the first pair wins
        {"\\Name\\y", "name", ""},             // case matters
        {"\\a\\1\\b", "b", ""},                // a key without value
        {"\\a\\1", "missing", ""},
        {"", "a", ""},
        {"a\\1\\b\\2", "b", "2"},              // no leading backslash
        {withbig.c_str(), "k", nullptr},
    };
    for (const Case &c : cases) {
        // A null value marks the case whose result is cut: of the 80 characters stored, the first
        // 63 come back.
        std::string expect = c.value ? c.value : std::string(63, 'v');  // long values are cut
        EXPECT_EQ(Info_ValueForKey(c.info, c.key), expect) << c.info << " " << c.key;
    }
    // two results can be held at once
    const char *one = Info_ValueForKey("\\a\\1\\b\\2", "a");
    // Both results are compared after the second call. With one shared result buffer, one would
    // read "2" here.
    const char *two = Info_ValueForKey("\\a\\1\\b\\2", "b");
    EXPECT_STREQ(one, "1");
    EXPECT_STREQ(two, "2");
}

TEST(Info, SetRejectsBadKeysAndValues)
{
    // 63 characters is the longest key or value allowed, so 64 is the first length refused.
    std::string key64(64, 'k'), value64(64, 'v');
    struct Case {
        const char *key, *value, *message;
    } cases[] = {
        {"a;b", "x", "Can't use keys with a ';'\n"},
        {"a\"b", "x", "Can't use keys with a '\"'\n"},
        {"a\\b;", "x", "Can't use keys with a '\\'\n"},
        {"name", "a\\b", "Can't use values with a '\\'\n"},
        {"name", "\"q\"", "Can't use values with a '\"'\n"},
        {key64.c_str(), "x", "Keys and values must be < 64 characters.\n"},
        {"name", value64.c_str(), "Keys and values must be < 64 characters.\n"},
    };
    // The key a\b; breaks two rules and gets the backslash message, which pins that check before
    // the one for the semicolon.
    for (const Case &c : cases) {
        char info[MAX_INFO_STRING] = "\\name\\old";
        PrintCapture cap;
        Info_SetValueForKey(info, c.key, c.value);
        EXPECT_EQ(cap.text(), c.message) << c.key;
        // The old pair is still there, so the checks come before the removal. In the other order a
        // refused value would delete the setting it was meant to replace.
        EXPECT_STREQ(info, "\\name\\old") << c.key;
    }
}

TEST(Info, SetReplacesRemovesAndFilters)
{
    char info[MAX_INFO_STRING] = "";
    // Setting a key takes out its old pair and appends the new one at the end, so the order of
    // pairs changes with each update.
    Info_SetValueForKey(info, "name", "a");
    Info_SetValueForKey(info, "skin", "b");
    Info_SetValueForKey(info, "name", "c");  // one pair, moved to the end
    EXPECT_STREQ(info, "\\skin\\b\\name\\c");
    Info_SetValueForKey(info, "skin", "");   // an empty value removes the key
    EXPECT_STREQ(info, "\\name\\c");
    // A null value removes the key just as an empty one does, while a null key leaves the string
    // as it is.
    Info_SetValueForKey(info, "name", nullptr);
    EXPECT_STREQ(info, "");
    Info_SetValueForKey(info, nullptr, "x");
    EXPECT_STREQ(info, "");

    // 0xE1 with its top bit cleared is 0x61, the letter a, so the bytes a, tab, b, 0xE1, z are
    // stored as abaz.
    Info_SetValueForKey(info, "n", "a\tb\xe1z");  // control bytes dropped, high bytes masked to 7 bits
    EXPECT_STREQ(info, "\\n\\abaz");

    // A string sent without its leading backslash: the readers take its first pair, so the
    // setter must replace that pair too, not leave the sender's value in front of ours.
    strcpy(info, "ip\\1.2.3.4\\name\\x");
    Info_SetValueForKey(info, "ip", "5.6.7.8");
    EXPECT_STREQ(Info_ValueForKey(info, "ip"), "5.6.7.8");
    EXPECT_STREQ(info, "\\name\\x\\ip\\5.6.7.8");
    strcpy(info, "\\ip\\1\\name\\x\\ip\\2");  // a repeated key: no copy may stay in front
    // Both old copies have to go. If the one behind name stayed, the new pair would be appended
    // after it and a reader, which takes the first match, would still get 2.
    Info_SetValueForKey(info, "ip", "3");
    EXPECT_STREQ(info, "\\name\\x\\ip\\3");
}

TEST(Info, SetStopsAtTheLengthLimit)
{
    char info[MAX_INFO_STRING] = "";
    std::string value(60, 'v');
    // A pair is two backslashes, a two-character key and 60 characters of value, which makes 64.
    for (int i = 0; i < 7; i++)  // 7 pairs of 64 characters: 448
        Info_SetValueForKey(info, ("k" + std::to_string(i)).c_str(), value.c_str());
    Info_SetValueForKey(info, "x", std::string(59, 'w').c_str());  // 62 more: 510
    ASSERT_EQ(strlen(info), 510u);
    std::string before = info;

    PrintCapture cap;
    // Taking out the old k0 pair leaves 510 - 64 = 446 characters. The new pair needs 4 + 63 = 67,
    // and 513 is over the 511 that fit.
    Info_SetValueForKey(info, "k0", std::string(63, 'z').c_str());  // the old pair goes, the new one does not fit
    EXPECT_EQ(cap.text(), "Info string length exceeded\n");
    EXPECT_EQ(std::string(info), before.substr(64));
    // The removal is not undone when the new pair fails to fit, so the key ends up with no value
    // at all.
    EXPECT_STREQ(Info_ValueForKey(info, "k0"), "");
    EXPECT_LE(strlen(info), 511u);
}

TEST(Info, NextPairAndPrint)
{
    // The buffers are small on purpose: three characters of key and seven of value fit beside
    // their terminators.
    char key[4], value[8];
    const char *p = "\\name\\player one\\x";
    // Cutting affects the output alone. The returned position is behind the whole pair, so the
    // next call starts cleanly at \x.
    p = Info_NextPair(p, key, sizeof(key), value, sizeof(value));
    EXPECT_STREQ(key, "nam");      // cut to the buffers
    EXPECT_STREQ(value, "player ");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "\\x");
    // A last key without a value still counts as a pair: its value is empty and the position is
    // the end of the string, not null. Null comes from the call after it.
    p = Info_NextPair(p, key, sizeof(key), value, sizeof(value));
    EXPECT_STREQ(key, "x");
    EXPECT_STREQ(value, "");
    EXPECT_STREQ(p, "");
    EXPECT_EQ(Info_NextPair(p, key, sizeof(key), value, sizeof(value)), nullptr);
    // Unlike Info_ValueForKey, the pair reader insists on a leading backslash and gives null
    // without one.
    EXPECT_EQ(Info_NextPair("name\\x", key, sizeof(key), value, sizeof(value)), nullptr);

    PrintCapture cap;
    // Keys are padded to 20 columns. The 24-character key is printed in full with its value
    // directly behind it, and a key without a value gets a notice in its place.
    Info_Print("\\name\\y\\a_key_longer_than_twenty\\z\\lone");
    EXPECT_EQ(cap.text(), "name                y\n"
                          "a_key_longer_than_twentyz\n"
                          "lone                MISSING VALUE\n");
}

TEST(Strings, CompareAndSearch)
{
    // The result is 0 for equal and -1 for different, whichever string would sort first. It can
    // serve as an equality check but not as a sort order.
    EXPECT_EQ(Com_stricmp("ABC", "abc"), 0);
    EXPECT_EQ(Com_stricmp("ABC", "abd"), -1);
    EXPECT_EQ(Com_stricmp("abd", "ABC"), -1);  // no ordering
    EXPECT_EQ(Com_stricmp("ab", "abc"), -1);
    // Five characters cover just "maps/", which matches when case is ignored. The sixth compares x
    // with y.
    EXPECT_EQ(Com_strnicmp("MAPS/x", "maps/y", 5), 0);
    EXPECT_EQ(Com_strnicmp("MAPS/x", "maps/y", 6), -1);
    EXPECT_EQ(Com_strnicmp("ab", "ab", 10), 0);  // stops at the end

    const char *text = "Hello World";
    EXPECT_EQ(Com_stristr(text, "WORLD"), text + 6);
    EXPECT_EQ(Com_stristr(text, "worlds"), nullptr);
    EXPECT_EQ(Com_stristr("", ""), nullptr);  // an empty text gives none
    // The match is the earliest in the text, not in the set: W at offset 6 comes before r at
    // offset 8, although r is listed first.
    EXPECT_EQ(Com_strpbrk(text, "rW"), text + 6);
    EXPECT_EQ(Com_strpbrk(text, "xyz"), nullptr);

    char lower[] = "MiXeD\xc9";
    EXPECT_STREQ(Com_strlwr(lower), "mixed\xc9");  // ASCII only
}

TEST(Strings, BoundedCopyAndFormat)
{
    char buf[8];
    // The return value is the length of the source, not of what was copied. A result of 10 for a
    // buffer of 8 tells the caller that the text was cut.
    EXPECT_EQ(Com_strlcpy(buf, "0123456789", sizeof(buf)), 10u);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(Com_strlcpy(buf, "ab", sizeof(buf)), 2u);
    // The wanted length is 2 + 8 = 10, but seven characters fit, so cdefg is appended and the rest
    // is lost.
    EXPECT_EQ(Com_strlcat(buf, "cdefghij", sizeof(buf)), 10u);
    EXPECT_STREQ(buf, "abcdefg");
    // The size given, 4, is smaller than the seven characters already there. The text then counts
    // as 4 long, the result is 4 + 2 = 6 and nothing is written.
    EXPECT_EQ(Com_strlcat(buf, "xy", 4), 4u + 2u);  // dest length bounded by the size
    EXPECT_STREQ(buf, "abcdefg");

    PrintCapture cap;
    EXPECT_EQ(Com_sprintf(buf, sizeof(buf), "%d", 12345), 5);
    EXPECT_EQ(cap.text(), "");
    // Ten characters are needed and the buffer holds 8 bytes. The text is cut to seven and the
    // warning names both numbers.
    Com_sprintf(buf, sizeof(buf), "%s", "0123456789");
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(cap.text(), "Com_sprintf: overflow of 10 in 8\n");

    const char *a = Com_FormatTemp("%s-%d", "x", 1);
    EXPECT_STREQ(a, "x-1");
    std::string huge(2000, 'h');
    // The temporary text is cut to 1023 characters. The earlier result was compared before this
    // call, so nothing here relies on it staying valid.
    EXPECT_EQ(strlen(Com_FormatTemp("%s", huge.c_str())), 1023u);
}

TEST(Strings, FileNamePieces)
{
    struct Case {
        const char *name, *ext, *stripped, *path;
    } cases[] = {
        {"maps/base1.bsp", "bsp", "maps/base1", "maps"},
        {"./maps/x.bsp", "bsp", "", "./maps"},  // the first dot ends the stripped name
        {".cfg", "", "", ""},                   // the only dot is the first character
        {"noext", "", "noext", ""},
        {"a/b/c.tar.gz", "gz", "a/b/c", "a/b"},
        {"", "", "", ""},
    };
    char out[64];
    // The extension starts behind the last dot but the stripped name ends at the first:
    // a/b/c.tar.gz gives gz and a/b/c. The path is what stands before the last slash, and it is
    // empty when there is none.
    for (const Case &c : cases) {
        EXPECT_STREQ(Com_FileExtension(c.name), c.ext) << c.name;
        Com_StripExtension(c.name, out, sizeof(out));
        EXPECT_STREQ(out, c.stripped) << c.name;
        Com_FilePath(c.name, out, sizeof(out));
        EXPECT_STREQ(out, c.path) << c.name;
    }
    char small[4];
    Com_StripExtension("longname.bsp", small, sizeof(small));
    EXPECT_STREQ(small, "lon");
}

TEST(Heap, NextPow2AboveAndReallocZero)
{
    struct Case {
        int n, expect;
    } cases[] = {{0, 1}, {1, 2}, {4, 8}, {7, 8}, {8, 16}, {-1, 1}, {-2, 0}, {(1 << 30) - 1, 1 << 30}, {1 << 30, 0}};
    // The result is the next power of two strictly above n, so 8 gives 16 and not 8. For 1 << 30
    // the answer would be 2 to the 31st, which an int can't hold, so 0 comes back.
    for (const Case &c : cases)
        EXPECT_EQ(Com_NextPow2Above(c.n), c.expect) << c.n;

    char *p = static_cast<char *>(malloc(4));
    memcpy(p, "abcd", 4);
    // The old and new sizes are both passed, because the function has to know where the kept bytes
    // end and the zeroed ones start, here at 4. The result replaces p since the block may have
    // moved.
    p = static_cast<char *>(Com_ReallocZero(p, 4, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "abcd", 4), 0);
    for (int i = 4; i < 64; i++)
        ASSERT_EQ(p[i], 0) << i;
    free(p);
}

TEST(StringList, GrowFindFree)
{
    StringList list;
    StringList_Init(&list, 2);
    EXPECT_EQ(list.capacity, 2);
    std::string added = "item";
    // The third add finds both slots taken and doubles the array to 4, and the fifth doubles it to
    // 8.
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(StringList_Add(&list, (added + std::to_string(i)).c_str()));
    added.clear();  // the list keeps its own copies
    EXPECT_EQ(list.count, 5);
    EXPECT_EQ(list.capacity, 8);  // 2 -> 4 -> 8
    EXPECT_STREQ(list.items[4], "item4");
    EXPECT_EQ(list.items[5], nullptr);  // the spare slot

    EXPECT_EQ(StringList_Find(&list, nullptr, "item3"), 3);
    // A miss returns the count, not -1. Callers must compare the result with count before they use
    // it as an index.
    EXPECT_EQ(StringList_Find(&list, nullptr, "ITEM3"), 5);  // absent: count
    EXPECT_EQ(StringList_Find(&list, Com_stricmp, "ITEM3"), 3);

    StringList_Free(&list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 0);

    // With a capacity of 0, doubling alone would stay at 0, so the first add has to make room for
    // one item.
    StringList_Init(&list);  // starts without an array
    EXPECT_TRUE(StringList_Add(&list, "x"));
    EXPECT_EQ(list.capacity, 1);
    EXPECT_EQ(StringList_Find(&list, nullptr, "x"), 0);
    StringList_Free(&list);
}

class FOpen : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps runs that happen at the same time out of each other's directory.
        dir = fs::temp_directory_path() / ("dv_fopen_" + std::to_string(getpid()));
        fs::create_directories(dir);
        // The list is static and outlives each test object, so it has to be emptied before the
        // next test counts its entries.
        written.clear();
        // The lambda captures nothing and so can't reach a fixture object. That is why the list it
        // fills is a static member.
        Sys_SetFOpenWriteHook([](const char *path) { written.push_back(path); });
    }
    void TearDown() override
    {
        // The hook is global state. Left in place, it would go on recording files opened by later
        // tests.
        Sys_SetFOpenWriteHook(nullptr);
        fs::remove_all(dir);
    }
    fs::path dir;
    static inline std::vector<std::string> written;
};

TEST_F(FOpen, WritesReadsAndReportsNewFiles)
{
    std::string path = (dir / "caf\xc3\xa9.txt").string();
    FILE *f = Sys_FOpen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("hi", f);
    fclose(f);
    EXPECT_EQ(written, std::vector<std::string>{path});

    f = Sys_FOpen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4] = {};
    // Three bytes are asked for and two arrive. The zeroed buffer supplies the terminator for the
    // comparison that follows.
    EXPECT_EQ(fread(buf, 1, 3, f), 2u);
    fclose(f);
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(written.size(), 1u);  // reading reports nothing

    // Appending counts as writing, even to a file that already exists, so the hook is called a
    // second time.
    f = Sys_FOpen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(written.size(), 2u);
}

TEST_F(FOpen, RefusesWhatIsNoFile)
{
    std::string sub = (dir / "sub").string();
    fs::create_directories(sub);
    // 300 characters is more than the 255 bytes that common file systems allow for one name.
    std::string toolong = (dir / std::string(300, 'n')).string();
    // 0xC3 opens a two-byte UTF-8 sequence, and the parenthesis behind it is no continuation byte.
    std::string badutf8 = (dir / "bad\xc3(").string();
    std::string overlong = (dir / "x\xc0\xaf").string();  // an overlong '/'

    // On Linux, fopen opens a directory for reading and the failure comes with the first read, so
    // the opener has to refuse it itself.
    EXPECT_EQ(Sys_FOpen(sub.c_str(), "rb"), nullptr);  // a directory
    EXPECT_EQ(Sys_FOpen("/dev/null", "wb"), nullptr);  // a device
    EXPECT_EQ(Sys_FOpen(toolong.c_str(), "wb"), nullptr);
    EXPECT_EQ(Sys_FOpen(badutf8.c_str(), "wb"), nullptr);
    EXPECT_EQ(Sys_FOpen(overlong.c_str(), "wb"), nullptr);
    EXPECT_EQ(Sys_FOpen((dir / "missing").string().c_str(), "rb"), nullptr);
    EXPECT_EQ(Sys_FOpen((dir / "m").string().c_str(), "wbwbwbwbwbwbwbwbwb"), nullptr);  // mode too long
    // The hook must hear of successful opens alone: none of the refused ones may appear here.
    EXPECT_TRUE(written.empty());
}
