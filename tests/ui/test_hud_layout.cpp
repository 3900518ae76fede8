// The server's layout program and scoreboard entries, the player-configstring helpers, the
// HUD's commands and the hooks the message parser calls.
#include "hud_fixture.h"

// Feeds layout programs to the HUD and compares the draw calls they leave in the recording
// renderer's log, then checks console commands by the text they print. Players come from config
// strings whose fields, name, team, portrait and a number, are parted by backslashes, and the
// scoreboard entries refer to them by client number. The player state behind ps decides whether a
// layout shows, and Activate clears it, so a test that activates again must set STAT_HUD_SHOW
// again. HudTest's TearDown clears config strings and level state, while the game type and the
// favourites' cvars are put back by the tests that change them.
static testing::Environment *const hud_env = testing::AddGlobalTestEnvironment(new HudEnvironment);

// The stat is set after the base SetUp, because Activate in there zeroes the player state; without
// it the layout programs would draw nothing.
struct HudLayout : HudTest {
    void SetUp() override
    {
        HudTest::SetUp();
        ps->stats[STAT_HUD_SHOW] = 1;
    }
    // Returns the calls of this one program: Drawn empties the log as it reads, so the next Run
    // starts clean. The layout string itself stays set afterwards.
    std::vector<std::string> Run(const char *program)
    {
        HUD_SetLayoutString(program);
        HUD_DrawLayout();
        return Drawn();
    }
};

// The colour field as it ends a log line; altstring uses the grey one until ac picks another.
static const std::string WHITE = "255,255,255,255", GREY = "175,175,175,255";

TEST_F(HudLayout, CursorKeywordsAndTexts)
{
    // xv and yv count from a 320x240 box centred in the window, so 0, 0 lands at (640 - 320) / 2 =
    // 160 and (480 - 240) / 2 = 120.
    EXPECT_EQ(Run("xv 0 yv 0 picn pics/a"), (std::vector<std::string>{"TalDrawPicColor|160|120|pics/a|" + WHITE}));
    // xr and yb count from the right and bottom edges: 640 - 100 = 540 and 480 - 8 = 472. Neither
    // kind of text moves the cursor, so D lands at 540 again although the two characters of BC
    // were drawn in between.
    EXPECT_EQ(Run("xr -100 yb -8 string A altstring BC string D"),
              (std::vector<std::string>{"TalDrawString|540|472|A|1024|" + WHITE, "TalDrawChar|540|472|66|" + GREY,
                                        "TalDrawChar|548|472|67|" + GREY, "TalDrawString|540|472|D|1024|" + WHITE}));
    // tc sets the colour of string and ac that of altstring, each without touching the other.
    EXPECT_EQ(Run("tc 21 ac 4 xl 3 yt 9 string R altstring Y"),
              (std::vector<std::string>{"TalDrawString|3|9|R|1024|255,0,0,255", "TalDrawChar|3|9|89|240,240,0,255"}));
    // An unknown word is skipped and the rest of the program still runs. A cursor axis that was
    // not set starts at 0.
    EXPECT_EQ(Run("bogus xl 5 string Z"), (std::vector<std::string>{"TalDrawString|5|0|Z|1024|" + WHITE}));
    EXPECT_EQ(Run("xl 5 string"), (std::vector<std::string>{"TalDrawString|5|0||1024|" + WHITE}));  // a missing argument is empty

    ps->stats[STAT_HUD_SHOW] = 0;  // the player state decides whether it shows
    EXPECT_TRUE(Run("xl 5 string Z").empty());
}

TEST_F(HudLayout, AltStringWithoutTheTable)
{
    UseRenderer("1", "");
    // The reload in UseRenderer went through Activate, which cleared the stat set in SetUp.
    ps->stats[STAT_HUD_SHOW] = 1;
    EXPECT_EQ(Run("xl 4 altstring ab string c"),
              (std::vector<std::string>{"CharScaled|4|0|97|1", "CharScaled|12|0|98|1", "CharScaled|4|0|99|1"}));
}

