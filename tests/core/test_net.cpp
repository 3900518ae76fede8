// Network layer: loopback queues, address texts and comparisons, UDP sockets on loopback only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "support/capture.h"
#include "support/scripted_client.h"

namespace {

// Parses an address that the test expects to be valid. A failure is recorded but does not stop the
// test, so the caller then goes on with whatever the parser left in the zeroed address.
NetAddress Addr(const char *text)
{
    NetAddress a{};
    EXPECT_TRUE(NET_ParseAddress(text, &a)) << text;
    return a;
}

// A receive buffer of the given capacity.
struct Packet {
    uint8_t data[MAX_MSGLEN];
    SizeBuf msg;
    // The limit given to msg may be lower than the storage behind it, which lets a test provoke an
    // oversize packet without any real overrun; it must not exceed MAX_MSGLEN.
    explicit Packet(int size = MAX_MSGLEN) { SZ_Init(&msg, data, size); }
    // The length comes from cursize, because packets carry no closing NUL.
    std::string text() const { return std::string((const char *)data, msg.cursize); }
};

// Sockets deliver on loopback at once, but not within the same instruction: wait a little.
bool WaitPacket(int sock, NetAddress *from, Packet *p)
{
    // Polls up to 2000 times with a pause of a millisecond, so a lost packet fails the test after
    // two seconds or a little more instead of hanging it.
    for (int i = 0; i < 2000; i++) {
        if (NET_GetPacket(sock, from, &p->msg))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The loopback queues outlive a single test, so packets left unread by an earlier one would be
// taken for this test's own. Both directions are read until they are empty.
void DrainLoopback(void)
{
    Packet p;
    NetAddress from;
    for (int sock : {NS_CLIENT, NS_SERVER})
        while (NET_GetPacket(sock, &from, &p.msg)) {
        }
}

}  // namespace

TEST(NetLoopback, FiveUnreadSendsKeepTheNewestFour)
{
    DrainLoopback();
    // An all-zero address has the loopback type, so sending to it puts the packet in the queue and
    // needs no socket.
    NetAddress loop{};
    for (int i = 1; i <= 5; i++) {
        std::string text = "message " + std::to_string(i);
        NET_SendPacket(NS_CLIENT, (int)text.size(), text.data(), loop);
    }
    Packet p;
    NetAddress from;
    // Set to another type before the first read, so that NET_IsLoopback below can hold only if
    // NET_GetPacket filled in the sender.
    from.type = NA_IP;
    // The queue has four places: the fifth send pushes out message 1, and reading starts at
    // message 2 in the order of sending.
    for (int i = 2; i <= 5; i++) {
        ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, &p.msg));
        EXPECT_EQ(p.text(), "message " + std::to_string(i));
        EXPECT_TRUE(NET_IsLoopback(from));
    }
    EXPECT_FALSE(NET_GetPacket(NS_SERVER, &from, &p.msg));
    EXPECT_FALSE(NET_GetPacket(NS_CLIENT, &from, &p.msg)) << "a kind reads only what the other kind sent";
}

TEST(NetLoopback, RefusesWhatNoBufferCanHold)
{
    DrainLoopback();
    PrintCapture cap;
    NetAddress loop{};
    // One byte over the limit: MAX_MSGLEN is 16384, hence the 16385 in the notice.
    static uint8_t big[MAX_MSGLEN + 1];
    NET_SendPacket(NS_SERVER, MAX_MSGLEN + 1, big, loop);
    EXPECT_TRUE(cap.contains("loopback packet of 16385 bytes dropped"));

    // A reader with a smaller buffer than the message gets a notice, not an overrun.
    NET_SendPacket(NS_SERVER, 100, big, loop);
    NET_SendPacket(NS_SERVER, 3, "abc", loop);
    Packet small(64);
    NetAddress from;
    // One call has to print the notice for the 100-byte packet, step over it and return the next
    // one; the oversize packet must not block the queue.
    ASSERT_TRUE(NET_GetPacket(NS_CLIENT, &from, &small.msg));
    EXPECT_EQ(small.text(), "abc");
    EXPECT_TRUE(cap.contains("Oversize packet from [0.0.0.0]:0"));
}

