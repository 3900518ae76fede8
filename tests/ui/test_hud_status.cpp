// The status bar (panels and their animation, digits, countdown, banners, score block, flags)
// and the overlays: scope, crosshair, letterbox, damage arc, name tags and subtitles.
#include <cmath>

#include "hud_fixture.h"

// Checks the status bar and the overlays by comparing text: the tests set player stats, config
// strings, cvars and clocks, call the HUD drawing functions, and read back one line per recorded
// draw call, its values joined by bars. Reading the lines with Drawn() also empties the record, so
// a test sees what was drawn since the last read. The weapon panel, damage arc and subtitle keep
// state between draws and move on with cls.rframetime or cls.realtime, so the order of the steps
// and the time given to them decide the expected numbers.
static testing::Environment *const hud_env = testing::AddGlobalTestEnvironment(new HudEnvironment);

static const std::string WHITE = "255,255,255,255", GREEN = "0,220,0,255";

struct HudStatus : HudTest {
    // The frame time has to be stored before the draw, since the panel animation advances by it.
    // The default of 0 draws a frame without moving the panels on.
    std::vector<std::string> Status(float frameTime = 0)
    {
        cls.rframetime = frameTime;
        HUD_DrawStatus();
        return Drawn();
    }
    static int Count(const std::vector<std::string> &lines, const std::string &part)
    {
        return (int)With(lines, part).size();
    }
    // Where the weapon panel's top frame sits below the anchor (385), -1 when the panel is closed.
    int WeaponLip(float frameTime, std::vector<std::string> *drawn = nullptr)
    {
        std::vector<std::string> lines = Status(frameTime);
        if (drawn)
            *drawn = lines;
        // The closed panel must be recognised first: its line also contains the frame_top prefix,
        // so the loop below would take it for an open lid and return 412 - 385 = 27.
        if (!With(lines, "TalDrawImageRect|510|412|0|0|128|32|255,255,255,175|pics/interface2/frame_top2").empty())
            return -1;
        // atoi stops at the next bar, so it reads just the y after the x of 510: a y of 400 gives
        // 400 - 385 = 15. The match at position 0 skips frames drawn at another x.
        for (const std::string &l : With(lines, "|pics/interface2/frame_top"))
            if (l.rfind("TalDrawImageRect|510|", 0) == 0)
                return atoi(l.c_str() + strlen("TalDrawImageRect|510|")) - 385;
        // No frame was found at this x at all. The value equals no lip expected in the tests, so
        // it shows up as a failure.
        return -2;
    }
};

TEST_F(HudStatus, ScopedHidesThePanelsAndShowsTheRounds)
{
    ps->stats[STAT_HUD_FLAGBITS] = 1 | 2;  // scoped, with the target label asked for
    ps->stats[STAT_HUD_ROUNDS] = 3;
    std::vector<std::string> lines = Status();
    EXPECT_EQ(Count(lines, "pics/interface2/"), 0);
    EXPECT_EQ(Count(lines, "Current target:"), 0);
    EXPECT_EQ(With(lines, "pics/scope/bullet"),
              (std::vector<std::string>{"TalDrawStretchPic|560|300|64|16|" + GREEN + "|pics/scope/bullet|0",
                                        "TalDrawStretchPic|560|320|64|16|" + GREEN + "|pics/scope/bullet|0",
                                        "TalDrawStretchPic|560|340|64|16|" + GREEN + "|pics/scope/bullet|0"}));

    ps->stats[STAT_HUD_ROUNDS] = 32767;  // from the server: only what lands on screen
    lines = With(Status(), "pics/scope/bullet");
    // The column grows upwards from y 340 in steps of 20. The eighteenth picture lands on 340 - 17
    // * 20 = 0, and a nineteenth at -20 would end at -4, above the screen.
    EXPECT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines.back(), "TalDrawStretchPic|560|340|64|16|" + GREEN + "|pics/scope/bullet|0");

    // With the scope bit gone and bit 2 kept, the label that was held back above must appear,
    // along with the panel frames.
    ps->stats[STAT_HUD_FLAGBITS] = 2;
    ps->stats[STAT_HUD_ROUNDS] = 0;
    lines = Status();
    EXPECT_EQ(Count(lines, "pics/scope/"), 0);
    EXPECT_EQ(Count(lines, "|Current target:|" + WHITE + "|small|0"), 1);
    EXPECT_GT(Count(lines, "pics/interface2/frame_"), 0);
}

