// The sound module's sounds, channels and update, run in the test program on OpenAL's null
// output: names, WAV and ADPCM loading, player sounds, channel choice, volumes, timing, focus.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL2/SDL.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "sound/snd_local.h"
#include "snd_fixture.h"
#include "sound/snd_wav.h"
#include "tools/writers/sndset_builder.h"
#include "tools/writers/wav_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/process.h"
#include "support/snd_host.h"

static uint32_t fake_ms;
static std::vector<int> slept;
static uint32_t FakeNow(void) { return fake_ms; }
static void FakeSleep(int ms) { slept.push_back(ms); }

class SndSounds : public SndModuleFixture {
protected:
    void SetUp() override
    {
        // Both are statics that outlive a test, so they are reset before the module starts and may
        // read the clock.
        fake_ms = 0;
        slept.clear();
        StartModule(FakeNow, FakeSleep);
    }
    void WriteSound(const std::string &name, const std::string &data) { tree.WriteFile("base/" + name, data); }
    // The cue point and the label length count samples: WavOf(4000, 1000, 500) gives a loop that
    // starts at 1000 and ends at 1500.
    std::string WavOf(int samples, int64_t cue = -1, int64_t label = -1)
    {
        WavSpec spec;
        spec.samples = ToneSamples(samples);
        spec.cuePoint = cue;
        spec.labelLength = label;
        return BuildWav(spec);
    }
    // Null has two meanings here: no record has the name, or the record has no sample. The false
    // keeps the lookup from making a record, so asking does not change the table. Tests that must
    // tell the two cases apart use Named.
    const sndsample_t *Loaded(const char *name)
    {
        sfx_t *sfx = S_FindSfx(name, false);
        return sfx ? sfx->sample : nullptr;
    }
    // The listener at the origin looking along +x, left is +y, up +z; the client in a level.
    void InLevel(void)
    {
        // Distance and direction count only while the client is active. Without this call, sounds
        // that are not protected play at full volume wherever they are.
        host.status->state = SOUND_STATE_ACTIVE;
        host.block->soundActive = 1;
        float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
        S_Update(origin, forward, right, up);
    }
    // Gives the first channel that plays the sound, so it is only exact while one copy plays. It
    // is null for a sound that still waits for its start time. The pointer lies inside s_channels,
    // and subtracting the array from it gives the voice's index.
    sndchannel_t *ChannelOf(SoundHandle h)
    {
        for (sndchannel_t &ch : s_channels)
            if (ch.sfx && S_HandleOfSfx(ch.sfx) == h)
                return &ch;
        return nullptr;
    }
    // Names folder/0.wav .. folder/<count - 1>.wav, each a sample that loads, in order.
    std::vector<std::string> Fill(const std::string &folder, int count)
    {
        const std::string wav = WavOf(22);
        std::vector<std::string> names;
        for (int i = 0; i < count; i++) {
            names.push_back(folder + "/" + std::to_string(i) + ".wav");
            WriteSound("sound/" + names.back(), wav);
        }
        // All files are written first and the directory cache is synced once, before the names are
        // looked up. The names are then registered in order, so the lowest number is the oldest
        // record.
        FS_DirCacheSync();
        for (const std::string &n : names)
            EXPECT_NE(S_RegisterSound(n.c_str()), SOUND_HANDLE_NONE) << n;
        return names;
    }
    bool Named(const std::string &name) { return S_FindSfx(name.c_str(), false) != nullptr; }
    std::string Run(const std::string &command)
    {
        PrintCapture out;
        Cmd_ExecuteString(command.c_str());
        return out.text();
    }
};

TEST_F(SndSounds, NamesAreNormalisedAndBadOnesGiveNoRecord)
{
    S_BeginRegistration();  // the level's names keep their records, files or not
    EXPECT_EQ(S_RegisterSound("Weapons\\Gun.WAV"), S_RegisterSound("weapons/gun.wav"));
    // One leading slash is dropped and no more, so the name with two slashes on the next line
    // stays a different sound.
    EXPECT_EQ(S_RegisterSound("/x.wav"), S_RegisterSound("x.wav"));
    EXPECT_NE(S_RegisterSound("//x.wav"), S_RegisterSound("x.wav"));
    // Names as long as a record holds; "#" names a path as given, so that it still fits a file's.
    std::string name63 = "#" + std::string(58, 'a') + ".wav", name64 = "#" + std::string(59, 'a') + ".wav";
    // 1 + 58 + 4 = 63 characters still fit a record. One more "a" makes 64, which is refused.
    EXPECT_NE(S_RegisterSound(name63.c_str()), SOUND_HANDLE_NONE);

    PrintCapture out;
    EXPECT_EQ(S_RegisterSound(name64.c_str()), SOUND_HANDLE_NONE);
    EXPECT_EQ(S_RegisterSound(nullptr), SOUND_HANDLE_NONE);
    EXPECT_EQ(S_RegisterSound(""), SOUND_HANDLE_NONE);
    EXPECT_EQ(S_RegisterSound("/"), SOUND_HANDLE_NONE);
    // The same refusals have to hold for local sounds and the play command, which take names from
    // elsewhere than a registration.
    S_StartLocalSound(name64.c_str());
    S_StartLocalSound(nullptr);
    Cmd_ExecuteString(("play " + std::string(300, 'b')).c_str());
    // Only the first 40 characters of the name are compared, so the test does not depend on how
    // much of a long name is printed.
    EXPECT_NE(out.text().find("Sound name too long: " + name64.substr(0, 40)), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("S_FindName: NULL\n"), std::string::npos);
    EXPECT_NE(out.text().find("S_FindName: empty name\n"), std::string::npos);
    // S_FindName only looks: a name that was not registered gives no handle and takes no record.
    EXPECT_EQ(S_FindName("never/seen.wav", 0), SOUND_HANDLE_NONE);
    S_FreeSound(12345);  // not a handle the module gave out
}