// Appending joins with one space, except to an empty layout, and a leading * replaces the text
// instead.
TEST_F(HudLayout, AppendReplaceAndLimit)
{
    HUD_SetLayoutString("a");
    HUD_AppendLayout("b");
    EXPECT_STREQ(HUD_LayoutString(), "a b");
    HUD_AppendLayout("*c d");
    EXPECT_STREQ(HUD_LayoutString(), "c d");
    HUD_SetLayoutString("");
    HUD_AppendLayout("e");
    EXPECT_STREQ(HUD_LayoutString(), "e");
    std::string big(2000, 'x');
    HUD_SetLayoutString(big.c_str());
    EXPECT_EQ(strlen(HUD_LayoutString()), 1023u);
    HUD_AppendLayout("more");
    EXPECT_EQ(strlen(HUD_LayoutString()), 1023u);
    // The buffer holds 1023 characters and the terminator. After 1020 characters the joining space
    // and two of the four z still fit, 1020 + 1 + 2 = 1023, and the rest is cut.
    HUD_SetLayoutString(std::string(1020, 'y').c_str());
    HUD_AppendLayout("zzzz");
    EXPECT_EQ(std::string(HUD_LayoutString()), std::string(1020, 'y') + " zz");
}

// The third number of these entries is the client. 32 is just past the last slot, -1 just before
// the first and 99 far beyond.
TEST_F(HudLayout, ClientOutsideTheTableDropsWithTheScaleRestored)
{
    for (const char *program : {"client_sb 0 0 32 1 2 3", "spect_sb 0 0 -1 1 2", "team_sb 0 0 99 1"}) {
        Activate();  // the drop disconnected
        ps->stats[STAT_HUD_SHOW] = 1;
        // Sets a scale before the draw, so that the drop happens with HUD scaling in force, as it
        // would within a frame.
        HUD_SetScale();
        HUD_SetLayoutString(program);
        // The drop leaves HUD_DrawLayout midway, so the code after the failing entry does not run.
        // The last two log lines must still put the scale and the clip back, or later drawing
        // would keep them.
        EXPECT_EQ(ExpectDrop([] { HUD_DrawLayout(); }), ERR_DROP) << program;
        std::vector<std::string> lines = Drawn();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "Set2DScale|1") << program;
        EXPECT_EQ(lines.back(), "TalResetClip") << program;
    }
}

TEST_F(HudLayout, PlayerEntryAndItsNameColours)
{
    // Me and Ann share the team field red and Bob has blue; the colour cases below rest on that.
    SetConfigString(CS_HUD_PLAYERS + 0, "Me\\red\\kelly\\1");
    SetConfigString(CS_HUD_PLAYERS + 1, "Ann\\red\\harlan\\1");
    SetConfigString(CS_HUD_PLAYERS + 2, "Bob\\blue\\harlan\\0");
    cl.playernum = 0;
    // The entry's position is relative to the centred box: 160 + 10 = 170 and 120 + 20 = 140 for
    // the portrait. The name stands 32 to its right at 202, and the score 88 to the right and 8
    // down, with a space in front.
    std::vector<std::string> lines = Run("client_sb 10 20 2 42 3 4");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "TalDrawString|202|140|Bob|1024|255,0,0,255");  // name tags off: red
    EXPECT_EQ(lines[2], "TalDrawString|258|148| 42|1024|" + WHITE);
    EXPECT_EQ(lines[5], "TalDrawPicColor|170|140|marrow/pmodels/portraits/harlan|" + WHITE);

    struct Case {
        const char *program, *tags;
        int game;
        const char *colour;
    } cases[] = {
        {"client_sb 0 0 0 1 2 3", "0", 0, "0,255,0,255"},          // the local player
        {"client_ctf_sb 0 0 1 1 2 3 1", "0", 0, "0,255,0,255"},    // flag entry: same team
        {"client_ctf_sb 0 0 2 1 2 3 2", "0", 0, "255,0,0,255"},    // flag entry: other team
        {"client_sb 0 0 1 1 2 3", "1", 0, "0,255,0,255"},          // tags on: same team
        {"client_sb 0 0 1 1 2 3", "1", 1, "0,255,0,255"},          // team icons: same team field
        {"client_sb 0 0 2 1 2 3", "1", 1, "255,0,0,255"},
    };
    for (const Case &c : cases) {
        SetConfigString(CS_HUD_NAMETAGS, c.tags);
        CL_SetGameType(c.game);  // a new game type starts from empty player states
        // Activate must come after the game type is set, since it fetches and fills the player
        // state again, and before the stat is written, since it zeroes that state. The config
        // strings are kept apart from it and survive.
        Activate();
        ps->stats[STAT_HUD_SHOW] = 1;
        lines = Run(c.program);
        // The name is the first thing an entry draws, so its line carries the colour under test.
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(c.colour), std::string::npos) << c.program << " " << lines[0];
    }
    // The last number picks the flag picture, here 2 for ctfr_hudflag, drawn left of the entry at
    // 160 - 35 = 125.
    lines = Run("client_ctf_sb 0 0 1 1 2 3 2");
    EXPECT_TRUE(Has(lines, "TalDrawStretchPic|125|120|32|32|" + WHITE + "|pics/interface2/ctfr_hudflag|0"));
    // TearDown does not reset the game type, so a later test would otherwise inherit it.
    CL_SetGameType(0);
}

