// The network layer: UDP sockets of the client and server kinds, loopback queues, address texts.
#include "core/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"

enum { FAM_IP4, FAM_IP6, FAM_IPX, NUM_FAMILIES };

static const char MULTICAST_GROUP[] = "ff12::666";

struct LoopMessage {
    uint8_t data[MAX_MSGLEN];
    int32_t length;
};

// Counters run free (unsigned, so wrapping is defined); a slot is counter & 3.
struct LoopQueue {
    LoopMessage msgs[NET_LOOPBACK_SLOTS];
    uint32_t get, send;
};

SizeBuf net_message;
uint8_t net_message_buffer[MAX_MSGLEN];
NetAddress net_from;

static int net_sockets[2][NUM_FAMILIES];  // [kind][family], 0 when closed
static int net_multiplayer;
static LoopQueue loopbacks[2];
static NetQuerySocketFn query_socket_fn;
static NetQuerySocketFn query_socket_other_fn;

static bool net_port_taken;  // the last bind failed because another socket holds the port

static char host_text[NET_ADDRESS_TEXT];
static char address_text[NET_ADDRESS_TEXT];
static char error_text[NET_ERROR_TEXT];

//
// cvars and small helpers
//

// Cvars of this layer are created write-protected with default "0" unless one is given.
static Cvar *NET_Var(const char *name, const char *def = "0")
{
    return Cvar_GetInternal(name, def, CVAR_NOSET);
}

// A port cvar as an integer. Values no int can hold become an out-of-range port, which
// NET_IPSocket refuses, rather than an undefined conversion.
static int NET_VarPort(const char *name, const char *def = "0")
{
    float v = NET_Var(name, def)->value;
    return v > -1e9f && v < 1e9f ? (int)v : NET_PORT_MAX + 1;
}

static bool NET_Dedicated(void)
{
    Cvar *ded = Cvar_FindVar("dedicated");
    return ded && ded->value;
}

// The interface index text of the cvar multicast, or null when it is "NULL".
static const char *NET_MulticastInterface(void)
{
    const char *name = NET_Var("multicast", "NULL")->string;
    return strcmp(name, "NULL") ? name : nullptr;
}

static bool NET_ValidKind(int sock) { return sock == NS_CLIENT || sock == NS_SERVER; }