TEST_F(HudStatus, ScopeMagnificationAndArrows)
{
    struct Case {
        // The numbers fall in a straight line between the two outer cases: 32.5 lies midway
        // between 5 and 60, so the result is midway between 21 and 6, and 13.5 is cut to 13.
        // Values below ten are padded to two digits.
        float fov;
        const char *text, *arrows;
    } cases[] = {{60, "x 06", "arrows128_1"}, {5, "x 21", "arrows128_1"}, {32.5f, "x 13", "arrows128_3"}};
    for (const Case &c : cases) {
        // Throws away whatever was drawn before, so that the arrow count of 4 belongs to this
        // field of view alone.
        Drawn();
        HUD_DrawScope(0, c.fov);
        std::vector<std::string> lines = Drawn();
        EXPECT_TRUE(Has(lines, std::string("TalDrawFontString|20|162|") + c.text + "|" + GREEN + "|small|0")) << c.fov;
        EXPECT_EQ(Count(lines, c.arrows), 4) << c.fov;
    }
}

TEST_F(HudStatus, HiddenElementsLeaveBannersArcAndScores)
{
    ps->stats[STAT_HUD_WEAPON] = 0;
    // The scope bit is set together with 0x80 to show that hiding wins: no scope picture may
    // appear either.
    ps->stats[STAT_HUD_FLAGBITS] = 0x80 | 1;
    ps->stats[STAT_HUD_DAMAGE] = 0x4000;
    ps->stats[STAT_HUD_SHOW] = 2;
    ps->stats[STAT_HUD_SCORE] = 17;
    ps->pairBytes[0] = 3;
    ps->pairBytes[1] = 8;
    // A running countdown is needed here, or the check that its text is absent would pass without
    // any hiding. The same 30 must come back once the elements are shown again.
    HUD_SetCountdown(30);
    std::vector<std::string> lines = Status();
    EXPECT_EQ(Count(lines, "pics/interface2/frame"), 0);
    EXPECT_EQ(Count(lines, "pics/scope/"), 0);
    EXPECT_EQ(Count(lines, "Countdown"), 0);
    EXPECT_EQ(Count(lines, "|255,0,0,255|title|0"), 1);  // the banner
    EXPECT_EQ(Count(lines, "TalDrawLine|"), 6);
    EXPECT_TRUE(Has(lines, "TalDrawFontString|594|12|17|0,220,0,215|title|0"));
    EXPECT_TRUE(Has(lines, "TalDrawFontString|591|30|3/8|" + GREEN + "|title|0"));

    ps->stats[STAT_HUD_ACTIVE] = 1;  // the other stat shows them again
    lines = Status();
    EXPECT_TRUE(Has(lines, "TalDrawFontString|20|162|Countdown : 30|" + GREEN + "|title|0"));
}

