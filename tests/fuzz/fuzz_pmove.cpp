// Player movement from arbitrary states and commands (as a client or a game module may send them)
// on a small map with stairs, water and a ladder: no input may crash or reach undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/pmove_harness.h"

using namespace pmtest;

static char printed[4096];
static void Discard(int, char *) {}
static void Ignore(void *, const char *) {}

// Input layout: state (28 bytes), command (24), slow factor, model scale (floats), snap flag,
// caller flags, scale byte, then further 24-byte commands for chunked moves.
static const size_t HEADER = sizeof(PmState) + sizeof(UserCmd) + 2 * sizeof(float) + 3;
// Later commands only repeat what the first few reach; more would only slow the search down.
static const int MAX_COMMANDS = 8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);
        bsp::Spec spec = bsp::Steps();
        spec.world.push_back(bsp::Box({16, 16, 0}, {48, 240, 40}, 32));
        spec.world.push_back(bsp::Box({16, 240, 0}, {48, 256, 128}, 1 | PM_CONTENTS_LADDER));
        LoadMap(spec);
        return true;
    }();
    (void)once;
    if (size < HEADER)
        return 0;
    PmoveState pm = Player(0, 0, 0);
    pm.print = Ignore;
    pm.debug = 1;
    size_t at = 0;
    std::memcpy(&pm.s, data + at, sizeof(pm.s));
    at += sizeof(pm.s);
    std::memcpy(&pm.cmd, data + at, sizeof(pm.cmd));
    at += sizeof(pm.cmd);
    std::memcpy(&pm.slowFactor, data + at, sizeof(float));
    at += sizeof(float);
    std::memcpy(&pm.modelScale, data + at, sizeof(float));
    at += sizeof(float);
    pm.snapInitial = data[at++] & 1;
    int callerFlags = data[at++];
    int scale = data[at++];

    Pmove34State pm34 = Player34(0, 0, 0);
    pm34.s = pm.s;
    std::memcpy(&pm34.cmd, &pm.cmd, sizeof(pm34.cmd));
    pm34.snapinitial = pm.snapInitial;

    Pmove_Context(&pm);
    Pmove_Global(&pm34);
    for (int n = 0; n < MAX_COMMANDS && at + sizeof(UserCmd) <= size; n++, at += sizeof(UserCmd)) {
        UserCmd cmd;
        std::memcpy(&cmd, data + at, sizeof(cmd));
        Pmove_Chunked(&pm, &cmd, callerFlags, scale);
        std::memcpy(&pm34.cmd, &cmd, sizeof(pm34.cmd));
        Pmove_Global(&pm34);
    }
    return 0;
}
