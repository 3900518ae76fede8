// The sound module's device attributes and capture names, tested on the module's own code.
#include <gtest/gtest.h>

#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <map>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/exports.h"
#include "core/files/files.h"
#include "core/shared.h"
#include "sound/snd_local.h"
#include "support/fs_fixture.h"

// The module calls each engine function through a slot of the engine's own type: a function
// pointer converts to no other type.
#define SLOT_TAKES(name) [[maybe_unused]] static constexpr decltype(SndEngine::name) slot_##name = &name
// Checks the module's engine slots at compile time, then its device attributes, voices, capture
// paths and capture configuration at run time. The slot lines run nothing: a changed engine
// signature stops the build here. The tests set cvars and rebuild the attribute list to see the
// effect, and only one of them opens a device.
SLOT_TAKES(Com_Printf);
SLOT_TAKES(Com_Error);
SLOT_TAKES(Cvar_Get);
SLOT_TAKES(Cmd_AddCommand);
SLOT_TAKES(Cmd_RemoveCommand);
SLOT_TAKES(Cmd_Argc);
SLOT_TAKES(Cmd_Argv);
SLOT_TAKES(FS_LoadFile);
SLOT_TAKES(FS_FreeFile);
SLOT_TAKES(Com_DPrintf);
SLOT_TAKES(FS_FOpenFile);
SLOT_TAKES(FS_FCloseFile);
SLOT_TAKES(irand);
SLOT_TAKES(CL_GetEntitySoundOrigin);

class SndDevice : public FsFixture {
protected:
    SndDevice() : FsFixture("snd") {}
    void SetUp() override
    {
        FsFixture::SetUp();
        // Emptied first so nothing from an earlier test remains; the two slots must be filled
        // before S_InitCvars, because the module reaches the engine through them.
        snd_engine = SndEngine{};
        snd_engine.Com_Printf = Com_Printf;
        snd_engine.Cvar_Get = Cvar_Get;
        S_InitCvars();
    }
    void TearDown() override
    {
        // Closes the device while the cvars and engine slots still exist. It also runs when no
        // device was opened or the test has already closed it.
        S_CloseDevice();
        s_cvar = SndCvars{};
        snd_engine = SndEngine{};
        FsFixture::TearDown();
    }
    // Turns the flat key, value list into a map. The count n leaves out the closing 0, so it must
    // be even and below 32. Indexing the map with an absent key yields 0, so absence has to be
    // tested with count().
    std::map<int, int> Attributes(void)
    {
        int attrs[32];
        int n = S_BuildDeviceAttributes(attrs, 32);
        EXPECT_EQ(n % 2, 0);
        EXPECT_EQ(attrs[n], 0);
        std::map<int, int> out;
        for (int i = 0; i + 1 < n; i += 2)
            out[attrs[i]] = attrs[i + 1];
        return out;
    }
};

TEST_F(SndDevice, RateAndRefreshOutsideTheirRangesFallBack)
{
    // Each setting falls back on its own: 192000 with 19.9 keeps the rate and resets only the
    // refresh to 100. Accepted fractions are cut, not rounded, so 44100.7 gives 44100.
    struct Case {
        const char *rate, *refresh;
        int frequency, refreshHz;
    } cases[] = {
        {"4000", "10", 48000, 100},       {"96000", "1000", 96000, 1000}, {"250000", "1001", 48000, 100},
        {"8000", "20", 8000, 20},         {"192000", "19.9", 192000, 100}, {"44100.7", "60.5", 44100, 60},
        {"nonsense", "-5", 48000, 100},
    };
    for (const Case &c : cases) {
        Cvar_Set("s_dv_rate", c.rate);
        Cvar_Set("s_dv_refresh", c.refresh);
        std::map<int, int> a = Attributes();
        EXPECT_EQ(a[ALC_FREQUENCY], c.frequency) << c.rate;
        EXPECT_EQ(a[ALC_REFRESH], c.refreshHz) << c.refresh;
        EXPECT_EQ(a[ALC_MONO_SOURCES], 80);
        EXPECT_EQ(a[ALC_STEREO_SOURCES], 16);
        EXPECT_EQ(a.count(ALC_HRTF_SOFT), 0u);  // asked only of an open device that has it
    }
    Cvar_Set("s_dv_limiter", "0");
    EXPECT_EQ(Attributes()[ALC_OUTPUT_LIMITER_SOFT], 0);
    Cvar_Set("s_dv_limiter", "2");
    EXPECT_EQ(Attributes()[ALC_OUTPUT_LIMITER_SOFT], 1);
}

TEST_F(SndDevice, OpenDeviceAddsHrtfAndOneAuxiliarySend)
{
    ASSERT_TRUE(S_OpenDevice(""));
    ASSERT_NE(S_VoiceSource(0), 0u);
    ASSERT_NE(S_VoiceSource(63), 0u);
    // Voices run from 0 to 63; an index past the end gives 0, which is no OpenAL source.
    EXPECT_EQ(S_VoiceSource(64), 0u);
    // The map orders these keys by pointer, so the cases run in no fixed order; each sets its own
    // value first.
    for (auto [value, expected] : std::map<const char *, int>{{"-1", ALC_DONT_CARE_SOFT}, {"0", ALC_FALSE}, {"1", ALC_TRUE}}) {
        Cvar_Set("s_dv_hrtf", value);
        EXPECT_EQ(Attributes()[ALC_HRTF_SOFT], expected) << value;
    }
    EXPECT_EQ(Attributes()[ALC_MAX_AUXILIARY_SENDS], 1);
    S_CloseDevice();
    EXPECT_EQ(S_VoiceSource(0), 0u);
}

TEST_F(SndDevice, CapturePathsStayBelowTheUserDirectory)
{
    char out[SND_MAX_PATH];
    // Backslashes become slashes, and two dots matter only as a whole path component, so "a..b"
    // passes.
    struct Accepted {
        const char *name, *path;
    } accepted[] = {
        {"mix.wav", "user/mix.wav"},
        {"out\\mix.wav", "user/out/mix.wav"},
        {"a..b/mix..wav", "user/a..b/mix..wav"},
        {"./mix.wav", "user/./mix.wav"},
    };
    for (const Accepted &a : accepted) {
        ASSERT_TRUE(S_CapturePath("user", a.name, out, sizeof(out))) << a.name;
        EXPECT_STREQ(out, a.path);
    }
    for (const char *name : {"", "/mix.wav", "\\mix.wav", "C:\\out\\mix.wav", "z:mix.wav", "..", "../mix.wav",
                             "a/..", "a\\..\\..\\mix.wav", "tab\there.wav", "del\x7f.wav"})
        EXPECT_FALSE(S_CapturePath("user", name, out, sizeof(out))) << name;
    std::string longest(SND_MAX_PATH - 6, 'a');  // "user/" + name + terminator
    EXPECT_TRUE(S_CapturePath("user", longest.c_str(), out, sizeof(out)));
    // One byte too many is refused, not cut short.
    longest += 'a';
    EXPECT_FALSE(S_CapturePath("user", longest.c_str(), out, sizeof(out)));
}

TEST_F(SndDevice, CaptureConfigurationNamesTheBackEndRateAndFile)
{
    char text[512];
    // The rate is written as given: 250000 stays here, though the device attributes replace it
    // with 48000.
    S_CaptureConfigText(text, sizeof(text), 250000, "user/out/mix.wav");
    EXPECT_STREQ(text, "[general]\ndrivers=wave\nfrequency=250000\nchannels=stereo\nsample-type=int16\n"
                       "dither=false\n[wave]\nfile=user/out/mix.wav\n");
}
