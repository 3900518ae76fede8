// Entity and player-state delta readers over arbitrary packets: a header and its fields, or a
// player-state flag word and its fields, until the message ends; no read may leave the data.
#include <cstdint>
#include <vector>

#include "core/common.h"
#include "core/net/msg.h"
#include "server/sv_delta_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<byte> body(in + 1, in + size);  // exact size: any over-read is caught
    SizeBuf msg;
    SZ_Init(&msg, body.data(), (int)body.size());
    msg.cursize = (int)body.size();
    EntityState state{};
    PlayerState ps{};
    int instance = 0;
    try {
        for (int round = 0; msg.readcount < msg.cursize && round < 256; round++) {
            if (in[0] & 1) {
                if (!Delta_ReadPlayerState(&msg, &ps, &instance))
                    break;
                continue;
            }
            uint32_t bits;
            int number = Delta_ReadEntityBits(&msg, &bits);
            if (!number && !bits)
                break;
            if (!(bits & U_REMOVE))
                Delta_ReadEntity(&msg, &state, number, bits);
        }
    } catch (const ComErrorJump &) {
    }
    return 0;
}