// Handle 0 means "closed" to every caller, so a socket must never be descriptor 0.
static int NET_AvoidZero(int fd)
{
    if (fd != 0)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

static void NET_CloseSocket(int *fd)
{
    if (*fd > 0)
        close(*fd);
    *fd = 0;
}

void NET_SetQuerySocketFn(NetQuerySocketFn fn) { query_socket_fn = fn; }
void NET_SetQuerySocketOtherFn(NetQuerySocketFn fn) { query_socket_other_fn = fn; }

int NET_Socket(int sock, int family)
{
    if (!NET_ValidKind(sock))
        return 0;
    return net_sockets[sock][family == AF_INET6 ? FAM_IP6 : FAM_IP4];
}

int NET_BoundPort(int sock, int family)
{
    int fd = NET_Socket(sock, family);
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (!fd || getsockname(fd, (sockaddr *)&ss, &len))
        return 0;
    if (ss.ss_family == AF_INET6)
        return ntohs(((sockaddr_in6 *)&ss)->sin6_port);
    return ntohs(((sockaddr_in *)&ss)->sin_port);
}

//
// error names
//

// The names the engine has always printed for socket errors, keyed by the system's codes.
static const struct {
    int code;
    const char *name;
} socket_error_names[] = {
    {EINTR, "WSAEINTR"},
    {EBADF, "WSAEBADF"},
    {EACCES, "WSAEACCES"},
    {EFAULT, "WSAEFAULT"},
    {EINVAL, "WSAEINVAL"},
    {EMFILE, "WSAEMFILE"},
    {EWOULDBLOCK, "WSAEWOULDBLOCK"},
    {EINPROGRESS, "WSAEINPROGRESS"},
    {EALREADY, "WSAEALREADY"},
    {ENOTSOCK, "WSAENOTSOCK"},
    {EDESTADDRREQ, "WSAEDESTADDRREQ"},
    {EMSGSIZE, "WSAEMSGSIZE"},
    {EPROTOTYPE, "WSAEPROTOTYPE"},
    {ENOPROTOOPT, "WSAENOPROTOOPT"},
    {EPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {ESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
    {EOPNOTSUPP, "WSAEOPNOTSUPP"},
    {EPFNOSUPPORT, "WSAEPFNOSUPPORT"},
    {EAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {EADDRINUSE, "WSAEADDRINUSE"},
    {EADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
    {ENETDOWN, "WSAENETDOWN"},
    {ENETUNREACH, "WSAENETUNREACH"},
    {ENETRESET, "WSAENETRESET"},
    {ECONNABORTED, "WSAECONNABORTED"},
    {ECONNRESET, "WSAECONNRESET"},
    {ENOBUFS, "WSAENOBUFS"},
    {EISCONN, "WSAEISCONN"},
    {ENOTCONN, "WSAENOTCONN"},
    {ESHUTDOWN, "WSAESHUTDOWN"},
    {ETOOMANYREFS, "WSAETOOMANYREFS"},
    {ETIMEDOUT, "WSAETIMEDOUT"},
    {ECONNREFUSED, "WSAECONNREFUSED"},
    {ELOOP, "WSAELOOP"},
    {ENAMETOOLONG, "WSAENAMETOOLONG"},
    {EHOSTDOWN, "WSAEHOSTDOWN"},
};

static const char *NET_ErrorName(int code)
{
    for (const auto &e : socket_error_names)
        if (e.code == code)
            return e.name;
    return "NO ERROR";
}

const char *NET_SocketErrorName(void) { return NET_ErrorName(errno); }

const char *NET_ResolverError(int code)
{
    const char *text;
    if (code == EAI_SYSTEM)
        text = strerror(errno);
    else if (code < 0)
        text = gai_strerror(code);  // the resolver's codes are negative here
    else
        text = strerror(code);
    snprintf(error_text, sizeof(error_text), "%s", text);
    return error_text;
}

//
// address conversion
//

int NET_IsMappedIPv4(const uint8_t *ip)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return !memcmp(ip, prefix, sizeof(prefix));
}

void NET_FromSockaddr(const sockaddr_storage *ss, NetAddress *out)
{
    if (ss->ss_family == AF_INET) {
        const sockaddr_in *sin = (const sockaddr_in *)ss;
        *out = {};
        out->type = NA_IP;
        memcpy(out->ip, &sin->sin_addr, 4);
        out->port = sin->sin_port;
    } else if (ss->ss_family == AF_INET6) {
        const sockaddr_in6 *sin6 = (const sockaddr_in6 *)ss;
        const uint8_t *bytes = sin6->sin6_addr.s6_addr;
        *out = {};
        if (NET_IsMappedIPv4(bytes)) {
            out->type = NA_IP;
            memcpy(out->ip, bytes + 12, 4);
        } else {
            out->type = NA_IP6;
            memcpy(out->ip, bytes, 16);
            out->scope = sin6->sin6_scope_id;
        }
        out->port = sin6->sin6_port;
    }
}

int NET_StringToSockaddr(const char *text, sockaddr_storage *out)
{
    char work[NET_ADDRESS_WORK];
    if (strlen(text) >= sizeof(work)) {
        Com_Printf("%s: address text too long (%i characters)\n", "NET_StringToSockaddr", (int)strlen(text));
        return 0;
    }
    strcpy(work, text);

    char *host = work, *rest = work, *service = nullptr;
    if (work[0] == '[') {
        char *end = strchr(work, ']');
        if (!end) {
            Com_Printf("%s: invalid IPv6 address %s\n", "NET_StringToSockaddr", text);
            return 0;
        }
        *end = 0;
        host = work + 1;
        rest = end + 1;
    }
    // Every colon ends the host; the port follows the last one (bare IPv6 needs brackets).
    for (char *p = rest; *p; p++)
        if (*p == ':') {
            *p = 0;
            service = p + 1;
        }
    if (service && !*service)
        service = nullptr;
    // A numeric port past 65535 would be wrapped by the resolver into some other port.
    if (service && strspn(service, "0123456789") == strlen(service) && strtoul(service, nullptr, 10) > NET_PORT_MAX) {
        Com_Printf("%s: string %s:\n%s\n", "NET_StringToSockaddr", text, NET_ResolverError(EAI_SERVICE));
        return 0;
    }

    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    int rc = getaddrinfo(host, service, &hints, &res);
    if (rc) {
        Com_Printf("%s: string %s:\n%s\n", "NET_StringToSockaddr", text, NET_ResolverError(rc));
        return 0;
    }
    int ok = 0;
    if (res->ai_family == AF_INET || res->ai_family == AF_INET6) {
        memset(out, 0, sizeof(*out));
        memcpy(out, res->ai_addr, res->ai_addrlen);
        ok = 1;
    } else {
        Com_Printf("NET_StringToSockaddr: string %s:\nprotocol family %d not supported\n", text, res->ai_family);
    }
    freeaddrinfo(res);
    return ok;
}

int NET_ParseAddress(const char *text, NetAddress *out)
{
    if (!text)
        return 0;
    if (!strcmp(text, "localhost")) {
        *out = {};
        return 1;
    }
    sockaddr_storage ss;
    if (!NET_StringToSockaddr(text, &ss))
        return 0;
    NET_FromSockaddr(&ss, out);
    return 1;
}

// The system socket address of a NetAddress of the IP kinds; false for the others.
static bool NET_ToSockaddr(const NetAddress &a, sockaddr_storage *ss, socklen_t *len)
{
    memset(ss, 0, sizeof(*ss));
    if (a.type == NA_BROADCAST || a.type == NA_IP || (a.type == NA_IP6 && NET_IsMappedIPv4(a.ip))) {
        sockaddr_in *sin = (sockaddr_in *)ss;
        sin->sin_family = AF_INET;
        sin->sin_port = a.port;
        if (a.type == NA_BROADCAST)
            sin->sin_addr.s_addr = INADDR_BROADCAST;
        else
            memcpy(&sin->sin_addr, a.type == NA_IP ? a.ip : a.ip + 12, 4);
        *len = sizeof(*sin);
        return true;
    }
    if (a.type == NA_IP6 || a.type == NA_MULTICAST6) {
        sockaddr_in6 *sin6 = (sockaddr_in6 *)ss;
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = a.port;
        sin6->sin6_scope_id = a.scope;
        if (a.type == NA_IP6)
            memcpy(&sin6->sin6_addr, a.ip, 16);
        else if (inet_pton(AF_INET6, MULTICAST_GROUP, &sin6->sin6_addr) != 1)
            Com_Printf("%s: inet_pton: %s", "NetadrToSockadr", NET_ResolverError(errno));
        *len = sizeof(*sin6);
        return true;
    }
    return false;
}

static bool NET_IsLinkLocal(const uint8_t *ip) { return ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80; }

const char *NET_HostToString(NetAddress a)
{
    const uint8_t *ip = a.ip;
    switch (a.type) {
    case NA_LOOPBACK:
    case NA_IP:
        snprintf(host_text, sizeof(host_text), "%i.%i.%i.%i", ip[0], ip[1], ip[2], ip[3]);
        break;
    case NA_BROADCAST:
        snprintf(host_text, sizeof(host_text), "255.255.255.255");
        break;
    case NA_IPX:
    case NA_BROADCAST_IPX: {
        const uint8_t *x = a.ipx;
        snprintf(host_text, sizeof(host_text), "%02x%02x%02x%02x:%02x%02x%02x%02x%02x%02x:%i", x[0], x[1], x[2],
                 x[3], x[4], x[5], x[6], x[7], x[8], x[9], ntohs(a.port));
        break;
    }
    case NA_IP6:
    case NA_MULTICAST6: {
        in6_addr addr;
        if (a.type == NA_IP6)
            memcpy(&addr, ip, 16);
        else
            inet_pton(AF_INET6, MULTICAST_GROUP, &addr);
        char text[INET6_ADDRSTRLEN];
        if (!inet_ntop(AF_INET6, &addr, text, sizeof(text))) {
            snprintf(host_text, sizeof(host_text), "<invalid>");
            break;
        }
        // The scope matters for link-local and multicast peers; without it the text is ambiguous.
        if ((a.type == NA_MULTICAST6 || NET_IsLinkLocal(addr.s6_addr)) && !strchr(text, '%'))
            snprintf(host_text, sizeof(host_text), "%s%%%d", text, (int)a.scope);
        else
            snprintf(host_text, sizeof(host_text), "%s", text);
        break;
    }
    default:
        snprintf(host_text, sizeof(host_text), "invalid IP address family type");
        break;
    }
    return host_text;
}

const char *NET_AddressToString(NetAddress a)
{
    snprintf(address_text, sizeof(address_text), "[%s]:%d", NET_HostToString(a), ntohs(a.port));
    return address_text;
}

static int NET_CompareHosts(const NetAddress &a, const NetAddress &b)
{
    switch (a.type) {
    case NA_LOOPBACK:
        return 1;
    case NA_IP:
        return !memcmp(a.ip, b.ip, 4);
    case NA_IPX:
        return !memcmp(a.ipx, b.ipx, 10);
    case NA_IP6:
        return !memcmp(a.ip, b.ip, 16);  // the scope does not take part
    default:
        return 0;  // broadcast and multicast destinations never name one peer
    }
}

int NET_SameAddress(NetAddress a, NetAddress b)
{
    if (a.type != b.type || !NET_CompareHosts(a, b))
        return 0;
    return a.type == NA_LOOPBACK || a.port == b.port;
}

int NET_SameHost(NetAddress a, NetAddress b) { return a.type == b.type && NET_CompareHosts(a, b); }

int NET_IsLoopback(NetAddress a) { return a.type == NA_LOOPBACK; }

//
// sockets
//

// Addresses to bind a UDP socket of the family to (getaddrinfo's result code).
static int NET_ResolvePassiveUdp(const char *host, const char *service, int family, addrinfo **res)
{
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    return getaddrinfo(host, service, &hints, res);
}

// Joins the multicast group on the interface of the cvar multicast; failures leave the socket as it is.
static void NET_SetupMulticast6(int fd, int join)
{
    const char *iface = NET_MulticastInterface();
    if (!iface)
        return;
    int index = atoi(iface);
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)))
        Com_Printf("%s: IPV6_MULTICAST_IF: %s\n", "NET_IPSocket", strerror(errno));
    if (!join)
        return;
    addrinfo *res = nullptr;
    int rc = NET_ResolvePassiveUdp(MULTICAST_GROUP, nullptr, AF_INET6, &res);
    if (rc) {
        Com_Printf("%s: getaddrinfo: %s\n", "NET_IPSocket", NET_ResolverError(rc));
        return;
    }
    ipv6_mreq req{};
    req.ipv6mr_multiaddr = ((sockaddr_in6 *)res->ai_addr)->sin6_addr;
    req.ipv6mr_interface = index;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &req, sizeof(req)))
        Com_Printf("%s: IPV6_JOIN_GROUP: %s\n", "NET_IPSocket", strerror(errno));
    freeaddrinfo(res);
}

