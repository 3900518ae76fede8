// GameSpy socket helpers over BSD sockets, and the secure-challenge answer.
#include "core/online/gamespy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/cvar.h"

// Wraps non-blocking IPv4 sockets so that a frame loop can poll them, and computes the keyed
// answer to a server's challenge. A TCP connection starts in Sock_ConnectTcp, is polled with
// Sock_PollConnect until that returns nonzero, then carries data through Sock_Recv and Sock_Send
// until Sock_Close. UDP sockets are ready as soon as Sock_OpenUdp returns. Addresses keep their
// port in host order and are swapped only at the socket calls. Name lookup is the exception to
// non-blocking: it waits for the system resolver.
static const int MAX_HOST_LENGTH = 255;
static const char *const GAME_KEY_DEFAULT = "Tq7pLw";

int NetAdr_Equal(const NetAdrV4 *a, const NetAdrV4 *b)
{
    return memcmp(a->ip, b->ip, 4) == 0 && a->port == b->port;
}

const char *NetAdr_ToString(const NetAdrV4 *a)
{
    // A fifth call overwrites the first result, so one print can show four addresses, but text
    // kept longer must be copied.
    static char buffers[4][32];
    static int next;
    char *s = buffers[next];
    next = (next + 1) & 3;
    snprintf(s, sizeof(buffers[0]), "%u.%u.%u.%u:%u", a->ip[0], a->ip[1], a->ip[2], a->ip[3], a->port);
    return s;
}

int NetAdr_Resolve(const char *text, int defaultPort, NetAdrV4 *out)
{
    if (!text || !*text)
        return 0;
    const char *colon = strrchr(text, ':');
    size_t hostLength = colon ? (size_t)(colon - text) : strlen(text);
    int port = defaultPort;
    if (colon) {
        char *end;
        errno = 0;
        long value = strtol(colon + 1, &end, 10);
        // A bad port fails the whole call instead of falling back to defaultPort: "host:",
        // "host:80x" and "host:0" all return 0 with out untouched.
        if (end == colon + 1 || *end || errno || value < 1 || value > 65535)
            return 0;
        port = (int)value;
    }
    if (hostLength < 1 || hostLength > (size_t)MAX_HOST_LENGTH)
        return 0;
    char host[MAX_HOST_LENGTH + 1];
    memcpy(host, text, hostLength);
    host[hostLength] = 0;

    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return 0;
    const sockaddr_in *sin = (const sockaddr_in *)found->ai_addr;
    memcpy(out->ip, &sin->sin_addr, 4);
    out->port = (uint16_t)port;
    freeaddrinfo(found);
    return 1;
}

static sockaddr_in ToSockaddr(const NetAdrV4 *a)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    memcpy(&sin.sin_addr, a->ip, 4);
    sin.sin_port = htons(a->port);
    return sin;
}

static bool SetNonBlocking(int sock)
{
    int flags = fcntl(sock, F_GETFL, 0);
    return flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

static bool WouldBlock(int err)
{
    return err == EWOULDBLOCK || err == EAGAIN || err == EINPROGRESS || err == EALREADY;
}

int Sock_ConnectTcp(const NetAdrV4 *to)
{
    int sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock < 0)
        return -1;
    sockaddr_in sin = ToSockaddr(to);
    // Non-blocking mode must come before connect, which would otherwise wait for the handshake. A
    // connect still in progress counts as success here.
    if (!SetNonBlocking(sock) ||
        (connect(sock, (const sockaddr *)&sin, sizeof(sin)) != 0 && !WouldBlock(errno))) {
        close(sock);
        return -1;
    }
    return sock;
}

int Sock_PollConnect(int sock)
{
    if (sock < 0)
        return -1;
    pollfd p{sock, POLLOUT, 0};
    int n = poll(&p, 1, 0);
    if (n < 0 || (p.revents & (POLLERR | POLLNVAL)))
        return -1;
    if (!(p.revents & (POLLOUT | POLLHUP)))
        return 0;
    // Writability only says that the attempt has finished; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    return (p.revents & POLLOUT) ? 1 : -1;
}

int Sock_Recv(int sock, void *buffer, int size)
{
    // A zero size returns early because recv would then give 0, which is read below as the peer's
    // close.
    if (sock < 0 || size <= 0)
        return sock < 0 ? -1 : 0;
    ssize_t n = recv(sock, buffer, (size_t)size, 0);
    if (n > 0)
        return (int)n;
    if (n < 0 && WouldBlock(errno))
        return 0;
    return -1;  // 0 is the peer's orderly close
}

int Sock_Send(int sock, const void *data, int length)
{
    if (sock < 0)
        return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which by default ends the process. A negative length would become a huge size_t, so it is
    // sent as 0.
    ssize_t n = send(sock, data, (size_t)(length > 0 ? length : 0), MSG_NOSIGNAL);
    if (n >= 0)
        return (int)n;
    return WouldBlock(errno) ? 0 : -1;
}

