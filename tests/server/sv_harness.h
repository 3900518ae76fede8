// An in-process server on a UDP socket on 127.0.0.1 with the stand-in game module in a room,
// driven on a simulated clock, for tests that talk to it through scripted clients.
#pragma once
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/com_frame.h"
#include "core/net/net.h"
#include "core/shared.h"
#include "core/zone.h"
#include "modules/module_fixture.h"
#include "server/sv_local.h"
#include "support/process.h"
#include "support/scripted_client.h"

class ServerHarness : public ModuleFixture {
protected:
    void SetUp() override
    {
        ModuleFixture::SetUp();
        Place(BuildDir() + "/gamex86.so", "gamex86.so");
        Place(BuildDir() + "/player.so", "player.so");
        Cvar_Set("developer", "0");
        Netchan_Init();
        SV_Init();
        UseEngineSocketsOnFreePorts("127.0.0.1");
        NET_ConfigureSockets(1);
        port = NET_BoundPort(NS_SERVER, AF_INET);
        ASSERT_NE(port, 0);
        curtime = 0;
    }

    void TearDown() override
    {
        SV_Shutdown("", false);
        NET_Shutdown();
        ModuleFixture::TearDown();
    }

    // What a game start leaves behind: the game module with a spawned room, slots and a level.
    void StartGame(int slots, int deathmatch = 1)
    {
        Cvar_ForceSet("maxclients", std::to_string(slots).c_str());
        Cvar_ForceSet("deathmatch", std::to_string(deathmatch).c_str());
        Cvar_ForceSet("sv_violence", "0");
        LoadRoom();
        SV_InitGameProgs();
        SV_GameExports()->SpawnEntities(
            "room", "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 40\"\n}\n",
            "");
        svs.initialized = 1;
        svs.clientCount = slots;
        svs.clients = (ServerClient *)Z_MallocInternal(sizeof(ServerClient) * slots);
        memset(svs.clients, 0, sizeof(ServerClient) * slots);
        svs.spawnCount = 77;
        sv.state = SS_GAME;
        sv.time = SV_LEVEL_START_MSEC;
        Com_strlcpy(sv.name, "room", sizeof(sv.name));
        Com_strlcpy(sv.configstrings[CS_NAME], "room", sizeof(sv.configstrings[CS_NAME]));
        Com_strlcpy(sv.configstrings[CS_MODELS + 1], "maps/room.bsp", MAX_CONFIGSTRING_CHARS);
        Com_SetServerState(SS_GAME);
    }

    // One step of simulated time: the clients read and send, then the server runs its frame.
    void Step(std::vector<ScriptedClient *> clients, int msec = 100)
    {
        now += msec;
        curtime = now;
        for (ScriptedClient *c : clients)
            c->Step(now);
        SV_Frame(msec * 1000);
    }

    // Steps until the predicate holds or the simulated time runs out.
    template <typename Pred>
    bool StepUntil(std::vector<ScriptedClient *> clients, Pred done, int maxMs = 10000)
    {
        for (int t = 0; t < maxMs; t += 100) {
            if (done())
                return true;
            Step(clients);
        }
        return done();
    }

    int port = 0;
    int now = 0;
};