// One resolved address: the bound socket; 0 when this address failed; -1 ends the walk.
static int NET_BindAddress(const addrinfo *ai)
{
    int fd = socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0 || (fd = NET_AvoidZero(fd)) < 0) {
        Com_Printf("%s: socket: %s\n", "NET_IPSocket", strerror(errno));
        return 0;
    }
    int one = 1;
    if (ioctl(fd, FIONBIO, &one)) {
        Com_Printf("%s: ioctl FIONBIO: %s\n", "NET_IPSocket", strerror(errno));
        close(fd);
        return 0;
    }
    // No address reuse: on this platform it would let a second process share the UDP port and
    // take every datagram meant for the first.
    // An IPv6 wildcard socket must not also take the IPv4 port: the IPv4 socket binds it next.
    if (ai->ai_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one))) {
        Com_Printf("%s: setsockopt IPV6_V6ONLY: %s\n", "NET_IPSocket", strerror(errno));
        close(fd);
        return 0;
    }
    if (ai->ai_family == AF_INET && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one))) {
        Com_Printf("ERROR: %s: setsockopt SO_BROADCAST:%s\n", "NET_IPSocket", strerror(errno));
        close(fd);
        return -1;
    }
    if (bind(fd, ai->ai_addr, ai->ai_addrlen)) {
        if (errno == EADDRINUSE)
            net_port_taken = true;
        Com_Printf("%s: bind: %s\n", "NET_IPSocket", strerror(errno));
        close(fd);
        return 0;
    }
    return fd;
}