// Every record the registration under way named stays: the next name is refused, told once.
TEST_F(SndSounds, AFullTableOfTheRegistrationsOwnRefusesTheNextNameAndFreedRecordsAreReused)
{
    S_BeginRegistration();
    PrintCapture out;
    std::vector<SoundHandle> handles;
    for (int i = 0; i < SND_MAX_SFX; i++)
        handles.push_back(S_RegisterSound(("n/" + std::to_string(i) + ".wav").c_str()));
    // The last name that fits gets a handle equal to the table's size, which a plain index from
    // zero could not reach.
    EXPECT_EQ(handles.back(), (SoundHandle)SND_MAX_SFX);
    EXPECT_EQ(S_RegisterSound("one/more.wav"), SOUND_HANDLE_NONE);
    EXPECT_EQ(S_RegisterSound("two/more.wav"), SOUND_HANDLE_NONE);
    // Two names were refused, but the line comes once, so a server with many sounds does not flood
    // the console.
    EXPECT_EQ(Count(out.text(), "S_FindName: out of sfx_t\n"), 1) << out.text();
    // This leaves a single hole in the table, so the next name must land in place 10. Its handle
    // still differs from the one freed there, which is how an old handle is told from the new
    // owner's.
    S_FreeSound(handles[10]);
    SoundHandle more = S_RegisterSound("one/more.wav");
    EXPECT_EQ(S_SfxFromHandle(more), S_SfxFromHandle(handles[0]) + 10);
    EXPECT_EQ(S_SfxFromHandle(handles[10]), nullptr) << "the freed sound's handle names no other sound";
    EXPECT_FALSE(S_SoundHandleLive(handles[10]));
    EXPECT_TRUE(S_SoundHandleLive(more));
}

TEST_F(SndSounds, RegistrationFreesUntouchedSoundsAndLoadsTheRest)
{
    WriteSound("sound/a.wav", WavOf(500));
    WriteSound("sound/b.wav", WavOf(700));
    S_BeginRegistration();
    SoundHandle a = S_RegisterSound("a.wav");
    SoundHandle b = S_RegisterSound("b.wav");
    S_RegisterSound("missing.wav");
    // Null because the loading waits, not because the file is missing: the same lookup succeeds
    // after S_EndRegistration.
    EXPECT_EQ(Loaded("a.wav"), nullptr);  // loaded at the end of the registration
    S_EndRegistration();
    ASSERT_NE(Loaded("a.wav"), nullptr);
    EXPECT_EQ(Loaded("b.wav")->samples, 700);

    PrintCapture out;
    Cmd_ExecuteString("soundlist");
    // Sizes are in bytes at two per sample: 500 samples give 1000 and 700 give 1400, 2400 in all.
    // The missing file keeps its record, since the level named it, but adds nothing to the total.
    EXPECT_EQ(out.text(), " (16b 22050 Hz)   1000 : a.wav\n (16b 22050 Hz)   1400 : b.wav\n"
                          "  not loaded  : missing.wav\nTotal resident: 2400\n");

    // The second registration names only b, so a is freed at its end. The handle of b stays the
    // same, and code that holds it across levels need not ask again.
    S_BeginRegistration();
    EXPECT_EQ(S_RegisterSound("b.wav"), b);
    S_EndRegistration();
    EXPECT_EQ(S_SfxFromHandle(a), nullptr);
    EXPECT_NE(Loaded("b.wav"), nullptr);
}

TEST_F(SndSounds, WavLoopsComeFromTheCuePointAndTheLabel)
{
    WriteSound("sound/loop.wav", WavOf(4000, 1000, 500));
    WriteSound("sound/short.wav", WavOf(1200, 1000, 500));
    WriteSound("sound/whole.wav", WavOf(800, 0));
    WriteSound("sound/far.wav", WavOf(800, 5000));

    S_RegisterSound("loop.wav");
    const sndsample_t *loop = Loaded("loop.wav");
    ASSERT_NE(loop, nullptr);
    // Cue 1000 plus label 500 ends the sample at 1500, and the other 2500 samples of the file are
    // cut off. At two bytes each that is the buffer size of 3000 checked below.
    EXPECT_EQ(loop->samples, 1500);
    EXPECT_EQ(loop->loopStart, 1000);
    EXPECT_NE(loop->pcm, nullptr);  // kept for the no-loop buffer of looping channels
    ALint size = 0;
    alGetBufferi(loop->buffer, AL_SIZE, &size);
    EXPECT_EQ(size, 3000);

    PrintCapture out;
    // The loop would end at 1500, past the file's 1200 samples. The sound is refused whole instead
    // of being given a shorter loop.
    S_RegisterSound("short.wav");
    EXPECT_EQ(Loaded("short.wav"), nullptr);
    EXPECT_EQ(out.text(), "Sound short.wav has a bad loop length\n");

    S_RegisterSound("whole.wav");
    // A cue point at 0 without a label loops from the start. No separate PCM copy is kept for such
    // a sound.
    ASSERT_NE(Loaded("whole.wav"), nullptr);
    EXPECT_EQ(Loaded("whole.wav")->loopStart, 0);
    EXPECT_EQ(Loaded("whole.wav")->pcm, nullptr);
    S_RegisterSound("far.wav");
    EXPECT_EQ(Loaded("far.wav")->loopStart, -1);  // a cue point past the end loops nothing
}