TEST(NetAddressText, Parse)
{
    // In rows with ok 0 the last three columns are not looked at.
    struct Case {
        const char *text;
        int ok;
        int type;
        const char *host;  // NET_HostToString of the result
        int port;
    } cases[] = {
        {"localhost", 1, NA_LOOPBACK, "0.0.0.0", 0},
        {"127.0.0.1:27910", 1, NA_IP, "127.0.0.1", 27910},
        {"10.0.0.1", 1, NA_IP, "10.0.0.1", 0},  // callers put in their default port
        {"127.0.0.1:1:2", 1, NA_IP, "127.0.0.1", 2},  // the port follows the last colon
        {"[::1]:27910", 1, NA_IP6, "::1", 27910},
        {"[::1]", 1, NA_IP6, "::1", 0},
        {"[::ffff:10.0.0.1]:5", 1, NA_IP, "10.0.0.1", 5},  // a mapped address is IPv4
        {"[fe80::1%1]:27910", 1, NA_IP6, "fe80::1%1", 27910},
        {"[::1", 0, 0, nullptr, 0},
        {"::1", 0, 0, nullptr, 0},  // cut at its first colon: an empty host
        {"127.0.0.1:notaport", 0, 0, nullptr, 0},
        {"127.0.0.1:65535", 1, NA_IP, "127.0.0.1", 65535},
        {"127.0.0.1:65536", 0, 0, nullptr, 0},  // the resolver would wrap it to 0
        {"127.0.0.1:70000", 0, 0, nullptr, 0},  // ... and this to 4464
    };
    PrintCapture cap;
    for (const Case &c : cases) {
        NetAddress a{};
        // No row expects type 99, so a parser that reported success without setting the type would
        // be caught.
        a.type = 99;
        ASSERT_EQ(NET_ParseAddress(c.text, &a), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(a.type, c.type) << c.text;
        EXPECT_STREQ(NET_HostToString(a), c.host) << c.text;
        // The port is kept in network byte order and has to be converted before it is compared or
        // printed.
        EXPECT_EQ(ntohs(a.port), c.port) << c.text;
    }
    // The two kinds of failure read differently: a bracket that is never closed is rejected as a
    // bad IPv6 address, while the bare "::1" fails at the lookup and is quoted in full.
    EXPECT_TRUE(cap.contains("NET_StringToSockaddr: invalid IPv6 address [::1\n"));
    EXPECT_TRUE(cap.contains("NET_StringToSockaddr: string ::1:\n"));
}

TEST(NetAddressText, OnlyLowerCaseLocalhostIsTheLoopbackShortcut)
{
    PrintCapture cap;
    NetAddress a{};
    // The result depends on the machine's resolver, so both outcomes are accepted. If it knows the
    // name, the type must not be the loopback queue; if it does not, the printed line proves that
    // it was asked.
    if (NET_ParseAddress("LOCALHOST", &a))
        EXPECT_NE(a.type, NA_LOOPBACK) << "the resolver's answer is a real address";
    else
        EXPECT_TRUE(cap.contains("NET_StringToSockaddr: string LOCALHOST:\n")) << "asked the resolver";
}

TEST(NetAddressText, OverlongTextIsRefused)
{
    PrintCapture cap;
    // Far longer than an address needs to be; the text must be refused with its own message rather
    // than cut to fit and looked up.
    std::string text(300, '1');
    NetAddress a{};
    EXPECT_FALSE(NET_ParseAddress(text.c_str(), &a));
    EXPECT_TRUE(cap.contains("NET_StringToSockaddr: address text too long"));
}

TEST(NetAddressText, Print)
{
    NetAddress ipx{};
    ipx.type = NA_IPX;
    // The first four bytes print as one group and the other six as the next. The port appears
    // twice in the expected text, inside the brackets and after them.
    const uint8_t node[10] = {1, 2, 3, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 0x10};
    memcpy(ipx.ipx, node, 10);
    ipx.port = htons(27910);
    NetAddress bcast{};
    bcast.type = NA_BROADCAST;
    bcast.port = htons(27910);
    NetAddress multicast{};
    multicast.type = NA_MULTICAST6;
    multicast.scope = 2;
    NetAddress linklocal = Addr("[fe80::1]:27910");
    linklocal.scope = 3;
    NetAddress mapped{};
    mapped.type = NA_IP6;
    // Copied with an explicit length of 16 because the literal is full of NULs. The type is set by
    // hand, since the parser turns a mapped address into plain IPv4 and would never yield this
    // form.
    memcpy(mapped.ip, "\0\0\0\0\0\0\0\0\0\0\xff\xff\x0a\0\0\x01", 16);
    NetAddress bad{};
    // A type that no kind of address uses must still print a readable text, as log lines are built
    // from it.
    bad.type = 9;

    struct Case {
        NetAddress a;
        const char *text;
    } cases[] = {
        {NetAddress{}, "[0.0.0.0]:0"},
        {Addr("192.168.0.2:27910"), "[192.168.0.2]:27910"},
        {bcast, "[255.255.255.255]:27910"},
        {ipx, "[0102030a:0b0c0d0e0f10:27910]:27910"},
        {Addr("[::1]:27901"), "[::1]:27901"},
        {linklocal, "[fe80::1%3]:27910"},
        {multicast, "[ff12::666%2]:0"},
        {mapped, "[::ffff:10.0.0.1]:0"},
        {bad, "[invalid IP address family type]:0"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(NET_AddressToString(c.a), c.text);
}

TEST(NetAddressText, Compare)
{
    // The same link-local address on two interfaces: printing shows the scope, but neither
    // comparison takes it into account.
    NetAddress v6a = Addr("[fe80::1]:27910"), v6b = v6a;
    v6a.scope = 1;
    v6b.scope = 2;
    NetAddress v4 = Addr("10.0.0.1:27910"), v4port = Addr("10.0.0.1:27911"), v4other = Addr("10.0.0.2:27910");
    NetAddress loopA{}, loopB{};
    // A different port makes loopback addresses no less equal, whereas for IPv4 it separates
    // addresses but not hosts.
    loopB.port = 5;
    NetAddress bcast{};
    bcast.type = NA_BROADCAST;
    NetAddress multicast{};
    multicast.type = NA_MULTICAST6;

    struct Case {
        const char *what;
        NetAddress a, b;
        // Broadcast and multicast name no single peer, so they do not even match themselves in
        // either comparison.
        int sameAddress, sameHost;
    } cases[] = {
        {"IPv6 differing only in scope", v6a, v6b, 1, 1},
        {"IPv4 differing in port", v4, v4port, 0, 1},
        {"IPv4 differing in host", v4, v4other, 0, 0},
        {"loopback whatever the port", loopA, loopB, 1, 1},
        {"broadcast never", bcast, bcast, 0, 0},
        {"multicast never", multicast, multicast, 0, 0},
        {"different kinds", v4, loopA, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NET_SameAddress(c.a, c.b), c.sameAddress) << c.what;
        EXPECT_EQ(NET_SameHost(c.a, c.b), c.sameHost) << c.what;
    }
}

TEST(NetErrors, Names)
{
    // Codes without an entry get the same text as 0, so "NO ERROR" does not prove that the last
    // call succeeded.
    struct Case {
        int code;
        const char *name;
    } cases[] = {
        {ECONNABORTED, "WSAECONNABORTED"},
        {EWOULDBLOCK, "WSAEWOULDBLOCK"},
        {ECONNREFUSED, "WSAECONNREFUSED"},
        {EMSGSIZE, "WSAEMSGSIZE"},
        {0, "NO ERROR"},
        {ENOENT, "NO ERROR"},
    };
    for (const Case &c : cases) {
        // The function takes its code from errno, so nothing that could change errno may come
        // between this line and the call.
        errno = c.code;
        EXPECT_STREQ(NET_SocketErrorName(), c.name) << c.code;
    }
}

// Sockets opened through the cvars, each on a free port the system picks.
class NetSockets : public testing::Test {
protected:
    // Sets dedicated to 0 so that client sockets open as well; a test that wants a dedicated
    // server changes it before calling NET_ConfigureSockets.
    void SetUp() override
    {
        DrainLoopback();
        Cvar_ForceSet("dedicated", "0");
        UseEngineSocketsOnFreePorts("localhost");
    }
    void TearDown() override
    {
        NET_Shutdown();
        Cvar_ForceSet("dedicated", "0");
        // The hook set by the sleep test returns a descriptor that the test has closed by then, so
        // it must not stay registered for later tests.
        NET_SetQuerySocketFn(nullptr);
    }

    // The address of a socket of this kind and family on its loopback address.
    static NetAddress Local(int sock, int family)
    {
        // IPv6 needs the brackets so that the colon before the port can be told from those in the
        // address. The port is asked for at run time because the system picked it, which works
        // only after the sockets are open.
        std::string text = family == AF_INET6 ? "[::1]:" : "127.0.0.1:";
        return Addr((text + std::to_string(NET_BoundPort(sock, family))).c_str());
    }
};

TEST_F(NetSockets, RoundTripOverBothFamilies)
{
    NET_ConfigureSockets(1);
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        // Zero stands for "no socket" here, not for a descriptor.
        ASSERT_NE(NET_Socket(NS_SERVER, family), 0);
        ASSERT_NE(NET_Socket(NS_CLIENT, family), 0);
        NET_SendPacket(NS_CLIENT, 5, "hello", Local(NS_SERVER, family));
        Packet p;
        NetAddress from{};
        ASSERT_TRUE(WaitPacket(NS_SERVER, &from, &p));
        EXPECT_EQ(p.text(), "hello");
        // The comparison includes the port, so it shows that the client sent from its own bound
        // socket and not from a temporary one.
        EXPECT_TRUE(NET_SameAddress(from, Local(NS_CLIENT, family))) << NET_AddressToString(from);

        NET_SendPacket(NS_SERVER, 5, "world", from);  // the answer goes back to the sender
        ASSERT_TRUE(WaitPacket(NS_CLIENT, &from, &p));
        EXPECT_EQ(p.text(), "world");
    }
    // Passing 0 closes what was opened; one server and one client socket, of different families,
    // stand for all four.
    NET_ConfigureSockets(0);
    EXPECT_EQ(NET_Socket(NS_SERVER, AF_INET), 0);
    EXPECT_EQ(NET_Socket(NS_CLIENT, AF_INET6), 0);
}

TEST_F(NetSockets, DatagramFillingTheBufferIsOversize)
{
    NET_ConfigureSockets(1);
    NetAddress server = Local(NS_SERVER, AF_INET);
    static uint8_t data[200];
    PrintCapture cap;
    // With room for 100 bytes the largest usable datagram is 99, since a read that fills the
    // buffer looks the same as one that was cut short.
    Packet p(100);
    NetAddress from;
    NET_SendPacket(NS_CLIENT, 100, data, server);  // exactly the buffer: taken as cut short
    NET_SendPacket(NS_CLIENT, 150, data, server);  // longer than the buffer
    NET_SendPacket(NS_CLIENT, 99, data, server);
    // The wait passes over both oversize datagrams and ends with the third one.
    ASSERT_TRUE(WaitPacket(NS_SERVER, &from, &p));
    EXPECT_EQ(p.msg.cursize, 99);
    // rfind with position 0 matches at the very start only. The text must open with the plain
    // notice and also contain the one with the "Warning:" prefix, so both forms have to appear.
    EXPECT_EQ(cap.text().rfind("Oversize packet from [127.0.0.1]:", 0), 0u) << cap.text();
    EXPECT_TRUE(cap.contains("Warning:  Oversize packet from [127.0.0.1]:"));
}

TEST_F(NetSockets, WildcardIPv6LeavesTheIPv4PortFree)
{
    int fd6 = NET_IPSocket(nullptr, NET_PORT_ANY, 0, AF_INET6);
    ASSERT_GT(fd6, 0);
    sockaddr_in6 sa6{};
    socklen_t len = sizeof(sa6);
    // The port was left to the system, so it has to be read back before the IPv4 socket can try
    // the same one.
    ASSERT_EQ(getsockname(fd6, (sockaddr *)&sa6, &len), 0);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&sa6.sin6_addr));

    int fd4 = socket(AF_INET, SOCK_DGRAM, 0);  // no address reuse: a dual-stack socket would block it
    sockaddr_in sa4{};
    sa4.sin_family = AF_INET;
    // Both fields are in network byte order, so the port is copied without conversion. The address
    // stays zero, meaning every IPv4 interface, which collides with any IPv6 socket that also
    // accepts IPv4.
    sa4.sin_port = sa6.sin6_port;
    EXPECT_EQ(bind(fd4, (sockaddr *)&sa4, sizeof(sa4)), 0) << strerror(errno);
    // Both sockets were opened by hand in this test, so NET_Shutdown in TearDown cannot be relied
    // on to close them.
    close(fd4);
    close(fd6);
}

