// The scripted test server: its socket, out-of-band texts, and the client messages it follows.
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/builders/loopback.h"

namespace {
// Plays the server's end of a UDP conversation as a test directs. Poll drains the socket and hands
// each datagram to Receive, which keeps out-of-band texts at once but reads sequenced packets only
// after Accept has set up the channel. Receive also notes the sender's port, which Accept and
// SendRaw use, so a client packet must have come in before either is called. Receive and Transmit
// share the channel's sequence counters, so an outgoing header acknowledges what was read.
enum { clc_move = 2, clc_userinfo = 3, clc_stringcmd = 4 };
const int CLIENT_HEADER = 10;  // sequence, acknowledgement and qport
}  // namespace

ScriptedServer::ScriptedServer() { memset(&chan_, 0, sizeof(chan_)); }

ScriptedServer::~ScriptedServer()
{
    if (fd_ >= 0)
        close(fd_);
}

bool ScriptedServer::Open()
{
    fd_ = OpenLoopbackUdp(&port_);
    return fd_ >= 0;
}

void ScriptedServer::Clear()
{
    oob_.clear();
    commands_.clear();
    commandSequences_.clear();
    userinfos_.clear();
    moves_.clear();
    packets_.clear();
    sequenced_ = 0;
}

void ScriptedServer::Poll()
{
    static uint8_t buf[MAX_MSGLEN];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, (sockaddr *)&from, &len);
        // Only a negative result ends the loop; an empty datagram gives 0 and still goes to
        // Receive, which notes its port.
        if (n < 0)
            return;
        Receive(buf, (int)n, ntohs(from.sin_port));
    }
}

void ScriptedServer::Receive(const uint8_t *data, int length, int fromPort)
{
    clientPort_ = fromPort;
    if (length >= 4 && !memcmp(data, "\xff\xff\xff\xff", 4)) {
        oob_.emplace_back((const char *)data + 4, (size_t)(length - 4));
        return;
    }
    if (!accepted_ || fromPort != ntohs(chan_.remote_address.port) || length < CLIENT_HEADER)
        return;
    packets_.emplace_back(data, data + length);
    // The channel reads a copy, while packets_ already holds the bytes as they came, even if the
    // channel refuses them.
    static uint8_t copy[MAX_MSGLEN];
    memcpy(copy, data, (size_t)length);
    SizeBuf msg;
    SZ_Init(&msg, copy, sizeof(copy));
    msg.cursize = length;
    if (!Netchan_Process(&chan_, &msg))
        return;
    sequenced_++;
    while (msg.readcount < msg.cursize) {
        int c = MSG_ReadByte(&msg);
        if (c == clc_stringcmd) {
            commands_.push_back(MSG_ReadString(&msg));
            // Pushed together with the text, so index i means the same command in both vectors.
            commandSequences_.push_back(chan_.incoming_sequence);
        } else if (c == clc_userinfo) {
            userinfos_.push_back(MSG_ReadString(&msg));
        } else if (c == clc_move) {
            // readcount is already past the type byte, so one is taken off: a move byte at offset
            // 10 leaves readcount at 11 and the slice starts at 10.
            moves_.emplace_back(copy + msg.readcount - 1, copy + msg.cursize);  // the move ends the packet
            return;
        } else {
            // The length of another message is not known here, so the rest of the packet cannot be
            // read.
            return;  // nothing this tool follows
        }
    }
}

static void SendTo(int fd, const std::vector<uint8_t> &bytes, int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    to.sin_port = htons((uint16_t)port);
    sendto(fd, bytes.data(), bytes.size(), 0, (sockaddr *)&to, sizeof(to));
}

void ScriptedServer::SendOutOfBand(const std::string &text, int toPort)
{
    std::vector<uint8_t> p(4 + text.size(), 0xff);  // sized at once: GCC 12 misreads a growing insert
    std::copy(text.begin(), text.end(), p.begin() + 4);
    SendTo(fd_, p, toPort ? toPort : clientPort_);
}

void ScriptedServer::SendRaw(const std::vector<uint8_t> &bytes) { SendTo(fd_, bytes, clientPort_); }

void ScriptedServer::Accept()
{
    NetAddress client{};
    client.type = NA_IP;
    client.ip[0] = 127;
    client.ip[3] = 1;
    // Kept in network order, as Receive and Transmit turn it back with ntohs.
    client.port = htons((uint16_t)clientPort_);
    Netchan_Setup(NS_SERVER, &chan_, client, 0);
    accepted_ = true;
}

void ScriptedServer::Transmit(const std::vector<uint8_t> &unreliable)
{
    std::vector<uint8_t> p;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            p.push_back((uint8_t)(v >> (8 * i)));
    };
    // The top bit stays clear: this packet carries no reliable data.
    put32((uint32_t)chan_.outgoing_sequence++ & 0x7fffffff);
    // The top bit acknowledges the client's reliable data: sequence 5 with reliable sequence 1
    // gives 0x80000005.
    put32(((uint32_t)chan_.incoming_sequence & 0x7fffffff) | ((uint32_t)chan_.incoming_reliable_sequence << 31));
    p.insert(p.end(), unreliable.begin(), unreliable.end());
    SendTo(fd_, p, ntohs(chan_.remote_address.port));
}