TEST_F(SndSounds, WavFilesThatCannotPlayAreRefusedWithALine)
{
    WavSpec stereo;
    stereo.samples = ToneSamples(100);
    stereo.channels = 2;
    // Each spec is a copy of the one before with a few fields changed, so the order matters:
    // packed goes back to one channel, cut goes back to PCM, and eight drops the false data
    // length.
    WavSpec packed = stereo;
    packed.channels = 1;
    packed.format = 2;
    WavSpec cut = packed;
    cut.format = 1;
    cut.declaredData = 100000;  // longer than the file: only what is there is read
    WavSpec eight = cut;
    eight.declaredData = -1;
    eight.bits = 8;
    WriteSound("sound/stereo.wav", BuildWav(stereo));
    WriteSound("sound/packed.wav", BuildWav(packed));
    WriteSound("sound/cut.wav", BuildWav(cut));
    WriteSound("sound/eight.wav", BuildWav(eight));
    WriteSound("sound/junk.wav", "RIFX not a wave at all");

    PrintCapture out;
    for (const char *n : {"stereo.wav", "packed.wav", "junk.wav", "cut.wav", "eight.wav"})
        S_RegisterSound(n);
    // Three lines for five files: the cut and the 8-bit one load without a word.
    EXPECT_EQ(out.text(), "stereo.wav is a stereo sample\npacked.wav: Microsoft PCM format only\n"
                          "junk.wav: Missing RIFF/WAVE chunks\n");
    EXPECT_EQ(Loaded("cut.wav")->samples, 100);
    // The width is in bytes, so 100 samples of 8 bits take 100 bytes.
    EXPECT_EQ(Loaded("eight.wav")->width, 1);
    EXPECT_EQ(Loaded("eight.wav")->size, 100);
}

TEST_F(SndSounds, AdpcmFilesDecodeTwoSamplesPerByteAndSpeechIsAVoice)
{
    // The file starts with a four-byte rate, and only that part is taken here. The other names
    // give the file's size in bytes: 4 + 96 = 100 and 4 + 20 = 24.
    std::string rate = BuildAdp(22050, {}).substr(0, 4);
    WriteSound("sound/a100.adp", rate + std::string(96, '\x11'));
    WriteSound("sound/a24.adp", rate + std::string(20, '\x11'));
    // Three bytes do not even hold the rate, so there is nothing to load.
    WriteSound("sound/a3.adp", rate.substr(0, 3));
    WriteSound("sound/Speech/line.adp", BuildAdp(11025, ToneSamples(200)));
    S_RegisterSound("a100.adp");
    S_RegisterSound("a24.adp");
    S_RegisterSound("a3.adp");
    S_RegisterSound("Speech/line.adp");
    ASSERT_NE(Loaded("a100.adp"), nullptr);
    // Two samples come from a byte, but not from every byte of the file: both counts fit (size -
    // 23) * 2, which is 77 * 2 = 154 here and 1 * 2 = 2 for the 24-byte file.
    EXPECT_EQ(Loaded("a100.adp")->samples, 154);
    EXPECT_EQ(Loaded("a24.adp")->samples, 2);
    EXPECT_EQ(Loaded("a3.adp"), nullptr);
    const sndsample_t *line = Loaded("speech/line.adp");
    ASSERT_NE(line, nullptr);
    // The voice flag follows from the speech folder, whatever case it is written in. The ADPCM
    // file outside that folder does not get it.
    EXPECT_TRUE(line->adpcm && line->voice);
    EXPECT_EQ(line->rate, 11025);
    EXPECT_FALSE(Loaded("a100.adp")->voice);
}

TEST(SndAdpcm, TheDecoderFollowsTheEncodedTone)
{
    std::vector<int16_t> tone = ToneSamples(2000, 40, 10000);
    std::string codes = EncodeImaAdpcm(tone);
    ASSERT_EQ(codes.size(), 1000u);
    // Filled with 7, so that a zero found later was written by the decoder and not left from the
    // start.
    std::vector<int16_t> out(2001, 7);
    // Ten of the 1000 bytes are held back, which leaves codes for 990 * 2 = 1980 samples. The
    // output asks for 2001, an odd count, so the decoder has to stop in the middle of a byte's
    // pair and clear the rest.
    S_DecodeImaAdpcm((const uint8_t *)codes.data(), codes.size() - 10, out.data(), 2001);
    double error = 0;
    for (int i = 200; i < 1980; i++)  // after the start-up from step 7
        error += std::abs(out[i] - tone[i]);
    // The mean error over the 1780 samples compared, against a tone with a peak of 10000.
    EXPECT_LT(error / 1780, 400);
    for (int i = 1980; i < 2001; i++)
        EXPECT_EQ(out[i], 0) << i;  // the codes ran out
    float loud = S_MeasureLoudness((const uint8_t *)tone.data(), 2000, 2);
    // The level of a sine is its peak over the square root of 2: 10000 / 32768 is about -10.3 dB,
    // less 3.0 dB, so about -13.3 dB. Silence has no logarithm and gets the floor of -99 instead.
    EXPECT_NEAR(loud, 20 * log10(10000 / 32768.0 / sqrt(2.0)), 0.2);
    std::vector<int16_t> silence(3000);
    EXPECT_EQ(S_MeasureLoudness((const uint8_t *)silence.data(), 3000, 2), -99.0f);
}