TEST_F(NetSockets, SendsThatGoNowhere)
{
    NET_ConfigureSockets(1);
    PrintCapture cap;
    NetAddress multicast{};
    multicast.type = NA_MULTICAST6;
    multicast.port = htons(27910);
    // A multicast address without a scope has no interface to leave by, so the send ends in a
    // notice that prints the address.
    NET_SendPacket(NS_CLIENT, 4, "ping", multicast);
    EXPECT_TRUE(cap.contains("NET_SendPacket: IPv6 multicast destination but +set multicast not specified: ff12::666"));

    NetAddress bad{};
    bad.type = 7;
    NET_SendPacket(NS_CLIENT, 4, "ping", bad);
    EXPECT_TRUE(cap.contains("NET_SendPacket: bad address type"));

    // Drops the two notices above; otherwise the check for silence could not hold.
    cap.clear();
    NetAddress ipx{};
    ipx.type = NA_IPX;
    NET_SendPacket(NS_CLIENT, 4, "ping", ipx);  // no IPX sockets here: dropped without a word
    EXPECT_EQ(cap.text(), "");
}

TEST_F(NetSockets, DedicatedOpensNoClientSocketsAndFailsWithoutAServerPort)
{
    Cvar_ForceSet("dedicated", "1");
    NET_ConfigureSockets(1);
    EXPECT_NE(NET_Socket(NS_SERVER, AF_INET), 0);
    EXPECT_EQ(NET_Socket(NS_CLIENT, AF_INET), 0);
    EXPECT_EQ(NET_Socket(NS_CLIENT, AF_INET6), 0);
    // Closes the working sockets first, so that the next call really opens new ones with the
    // changed address.
    NET_ConfigureSockets(0);

    PrintCapture cap;
    Cvar_ForceSet("ip", "192.0.2.1");  // a documentation address: no interface here carries it
    // A dedicated server that cannot listen is of no use, so the failure is fatal; with dedicated
    // at 0 the same lack of a server socket lets the program go on, as the port range test shows.
    EXPECT_EQ(ExpectFatal([] { NET_ConfigureSockets(1); }), "Couldn't allocate dedicated server IP port");
}

