// Cvars: set modes, latching, flags, the console forms and the set family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "support/capture.h"

static int serverRunning;
static std::vector<std::string> gamedirs;
static int callbackCalls;

static int ServerState(void) { return serverRunning; }
static void Gamedir(const char *dir) { gamedirs.push_back(dir); }
static void CountCall(Cvar *) { callbackCalls++; }

class CvarTest : public testing::Test {
protected:
    // Cmd_Init runs once per process through the static initialiser, while the cvars are built
    // anew for each test because TearDown shuts them down. The userinfo mark is cleared last, so a
    // test sees only the changes it makes itself.
    void SetUp() override
    {
        static bool once = [] {
            Cmd_Init();
            return true;
        }();
        (void)once;
        Cvar_Init();
        Cbuf_Init();
        serverRunning = 0;
        gamedirs.clear();
        callbackCalls = 0;
        Cvar_SetServerStateQuery(ServerState);
        Cvar_SetGamedirHandler(Gamedir);
        Cvar_ClearUserinfoModified();
    }
    void TearDown() override { Cvar_Shutdown(); }
    // Queues the text and executes it before returning, so a test can check the result on the next
    // line. The added newline ends the last command; a text may hold several commands split by
    // newlines.
    static void Run(const std::string &text)
    {
        Cbuf_AddText((text + "\n").c_str());
        Cbuf_Execute();
    }
};

TEST_F(CvarTest, LatchedSetWaitsForTheNextGame)
{
    Cvar *maxclients = Cvar_GetInternal("maxclients", "1", CVAR_LATCH);
    Cvar *game = Cvar_GetInternal("game", "", CVAR_LATCH);
    Run("maxclients 8");  // no server: at once
    EXPECT_STREQ(maxclients->string, "8");

    serverRunning = 1;
    PrintCapture cap;
    // Three commands but two messages: the second "maxclients 16" equals the value already latched
    // and stays silent. The current strings do not move yet.
    Run("maxclients 16\nmaxclients 16\ngame mymod");
    EXPECT_EQ(cap.text(), "maxclients will be changed for next game.\ngame will be changed for next game.\n");
    EXPECT_STREQ(maxclients->string, "8");
    EXPECT_STREQ(maxclients->latched_string, "16");
    // The pending folder is already reported as the user's game, although the handler has not been
    // called.
    EXPECT_STREQ(Cvar_UserGameName(), "mymod");
    EXPECT_TRUE(gamedirs.empty());

    cap.clear();
    Run("maxclients 16");  // the same latched value again: nothing to do
    EXPECT_EQ(cap.text(), "");

    // Moves the pending values into place, and for "game" this is the moment the folder handler
    // runs.
    Cvar_GetLatchedVars();
    EXPECT_STREQ(game->string, "mymod");
    EXPECT_EQ(gamedirs, (std::vector<std::string>{"mymod"}));

    // The server still runs, so this only latches 4 and gives the forced set a pending value to
    // discard.
    Cvar_Set("maxclients", "4");
    Cvar_ForceSet("maxclients", "2");  // forced sets drop the latched value and apply at once
    EXPECT_STREQ(maxclients->string, "2");
    EXPECT_EQ(maxclients->latched_string, nullptr);
}

TEST_F(CvarTest, SetModesAndWhatTheyChange)
{
    // Registration runs the callback once itself, so the counts below start from 1.
    Cvar *var = Cvar_GetWithCallback("cb", "1", 0, CountCall);
    EXPECT_EQ(callbackCalls, 1);
    var->modified = 0;
    Cvar_Set("cb", "1");  // same value: callback, but not modified
    EXPECT_EQ(callbackCalls, 2);
    EXPECT_EQ(var->modified, 0);
    Cvar_Set("cb", "a much longer value than before");
    EXPECT_EQ(var->modified, 1);
    EXPECT_EQ(callbackCalls, 3);
    // The new value points into the string being replaced, so the set must copy it before it frees
    // the old one. Skipping two characters of "a much longer..." leaves "much longer...".
    Cvar_Set("cb", var->string + 2);  // a value inside the current string
    EXPECT_STREQ(var->string, "much longer value than before");

    Cvar *ro = Cvar_GetInternal("ro", "x", CVAR_NOSET);
    PrintCapture cap;
    Cvar_Set("ro", "y");
    EXPECT_EQ(cap.text(), "ro is write protected.\n");
    Cvar_ForceSet("ro", "z");
    EXPECT_STREQ(ro->string, "z");

    Cvar *locked = Cvar_GetInternal("locked", "1", CVAR_MODULELOCKED);
    // A module's set of a locked cvar is dropped and the old value stays.
    Cvar_SetFromModule("locked", "2");
    EXPECT_STREQ(locked->string, "1");
    Cvar_SetFromModule("fresh", "5");  // missing: created
    EXPECT_STREQ(Cvar_VariableString("fresh"), "5");

    Cvar *name = Cvar_GetInternal("name", "player", CVAR_USERINFO);
    EXPECT_FALSE(Cvar_UserinfoModified());
    Cvar_Set("name", "other");
    EXPECT_TRUE(Cvar_UserinfoModified());
    cap.clear();
    // A backslash separates keys and values in an info string, so a userinfo cvar refuses it and
    // keeps its last good value.
    Cvar_Set("name", "bad\\name");
    EXPECT_EQ(cap.text(), "invalid info cvar value\n");
    EXPECT_STREQ(name->string, "other");
}