TEST_F(SndSounds, PlayerSoundsFollowTheEntitysModelWithTheMaleFallback)
{
    WriteSound("players/visor/pain.wav", WavOf(300));
    WriteSound("sound/player/male/pain.wav", WavOf(400));
    SoundHandle pain = S_RegisterSound("*pain.wav");
    EXPECT_EQ(Loaded("*pain.wav"), nullptr);  // a placeholder is never loaded
    host.infos[5].number = 5;
    host.infos[6].number = 6;
    host.infos[7].number = 7;
    // Configstring 1414 plus the entity number holds the player's name, a backslash, then model
    // and skin. Only the model, here visor, goes into the sound's path.
    host.SetConfigString(1414 + 5, "Bob\\visor/blue");
    host.SetConfigString(1414 + 6, "Ann\\nobody/red");
    // "#players/" and "/pain.wav" are 9 characters each, so with this model the name would have
    // 78, more than the 63 a record holds.
    host.SetConfigString(1414 + 7, "Cat\\" + std::string(60, 'm'));

    float origin[3] = {500, 0, 0};
    S_StartSound(origin, 5, 1, pain, 1, 1, 0);
    S_StartSound(origin, 6, 1, pain, 1, 1, 0);
    S_StartSound(origin, 7, 1, pain, 1, 1, 0);
    ASSERT_NE(Loaded("#players/visor/pain.wav"), nullptr);
    EXPECT_EQ(Loaded("#players/visor/pain.wav")->samples, 300);
    EXPECT_EQ(S_FindSfx("#players/nobody/pain.wav", false), nullptr);  // a model without it takes no record
    EXPECT_EQ(S_FindSfx("#players/male/pain.wav", false), nullptr);    // nor one too long for a name
    ASSERT_NE(Loaded("player/male/pain.wav"), nullptr);                 // the male sound, for both
    EXPECT_EQ(Loaded("player/male/pain.wav")->samples, 400);
    // Three entities, three channels: the two fallbacks share one sample but do not replace each
    // other.
    EXPECT_EQ(S_BusyChannels(), 3);
}

// File names looked up while the observer is set, with their counts. It is cleared between the two
// rounds of asking.
static std::map<std::string, int> s_lookups;
static void CountLookup(const char *name) { s_lookups[name]++; }

// A name a server sends whose sample is refused (missing or damaged) takes no record of the table,
// whatever road it comes by: 1,000 of them, each asked twice, are looked up in the first round
// only and told once, and a good sample named after them loads and plays.
TEST_F(SndSounds, RefusedNamesTakeNoRecordAndTheSoundsStillToComeLoad)
{
    WriteSound("sound/player/male/pain.wav", WavOf(400));
    host.infos[5].number = 5;
    const SoundHandle pain = S_RegisterSound("*pain.wav");
    float origin[3] = {500, 0, 0};
    auto in = [](const char *folder) {
        return [folder](const std::string &key) { return std::string(folder) + "/" + key + ".wav"; };
    };
    const struct {
        const char *road;
        std::function<std::string(const std::string &key)> record;  // the record a name would take
        std::function<void(const std::string &record)> ask;
        // True where asking also starts the sound. A registered configstring only loads it, so no
        // channel is expected there.
        bool plays;
    } roads[] = {
        {"play", in("cap"), [](const std::string &r) { Cmd_ExecuteString(("play " + r).c_str()); }, true},
        {"a local sound", in("local"), [](const std::string &r) { S_StartLocalSound(r.c_str()); }, true},
        {"a configstring set in the level", in("cs"), [](const std::string &r) { S_RegisterSound(r.c_str()); },
         false},
        {"a player's model", [](const std::string &key) { return "#players/" + key + "/pain.wav"; },
         [&](const std::string &r) {
             // Takes the model back out of the record name. In "#players/n0001/pain.wav" the key
             // starts at 9 and the next slash is at 14, so substr(9, 5) gives n0001.
             host.SetConfigString(1414 + 5, "Bob\\" + r.substr(9, r.find('/', 9) - 9) + "/skin");
             S_StartSound(origin, 5, 1, pain, 1, 1, 0);
         },
         true},
    };
    // The reverse of the naming rule: a record with "#" is the path itself, any other lies below
    // sound/.
    auto file = [](const std::string &record) { return record[0] == '#' ? record.substr(1) : "sound/" + record; };
    for (const auto &road : roads) {
        SCOPED_TRACE(road.road);
        std::vector<std::string> refused;
        for (int i = 0; i < 1000; i++) {
            char key[16];
            snprintf(key, sizeof(key), "n%04d", i);
            refused.push_back(road.record(key));
            // Odd numbers get a damaged file and even ones none, so 500 of the 1000 names have
            // something to complain about. That is the count of lines expected below.
            if (i % 2)
                WriteSound(file(refused.back()), "RIFX: no wave in here");  // damaged; the others missing
        }
        const std::string fresh = road.record("fresh");
        WriteSound(file(fresh), WavOf(300));
        FS_DirCacheSync();
        PrintCapture out;
        for (const std::string &r : refused)
            road.ask(r);
        // Cleared after the first round, which has to look the files up. From here on any lookup
        // of a refused name means that the refusal was forgotten.
        s_lookups.clear();
        FS_SetLookupObserver(CountLookup);
        for (const std::string &r : refused)
            road.ask(r);
        // Taken off before the checks, since an ASSERT that fails would leave the test with the
        // observer still set.
        FS_SetLookupObserver(nullptr);
        for (const std::string &r : refused) {
            ASSERT_EQ(S_FindSfx(r.c_str(), false), nullptr) << r;
            ASSERT_EQ(s_lookups.count(file(r)), 0u) << r;
        }
        size_t told = 0;
        for (size_t at = out.text().find("Missing RIFF/WAVE chunks\n"); at != std::string::npos;
             at = out.text().find("Missing RIFF/WAVE chunks\n", at + 1))
            told++;
        EXPECT_EQ(told, refused.size() / 2);
        EXPECT_FALSE(out.contains("out of sfx_t")) << out.text().substr(0, 2000);

        // Silences what the rounds started, such as the male sound that stood in for the missing
        // models, before the good one is asked for.
        S_StopAllSounds();
        road.ask(fresh);
        ASSERT_NE(Loaded(fresh.c_str()), nullptr) << "the good sample after them loads";
        EXPECT_EQ(Loaded(fresh.c_str())->samples, 300);
        if (road.plays) {
            InLevel();
            EXPECT_NE(ChannelOf(S_HandleOfSfx(S_FindSfx(fresh.c_str(), false))), nullptr);
        }
    }
}

