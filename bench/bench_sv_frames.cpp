// Client frames: building and writing the frames of 32 clients in a map with 1000 entities, the
// work of one 100 ms game frame; reported per client frame.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "server/sv_ents.h"
#include "server/sv_local.h"
#include "tools/writers/bsp_builder.h"

namespace {

// Measures building and delta-writing client frames against a generated level held entirely in
// memory. Constructing Level starts the subsystems, loads the map, and points the global server
// state at entities and clients stored in its own vectors. The benchmark loop then moves some
// entities, advances sv.frameNum, and for each client builds a frame, writes it into a shared
// buffer and stores the frame number in lastFrame, which the next pass starts from.
const int CLIENTS = 32;
const int ENTITIES = 1000;

// Raw pointers lead into edicts and clients, so neither vector may be resized, nor the object
// copied, once the constructor has run.
struct Level {
    std::vector<GameEntity> edicts;
    std::vector<GameClient> clients;
    GameExports ge{};
    std::mt19937 rng{77};

    // Needs the collision map loaded first, because area and cluster come from the leaf that holds
    // the random origin.
    void Place(GameEntity &ent, int number)
    {
        std::uniform_real_distribution<float> pos(64, 4000), height(16, 400);
        ent.inuse = 1;
        ent.s.number = number;
        ent.s.origin[0] = pos(rng);
        ent.s.origin[1] = pos(rng);
        ent.s.origin[2] = height(rng);
        int leaf = CM_PointLeaf(ent.s.origin);
        ent.areaNum = CM_LeafArea(leaf);
        ent.clusterCount = 1;
        ent.clusterNums[0] = CM_LeafCluster(leaf);
    }

    Level()
    {
        Cmd_Init();
        Cvar_Init();
        Netchan_Init();
        SV_Init();
        bsp::Spec spec = bsp::Scatter(400, 1234);
        spec.visibility = true;
        std::string map = bsp::Build(spec);
        unsigned sum;
        CM_LoadMapFromMemory("maps/bench.bsp", map.data(), (int)map.size(), &sum);
        // One extra slot: entity numbers run from 1 to 1000 and slot 0 stays empty.
        edicts.assign(ENTITIES + 1, GameEntity{});
        clients.assign(CLIENTS, GameClient{});
        ge.edicts = edicts.data();
        ge.edict_size = sizeof(GameEntity);
        ge.num_edicts = ge.max_edicts = ENTITIES + 1;
        SV_SetGameExportsForTest(&ge);
        svs.initialized = 1;
        svs.clientCount = CLIENTS;
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * CLIENTS);
        svs.entityRingSize = CLIENTS * ENTITY_RING_PER_CLIENT;
        svs.entityRing = (EntityState *)Z_MallocInternal(sizeof(EntityState) * svs.entityRingSize);
        sv.state = SS_GAME;
        for (int e = 1; e <= ENTITIES; e++) {
            GameEntity &ent = edicts[e];
            Place(ent, e);
            // Yields 1 to 200, so no entity gets model index 0; e = 200 wraps back to 1.
            ent.s.modelIndex = 1 + e % 200;
            ent.s.skin = e % 7;
            ent.s.effects = e % 3 ? 0 : 0x40;
            ent.s.packedSolid = 0x101010;
            if (e % 10 == 0)
                ent.s.sound = 5;
        }
        for (int i = 0; i < CLIENTS; i++) {
            ServerClient *cl = &svs.clients[i];
            Netchan_Setup(NS_SERVER, &cl->netchan, NetAddress{}, i);
            cl->state = CS_SPAWNED;
            cl->lastFrame = -1;
            edicts[i + 1].client = &clients[i];
            // Eighths of a unit: the largest coordinate, 4000, becomes 32000 and still fits an
            // int16_t.
            for (int k = 0; k < 3; k++)
                clients[i].ps.pmOrigin[k] = (int16_t)(edicts[i + 1].s.origin[k] * 8);
        }
    }
};

// One game frame: a tenth of the entities move, then every client's frame is built and written
// as a delta against the one before.
void BM_ClientFrames(benchmark::State &state)
{
    // Static, so setup runs once even when the library calls this function several times to settle
    // the iteration count.
    static Level level;
    static uint8_t data[MAX_MSGLEN];
    std::uniform_int_distribution<int> pick(1, ENTITIES);
    for (auto _ : state) {
        // Picks 100 numbers with repeats, so an entity drawn twice moves 8 units.
        for (int n = 0; n < ENTITIES / 10; n++)
            level.edicts[pick(level.rng)].s.origin[0] += 4;
        sv.frameNum++;
        for (int i = 0; i < CLIENTS; i++) {
            ServerClient *cl = &svs.clients[i];
            SV_BuildClientFrame(cl);
            SizeBuf msg;
            SZ_Init(&msg, data, 1400 - 16);
            msg.allowoverflow = 1;
            SV_WriteFrameToClient(cl, &msg);
            benchmark::DoNotOptimize(msg.cursize);
            cl->lastFrame = sv.frameNum;
        }
    }
    // The inverted rate is time per client frame: an iteration of 3.2 ms over 32 clients shows as
    // 100 microseconds.
    state.counters["per_client_frame"] =
        benchmark::Counter(CLIENTS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClientFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