TEST_F(CvarTest, ValuesAreRewrittenAsTheFlagsAsk)
{
    // The integer flag applies to the registered value too, and cuts the fraction off instead of
    // rounding: 7.8 becomes 7.
    Cvar *i = Cvar_GetInternal("intvar", "7.8", CVAR_INTEGER);
    EXPECT_STREQ(i->string, "7");
    Cvar_Set("intvar", "2.9");
    EXPECT_STREQ(i->string, "2");
    EXPECT_FLOAT_EQ(i->value, 2.0f);
    // Numbers out of range clamp to the 32-bit limits: 4294967297 is 2^32 + 1 and would wrap to 1.
    // Leading spaces and trailing letters are ignored, and text without a number gives 0.
    struct IntCase {
        const char *set, *want;
    } ints[] = {{"4294967297", "2147483647"}, {"-99999999999", "-2147483648"}, {" -12abc", "-12"}, {"x", "0"}};
    for (const IntCase &c : ints) {
        Cvar_Set("intvar", c.set);
        EXPECT_STREQ(i->string, c.want) << c.set;
    }

    // Whole numbers are stored without decimals, others with six. 1e20 is whole but far beyond an
    // int, so it takes the long form, which shows the nearest float.
    struct Case {
        float value;
        const char *want;
    } cases[] = {{3.5f, "3.500000"}, {4.0f, "4"}, {-2.0f, "-2"}, {1e20f, "100000002004087734272.000000"}};
    for (const Case &c : cases) {
        Cvar_SetValue("sv", c.value);
        EXPECT_STREQ(Cvar_VariableString("sv"), c.want);
    }
    EXPECT_EQ(Cvar_FindVar("timescale"), nullptr);
    // "matrix" is a second name for "timescale": registering it creates the cvar under the other
    // name, and lookups by either name must reach the same one.
    Cvar *ts = Cvar_GetInternal("matrix", "1", 0);
    EXPECT_STREQ(ts->name, "timescale");
    EXPECT_EQ(Cvar_FindVar("matrix"), ts);
    EXPECT_FLOAT_EQ(Cvar_VariableValue("missing"), 0.0f);
    EXPECT_STREQ(Cvar_VariableString("missing"), "");
}