// A full table gives the place of the record started least lately that nothing holds: never one a
// channel plays or a start waits for, never one the level's registration named. Its line is said once.
TEST_F(SndSounds, AFullTableGivesTheRecordStartedLeastLatelyThatNothingHolds)
{
    S_BeginRegistration();
    S_RegisterSound("level/a.wav");  // the level's own, file or not
    S_RegisterSound("level/b.wav");
    S_EndRegistration();
    // The two level sounds and these fill the table exactly, so every new name from here on has to
    // take another's place.
    const std::vector<std::string> r = Fill("r", SND_MAX_SFX - 2);
    WriteSound("sound/x/0.wav", WavOf(22));
    WriteSound("sound/x/1.wav", WavOf(22));
    WriteSound("sound/x/2.wav", WavOf(22));
    FS_DirCacheSync();

    S_StartLocalSound(r[0].c_str());  // started after every other was named
    S_StartLocalSound(r[4].c_str());
    // Nothing plays r[0] and r[4] any more. From now on only their recent start keeps them in the
    // table.
    Cmd_ExecuteString("stopsound");
    float origin[3] = {300, 0, 0};
    S_StartSound(origin, 5, 1, S_FindName(r[1].c_str(), 0), 1, 1, 0);      // plays
    S_StartSound(origin, 6, 1, S_FindName(r[2].c_str(), 0), 1, 1, 0.2f);   // waits for its time
    ASSERT_NE(ChannelOf(S_FindName(r[1].c_str(), 0)), nullptr);
    // Fetched while the name still has its record, to show later that the handle died with it and
    // that x/0.wav sits in the same place.
    const SoundHandle third = S_FindName(r[3].c_str(), 0);
    const sfx_t *place = S_SfxFromHandle(third);

    PrintCapture out;
    SoundHandle x0 = S_RegisterSound("x/0.wav");
    ASSERT_NE(x0, SOUND_HANDLE_NONE);
    EXPECT_EQ(S_SfxFromHandle(x0), place) << "the place of the first record nothing holds";
    EXPECT_FALSE(Named(r[3]));
    EXPECT_FALSE(S_SoundHandleLive(third));
    for (const std::string &kept : {std::string("level/a.wav"), std::string("level/b.wav"), r[0], r[1], r[2]})
        EXPECT_TRUE(Named(kept)) << kept;

    // In order of naming r[4] would go next, but it was started after the others were named, so
    // r[5] goes instead, and then r[6] for the third name.
    EXPECT_NE(S_RegisterSound("x/1.wav"), SOUND_HANDLE_NONE);
    EXPECT_TRUE(Named(r[4])) << "started lately: it goes after those not started since their naming";
    EXPECT_FALSE(Named(r[5]));
    EXPECT_NE(S_RegisterSound("x/2.wav"), SOUND_HANDLE_NONE);
    EXPECT_FALSE(Named(r[6]));
    EXPECT_EQ(Count(out.text(), "S_FindName: out of sfx_t\n"), 1) << out.text();
    // Only r[1] plays. The clock has not moved, so r[2] is still waiting for its 0.2 seconds.
    EXPECT_EQ(S_BusyChannels(), 1);
}

static bool s_serverNames;  // the engine's word: the server names what reaches the module now
static int NamedByServer(void) { return s_serverNames; }

// The end of the connection gives back the sounds only its server named (its level's, its plays,
// the player models its configstrings named, its ambient and music sets) and stops them; the
// player's own stay, with those the player asked for after the server named them.
TEST_F(SndSounds, TheConnectionsEndGivesBackWhatOnlyItsServerNamed)
{
    snd_engine.CL_SoundNamedByServer = NamedByServer;
    for (const char *n : {"own", "srv/level", "srv/played", "shared", "player/male/pain"})
        WriteSound(std::string("sound/") + n + ".wav", WavOf(300));
    WriteSound("players/visor/pain.wav", WavOf(300));
    AmbientFileSpec ambient;
    ambient.waves = {"srv/level.wav"};
    ambient.general = {AmbientSetSpec{}};
    WriteSound("maps/srv.ams", BuildAmbientFile(ambient));
    MusicPieceSpec piece;
    piece.left = "music/srv_l.adp";
    piece.right = "music/srv_r.adp";
    WriteSound(piece.left, BuildAdp(22050, ToneSamples(2000)));
    WriteSound(piece.right, BuildAdp(22050, ToneSamples(1000)));
    WriteSound("sound/music/srv.dms", BuildMusicSet({piece}));
    host.infos[5].number = 5;
    host.SetConfigString(1414 + 5, "Bob\\visor/blue");

    // What is named between here and the switch back counts as the server's. "shared" is asked for
    // on both sides, which makes it the player's too.
    s_serverNames = true;
    S_BeginRegistration();
    const SoundHandle level = S_RegisterSound("srv/level.wav");
    const SoundHandle pain = S_RegisterSound("*pain.wav");
    S_RegisterAmbientSet("maps/srv.ams");
    S_RegisterMusicSet("srv");
    S_EndRegistration();
    Cmd_ExecuteString("play srv/played shared");
    s_serverNames = false;
    Cmd_ExecuteString("play own shared");
    float origin[3] = {300, 0, 0};
    S_StartSound(origin, 5, 1, pain, 1, 1, 0);  // the model is the server's configstring's
    ASSERT_TRUE(Named("#players/visor/pain.wav"));
    // Taken before the connection ends, because the name no longer finds anything afterwards.
    const SoundHandle model = S_FindName("#players/visor/pain.wav", 0);
    ASSERT_NE(ChannelOf(model), nullptr);
    std::string before = Run("soundinfo");
    // Both sets must be loaded at this point, or the checks after S_EndConnection would pass
    // without anything having been given back.
    ASSERT_EQ(before.find("ambient: no set file"), std::string::npos) << before;
    ASSERT_EQ(before.find("music: no set loaded"), std::string::npos) << before;

    S_EndConnection();
    for (const char *gone : {"srv/level.wav", "srv/played.wav", "*pain.wav", "#players/visor/pain.wav"})
        EXPECT_FALSE(Named(gone)) << gone;
    EXPECT_FALSE(S_SoundHandleLive(level));
    EXPECT_EQ(ChannelOf(model), nullptr) << "what plays of them stops";
    // A freed record has an empty name, so a channel that still pointed at one would show here.
    for (const sndchannel_t &ch : s_channels)
        EXPECT_TRUE(!ch.sfx || ch.sfx->name[0]) << "no channel keeps a freed record";
    // 300 samples at two bytes make 600 each. The male pain sound has a file but is not listed:
    // the visor model had its own, so the fallback was not needed.
    EXPECT_EQ(Run("soundlist"), " (16b 22050 Hz)    600 : shared.wav\n (16b 22050 Hz)    600 : own.wav\n"
                                "Total resident: 1200\n");
    std::string after = Run("soundinfo");
    EXPECT_NE(after.find("ambient: no set file"), std::string::npos) << after;
    EXPECT_NE(after.find("music: no set loaded"), std::string::npos) << after;
    // The end of a connection is not a shutdown: names can still be registered.
    EXPECT_NE(S_RegisterSound("own.wav"), SOUND_HANDLE_NONE);
}