// An address of one family leaves the other family's sockets closed without a word.
TEST_F(NetSockets, AddressOfOneFamilySkipsTheOtherQuietly)
{
    struct Case {
        const char *ip;
        int open, closed;
    } cases[] = {{"127.0.0.1", AF_INET, AF_INET6}, {"::1", AF_INET6, AF_INET}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ip);
        // Sockets from the previous row must be gone, or the new address would not be tried.
        NET_Shutdown();
        Cvar_ForceSet("ip", c.ip);
        PrintCapture cap;
        NET_ConfigureSockets(1);
        EXPECT_NE(NET_Socket(NS_SERVER, c.open), 0);
        EXPECT_EQ(NET_Socket(NS_SERVER, c.closed), 0);
        // Silence matters here: the family that does not match the address is skipped, and the
        // resolver's failure for it must not reach the log.
        EXPECT_FALSE(cap.contains("getaddrinfo")) << cap.text();
    }
}

TEST_F(NetSockets, PortCvarOutOfRangeOpensNothing)
{
    // The resolver would take 65536 as "any port": the server would listen where nobody looks.
    Cvar_ForceSet("port", "65536");
    PrintCapture cap;
    NET_ConfigureSockets(1);
    EXPECT_EQ(NET_Socket(NS_SERVER, AF_INET), 0);
    EXPECT_EQ(NET_Socket(NS_SERVER, AF_INET6), 0);
    // The client has a port setting of its own, so a bad server port does not keep its sockets
    // from opening.
    EXPECT_NE(NET_Socket(NS_CLIENT, AF_INET), 0);
    EXPECT_TRUE(cap.contains("NET_IPSocket ERROR: port 65536 out of range\n"));
}

