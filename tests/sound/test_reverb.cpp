// Environmental reverb and the underwater processing, read back from OpenAL's effect and from
// each voice's send and filter.
#include <AL/al.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>

#include "snd_fixture.h"
#include "tools/writers/sndset_builder.h"
#include "tools/writers/wav_builder.h"
#include "support/missing_tool.h"

// Checks which reverb a map gets, how its values reach OpenAL's effect, and what a voice sends to
// that effect. A test names a map through Map, which runs a whole registration and returns the
// text it printed, then reads the effect back with EffectValue or takes the printed parameters.
// Tests of the voices go through Voice, which needs an earlier Map call, because Map registers the
// sound that Voice plays. The effect is read straight after a change, while the voices are read
// after updates. The last test starts the module again with EFX turned off.
static float EffectValue(ALenum param)
{
    auto getf = reinterpret_cast<LPALGETEFFECTF>(alGetProcAddress("alGetEffectf"));
    // Stays -1 when the entry point or the effect is missing. The values compared in these tests
    // are not negative, so such a read fails its check instead of passing by chance.
    float v = -1;
    if (getf && S_ReverbEffect())
        getf(S_ReverbEffect(), param, &v);
    return v;
}

class SndReverb : public SndLevel {
protected:
    void SetUp() override
    {
        SndLevel::SetUp();
        if (!S_ReverbEffect())
            MISSING_TOOL() << "this OpenAL has no EFX reverb";
        WavSpec spec;
        // 22050 samples are one second at the builder's 22050 Hz, long enough to look at the voice
        // while it still plays.
        spec.samples = ToneSamples(22050);
        Write("sound/long.wav", BuildWav(spec));
    }
    // A new level: registration ends with the map's configstring.
    std::string Map(const std::string &name)
    {
        // The name has to be in place before the registration, which picks the reverb from it. The
        // capture starts afterwards, so the returned text holds only what the registration
        // printed.
        host.SetConfigString(36, name);
        PrintCapture out;
        S_BeginRegistration();
        // Registered again for each map, because a registration frees the sounds it did not name.
        // The handle is kept for Voice.
        long_ = S_RegisterSound("long.wav");
        S_EndRegistration();
        return out.text();
    }
    // A sound playing on voice 0 after an update with the client in a level.
    void Voice(unsigned *slot, unsigned *filter)
    {
        // A sound left over from an earlier call is used again. If it has ended, a new one starts
        // and takes the first free voice, which is why the sends are read from voice 0.
        if (!S_BusyChannels()) {
            float origin[3] = {300, 0, 0};
            S_StartSound(origin, 3, 1, long_, 1, 1, 0);
        }
        Active(0);
        Update();
        Update();  // the processing type reaches the voices at the next update
        S_VoiceSends(0, slot, filter);
    }
    SoundHandle long_ = SOUND_HANDLE_NONE;
};

TEST_F(SndReverb, MapsWithoutAFileTakeTheTableOrTheGenericPreset)
{
    const EFXEAXREVERBPROPERTIES hallway = EFX_REVERB_PRESET_HALLWAY;
    const EFXEAXREVERBPROPERTIES generic = EFX_REVERB_PRESET_GENERIC;
    // The table finds the map in upper case here and in lower case further down, so the case of
    // the name does not matter.
    EXPECT_EQ(Map("maps/TSR1.bsp"), "DVsnd: environment map table: EAX environment 12 Hallway\n");
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DENSITY), hallway.flDensity);
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_GAINHF), hallway.flGainHF);
    std::string params = Run("snd_eaxparams");
    // The output is split after its first newline: the first half says where the reverb came from,
    // the second holds the values in use.
    EXPECT_EQ(params.substr(0, params.find('\n') + 1), "reverb: map table: EAX environment 12 Hallway\n");
    EXPECT_EQ(params.substr(params.find('\n') + 1), "  gain 0.316 hf 0.708 decay 1.49s hfratio 0.59 refl "
                                                     "0.246/0.007s late 1.661/0.011s density 0.364\n");

    EXPECT_EQ(Map("maps/other.bsp"), "DVsnd: environment Generic (default)\n");
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DENSITY), generic.flDensity);
    EXPECT_NE(Run("soundinfo").find("reverb: Generic (default)\n  gain "), std::string::npos);
    // With the reverb switched off, soundinfo leaves out the whole reverb line, not just the
    // values.
    Cvar_Set("s_dv_reverb", "0");
    EXPECT_EQ(Run("soundinfo").find("reverb: "), std::string::npos);
}

