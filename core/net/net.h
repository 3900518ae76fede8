// The network layer: addresses, UDP sockets per socket kind and the in-process loopback queues.
#pragma once
#include <cstdint>

struct SizeBuf;
struct sockaddr_storage;

// Address kinds; the values travel in saved addresses and must not change.
enum NetAddressType {
    NA_LOOPBACK = 0,
    NA_BROADCAST = 1,      // IPv4 255.255.255.255
    NA_IP = 2,
    NA_IPX = 3,            // kept for printing; no IPX sockets on this platform
    NA_BROADCAST_IPX = 4,
    NA_IP6 = 5,
    NA_MULTICAST6 = 6,     // the group ff12::666
};

// Socket kinds: the side that owns the socket (and reads the loopback queue of that kind).
enum NetSrc { NS_CLIENT = 0, NS_SERVER = 1 };

// Passed by value; a loopback address has every field 0.
struct NetAddress {
    int32_t type;    // NetAddressType
    uint8_t ip[16];  // IPv4 in the first 4 bytes (network order), or the IPv6 address
    uint32_t scope;  // IPv6 scope id (interface index)
    uint8_t ipx[10]; // IPX network (4) and node (6)
    uint16_t port;   // network byte order
};

static const int PORT_SERVER = 27910;
static const int PORT_CLIENT = 27901;
static const int MAX_MSGLEN = 16384;        // the largest datagram the engine handles
static const int NET_LOOPBACK_SLOTS = 4;    // unread messages a loopback queue keeps
static const int NET_ADDRESS_TEXT = 64;     // the static text buffers of the printers
static const int NET_ADDRESS_WORK = 128;    // longest address text accepted, NUL included
static const int NET_ERROR_TEXT = 1024;     // resolver and socket error texts
static const int NET_PORT_ANY = -1;         // NET_IPSocket: bind any free port
static const int NET_PORT_MAX = 65535;
static const int NET_PORT_WALK = 100;       // ports tried from the server's own when it is taken

// The engine's network message, into which the readers of packets receive (the server sets it up
// over net_message_buffer at its init), and the sender of the last packet read into it.
extern SizeBuf net_message;
extern uint8_t net_message_buffer[MAX_MSGLEN];
extern NetAddress net_from;

void NET_Startup(void);                       // prints "Winsock Initialized" and registers cvars
void NET_Shutdown(void);                      // closes every socket (tests, program end)
void NET_ConfigureSockets(int multiplayer);   // opens (nonzero) or closes (0) all sockets
void NET_OpenUdpSockets(void);
// A bound non-blocking UDP socket, or 0; family is AF_INET or AF_INET6.
int NET_IPSocket(const char *iface, int port, int join, int family);
int NET_IPXSocket(int port);  // always 0 here: the platform has no IPX

// 1 with the datagram in msg (cursize set) and its sender in from; 0 when nothing is pending.
int NET_GetPacket(int sock, NetAddress *from, SizeBuf *msg);
void NET_SendPacket(int sock, int length, const void *data, NetAddress to);
void NET_Sleep(int msec);  // dedicated only: waits for a server socket or the time

int NET_ParseAddress(const char *text, NetAddress *out);  // 1 resolved; a missing port stays 0
int NET_StringToSockaddr(const char *text, sockaddr_storage *out);
void NET_FromSockaddr(const sockaddr_storage *sa, NetAddress *out);

const char *NET_HostToString(NetAddress a);     // static buffer, overwritten by the next call
const char *NET_AddressToString(NetAddress a);  // "[host]:port", static buffer
int NET_SameAddress(NetAddress a, NetAddress b);
int NET_SameHost(NetAddress a, NetAddress b);
int NET_IsLoopback(NetAddress a);
int NET_IsMappedIPv4(const uint8_t *ip16);

const char *NET_SocketErrorName(void);       // the name of the last socket error
const char *NET_ResolverError(int code);     // the system's text for a resolver or socket error

// The socket handle of this kind and family (AF_INET, AF_INET6), 0 when closed; and the port it
// is bound to in host order, 0 when closed. For tests and the status printers.
int NET_Socket(int sock, int family);
int NET_BoundPort(int sock, int family);

// The server's GameSpy query socket for NET_Sleep's wait set (-1 when none is open); installed
// by the server at start-up so the core does not call into it directly.
typedef int (*NetQuerySocketFn)(void);
void NET_SetQuerySocketFn(NetQuerySocketFn fn);
// A second query socket (the query port's other address family) for the same wait set.
void NET_SetQuerySocketOtherFn(NetQuerySocketFn fn);
