// Dynamic music sets through the module's update: loading, modes, designer pieces, streams.
#include <AL/al.h>

#include <fstream>
#include <map>

#include "core/files/files.h"
#include "snd_fixture.h"
#include "sound/snd_bounds.h"
#include "sound/snd_sets.h"
#include "support/peak_memory.h"
#include "support/process.h"
#include "tools/writers/sndset_builder.h"
#include "tools/writers/wav_builder.h"

class SndMusic : public SndLevel {
protected:
    // A piece of n encoded samples at a rate, left and right files.
    MusicPieceSpec Piece(const std::string &name, int type, int trigger, int rate, int n, int flag = 1)
    {
        MusicPieceSpec p;
        p.left = "music/" + name + "_l.adp";
        p.right = "music/" + name + "_r.adp";
        p.type = type;
        p.trigger = trigger;
        p.flag = flag;
        Write(p.left, BuildAdp(rate, ToneSamples(n)));
        Write(p.right, BuildAdp(rate, ToneSamples(n / 2)));
        return p;
    }
    void Mode(int mode)
    {
        host.block->musicMode = (uint8_t)mode;
    }
    // Client time and the module's clock move together.
    std::string At(uint32_t ms)
    {
        now_ms = ms;
        Active((int)ms);
        return Update();
    }
    std::string Info(void)
    {
        return Run("soundinfo");
    }
};

TEST_F(SndMusic, PiecesStreamInChunksOfAnEighthOfASecond)
{
    struct Case {
        const char *set;
        int rate;
        int frames;
    } cases[] = {{"fast", 22050, 2756}, {"mid", 8000, 1000}, {"slow", 1000, 256}};
    for (const Case &c : cases)
        Write(std::string("sound/music/") + c.set + ".dms", BuildMusicSet({Piece(c.set, 3, 0, c.rate, 100000)}));
    uint32_t ms = 0;
    for (const Case &c : cases) {
        S_RegisterMusicSet(c.set);
        Mode(3);
        At(ms += 10);       // the action track fades in ...
        At(ms += 1000);     // ... and streams once its level is up
        ALuint source = S_MusicSource(2);
        ASSERT_NE(source, 0u);
        ALint queued = 0;
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        EXPECT_EQ(queued, 16) << c.set;  // every buffer, one chunk each
        EXPECT_NE(Info().find("  action   music/" + std::string(c.set) + "_l.adp level 255 pos " +
                              std::to_string(c.frames * 16) + "/99981\n"),
                  std::string::npos) << Info();
    }
}

TEST_F(SndMusic, LoadingDecodesPiecesAndSkipsWhatCannotPlay)
{
    MusicPieceSpec good = Piece("good", 1, 0, 22050, 2000);  // a 1004-byte left file
    MusicPieceSpec missing = good;
    missing.left = "music/none.adp";
    MusicPieceSpec climbing = good;
    climbing.right = "../base/music/good_r.adp";
    MusicPieceSpec extra = good;
    extra.extra = "abc";
    Write("sound/music/set.dms", BuildMusicSet({good, missing, climbing, extra, missing}));
    Write("sound/music/old.dms", BuildMusicSet({good}, 10));
    Write("sound/music/empty.dms", "");
    Cvar_Set("s_dv_debug", "1");
    PrintCapture out;
    S_RegisterMusicSet("set");
    std::string none = "Couldn't load music/none.adp\n";
    size_t first = out.text().find(none);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(out.text().find(none, first + 1), std::string::npos) << "two pieces name it: told once";
    EXPECT_NE(out.text().find("Couldn't load ../base/music/good_r.adp\n"), std::string::npos);
    EXPECT_NE(out.text().find("] music set set: 5 pieces\n"
                              "DVsnd:   0: music/good_l.adp type 1 trigger 0 flag 1 volume 255 length 1981\n"
                              "DVsnd:   1: music/none.adp type 1 trigger 0 flag 1 volume 255 length 0 (not playable)\n"
                              "DVsnd:   2: music/good_l.adp type 1 trigger 0 flag 1 volume 255 length 0 (not playable)\n"
                              "DVsnd:   3: music/good_l.adp type 1 trigger 0 flag 1 volume 255 length 1981\n"
                              "DVsnd:   4: music/none.adp type 1 trigger 0 flag 1 volume 255 length 0 (not playable)\n"),
              std::string::npos) << out.text();
    EXPECT_NE(Info().find("music: set set, state silenced, designer 0, mode 1, intensity 3\n"), std::string::npos);

    out.clear();
    S_RegisterMusicSet("old");
    S_RegisterMusicSet("empty");
    S_RegisterMusicSet("nothing");
    S_RegisterMusicSet("(null)");
    EXPECT_EQ(out.text(), "Invalid version for Dynamic Music Set old (10 should be 11)\n"
                          "Invalid version for Dynamic Music Set empty (-1 should be 11)\n"
                          "nothing isn't a valid music set name\n");
    EXPECT_NE(Info().find("music: no set loaded\n"), std::string::npos);
}