// The expected lips fit 27 * cos(angle), cut to a whole number, with the angle moving 3 radians
// per second: 0.1 s gives 27 * cos(0.3) = 25.8, so 25. While closing, the angle runs back from a
// right angle: after 0.2 s it is 27 * sin(0.6) = 15.2, so 15, and after 0.3 s 27 * sin(0.9) =
// 21.1, so 21. The steps build on each other and can't be reordered.
TEST_F(HudStatus, WeaponPanelOpensAndCloses)
{
    HUD_ClearPanels();
    EXPECT_EQ(WeaponLip(0.1f), 25);  // 0.3 radians open
    EXPECT_EQ(WeaponLip(0.5f), 0);   // open: the angle stops at a right angle
    ps->stats[STAT_HUD_WEAPON] = 2;  // a change while open keeps the timer
    EXPECT_EQ(WeaponLip(0.5f), 0);
    EXPECT_EQ(WeaponLip(1.0f), 0);
    // The total is 0.1 + 0.5 + 0.5 + 1.0 + 0.5. A timer restarted by the weapon change would stand
    // at 2.0 here, less than the 2.1 that left the panel open one step earlier, and the next step
    // would not find it closing.
    EXPECT_EQ(WeaponLip(0.5f), 0);   // 2.6 s: the closing starts after this frame's step
    std::vector<std::string> closing;
    EXPECT_EQ(WeaponLip(0.2f, &closing), 15);  // closing at 3 radians per second
    // The name rides down with the lid but stays above the digits (at 427): 385 + 15 + 21 would
    // put it behind them.
    int names = 0;
    for (const std::string &l : With(closing, "TalDrawFontString|")) {
        const char *x = l.c_str() + strlen("TalDrawFontString|");
        if (atoi(x) < 510 || l.find("|448|") != std::string::npos)
            continue;  // the item panel, and the counts below the digits
        names++;
        // The number after the first bar is the text's y. Adding the font height gives its lower
        // edge, which may touch the digits' top at 427 but not pass it.
        EXPECT_LE(atoi(strchr(x, '|') + 1) + HUD_FontHeight(&hud_fonts[HUD_FONT_SMALL]), 427) << l;
    }
    // Guards the loop above: if its filters skipped every line, the position check would never run
    // and the test would pass on nothing.
    EXPECT_EQ(names, 1);
    ps->stats[STAT_HUD_WEAPON] = 3;  // a change while closing changes nothing either
    EXPECT_EQ(WeaponLip(0.1f), 21);
    EXPECT_EQ(WeaponLip(1.0f), -1);  // closed
    EXPECT_EQ(WeaponLip(1.0f), -1);
    ps->stats[STAT_HUD_WEAPON] = 4;  // a change with the panel closed opens it again
    EXPECT_EQ(WeaponLip(0.1f), 25);
}

TEST_F(HudStatus, WeaponDigitsNameAndCount)
{
    HUD_ClearPanels();
    // Digits are listed from the units leftwards, 18 apart: 593, 575, 557. They stay at y 427
    // although the three frames of 0.1 s catch the panel at different stages of opening.
    struct Case {
        int rounds;
        std::vector<std::string> pictures;
    } cases[] = {
        {-5, {"TalDrawPicScaled|593|427|1|1|" + GREEN + "|pics/interface2/no_5"}},
        {7, {"TalDrawPicScaled|593|427|1|1|" + GREEN + "|pics/interface2/no_7",
             "TalDrawPicScaled|575|427|1|1|" + GREEN + "|pics/interface2/no_blank"}},
        {123, {"TalDrawPicScaled|593|427|1|1|" + GREEN + "|pics/interface2/no_3",
               "TalDrawPicScaled|575|427|1|1|" + GREEN + "|pics/interface2/no_2",
               "TalDrawPicScaled|557|427|1|1|" + GREEN + "|pics/interface2/no_1"}},
    };
    for (const Case &c : cases) {
        ps->stats[STAT_HUD_ROUNDS] = (int16_t)c.rounds;
        EXPECT_EQ(With(Status(0.1f), "pics/interface2/no_"), c.pictures) << c.rounds;
    }
    ps->stats[STAT_HUD_WEAPON] = 5;  // a long name is kept inside the screen
    ps->stats[STAT_HUD_AMMO] = 1;
    // A multiple of 1024 gives the red half of the blink. The 600 ms added below pass the middle
    // of a 1024 ms span, and the same count must then be green.
    cls.realtime = 1024 * 100;  // an almost empty weapon blinks red
    std::vector<std::string> lines = Status(0.1f);
    EXPECT_EQ(With(lines, "A rather long weapon name").size(), 1u);
    // The small font is 6 units a character here, so the 25 characters take 150 and the text must
    // start at 640 - 150 - 2 = 488. Finding the prefix at position 0 checks x without fixing y.
    int width = 6 * (int)strlen("A rather long weapon name");
    EXPECT_EQ(With(lines, "A rather long weapon name")[0].rfind("TalDrawFontString|" + std::to_string(640 - width - 2) + "|", 0), 0u);
    EXPECT_TRUE(Has(lines, "TalDrawFontString|541|448|1|255,0,0,255|small|0"));
    cls.realtime += 600;
    EXPECT_TRUE(Has(Status(0.1f), "TalDrawFontString|541|448|1|" + GREEN + "|small|0"));
}

