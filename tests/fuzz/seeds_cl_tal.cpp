// Seeds for fuzz_cl_tal: a sign-on and two frames as the server's writers produce them.
#include <string>

#include "abi/game.h"
#include "core/net/msg.h"
#include "fuzz/seeds.h"
#include "server/sv_ents.h"

// Each writer is a lambda without captures, so it converts to a plain function pointer. The static
// buffer is reused by every call, which works because the result is copied out before the next
// one, by cursize and not up to the first zero.
static std::string Message(void (*write)(SizeBuf *))
{
    static byte data[4096];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof(data));
    write(&buf);
    return std::string((const char *)data, buf.cursize);
}

static void FrameHeader(SizeBuf *b, int number, int delta)
{
    // Time follows from the number at a tenth of a second a frame, so frame 10 carries 1.0. A
    // delta of -1 means the frame has no older one to build on.
    MSG_WriteByte(b, 23);
    MSG_WriteLong(b, number);
    MSG_WriteLong(b, delta);
    MSG_WriteFloat(b, number * 0.1f);
    MSG_WriteByte(b, 1);
    MSG_WriteByte(b, 0xff);
}

DV_FUZZ_SEEDS(cl_tal)
{
    return {
        Message([](SizeBuf *b) {
            MSG_WriteByte(b, 14);
            MSG_WriteLong(b, 33);
            MSG_WriteLong(b, 3);
            MSG_WriteByte(b, 0);
            MSG_WriteByte(b, 1);
            MSG_WriteString(b, "");
            MSG_WriteShort(b, 0);
            MSG_WriteString(b, "Sample");
            // Index 36 gets a map file and 37 an inline model name; the rest get x and y split by
            // one backslash.
            for (int index : {31, 36, 37, 40, 1160, 1415}) {
                MSG_WriteByte(b, 15);
                MSG_WriteShort(b, index);
                MSG_WriteShort(b, -1);
                MSG_WriteString(b, index == 36 ? "maps/sample.bsp" : index == 37 ? "*1" : "x\\y");
            }
            EntityState s{};
            s.number = 300;
            s.modelIndex = 2;
            s.origin[2] = 24;
            // Too big for 16 bits, as the entity number 300 is too big for 8, so short encodings
            // cannot hold them.
            s.skin = 70000;
            s.events[0] = 3;
            s.effectShorts[0] = 7;
            MSG_WriteByte(b, 16);
            SV_WriteDeltaEntity(nullptr, &s, b, true, true);
            MSG_WriteByte(b, 13);
            MSG_WriteString(b, "precache 3\n");
        }),
        Message([](SizeBuf *b) {
            PlayerState ps{};
            ps.pmOrigin[0] = 80;
            ps.viewAngles[1] = 45;
            ps.stats[2] = 7;
            ps.fov = 90;
            FrameHeader(b, 10, -1);
            // No type byte is written before this call because the writer puts out its own; the
            // entity list below needs its 21 written by hand.
            SV_WritePlayerstateDelta(nullptr, 0, &ps, 5, b);
            MSG_WriteByte(b, 21);
            EntityState e{};
            e.number = 5;
            e.modelIndex = 255;
            e.packedSolid = 0x90201010;
            SV_WriteDeltaEntity(nullptr, &e, b, true, true);
            MSG_WriteShort(b, 0);
            FrameHeader(b, 11, 10);
            // Old and new state are the same object, so this covers a player who did not change
            // since frame 10.
            SV_WritePlayerstateDelta(&ps, 5, &ps, 5, b);
            MSG_WriteByte(b, 21);
            // Removes the entity that frame 10 introduced, so the two frames have to stay in one
            // message and in this order.
            SV_WriteEntityRemoval(b, 5);
            MSG_WriteShort(b, 0);
        }),
        Message([](SizeBuf *b) {
            const uint8_t bytes[] = {1, 24, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 1, 2, 3, 4, 5, 6, 5, 0, 1,
                                     6, 0, 0, 0, 0, 0, 24, 1, 2, 3, 4, 33, 2, 0x81, 0, 1, 7, 38, 40};
            SZ_Write(b, bytes, sizeof(bytes));
        }),
    };
}