TEST_F(SndReverb, EalFilesGiveTheirListenerConvertedToEfx)
{
    EaxListenerSpec big;
    big.environment = 30;
    // Density comes from the cube of the size over 16: 2 * 2 * 2 / 16 = 0.5 for this listener, and
    // 27 / 16 = 1.69 for the size of 3 below, which is more than EFX takes.
    big.size = 2.0f;
    big.room = -2000;
    big.decayTime = 3.5f;
    big.flags = 0;
    EaxListenerSpec huge = big;
    huge.environment = 8;
    huge.size = 3.0f;
    std::string shortDenv = EaxListenerBytes(EaxListenerSpec{}).substr(0, 40);
    // The reader has to pass over an unknown chunk and a denv chunk of only 40 bytes before it
    // gets to the full one. The values checked below are those of the third chunk.
    Write("maps/big.eal", BuildEal({{"junk", "odd"}, {"denv", shortDenv}, {"denv", EaxListenerBytes(big)}}));
    Write("maps/huge.eal", BuildEal({{"denv", EaxListenerBytes(huge)}}));
    std::string cut = BuildEal({{"denv", EaxListenerBytes(big)}});
    // One byte short at the end is enough to refuse the file, and the map then falls back to the
    // generic preset.
    Write("maps/cut.eal", cut.substr(0, cut.size() - 1));
    Write("maps/tsr1.eal", BuildEal({{"denv", EaxListenerBytes(huge)}}));

    // A file may carry an environment number past the 26 known ones. It only costs the name,
    // printed as "?", since the values come from the listener's own fields.
    EXPECT_EQ(Map("maps/big.bsp"), "DVsnd: environment maps/big.eal (EAX environment 30 ?)\n");
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DENSITY), 0.5f);
    // Millibels become a linear gain by 10^(mB / 2000), so -2000 gives 10^-1 = 0.1.
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_GAIN), 0.1f);  // -2000 mB
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DECAY_TIME), 3.5f);
    // These two are EFX's own default values, 0.25 s and 5000 Hz.
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_ECHO_TIME), 0.25f);
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_HFREFERENCE), 5000.0f);

    EXPECT_EQ(Map("maps/huge.bsp"), "DVsnd: environment maps/huge.eal (EAX environment 8 Cave)\n");
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DENSITY), 1.0f);  // 27/16, clamped
    EXPECT_EQ(Map("maps/cut.bsp"), "DVsnd: environment Generic (default)\n");
    EXPECT_EQ(Map("maps/tsr1.bsp"), "DVsnd: environment maps/tsr1.eal (EAX environment 8 Cave)\n");  // file first
    // A path through ".." does not take maps/tsr1.eal, though that file exists by now, but the
    // table still knows the map.
    EXPECT_EQ(Map("../maps/tsr1.bsp"), "DVsnd: environment map table: EAX environment 12 Hallway\n");
}

TEST_F(SndReverb, EnvironmentsByNumberStayInRange)
{
    const EFXEAXREVERBPROPERTIES stoneroom = EFX_REVERB_PRESET_STONEROOM;
    PrintCapture out;
    SNDEAX_SetEnvironment(5);
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DECAY_TIME), stoneroom.flDecayTime);
    // 25 is the last number accepted. 26 and -1 are the nearest ones outside, and 99 comes through
    // the console command to show that it has the same check.
    SNDEAX_SetEnvironment(26);
    SNDEAX_SetEnvironment(-1);
    Cmd_ExecuteString("snd_eaxenvironment 99");
    EXPECT_EQ(out.text(), "EAX environment 26 out of range 0..25\nEAX environment -1 out of range 0..25\n"
                          "EAX environment 99 out of range 0..25\n");
    // The refused numbers left the effect as environment 5 had set it.
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DECAY_TIME), stoneroom.flDecayTime);
    // rfind with position 0 can only match at the start, so this compares the first line and
    // ignores the values after it.
    EXPECT_EQ(Run("snd_eaxparams").rfind("reverb: EAX environment 5 StoneRoom\n", 0), 0u);
    Run("snd_eaxenvironment 25");
    EXPECT_EQ(Run("snd_eaxparams").rfind("reverb: EAX environment 25 Psychotic\n", 0), 0u);
}