TEST_F(CvarTest, RegistrationAddsFlagsAndDefaultsButKeepsTheValue)
{
    Cvar *var = Cvar_GetInternal("reg", "1", CVAR_ARCHIVE);
    Cvar_Set("reg", "5");
    // Registering an existing name returns the same cvar: flags are merged, the default becomes
    // "2", the value stays "5", and the new callback runs once.
    EXPECT_EQ(Cvar_GetWithCallback("reg", "2", CVAR_USERINFO, CountCall), var);
    EXPECT_EQ(var->flags, CVAR_ARCHIVE | CVAR_USERINFO);
    EXPECT_STREQ(var->string, "5");
    EXPECT_STREQ(var->default_string, "2");
    EXPECT_EQ(callbackCalls, 1);
    EXPECT_EQ(Cvar_GetInternal("nodefault", nullptr, 0), nullptr);  // a pure lookup

    PrintCapture cap;
    // A semicolon in the name or a quote in the value makes an info cvar invalid, and registration
    // returns null.
    EXPECT_EQ(Cvar_GetInternal("bad;name", "1", CVAR_SERVERINFO), nullptr);
    EXPECT_EQ(Cvar_GetInternal("badvalue", "a\"b", CVAR_USERINFO), nullptr);
    EXPECT_EQ(cap.text(), "Invalid info cvar name\nInvalid info cvar value\n");

    // Modules never see flag-128 cvars. Password cvars are hidden from people only: the game
    // module checks join passwords itself and gets them like any other cvar.
    Cvar_GetInternal("secret", "s", CVAR_PROTECTED);
    EXPECT_EQ(Cvar_GetFromModule("secret", "s", 0, nullptr), nullptr);
    EXPECT_EQ(Cvar_GetFromModule("newsecret", "s", CVAR_PROTECTED, nullptr), nullptr);
    EXPECT_EQ(Cvar_FindVar("newsecret"), nullptr);
    Cvar *plain = Cvar_GetInternal("plain", "2", 0);
    // Whether a module may see a cvar is judged by the flags it had before the call, so this
    // request still gets the cvar that it turns protected.
    EXPECT_EQ(Cvar_GetFromModule("plain", "2", CVAR_PROTECTED, nullptr), plain);  // existing: flags added
    EXPECT_EQ(plain->flags, CVAR_PROTECTED);
    // These are secret by name, not by flag: Cvar_IsSecret holds while CVAR_PROTECTED stays unset.
    for (const char *name : {"spectator_password", "password", "rcon_password"}) {
        Cvar *mine = Cvar_GetInternal(name, "", 0);
        EXPECT_EQ(Cvar_GetFromModule(name, "", 0, nullptr), mine) << name;
        EXPECT_TRUE(Cvar_IsSecret(mine)) << name;
        EXPECT_FALSE(mine->flags & CVAR_PROTECTED) << name;
    }
    EXPECT_NE(Cvar_GetFromModule("new_password", "x", 0, nullptr), nullptr);
    EXPECT_NE(Cvar_GetFromModule("maxspeed", "300", 0, nullptr), nullptr);
}

TEST_F(CvarTest, TypingTheNameShowsOrStepsTheValue)
{
    Cvar_GetInternal("n", "5", 0);
    Cvar_GetInternal("lit", "5", CVAR_NOSTEP);
    // The rows run in order on the same cvars, so "n" goes 5, 6, 5, 0, 1, 2.5, 3. Stepping works
    // in whole numbers, which is why 2.5 goes to 3 and not 3.5, and "!" turns nonzero to 0 and 0
    // to 1. With CVAR_NOSTEP the signs are plain text to store.
    struct Case {
        const char *line;
        const char *var;
        const char *want;
    } cases[] = {
        {"n +", "n", "6"},   {"n -", "n", "5"},   {"n !", "n", "0"},   {"n !", "n", "1"},
        {"n 2.5", "n", "2.5"}, {"n +", "n", "3"}, {"lit +", "lit", "+"}, {"lit !", "lit", "!"},
    };
    for (const Case &c : cases) {
        Run(c.line);
        EXPECT_STREQ(Cvar_VariableString(c.var), c.want) << c.line;
    }
    PrintCapture cap;
    Run("n");
    EXPECT_EQ(cap.text(), "\"n\" is \"3\"\n");

    // 1e30 does not fit an int; the step must stop at the largest one and not wrap to a negative
    // number.
    Cvar_Set("huge", "1e30");
    Run("huge +");
    EXPECT_STREQ(Cvar_VariableString("huge"), "2147483647");
}

TEST_F(CvarTest, SecretsAreWriteOnlyFromTheConsole)
{
    Cvar *rcon = Cvar_GetInternal("rcon_password", "", 0);
    PrintCapture cap;
    // Typing a secret's name alone gives the answer of a name that does not exist, so the print
    // does not even confirm the cvar.
    Run("set rcon_password first\nrcon_password");
    EXPECT_STREQ(rcon->string, "first");
    EXPECT_EQ(cap.text(), "Unknown command \"rcon_password\"\n");  // shown nowhere

    // The value must still be "third" after the add, so arithmetic commands leave a secret alone,
    // and the listing must not print it either.
    Run("rcon_password second\nset rcon_password third s\nadd rcon_password 1\ncvarlist");
    EXPECT_STREQ(rcon->string, "third");
    EXPECT_EQ(rcon->flags, CVAR_SERVERINFO);
    EXPECT_TRUE(Cvar_IsSecret(rcon));  // a flag letter never unhides it
    EXPECT_EQ(cap.text().find("third"), std::string::npos);
}