TEST_F(SndSounds, StartedSoundsPlayOnTheModulesSources)
{
    WriteSound("sound/long.wav", WavOf(22050));
    SoundHandle h = S_RegisterSound("long.wav");
    float origin[3] = {300, 0, 0};
    S_StartSound(origin, 3, 1, h, 1, 1, 0);
    sndchannel_t *ch = ChannelOf(h);
    ASSERT_NE(ch, nullptr);
    ALint state = 0, buffer = 0;
    alGetSourcei(S_VoiceSource((int)(ch - s_channels)), AL_SOURCE_STATE, &state);
    // The source must play the sample's own buffer, not a copy made for the channel.
    alGetSourcei(S_VoiceSource((int)(ch - s_channels)), AL_BUFFER, &buffer);
    EXPECT_EQ(state, AL_PLAYING);
    EXPECT_EQ((unsigned)buffer, Loaded("long.wav")->buffer);

    PrintCapture out;
    Cmd_ExecuteString("stopsound");
    EXPECT_EQ(S_BusyChannels(), 0);
    // The channel is free now, but its pointer still gives the voice's index, and the source
    // itself lives on.
    alGetSourcei(S_VoiceSource((int)(ch - s_channels)), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
}

TEST_F(SndSounds, SameEntityAndChannelOverridesAndAFullSetStealsTheQuietest)
{
    WriteSound("sound/long.wav", WavOf(22050));
    SoundHandle h = S_RegisterSound("long.wav");
    // Needed for the stealing below: gains differ by distance only in a level.
    InLevel();
    float origin[3] = {200, 0, 0};
    S_StartSound(origin, 5, 2, h, 1, 1, 0);
    S_StartSound(origin, 5, 2, h, 1, 1, 0);
    EXPECT_EQ(S_BusyChannels(), 1);
    // Channel 0 does not override: the same entity starts it twice and both stay, so 1 + 2 = 3 are
    // busy.
    S_StartSound(origin, 5, 0, h, 1, 1, 0);
    S_StartSound(origin, 5, 0, h, 1, 1, 0);
    EXPECT_EQ(S_BusyChannels(), 3);
    Cmd_ExecuteString("stopsound");

    // Farther sounds are quieter: the last one started is the quietest.
    for (int i = 0; i < SND_VOICES; i++) {
        float far[3] = {200.0f + i * 10, 0, 0};
        S_StartSound(far, 10 + i, 0, h, 1, 1, 0);
    }
    ASSERT_EQ(S_BusyChannels(), SND_VOICES);
    // Turns on the line that names the sound which was stolen from.
    Cvar_Set("s_dv_debug", "4");
    PrintCapture out;
    S_StartSound(origin, 200, 0, h, 1, 1, 0);
    EXPECT_EQ(s_channels[SND_VOICES - 1].entnum, 200);
    // The entities count from 10, so the last and farthest one is 10 + 64 - 1 = 73.
    EXPECT_NE(out.text().find("steal long.wav (ent 73 ch 0) for ent 200 ch 0"), std::string::npos) << out.text();

    // Equal gains: the lowest index goes.
    Cmd_ExecuteString("stopsound");
    // Outside a level distance is ignored, so all gains are equal and the tie rule decides.
    host.status->state = 0;
    for (int i = 0; i < SND_VOICES; i++)
        S_StartSound(origin, 10 + i, 0, h, 1, 1, 0);
    S_StartSound(origin, 300, 0, h, 1, 1, 0);
    EXPECT_EQ(s_channels[0].entnum, 300);
    EXPECT_EQ(s_channels[1].entnum, 11);
    // A channel below zero is not clamped or ignored: the call ends in a drop.
    EXPECT_EQ(ExpectDrop([&] { S_StartSound(origin, 5, -1, h, 1, 1, 0); }), 1);
}

TEST_F(SndSounds, VolumeFallsWithDistanceAndTheDirectionIsListenerRelative)
{
    WriteSound("sound/long.wav", WavOf(22050));
    SoundHandle h = S_RegisterSound("long.wav");
    InLevel();
    struct Case {
        float x;
        float attenuation;
        int volume;
    } cases[] = {{100, 1, 252}, {1080, 1, 127}, {580, 3, 0}};
    // Both cases at attenuation 1 fit a line that is full at 80 units and reaches nothing at 2080:
    // 255 * (1 - 20 / 2000) = 252.45 and 255 * (1 - 1000 / 2000) = 127.5, with the fraction cut
    // off. At attenuation 3 nothing is left at 580.
    for (const Case &c : cases) {
        float origin[3] = {c.x, 0, 0};
        S_StartSound(origin, 9, 1, h, 1, c.attenuation, 0);
        sndchannel_t *ch = ChannelOf(h);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ((int)ch->spatial.volume, c.volume) << c.x;
        EXPECT_TRUE(ch->spatial.is3d);
        EXPECT_EQ(ch->spatial.direction[2], -1.0f);  // straight ahead
        Cmd_ExecuteString("stopsound");
    }
    float left[3] = {0, 500, 0};
    S_StartSound(left, 9, 1, h, 1, 1, 0);
    ALfloat pos[3] = {};
    sndchannel_t *ch = ChannelOf(h);
    alGetSource3f(S_VoiceSource((int)(ch - s_channels)), AL_POSITION, &pos[0], &pos[1], &pos[2]);
    // OpenAL has +x to the right and -z ahead. The source sits at distance 1, not 500: the
    // position carries only the direction, and the loss by distance is in the volume.
    EXPECT_FLOAT_EQ(pos[0], -1.0f);  // to the left
    EXPECT_FLOAT_EQ(pos[2], 0.0f);

    // The player's own sounds, attenuation 0 and very near sounds never move.
    Cmd_ExecuteString("stopsound");
    float near[3] = {40, 0, 0};
    S_StartSound(near, 9, 1, h, 0.5f, 1, 0);
    EXPECT_TRUE(ChannelOf(h)->isProtected);
    EXPECT_FALSE(ChannelOf(h)->spatial.is3d);
    // Half of 255 with the fraction cut off, and at 40 units distance takes nothing away.
    EXPECT_EQ(ChannelOf(h)->spatial.volume, 127);
}

// Values no int holds, as a module may pass them: clamped, never converted as they are.
TEST_F(SndSounds, OutOfRangeVolumesAndOffsetsAreClamped)
{
    WriteSound("sound/long.wav", WavOf(22050));
    SoundHandle h = S_RegisterSound("long.wav");
    InLevel();
    float origin[3] = {100, 0, 0};
    S_StartSound(origin, 9, 1, h, 1e30f, 1, 0);
    ASSERT_NE(ChannelOf(h), nullptr);
    // The clamp leaves a large value: a loud volume may go over 255 and is not cut to it.
    EXPECT_GT(ChannelOf(h)->spatial.volume, 255);
    Cmd_ExecuteString("stopsound");
    S_StartSound(origin, 9, 1, h, 1, 1, 1e30f);  // so far off that it never starts
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ChannelOf(h), nullptr);
    Cmd_ExecuteString("stopsound");
}

