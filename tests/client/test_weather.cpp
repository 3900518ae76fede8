// Weather and battle sounds: the synthesised WAVE files, the delayed booms on the client's
// clock and the rain's loudness under open sky and indoors, against the recording module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/cl_sound.h"
#include "client_helpers.h"
#include "client/client.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"
#include "tools/writers/bsp_builder.h"
#include "support/fs_fixture.h"
#include "support/process.h"

// Tests the generated thunder and rain against a sound module that logs the calls it receives.
// CL_SynthesizeWav is checked on its own by reading the files it makes. For the booms and the rain
// a test sets cvars and cls.realtime, makes the sound call itself and compares the log, so time
// moves only when the test moves it. The checks for an empty log rely on reading it also clearing
// it.
static const std::string record_path = BuildDir() + "/snd_record.so";
// Five seconds of sound, FADE being half a second.
static const int SAMPLES = 110250;
static const int FADE = 11025;

static std::string ModuleLog(void) { return RecordedSoundLog(); }

// The lines of the log that started a sound, without the sound's name (booms pick one at random).
static std::vector<std::string> Starts(const std::string &log)
{
    std::vector<std::string> starts;
    size_t at = 0;
    while ((at = log.find("S_StartSound ", at)) != std::string::npos) {
        // 13 is the length of "S_StartSound " with its space, so the search starts at the name and
        // finds the space after it. "S_StartSound dv/rain.wav ent 3 ch 0" is kept as "ent 3 ch 0".
        size_t name_end = log.find(' ', at + 13);
        size_t end = log.find('\n', at);
        starts.push_back(log.substr(name_end + 1, end - name_end - 1));
        at = end;
    }
    return starts;
}

class Weather : public FsFixture {
protected:
    Weather() : FsFixture("dvweather") {}
    void SetUp() override
    {
        // A function-local static is set up on the first pass only, so the zone is initialised
        // once however many tests run in this process.
        static bool zone = (Z_Init(), true);
        (void)zone;
        FsFixture::SetUp();
        StartFilesystem();
        CL_SetSoundModulePath(record_path.c_str());
        CL_LoadSoundModule();
        memset(&cl, 0, sizeof(cl));
        cl.playernum = 2;
        cls.realtime = 0;
        // Throws away what was logged up to here, so a test starts from an empty log.
        ModuleLog();
    }
    void TearDown() override
    {
        CL_UnloadSoundModule();
        FsFixture::TearDown();
    }
};

struct Wav {
    std::string bytes;
    // Samples follow the 44-byte header, low byte first. The bytes are widened unsigned and the
    // cast to int16_t then restores the sign: 0xFF 0xFF becomes 65535, then -1.
    int Sample(int i) const { return (int16_t)((uint8_t)bytes[44 + 2 * i] | (uint8_t)bytes[45 + 2 * i] << 8); }
    int Peak(int from, int to) const
    {
        int peak = 0;
        for (int i = from; i < to; i++)
            peak = std::max(peak, abs(Sample(i)));
        return peak;
    }
};

TEST_F(Weather, EveryKindIsRepeatableWithItsHeaderPeakAndFades)
{
    std::vector<Wav> waves;
    for (int kind = 0; kind < CL_WAV_KINDS; kind++) {
        std::string a = tree.Path("a" + std::to_string(kind) + ".wav"), b = tree.Path("b" + std::to_string(kind) + ".wav");
        CL_SynthesizeWav(a.c_str(), kind);
        CL_SynthesizeWav(b.c_str(), kind);
        Wav wav{tree.ReadFile("a" + std::to_string(kind) + ".wav")};
        // Sample() does no bounds check, so a short file has to end the test here.
        ASSERT_EQ(wav.bytes.size(), 44u + 2 * SAMPLES) << kind;
        EXPECT_EQ(wav.bytes, tree.ReadFile("b" + std::to_string(kind) + ".wav")) << kind;
        waves.push_back(wav);
    }
    static const unsigned char header[44] = {'R', 'I', 'F', 'F', 0x78, 0x5d, 0x03, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                             16, 0, 0, 0, 1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xac, 0, 0,
                                             2, 0, 16, 0, 'd', 'a', 't', 'a', 0x54, 0x5d, 0x03, 0};
    EXPECT_EQ(waves[0].bytes.substr(0, 44), std::string((const char *)header, 44));
    EXPECT_NE(waves[0].bytes, waves[1].bytes);  // three different thunders
    EXPECT_NE(waves[1].bytes, waves[2].bytes);
    EXPECT_NE(waves[0].bytes, waves[2].bytes);

    for (int kind = 0; kind < CL_WAV_KINDS; kind++) {
        const Wav &w = waves[kind];
        EXPECT_LE(w.Peak(0, SAMPLES), 29490) << kind;
        // Each fades out over its last half second; only the rain fades in.
        for (int i = SAMPLES - FADE; i < SAMPLES; i += 97)
            EXPECT_LE(abs(w.Sample(i)), 29490.0 * (SAMPLES - i) / FADE + 1) << kind << " at " << i;
        // The steps of 97 miss the last sample, so it gets its own check: 29490 * 1 / 11025 + 1 is
        // 3.67, hence at most 3.
        EXPECT_LE(abs(w.Sample(SAMPLES - 1)), 3) << kind;
        if (kind == 6) {
            EXPECT_EQ(w.Sample(0), 0);
            for (int i = 0; i < FADE; i += 97)
                EXPECT_LE(abs(w.Sample(i)), 29490.0 * i / FADE + 1) << "rain at " << i;
        } else {
            EXPECT_EQ(w.Peak(0, SAMPLES), 29490) << kind;  // the loudest lies in no faded part
            EXPECT_GT(w.Peak(0, FADE), 29490 / 4) << kind;
        }
    }

    // An unknown kind or a path that cannot be written writes nothing.
    CL_SynthesizeWav(tree.Path("x.wav").c_str(), 7);
    CL_SynthesizeWav(tree.Path("missing/folder/x.wav").c_str(), 0);
    EXPECT_FALSE(tree.Exists("x.wav"));
    EXPECT_FALSE(tree.Exists("missing/folder/x.wav"));
}

