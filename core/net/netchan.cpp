// The connection layer: packet header, the reliable block's retransmission, out-of-band text.
#include "core/net/netchan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/com_frame.h"
#include "core/common.h"
#include "core/cvar.h"

int net_maxPacketLength = NETCHAN_DEFAULT_PACKET;

// Random bits from the system; false when none can be had.
static bool Netchan_RandomBits(uint32_t *out)
{
    ssize_t n;
    do
        n = getrandom(out, sizeof(*out), GRND_NONBLOCK);
    while (n < 0 && errno == EINTR);
    if (n == (ssize_t)sizeof(*out))
        return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    do
        n = read(fd, out, sizeof(*out));
    while (n < 0 && errno == EINTR);
    close(fd);
    return n == (ssize_t)sizeof(*out);
}

static uint32_t Netchan_Fnv(uint32_t hash, const void *data, size_t length)
{
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ ((const unsigned char *)data)[i]) * 16777619u;
    return hash;
}

// A number every process of this machine's boot and process namespace shares, and other machines
// and containers do not: the boot's id and the namespace's inode. False when /proc has neither.
static bool Netchan_MachineSeed(uint32_t *out)
{
    uint32_t hash = 2166136261u;
    bool any = false;
    char boot[64];
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, boot, sizeof(boot));
        close(fd);
        if (n > 0) {
            hash = Netchan_Fnv(hash, boot, (size_t)n);
            any = true;
        }
    }
    struct stat ns;
    if (stat("/proc/self/ns/pid", &ns) == 0) {
        hash = Netchan_Fnv(hash, &ns.st_ino, sizeof(ns.st_ino));
        any = true;
    }
    *out = hash;
    return any;
}

// The default qport tells apart the clients of one address (on one machine, or behind one NAT):
// two programs started in the same second must not share it, or the server takes the second for
// the first coming back and refuses it while the first plays. The process id's low 16 bits,
// stirred by an odd factor (which keeps two ids apart), differ between the programs running at
// once on one machine; the seed sets machines and containers apart, or else random bits do.
static int Netchan_DefaultQport(void)
{
    uint32_t seed;
    if (!Netchan_MachineSeed(&seed) && !Netchan_RandomBits(&seed))
        seed = (uint32_t)time(nullptr);
    return (int)(((uint32_t)getpid() * 0x9e3779b1u ^ seed) & 0xffff);
}

static void Netchan_RefreshGoodbye(const NetChan *chan);

void Netchan_Init(void)
{
    char port[16];
    snprintf(port, sizeof(port), "%i", Netchan_DefaultQport());
    Cvar_GetInternal("showpackets", "0", 0);
    Cvar_GetInternal("showdrop", "0", 0);
    Cvar_GetInternal("qport", port, CVAR_NOSET);
}

// Looked up on each use rather than kept: the cvar list may be freed and rebuilt (tests, tools),
// and a channel may run before the start-up registered them.
static float Netchan_Var(const char *name)
{
    Cvar *var = Cvar_FindVar(name);
    if (!var) {
        Netchan_Init();
        var = Cvar_FindVar(name);
    }
    return var ? var->value : 0;
}

// Only the low 16 bits travel; a value no int can hold (set on the command line) sends 0
// rather than converting undefinedly.
static int Netchan_Qport(void)
{
    float v = Netchan_Var("qport");
    return v > -1e9f && v < 1e9f ? (int)v : 0;
}

// The engine-wide maximum, kept within the buffers it sizes.
static int Netchan_MaxPacket(void)
{
    if (net_maxPacketLength > MAX_MSGLEN)
        return MAX_MSGLEN;
    return net_maxPacketLength < NETCHAN_HEADER_CLIENT + 16 ? NETCHAN_HEADER_CLIENT + 16 : net_maxPacketLength;
}