TEST_F(HudLayout, TeamTotals)
{
    // The third number is the team, 0 for the ctfb picture and 1 for ctfr. The two entries put
    // their first value on different lines: 7 is at y 132 for ctf_team_sb and at 142 for
    // control_team_sb, with 9 on the other one.
    std::vector<std::string> lines = Run("ctf_team_sb 0 0 0 7 9");
    EXPECT_EQ(lines.front(), "TalDrawStretchPic|160|120|32|32|" + WHITE + "|pics/interface2/ctfb_hudflag|0");
    EXPECT_TRUE(Has(lines, "TalDrawString|248|132|7|1024|" + WHITE));
    EXPECT_TRUE(Has(lines, "TalDrawString|310|142|9|1024|" + WHITE));
    lines = Run("control_team_sb 0 0 1 7 9");
    EXPECT_EQ(lines.front(), "TalDrawStretchPic|160|120|32|32|" + WHITE + "|pics/interface2/ctfr_hudflag|0");
    EXPECT_TRUE(Has(lines, "TalDrawString|248|142|7|1024|" + WHITE));  // lines swapped
    EXPECT_TRUE(Has(lines, "TalDrawString|310|132|9|1024|" + WHITE));
}

// Numbers at and past the int limits after every cursor keyword and in every entry: clamped to
// what can matter on screen, never an overflow (the sanitized build stops on one).
TEST_F(HudLayout, ExtremeNumbersAreClampedEverywhere)
{
    // Client 0 needs a config string because the client entries below name it.
    SetConfigString(CS_HUD_PLAYERS + 0, "Me\\red\\kelly\\1");
    // The first two are the limits of a 32-bit int; the other two do not fit even in 64 bits, so
    // reading them already has to cope with overflow.
    const char *const numbers[] = {"2147483647", "-2147483648", "99999999999999999999", "-99999999999999999999"};
    // N marks where a number goes. client_sb, spect_sb and team_sb keep a literal 0 as their
    // client, because a client outside the table would drop instead of drawing.
    const char *const programs[] = {
        "xl N altstring AB",  "xr N altstring AB", "xv N altstring AB", "yt N string A", "yb N string A",
        "yv N string A",      "xl N yv N picn p",  "tc N ac N altstring A string B",
        "client_sb N N 0 N N N", "client_ctf_sb N N 0 N N N N", "spect_sb N N 0 N N", "team_sb N N 0 N",
        "client_conq_sb N N N N N", "ctf_team_sb N N N N N", "control_team_sb N N N N N",
    };
    for (const char *n : numbers)
        for (const char *program : programs) {
            std::string text = program;
            // Searches from the start after each replacement; this ends because the inserted
            // numbers hold no N.
            for (size_t at; (at = text.find('N')) != std::string::npos;)
                text.replace(at, 1, n);
            std::vector<std::string> lines = Run(text.c_str());
            EXPECT_FALSE(lines.empty()) << text;
        }
    // The clamp keeps a far cursor far: off the screen, on the side the number asked for.
    EXPECT_EQ(Run("xl 2147483647 yt -2147483648 string A"),
              (std::vector<std::string>{"TalDrawString|65536|-65536|A|1024|" + WHITE}));
    // The number is clamped to 65536 either way before the window edge is added: 640 - 65536 =
    // -64896, while the harmless yb 5 gives 480 + 5 = 485.
    EXPECT_EQ(Run("xr -99999999999 yb 5 string A"),
              (std::vector<std::string>{"TalDrawString|-64896|485|A|1024|" + WHITE}));
    // Scores have a limit of their own, nine digits.
    std::vector<std::string> lines = Run("client_sb 0 0 0 2147483647 -2147483648 1");
    EXPECT_TRUE(Has(lines, "TalDrawString|248|128| 999999999|1024|" + WHITE)) << testing::PrintToString(lines);
}

