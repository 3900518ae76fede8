// The sound module's update with 1024 looping frame entities (each loop scans the channels),
// beside an update with none; loading a 20-piece music set, beside a copy of its decoded bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "sound/snd_local.h"
#include "tools/writers/pak_builder.h"
#include "tools/writers/sndset_builder.h"
#include "tools/writers/wav_builder.h"
#include <memory>

static const int LOOP_ENTITIES = 1024;
static const int MUSIC_PIECES = 20;
static const int PIECE_SAMPLES = 22050 * 4;  // 4 s per channel

static int Quiet(const char *) { return 1; }

// Builds the files, starts the engine parts and fills the client's records once. Member order
// matters: records keeps raw pointers into the four arrays and blocks above it, so they must be
// constructed first. The destructor's body runs before any member is destroyed, so S_Shutdown
// still finds the records and the temporary tree in place.
struct BenchSound {
    TempTree tree{"dvsnd-bench"};
    // The client's records, as the game program keeps them.
    std::unique_ptr<SoundEntityState[]> ring{new SoundEntityState[SOUND_RING_ENTRIES]()};
    std::unique_ptr<SoundClientBlock> block{new SoundClientBlock()};
    std::unique_ptr<SoundEntityInfo[]> infos{new SoundEntityInfo[SOUND_RING_ENTRIES]()};
    std::unique_ptr<SoundClientStatus> status{new SoundClientStatus()};
    SoundStruct records{ring.get(), block.get(), infos.get(), status.get(), nullptr};

    BenchSound()
    {
        // OpenAL Soft's null driver needs no audio device. The last argument, 0, leaves a value
        // already set in the environment in force.
        setenv("ALSOFT_DRIVERS", "null", 0);
        Com_SetPrintHook(Quiet);
        Cmd_Init();
        Cvar_Init();
        Cbuf_Init();
        WavSpec spec;
        spec.samples = ToneSamples(22050);
        tree.WriteFile("base/sound/amb/hum.wav", BuildWav(spec));
        tree.WriteFile("base/maps/bench.ams", BuildAmbientFile(AmbientFileSpec{}));
        std::vector<MusicPieceSpec> pieces;
        for (int i = 0; i < MUSIC_PIECES; i++) {
            MusicPieceSpec p;
            p.left = "music/p" + std::to_string(i) + "_l.adp";
            p.right = "music/p" + std::to_string(i) + "_r.adp";
            // The types cycle through 1, 2 and 3, so pieces 0 to 3 get 1, 2, 3 and 1.
            p.type = 1 + i % 3;
            std::string adp = BuildAdp(22050, ToneSamples(PIECE_SAMPLES));
            tree.WriteFile("base/" + p.left, adp);
            tree.WriteFile("base/" + p.right, adp);
            pieces.push_back(p);
        }
        tree.WriteFile("base/sound/music/bench.dms", BuildMusicSet(pieces));
        StartFilesystemOn(tree);
        S_SetSoundStruct(&records);
        S_Init();
        status->state = SOUND_STATE_ACTIVE;
        block->soundActive = 1;
        *SoundHandleSlot(block.get(), 5) = S_RegisterSound("amb/hum.wav");
        S_RegisterAmbientSet("maps/bench.ams");  // entity loops play once a set has loaded
        // Each entity names sound slot 5, filled above with the handle of hum.wav, and they stand
        // one unit apart along x, from 100 to 1123.
        for (int i = 0; i < LOOP_ENTITIES; i++) {
            SoundEntityState &e = ring[i];
            e.number = i;
            e.origin[0] = 100.0f + (float)i;
            e.sound = 5;
            e.soundByte = 0xF8;
        }
    }
    ~BenchSound() { S_Shutdown(); }
};

// The first benchmark to call this pays for the setup, outside its timed loop; later ones share
// the same instance, which lives until the program exits.
static BenchSound &Sound()
{
    static BenchSound s;
    return s;
}

static void Update(benchmark::State &state, int entities)
{
    BenchSound &s = Sound();
    // The entities stay in the ring for both benchmarks and only this count differs, so it must be
    // set on every call, or a run would inherit the count of the one before.
    s.block->frameEntityCount = entities;
    float origin[3] = {0, 0, 0}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
    for (auto _ : state)
        S_Update(origin, forward, right, up);
    state.SetItemsProcessed(state.iterations());
}

static void BM_UpdateNoEntities(benchmark::State &state) { Update(state, 0); }
static void BM_UpdateLoopEntities(benchmark::State &state) { Update(state, LOOP_ENTITIES); }
BENCHMARK(BM_UpdateNoEntities);
BENCHMARK(BM_UpdateLoopEntities);

static void BM_LoadMusicSet(benchmark::State &state)
{
    // Called for its setup alone: the set's files and the started sound module must exist before
    // the loop.
    Sound();
    for (auto _ : state)
        S_RegisterMusicSet("bench");
    // Counts decoded bytes, not the size of the .adp files: 20 pieces of 88200 samples, times two
    // channels of two bytes, make 7,056,000 a load. The copy below counts the same, so the two
    // rates compare directly.
    state.SetBytesProcessed(state.iterations() * (int64_t)MUSIC_PIECES * PIECE_SAMPLES * 4);
}
BENCHMARK(BM_LoadMusicSet)->Unit(benchmark::kMillisecond);

// The yardstick: copying the decoded 16-bit stereo bytes a loaded set holds.
static void BM_CopyDecodedMusic(benchmark::State &state)
{
    size_t bytes = (size_t)MUSIC_PIECES * PIECE_SAMPLES * 4;
    // Both buffers are written here, so the timed copies do not pay for first touching their
    // pages.
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_CopyDecodedMusic)->Unit(benchmark::kMillisecond);
