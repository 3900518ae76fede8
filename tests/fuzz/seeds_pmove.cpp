// Seeds of fuzz_pmove: standing, falling, swimming, stuck and flying players with a few commands.
#include <cstring>

#include "core/movement/pmove.h"
#include "fuzz/seeds.h"

namespace {

// Lays out one seed as raw bytes: a player state, a command, two floats, three single bytes, then
// further copies of the same command. The structs are copied as they lie in memory, so a change to
// their fields moves everything behind them.
std::string Seed(int type, int x, int y, int z, int vz, int flags, int fm, int um, int msec, int moreCmds)
{
    PmState s{};
    s.pm_type = type;
    s.origin[0] = (int16_t)(x * 8);
    s.origin[1] = (int16_t)(y * 8);
    // Positions are stored in eighths of a unit, and z gets one eighth more: 24 becomes 193, or
    // 24.125. Values must stay below 4096, since 4096 * 8 no longer fits 16 bits.
    s.origin[2] = (int16_t)(z * 8 + 1);
    s.velocity[2] = (int16_t)(vz * 8);
    s.pm_flags = (uint8_t)flags;
    s.gravity = 800;
    UserCmd cmd{};
    cmd.msec = (uint8_t)msec;
    cmd.buttons = 32;
    cmd.forwardMove = (int16_t)fm;
    cmd.upMove = (int16_t)um;
    cmd.angles[1] = 4096;
    float slow = 0, scale = 1;
    std::string out((const char *)&s, sizeof(s));
    out.append((const char *)&cmd, sizeof(cmd));
    out.append((const char *)&slow, sizeof(slow));
    out.append((const char *)&scale, sizeof(scale));
    out += '\1';
    out += '\0';
    out += '\xff';
    // The command is already in the seed once, so a count of 3 gives four in all.
    for (int i = 0; i < moreCmds; i++)
        out.append((const char *)&cmd, sizeof(cmd));
    return out;
}

}  // namespace

DV_FUZZ_SEEDS(pmove)
{
    return std::vector<std::string>{
        Seed(0, 128, 128, 24, 0, 4, 200, 0, 16, 3),
        Seed(0, 100, 128, 80, -450, 0, 200, 200, 45, 4),
        Seed(0, 32, 128, 24, 0, 4, 200, 200, 30, 2),     // in the water
        Seed(0, 32, 230, 24, 0, 4, 200, 200, 16, 8),     // at the ladder
        Seed(0, 200, 128, 30, 0, 0, 200, 0, 16, 2),      // inside the stairs
        Seed(2, 240, 128, 64, 0, 0, 200, 100, 50, 2),
        Seed(3, 128, 128, 24, 100, 0, 200, 0, 16, 1),
        Seed(0, 4000, -4000, 4000, 4000, 8, 32767, -32768, 255, 2),
    };
}