// A team icon that cannot be used gives an empty name, whereas a portrait falls back to harlan, so
// a portrait is drawn in each case. The path "../portraits/kelly" would lead back to a picture
// that does exist, so it is the form of the name that must rule it out, not a failed lookup.
TEST_F(HudLayout, TeamIconsAndPortraitsStayInTheirFolders)
{
    struct Case {
        const char *player, *icon, *portrait;
    } cases[] = {
        {"A\\Harlan\\harlan\\1", "marrow/pmodels/teamicons/noteam", "marrow/pmodels/portraits/harlan"},
        {"A\\red\\kelly\\1", "marrow/pmodels/teamicons/red", "marrow/pmodels/portraits/kelly"},
        {"A\\blue\\nobody\\1", "", "marrow/pmodels/portraits/harlan"},  // no such pictures
        {"A\\\\\\1", "", "marrow/pmodels/portraits/harlan"},              // empty fields
        {"A\\../../pics/red\\../portraits/kelly\\1", "", "marrow/pmodels/portraits/harlan"},
        {"A\\/red\\c:kelly\\1", "", "marrow/pmodels/portraits/harlan"},
    };
    for (const Case &c : cases) {
        SetConfigString(CS_HUD_PLAYERS + 5, c.player);
        char icon[HUD_PIC_NAME_MAX];
        HUD_TeamIcon(5, icon, sizeof(icon));
        EXPECT_STREQ(icon, c.icon) << c.player;
        // Throws away what the icon lookup may have logged, so that the comparison sees the
        // portrait alone.
        Drawn();
        HUD_DrawPortrait(5, 1, 2);
        EXPECT_EQ(Drawn(), (std::vector<std::string>{std::string("TalDrawPicColor|1|2|") + c.portrait + "|" + WHITE}))
            << c.player;
    }
    // Eight bytes hold seven characters and the terminator, so "Longername" is cut to "Longern".
    // The buffer starts uninitialised, so the empty results show that the function writes a
    // terminator even for a client out of range or a field that is not there.
    char name[8];
    HUD_GetClientName(40, 0, name, sizeof(name));
    EXPECT_STREQ(name, "");
    SetConfigString(CS_HUD_PLAYERS + 5, "Longername\\x");
    HUD_GetClientName(5, 0, name, sizeof(name));
    EXPECT_STREQ(name, "Longern");
    HUD_GetClientName(5, 3, name, sizeof(name));
    EXPECT_STREQ(name, "");
}

// ---------------------------------------------------------------- commands and hooks

struct HudCommands : HudTest {
    // The capture lives only for this one command, so the text returned holds nothing printed
    // before it.
    std::string Run(const char *command)
    {
        PrintCapture capture;
        Cmd_ExecuteString(command);
        return capture.text();
    }
};

// A number and a name are answered differently: 40 lies outside the client table, 3 is a valid
// slot without a config string, and an unknown name prints nothing at all. Names match without
// regard to case, so BOB finds Bob, and both commands print the same usage line.
TEST_F(HudCommands, IgnoreList)
{
    SetConfigString(CS_HUD_PLAYERS + 2, "Bob\\red\\harlan\\1");
    EXPECT_EQ(Run("ignore 40"), "Bad client slot: 40\n");
    EXPECT_EQ(Run("ignore 3"), "Client 3 is not active\n");
    EXPECT_EQ(Run("ignore nobody"), "");
    EXPECT_EQ(Run("ignore"), "ignore <client name> or <client id number>\n");
    EXPECT_EQ(Run("unignore a b"), "ignore <client name> or <client id number>\n");
    EXPECT_EQ(Run("ignore BOB"), "Client 2 named Bob is now ignored\n");
    EXPECT_TRUE(HUD_Ignored(2));
    EXPECT_FALSE(HUD_Ignored(40));
    EXPECT_EQ(Run("listignore"), "Client id 2 named Bob is ignored.\n");
    EXPECT_EQ(Run("unignore 2"), "Client 2 named Bob is now free to message you\n");
    EXPECT_FALSE(HUD_Ignored(2));
    // Ignored once more, so that there is a flag to lose when the config string is emptied.
    Run("ignore 2");
    SetConfigString(CS_HUD_PLAYERS + 2, "");  // he left: the flag goes silently
    EXPECT_EQ(Run("listignore"), "No one is Ignored\n");
    EXPECT_FALSE(HUD_Ignored(2));
}

