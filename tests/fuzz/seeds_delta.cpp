// Seeds for fuzz_delta: packet entities and player states written by the server's delta writers.
#include <cstring>
#include <string>

#include "core/net/msg.h"
#include "fuzz/seeds.h"
#include "server/sv_ents.h"

// The mode byte goes in front of the written data and tells the target which reader to use: 0 for
// packet entities, 1 for a player state. It is added after the writer has run, so writers see a
// buffer that starts at their own first byte.
static std::string Written(char mode, void (*write)(SizeBuf *))
{
    static byte data[4096];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof(data));
    write(&buf);
    return std::string(1, mode) + std::string((const char *)data, buf.cursize);
}

DV_FUZZ_SEEDS(delta)
{
    return {
        Written(0,
                [](SizeBuf *b) {
                    EntityState s{};
                    s.number = 300;
                    s.origin[0] = 12.5f;
                    s.angles[1] = 90;
                    s.modelIndex = 4;
                    // 70000 needs more than 16 bits and the 300s more than 8, so the wider field
                    // forms get written.
                    s.skin = 70000;
                    s.effects = 300;
                    s.sound = 300;
                    s.events[0] = 3;
                    s.events[1] = 4;
                    s.effectShorts[0] = 7;
                    s.effectShorts[5] = -2;
                    s.packedSolid = 0x202020;
                    SV_WriteDeltaEntity(nullptr, &s, b, true, true);
                    SV_WriteEntityRemoval(b, 12);
                    // A zero entity number ends the list.
                    MSG_WriteShort(b, 0);
                }),
        Written(1,
                [](SizeBuf *b) {
                    PlayerState ps{};
                    ps.pmOrigin[0] = 800;
                    ps.viewOffset[2] = 22;
                    ps.viewAngles[1] = 45;
                    ps.blend[3] = 0.5f;
                    ps.stats[3] = 100;
                    ps.remoteViewActive = 1;
                    ps.cinematicFreeze = 1;
                    SV_WritePlayerstateDelta(nullptr, 0, &ps, 9, b);
                    // Drops the type byte the writer put first. The size is lowered before the
                    // move, so 40 bytes become 39 shifted down by one; the ranges overlap, which
                    // rules out memcpy.
                    memmove(b->data, b->data + 1, (size_t)--b->cursize);  // the reader starts at the flags
                }),
    };
}
