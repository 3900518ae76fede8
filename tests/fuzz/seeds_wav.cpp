// Seeds of fuzz_wav: plain, looping, labelled, 8-bit, stereo and cut WAV files, and ADPCM.
#include "tools/writers/wav_builder.h"
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(wav)
{
    WavSpec plain;
    plain.samples = ToneSamples(400);
    WavSpec looped = plain;
    looped.cuePoint = 100;
    looped.labelLength = 200;
    WavSpec eight = plain;
    eight.bits = 8;
    WavSpec stereo = plain;
    stereo.channels = 2;
    WavSpec cut = plain;
    cut.declaredData = 100000;
    std::string whole = BuildWav(plain);
    return {whole, BuildWav(looped), BuildWav(eight), BuildWav(stereo), BuildWav(cut),
            whole.substr(0, whole.size() / 2), BuildAdp(22050, ToneSamples(300))};
}