TEST_F(NetSockets, SleepWakesForServerAndQuerySockets)
{
    // A broken wait set would hang here until the test times out; a working one returns at once.
    Cvar_ForceSet("dedicated", "1");
    NET_ConfigureSockets(1);
    // A plain socket as the sender, since a dedicated server has no client sockets to send from.
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(NET_BoundPort(NS_SERVER, AF_INET));
    ASSERT_EQ(sendto(sender, "x", 1, 0, (sockaddr *)&to, sizeof(to)), 1);
    NET_Sleep(20000);
    Packet p;
    NetAddress from;
    // A single read without a wait loop: once NET_Sleep has returned, the datagram must be there.
    ASSERT_TRUE(NET_GetPacket(NS_SERVER, &from, &p.msg));

    static int query;
    // The variable is static so that the lambda below can use it without a capture. It is assigned
    // apart from its declaration because a static initialiser would run just once, even if the
    // test is repeated.
    query = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in qa{};
    qa.sin_family = AF_INET;
    qa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(query, (sockaddr *)&qa, sizeof(qa)), 0);
    socklen_t len = sizeof(qa);
    // The bind asked for port 0; this reads back the port that the system chose, so that the
    // sender can reach it.
    getsockname(query, (sockaddr *)&qa, &len);
    NET_SetQuerySocketFn([] { return query; });
    ASSERT_EQ(sendto(sender, "q", 1, 0, (sockaddr *)&qa, sizeof(qa)), 1);
    // The server socket was emptied above, so the query socket is what has to end this sleep.
    NET_Sleep(20000);
    char c;
    // MSG_DONTWAIT turns a missing datagram into a failed check instead of a hang.
    EXPECT_EQ(recv(query, &c, 1, MSG_DONTWAIT), 1);
    close(query);
    close(sender);
}

