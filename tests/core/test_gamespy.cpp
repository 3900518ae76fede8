// Secure-key answers, address parsing and the non-blocking socket helpers (loopback only).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/online/gamespy.h"
#include "core/zone.h"
#include "support/capture.h"
#include "builders/loopback.h"

namespace {

// Passes the challenge with its length, so NUL and high bytes reach GS_ValidateKey, and returns
// what it wrote up to the first NUL. size is only the bound the call is told; it must not exceed
// the 256 bytes of out, and 0 would leave out without a terminator.
std::string Answer(const std::string &challenge, const char *key, int size = 256)
{
    char out[256];
    // Bytes the call leaves alone stay '#', so an answer not terminated where it should be comes
    // back with extra characters and fails its comparison.
    memset(out, '#', sizeof(out));
    GS_ValidateKey((const unsigned char *)challenge.data(), (int)challenge.size(), key, out, size);
    return out;
}

TEST(GameSpyKey, KnownAnswers)
{
    // Expected values come from an independent implementation of the scramble; an all-zero
    // challenge yields the plain key stream.
    struct Case {
        // Each group of three bytes gives four characters: six bytes make 8, while seven start a
        // third group and make 12.
        std::string challenge;
        const char *key;
        const char *answer;
    } cases[] = {
        {std::string(6, '\0'), "Key", "6593gbc0"},
        {std::string(7, '\0'), "Key", "6593gbc0ygAA"},  // zero fill is encoded, no '='
        {"abcdef", "Tq7pLw", "+w0MpXgf"},
        {std::string("Ab3\xff\x80z!"), "Tq7pLw", "qi3J1g0OVQAA"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Answer(c.challenge, c.key), c.answer) << c.answer;
}

TEST(GameSpyKey, OnlyTheFirst128BytesCount)
{
    std::string longer(200, 'x');
    // 7 is odd and the string is shorter than 256, so no two bytes are equal and a cut or shift at
    // the wrong place changes the answer.
    for (size_t i = 0; i < longer.size(); i++)
        longer[i] = (char)(i * 7 + 3);
    std::string answer = Answer(longer, "Tq7pLw");
    EXPECT_EQ(answer, Answer(longer.substr(0, 128), "Tq7pLw"));
    EXPECT_EQ(answer.size(), 172u);  // 4 * ceil(128 / 3)
    // 127 bytes also fill 43 groups and give 172 characters, so only the content can show that
    // byte 128 still counts.
    EXPECT_NE(answer, Answer(longer.substr(0, 127), "Tq7pLw"));
}

TEST(GameSpyKey, OutputBoundsAndEmptyInputs)
{
    std::string six(6, '\0');
    EXPECT_EQ(Answer(six, "Key", 8), "6593");  // a second group would leave no room for the NUL
    EXPECT_EQ(Answer(six, "Key", 9), "6593gbc0");
    // One byte holds the NUL alone.
    EXPECT_EQ(Answer(six, "Key", 1), "");
    EXPECT_EQ(Answer(six, "", 256), "");
    EXPECT_EQ(Answer("", "Key", 256), "");

    // Answer can't serve here: with size 0 nothing may be written, not even a NUL, so this array
    // brings its own.
    char untouched[4] = {'#', '#', '#', 0};
    GS_ValidateKey((const unsigned char *)six.data(), 6, "Key", untouched, 0);
    EXPECT_STREQ(untouched, "###");
}

TEST(GameSpyKey, GameKeyIsAHiddenSetting)
{
    Z_Init();
    Cmd_Init();
    Cvar_Init();
    EXPECT_STREQ(GS_GameKey(), "Tq7pLw");
    {
        PrintCapture printed;
        // Three ways a console shows a value: the list, the bare name and the $ expansion. None
        // may print the key.
        for (const char *line : {"cvarlist", "gs_gamekey", "echo $gs_gamekey"})
            Cmd_ExecuteString(line);
        EXPECT_FALSE(printed.contains("Tq7pLw")) << printed.text();
    }
    // Hidden does not mean fixed: a new value is what GS_GameKey returns from then on.
    Cvar_Set("gs_gamekey", "Ab12Cd");
    EXPECT_STREQ(GS_GameKey(), "Ab12Cd");
    Cvar_Shutdown();
}

TEST(GameSpyAddress, Resolve)
{
    struct Case {
        const char *text;
        int ok;
        int port;
    } cases[] = {
        {"127.0.0.1", 1, 6667},   {"127.0.0.1:27900", 1, 27900}, {"localhost:65535", 1, 65535},
        {"127.0.0.1:0", 0, 0},    {"127.0.0.1:70000", 0, 0},     {":27900", 0, 0},
        {"", 0, 0},               {"127.0.0.1:12ab", 0, 0},      {"127.0.0.1:", 0, 0},
    };
    // 6667 is the default port, taken only when the text has no colon; a colon must be followed by
    // a whole number from 1 to 65535.
    for (const Case &c : cases) {
        NetAdrV4 a{};
        ASSERT_EQ(NetAdr_Resolve(c.text, 6667, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::string(NetAdr_ToString(&a)), "127.0.0.1:" + std::to_string(c.port)) << c.text;
        }
    }
    // Text that fails must be turned down before the result is touched, as there is none here.
    EXPECT_EQ(NetAdr_Resolve(nullptr, 1, nullptr), 0);
    EXPECT_EQ(NetAdr_Resolve((std::string(256, 'a') + ":1").c_str(), 1, nullptr), 0);
}

TEST(GameSpyAddress, TextBuffersRotateAndEqualityNeedsThePort)
{
    NetAdrV4 a{{10, 0, 0, 1}, 1}, b{{10, 0, 0, 1}, 2};
    const char *first = NetAdr_ToString(&a);
    const char *second = NetAdr_ToString(&b);
    EXPECT_STREQ(first, "10.0.0.1:1");
    EXPECT_STREQ(second, "10.0.0.1:2");
    EXPECT_EQ(NetAdr_Equal(&a, &a), 1);
    EXPECT_EQ(NetAdr_Equal(&a, &b), 0);
}

// A loopback listener on a free port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = LoopbackListen(4, &port);
    }
    ~Listener() { close(fd); }
};

