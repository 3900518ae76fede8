// The sound module in a host that exports the engine's functions: binding, start, device,
// cvars, commands and capture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "core/cmd.h"
#include "core/cvar.h"
#include "tools/writers/wav_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"
#include "support/process.h"
#include "support/snd_host.h"

static const char BANNER[] = "\n------- sound initialization -------\n";
static const char CLOSING[] = "------------------------------------\n";

// Each test loads the module into a fresh host over a temporary file tree. Nothing is started by
// SetUp, so a test can set the cvars that are read at start before it calls Start.
class SndModule : public FsFixture {
protected:
    SndModule() : FsFixture("snd") {}
    void SetUp() override
    {
        setenv("ALSOFT_DRIVERS", "null", 0);  // no sound device needed, whatever the shell has
        FsFixture::SetUp();
        StartFilesystem();
        // Load returns the error text, so an empty string means that the module was bound.
        ASSERT_EQ(host.Load(), "");
    }
    void TearDown() override
    {
        // The module is unloaded while the file tree still exists. Some tests have already
        // unloaded it by then, so Unload has to accept a second call.
        host.Unload();
        FsFixture::TearDown();
    }
    // Starts the module with the records handed in; returns what it printed.
    std::string Start(void)
    {
        PrintCapture out;
        // The status and sound records go in before Init, on each start, so that a restarted
        // module has them again.
        host.HandRecords();
        host.api.Init();
        return out.text();
    }
    std::string Run(const char *command)
    {
        PrintCapture out;
        Cmd_ExecuteString(command);
        return out.text();
    }
    // Returns what a single update prints, which lets tests check that a change is reported once
    // and then no more.
    std::string Update(void)
    {
        PrintCapture out;
        host.api.Update(nullptr, nullptr, nullptr, nullptr);
        return out.text();
    }
    // Only shuts the module down. The caller has to call Start to get it running again, usually
    // after changing a cvar.
    void Restart(void)
    {
        host.api.Shutdown();
    }

    SndHost host;
};