TEST_F(CvarTest, SetFamilyCommands)
{
    Cvar *var = Cvar_GetInternal("v", "6", CVAR_ARCHIVE);
    // Each row starts from the value the row before left, so rows cannot be reordered: 6 + 1.5 is
    // 7.5, 7 & 3 is 3, 3 | 4 is 7, 7 ^ 5 is 2. The clamped operand 2147483647 has all the low bits
    // set, so 3 survives that "and". Rows that print an error must leave the value as it was, and
    // sset joins its arguments with single spaces.
    struct Case {
        const char *line;
        const char *want;      // value of v afterwards
        const char *printed;
    } cases[] = {
        {"add v 1.5", "7.500000", ""},
        {"and v 3", "3", ""},
        {"and v 4294967297", "3", ""},  // an out-of-range operand clamps instead of wrapping to 1
        {"or v 4", "7", ""},
        {"xor v 5", "2", ""},
        {"add v", "2", "Error: Too few parameters\n"},
        {"set v 9", "9", ""},
        {"set v", "9", "usage: set <variable> <value> [u / s / w / i / a / m]\n"},
        {"set v 1 x", "9", "flags can only be 'u', 's', 'w', 'i', 'a' or 'm'\n"},
        {"sset v a  \"b c\" d", "a b c d", ""},
        {"sset v", "a b c d", "usage: sset <variable> <parm1> [parm2] [parm3....]\n"},
        {"zero v", "", ""},
        {"zero", "", "usage: clear <variable>\n"},
        {"set v 4 u", "4", ""},
    };
    for (const Case &c : cases) {
        PrintCapture cap;
        Run(c.line);
        EXPECT_STREQ(var->string, c.want) << c.line;
        EXPECT_EQ(cap.text(), c.printed) << c.line;
    }
    EXPECT_EQ(var->flags, CVAR_USERINFO);  // the set letter replaced the archive flag

    Run("add newone 2");  // missing: counts as 0
    EXPECT_STREQ(Cvar_VariableString("newone"), "2");

    Cvar *r = Cvar_GetInternal("r", "def", 0);
    Cvar_Set("r", "changed");
    Run("dv_resetcvars r nosuch");
    EXPECT_STREQ(r->string, "def");
    EXPECT_EQ(Cvar_FindVar("nosuch"), nullptr);
}

TEST_F(CvarTest, FullSetStoresEvenAnEqualValueAndSkipsTheGamedir)
{
    Cvar *game = Cvar_GetWithCallback("game", "base", CVAR_LATCH, CountCall);
    callbackCalls = 0;
    game->modified = 0;
    // The value is equal, yet this counts as a change and runs the callback. The flags are
    // replaced, not merged as at registration, so CVAR_LATCH is gone.
    Cvar_FullSet("game", "base", CVAR_SERVERINFO);
    EXPECT_EQ(game->modified, 1);
    EXPECT_EQ(callbackCalls, 1);
    EXPECT_EQ(game->flags, CVAR_SERVERINFO);
    EXPECT_TRUE(gamedirs.empty());
    Cvar_Set("game", "other");  // not latched any more: switches now
    EXPECT_EQ(gamedirs, (std::vector<std::string>{"other"}));

    PrintCapture cap;
    Cvar_FullSet("game", "x;y", CVAR_SERVERINFO);
    EXPECT_EQ(cap.text(), "invalid info cvar value\n");
    EXPECT_STREQ(game->string, "other");
}

// The game folder goes to clients and into written paths: never a path of its own.
TEST_F(CvarTest, GameNeverNamesAPath)
{
    const char *refused = "Gamedir should be a single filename, not a path\n";
    Cvar *game = Cvar_GetInternal("game", "", CVAR_SERVERINFO | CVAR_LATCH);
    // Covers absolute paths, drive prefixes with and without a separator, the parent folder, and
    // both kinds of slash.
    const std::string values[] = {"/tmp/evil", "C:\\evil", "C:evil", "..", "a/b", "a\\b", "../up"};
    for (const std::string &value : values) {
        // The same value goes through the typed name, the plain set and the set with a flag
        // letter; the quotes keep it one argument.
        for (const std::string &line : {"game \"" + value + "\"", "set game \"" + value + "\"",
                                        "set game \"" + value + "\" s"}) {
            PrintCapture cap;
            Run(line);
            EXPECT_FALSE(cap.text().empty()) << line;  // a backslash fails the info check first
        }
        PrintCapture cap;
        // No other way of setting gets past the check either: the forced, full and module sets
        // must all leave the string empty.
        Cvar_ForceSet("game", value.c_str());
        Cvar_FullSet("game", value.c_str(), CVAR_SERVERINFO);
        Cvar_SetFromModule("game", value.c_str());
        EXPECT_STREQ(game->string, "") << value;
    }
    EXPECT_TRUE(gamedirs.empty());
    Run("game mymod");
    EXPECT_STREQ(game->string, "mymod");

    // After the restart no "game" cvar exists, so the refusal has to rest on the name alone and
    // not on the flags of a registered cvar.
    Cvar_Shutdown();
    Cvar_Init();
    PrintCapture cap;
    Cvar_Set("game", "/abs");  // a "+set" before the file system registers it
    EXPECT_STREQ(Cvar_VariableString("game"), "");
    EXPECT_EQ(cap.text(), refused);
}