// Sock_PollConnect gives 0 while the connect is under way, 1 once connected and -1 on failure. A 0
// from here means it was still pending after 500 tries, about a second.
int PollUntilDone(int sock)
{
    for (int i = 0; i < 500; i++) {
        int r = Sock_PollConnect(sock);
        if (r != 0)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

TEST(GameSpySockets, TcpConnectSendReceiveAndPeerClose)
{
    Listener listener;
    NetAdrV4 to{{127, 0, 0, 1}, (uint16_t)listener.port};
    int sock = Sock_ConnectTcp(&to);
    ASSERT_NE(sock, -1);
    ASSERT_EQ(PollUntilDone(sock), 1);
    int peer = accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    char buffer[64];
    EXPECT_EQ(Sock_Recv(sock, buffer, sizeof(buffer)), 0);  // nothing waiting
    EXPECT_EQ(Sock_Send(sock, "hello", 5), 5);
    char got[8] = {};
    ASSERT_EQ(recv(peer, got, sizeof(got), 0), 5);
    EXPECT_STREQ(got, "hello");

    ASSERT_EQ(send(peer, "abc", 3, 0), 3);
    int n = 0;
    for (int i = 0; i < 500 && n == 0; i++)
        n = Sock_Recv(sock, buffer, sizeof(buffer));
    EXPECT_EQ(n, 3);

    close(peer);
    n = 0;
    // An idle connection gives 0 and a closed one -1, so the loop runs on until the close is seen.
    for (int i = 0; i < 500 && n == 0; i++) {
        n = Sock_Recv(sock, buffer, sizeof(buffer));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(n, -1);
    Sock_Close(sock);
}

TEST(GameSpySockets, RefusedConnectAndNoSocket)
{
    int port;
    {
        Listener gone;  // a port that was free a moment ago and now has no listener
        port = gone.port;
    }
    NetAdrV4 to{{127, 0, 0, 1}, (uint16_t)port};
    int sock = Sock_ConnectTcp(&to);
    // The refusal may come at once, as no socket, or later through polling; both are accepted.
    if (sock != -1) {
        EXPECT_EQ(PollUntilDone(sock), -1);
        Sock_Close(sock);
    }
    char buffer[4];
    EXPECT_EQ(Sock_PollConnect(-1), -1);
    EXPECT_EQ(Sock_Recv(-1, buffer, 4), -1);
    EXPECT_EQ(Sock_Send(-1, buffer, 4), -1);
    EXPECT_EQ(Sock_SendTo(-1, &to, buffer, 4), -1);
    EXPECT_EQ(Sock_RecvFrom(-1, nullptr, buffer, 4), -1);
    Sock_Close(-1);
}

TEST(GameSpySockets, UdpRoundTripAndOversizedDatagram)
{
    int port = 0;
    // Port 0 lets the system choose a free one, which is handed back through port.
    int sock = Sock_OpenUdp(0, &port);
    ASSERT_NE(sock, -1);
    ASSERT_GT(port, 0);
    NetAdrV4 self{{127, 0, 0, 1}, (uint16_t)port};
    char buffer[16];
    NetAdrV4 from{};
    // Unlike Sock_Recv, an empty queue gives -1 here, so the loops below wait while n is -1.
    EXPECT_EQ(Sock_RecvFrom(sock, &from, buffer, sizeof(buffer)), -1);  // nothing waiting

    EXPECT_EQ(Sock_SendTo(sock, &self, "ping", 4), 4);
    int n = -1;
    for (int i = 0; i < 500 && n == -1; i++)
        n = Sock_RecvFrom(sock, &from, buffer, sizeof(buffer));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(NetAdr_Equal(&from, &self), 1);

    std::string big(64, 'x');
    EXPECT_EQ(Sock_SendTo(sock, &self, big.data(), (int)big.size()), 64);
    n = -1;
    for (int i = 0; i < 500 && n == -1; i++)
        n = Sock_RecvFrom(sock, &from, buffer, sizeof(buffer));
    // 64 bytes don't fit the 16 of buffer: the datagram is reported as -2, apart from the -1 of an
    // empty queue, and not as a shortened read of 16.
    EXPECT_EQ(n, -2);
    Sock_Close(sock);
}

}  // namespace