int NET_IPSocket(const char *iface, int port, int join, int family)
{
    if (family != AF_INET && family != AF_INET6)
        return 0;
    if (!iface || !iface[0] || !strcmp(iface, "localhost"))
        iface = family == AF_INET6 ? "::" : "0.0.0.0";

    // The resolver would wrap a larger number silently (65536 binds any port, 70000 binds 4464).
    if (port != NET_PORT_ANY && (port < 0 || port > NET_PORT_MAX)) {
        Com_Printf("%s ERROR: port %i out of range\n", "NET_IPSocket", port);
        return 0;
    }
    char service[16];
    const char *svc = nullptr;
    if (port != NET_PORT_ANY) {
        snprintf(service, sizeof(service), "%d", port);
        svc = service;
    }
    addrinfo *res = nullptr;
    int rc = NET_ResolvePassiveUdp(iface, svc, family, &res);
    if (rc == EAI_ADDRFAMILY)
        return 0;  // "+set ip" names an address of the other family: that family stays closed, quietly
    if (rc) {
        Com_Printf("%s ERROR: getaddrinfo: %s\n", "NET_IPSocket", NET_ResolverError(rc));
        return 0;
    }
    int fd = 0;
    for (addrinfo *ai = res; ai && !fd; ai = ai->ai_next) {
        fd = NET_BindAddress(ai);
        if (fd < 0) {
            fd = 0;
            break;
        }
    }
    freeaddrinfo(res);
    if (fd && family == AF_INET6)
        NET_SetupMulticast6(fd, join);
    return fd;
}

