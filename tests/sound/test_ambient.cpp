// Ambient sets and entity loop sounds through the module's update with a frame of entities.
#include <AL/al.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "snd_fixture.h"
#include "core/files/files.h"
#include "sound/snd_bounds.h"
#include "support/peak_memory.h"
#include "support/fs_fixture.h"
#include "tools/writers/sndset_builder.h"
#include "tools/writers/wav_builder.h"

// The client's interpolated origins; the test program's own answer is always zero.
static float s_soundOrigins[SOUND_RING_ENTRIES][3];
static void SoundOrigin(int entnum, float *origin)
{
    memcpy(origin, s_soundOrigins[entnum], sizeof(s_soundOrigins[entnum]));
}

class SndAmbient : public SndLevel {
protected:
    void SetUp() override
    {
        SndLevel::SetUp();
        memset(s_soundOrigins, 0, sizeof(s_soundOrigins));
        snd_engine.CL_GetEntitySoundOrigin = SoundOrigin;
        WavSpec spec;
        spec.samples = ToneSamples(22050);
        std::string wav = BuildWav(spec);
        for (const char *n : {"amb/wind.wav", "amb/rain.wav", "amb/drip.wav", "amb/hum.wav"})
            Write(std::string("sound/") + n, wav);
    }
    // A set file with general sets 0 (silence), 1 "wind" and 2 "rain" (both 100..200), a
    // point set "fountain" of radius 300 and one triggered set.
    AmbientFileSpec Spec(void)
    {
        AmbientFileSpec spec;
        spec.waves = {"amb/wind.wav", "amb/rain.wav", "amb/drip.wav", "amb/unregistered.wav"};
        AmbientSetSpec wind;
        wind.name = "wind";
        wind.loopWave = 0;
        wind.minVolume = 100;
        wind.maxVolume = 200;
        wind.minDelay = wind.maxDelay = 1000;  // no one-shot during a test
        AmbientSetSpec rain = wind;
        rain.name = "rain";
        rain.loopWave = 1;
        AmbientSetSpec fountain = wind;
        fountain.name = "fountain";
        fountain.loopWave = 2;
        fountain.radius = 300;
        AmbientSetSpec trigger = wind;
        trigger.name = "door";
        spec.general = {AmbientSetSpec{}, wind, rain};
        spec.local = {fountain};
        spec.triggered = {trigger};
        return spec;
    }
    // Registers the waves and loads the set file as the client does for a level.
    std::string Level(const AmbientFileSpec &spec)
    {
        Write("maps/test.ams", BuildAmbientFile(spec));
        PrintCapture out;
        S_BeginRegistration();
        for (const char *n : {"amb/wind.wav", "amb/rain.wav", "amb/drip.wav"})
            S_RegisterSound(n);
        hum = S_RegisterSound("amb/hum.wav");
        S_RegisterAmbientSet("maps/test.ams");
        S_EndRegistration();
        return out.text();
    }
    // The channel looping under a key, or null.
    const sndchannel_t *Loop(int key)
    {
        for (const sndchannel_t &ch : s_channels)
            if (ch.sfx && ch.looping && ch.loopKey == key)
                return &ch;
        return nullptr;
    }
    int LoopVolume(int key)
    {
        const sndchannel_t *ch = Loop(key);
        return ch ? (int)ch->spatial.volume : -1;
    }
    // Entity i of the frame: number, origin, effects word, sound word and loop byte.
    void Entity(int i, int number, float x, int effects, int sound, int loopByte)
    {
        SoundEntityState &e = host.ring[i];
        e.number = number;
        e.origin[0] = x;
        s_soundOrigins[number][0] = x;
        e.effects = effects;
        e.sound = sound;
        e.soundByte = loopByte;
        host.block->frameEntityCount = std::max(host.block->frameEntityCount, i + 1);
    }
    SoundHandle hum = SOUND_HANDLE_NONE;
};