void Netchan_Setup(int sock, NetChan *chan, NetAddress adr, int port)
{
    memset(chan, 0, sizeof(*chan));
    chan->sock = sock;
    chan->remote_address = adr;
    chan->qport = port;
    chan->last_received = curtime;
    chan->outgoing_sequence = 1;
    SZ_Init(&chan->message, chan->message_buf, Netchan_MaxPacket() - 16);
    chan->message.allowoverflow = 1;
    Netchan_RefreshGoodbye(chan);
}

// The block in flight is due again once the peer has accepted a later packet without taking it.
static bool Netchan_NeedReliable(const NetChan *chan)
{
    if (chan->incoming_acknowledged > chan->last_reliable_sequence &&
        chan->incoming_reliable_acknowledged != chan->reliable_sequence)
        return true;
    return !chan->reliable_length && chan->message.cursize;
}

void Netchan_Transmit(NetChan *chan, int length, const uint8_t *data)
{
    if (chan->message.overflowed || chan->message.cursize > NETCHAN_MAX_RELIABLE) {
        // Told once: the owner drops the link, and a late call must not print a line a frame.
        if (!chan->fatal_error)
            Com_Printf("%s:Outgoing message overflow\n", NET_AddressToString(chan->remote_address));
        chan->fatal_error = 1;
        return;
    }
    if (length < 0 || !data)
        length = 0;

    bool send_reliable = Netchan_NeedReliable(chan);
    if (!chan->reliable_length && chan->message.cursize) {
        memcpy(chan->reliable_buf, chan->message.data, chan->message.cursize);
        chan->reliable_length = chan->message.cursize;
        chan->message.cursize = 0;
        chan->reliable_sequence ^= 1;
    }

    // The packet buffer holds the largest maximum: a block queued while the maximum was 16384
    // must still go out after the server lowered it, or the channel could never deliver it.
    uint8_t send_buf[MAX_MSGLEN];
    SizeBuf send;
    SZ_Init(&send, send_buf, sizeof(send_buf));
    uint32_t w1 = ((uint32_t)chan->outgoing_sequence & ~NETCHAN_RELIABLE_BIT) | ((uint32_t)send_reliable << 31);
    uint32_t w2 = ((uint32_t)chan->incoming_sequence & ~NETCHAN_RELIABLE_BIT) |
                  ((uint32_t)chan->incoming_reliable_sequence << 31);
    chan->outgoing_sequence++;
    chan->last_sent = curtime;
    MSG_WriteLong(&send, (int32_t)w1);
    MSG_WriteLong(&send, (int32_t)w2);
    if (chan->sock == NS_CLIENT)
        MSG_WriteShort(&send, Netchan_Qport());
    if (send_reliable) {
        SZ_Write(&send, chan->reliable_buf, chan->reliable_length);
        chan->last_reliable_sequence = chan->outgoing_sequence;
    }

    if (length > 0) {
        if (Netchan_MaxPacket() - send.cursize >= length)
            SZ_Write(&send, data, length);
        else
            Com_Printf("Netchan_Transmit: dumped unreliable\n");
    }

    NET_SendPacket(chan->sock, send.cursize, send.data, chan->remote_address);
    Netchan_RefreshGoodbye(chan);

    if (Netchan_Var("showpackets")) {
        if (send_reliable)
            Com_Printf("send %4i : s=%i reliable=%i ack=%i rack=%i\n", send.cursize, chan->outgoing_sequence - 1,
                       chan->reliable_sequence, chan->incoming_sequence, chan->incoming_reliable_sequence);
        else
            Com_Printf("send %4i : s=%i ack=%i rack=%i\n", send.cursize, chan->outgoing_sequence - 1,
                       chan->incoming_sequence, chan->incoming_reliable_sequence);
    }
}