TEST_F(HudStatus, CountdownFormats)
{
    // The bare braces take their type from the element written as std::pair, so one must keep that
    // spelling. From 60 up the text is minutes and two-digit seconds, 125 = 2 * 60 + 5 giving
    // 2:05; below that it is plain seconds.
    for (auto [value, text] : {std::pair{125, "Countdown : 2:05"}, {60, "Countdown : 1:00"}, {59, "Countdown : 59"}}) {
        HUD_SetCountdown(value);
        EXPECT_TRUE(Has(Status(), std::string("TalDrawFontString|20|162|") + text + "|" + GREEN + "|title|0")) << value;
    }
    HUD_SetCountdown(0);
    EXPECT_EQ(Count(Status(), "Countdown"), 0);
}

TEST_F(HudStatus, ControlPointsAndCtfFlags)
{
    CL_SetGameType(6);
    Activate();
    // The first letter picks the flag picture, B or R, and the rest is the label drawn 48 below
    // it. A point takes 60 units: from 40, Bone and X lead to 40 + 60 + 60 = 160 for Rthree, so
    // string 2, not set here, takes no room.
    SetConfigString(CS_HUD_CONTROL_POINTS + 0, "Bone");
    SetConfigString(CS_HUD_CONTROL_POINTS + 1, "X");
    SetConfigString(CS_HUD_CONTROL_POINTS + 3, "Rthree");
    std::vector<std::string> lines = Status();
    std::vector<std::string> points;
    for (const std::string &l : lines)
        if (l.rfind("TalDrawStretchPic|10|", 0) == 0 || l.rfind("TalDrawString|10|", 0) == 0)
            points.push_back(l);
    EXPECT_EQ(points, (std::vector<std::string>{
                          "TalDrawStretchPic|10|328|48|48|" + WHITE + "|pics/interface2/ctfb_hudflag|0",
                          "TalDrawStretchPic|10|40|48|48|" + WHITE + "|pics/interface2/ctfb_hudflag|0",
                          "TalDrawString|10|88|one|1024|" + WHITE,
                          "TalDrawStretchPic|10|160|48|48|" + WHITE + "|pics/interface2/ctfr_hudflag|0",
                          "TalDrawString|10|208|three|1024|" + WHITE,
                      }));  // "X": a 60-unit gap, nothing drawn

    CL_SetGameType(4);
    Activate();
    cl.playernum = 2;
    SetConfigString(CS_HUD_PLAYERS + 2, "Me\\red\\kelly\\0");
    SetConfigString(CS_HUD_FLAG_BLUE, "d");
    // The byte after the letter is the client number plus one, 3 for client 2. A plain 0 for the
    // first client would end the string.
    SetConfigString(CS_HUD_FLAG_RED, "r\x03");  // carried by client 2
    EXPECT_EQ(With(Status(), "hudflag"),
              (std::vector<std::string>{"TalDrawStretchPic|20|20|48|48|" + WHITE + "|pics/interface2/ctfb_hudflag_d|0",
                                        "TalDrawStretchPic|20|65|48|48|" + WHITE + "|pics/interface2/ctfr_hudflag|0"}));
    // The game type outlives the test, so it is put back for those that run later.
    CL_SetGameType(0);
}

TEST_F(HudStatus, Crosshair)
{
    struct Case {
        const char *value;
        int flags, mode;
        const char *drawn;
    } cases[] = {
        {"7", 0, 0, "TalDrawPicColor|304|224|pics/menus/status/ch4|255,255,255,255"},
        {"4", 0x10, 0, "TalDrawPicColor|304|224|pics/menus/status/ch4|255,0,0,255"},
        {"4", 0x30, 0, "TalDrawPicColor|304|224|pics/menus/status/ch4|0,220,0,255"},
        {"4", 0x800, 0, nullptr},
        {"4", 0, 16, nullptr},
        {"4", 0, 2, nullptr},
        {"0", 0, 0, nullptr},
        {"2", 0, 0, nullptr},  // no such picture
    };
    for (const Case &c : cases) {
        Cvar_Set("crosshair", c.value);
        ps->stats[STAT_HUD_FLAGBITS] = (int16_t)c.flags;
        ps->frameExtraByte = c.mode;
        HUD_DrawCrosshair();
        std::vector<std::string> lines = Drawn();
        if (c.drawn)
            EXPECT_EQ(lines, std::vector<std::string>{c.drawn}) << c.value;
        else
            EXPECT_TRUE(lines.empty()) << c.value << " " << c.flags;
    }
    // The loop left the cvar at 2, so it is set again to see that drawing writes the replacement
    // number, 4, back into it.
    Cvar_Set("crosshair", "7");
    HUD_DrawCrosshair();
    EXPECT_FLOAT_EQ(Cvar_FindVar("crosshair")->value, 4);
    Cvar_Set("crosshair", "0");
}