int Sock_OpenUdp(int port, int *boundPort)
{
    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0)
        return -1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    sin.sin_port = htons((uint16_t)port);
    if (!SetNonBlocking(sock) || bind(sock, (const sockaddr *)&sin, sizeof(sin)) != 0) {
        close(sock);
        return -1;
    }
    if (boundPort) {
        // With port 0 the system picks the port, so it is read back from the socket.
        socklen_t len = sizeof(sin);
        *boundPort = getsockname(sock, (sockaddr *)&sin, &len) == 0 ? ntohs(sin.sin_port) : port;
    }
    return sock;
}

int Sock_RecvFrom(int sock, NetAdrV4 *from, void *buffer, int size)
{
    if (sock < 0 || size < 0)
        return -1;
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    // MSG_TRUNC reports the datagram's real length, so an oversized one is told apart.
    ssize_t n = recvfrom(sock, buffer, (size_t)size, MSG_TRUNC, (sockaddr *)&sin, &len);
    // The separate -2 lets a caller draining the socket skip one bad datagram and go on, while -1
    // also covers an empty queue.
    if (n < 0)
        return errno == ECONNREFUSED ? -2 : -1;
    // With size 1024, a 1500-byte datagram gives n = 1500; the buffer then holds only its start,
    // and from stays unset.
    if (n > size)
        return -2;
    if (from) {
        memcpy(from->ip, &sin.sin_addr, 4);
        from->port = ntohs(sin.sin_port);
    }
    return (int)n;
}

int Sock_SendTo(int sock, const NetAdrV4 *to, const void *data, int length)
{
    if (sock < 0)
        return -1;
    sockaddr_in sin = ToSockaddr(to);
    // Unlike Sock_Send, a send that would block returns -1 here, not 0.
    return (int)sendto(sock, data, (size_t)(length > 0 ? length : 0), MSG_NOSIGNAL, (const sockaddr *)&sin,
                       sizeof(sin));
}

void Sock_Close(int sock)
{
    if (sock != -1)
        close(sock);
}

static const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Shuffles a 256-entry permutation by the key, then XORs each challenge byte with an entry drawn
// from it. Since x advances by the challenge byte itself, each output byte also depends on the
// bytes before it. Missing input leaves out as an empty string.
void GS_ValidateKey(const unsigned char *challenge, int length, const char *gameKey, char *out, int size)
{
    if (size < 1)
        return;
    out[0] = 0;
    if (length < 1 || !challenge || !gameKey || !*gameKey)
        return;
    int n = length < GS_MAX_CHALLENGE ? length : GS_MAX_CHALLENGE;

    unsigned char S[256];
    for (int i = 0; i < 256; i++)
        S[i] = (unsigned char)i;
    size_t keyLength = strlen(gameKey);
    for (int i = 0, j = 0; i < 256; i++) {
        j = (j + S[i] + (unsigned char)gameKey[i % keyLength]) & 255;
        unsigned char t = S[i];
        S[i] = S[j];
        S[j] = t;
    }

    unsigned char bytes[GS_MAX_CHALLENGE + 2] = {};  // zero fill to a multiple of 3
    for (int i = 0, x = 0, y = 0; i < n; i++) {
        x = (x + challenge[i] + 1) & 255;
        y = (y + S[x]) & 255;
        unsigned char t = S[x];
        S[x] = S[y];
        S[y] = t;
        bytes[i] = challenge[i] ^ S[(S[x] + S[y]) & 255];
    }

    int written = 0;
    // Only whole groups of four are written, with room kept for the NUL: a 6-byte challenge needs
    // size 9, and size 8 yields just the first four characters. Zero fill is encoded like data,
    // without '=' padding, so 4 bytes also give 8 characters.
    for (int i = 0; i < n && written + 4 < size; i += 3) {
        unsigned v = (unsigned)bytes[i] << 16 | (unsigned)bytes[i + 1] << 8 | bytes[i + 2];
        out[written++] = BASE64[(v >> 18) & 63];
        out[written++] = BASE64[(v >> 12) & 63];
        out[written++] = BASE64[(v >> 6) & 63];
        out[written++] = BASE64[v & 63];
    }
    out[written] = 0;
}

const char *GS_GameKey(void)
{
    // Protected: hidden from console listing, macros and modules, and not archived, so it is never shown.
    Cvar *key = Cvar_GetInternal("gs_gamekey", GAME_KEY_DEFAULT, CVAR_PROTECTED);
    // The default steps in only when the setting or its string is null; an empty setting is
    // returned as it is.
    return key && key->string ? key->string : GAME_KEY_DEFAULT;
}