// The platform offers no IPX family: its sockets stay closed, which every caller handles.
int NET_IPXSocket(int port) { return 0; }

// The first nonzero value of the named cvars, the last one with its default.
static int NET_FirstPort(const char *a, const char *b, const char *c, const char *cDefault)
{
    if (int v = NET_VarPort(a))
        return v;
    if (int v = NET_VarPort(b))
        return v;
    return NET_VarPort(c, cDefault);
}

// A socket of the family on the port; *taken tells whether it failed because the port is held.
static int NET_TryPort(const char *ip, int port, int join, int family, bool *taken)
{
    net_port_taken = false;
    int fd = NET_IPSocket(ip, port, join, family);
    *taken = !fd && net_port_taken;
    return fd;
}

// The server's IPv6 and IPv4 sockets on one port. A port that another socket holds on either
// family is given up for the next one up, so that every server on a machine has a port of its
// own; a family that fails for another reason (no IPv6, an IPv4 interface) is not tried again.
static void NET_OpenServerSockets(const char *ip, int port)
{
    int *server = net_sockets[NS_SERVER];
    bool try6 = !server[FAM_IP6], try4 = true;
    int walk = port > 0 ? NET_PORT_WALK : 1;  // any port (-1, 0) is never taken
    for (int i = 0; i < walk && (i == 0 || port + i <= NET_PORT_MAX); i++) {
        bool taken6 = false, taken4 = false;
        int fd6 = try6 ? NET_TryPort(ip, port + i, 1, AF_INET6, &taken6) : 0;
        int fd4 = try4 ? NET_TryPort(ip, port + i, 1, AF_INET, &taken4) : 0;
        if (taken6 || taken4) {
            try6 = try6 && (fd6 || taken6);
            try4 = try4 && (fd4 || taken4);
            NET_CloseSocket(&fd6);
            NET_CloseSocket(&fd4);
            continue;
        }
        if (fd6)
            server[FAM_IP6] = fd6;
        server[FAM_IP4] = fd4;
        return;
    }
}