// Every kind of file the module reads is bounded by its length before any of it is read: one byte
// over its bound, a sample, a music piece, a music set, an ambient set and a map's reverb file are
// each refused with one line naming the file, its size and the bound, and the peak stays put.
TEST_F(SndMusic, FilesPastTheirBoundsAreRefusedBeforeTheyAreRead)
{
    Write("sound/music/big.dms", BuildMusicSet({Piece("big", 1, 0, 22050, 2000)}));
    const struct {
        const char *file;
        long long bound;
        void (*use)(void);
    } cases[] = {
        {"sound/huge.wav", SND_SAMPLE_FILE_MAX, [] { S_RegisterSound("huge.wav"); }},
        {"music/big_l.adp", SND_MUSIC_PIECE_FILE_MAX, [] { S_RegisterMusicSet("big"); }},
        {"sound/music/huge.dms", SND_MUSIC_SET_FILE_MAX, [] { S_RegisterMusicSet("huge"); }},
        {"sound/huge.ams", SND_AMBIENT_FILE_MAX, [] { S_RegisterAmbientSet("sound/huge.ams"); }},
        {"maps/huge.eal", SND_REVERB_FILE_MAX, [] { S_SetMapReverb("maps/huge.bsp"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(WriteSparseFile(tree.Path(std::string("base/") + c.file), c.bound + 1));
        FS_DirCacheSync();  // the file system sees the file before it is asked for
        PrintCapture out;
        PeakMemory peak;
        c.use();
        EXPECT_LT(peak.GrowthKb(), 32 * 1024) << "kB more at the peak";
        std::string line = std::string(c.file) + ": " + std::to_string(c.bound + 1) + " bytes, more than the " +
                           std::to_string(c.bound) + " it may have; not read\n";
        EXPECT_EQ(out.text().substr(0, line.size()), line);  // then what a map's reverb always tells
        EXPECT_EQ(out.text().find("not read", line.size()), std::string::npos) << out.text();
    }
}

static std::map<std::string, int> s_lookups;
static void CountLookup(const char *name) { s_lookups[name]++; }

// The set that plays, named again by a server's forcesong or a level's registration, starts over
// from the pieces it holds: with a piece at its bound, nothing is asked of the file system, while
// the tracks and the state start again as a load makes them. Another name that finds the same set
// file reads that file alone; another set loads, and the first loads again after it.
TEST_F(SndMusic, TheSetThatPlaysIsKeptWhenItIsNamedAgain)
{
    MusicPieceSpec big = Piece("big", 3, 0, 22050, 1000);
    ASSERT_TRUE(WriteSparseFile(tree.Path("base/" + big.left), SND_MUSIC_PIECE_FILE_MAX));
    {
        std::fstream f(tree.Path("base/" + big.left), std::ios::in | std::ios::out | std::ios::binary);
        f.write("\x22\x56\0\0", 4);  // 22050 a second, then codes of silence to the bound
        ASSERT_TRUE(f.good());
    }
    Write("sound/music/big.dms", BuildMusicSet({big, Piece("calm", 1, 0, 22050, 40000)}));
    Write("sound/music/other.dms", BuildMusicSet({Piece("other", 3, 0, 22050, 1000)}));
    FS_DirCacheSync();
    S_RegisterMusicSet("big");
    Mode(3);
    const std::string length = "/" + std::to_string(2 * (SND_MUSIC_PIECE_FILE_MAX - 4) - 19) + "\n";

    uint32_t ms = 0;
    auto playing = [&] {
        At(ms += 10);
        At(ms += 1000);
        return Info();
    };
    s_lookups.clear();
    FS_SetLookupObserver(CountLookup);
    const struct {
        const char *name;
        const char *command;  // none: the level's registration
    } cases[] = {
        {"big", "forcesong big"},
        {"big", nullptr},
        {"BIG", "forcesong BIG"},
        {"x/base/sound/music/big", "forcesong x/base/sound/music/big"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = playing();
        ASSERT_NE(before.find("state none, designer 0, mode 3, intensity 2\n"), std::string::npos) << before;
        ASSERT_EQ(before.find("  action   music/big_l.adp level 255 pos 0/"), std::string::npos) << before;
        if (c.command)
            Run(c.command);
        else
            S_RegisterMusicSet(c.name);
        EXPECT_NE(Info().find("music: set " + std::string(c.name) + ", state silenced, designer 0, mode 1, intensity 3\n"
                              "  calm     music/calm_l.adp level 0 pos 0/39981\n"
                              "  action   music/big_l.adp level 0 pos 0" + length),
                  std::string::npos) << Info();
    }
    // The set file another name finds is read, and nothing else.
    EXPECT_EQ(s_lookups, (std::map<std::string, int>{{"sound/music/x/base/sound/music/big.dms", 2}}));

    s_lookups.clear();
    Run("forcesong other");
    EXPECT_NE(Info().find("music: set other, state silenced"), std::string::npos) << Info();
    Run("forcesong big");
    FS_SetLookupObserver(nullptr);
    EXPECT_EQ(s_lookups["music/big_l.adp"], 2) << "its length, then its read";
    EXPECT_NE(Info().find("  action   music/big_l.adp level 0 pos 0" + length), std::string::npos) << Info();
}

// A set file a server names that cannot be used (damaged, missing or past its bound) is read and
// told once, however often forcesong names it; a good file that comes for it then loads.
TEST_F(SndMusic, ARefusedSetIsReadAndToldOnceUntilAFileComes)
{
    Write("sound/music/dmgset.dms", "\x07 is no version of a set");
    ASSERT_TRUE(WriteSparseFile(tree.Path("base/sound/music/huge.dms"), SND_MUSIC_SET_FILE_MAX + 1));
    FS_DirCacheSync();
    const struct {
        const char *name;
        int lookups;  // its length, then its read for the damaged one
        std::string line;
    } cases[] = {
        {"dmgset", 2,
         "Invalid version for Dynamic Music Set dmgset (7 should be " + std::to_string(SND_SET_VERSION) + ")\n"},
        {"nosuch", 1, "nosuch isn't a valid music set name\n"},
        {"huge", 1, "sound/music/huge.dms: " + std::to_string(SND_MUSIC_SET_FILE_MAX + 1) + " bytes, more than the " +
                        std::to_string(SND_MUSIC_SET_FILE_MAX) + " it may have; not read\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s_lookups.clear();
        FS_SetLookupObserver(CountLookup);
        std::string told;
        for (int i = 0; i < 100; i++)
            told += Run(std::string("forcesong ") + c.name);
        FS_SetLookupObserver(nullptr);
        EXPECT_EQ(s_lookups, (std::map<std::string, int>{{"sound/music/" + std::string(c.name) + ".dms", c.lookups}}));
        EXPECT_EQ(told, c.line);
    }
    Write("sound/music/dmgset.dms", BuildMusicSet({Piece("late", 1, 0, 22050, 2000)}));
    ASSERT_TRUE(AwaitRefusalForgotten("sound/music/dmgset.dms"));
    Run("forcesong dmgset");
    EXPECT_NE(Info().find("music: set dmgset, state silenced"), std::string::npos) << Info();
}

// A piece file whose first four bytes give no rate a piece plays at (none, a slow or fast one, a
// WAV's "RIFF") is damaged: told once by its name, however many pieces and loads name it, and the
// piece does not play; a damaged right file is told as the left is. A good file for it then plays.
TEST_F(SndMusic, ADamagedPieceFileIsToldOnceByItsName)
{
    const struct {
        const char *name;
        uint32_t rate;
        bool plays;
    } cases[] = {
        {"none", 0, false},
        {"slow", SND_MUSIC_RATE_MIN - 1, false},
        {"slowest", SND_MUSIC_RATE_MIN, true},
        {"fastest", SND_MUSIC_RATE_MAX, true},
        {"fast", SND_MUSIC_RATE_MAX + 1, false},
        {"riff", 0x46464952, false},
        {"negative", 0xffffffff, false},
    };
    std::vector<MusicPieceSpec> pieces;
    std::string told, listed;
    for (const auto &c : cases) {
        pieces.push_back(Piece(c.name, 1, 0, (int)c.rate, 2000));
        if (!c.plays)
            told += "DVsnd: music/" + std::string(c.name) + "_l.adp is damaged (a rate of " + std::to_string(c.rate) +
                    " Hz) - its piece will not play\n";
        listed += "DVsnd:   " + std::to_string(pieces.size() - 1) + ": music/" + c.name +
                  "_l.adp type 1 trigger 0 flag 1 volume 255 length " + (c.plays ? "1981\n" : "0 (not playable)\n");
    }
    MusicPieceSpec right = Piece("right", 1, 0, 22050, 2000);
    Write(right.right, BuildAdp(0, ToneSamples(1000)));
    pieces.push_back(right);
    pieces.push_back(pieces[0]);  // named again
    told += "DVsnd: music/right_r.adp is damaged (a rate of 0 Hz) - its piece will not play\n";
    listed += "DVsnd:   7: music/right_l.adp type 1 trigger 0 flag 1 volume 255 length 0 (not playable)\n"
              "DVsnd:   8: music/none_l.adp type 1 trigger 0 flag 1 volume 255 length 0 (not playable)\n";
    Write("sound/music/set.dms", BuildMusicSet(pieces));
    Write("sound/music/again.dms", BuildMusicSet(std::vector<MusicPieceSpec>(pieces.rbegin(), pieces.rend())));
    Cvar_Set("s_dv_debug", "1");
    PrintCapture out;
    S_RegisterMusicSet("set");
    S_RegisterMusicSet("again");
    EXPECT_EQ(Count(out.text(), "is damaged"), 6) << out.text();
    for (size_t at = 0, end; (end = told.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_EQ(Count(out.text(), told.substr(at, end + 1 - at)), 1) << out.text();
    EXPECT_NE(out.text().find(listed), std::string::npos) << out.text();

    Write(pieces[0].right, BuildAdp(22050, ToneSamples(2000)));  // never read: its left was refused first
    Write(pieces[0].left, BuildAdp(22050, ToneSamples(2000)));
    ASSERT_TRUE(AwaitRefusalForgotten("music/none_l.adp"));
    out.clear();
    S_RegisterMusicSet("set");
    EXPECT_NE(out.text().find("DVsnd:   0: music/none_l.adp type 1 trigger 0 flag 1 volume 255 length 1981\n"),
              std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("is damaged"), std::string::npos) << out.text();
}

TEST_F(SndMusic, ModesFadeTheTracksOnThePaintedClock)
{
    Write("sound/music/set.dms",
          BuildMusicSet({Piece("calm", 1, 0, 22050, 40000), Piece("action", 3, 0, 22050, 40000)}));
    S_RegisterMusicSet("set");
    Cvar_Set("s_dv_debug", "1");
    Mode(3);
    std::string out = At(10);
    EXPECT_NE(out.find("] music mode 1 -> 3 (state silenced, designer 0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] music action -> 255 over 10000 (from 0)\n"), std::string::npos) << out;
    At(1000);
    Mode(2);
    out = At(1010);  // painted 22270
    EXPECT_NE(out.find("] music calm -> 255 over 100000 (from 0)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] music action -> 0 over 100000 (from 255)\n"), std::string::npos) << out;
    At(3278);  // painted 72279: half way
    EXPECT_NE(Info().find("  calm     music/calm_l.adp level 127 "), std::string::npos) << Info();
    EXPECT_NE(Info().find("  action   music/action_l.adp level 127 "), std::string::npos) << Info();
    At(5546);  // painted 122289: over
    EXPECT_NE(Info().find("  calm     music/calm_l.adp level 255 "), std::string::npos) << Info();
    EXPECT_NE(Info().find("  action   music/action_l.adp level 0 "), std::string::npos) << Info();
    EXPECT_NE(Info().find("music: set set, state none, designer 0, mode 2, intensity 0\n"), std::string::npos);

    // Without s_musicenabled the tracks go quiet and the set is not loaded again.
    Cvar_Set("s_musicenabled", "0");
    At(5600);
    ALfloat gain = -1;
    alGetSourcef(S_MusicSource(0), AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.0f);
    S_RegisterMusicSet("set");
    EXPECT_NE(Info().find("music: no set loaded\n"), std::string::npos);
    out = Run("forcesong set");
    EXPECT_NE(out.find("] forcesong set\n"), std::string::npos) << out;
    EXPECT_NE(Info().find("music: set set, state silenced"), std::string::npos);
    EXPECT_STREQ(Cvar_VariableString("s_musicenabled"), "0");  // only its value is raised
    EXPECT_EQ(s_cvar.musicenabled->value, 1.0f);
}

TEST_F(SndMusic, DesignerPiecesComeFromTriggersAndModes)
{
    Write("sound/music/set.dms",
          BuildMusicSet({Piece("calm", 1, 0, 22050, 40000), Piece("action", 3, 0, 22050, 40000),
                         Piece("intro", 0, 1, 22050, 300, 0), Piece("boss", 0, 5, 22050, 40000)}));
    S_RegisterMusicSet("set");
    Cvar_Set("s_dv_debug", "1");
    Active(0);
    PrintCapture out;
    S_SetMusicDesignerInfo(5);
    EXPECT_NE(out.text().find("] music designer piece 3 (music/boss_l.adp, flag 1)\n"), std::string::npos);
    EXPECT_NE(out.text().find("] music calm -> 0 over 15000 (from 0)\n"), std::string::npos);
    out.clear();
    S_SetMusicDesignerInfo(5);  // the value it has: nothing
    EXPECT_EQ(out.text(), "DVsnd: [p=0] S_SetMusicDesignerInfo(5) (state playing, designer 5, intensity 3)\n");

    Mode(2);
    At(10);
    out.clear();
    S_SetMusicDesignerInfo(255);  // no designer piece plays: nothing
    EXPECT_EQ(out.text(), "DVsnd: [p=220] S_SetMusicDesignerInfo(255) (state none, designer 0, intensity 0)\n");

    Mode(4);
    std::string text = At(20);
    EXPECT_NE(text.find("] music designer piece 2 (music/intro_l.adp, flag 0)\n"), std::string::npos) << text;
    At(2000);
    EXPECT_NE(Info().find("  designer music/intro_l.adp level 255 pos 0/281 (stopped)\n"), std::string::npos)
        << Info();  // played once

    Mode(0);  // trigger -3: no piece, but the regular tracks fade out
    text = At(2010);
    EXPECT_EQ(text.find("designer piece"), std::string::npos) << text;
    for (const char *t : {"action", "calm", "middle"})
        EXPECT_NE(text.find(std::string("] music ") + t + " -> 0 over 15000"), std::string::npos) << t << text;

    out.clear();
    S_SetMusicDesignerInfo(0);
    S_SetMusicIntensity(2);
    EXPECT_NE(out.text().find("] music designer -> 0 over 150 (from 255)\n"), std::string::npos) << out.text();
    EXPECT_NE(Info().find("state silenced, designer 0, mode 0, intensity 2\n"), std::string::npos) << Info();
}