TEST_F(CvarTest, InfoStringsCollectTheFlaggedCvars)
{
    Cvar_GetInternal("name", "ace", CVAR_USERINFO);
    Cvar_GetInternal("skin", "male/grunt", CVAR_USERINFO | CVAR_ARCHIVE);
    Cvar_GetInternal("hostname", "box", CVAR_SERVERINFO);
    Cvar_GetInternal("empty", "", CVAR_USERINFO);
    // The newest cvar comes first, so "skin" precedes "name". A cvar with an empty value is left
    // out, and further flags such as CVAR_ARCHIVE do not matter.
    EXPECT_STREQ(Cvar_Userinfo(), "\\skin\\male/grunt\\name\\ace");
    EXPECT_STREQ(Cvar_Serverinfo(), "\\hostname\\box");
    EXPECT_STREQ(Cvar_BitInfo(CVAR_WEAPONINFO), "");
}

TEST_F(CvarTest, CvarlistShowsFlagColumnsAndCountsHiddenOnes)
{
    // The list runs from newest to oldest, so "flags" comes first and then c7 down to c0. The
    // protected cvar prints no line but is counted: 8 + 1 + 1 gives 10.
    for (int i = 0; i < 8; i++)
        Cvar_GetInternal(("c" + std::to_string(i)).c_str(), "v", 0);
    Cvar_GetInternal("flags", "x y", CVAR_ARCHIVE | CVAR_LATCH | CVAR_MISCINFO);
    Cvar_GetInternal("hidden", "h", CVAR_PROTECTED);
    PrintCapture cap;
    Run("cvarlist");
    std::string want = "*   L       M flags \"x y\"\n";
    for (int i = 7; i >= 0; i--)
        want += "              c" + std::to_string(i) + " \"v\"\n";
    want += "10 cvars\n";
    EXPECT_EQ(cap.text(), want);
}

// The name index grows with the cvars; every name is still found, and a lookup in any case still
// finds the newest of the names that differ only in case, as the list has them.
TEST_F(CvarTest, LookupsHoldAsTheIndexGrows)
{
    // Registered before the bulk, so this pair must keep its order, newest first, through the
    // growth of the index.
    Cvar *older = Cvar_GetInternal("Casey", "1", 0);
    Cvar *newer = Cvar_GetInternal("casey", "2", 0);
    const int many = 20 * CVAR_HASH_SIZE;
    for (int i = 0; i < many; i++)
        Cvar_GetInternal(("grown" + std::to_string(i)).c_str(), "0", 0);
    for (int i = 0; i < many; i += 997) {
        const std::string name = "grown" + std::to_string(i);
        ASSERT_NE(Cvar_FindVar(name.c_str()), nullptr) << name;
        EXPECT_STREQ(Cvar_FindAnyCase(("GROWN" + std::to_string(i)).c_str())->name, name.c_str());
    }
    EXPECT_EQ(Cvar_FindVar("Casey"), older);
    EXPECT_EQ(Cvar_FindAnyCase("CASEY"), newer);
    EXPECT_EQ(Cvar_FindAnyCase("nosuchname"), nullptr);
}

TEST_F(CvarTest, ShutdownFreesEverything)
{
    // The fixture has already started the cvars; they are shut down here so that the baseline
    // counts no block of theirs.
    Cvar_Shutdown();
    int before = Z_BlockCount();
    Cvar_Init();
    Cvar_GetInternal("a", "1", CVAR_LATCH);
    // With a server running, the next set leaves a latched string beside the current one, and "b"
    // is created by a plain set; shutdown has to free both kinds.
    serverRunning = 1;
    Cvar_Set("a", "2");
    Cvar_Set("b", "x");
    Cvar_Shutdown();
    EXPECT_EQ(Z_BlockCount(), before);
    EXPECT_EQ(Cvar_Count(), 0);
    EXPECT_FALSE(Cmd_Exists("set"));
    // TearDown shuts the cvars down again, so they are started once more for it.
    Cvar_Init();
}