TEST_F(HudCommands, Favourites)
{
    // The list is the twenty cvars adr0 to adr19. They outlive a test, so they are emptied here
    // and again at the end.
    for (int i = 0; i < 20; i++)
        Cvar_Set(("adr" + std::to_string(i)).c_str(), "");
    Cvar_Set("adr7", "Host.Example:27910");
    EXPECT_EQ(Run("addfave host.example:27910"), "Favourite already in list.\n");
    // A new favourite takes the first empty slot, adr0, even though adr7 is in use. Removing one
    // blanks its own slot and leaves the others where they are.
    EXPECT_EQ(Run("addfave 10.0.0.1"), "Server at 10.0.0.1 has been added to list.\n");
    EXPECT_STREQ(Cvar_VariableString("adr0"), "10.0.0.1");
    EXPECT_EQ(Run("addfave"), "Usage: addfave <ip>\n");
    EXPECT_EQ(Run("remfave HOST.example:27910"), "Favourite HOST.example:27910 removed from list.\n");
    EXPECT_STREQ(Cvar_VariableString("adr7"), "");
    EXPECT_EQ(Run("remfave nowhere"), "Could not find nowhere to remove.\n");
    // Fills the slots with twenty different addresses, none equal to the one added next, so the
    // refusal comes from the full list and not from the duplicate check.
    for (int i = 0; i < 20; i++)
        Cvar_Set(("adr" + std::to_string(i)).c_str(), ("10.0.0." + std::to_string(i + 1)).c_str());
    EXPECT_EQ(Run("addfave 10.9.9.9"), "No free slots to add favourite 10.9.9.9.\n");
    for (int i = 0; i < 20; i++)
        Cvar_Set(("adr" + std::to_string(i)).c_str(), "");
}

TEST_F(HudCommands, RendererForwards)
{
    for (const char *line : {"cloud", "cloud 1"})
        EXPECT_EQ(Run(line), "Usage: cloud <type> <density> <angle> <speed> <r> <g> <b>\n") << line;
    // Two arguments are enough: the type and density are passed on and the five missing values
    // become 0. With fewer the command prints its usage, and terrain without a name sends nothing
    // to the renderer.
    Run("cloud 1 2.5");
    Run("terrain");
    Run("terrain hills");
    Run("cl_touch");
    HUD_DamageTexture(513);
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"TalSetClouds|1|2.5|0|0|0|0|0", "TalLoadTerrain|hills",
                                                 "TalToggleTouch", "TalDamageTexture|513|0"}));
    UseRenderer("1", "");
    // All seven arguments are given, so the empty log is due to the missing table and not to the
    // usage check.
    Run("cloud 1 2 3 4 5 6 7");
    Run("cl_touch");
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(HudCommands, HooksAndLevelReset)
{
    // Both ends of a range are included, and what lies outside the table is passed over: 30 to 40
    // tags clients 30 and 31, and -3 to 0 tags client 0.
    HUD_SetClientTeamRange(30, 40, 5);
    HUD_SetClientTeamRange(-3, 0, 2);
    EXPECT_EQ(HUD_ClientTag(29), 0);
    EXPECT_EQ(HUD_ClientTag(30), 5);
    EXPECT_EQ(HUD_ClientTag(31), 5);
    EXPECT_EQ(HUD_ClientTag(0), 2);
    // ignore refuses a slot without a player, so client 1 gets a name first.
    SetConfigString(CS_HUD_PLAYERS + 1, "X");
    Run("ignore 1");
    HUD_SetCountdown(125);
    HUD_SetLayoutString("xl 1");
    // Tag, ignore flag, countdown and layout were each given a value that differs from its reset
    // state, so the checks after this call can tell a cleared one from one left alone.
    HUD_ResetLevelState();
    EXPECT_EQ(HUD_ClientTag(30), 0);
    EXPECT_FALSE(HUD_Ignored(1));
    EXPECT_EQ(HUD_Countdown(), 0);
    EXPECT_STREQ(HUD_LayoutString(), "");
}
