// Seeds of fuzz_ambient: a set file with every kind of set, and one cut short.
#include "tools/writers/sndset_builder.h"
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(ambient)
{
    AmbientFileSpec spec;
    spec.waves = {"amb/wind.wav", "amb/drip.wav", "amb/bird.wav"};
    AmbientSetSpec wind;
    wind.name = "wind";
    wind.loopWave = 0;
    wind.shots = {1, 2};
    wind.minVolume = 100;
    wind.maxVolume = 200;
    AmbientSetSpec point = wind;
    point.name = "fountain";
    point.radius = 300;
    spec.general = {AmbientSetSpec{}, wind};
    spec.local = {point};
    spec.triggered = {wind};
    std::string whole = BuildAmbientFile(spec);
    AmbientFileSpec empty;
    empty.generalCount = empty.localCount = empty.triggeredCount = 255;
    return {whole, whole.substr(0, whole.size() - 3), BuildAmbientFile(empty)};
}
