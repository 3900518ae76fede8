// The sample's sounds, synthesised: footsteps, a weapon, a pickup, the spinner's hum and the rooms'
// ambience as WAV files, and a calm and an action piece of music (IMA ADPCM) with their set.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sample.h"
#include "tools/writers/sndset_builder.h"
#include "tools/writers/wav_builder.h"

namespace sample {
namespace {

const int RATE = 22050;
const int MUSIC_RATE = 11025;
const double PI = 3.14159265358979323846;

// A deterministic noise source, the same on every run.
struct Noise {
    uint32_t state = 0x2545F491u;
    double Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double)(state & 0xFFFF) / 32768.0 - 1.0;
    }
};

std::vector<int16_t> Synth(double seconds, int rate, const std::function<double(double t, Noise &)> &f)
{
    Noise noise;
    std::vector<int16_t> out((size_t)(seconds * rate));
    for (size_t i = 0; i < out.size(); i++) {
        double v = f((double)i / rate, noise);
        v = v > 1 ? 1 : v < -1 ? -1 : v;
        out[i] = (int16_t)std::lrint(v * 30000);
    }
    return out;
}

std::string Wav(const std::vector<int16_t> &samples, int rate = RATE)
{
    WavSpec spec;
    spec.rate = rate;
    spec.samples = samples;
    return BuildWav(spec);
}

// A short thud: low-passed noise under a fast decay; tone sets the pitch of the two footsteps.
std::string Footstep(double tone)
{
    double low = 0;
    return Wav(Synth(0.16, RATE, [&](double t, Noise &n) {
        low += (n.Next() - low) * 0.15;
        return (low * 2.5 + 0.3 * std::sin(2 * PI * tone * t)) * std::exp(-t * 30);
    }));
}

// The weapon: a crack of noise and a falling tone.
std::string Shot()
{
    return Wav(Synth(0.45, RATE, [](double t, Noise &n) {
        double crack = n.Next() * std::exp(-t * 18);
        double boom = std::sin(2 * PI * (180 - 120 * t) * t) * std::exp(-t * 7);
        return 0.7 * crack + 0.5 * boom;
    }));
}

// The pickup: two rising notes.
std::string Pickup()
{
    return Wav(Synth(0.3, RATE, [](double t, Noise &) {
        double f = t < 0.12 ? 660 : 990;
        return 0.6 * std::sin(2 * PI * f * t) * std::exp(-std::fmod(t, 0.12) * 12);
    }));
}

// Loops: whole periods of every partial in one second, so the end meets the start.
std::string Hum()
{
    return Wav(Synth(1.0, RATE, [](double t, Noise &) {
        return 0.35 * std::sin(2 * PI * 110 * t) + 0.15 * std::sin(2 * PI * 220 * t) + 0.08 * std::sin(2 * PI * 331 * t);
    }));
}

std::string RoomTone()
{
    double low = 0;
    return Wav(Synth(2.0, RATE, [&](double t, Noise &n) {
        low += (n.Next() - low) * 0.02;
        return low * 1.5 + 0.05 * std::sin(2 * PI * 50 * t);
    }));
}

std::string Drip()
{
    return Wav(Synth(0.2, RATE, [](double t, Noise &) {
        return 0.5 * std::sin(2 * PI * (1400 - 2500 * t) * t) * std::exp(-t * 25);
    }));
}

// A piece of music: a repeating figure of notes (semitones above base) over a drone.
std::vector<int16_t> Tune(const std::vector<int> &notes, double base, double beat, double pan)
{
    double length = beat * (double)notes.size() * 2;
    return Synth(length, MUSIC_RATE, [&](double t, Noise &) {
        size_t step = (size_t)(t / beat) % notes.size();
        double f = base * std::pow(2.0, notes[step] / 12.0), in = std::fmod(t, beat);
        double note = std::sin(2 * PI * f * t) * std::exp(-in * 3);
        double drone = std::sin(2 * PI * base / 2 * t);
        return 0.3 * note * pan + 0.15 * drone;
    });
}

void AddMusic(Files &files)
{
    struct Piece {
        const char *name;
        int type;  // 2 calm, 3 action
        std::vector<int> notes;
        double base, beat;
    } pieces[] = {
        {"sample_calm", 2, {0, 4, 7, 12, 7, 4}, 220, 0.5},
        {"sample_action", 3, {0, 3, 0, 5, 0, 7, 6, 5}, 165, 0.2},
    };
    std::vector<MusicPieceSpec> set;
    for (const Piece &p : pieces) {
        MusicPieceSpec spec;
        spec.left = std::string("music/") + p.name + "_l.adp";
        spec.right = std::string("music/") + p.name + "_r.adp";
        spec.type = p.type;
        files.push_back({spec.left, BuildAdp(MUSIC_RATE, Tune(p.notes, p.base, p.beat, 1.0))});
        files.push_back({spec.right, BuildAdp(MUSIC_RATE, Tune(p.notes, p.base, p.beat, 0.6))});
        set.push_back(spec);
    }
    files.push_back({"sound/music/sample.dms", BuildMusicSet(set)});
}

}  // namespace

void AddSounds(Files &files)
{
    files.push_back({"sound/player/dv_step1.wav", Footstep(90)});
    files.push_back({"sound/player/dv_step2.wav", Footstep(120)});
    files.push_back({"sound/weapons/dv_shot.wav", Shot()});
    files.push_back({"sound/items/dv_pickup.wav", Pickup()});
    files.push_back({"sound/ambient/dv_hum.wav", Hum()});
    files.push_back({"sound/ambient/dv_room.wav", RoomTone()});
    files.push_back({"sound/ambient/dv_drip.wav", Drip()});
    AddMusic(files);
}

}  // namespace sample
