// Soak: 32 scripted clients through a shim that drops, duplicates and reorders packets both ways,
// moving and sending reliable commands. Every client must stay connected, every command must
// reach the game once and in order, and the server's zone memory must stay flat.
// DV_SOAK_SECONDS sets the wall-clock length (default 3); a step count derived from it guards
// against a clock that stands still.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "server/sv_harness.h"

namespace {

const int CLIENTS = 32;
const double MAX_STEPS_PER_SECOND = 5000;  // far above any machine's pace (about 150 here)
const int COMMAND_EVERY_STEPS = 3;     // a "say" every 300 ms per client
const int DRAIN_STEPS = 600;           // time to deliver what is still queued at the end
const size_t ZONE_SLACK_BYTES = 256;   // cvar texts may change length; nothing may pile up

std::map<std::string, std::vector<int>> said;  // what the game heard, by player name
int badSays;

void RecordSay(int level, const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    char name[64];
    int n;
    if (sscanf(text, "%63[^:]: %d", name, &n) == 2)
        said[name].push_back(n);
    else if (badSays++ < 3)
        fprintf(stderr, "unexpected broadcast: %s", text);
}

class Soak : public ServerHarness {
protected:
    void SetUp() override
    {
        ServerHarness::SetUp();
        GameImports gi = modtest::Imports();
        gi.bprintf = RecordSay;
        SV_SetGameImportSource(&gi);
        said.clear();
        badSays = 0;
    }
};

TEST_F(Soak, ClientsSurviveALossyLink)
{
    const char *env = getenv("DV_SOAK_SECONDS");
    double seconds = env ? atof(env) : 3.0;
    if (!(seconds > 0))
        seconds = 3.0;
    const long maxSteps = (long)std::min(seconds * MAX_STEPS_PER_SECOND, 5e6) + 1;
    StartGame(CLIENTS);
    std::vector<std::unique_ptr<ScriptedClient>> owned;
    std::vector<ScriptedClient *> clients;
    for (int i = 0; i < CLIENTS; i++) {
        owned.push_back(std::make_unique<ScriptedClient>(1000 + i, "\\name\\p" + std::to_string(i)));
        ASSERT_TRUE(owned.back()->Open(port));
        ShimOptions shim;
        shim.dropPercent = 10;
        shim.duplicatePercent = 5;
        shim.reorderPercent = 10;
        shim.seed = 7 + i;
        owned.back()->SetShim(shim);
        owned.back()->Connect();
        clients.push_back(owned.back().get());
    }
    auto allSpawned = [&] {
        for (int i = 0; i < svs.clientCount; i++)
            if (svs.clients[i].state != CS_SPAWNED)
                return false;
        return true;
    };
    ASSERT_TRUE(StepUntil(clients, allSpawned, 60000));

    for (int i = 0; i < 20; i++)  // settle, then take the zone's measure
        Step(clients);
    int blocksBefore = Z_BlockCount();
    size_t bytesBefore = Z_ByteCount();

    std::vector<int> sent(CLIENTS, 0);
    auto start = std::chrono::steady_clock::now();
    int steps = 0;
    for (; steps < maxSteps; steps++) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            break;
        for (int i = 0; i < CLIENTS; i++) {
            UserCmd move{};
            move.msec = 100;
            move.forwardMove = (int16_t)(((steps / 20 + i) % 3 - 1) * 200);
            move.angles[1] = (int16_t)((steps * 300 + i * 2000) & 0xfff0);
            clients[i]->SetMove(move);
            if ((steps + i) % COMMAND_EVERY_STEPS == 0)
                clients[i]->QueueCommand("say " + std::to_string(sent[i]++));
        }
        Step(clients);
        ASSERT_TRUE(allSpawned()) << "step " << steps;
    }
    ASSERT_TRUE(StepUntil(clients, [&] {
        for (ScriptedClient *c : clients)
            if (!c->CommandsDelivered())
                return false;
        return true;
    }, DRAIN_STEPS * 100));
    for (int i = 0; i < 5; i++)
        Step(clients);

    EXPECT_TRUE(allSpawned());
    EXPECT_EQ(badSays, 0);
    ShimStats total;
    int frames = 0, commands = 0;
    for (int i = 0; i < CLIENTS; i++) {
        const std::vector<int> &heard = said["p" + std::to_string(i)];
        ASSERT_EQ((int)heard.size(), sent[i]) << "client " << i;
        for (int n = 0; n < sent[i]; n++)
            ASSERT_EQ(heard[n], n) << "client " << i;
        EXPECT_NE(clients[i]->state(), ScriptedClient::Dropped);
        EXPECT_GT(clients[i]->framesReceived(), steps / 2) << "client " << i;
        const ShimStats &s = clients[i]->shim();
        total.sent += s.sent;
        total.received += s.received;
        total.dropped += s.dropped;
        total.duplicated += s.duplicated;
        total.reordered += s.reordered;
        frames += clients[i]->framesReceived();
        commands += sent[i];
    }
    EXPECT_EQ(Z_BlockCount(), blocksBefore);
    EXPECT_LE(Z_ByteCount(), bytesBefore + ZONE_SLACK_BYTES);
    fprintf(stderr,
            "soak: %d clients, %d steps (%.1f s of game time); packets sent %d, received %d, lost %d, "
            "duplicated %d, reordered %d; frames %d; reliable commands %d delivered once and in order; "
            "zone %d blocks / %zu bytes before and %d / %zu after\n",
            CLIENTS, steps, steps / 10.0, total.sent, total.received, total.dropped, total.duplicated,
            total.reordered, frames, commands, blocksBefore, bytesBefore, Z_BlockCount(), Z_ByteCount());
}

}  // namespace