// Which port and addresses the server got: the operator and the tests read it here.
static void NET_PrintServerPort(int asked)
{
    char list[2 * NET_ADDRESS_TEXT + 4] = "";
    int port = 0;
    for (int family : {FAM_IP4, FAM_IP6}) {
        int fd = net_sockets[NS_SERVER][family];
        sockaddr_storage ss{};
        socklen_t len = sizeof(ss);
        if (!fd || getsockname(fd, (sockaddr *)&ss, &len))
            continue;
        NetAddress a{};
        NET_FromSockaddr(&ss, &a);
        port = ntohs(a.port);
        if (list[0])
            strncat(list, ", ", sizeof(list) - strlen(list) - 1);
        strncat(list, NET_AddressToString(a), sizeof(list) - strlen(list) - 1);
    }
    if (!port)
        return;
    if (asked > 0 && asked != port)
        Com_Printf("Server port %i is taken; using %i\n", asked, port);
    Com_Printf("Server port %i: %s\n", port, list);
}

void NET_OpenUdpSockets(void)
{
    const char *ip = NET_Var("ip", "localhost")->string;
    bool dedicated = NET_Dedicated();
    int *server = net_sockets[NS_SERVER];
    int *client = net_sockets[NS_CLIENT];

    if (!server[FAM_IP4]) {
        int port = NET_FirstPort("ip_hostport", "hostport", "port", "27910");
        NET_OpenServerSockets(ip, port);
        if (!server[FAM_IP6] && !server[FAM_IP4] && dedicated)
            Com_Error(ERR_FATAL, "Couldn't allocate dedicated server IP port");
        NET_PrintServerPort(port);
    }
    if (!dedicated && !client[FAM_IP4]) {
        int port = NET_VarPort("ip_clientport");
        if (!port)
            port = NET_VarPort("clientport", "27901");
        if (!port)
            port = NET_PORT_ANY;
        bool taken6 = false, taken4 = false;
        if (!client[FAM_IP6])
            client[FAM_IP6] = NET_TryPort(ip, port, 0, AF_INET6, &taken6);
        client[FAM_IP4] = NET_TryPort(ip, port, 0, AF_INET, &taken4);
        // A second program on the machine takes any free port rather than none.
        bool none = !client[FAM_IP6] && !client[FAM_IP4];
        if (!client[FAM_IP6] && (none || taken6))
            client[FAM_IP6] = NET_IPSocket(ip, NET_PORT_ANY, 0, AF_INET6);
        if (!client[FAM_IP4] && (none || taken4))
            client[FAM_IP4] = NET_IPSocket(ip, NET_PORT_ANY, 0, AF_INET);
    }
}

static void NET_OpenIpxSockets(void)
{
    if (!net_sockets[NS_SERVER][FAM_IPX])
        net_sockets[NS_SERVER][FAM_IPX] = NET_IPXSocket(NET_FirstPort("ipx_hostport", "hostport", "port", "27910"));
    if (!NET_Dedicated() && !net_sockets[NS_CLIENT][FAM_IPX]) {
        int port = NET_VarPort("ipx_clientport");
        if (!port)
            port = NET_VarPort("clientport", "27901");
        int fd = NET_IPXSocket(port);
        if (!fd)
            fd = NET_IPXSocket(NET_PORT_ANY);
        net_sockets[NS_CLIENT][FAM_IPX] = fd;
    }
}