TEST_F(SndReverb, UnderwaterKeepsItsPresetAcrossMapsAndFiltersEveryVoice)
{
    const EFXEAXREVERBPROPERTIES underwater = EFX_REVERB_PRESET_UNDERWATER;
    const EFXEAXREVERBPROPERTIES hallway = EFX_REVERB_PRESET_HALLWAY;
    Map("maps/other.bsp");
    unsigned slot = 0, filter = 0;
    Voice(&slot, &filter);
    EXPECT_EQ(slot, S_ReverbSlot());
    EXPECT_NE(slot, 0u);
    EXPECT_EQ(filter, 0u);

    S_SetSoundProcType(1);
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DECAY_TIME), underwater.flDecayTime);
    Map("maps/tsr1.bsp");  // the map's reverb waits
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DECAY_TIME), underwater.flDecayTime);
    // The processing type decides what is reported, although the map registered last has a table
    // entry of its own.
    EXPECT_EQ(Run("snd_eaxparams").rfind("reverb: EAX environment 22 Underwater (processing type 1)\n", 0), 0u);
    Voice(&slot, &filter);
    EXPECT_EQ(filter, S_UnderwaterFilter());
    EXPECT_NE(filter, 0u);

    // Leaving the water needs no new registration: the map's reverb was remembered while the
    // underwater preset was in use.
    S_SetSoundProcType(0);
    EXPECT_FLOAT_EQ(EffectValue(AL_EAXREVERB_DENSITY), hallway.flDensity);
    Voice(&slot, &filter);
    EXPECT_EQ(filter, 0u);

    Cvar_Set("s_dv_reverb", "0");  // no send at all
    Voice(&slot, &filter);
    EXPECT_EQ(slot, 0u);
    // Voice is not used for this step, because it calls Active first and would undo the state set
    // here.
    host.status->state = 4;  // sends only while the client is active
    Cvar_Set("s_dv_reverb", "1");
    Update();
    S_VoiceSends(0, &slot, &filter);
    EXPECT_EQ(slot, 0u);
}

// Not a SndReverb test: it runs where OpenAL has no EFX too.
TEST_F(SndLevel, WithoutEfxVoicesPlayDry)
{
    // The module was already started by the fixture. EFX is looked for in S_Init, so the switch
    // has to be set between the shutdown and the new start.
    S_Shutdown();
    S_SetEfxOff(true);
    std::string out;
    {
        PrintCapture print;
        S_Init();
        out = print.text();
    }
    // Put back before the first check, so that a failing one cannot leave EFX off for the tests
    // after this one.
    S_SetEfxOff(false);
    EXPECT_NE(out.find("DVsnd: ALC_EXT_EFX not available, no environmental reverb\n"), std::string::npos) << out;
    EXPECT_EQ(S_ReverbSlot(), 0u);
    EXPECT_EQ(S_UnderwaterFilter(), 0u);
    WavSpec spec;
    spec.samples = ToneSamples(22050);
    Write("sound/long.wav", BuildWav(spec));
    SoundHandle h = S_RegisterSound("long.wav");
    float origin[3] = {300, 0, 0};
    S_StartSound(origin, 3, 1, h, 1, 1, 0);
    S_SetSoundProcType(1);
    Active(0);
    Update();
    Update();
    // Both start at 1, so the zeros below show that S_VoiceSends wrote them.
    unsigned slot = 1, filter = 1;
    S_VoiceSends(0, &slot, &filter);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(filter, 0u);
    // The chosen environment is still tracked without an effect to put it in, and the line marks
    // it as unavailable.
    EXPECT_EQ(Run("snd_eaxparams").rfind("reverb: (unavailable) EAX environment 22 Underwater (processing type 1)\n", 0),
              0u);
    // The map changes while processing type 1 is on. Its table entry only shows once the type goes
    // back to 0, just as with EFX present.
    host.SetConfigString(36, "maps/tsr1.bsp");
    S_BeginRegistration();
    S_EndRegistration();
    S_SetSoundProcType(0);
    EXPECT_EQ(Run("snd_eaxparams").rfind("reverb: (unavailable) map table: EAX environment 12 Hallway\n", 0),
              0u);
}
