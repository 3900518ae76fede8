// The configstring table and its allocators, and the checks the game's import slots make.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "server/sv_local.h"
#include "support/capture.h"

namespace {

class Configstrings : public testing::Test {
protected:
    void SetUp() override
    {
        memset(&sv, 0, sizeof(sv));
        sv.state = SS_GAME;
        SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));
        SV_BuildGameImports(&gi);
    }
    void TearDown() override { memset(&sv, 0, sizeof(sv)); }

    GameImports gi{};
};

TEST_F(Configstrings, IndexesByName)
{
    EXPECT_EQ(SV_ModelIndex(""), 0);
    EXPECT_EQ(SV_ModelIndex(nullptr), 0);
    EXPECT_EQ(SV_ModelIndex("/"), 0);
    int a = SV_ModelIndex("/models/a.mrb");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(SV_ModelIndex("models/a.mrb"), a);
    EXPECT_EQ(SV_ModelIndex("MODELS/A.MRB"), a);
    EXPECT_STREQ(sv.configstrings[CS_MODELS + 1], "models/a.mrb");
    // An empty slot before the name does not stop the search.
    strcpy(sv.configstrings[CS_MODELS + 9], "models/nine.mrb");
    EXPECT_EQ(SV_ModelIndex("models/nine.mrb"), 9);
    EXPECT_EQ(SV_ModelIndex("models/b.mrb"), 2);
    // A name longer than a slot finds the slot it was cut into, not a new one each time.
    std::string longName = "models/" + std::string(80, 'l') + ".mrb";
    EXPECT_EQ(SV_ModelIndex(longName.c_str()), 3);
    EXPECT_EQ(SV_ModelIndex(longName.c_str()), 3);

    struct Kind {
        int (*alloc)(const char *);
        int first;
    } kinds[] = {{SV_EffectIndex, CS_EFFECTS}, {SV_ImageIndex, CS_IMAGES}, {SV_SPIndex, CS_STRINGPACKAGES},
                 {SV_MarrowFileIndex, CS_MARROWFILES}};
    for (const Kind &k : kinds) {
        EXPECT_EQ(k.alloc("x/y"), 1);
        EXPECT_STREQ(sv.configstrings[k.first + 1], "x/y");
    }
}

TEST_F(Configstrings, OverflowListsAndDrops)
{
    for (int i = 1; i < MAX_MODELS; i++)
        ASSERT_EQ(SV_ModelIndex(("m" + std::to_string(i)).c_str()), i);
    PrintCapture cap;
    std::string message;
    EXPECT_EQ(ExpectDrop([] { SV_ModelIndex("one too many"); }), ERR_DROP);
    EXPECT_TRUE(cap.contains("Items in Slot:\n1: m1\n")) << cap.text().substr(0, 200);
    EXPECT_TRUE(cap.contains("255: m255\n"));
    EXPECT_TRUE(cap.contains("*Index: model overflow"));
}

TEST_F(Configstrings, SoundsSplitOverTwoRanges)
{
    Cvar_Set("developer", "1");
    EXPECT_EQ(SV_SoundIndex("/a.wav"), 1);
    EXPECT_EQ(SV_SoundIndex("a.wav"), 1);
    EXPECT_STREQ(sv.configstrings[CS_SOUNDS + 1], "a.wav");
    for (int i = 2; i < MAX_SOUNDS_LOW; i++)
        SV_SoundIndex(("s" + std::to_string(i)).c_str());
    PrintCapture cap;
    EXPECT_EQ(SV_SoundIndex("late.wav"), 356);
    EXPECT_STREQ(sv.configstrings[CS_SOUNDS2], "late.wav");
    EXPECT_TRUE(cap.contains("SV_SoundIndex: past the 1.07f sound table (late.wav)\n"));
    // Removing empties the slot and tells the clients.
    SZ_Clear(&sv.multicastMsg);
    gi.soundremove("/late.wav");
    EXPECT_STREQ(sv.configstrings[CS_SOUNDS2], "");
    EXPECT_EQ(SV_SoundIndex("late2.wav"), 356);
    Cvar_Set("developer", "0");
}

TEST_F(Configstrings, SettingAndBadIndexes)
{
    SV_SetConfigstring(5, std::string(100, 'x').c_str());
    EXPECT_EQ(strlen(sv.configstrings[5]), 63u);
    SV_SetConfigstring(5, nullptr);
    EXPECT_STREQ(sv.configstrings[5], "");
    for (int bad : {-1, MAX_CONFIGSTRINGS}) {
        EXPECT_EQ(ExpectDrop([bad] { SV_SetConfigstring(bad, "x"); }), ERR_DROP);
        EXPECT_EQ(ExpectDrop([&, bad] { gi.configstring(bad, "x"); }), ERR_DROP);
    }
    gi.configstring(MAX_CONFIGSTRINGS - 1, nullptr);
    EXPECT_STREQ(sv.configstrings[MAX_CONFIGSTRINGS - 1], "");
    EXPECT_EQ(SV_FindInRange("abcDEF", "abcDEF" + 6, "cd") != nullptr, true);
    const char *text = "abcDEF";
    EXPECT_EQ(SV_FindInRange(text, text + 3, "cd"), nullptr);  // the match must lie inside the range
}

