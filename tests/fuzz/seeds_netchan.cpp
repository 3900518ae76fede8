// Seeds for fuzz_netchan: exchanges written by two channels of the connection layer itself.
#include <string>
#include <vector>

#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"
#include "fuzz/seeds.h"

// The packets a channel of one side sends in a short exchange, framed as the target reads them.
static std::string Exchange(int mode, int rounds)
{
    static NetChan sender;
    net_maxPacketLength = (mode & 2) ? MAX_MSGLEN : NETCHAN_DEFAULT_PACKET;
    Netchan_Setup(1 - (mode & 1), &sender, NetAddress{}, 0x1234);  // the peer of the target's side
    std::string out(1, (char)mode);
    static uint8_t buf[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, buf, sizeof(buf));
    NetAddress from;
    for (int i = 0; i < rounds; i++) {
        if (i % 2 == 0)
            MSG_WriteString(&sender.message, "reliable");
        const char unreliable[] = "unreliable";
        Netchan_Transmit(&sender, sizeof(unreliable), (const uint8_t *)unreliable);
        while (NET_GetPacket(mode & 1, &from, &msg)) {
            out += (char)(msg.cursize & 0xff);
            out += (char)(msg.cursize >> 8);
            out.append((const char *)buf, msg.cursize);
        }
    }
    net_maxPacketLength = NETCHAN_DEFAULT_PACKET;
    return out;
}

DV_FUZZ_SEEDS(netchan)
{
    return {Exchange(0, 4), Exchange(1, 4), Exchange(3, 6), std::string("\x01\x09\x00\x01\x00\x00\x80\x00\x00\x00\x80\x34", 12)};
}