TEST_F(SndSounds, OutsideALevelUnprotectedSoundsPlayAtFullVolume)
{
    WriteSound("sound/long.wav", WavOf(22050));
    SoundHandle h = S_RegisterSound("long.wav");
    // The same start in a level would be silent, 3000 units being past the range at attenuation 1.
    // Here even the volume of 0.5 is ignored and 255 is used.
    host.status->state = 4;
    float origin[3] = {3000, 0, 0};
    S_StartSound(origin, 9, 1, h, 0.5f, 1, 0);
    ASSERT_NE(ChannelOf(h), nullptr);
    EXPECT_EQ(ChannelOf(h)->spatial.volume, 255);
    EXPECT_FALSE(ChannelOf(h)->spatial.is3d);
}

TEST_F(SndSounds, AnOffsetDelaysTheStartOnThePaintedClock)
{
    WriteSound("sound/long.wav", WavOf(22050));
    SoundHandle h = S_RegisterSound("long.wav");
    float origin[3] = {300, 0, 0};
    S_StartSound(origin, 9, 1, h, 1, 1, 0.5f);
    EXPECT_EQ(ChannelOf(h), nullptr);
    // The clock counts samples at 22050 a second. The start is due at 0.5 * 22050 = 11025, while
    // 499 ms gives 11002.95, cut to 11002, so the sound still waits. The next millisecond reaches
    // it.
    fake_ms = 499;
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(snd.paintedTime, 11002);
    EXPECT_EQ(ChannelOf(h), nullptr);
    fake_ms = 500;
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(ChannelOf(h), nullptr);
}

TEST_F(SndSounds, FinishedOneShotsFreeTheirChannelsAndPausedSpeechKeepsIt)
{
    WriteSound("sound/blip.wav", WavOf(100));
    WriteSound("sound/speech/talk.adp", BuildAdp(22050, ToneSamples(44100)));
    SoundHandle blip = S_RegisterSound("blip.wav");
    SoundHandle talk = S_RegisterSound("speech/talk.adp");
    InLevel();
    float origin[3] = {300, 0, 0};
    S_StartSound(origin, 9, 1, blip, 1, 1, 0);
    S_StartSound(origin, 9, 2, talk, 1, 1, 0);
    sndchannel_t *ch = ChannelOf(blip);
    ASSERT_NE(ch, nullptr);
    // Waits in real time, up to 6000 * 10 ms = one minute, because fake_ms does not move OpenAL's
    // mixer. A stopped voice keeps its channel until the next S_Update frees it.
    for (int i = 0; i < 6000 && !S_VoiceStopped(ch); i++)  // the mixer's thread, however loaded
        usleep(10000);
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ChannelOf(blip), nullptr);

    sndchannel_t *speech = ChannelOf(talk);
    ASSERT_NE(speech, nullptr);
    EXPECT_EQ(speech->distMult, 0);  // speech is heard everywhere
    // The pause takes effect at the next update, which stops the speech source without giving up
    // its channel.
    Cvar_Set("paused", "1");
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(speech->paused, 1);
    ALint state = 0;
    alGetSourcei(S_VoiceSource((int)(speech - s_channels)), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PAUSED);
    // A second update while paused: the source is not playing, and the module must not take that
    // for a finished sound.
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ChannelOf(talk), speech);  // a paused voice keeps its channel
    Cvar_Set("paused", "0");
    S_Update(nullptr, nullptr, nullptr, nullptr);
    alGetSourcei(S_VoiceSource((int)(speech - s_channels)), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
}

