// Packets through the connection layer's reader: a run of datagrams fed to one channel, whose
// answers go out on the loopback queue and are read back, so state carries from packet to packet.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/net/netchan.h"

// Input: one byte choosing the channel's side (bit 0) and maximum packet length (bit 1), then
// datagrams as a 16-bit little-endian length and that many bytes.
static char printed[4096];
static void Discard(int, char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size)
{
    static NetChan *chan = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // notices would drown the run
        Netchan_Init();
        return new NetChan;
    }();
    if (size < 1)
        return 0;
    net_maxPacketLength = (in[0] & 2) ? MAX_MSGLEN : NETCHAN_DEFAULT_PACKET;
    Netchan_Setup(in[0] & 1, chan, NetAddress{}, 0);
    static uint8_t reply[MAX_MSGLEN];
    SizeBuf back;
    SZ_Init(&back, reply, sizeof(reply));
    NetAddress from;

    size_t pos = 1;
    while (pos + 2 <= size) {
        size_t len = in[pos] | in[pos + 1] << 8;
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        std::vector<uint8_t> packet(in + pos, in + pos + len);  // exact size: over-reads are caught
        pos += len;
        SizeBuf msg;
        SZ_Init(&msg, packet.data(), (int)packet.size());
        msg.cursize = (int)packet.size();
        if (!Netchan_Process(chan, &msg))
            continue;
        // Echo what follows the header as reliable and unreliable data, as a game would answer.
        int rest = msg.cursize - msg.readcount, half = rest / 2;
        if (half <= chan->message.maxsize)  // larger would be a caller's fault, not the packet's
            SZ_Write(&chan->message, packet.data() + msg.readcount, half);
        Netchan_Transmit(chan, rest - half, packet.data() + msg.readcount + half);
        while (NET_GetPacket(1 - chan->sock, &from, &back)) {
        }
    }
    net_maxPacketLength = NETCHAN_DEFAULT_PACKET;
    return 0;
}