TEST_F(Configstrings, ImportChecks)
{
    // Slot 24 and the player-context slot are for the host.
    EXPECT_EQ(gi.unused24, nullptr);
    // Client checks: no client records, so every entity fails.
    GameEntity ent{};
    EXPECT_EQ(ExpectDrop([&] { gi.cprintf(&ent, 2, "x"); }), ERR_DROP);
    EXPECT_EQ(ExpectDrop([&] { gi.clprintf(&ent, nullptr, 0, "x"); }), ERR_DROP);
    EXPECT_EQ(ExpectDrop([&] { gi.cinprintf(&ent, 1, 2, 3, "x"); }), ERR_DROP);
    gi.welcomeprint(&ent);  // silently
    gi.centerprintf(&ent, "x");
    gi.captionprintent(&ent, 7);
    gi.SendPlayernameColors(&ent, 3, 1, "abc");
    gi.ReliableWriteByteToClient(1, 0);
    gi.ReliableWriteDataToClient("ab", 2, -1);
    {
        PrintCapture cap;
        gi.cprintf(nullptr, 2, "to the console %d\n", 5);
        gi.clprintf(nullptr, nullptr, 0, "plain\n");
        gi.dedicatedprint(nullptr);
        gi.dedicatedprint("ded\n");
        EXPECT_EQ(cap.text(), "to the console 5\nplain\nded\n");
    }
    PrintCapture cap;
    EXPECT_EQ(ExpectDrop([&] { gi.error("bad %d", 7); }), ERR_DROP);
    EXPECT_TRUE(cap.contains("Game Error: bad 7"));

    // Addresses: four dotted numbers, each modulo 256; anything else is not asked about.
    for (const char *bad : {"1.2.3", "a.b.c.d", "1..2.3", "", "1.2.3.x"})
        EXPECT_EQ(gi.addressbanned(bad), 0) << bad;
    EXPECT_EQ(gi.addressbanned(nullptr), 0);

    // Memory: bad tags become 0, FreeTags ignores 0 and values above 65535.
    void *block = gi.TagMalloc(10, -5);
    ASSERT_TRUE(block);
    gi.FreeTags(0);
    gi.FreeTags(70000);
    EXPECT_EQ(Z_BlockSize(block), 10u);
    gi.TagFree(block);
    EXPECT_EQ(ExpectFatal([&] { gi.TagMalloc(-1, 1); }), "TagMalloc: size < 0: -1");

    // Sounds: a null entity does nothing; out-of-range values are fatal.
    gi.sound(nullptr, 0, 1, 5.0f, 1, 0, 0);
    EXPECT_EQ(ExpectFatal([&] { gi.sound(&ent, 0, 1, 2.0f, 1, 0, 0); }), "SV_StartSound: volume = 2.000000");
    EXPECT_EQ(ExpectFatal([&] { gi.positioned_sound(nullptr, &ent, 0, 1, 1, 5, 0, 0); }),
              "SV_StartSound: attenuation = 5.000000");
    EXPECT_EQ(ExpectFatal([&] { gi.sound(&ent, 0, 1, 1, 1, 0.3f, 0); }), "SV_StartSound: timeofs = 0.300000");

    // Map data without a map.
    uint8_t kinds[4];
    EXPECT_EQ(gi.getmaterials(kinds, 4), 0);
    const vec3_t p = {0, 0, 0};
    EXPECT_EQ(gi.regiondistance(p), -1.0f);
    EXPECT_EQ(gi.damagetexture(nullptr, 5), 0);
    EXPECT_EQ(gi.WriteChunk(1, "x", 1), 0);  // no save file open

    // ReadLine keeps the slot's three arguments and cuts the line to the buffer it assumes.
    const char *text = "one\r\ntwo";
    int remaining = (int)strlen(text);
    char line[300];
    EXPECT_EQ(gi.ReadLine(&remaining, &text, line), 1);
    EXPECT_EQ(gi.ReadLine(&remaining, &text, line), 0);
    EXPECT_STREQ(line, "two");
    EXPECT_EQ(gi.ReadLine(nullptr, &text, line), 0);
    EXPECT_EQ(gi.RegisterMSQSequences("d", nullptr, nullptr), 0);
}

TEST_F(Configstrings, MessageWritesGoToTheMulticastBuffer)
{
    gi.WriteByte(1);
    gi.WriteChar(2);
    gi.WriteShort(0x0403);
    gi.WriteLong(0x08070605);
    gi.WriteString(nullptr);
    ASSERT_EQ(sv.multicastMsg.cursize, 9);
    const uint8_t want[] = {1, 2, 3, 4, 5, 6, 7, 8, 0};
    EXPECT_EQ(memcmp(sv.multicastMsg.data, want, sizeof(want)), 0);
}

}  // namespace