TEST_F(HudStatus, LetterboxAndMonitor)
{
    ps->frameExtraByte = 2;
    HUD_DrawMonitor();
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"TalFillRect|0|0|640|48|0,0,0,255", "TalFillRect|0|432|640|48|0,0,0,255"}));
    // One picture covers a quarter of the screen and is drawn four times. The negative sizes start
    // at the far edges and run back towards the middle, which mirrors it.
    ps->frameExtraByte = 4;
    HUD_DrawMonitor();
    EXPECT_EQ(Drawn(), (std::vector<std::string>{
                           "TalDrawStretchPic|0|0|320|240|" + WHITE + "|pics/monitor/monitor|0",
                           "TalDrawStretchPic|640|0|-320|240|" + WHITE + "|pics/monitor/monitor|0",
                           "TalDrawStretchPic|0|480|320|-240|" + WHITE + "|pics/monitor/monitor|0",
                           "TalDrawStretchPic|640|480|-320|-240|" + WHITE + "|pics/monitor/monitor|0",
                       }));
}

TEST_F(HudStatus, DamageArcFacesTheHit)
{
    struct Case {
        int direction;  // in 2.8125-degree steps
        float yaw;
    } cases[] = {{0, 0}, {32, 90}, {64, 180}};
    for (const Case &c : cases) {
        // Lets the arc of the case before run out; it lasts 1000 ms.
        cls.realtime += 5000;
        cl.refdef.view_angles[1] = c.yaw;
        // The direction sits above the low seven bits: 32 << 7 is 0x1000, which with 0x4000 makes
        // 0x5000. The yaw equals the hit's angle in each case, 32 * 2.8125 = 90, so the arc must
        // point straight up every time.
        ps->stats[STAT_HUD_DAMAGE] = (int16_t)(0x4000 | c.direction << 7);
        HUD_DrawDamageDirection();
        std::vector<std::string> lines = Drawn();
        ASSERT_EQ(lines.size(), 6u);
        // The arc has six lines, so the third ends at its middle. With the centre at y 240 the
        // radius is 240 - 163.2 = 76.8.
        EXPECT_NE(lines[2].find("|320|163.2|3.84|230,20,10,200"), std::string::npos) << lines[2];  // ends at (cx, cy - r)
    }
    // Clearing the stat doesn't remove the arc: the last hit goes on fading by the clock, 200 *
    // 500 / 1000 = 100.
    ps->stats[STAT_HUD_DAMAGE] = 0;
    cls.realtime += 500;
    HUD_DrawDamageDirection();
    EXPECT_NE(Drawn()[0].find("|230,20,10,100"), std::string::npos);  // half faded
    cls.realtime += 501;
    HUD_DrawDamageDirection();
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(HudStatus, SubtitleOnOneLineFadingOut)
{
    // Line breaks are dropped with no space in their place. The shadow is drawn first, 2 units
    // right and down, so that the text covers it.
    HUD_SetSubtitle("one\r\ntwo\n");
    HUD_DrawSubtitle();
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"TalDrawFontString|304|122|onetwo|0,0,0,200|medium|0",
                                                 "TalDrawFontString|302|120|onetwo|255,255,255,255|medium|0"}));
    // Half of the 3000 ms fade would be 1500, but the alphas are already halved at 2500: the text
    // holds before it fades, and is gone at 3001.
    cls.realtime += 2500;
    HUD_DrawSubtitle();
    EXPECT_EQ(Drawn(), (std::vector<std::string>{"TalDrawFontString|304|122|onetwo|0,0,0,100|medium|0",
                                                 "TalDrawFontString|302|120|onetwo|255,255,255,127|medium|0"}));
    cls.realtime += 501;
    HUD_DrawSubtitle();
    EXPECT_TRUE(Drawn().empty());
    HUD_SetSubtitle(std::string(300, 's').c_str());
    HUD_DrawSubtitle();
    EXPECT_EQ(With(Drawn(), std::string(127, 's') + "|").size(), 2u);
}

