// IPv4 socket toolkit of the GameSpy services (master servers, lobby chat) and the secure-key answer.
#pragma once
#include <cstdint>

// An IPv4 address as on the wire, with its port in host order.
struct NetAdrV4 {
    uint8_t ip[4];  // network order
    uint16_t port;  // host order
};

static const int GS_MAX_CHALLENGE = 128;  // challenge bytes that take part in the answer

int NetAdr_Equal(const NetAdrV4 *a, const NetAdrV4 *b);
// "a.b.c.d:port" in one of four rotating static buffers.
const char *NetAdr_ToString(const NetAdrV4 *a);
// host[:port] through the system resolver; 1 and out set, or 0.
int NetAdr_Resolve(const char *text, int defaultPort, NetAdrV4 *out);

// All sockets are non-blocking; -1 stands for no socket.
int Sock_ConnectTcp(const NetAdrV4 *to);
// 1 connected, 0 pending, -1 failed.
int Sock_PollConnect(int sock);
// Bytes received, 0 when nothing waits, -1 when the peer closed or on an error.
int Sock_Recv(int sock, void *buffer, int size);
// Bytes sent (maybe fewer), 0 when it would block, -1 on an error.
int Sock_Send(int sock, const void *data, int length);
// Bound to all interfaces on port (0 any); boundPort (may be null) gets the port bound.
int Sock_OpenUdp(int port, int *boundPort);
// Bytes received; -2 for a datagram too long or a refused peer; -1 otherwise.
int Sock_RecvFrom(int sock, NetAdrV4 *from, void *buffer, int size);
int Sock_SendTo(int sock, const NetAdrV4 *to, const void *data, int length);
void Sock_Close(int sock);

// Writes the answer to a secure challenge: Base64 text of the scrambled challenge, NUL-ended within size.
void GS_ValidateKey(const unsigned char *challenge, int length, const char *gameKey, char *out, int size);
// The game key of the master-server identity (the setting "gs_gamekey"); never printed.
const char *GS_GameKey(void);