TEST_F(SndAmbient, GeneralSetsCrossfadeOverTwoSeconds)
{
    Cvar_Set("s_dv_debug", "1");
    std::string out = Level(Spec());
    EXPECT_NE(out.find("DVsnd: ambient sets maps/test.ams: 4 waves, 3 general, 1 local, 1 triggered\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("DVsnd: ambient waves bound to registered sounds: 3 of 4\n"), std::string::npos) << out;

    Active(5000);
    host.block->generalAmbientSet = 1;
    EXPECT_NE(Update().find("] general ambient set 0 () -> 1 (wind)\n"), std::string::npos);
    EXPECT_EQ(LoopVolume(-1001), -1);  // fading in from silence: factor 0
    Active(7000);
    Update();
    EXPECT_EQ(LoopVolume(-1001), 120);  // 50 × 0.4 + 100

    struct Step {
        int cl;
        int wind, rain;
    } steps[] = {{10000, 120, -1}, {11000, 60, 60}, {12000, -1, 120}};
    for (const Step &s : steps) {
        Active(s.cl);
        host.block->generalAmbientSet = 2;
        Update();
        EXPECT_EQ(LoopVolume(-1001), s.wind) << s.cl;
        EXPECT_EQ(LoopVolume(-1002), s.rain) << s.cl;
    }
    EXPECT_NE(Run("soundinfo").find("ambient: maps/test.ams, general set 2 (rain), previous 1, next one-shot at "),
              std::string::npos);
    PrintCapture out2;
    S_SetGeneralAmbientSet(1);  // between updates, at the client's time
    EXPECT_NE(out2.text().find("] S_SetGeneralAmbientSet(1)\n"), std::string::npos);
    EXPECT_NE(out2.text().find("[p=0 cl=12000] general ambient set 2 (rain) -> 1 (wind)\n"), std::string::npos)
        << out2.text();
}

TEST_F(SndAmbient, PointSetsAndEntityLoopsFollowTheirEntities)
{
    Level(Spec());
    Active(0);
    *SoundHandleSlot(host.block.get(), 5) = hum;
    *SoundHandleSlot(host.block.get(), 400) = hum;
    Entity(0, 20, 0, SOUND_EF_POINT_AMBIENT, 0, 0);  // the fountain, on the listener
    Entity(1, 21, 1000, 0, 5, 0x7C);                  // volume 120, multiplier 0.00025
    Entity(2, 22, 100, 0, 5, 0xFD);                    // code 5: inaudible beyond 80 units
    Entity(3, 23, 5000, 0, 400, 0xFE);                 // code 6: everywhere, full volume
    Entity(4, 24, 250, SOUND_EF_POINT_AMBIENT, 7, 0);  // no such local set
    Update();
    EXPECT_EQ(LoopVolume(20 + 65536), 150);
    EXPECT_FALSE(Loop(20 + 65536)->spatial.is3d);
    EXPECT_EQ(LoopVolume(21), 92);  // (1 - 920 × 0.00025) × 120
    EXPECT_TRUE(Loop(21)->spatial.is3d);
    EXPECT_EQ(LoopVolume(22), -1);
    EXPECT_EQ(LoopVolume(23), 248);
    EXPECT_FALSE(Loop(23)->spatial.is3d);
    EXPECT_EQ(S_BusyChannels(), 3);

    // Two entities with one loop sound take two channels, a frame position apart in phase.
    host.block->frameEntityCount = 0;
    Entity(0, 30, 200, 0, 5, 0xF8);
    Entity(1, 31, 200, 0, 5, 0xF8);
    Update();
    ASSERT_NE(Loop(30), nullptr);
    ASSERT_NE(Loop(31), nullptr);
    EXPECT_EQ(S_BusyChannels(), 2);  // the loops of the last frame were swept
    ALint a = 0, b = 0;
    alGetSourcei(S_VoiceSource((int)(Loop(30) - s_channels)), AL_SAMPLE_OFFSET, &a);
    alGetSourcei(S_VoiceSource((int)(Loop(31) - s_channels)), AL_SAMPLE_OFFSET, &b);
    EXPECT_NEAR(b - a, 143117 % 22050, 2000);

    Cvar_Set("paused", "1");  // entity loops stop refreshing; the sweep ends them
    Update();
    EXPECT_EQ(S_BusyChannels(), 0);
}

TEST_F(SndAmbient, SetFilesThatCannotBeReadSayWhyAndLeaveNoSet)
{
    AmbientFileSpec spec = Spec();
    std::string whole = BuildAmbientFile(spec);
    AmbientFileSpec wrong = spec;
    wrong.version = 10;
    AmbientFileSpec noWaves;
    noWaves.waves = {"amb/wind.wav"};
    noWaves.generalCount = 1;
    std::string shortFixed = BuildAmbientFile(noWaves) + std::string("x\0", 2) + std::string(13, '\0');
    struct Case {
        const char *file;
        std::string data;
        const char *line;
    } cases[] = {
        {"maps/none.ams", "", "Unable to locate maps/none.ams - all ambient sounds will be disabled\n"},
        {"maps/empty.ams", "", "Invalid version (-1) for Ambient Sound Set maps/empty.ams (Should be 11)\n"},
        {"maps/old.ams", BuildAmbientFile(wrong), "Invalid version (10) for Ambient Sound Set maps/old.ams (Should be 11)\n"},
        {"maps/cut.ams", whole.substr(0, whole.size() - 1), "DVsnd: maps/cut.ams is damaged - all ambient sounds will be disabled\n"},
        {"maps/head.ams", whole.substr(0, 16), "DVsnd: maps/head.ams is damaged - all ambient sounds will be disabled\n"},
        {"maps/fixed.ams", shortFixed, "DVsnd: maps/fixed.ams is damaged - all ambient sounds will be disabled\n"},
    };
    // Written before the first look-up: the game folders' listing is read once.
    for (const Case &c : cases)
        if (strcmp(c.file, "maps/none.ams"))
            Write(c.file, c.data);
    Write("maps/fixed14.ams", BuildAmbientFile(noWaves) + std::string("x\0", 2) + std::string(20, '\0'));
    for (const Case &c : cases) {
        PrintCapture out;
        S_RegisterAmbientSet(c.file);
        EXPECT_EQ(out.text(), c.line) << c.file;
        EXPECT_EQ(Run("soundinfo").find("ambient: no set file\n") != std::string::npos, true) << c.file;
    }
    // A set record of no one-shots is 20 bytes after its name: 14 fixed and 6 trailing.
    S_RegisterAmbientSet("maps/fixed14.ams");
    EXPECT_NE(Run("soundinfo").find("ambient: maps/fixed14.ams, general set 0 (x)"), std::string::npos);
}

TEST_F(SndAmbient, EntityLoopsWaitForASetFileSinceTheModuleStarted)
{
    AmbientFileSpec spec;  // counts of 255 read as empty lists
    spec.generalCount = spec.localCount = spec.triggeredCount = 255;
    Write("maps/empty.ams", BuildAmbientFile(spec));
    *SoundHandleSlot(host.block.get(), 5) = S_RegisterSound("amb/hum.wav");
    Active(0);
    Entity(0, 21, 100, 0, 5, 0xF8);
    Update();
    EXPECT_EQ(S_BusyChannels(), 0);

    S_RegisterAmbientSet("maps/empty.ams");
    EXPECT_NE(Run("soundinfo").find("ambient: maps/empty.ams, general set 0 (?), previous 0"), std::string::npos);
    Update();
    EXPECT_EQ(S_BusyChannels(), 1);

    PrintCapture quiet;
    S_RegisterAmbientSet("maps/gone.ams");
    EXPECT_NE(Run("soundinfo").find("ambient: no set file (one was loaded before)\n"), std::string::npos);
    Update();
    EXPECT_EQ(S_BusyChannels(), 1);  // still playing after the failed load

    S_Shutdown();
    S_Init();
    *SoundHandleSlot(host.block.get(), 5) = S_RegisterSound("amb/hum.wav");
    Update();
    EXPECT_EQ(S_BusyChannels(), 0);  // a new start waits again
}

TEST_F(SndAmbient, NoLoopWaveAndUnregisteredWavesStaySilent)
{
    AmbientFileSpec spec = Spec();
    spec.general[1].loopWave = 0x01FF;  // low byte 255: none
    spec.general[2].loopWave = 3;        // a wave the game did not register
    Level(spec);
    for (int set : {1, 2}) {
        Active(0);
        host.block->generalAmbientSet = (uint16_t)set;
        Update();
        Active(5000);
        Update();
        EXPECT_EQ(S_BusyChannels(), 0) << set;
    }
}

TEST_F(SndAmbient, OneShotsPlayAtRandomIntervalsWithoutPosition)
{
    AmbientFileSpec spec = Spec();
    spec.general[1].shots = {2, 3};  // drip, or the unregistered wave
    spec.general[1].minDelay = 0.5f;
    spec.general[1].maxDelay = 0.5f;
    spec.local[0].shots = {2};
    Level(spec);
    Cvar_Set("s_dv_debug", "2");
    Active(1000);
    host.block->generalAmbientSet = 1;
    Update();
    std::string out;
    for (int cl = 1100; cl <= 4000; cl += 100) {
        Active(cl);
        out += Update();
    }
    size_t shots = 0;
    for (size_t at = out.find("general one-shot amb/drip.wav vol "); at != std::string::npos;
         at = out.find("general one-shot amb/drip.wav vol ", at + 1))
        shots++;
    EXPECT_GE(shots, 1u) << out;
    EXPECT_LE(shots, 6u) << out;  // at most one each 500 ms

    Entity(0, 40, 0, SOUND_EF_POINT_AMBIENT, 0, 0);
    Active(4100);
    out = Update();
    EXPECT_NE(out.find("] point set ent 40 set 0 (fountain) at 0 0 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] point one-shot ent 40 amb/drip.wav vol "), std::string::npos) << out;
}

static std::map<std::string, int> s_lookups;
static void CountLookup(const char *name) { s_lookups[name]++; }

static int Count(const std::string &text, const std::string &line)
{
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

// A sample that is refused, damaged or past its bound, is asked for by name once and told once,
// however often entity loops, started sounds, a record freed and registered again and the next
// registrations ask for it over 200 frames each; a good file that comes for it is found at once.
TEST_F(SndAmbient, ARefusedSampleIsReadAndToldOnceUntilAFileComes)
{
    Write("sound/amb/damaged.wav", "RIFX: no wave in here");
    ASSERT_TRUE(WriteSparseFile(tree.Path("base/sound/amb/edge.wav"), SND_SAMPLE_FILE_MAX));  // damaged at the bound
    ASSERT_TRUE(WriteSparseFile(tree.Path("base/sound/amb/huge.wav"), SND_SAMPLE_FILE_MAX + 1));
    Write("maps/test.ams", BuildAmbientFile(Spec()));
    FS_DirCacheSync();
    const std::string damagedLine = "amb/damaged.wav: Missing RIFF/WAVE chunks\n";
    const std::string hugeLine = "sound/amb/huge.wav: " + std::to_string(SND_SAMPLE_FILE_MAX + 1) +
                                 " bytes, more than the " + std::to_string(SND_SAMPLE_FILE_MAX) +
                                 " it may have; not read\n";
    s_lookups.clear();
    FS_SetLookupObserver(CountLookup);
    PrintCapture out;
    SoundHandle damaged = 0;
    for (int registration = 1; registration <= 2; registration++) {
        S_BeginRegistration();
        damaged = S_RegisterSound("amb/damaged.wav");
        SoundHandle huge = S_RegisterSound("amb/huge.wav"), edge = S_RegisterSound("amb/edge.wav");
        S_RegisterAmbientSet("maps/test.ams");
        S_EndRegistration();
        *SoundHandleSlot(host.block.get(), 5) = damaged;
        *SoundHandleSlot(host.block.get(), 6) = huge;
        *SoundHandleSlot(host.block.get(), 7) = edge;
        Entity(0, 21, 100, 0, 5, 0xF8);
        Entity(1, 22, 100, 0, 6, 0xF8);
        Entity(2, 23, 100, 0, 7, 0xF8);
        for (int frame = 0; frame < 200; frame++) {
            Active(frame * 10);
            Update();
            S_StartSound(nullptr, 21, 1, damaged, 1, 1, 0);
            S_StartSound(nullptr, 22, 1, huge, 1, 1, 0.05f);  // pending, issued in a later update
            if (frame == 100) {  // a server's configstring taken away and set again
                S_FreeSound(damaged);
                *SoundHandleSlot(host.block.get(), 5) = damaged = S_RegisterSound("amb/damaged.wav");
            }
        }
        SCOPED_TRACE(registration);
        EXPECT_EQ(S_BusyChannels(), 0);
        EXPECT_EQ(s_lookups["sound/amb/damaged.wav"], 2) << "its length, then its read";
        EXPECT_EQ(s_lookups["sound/amb/huge.wav"], 1) << "its length only";
        EXPECT_EQ(s_lookups["sound/amb/edge.wav"], 2);
        EXPECT_EQ(Count(out.text(), "amb/edge.wav: Missing RIFF/WAVE chunks\n"), 1);
        EXPECT_EQ(Count(out.text(), damagedLine), 1) << out.text();
        EXPECT_EQ(Count(out.text(), hugeLine), 1) << out.text();
    }
    FS_SetLookupObserver(nullptr);
    EXPECT_EQ(damaged, SOUND_HANDLE_NONE) << "set again during the level, the refused name takes no record";
    WavSpec spec;
    spec.samples = ToneSamples(2205);
    Write("sound/amb/damaged.wav", BuildWav(spec));  // put right behind the engine's back
    AwaitRefusalForgotten("sound/amb/damaged.wav");
    damaged = S_RegisterSound("amb/damaged.wav");  // as the client asks again for an index with no handle
    EXPECT_NE(S_LoadSample(S_SfxFromHandle(damaged)), nullptr) << "found in the same registration";
}