int Netchan_Process(NetChan *chan, SizeBuf *msg)
{
    // A runt would read as sequence 0x7fffffff and wedge the channel: every later packet old.
    int header = chan->sock == NS_SERVER ? NETCHAN_HEADER_CLIENT : NETCHAN_HEADER_SERVER;
    if (msg->cursize < header) {
        Com_DPrintf("%s:Runt packet of %i bytes\n", NET_AddressToString(chan->remote_address), msg->cursize);
        return 0;
    }
    MSG_BeginReading(msg);
    uint32_t sequence = (uint32_t)MSG_ReadLong(msg);
    uint32_t sequence_ack = (uint32_t)MSG_ReadLong(msg);
    if (chan->sock == NS_SERVER)
        MSG_ReadShort(msg);  // the qport: the server matched it before handing the packet here

    int reliable_message = sequence >> 31;
    int reliable_ack = sequence_ack >> 31;
    sequence &= ~NETCHAN_RELIABLE_BIT;
    sequence_ack &= ~NETCHAN_RELIABLE_BIT;

    if (Netchan_Var("showpackets")) {
        if (reliable_message)
            Com_Printf("recv %4i : s=%i reliable=%i ack=%i rack=%i\n", msg->cursize, (int)sequence,
                       chan->incoming_reliable_sequence ^ 1, (int)sequence_ack, reliable_ack);
        else
            Com_Printf("recv %4i : s=%i ack=%i rack=%i\n", msg->cursize, (int)sequence, (int)sequence_ack,
                       reliable_ack);
    }

    if ((int)sequence <= chan->incoming_sequence) {
        if (Netchan_Var("showdrop"))
            Com_Printf("%s:Out of order packet %i at %i\n", NET_AddressToString(chan->remote_address), (int)sequence,
                       chan->incoming_sequence);
        return 0;
    }

    // Nobody loses this many packets in a row and still holds the connection: a packet that far
    // ahead is forged or garbage, and taking it would make every real packet after it old.
    if ((int)sequence - chan->incoming_sequence > NETCHAN_MAX_SEQUENCE_JUMP) {
        if (Netchan_Var("showdrop"))
            Com_Printf("%s:Packet %i too far ahead of %i\n", NET_AddressToString(chan->remote_address), (int)sequence,
                       chan->incoming_sequence);
        return 0;
    }

    chan->dropped = (int)sequence - (chan->incoming_sequence + 1);
    if (chan->dropped > 0 && Netchan_Var("showdrop"))
        Com_Printf("%s:Dropped %i packets at %i\n", NET_AddressToString(chan->remote_address), chan->dropped,
                   (int)sequence);

    if (reliable_ack == chan->reliable_sequence)
        chan->reliable_length = 0;  // the peer took the block in flight

    chan->incoming_sequence = (int)sequence;
    chan->incoming_acknowledged = (int)sequence_ack;
    chan->incoming_reliable_acknowledged = reliable_ack;
    if (reliable_message)
        chan->incoming_reliable_sequence ^= 1;
    chan->last_received = curtime;
    Netchan_RefreshGoodbye(chan);
    return 1;
}

void Netchan_OutOfBandPrint(int sock, NetAddress adr, const char *format, ...)
{
    char text[NETCHAN_OOB_TEXT];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
        return;
    if (n >= (int)sizeof(text))
        n = sizeof(text) - 1;  // cut to what one datagram carries

    uint8_t packet[NETCHAN_OOB_PACKET];
    memset(packet, 0xff, 4);
    memcpy(packet + 4, text, n);
    NET_SendPacket(sock, 4 + n, packet, adr);
}

// ---------------------------------------------------------------- the goodbye kept ready