namespace {

// A UDP socket that holds a port on every IPv4 address, with address reuse on as another
// program's may have it: reuse on both sides would let the two share the port.
int HoldPort(int port)
{
    // Port 0 lets the system choose. The caller owns the returned descriptor and must close it; -1
    // means the port could not be held.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons((uint16_t)port);
    socklen_t len = sizeof(sin);
    if (bind(fd, (sockaddr *)&sin, len) != 0 || getsockname(fd, (sockaddr *)&sin, &len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Tells which port a held socket really has, in host byte order, which is needed after
// HoldPort(0).
int HeldPort(int fd)
{
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    getsockname(fd, (sockaddr *)&sin, &len);
    return ntohs(sin.sin_port);
}

}  // namespace

TEST_F(NetSockets, TakenServerPortWalksToTheNextAndSaysSo)
{
    int holder = HoldPort(0);
    ASSERT_GE(holder, 0);
    int taken = HeldPort(holder);
    // May be -1 when some other program already has that port. The walk is then only required to
    // get past the first one, which is why the check below has two lower bounds.
    int next = HoldPort(taken + 1);  // the next one taken too: the walk goes on
    Cvar_ForceSet("port", std::to_string(taken).c_str());
    Cvar_ForceSet("dedicated", "1");
    PrintCapture cap;
    NET_ConfigureSockets(1);
    int got = NET_BoundPort(NS_SERVER, AF_INET);
    EXPECT_GT(got, next >= 0 ? taken + 1 : taken);
    // The walk is bounded: with a setting of P, the port finally used is no higher than P +
    // NET_PORT_WALK.
    EXPECT_LE(got, taken + NET_PORT_WALK);
    // A port counts as usable only if both families can have it, so that one number is enough to
    // reach the server.
    EXPECT_EQ(NET_BoundPort(NS_SERVER, AF_INET6), got);  // one port for both families
    std::string p = std::to_string(got);
    EXPECT_TRUE(cap.contains("Server port " + std::to_string(taken) + " is taken; using " + p + "\n")) << cap.text();
    EXPECT_TRUE(cap.contains("Server port " + p + ": [0.0.0.0]:" + p + ", [::]:" + p + "\n")) << cap.text();
    close(holder);
    if (next >= 0)
        close(next);
}

TEST_F(NetSockets, TakenClientPortFallsBackToAnyPort)
{
    int holder = HoldPort(0);
    ASSERT_GE(holder, 0);
    // The client's port is set to one that is surely taken, because the holder keeps it bound
    // until the end of the test.
    Cvar_ForceSet("clientport", std::to_string(HeldPort(holder)).c_str());
    NET_ConfigureSockets(1);
    // The server stays near its configured port so that players can find it; a client just needs
    // some open port, so the checks ask for a nonzero one that differs from the taken one.
    int got = NET_BoundPort(NS_CLIENT, AF_INET);
    EXPECT_NE(got, 0);
    EXPECT_NE(got, HeldPort(holder));
    EXPECT_NE(NET_Socket(NS_CLIENT, AF_INET6), 0);
    close(holder);
}