TEST_F(SndModule, ExportsExactlyItsNamesWithOneBodyForTouchAndEnvironmentLevel)
{
    // Lists the dynamic symbols that the built module itself defines, so symbols it merely imports
    // do not appear.
    FILE *nm = popen(("nm -D --defined-only '" + SndHost::ModulePath() + "'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512], name[400], type;
    while (fgets(line, sizeof(line), nm))
        if (sscanf(line, "%*s %c %399s", &type, name) == 2)
            names.insert(name);
    // A nonzero status means that nm failed, and the list could then be incomplete.
    ASSERT_EQ(pclose(nm), 0);
    const std::set<std::string> expected = {
        "S_Init", "S_Shutdown", "S_Update", "S_Activate", "S_BeginRegistration", "S_EndRegistration",
        "S_RegisterSound", "S_FindName", "S_FreeSound", "S_StartSound", "S_StartLocalSound", "S_StopAllSounds",
        "S_Touch", "S_SetSoundStruct", "S_SetSoundProcType", "S_RegisterAmbientSet", "S_SetGeneralAmbientSet",
        "S_RegisterMusicSet", "S_SetMusicIntensity", "S_SetMusicDesignerInfo", "SNDEAX_SetEnvironment",
        "SNDEAX_SetEnvironmentLevel", "S_SoundHandleLive", "S_EndConnection",
    };
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ(names, expected);
    // The two names must resolve to the same address, not just behave alike.
    EXPECT_EQ(host.Symbol("S_Touch"), host.Symbol("SNDEAX_SetEnvironmentLevel"));
}

TEST_F(SndModule, StartPrintsTheDeviceLineAndSoundinfoReportsIt)
{
    std::string out = Start();
    size_t banner = out.find(BANNER);
    size_t device = out.find("DVsnd 1.0: OpenAL ");
    ASSERT_NE(banner, std::string::npos) << out;
    ASSERT_NE(device, std::string::npos) << out;
    EXPECT_LT(banner, device);
    EXPECT_NE(out.find("device \"No Output\", 48000 Hz, 64 voices, resampler "), std::string::npos) << out;
    EXPECT_NE(out.find("sound sampling rate: 48000\n"), std::string::npos);
    // The closing line must be the very end of the output. The banner found above guarantees that
    // the text is long enough for the subtraction not to wrap.
    EXPECT_EQ(out.substr(out.size() - strlen(CLOSING)), CLOSING);

    std::string info = Run("soundinfo");
    EXPECT_NE(info.find("DVsnd 1.0: OpenAL "), std::string::npos) << info;
    EXPECT_NE(info.find("; 0 voices playing, 0 device reopens\n"), std::string::npos) << info;
    EXPECT_NE(info.find("clock 0, frame 0, processing type 0 (gain 1.00), focus yes\n"), std::string::npos) << info;
    EXPECT_EQ(Run("soundlist"), "Total resident: 0\n");
}

TEST_F(SndModule, InitSoundZeroCreatesNothingElseAndLeavesEveryExportInert)
{
    // Has to be set before Start, because Init decides by it whether to create anything.
    Cvar_Set("s_initsound", "0");
    EXPECT_EQ(Start(), std::string(BANNER) + "not initializing.\n" + CLOSING);
    // With sound off, Init stops before it registers its other cvars and commands.
    EXPECT_EQ(Cvar_FindVar("s_volume"), nullptr);
    EXPECT_FALSE(Cmd_Exists("soundinfo"));
    EXPECT_FALSE(Cmd_Exists("play"));

    PrintCapture out;
    // The exports must stay callable without a device: lookups return the empty handle and the
    // rest do nothing, with no output at all.
    host.api.Update(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(host.api.RegisterSound("misc/menu1.wav"), SOUND_HANDLE_NONE);
    EXPECT_EQ(host.api.FindName("misc/menu1.wav", 1), SOUND_HANDLE_NONE);
    host.api.StartLocalSound("misc/menu1.wav");
    host.api.SetSoundProcType(7);  // no error while stopped
    host.api.Activate(-1);
    host.api.Shutdown();
    EXPECT_EQ(out.text(), "");
}

TEST_F(SndModule, OutputRateFollowsTheCvarWithinItsRange)
{
    // The opened rate is the one in the device line, the printed one comes from the sampling rate
    // line. They differ in the last row: the request of 250000 is printed as it was given while
    // the device reports 48000. A request of 4000 is replaced by 48000 in both.
    struct Case {
        const char *rate;
        const char *opened;
        const char *printed;
    } cases[] = {
        {"4000", "48000 Hz", "sound sampling rate: 48000\n"},
        {"96000", "96000 Hz", "sound sampling rate: 96000\n"},
        {"250000", "48000 Hz", "sound sampling rate: 250000\n"},
    };
    for (const Case &c : cases) {
        Cvar_Set("s_dv_rate", c.rate);
        std::string out = Start();
        // The search starts at the quote that closes the device name, so the rate is matched in
        // the device line and not elsewhere.
        EXPECT_NE(out.find(std::string("\", ") + c.opened + ", 64 voices"), std::string::npos) << c.rate << out;
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.rate << out;
        // The rate is applied when the device opens, so the module is shut down before the next
        // value.
        Restart();
    }
}

TEST_F(SndModule, DeviceNamesForTheDefaultOpenSilentlyAndAnUnknownOneFallsBack)
{
    // The name is compared without regard to case, and none of these may print a message about a
    // failed open.
    for (const char *name : {"DEFAULT", "", "Default"}) {
        Cvar_Set("s_dv_device", name);
        std::string out = Start();
        EXPECT_EQ(out.find("cannot open"), std::string::npos) << name << out;
        EXPECT_NE(out.find("device \"No Output\""), std::string::npos) << out;
        Restart();
    }
    Cvar_Set("s_dv_device", "no such device");
    std::string out = Start();
    // An unknown name costs a message but not the sound: the default output opens in its place.
    EXPECT_NE(out.find("DVsnd: cannot open \"no such device\", using the default output\n"), std::string::npos) << out;
    EXPECT_NE(out.find("device \"No Output\""), std::string::npos) << out;
}

TEST_F(SndModule, OutputSettingsApplyLiveAndADeviceChangeAsksForARestart)
{
    Start();
    // Sets the baseline. Without it, a message below could come from the start and not from the
    // changed cvar.
    EXPECT_EQ(Update(), "");  // nothing changed since the device opened
    Cvar_Set("s_dv_hrtf", "-1");
    std::string out = Update();
    // rfind at position 0 tests that the text starts with this message.
    EXPECT_EQ(out.rfind("DVsnd: output now OpenAL ", 0), 0u) << out;
    // The new value has been taken over, so the next update has nothing to report.
    EXPECT_EQ(Update(), "");

    // Unlike the output settings, another device cannot be taken over while running, so the module
    // just asks for a restart.
    Cvar_Set("s_dv_device", "another device");
    EXPECT_EQ(Update(), "DVsnd: this OpenAL cannot switch devices live, use snd_restart\n");
}

TEST_F(SndModule, CaptureNamesOutsideTheUserDirectoryAreRefused)
{
    const std::string long_name(300, 'a');
    // Covers absolute paths, drive letters with and without a slash, parent steps with either
    // separator and in the middle of a path, control characters, and a name that is too long at
    // 300 characters.
    for (const char *name : {"/tmp/mix.wav", "\\mix.wav", "C:\\out\\mix.wav", "c:mix.wav", "../mix.wav",
                             "sub/../../mix.wav", "sub\\..\\mix.wav", "mix\x01.wav", "mix\n.wav", long_name.c_str()}) {
        Cvar_Set("s_dv_wavefile", name);
        std::string out = Start();
        EXPECT_NE(out.find("DVsnd: capture file name \"" + std::string(name) + "\" refused"), std::string::npos)
            << name << out;
        EXPECT_EQ(out.find("writing the output"), std::string::npos) << out;
        EXPECT_NE(out.find("device \"No Output\""), std::string::npos) << out;  // the output still opens
        // A refused name must leave the environment alone, or OpenAL would be pointed at a
        // configuration for a capture that does not take place.
        EXPECT_EQ(getenv("ALSOFT_CONF"), nullptr);
        Restart();
    }
}

TEST_F(SndModule, CaptureAskedAfterOpenALStartedWritesItsConfigurationOnly)
{
    // This first start makes OpenAL read its configuration, so the capture asked for afterwards
    // comes too late to change the output.
    Start();
    Restart();
    // Copied into a string, because the pointer from getenv may not survive the changes the module
    // makes to the environment.
    std::string drivers = getenv("ALSOFT_DRIVERS") ? getenv("ALSOFT_DRIVERS") : "";
    Cvar_Set("s_dv_wavefile", "late.wav");
    Cvar_Set("s_dv_rate", "250000");
    std::string out = Start();
    std::string wav = tree.Path("user/late.wav");
    EXPECT_NE(out.find("DVsnd: writing the output to " + wav + " (250000 Hz)\n"), std::string::npos) << out;
    // The configuration carries the requested 250000, although the device that is really open
    // still runs at 48000.
    EXPECT_NE(tree.ReadFile("user/late.wav.alsoft.ini").find("frequency=250000\n"), std::string::npos);
    EXPECT_STREQ(getenv("ALSOFT_CONF"), (wav + ".alsoft.ini").c_str());
    EXPECT_STREQ(getenv("ALSOFT_DRIVERS"), "wave");
    // OpenAL read its configuration at its first use in this process: the output stays.
    EXPECT_NE(out.find("device \"No Output\", 48000 Hz"), std::string::npos) << out;

    Restart();  // a start without capture puts the environment back
    Cvar_Set("s_dv_wavefile", "");
    Start();
    EXPECT_EQ(getenv("ALSOFT_CONF"), nullptr);
    // The driver choice must be back to what it was before the capture, including the case where
    // it was not set.
    EXPECT_EQ(getenv("ALSOFT_DRIVERS") ? getenv("ALSOFT_DRIVERS") : "", drivers);
}

TEST_F(SndModule, ClearingTheCaptureNameEndsCaptureAtTheNextLoadAndKeepsTheFile)
{
    std::string drivers = getenv("ALSOFT_DRIVERS") ? getenv("ALSOFT_DRIVERS") : "";
    Cvar_Set("s_dv_wavefile", "first.wav");
    std::string out = Start();
    // Whether capture can begin depends on OpenAL being loaded fresh by this module, which fails
    // if an earlier test in the same process left it loaded. The test is then skipped rather than
    // failed.
    if (out.find("device \"Wave File Writer\"") == std::string::npos)
        GTEST_SKIP() << "OpenAL stayed loaded in this process: capture cannot start here";
    host.api.Update(nullptr, nullptr, nullptr, nullptr);
    // Unloading closes the device, so the file is complete when it is read.
    host.Unload();
    std::string captured = tree.ReadFile("user/first.wav");
    // 44 bytes is the size of a plain wave header, the least that a finished file holds.
    ASSERT_GE(captured.size(), 44u);

    Cvar_Set("s_dv_wavefile", "");
    ASSERT_EQ(host.Load(), "");
    out = Start();
    EXPECT_NE(out.find("device \"No Output\""), std::string::npos) << out;
    EXPECT_EQ(getenv("ALSOFT_CONF"), nullptr);
    EXPECT_EQ(getenv("ALSOFT_DRIVERS") ? getenv("ALSOFT_DRIVERS") : "", drivers);
    host.Unload();
    // Read again after a whole start and unload without capture: the earlier file must be
    // unchanged byte for byte.
    EXPECT_EQ(tree.ReadFile("user/first.wav"), captured);
}

TEST_F(SndModule, CommandsComeAndGoWithTheModuleAndABadProcessingTypeDrops)
{
    Start();
    // These are registered by Init and removed by Shutdown, which the second half of the test
    // checks.
    for (const char *c : {"play", "stopsound", "soundlist", "s_dv_levels", "soundinfo", "forcesong",
                          "snd_eaxenvironment", "snd_eaxparams"})
        EXPECT_TRUE(Cmd_Exists(c)) << c;
    std::string usage = Run("snd_eaxenvironment");
    EXPECT_EQ(usage.rfind("reverb: Generic (default)\n  gain 0.316 hf 0.891 decay 1.49s ", 0), 0u) << usage;
    EXPECT_NE(usage.find("\nusage: snd_eaxenvironment <0..25> (DVsnd: needs s_dv_reverb 1)\n"), std::string::npos);
    // Type 3 is out of range and raises a drop error while the module runs. With sound off, the
    // same call is ignored.
    EXPECT_EQ(ExpectDrop([&] { host.api.SetSoundProcType(3); }), 1);
    // 258 has the low byte 2, so it is accepted without an error, and the type reported below is
    // still 0.
    host.api.SetSoundProcType(2 + 256);  // only the low byte counts: 2 changes nothing
    EXPECT_NE(Run("soundinfo").find("processing type 0 (gain 1.00)"), std::string::npos);
    host.api.SetSoundProcType(1);
    EXPECT_NE(Run("soundinfo").find("processing type 1 (gain 0.30)"), std::string::npos);

    host.api.Shutdown();
    EXPECT_FALSE(Cmd_Exists("soundinfo"));
    EXPECT_FALSE(Cmd_Exists("snd_eaxparams"));
    Start();  // starts again from clean state
    EXPECT_TRUE(Cmd_Exists("soundinfo"));
    // Type 1 was set before the shutdown, so seeing 0 here shows that the type does not carry over
    // to the next start.
    EXPECT_NE(Run("soundinfo").find("processing type 0 (gain 1.00)"), std::string::npos);
}

TEST_F(SndModule, MixTraceFollowsTheQuittingFlagAndTheClientState)
{
    Start();
    // The value 8 turns on the mix trace, which prints a line when the mute or client state
    // changes.
    Cvar_Set("s_dv_debug", "8");
    EXPECT_NE(Update().find("] mix on, client not active (state 0)\n"), std::string::npos);
    EXPECT_EQ(Update(), "");  // printed on changes only
    host.status->quitting = 1;
    EXPECT_NE(Update().find("] mix muted, client not active (state 0)\n"), std::string::npos);
    host.status->quitting = 0;
    // The state and the soundActive flag are both set before the update, so a single line reports
    // the client as active. SOUND_STATE_ACTIVE prints as 8.
    host.status->state = SOUND_STATE_ACTIVE;
    host.block->soundActive = 1;
    EXPECT_NE(Update().find("] mix on, client active (state 8)\n"), std::string::npos);
    // Taking the record away is allowed. The trace then shows state -1 and the client counts as
    // not active.
    host.api.SetSoundStruct(nullptr);
    EXPECT_NE(Update().find("] mix on, client not active (state -1)\n"), std::string::npos);
}

TEST_F(SndModule, RegisteredSoundsAreListedAndPlayOnTheModulesVoices)
{
    WavSpec spec;
    // 22050 samples at 22050 Hz last one second, long enough for the voices to be still playing
    // when they are counted below. At two bytes a sample they take the 44100 bytes that the list
    // shows.
    spec.samples = ToneSamples(22050);
    tree.WriteFile("base/sound/misc/menu1.wav", BuildWav(spec));
    tree.WriteFile("base/sound/speech/hello.adp", BuildAdp(22050, ToneSamples(22050)));
    Start();
    host.api.BeginRegistration();
    SoundHandle menu = host.api.RegisterSound("misc/menu1.wav");
    EXPECT_NE(menu, SOUND_HANDLE_NONE);
    host.api.EndRegistration();
    // Case and backslashes do not matter in a lookup, so this finds the sound registered above and
    // not a second copy.
    EXPECT_EQ(host.api.FindName("MISC\\Menu1.wav", 0), menu);
    // The sound was not registered before. Playing it loads it, which is why it appears in the
    // list and occupies the first voice.
    EXPECT_EQ(Run("play speech/hello.adp"), "");
    EXPECT_EQ(Run("soundlist"), " (16b 22050 Hz)  44100 : misc/menu1.wav\n (16b 22050 Hz)  44024 : speech/hello.adp\n"
                                "Total resident: 88124\n");  // ADPCM: 2 × 11029 − 46 samples
    float origin[3] = {100, 0, 0};
    host.api.StartSound(origin, 3, 1, menu, 1.0f, 1.0f, 0.0f);
    EXPECT_NE(Run("soundinfo").find("; 2 voices playing"), std::string::npos);
    // Freeing a sound also stops the voice that plays it, and the voice started by the play
    // command goes on.
    host.api.FreeSound(menu);
    EXPECT_NE(Run("soundinfo").find("; 1 voices playing"), std::string::npos);
    Run("stopsound");
    EXPECT_NE(Run("soundinfo").find("; 0 voices playing"), std::string::npos);
}

// ---- capture: OpenAL reads its configuration once per process, so this runs in a fresh one.

static const char CAPTURE_CHILD[] = "DV_SND_CAPTURE_CHILD";

// Reads four bytes, lowest first: 80 BB 00 00 in hex gives 0xBB80 = 48000. The uint8_t casts stop
// a char above 127 from spreading its sign, and the wider cast keeps the top byte out of the sign
// bit. The caller must make sure that at + 3 is inside the string.
static uint32_t Le32(const std::string &s, size_t at)
{
    return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}
static uint16_t Le16(const std::string &s, size_t at)
{
    return (uint16_t)((uint8_t)s[at] | (uint8_t)s[at + 1] << 8);
}

// Checks a captured file's format (stereo 16-bit at 48000 Hz) and whether it holds the tone.
static bool HoldsTone(const std::string &data)
{
    EXPECT_GT(data.size(), 44u);
    // The expectation above records the failure but does not stop, so this return keeps the reads
    // below away from a short file.
    if (data.size() <= 44)
        return false;
    EXPECT_EQ(data.substr(0, 4), "RIFF");
    EXPECT_EQ(data.substr(8, 4), "WAVE");
    size_t at = 12;
    bool sawFormat = false, sawTone = false;
    // Walks the chunks by their lengths and assumes no fixed place for the samples. The condition
    // guarantees that an id and a length can be read.
    while (at + 8 <= data.size()) {
        std::string id = data.substr(at, 4);
        uint32_t len = Le32(data, at + 4);
        size_t body = at + 8;
        if (id == "fmt ") {
            sawFormat = true;
            EXPECT_EQ(Le16(data, body + 2), 2);         // channels
            EXPECT_EQ(Le32(data, body + 4), 48000u);    // rate
            EXPECT_EQ(Le16(data, body + 14), 16);       // bits
        } else if (id == "data") {
            // Bounded by the file as well as by the chunk, in case the length in the header is
            // larger than what was written.
            for (size_t i = body; i + 1 < data.size() && i < body + len; i += 2)
                sawTone |= std::abs((int16_t)Le16(data, i)) > 1000;
        }
        // Chunks start at even offsets, so an odd length is followed by a padding byte: a length
        // of 5 moves on by 8 + 5 + 1 = 14.
        at = body + len + (len & 1);
    }
    EXPECT_TRUE(sawFormat);
    return sawTone;
}

// Runs the mixer until its writer thread has put a tenth of a second into the file (or a
// generous minute passes), however slowly a loaded machine schedules that thread.
static void PlayTone(SndHost &host, const std::string &wav)
{
    // A frame of two 16-bit channels takes 4 bytes, so a tenth of a second is 19200 bytes, or
    // 19244 with the header.
    static const long TENTH = 44 + 48000 * 4 / 10;
    for (int i = 0; i < 6000; i++) {
        host.api.Update(nullptr, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        struct stat st;
        // The first 30 rounds never end the loop, so the mixer gets about 0.3 s even if the file
        // grows quickly. The limit of 6000 rounds of 10 ms is the minute. Running out is not
        // reported here and shows up in the caller's checks.
        if (i >= 30 && stat(wav.c_str(), &st) == 0 && st.st_size >= TENTH)
            break;
    }
}

TEST_F(SndModule, CaptureChildWritesTheTestTone)
{
    if (!getenv(CAPTURE_CHILD))
        GTEST_SKIP() << "run by CaptureWritesAWaveFileInAFreshProcess";
    // The backslash is taken as a path separator, so the file lands in the caps directory made
    // below.
    Cvar_Set("s_dv_wavefile", "caps\\mix.wav");
    Cvar_Set("s_testsound", "1");
    tree.MakeDir("user/caps");
    std::string out = Start();
    std::string wav = tree.Path("user/caps/mix.wav");
    EXPECT_NE(out.find("DVsnd: writing the output to " + wav + " (48000 Hz)\n"), std::string::npos) << out;
    // Compares the whole configuration file, so an added or reordered setting shows up here too.
    EXPECT_EQ(tree.ReadFile("user/caps/mix.wav.alsoft.ini"),
              "[general]\ndrivers=wave\nfrequency=48000\nchannels=stereo\nsample-type=int16\ndither=false\n"
              "[wave]\nfile=" + wav + "\n");
    PlayTone(host, wav);
    host.Unload();  // closing the device finishes the file
    std::string first = tree.ReadFile("user/caps/mix.wav");
    EXPECT_TRUE(HoldsTone(first));

    // A sound restart (the module unloaded and started again) keeps what was captured: the
    // output goes on in a numbered file beside it, silent this time.
    Cvar_Set("s_testsound", "0");
    ASSERT_EQ(host.Load(), "");
    out = Start();
    std::string next = tree.Path("user/caps/mix-1.wav");
    EXPECT_NE(out.find("DVsnd: " + wav + " holds an earlier capture, the output goes to " + next + "\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("DVsnd: writing the output to " + next + " (48000 Hz)\n"), std::string::npos) << out;
    PlayTone(host, next);
    host.Unload();
    // The second capture must not have touched the first file.
    EXPECT_EQ(tree.ReadFile("user/caps/mix.wav"), first);
    // A silent capture still has to pass the format checks inside HoldsTone, so the false result
    // means a valid file without the tone.
    EXPECT_FALSE(HoldsTone(tree.ReadFile("user/caps/mix-1.wav")));

    Cvar_Set("s_testsound", "1");  // a second restart takes the next free number
    // The module was unloaded to finish the previous file, so it must be loaded again before
    // Start.
    ASSERT_EQ(host.Load(), "");
    out = Start();
    EXPECT_NE(out.find("the output goes to " + tree.Path("user/caps/mix-2.wav") + "\n"), std::string::npos) << out;
    PlayTone(host, tree.Path("user/caps/mix-2.wav"));
    host.Unload();
    EXPECT_TRUE(HoldsTone(tree.ReadFile("user/caps/mix-2.wav")));
    EXPECT_EQ(tree.ReadFile("user/caps/mix.wav"), first);
}

TEST(SndCapture, CaptureWritesAWaveFileInAFreshProcess)
{
    setenv(CAPTURE_CHILD, "1", 1);
    // Runs this same test program again with a filter for the child test alone. The new process
    // inherits the variable and has not used OpenAL yet.
    ProcessResult r = RunProcess("/proc/self/exe", {"--gtest_filter=SndModule.CaptureChildWritesTheTestTone"}, ".");
    // Removed again, so that the child test skips itself if it runs later in this process.
    unsetenv(CAPTURE_CHILD);
    EXPECT_EQ(r.status, 0) << r.output;
    // The exit status is not enough: a run that skips its test, or whose filter matches none, also
    // ends with 0. The output has to show one test passed and none skipped.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << r.output;
}