TEST_F(HudStatus, NameTagColoursAndIcons)
{
    cl.playernum = 0;
    cl.refdef.fov_x = 90;
    cl.v_forward[0] = 1;
    cl.v_forward[1] = cl.v_forward[2] = 0;
    SetConfigString(CS_HUD_MAXCLIENTS, "5");
    SetConfigString(CS_HUD_NAMETAGS, "1");
    SetConfigString(CS_HUD_PLAYERS + 0, "Me\\red\\kelly\\1");
    SetConfigString(CS_HUD_PLAYERS + 1, "Ann\\red\\harlan\\1");
    SetConfigString(CS_HUD_PLAYERS + 2, "Bob\\\\harlan\\1");
    SetConfigString(CS_HUD_PLAYERS + 3, "Cy\\\\harlan\\1");
    SetConfigString(CS_HUD_PLAYERS + 4, "Di\\\\harlan\\1");
    const float places[5][3] = {{0, 0, 0}, {100, 0, 0}, {100, 10, 0}, {100, -10, 0}, {-100, 0, 0}};  // Di is behind
    for (int i = 1; i <= 4; i++) {
        // Entity numbers are one above client numbers, so client 1 is entity 2. The frame stamp is
        // set again after the memset to mark the entity as part of the current frame.
        ClientEntity *e = CL_GetClientEntity(i + 1);
        ASSERT_NE(e, nullptr);
        memset(e, 0, sizeof(*e));
        e->serverframe = cl.frame.serverframe;
        for (int k = 0; k < 3; k++)
            e->current.origin[k] = places[i][k];
    }
    vec3_t mins, maxs;
    // The cleared entities have a solid value of 0, so decoding 0 gives the same box the tags are
    // placed above.
    CL_DecodeSolid(0, mins, maxs);
    char top[32];  // the icons sit 2 units above the box
    snprintf(top, sizeof(top), "|%g|", maxs[2] + 2);
    HUD_DrawPlayerTags();
    EXPECT_EQ(Drawn(), (std::vector<std::string>{
                           "TalDrawModelIcon|100|0" + std::string(top) + "none|marrow/pmodels/teamicons/red|0,255,0,255",
                           "TalDrawModelIcon|100|10" + std::string(top) + "none|none|255,255,255,255",
                           "TalDrawModelIcon|100|-10" + std::string(top) + "none|none|255,255,255,255",
                       }));

    SetConfigString(CS_HUD_NAMETAGS, "0");  // tags off: the server's icons by tag value, with names
    Cvar_Set("shownames", "1");
    // The arguments are first client, last client and value, both ends included: Ann and Bob get
    // 3, Cy gets 4.
    HUD_SetClientTeamRange(1, 2, 3);
    HUD_SetClientTeamRange(3, 3, 4);
    SetConfigString(CS_HUD_ICONS + 3, "skull");
    // A name that climbs out of the icon folder must not be loaded. Cy is still drawn, with his
    // name and no icon.
    SetConfigString(CS_HUD_ICONS + 4, "../../pics/skull");
    HUD_DrawPlayerTags();
    EXPECT_EQ(Drawn(), (std::vector<std::string>{
                           "TalDrawModelIcon|100|0" + std::string(top) + "Ann|pics/dmicons/skull|255,255,255,255",
                           "TalDrawModelIcon|100|10" + std::string(top) + "Bob|pics/dmicons/skull|255,255,255,255",
                           "TalDrawModelIcon|100|-10" + std::string(top) + "Cy|none|255,255,255,255",
                       }));
    Cvar_Set("shownames", "0");
    // The bit that hides the crosshair also suppresses the tags, even though the icon ranges are
    // still set.
    ps->stats[STAT_HUD_FLAGBITS] = 0x800;
    HUD_DrawPlayerTags();
    EXPECT_TRUE(Drawn().empty());
}