TEST_F(Weather, BoomsArriveAfterTheirDistance)
{
    cls.realtime = 10000;
    Cvar_Set("r_dv_war_boom", "0 0");
    CL_WarBoomSound();  // the value at start is only recorded
    // The value is an id and a distance, and the sound covers 1200 units a second. 2400 takes 2000
    // ms and is due at 12000; 9600, sent at 10100, takes 8000 ms and is due at 18100.
    Cvar_Set("r_dv_war_boom", "6 2400");
    CL_WarBoomSound();
    cls.realtime = 10100;
    Cvar_Set("r_dv_war_boom", "7 9600");
    CL_WarBoomSound();
    EXPECT_EQ(ModuleLog(), "");

    cls.realtime = 11999;
    CL_WarBoomSound();
    EXPECT_EQ(ModuleLog(), "");
    cls.realtime = 12000;
    CL_WarBoomSound();
    // The entity is playernum + 1, and an attenuation of 0 keeps the volume the same at any
    // distance.
    EXPECT_EQ(Starts(ModuleLog()), std::vector<std::string>{"ent 3 ch 0 vol 0.700 attn 0.000 ofs 0.000 following 0 0 0"});
    for (int n = 0; n < 3; n++)
        EXPECT_TRUE(Sys_IsRegularFile((std::string(FS_Gamedir()) + "/sound/dv/boom" + std::to_string(n) + ".wav").c_str()))
            << FS_Gamedir() << " " << n;

    cls.realtime = 18099;
    CL_WarBoomSound();
    EXPECT_EQ(ModuleLog(), "");
    cls.realtime = 18100;
    CL_WarBoomSound();
    EXPECT_EQ(Starts(ModuleLog()), std::vector<std::string>{"ent 3 ch 0 vol 0.300 attn 0.000 ofs 0.000 following 0 0 0"});

    // At most eight wait; one plays per call.
    for (int id = 10; id < 19; id++) {
        // Nine booms are sent at 18100, all due at 19100, so none plays during this loop and the
        // ninth finds the queue full.
        Cvar_Set("r_dv_war_boom", Com_FormatTemp("%d 1200", id));
        CL_WarBoomSound();
    }
    cls.realtime = 19100;
    for (int i = 0; i < 10; i++)
        CL_WarBoomSound();
    EXPECT_EQ(Starts(ModuleLog()).size(), 8u);
}

// A room 256 x 256 x 128; with sky set its walls and ceiling are sky.
static void LoadRoom(bool sky)
{
    bsp::Spec spec = bsp::Room();
    // The floor reaches no higher than z 0, so the test on maxs leaves it out.
    for (bsp::Brush &b : spec.world)
        if (sky && b.maxs[2] > 0)
            b.surfFlags = 0x4;
    std::string file = bsp::Build(spec);
    unsigned sum = 0;
    CM_LoadMapFromMemory(sky ? "maps/sky.bsp" : "maps/room.bsp", file.data(), (int)file.size(), &sum);
}

TEST_F(Weather, RainFollowsTheOpenSkyAndReplays)
{
    Cvar_Set("r_dv_rain_audible", "0");
    CL_RainSound();
    EXPECT_EQ(ModuleLog(), "");
    Cvar_Set("r_dv_rain_audible", "1");
    Cvar_Set("s_dv_rain_volume", "1");
    cl.refdef.view_origin[0] = cl.refdef.view_origin[1] = 128;
    cl.refdef.view_origin[2] = 64;

    LoadRoom(true);
    CL_RainSound();
    EXPECT_EQ(ModuleLog(), "S_RegisterSound dv/rain.wav = 1\n"
                           "S_StartSound dv/rain.wav ent 3 ch 0 vol 1.000 attn 0.000 ofs 0.000 following 0 0 0\n");
    EXPECT_TRUE(Sys_IsRegularFile((std::string(FS_Gamedir()) + "/sound/dv/rain.wav").c_str())) << FS_Gamedir();

    LoadRoom(false);
    // The first start was at 0 and the sound lasts 5000 ms with a 500 ms fade at each end. The
    // next is due at 4500, so its fade in covers the old one's fade out. Going indoors does not
    // restart it.
    cls.realtime = 4499;
    CL_RainSound();
    EXPECT_EQ(ModuleLog(), "");
    cls.realtime = 4500;
    CL_RainSound();
    EXPECT_EQ(Starts(ModuleLog()), std::vector<std::string>{"ent 3 ch 0 vol 0.120 attn 0.000 ofs 0.000 following 0 0 0"});

    // Switched off and on again, it plays at once.
    Cvar_Set("r_dv_rain_audible", "0");
    // This call has to see the cvar at 0, as that is what ends the wait. Otherwise the next start
    // would be due at 9000 and the call at 5000 would stay silent.
    CL_RainSound();
    Cvar_Set("r_dv_rain_audible", "1");
    Cvar_Set("s_dv_rain_volume", "0.5");
    cls.realtime = 5000;
    CL_RainSound();
    // The indoor factor of 0.12 is multiplied by the volume cvar: 0.12 * 0.5 = 0.06.
    EXPECT_EQ(Starts(ModuleLog()), std::vector<std::string>{"ent 3 ch 0 vol 0.060 attn 0.000 ofs 0.000 following 0 0 0"});
}