static void NET_CloseAll(void)
{
    for (auto &kind : net_sockets)
        for (int &fd : kind)
            NET_CloseSocket(&fd);
}

void NET_ConfigureSockets(int multiplayer)
{
    if (multiplayer == net_multiplayer)
        return;
    net_multiplayer = multiplayer;
    if (!multiplayer) {
        NET_CloseAll();
        return;
    }
    if (!Cvar_GetInternal("noudp", "0", CVAR_NOSET)->value)
        NET_OpenUdpSockets();
    if (!Cvar_GetInternal("noipx", "0", CVAR_NOSET)->value)
        NET_OpenIpxSockets();
}

void NET_Startup(void)
{
    // Sockets need no start-up here; the banner stays for those who read the console.
    Com_Printf("Winsock Initialized\n");
    Cvar_GetInternal("noudp", "0", CVAR_NOSET);
    Cvar_GetInternal("noipx", "0", CVAR_NOSET);
    Cvar_GetInternal("net_shownet", "0", 0);
}

void NET_Shutdown(void)
{
    NET_CloseAll();
    net_multiplayer = 0;
}

//
// receiving and sending
//

static int NET_GetLoopPacket(int sock, NetAddress *from, SizeBuf *msg)
{
    LoopQueue *loop = &loopbacks[sock];
    if (loop->send - loop->get > (uint32_t)NET_LOOPBACK_SLOTS)
        loop->get = loop->send - NET_LOOPBACK_SLOTS;  // the oldest are lost, as on a wire
    while (loop->get != loop->send) {
        const LoopMessage *m = &loop->msgs[loop->get++ & (NET_LOOPBACK_SLOTS - 1)];
        *from = {};
        if (m->length > msg->maxsize) {
            Com_Printf("Oversize packet from %s\n", NET_AddressToString(*from));
            continue;
        }
        memcpy(msg->data, m->data, m->length);
        msg->cursize = m->length;
        return 1;
    }
    return 0;
}

static void NET_SendLoopPacket(int sock, int length, const void *data)
{
    if (length < 0 || length > MAX_MSGLEN) {
        Com_Printf("%s: loopback packet of %i bytes dropped\n", "NET_SendPacket", length);
        return;
    }
    LoopQueue *loop = &loopbacks[1 - sock];
    LoopMessage *m = &loop->msgs[loop->send++ & (NET_LOOPBACK_SLOTS - 1)];
    if (length)
        memcpy(m->data, data, length);
    m->length = length;
}

// One datagram from one socket: 1 with msg filled, 0 when none or when it was refused.
static int NET_ReceiveFrom(int fd, NetAddress *from, SizeBuf *msg)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    // MSG_TRUNC reports the datagram's real length, as the other platform's size error did.
    ssize_t n = recvfrom(fd, msg->data, msg->maxsize, MSG_TRUNC, (sockaddr *)&ss, &len);
    int err = errno;
    NET_FromSockaddr(&ss, from);
    if (n < 0) {
        if (err == EWOULDBLOCK || err == EAGAIN)
            return 0;
        if (err == EMSGSIZE)
            Com_Printf("Warning:  Oversize packet from %s\n", NET_AddressToString(*from));
        else if (NET_Dedicated())
            Com_Printf("%s: %s from %s\n", "NET_GetPacket", NET_ErrorName(err), NET_AddressToString(*from));
        else
            Com_Printf("%s: %s from %s", "NET_GetPacket", NET_ErrorName(err), NET_AddressToString(*from));
        return 0;
    }
    if (n > msg->maxsize) {
        Com_Printf("Warning:  Oversize packet from %s\n", NET_AddressToString(*from));
        return 0;
    }
    if (n == msg->maxsize) {
        Com_Printf("Oversize packet from %s\n", NET_AddressToString(*from));
        return 0;
    }
    msg->cursize = (int)n;
    return 1;
}

