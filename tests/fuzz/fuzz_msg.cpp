// Message readers over arbitrary packets: the first bytes choose the reads, the rest is the message.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/net/msg.h"

static const size_t OPS = 8;

// One schedule byte sets both the reader (op % 12) and, for case 7, the length: 31 picks case 7
// and asks for 31 / 12 = 2 bytes. The largest byte that lands there is 247, so the length stays at
// 20 or below, inside data.
static void ReadOne(SizeBuf *msg, int op)
{
    vec3_t v;
    byte data[64];
    switch (op % 12) {
    case 0: MSG_ReadByte(msg); break;
    case 1: MSG_ReadChar(msg); break;
    case 2: MSG_ReadShort(msg); break;
    case 3: MSG_ReadLong(msg); break;
    case 4: MSG_ReadFloat(msg); break;
    case 5: MSG_ReadString(msg); break;
    case 6: MSG_ReadStringLine(msg); break;
    case 7: MSG_ReadData(msg, data, op / 12 % 64); break;
    case 8: MSG_ReadPos(msg, v); break;
    case 9: MSG_ReadAngle(msg), MSG_ReadAngle16(msg); break;
    case 10: MSG_ReadDir(msg, v); break;
    default: MSG_ReadCoord(msg); break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    if (size < OPS)
        return 0;
    std::vector<byte> body(in + OPS, in + size);  // exact size: any over-read is caught
    SizeBuf msg;
    SZ_Init(&msg, body.data(), (int)body.size());
    // The body is already filled, so its size is set by hand to make all of it readable.
    msg.cursize = (int)body.size();
    try {
        // The test allows readcount equal to cursize, so a read at the very end, or on an empty
        // body, is tried too. The cap of 256 ends runs whose reads don't advance, such as op 7,
        // which asks for 0 bytes.
        for (int round = 0; msg.readcount <= msg.cursize && round < 256; round++)
            ReadOne(&msg, in[round % OPS]);
    } catch (const ComErrorJump &) {
        // a bad direction byte drops the message
    }

    // The second reader starts again at the front of the same body. Its loop doesn't stop at the
    // end: it keeps reading there, and after each read the position must neither pass cursize nor
    // move back.
    ModuleSizeBuf mod;
    ModSZ_Init(&mod, body.data(), (int)body.size());
    mod.cursize = (int)body.size();
    byte data[16];
    for (int round = 0; round < 256; round++) {
        int before = mod.readcount;
        switch (in[round % OPS] % 4) {
        case 0: ModSZ_ReadByte(&mod); break;
        case 1: ModSZ_ReadShort(&mod); break;
        case 2: ModSZ_ReadLong(&mod); break;
        default: ModSZ_ReadData(&mod, data, sizeof(data)); break;
        }
        if (mod.readcount > mod.cursize || mod.readcount < before)
            __builtin_trap();
    }
    return 0;
}