TEST_F(SndSounds, BackgroundAndFocusMuteTheListener)
{
    auto gain = [] {
        ALfloat g = -1;
        alGetListenerf(AL_GAIN, &g);
        return g;
    };
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(gain(), 1.0f);
    // Muting takes effect at once, with no update in between, while unmuting below is read after
    // one.
    S_Activate(-1);
    EXPECT_EQ(gain(), 0.0f);
    S_Activate(1);
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(gain(), 1.0f);

    S_Activate(0);  // unfocused, with no window (read as hidden)
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(gain(), 1.0f);
    // Losing the focus mutes only with this setting on, which is why the same state gave full gain
    // just before.
    Cvar_Set("s_dv_focusmute", "1");
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(gain(), 0.0f);
    S_Activate(1);
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(gain(), 1.0f);
    Cvar_Set("s_dv_gain", "0.5");
    // The listener's gain carries the general volume too, so a muted listener and a gain of 0 look
    // the same from here.
    S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(gain(), 0.5f);
}

TEST_F(SndSounds, StallsSleepWithinTheirBounds)
{
    // 100 means a stall at every update. The lengths are recorded by FakeSleep, so the test itself
    // does not wait.
    Cvar_Set("s_dv_stall", "100");
    for (int i = 0; i < 200; i++)
        S_Update(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(slept.size(), 200u);
    for (int ms : slept)
        EXPECT_TRUE(ms >= 30 && ms <= 80) << ms;
    // The shortest and the longest differ, so the length varies between the bounds instead of
    // being fixed.
    EXPECT_NE(*std::min_element(slept.begin(), slept.end()), *std::max_element(slept.begin(), slept.end()));

    slept.clear();
    Cvar_Set("s_dv_stallmin", "-5");
    Cvar_Set("s_dv_stallmax", "0");
    S_Update(nullptr, nullptr, nullptr, nullptr);
    // Bounds below the least useful sleep still give one of 1 ms, not zero or a negative length.
    EXPECT_EQ(slept, std::vector<int>{1});
    slept.clear();
    Cvar_Set("s_dv_stall", "1e30");  // any number: a stall every update, of a second at most
    Cvar_Set("s_dv_stallmin", "1e30");
    Cvar_Set("s_dv_stallmax", "nan");
    S_Update(nullptr, nullptr, nullptr, nullptr);
    // Even a bound that is not a number must end in a length that an int can hold.
    EXPECT_EQ(slept, std::vector<int>{1000});
    slept.clear();
    Cvar_Set("s_dv_stall", "0");
    for (int i = 0; i < 50; i++)
        S_Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(slept.empty());
}

TEST_F(SndSounds, FocusMuteLooksTheGameWindowUpThroughSdl)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("snd", 0, 0, 64, 64, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // The module gets only the window's id and asks SDL about the window at each update, so the
    // changes below need no further call to tell it.
    host.windowId = SDL_GetWindowID(window);
    Cvar_Set("s_dv_focusmute", "1");
    S_Activate(0);
    auto muted = [] {
        // The gain is set by the update, so one has to run before it is read.
        S_Update(nullptr, nullptr, nullptr, nullptr);
        ALfloat g = -1;
        alGetListenerf(AL_GAIN, &g);
        return g == 0.0f;
    };
    EXPECT_FALSE(muted());  // unfocused but shown
    SDL_HideWindow(window);
    EXPECT_TRUE(muted());
    SDL_ShowWindow(window);
    EXPECT_FALSE(muted());
    // host.windowId still holds the old id on purpose, to have SDL fail to find it.
    SDL_DestroyWindow(window);
    EXPECT_TRUE(muted());  // a window that is gone reads as hidden
    host.windowId = 0;
    SDL_Quit();
}

TEST_F(SndSounds, DebugBitsSelectTheirTraceLines)
{
    WriteSound("sound/long.wav", WavOf(22050));
    // 5 sets bits 1 and 4 and leaves bit 8 off, whose mix line must not appear.
    Cvar_Set("s_dv_debug", "5");
    PrintCapture out;
    S_BeginRegistration();
    SoundHandle h = S_RegisterSound("long.wav");
    S_EndRegistration();
    float origin[3] = {300, 0, 0};
    S_StartSound(origin, 3, 1, h, 1, 1, 0);
    S_Update(nullptr, nullptr, nullptr, nullptr);
    S_Activate(-1);
    // Read from the module, because the sequence number depends on what ran before and cannot be
    // written into the test.
    std::string seq = std::to_string(snd.registrationSequence);
    EXPECT_NE(out.text().find("DVsnd: registration " + seq + ": 1 sounds, 1 loaded\n"), std::string::npos);
    // The search starts at the closing bracket, because what stands before it changes from run to
    // run. The volume of 1 is traced as 255.
    EXPECT_NE(out.text().find("] start long.wav ent 3 ch 1 vol 255 attn 1.00 ofs 0.000 at 300 0 0, listener 0 0 0 "
                              "(player ent 1)\n"),
              std::string::npos)
        << out.text();
    EXPECT_NE(out.text().find("] voice 0: long.wav vol 255 gain "), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("] S_Activate(-1) (muted: s_dv_focusmute, window minimised)\n"), std::string::npos);
    EXPECT_EQ(out.text().find(" mix "), std::string::npos);  // bit 8 is off
}