int NET_GetPacket(int sock, NetAddress *from, SizeBuf *msg)
{
    if (!NET_ValidKind(sock))
        return 0;
    if (NET_GetLoopPacket(sock, from, msg))
        return 1;
    for (int family : {FAM_IP4, FAM_IP6, FAM_IPX}) {
        int fd = net_sockets[sock][family];
        if (fd && NET_ReceiveFrom(fd, from, msg))
            return 1;
    }
    return 0;
}

// A multicast destination goes out only with an interface chosen by the cvar multicast.
static bool NET_PrepareMulticast(const NetAddress &to, sockaddr_storage *ss, socklen_t *len)
{
    char host[NI_MAXHOST];
    int rc = getnameinfo((sockaddr *)ss, *len, host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
    if (rc) {
        Com_Printf("%s: getnameinfo: %s", "NET_SendPacket", NET_ResolverError(rc));
        return false;
    }
    if (!NET_MulticastInterface()) {
        Com_Printf("%s: IPv6 multicast destination but +set multicast not specified: %s", "NET_SendPacket", host);
        return false;
    }
    char service[16];
    snprintf(service, sizeof(service), "%d", ntohs(to.port));
    addrinfo hints{}, *res = nullptr;
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    rc = getaddrinfo(host, service, &hints, &res);
    if (rc) {
        Com_Printf("%s: getaddrinfo: %s", "NET_SendPacket", NET_ResolverError(rc));
        return false;
    }
    memcpy(ss, res->ai_addr, res->ai_addrlen);
    *len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

void NET_SendPacket(int sock, int length, const void *data, NetAddress to)
{
    if (to.type < NA_LOOPBACK || to.type > NA_MULTICAST6) {
        Com_Printf("%s: bad address type", "NET_SendPacket");
        return;
    }
    if (!NET_ValidKind(sock))
        return;
    if (to.type == NA_LOOPBACK) {
        NET_SendLoopPacket(sock, length, data);
        return;
    }
    if (length < 0)
        return;

    sockaddr_storage ss;
    socklen_t len = 0;
    if (!NET_ToSockaddr(to, &ss, &len))
        return;  // IPX: no sockets on this platform, the datagram is dropped as on a closed socket
    int fd = net_sockets[sock][ss.ss_family == AF_INET ? FAM_IP4 : FAM_IP6];
    if (!fd)
        return;
    if (ss.ss_family == AF_INET6 && ((sockaddr_in6 *)&ss)->sin6_addr.s6_addr[0] == 0xff &&
        !NET_PrepareMulticast(to, &ss, &len))
        return;

    if (sendto(fd, data, length, 0, (sockaddr *)&ss, len) >= 0)
        return;
    int err = errno;
    if (err == EWOULDBLOCK || err == EAGAIN)
        return;
    bool broadcast = to.type == NA_BROADCAST || to.type == NA_BROADCAST_IPX;
    if (err == EADDRNOTAVAIL && broadcast)
        return;
    if (!NET_Dedicated() && err == EADDRNOTAVAIL)
        Com_DPrintf("%s Warning: %s : %s\n", "NET_SendPacket", NET_ErrorName(err), NET_AddressToString(to));
    else
        Com_Printf("%s ERROR: %s to %s\n", "NET_SendPacket", NET_ErrorName(err), NET_AddressToString(to));
}

void NET_Sleep(int msec)
{
    if (!NET_Dedicated())
        return;
    pollfd fds[NUM_FAMILIES + 2];
    int count = 0;
    for (int family : {FAM_IP6, FAM_IP4, FAM_IPX})
        if (int fd = net_sockets[NS_SERVER][family])
            fds[count++] = {fd, POLLIN, 0};
    for (NetQuerySocketFn fn : {query_socket_fn, query_socket_other_fn}) {
        int fd = fn ? fn() : -1;
        if (fd >= 0)
            fds[count++] = {fd, POLLIN, 0};
    }
    // poll in place of select: the same wait, without select's limit on descriptor numbers.
    poll(fds, count, msec < 0 ? 0 : msec);
}