namespace {

struct Goodbye {
    int fd;
    sockaddr_storage to;
    socklen_t to_length;
    int length;  // of each datagram
    uint8_t packets[NETCHAN_GOODBYE_REPEATS][NETCHAN_HEADER_CLIENT + NETCHAN_GOODBYE_DATA];
};

// Two copies: a refresh writes the one not published, so a crash that interrupts it (or runs on
// another thread) sends the last whole one.
Goodbye goodbyes[2];
std::atomic<int> goodbye_ready{-1};
std::atomic<bool> goodbye_sent{false};
const NetChan *goodbye_chan;
uint8_t goodbye_data[NETCHAN_GOODBYE_DATA];
int goodbye_data_length;

// The system address of a remote peer as NET_SendPacket finds it; false for loopback.
bool GoodbyeAddress(const NetAddress &a, Goodbye *g)
{
    memset(&g->to, 0, sizeof(g->to));
    if (a.type == NA_IP || (a.type == NA_IP6 && NET_IsMappedIPv4(a.ip))) {
        sockaddr_in *sin = (sockaddr_in *)&g->to;
        sin->sin_family = AF_INET;
        sin->sin_port = a.port;
        memcpy(&sin->sin_addr, a.type == NA_IP ? a.ip : a.ip + 12, 4);
        g->to_length = sizeof(*sin);
        g->fd = NET_Socket(NS_CLIENT, AF_INET);
        return g->fd > 0;
    }
    if (a.type == NA_IP6) {
        sockaddr_in6 *sin6 = (sockaddr_in6 *)&g->to;
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = a.port;
        sin6->sin6_scope_id = a.scope;
        memcpy(&sin6->sin6_addr, a.ip, 16);
        g->to_length = sizeof(*sin6);
        g->fd = NET_Socket(NS_CLIENT, AF_INET6);
        return g->fd > 0;
    }
    return false;
}

void PutLong(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

}  // namespace

// Each datagram is what Netchan_Transmit would send next with the data as its unreliable part
// and no reliable block: the peer takes it in order whatever was in flight.
static void Netchan_RefreshGoodbye(const NetChan *chan)
{
    if (!chan || chan != goodbye_chan || goodbye_sent.load())
        return;
    int slot = goodbye_ready.load() == 0 ? 1 : 0;
    Goodbye &g = goodbyes[slot];
    if (chan->sock != NS_CLIENT || !GoodbyeAddress(chan->remote_address, &g)) {
        goodbye_ready.store(-1);
        return;
    }
    uint32_t ack = ((uint32_t)chan->incoming_sequence & ~NETCHAN_RELIABLE_BIT) |
                   ((uint32_t)chan->incoming_reliable_sequence << 31);
    int qport = Netchan_Qport() & 0xffff;
    for (int i = 0; i < NETCHAN_GOODBYE_REPEATS; i++) {
        uint8_t *p = g.packets[i];
        PutLong(p, (uint32_t)(chan->outgoing_sequence + i) & ~NETCHAN_RELIABLE_BIT);
        PutLong(p + 4, ack);
        p[8] = (uint8_t)qport;
        p[9] = (uint8_t)(qport >> 8);
        memcpy(p + NETCHAN_HEADER_CLIENT, goodbye_data, goodbye_data_length);
    }
    g.length = NETCHAN_HEADER_CLIENT + goodbye_data_length;
    goodbye_ready.store(slot);
}

void Netchan_KeepGoodbye(NetChan *chan, const uint8_t *data, int length)
{
    goodbye_ready.store(-1);
    goodbye_chan = nullptr;
    if (!chan || !data || length <= 0 || length > NETCHAN_GOODBYE_DATA)
        return;
    memcpy(goodbye_data, data, length);
    goodbye_data_length = length;
    goodbye_chan = chan;
    Netchan_RefreshGoodbye(chan);
}

void Netchan_SendGoodbye(void)
{
    if (goodbye_sent.exchange(true))
        return;
    int slot = goodbye_ready.load();
    if (slot < 0)
        return;
    const Goodbye &g = goodbyes[slot];
    for (int i = 0; i < NETCHAN_GOODBYE_REPEATS; i++)
        sendto(g.fd, g.packets[i], g.length, MSG_DONTWAIT, (const sockaddr *)&g.to, g.to_length);
}
