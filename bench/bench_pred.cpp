// Prediction: 255 unacknowledged commands replayed on a generated map whose frame holds 64
// solid entities (16 brush models, 48 boxes), timed against the same commands moved against
// the world alone in the same run; the ratio is the counter "ratio_to_world".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "client/cl_parse.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "bench_engine.h"
#include "tools/writers/bsp_builder.h"

// Fakes the client state that CL_PredictMovement reads, then times that call twice per iteration,
// first with the entities in the frame and then with none. The map is loaded by Start, before
// SetFrame looks up its inline models. SetFrame rebuilds the global cl from zero before each timed
// call, so both replays begin from the same state and neither sees what the other left behind. The
// rebuilding falls outside the two measured spans, though the benchmark's own reported time
// includes it.
static const int ACK = 5000;
static const int COMMANDS = 255;
static const int BRUSH_ENTITIES = 16, BOX_ENTITIES = 48;
static const float CENTRE = 2048;
static const float CLEAR = 640;  // half size of the open middle

static void LoadMap(void)
{
    // Scattered blocks, none in the middle where the entities stand.
    bsp::Spec spec = bsp::Scatter(96, 4321);
    // The first six brushes are kept without a test, so this relies on bsp::Scatter putting the
    // room's sides first.
    std::vector<bsp::Brush> kept(spec.world.begin(), spec.world.begin() + 6);  // the room
    for (size_t i = 6; i < spec.world.size(); i++) {
        const bsp::Brush &b = spec.world[i];
        // A block stays if it lies wholly outside the middle on x or on y, where the middle runs
        // from 1408 to 2688. One ending at x = 1400 is kept; one ending at 1410 goes unless y
        // clears it. Height is not looked at.
        if (b.maxs[0] < CENTRE - CLEAR || b.mins[0] > CENTRE + CLEAR || b.maxs[1] < CENTRE - CLEAR ||
            b.mins[1] > CENTRE + CLEAR)
            kept.push_back(b);
    }
    spec.world = kept;
    // These become the inline models "*1" to "*16" that SetFrame asks for, so both loops must use
    // the same count.
    for (int i = 0; i < BRUSH_ENTITIES; i++)
        spec.models.push_back({bsp::Box({-24, -24, -16}, {24, 24, 40})});
    std::string file = bsp::Build(spec);
    unsigned sum = 0;
    CM_LoadMapFromMemory("maps/bench_pred.bsp", file.data(), (int)file.size(), &sum);
}

static void Start(void)
{
    if (!Bench_StartQuietEngine())
        return;
    Cvar_GetInternal("cl_predict", "1", 0);
    Cvar_GetInternal("cl_showmiss", "0", 0);
    Cvar_GetInternal("paused", "0", 0);
    LoadMap();
}

// The frame: the player in the open middle of the map, the entities on rings around it.
static void SetFrame(int protocol)
{
    // Wipes the configstrings, model_clip, commands and earlier prediction results, so whatever is
    // set in cl has to come after this line.
    memset(&cl, 0, sizeof(cl));
    cls.state = ca_active;
    cls.server_protocol = protocol;
    CL_SetTalProtocol(protocol == 33);
    cls.netchan.incoming_acknowledged = ACK;
    cls.netchan.outgoing_sequence = ACK + COMMANDS;
    strcpy(cl.configstrings[CS_MAXCLIENTS], "8");
    cl.frame.valid = 1;
    cl.frame.serverframe = 10;
    PmState &pm = cl.frame.playerstate.pmove;
    // Origins are stored in eighths of a unit: 2048 * 8 = 16384 fits in 16 bits, and the height
    // 24.125 becomes 193.
    pm.origin[0] = pm.origin[1] = (int16_t)(CENTRE * 8);
    pm.origin[2] = (int16_t)(24.125f * 8);
    pm.gravity = 800;
    ClientPlayerState *ps = CL_PlayerStateFrame(cl.frame.serverframe);
    memset(ps, 0, sizeof(*ps));
    ps->valid = 1;
    ps->serverframe = cl.frame.serverframe;
    ps->pmExtra = 255;
    cl.frame.first_entity = 0;
    cl.frame.num_entities = BRUSH_ENTITIES + BOX_ENTITIES;
    for (int i = 0; i < BRUSH_ENTITIES + BOX_ENTITIES; i++) {
        ParseEntity &e = cl_parse_entities[i];
        memset(&e, 0, sizeof(e));
        e.number = i + 2;
        // The radius grows from 96 to 96 + 6 * 63 = 474, which keeps the entities within the 640
        // units that LoadMap cleared.
        float angle = (float)i * 0.7f, radius = 96.0f + 6.0f * (float)i;
        e.origin[0] = CENTRE + radius * cosf(angle);
        e.origin[1] = CENTRE + radius * sinf(angle);
        e.origin[2] = 24;
        if (i < BRUSH_ENTITIES) {
            char name[16];
            snprintf(name, sizeof(name), "*%d", i + 1);
            e.solid = 31;
            e.modelindex = i + 2;
            cl.model_clip[i + 2] = CM_InlineModel(name);
        } else if (protocol == 33) {
            e.solid = 16 | 16 << 8 | 24 << 16 | 160 << 24;  // 32 wide, 24 down, 32 up
        } else {
            // The same box in protocol 34's packing, in steps of 8: 2 * 8 = 16 to each side, 3 * 8
            // = 24 down, 8 * 8 - 32 = 32 up.
            e.solid = 2 | 3 << 5 | 8 << 10;
        }
    }
    for (int s = ACK + 1; s <= ACK + COMMANDS; s++) {
        ClientCmd &c = cl.cmds[s & CL_CMD_MASK];
        memset(&c, 0, sizeof(c));
        c.msec = 16;
        c.forwardmove = 200;
        c.sidemove = (s & 32) ? 60 : 0;
        c.upmove = (s % 61 == 0) ? 200 : 0;
        // The cast wraps the angle: 255 commands turn it by 76500 steps, a little over the full
        // circle of 65536.
        c.angles[1] = (int16_t)(s * 300);  // a slow circle through the rings
    }
}

static void BM_Predict255Commands(benchmark::State &state)
{
    Start();
    int protocol = (int)state.range(0);
    using Clock = std::chrono::steady_clock;
    double ents_s = 0, world_s = 0;
    for (auto _ : state) {
        SetFrame(protocol);
        Clock::time_point t0 = Clock::now();
        CL_PredictMovement();
        Clock::time_point t1 = Clock::now();
        benchmark::DoNotOptimize(cl.predicted_origin);
        SetFrame(protocol);
        // Must follow SetFrame, which sets the count to 64; with 0 the second replay meets the
        // world alone.
        cl.frame.num_entities = 0;
        Clock::time_point t2 = Clock::now();
        CL_PredictMovement();
        Clock::time_point t3 = Clock::now();
        benchmark::DoNotOptimize(cl.predicted_origin);
        ents_s += std::chrono::duration<double>(t1 - t0).count();
        world_s += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["ratio_to_world"] = world_s > 0 ? ents_s / world_s : 0;
    state.counters["entities_us"] = ents_s * 1e6 / (double)state.iterations();
    state.counters["world_us"] = world_s * 1e6 / (double)state.iterations();
}
BENCHMARK(BM_Predict255Commands)->Arg(33)->Arg(34)->Unit(benchmark::kMicrosecond);
