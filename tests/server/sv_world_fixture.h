// A running level for the sending and frame tests: three rooms in a row whose clusters see only
// their own room and hear the next, a table of game entities, client slots and the entity ring.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/com_frame.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "server/sv_delta_table.h"
#include "server/sv_ents.h"
#include "server/sv_local.h"
#include "server/sv_send.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"

namespace svtest {

using Bytes = std::vector<uint8_t>;

// Splits the rooms along x at 264 and 520, so the centres RoomPoint gives (128, 400 and 672) fall
// in rooms 0, 1 and 2. A point exactly on a limit counts as the higher room: 264 is room 1.
inline int RoomOf(float x) { return x < 264 ? 0 : (x < 520 ? 1 : 2); }

// Room centres at floor height + 32.
inline void RoomPoint(int room, vec3_t out, float dy = 0)
{
    out[0] = 128.0f + 272.0f * room;
    out[1] = 128 + dy;
    out[2] = 32;
}

// SetUp builds the map and an empty entity table, then a test calls StartGame, and only then
// Client, which indexes the slots StartGame allocates. Client and PlaceInRoom both go through
// Place, so each entity's area and cluster come from the loaded map.
class World : public testing::Test {
protected:
    static const int kEntities = MAX_EDICTS;

    static void SetUpTestSuite()
    {
        // The static local runs Cmd_Init once per process, although googletest calls this for each
        // suite built on the fixture.
        static bool once = [] {
            Cmd_Init();
            return true;
        }();
        (void)once;
    }

    void SetUp() override
    {
        Cvar_Init();
        Netchan_Init();
        SV_Init();
        bsp::Spec spec = bsp::ThreeRooms();
        // Each cluster is reduced to the room its middle lies in. Row 0 (sight) needs the same
        // room; the other row (hearing) allows a distance of one, so 0 hears 1, but 0 and 2
        // neither see nor hear each other.
        spec.sees = [](const bsp::Bounds &a, const bsp::Bounds &b, int row) {
            int ra = RoomOf((a.mins[0] + a.maxs[0]) / 2), rb = RoomOf((b.mins[0] + b.maxs[0]) / 2);
            return row == 0 ? ra == rb : (ra - rb <= 1 && rb - ra <= 1);
        };
        std::string map = bsp::Build(spec);
        unsigned sum;
        CM_LoadMapFromMemory("maps/rooms.bsp", map.data(), (int)map.size(), &sum);
        // Both area portals are opened, so that areas do not cut off what the cluster rows allow.
        CM_SetAreaPortalState(0, 1);
        CM_SetAreaPortalState(1, 1);
        // The table has its full size from the start because ge.edicts and the tests keep raw
        // pointers into it; resizing it later would leave them dangling.
        edicts.assign(kEntities, GameEntity{});
        // Client indexes this by slot, so slots passed to it must stay within 0 to 7.
        gclients.assign(8, GameClient{});
        ge.apiversion = GAME_API_VERSION;
        ge.edicts = edicts.data();
        ge.edict_size = sizeof(GameEntity);
        ge.num_edicts = 1;
        ge.max_edicts = kEntities;
        SV_SetGameExportsForTest(&ge);
    }

    void TearDown() override
    {
        // The game table is taken away before the shutdown: SetUp fills in only its version and
        // entity fields, no functions to call.
        SV_SetGameExportsForTest(nullptr);
        SV_Shutdown("", false);
        unsigned sum;
        CM_LoadMap("", 0, &sum);
        Cvar_Shutdown();
    }

    // A small ringPerClient gives a test a short entity ring: 2 slots at 16 make 32 states.
    void StartGame(int slots, int ringPerClient = ENTITY_RING_PER_CLIENT)
    {
        svs.initialized = 1;
        svs.clientCount = slots;
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * slots);
        svs.entityRingSize = slots * ringPerClient;
        svs.entityRing = (EntityState *)Z_MallocInternal(sizeof(EntityState) * svs.entityRingSize);
        sv.state = SS_GAME;
        sv.frameNum = 1;
        SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));
        // Entity 0 is the world and slot n owns entity n + 1, so 4 slots need at least 5 entities.
        if (ge.num_edicts < slots + 1)
            ge.num_edicts = slots + 1;
    }

    // A client in the room; its entity stands there with its eye 0 units above the origin.
    ServerClient *Client(int slot, int state, int room, float dy = 0, bool loopback = true)
    {
        ServerClient *cl = &svs.clients[slot];
        NetAddress adr{};
        if (!loopback) {
            adr.type = NA_IP;
            adr.ip[0] = 127;
            adr.ip[3] = 1;
            adr.port = 27910;
        }
        // Clients that are not loopback all share one address and port; the qport, 0x102 for slot
        // 2, is what differs.
        Netchan_Setup(NS_SERVER, &cl->netchan, adr, 0x100 + slot);
        SZ_Init(&cl->datagram, cl->datagramBuf, sizeof(cl->datagramBuf));
        // Must follow SZ_Init, which resets the buffer's fields.
        cl->datagram.allowoverflow = 1;
        cl->state = state;
        cl->rate = RATE_DEFAULT;
        // -1 stands for no frame acknowledged yet, so there is none to send a delta from.
        cl->lastFrame = -1;
        snprintf(cl->name, sizeof(cl->name), "player%d", slot);
        vec3_t p;
        RoomPoint(room, p, dy);
        GameEntity *ent = Place(slot + 1, p);
        ent->client = &gclients[slot];
        // Player origins are fixed point in eighths of a unit: x 672 in room 2 is stored as 5376.
        for (int i = 0; i < 3; i++)
            gclients[slot].ps.pmOrigin[i] = (int16_t)(p[i] * 8);
        // An entity with no model, effect, sound or event is left out of frames, so the player
        // gets a model.
        ent->s.modelIndex = 1;
        return cl;
    }

    // An entity in use at the point, linked as the world would link a point entity.
    GameEntity *Place(int number, const vec3_t origin)
    {
        GameEntity *ent = &edicts[number];
        ent->inuse = 1;
        ent->s.number = number;
        for (int i = 0; i < 3; i++)
            ent->s.origin[i] = origin[i];
        // The entity is linked through the single leaf its origin lies in, with no regard to its
        // size.
        int leaf = CM_PointLeaf(origin);
        ent->areaNum = CM_LeafArea(leaf);
        ent->clusterCount = 1;
        ent->clusterNums[0] = CM_LeafCluster(leaf);
        // The count only grows: placing entity 12 makes it at least 13, and the unused numbers
        // between stay not in use.
        if (number >= ge.num_edicts)
            ge.num_edicts = number + 1;
        return ent;
    }

    GameEntity *PlaceInRoom(int number, int room, float dy = 0)
    {
        vec3_t p;
        RoomPoint(room, p, dy);
        return Place(number, p);
    }

    static Bytes Contents(const SizeBuf &sb) { return Bytes(sb.data, sb.data + sb.cursize); }

    std::vector<GameEntity> edicts;
    std::vector<GameClient> gclients;
    GameExports ge{};
};

}  // namespace svtest
