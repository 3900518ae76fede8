// The fake master and status servers: blocking sockets polled with short waits, so a thread
// notices its stop flag.
#include "support/fake_master.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/builders/loopback.h"

const char *const FakeMaster::kChallenge = "Qx7Tz2";

static const char *const kRequest = "\\list\\cmp\\gamename\\zavovavad\\final\\";
static const int kPollMs = 10;

static bool Readable(int fd)
{
    // A hang-up also makes poll return 1, so the receive that follows gets to see the closed
    // connection.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kPollMs) == 1;
}

static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Six bytes, with the address in network order and then the port, high byte first: port 8080 ends
// the record with 1F 90.
std::string FakeMaster::Record(const std::string &ip, int port)
{
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    std::string r((const char *)&a, 4);
    r += (char)(port >> 8);
    r += (char)(port & 255);
    return r;
}

FakeMaster::FakeMaster(Behaviour behaviour, std::vector<std::string> chunks)
    : behaviour_(behaviour), chunks_(std::move(chunks))
{
    // The listening socket is set up before the thread starts, because Run uses it at once.
    listen_ = LoopbackListen(16, &port_);
    thread_ = std::thread([this] { Run(); });
}

FakeMaster::~FakeMaster()
{
    // The thread must be joined before the socket is closed, since Run may still be polling it.
    // Every wait loop checks the flag, so the join ends soon.
    stop_ = true;
    thread_.join();
    close(listen_);
}

// Hands out a copy made under the lock, as the server thread may be appending at the same time.
std::string FakeMaster::received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// Serves one client at a time. The text is cleared at each accept, so received() holds only the
// latest connection's, while connections_ keeps counting.
void FakeMaster::Run()
{
    while (!stop_) {
        if (listen_ < 0 || !Readable(listen_))
            continue;
        int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0)
            continue;
        connections_++;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.clear();
        }
        Serve(fd);
        close(fd);
    }
}

// Reads what the client sends until the text holds part (empty: until the client closes).
static bool ReadUntil(int fd, const std::atomic<bool> &stop, std::mutex &mutex, std::string &into,
                      const std::string &part)
{
    while (!stop) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Searches all the text so far, so a part split over two receives is still found.
            if (!part.empty() && into.find(part) != std::string::npos)
                return true;
        }
        // The lock is not held during the wait or the receive, so received() is not kept waiting
        // for a silent client.
        if (!Readable(fd))
            continue;
        char buffer[512];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        std::lock_guard<std::mutex> lock(mutex);
        into.append(buffer, (size_t)n);
    }
    return false;
}

void FakeMaster::Serve(int fd)
{
    switch (behaviour_) {
    case CLOSE_EARLY:
        return;
    case SILENT:
        // An empty part never matches, so this holds the connection open until the client closes
        // it or the server stops.
        ReadUntil(fd, stop_, mutex_, received_, "");
        return;
    case NO_SECURE: {
        std::string greeting = "\\basic\\\\gamename\\zavovavad";
        // MSG_NOSIGNAL makes a send to a client that has gone fail with an error, where SIGPIPE
        // would end the whole test process.
        send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        ReadUntil(fd, stop_, mutex_, received_, "");
        return;
    }
    case LIST:
    case STALL:
        break;
    }
    std::string greeting = std::string("\\basic\\\\secure\\") + kChallenge;
    send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    // The list goes out only once the full request has come in; a client that closes first gets
    // none.
    if (!ReadUntil(fd, stop_, mutex_, received_, kRequest))
        return;
    // Keeps the list back while held_ is set. Checking stop_ as well lets the destructor's join
    // finish if it is never released.
    while (held_ && !stop_)
        Pause(kPollMs);
    for (const std::string &chunk : chunks_) {
        // A stalled list stops before the first chunk that contains the final mark: that whole
        // chunk and those after it are left out, and the connection then stays open.
        if (behaviour_ == STALL && chunk.find("\\final\\") != std::string::npos)
            break;
        send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        Pause(30);  // each chunk its own receive on the other side
    }
    if (behaviour_ == STALL)
        ReadUntil(fd, stop_, mutex_, received_, "");
}

// A socket of the given type bound to 127.0.0.1 on a port the system picks; stores the port.
static int BindLoopback(int type, int *port)
{
    // The address starts zeroed, so bind is given port 0 and the system picks one; getsockname
    // reads it back.
    int fd = socket(AF_INET, type, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sin);
    bind(fd, (sockaddr *)&sin, len);
    getsockname(fd, (sockaddr *)&sin, &len);
    *port = ntohs(sin.sin_port);
    return fd;
}

// With OTHER_PORT a second socket sends the replies, so they come from a port the client did not
// ask. Both sockets exist before the thread starts.
FakeStatusServer::FakeStatusServer(std::string reply, Mode mode) : reply_(std::move(reply)), mode_(mode)
{
    sock_ = BindLoopback(SOCK_DGRAM, &port_);
    int other = 0;
    if (mode_ == OTHER_PORT)
        other_ = BindLoopback(SOCK_DGRAM, &other);
    thread_ = std::thread([this] { Run(); });
}

FakeStatusServer::~FakeStatusServer()
{
    stop_ = true;
    thread_.join();
    close(sock_);
    if (other_ >= 0)
        close(other_);
}

// Queries received while held_ is set wait in pending, and each gets its own reply after release.
// A reply goes out at the start of the next pass, after its query was counted.
void FakeStatusServer::Run()
{
    std::vector<sockaddr_in> pending;
    while (!stop_) {
        if (!held_) {
            for (const sockaddr_in &to : pending)
                sendto(mode_ == OTHER_PORT ? other_ : sock_, reply_.data(), reply_.size(), 0, (const sockaddr *)&to,
                       sizeof(to));
            pending.clear();
        }
        if (!Readable(sock_))
            continue;
        char buffer[256];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(sock_, buffer, sizeof(buffer), 0, (sockaddr *)&from, &len);
        // Only a datagram of exactly these 8 bytes counts as a query; anything else is dropped.
        if (n == 8 && std::string(buffer, 8) == "\\status\\") {
            // Counted in NONE mode too, so a test can see that a query arrived though no reply is
            // sent.
            queries_++;
            if (mode_ != NONE)
                pending.push_back(from);
        }
    }
}

int ClosedLoopbackPort(int type) { return FreeLoopbackPort(type); }
