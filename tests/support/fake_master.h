// A GameSpy master and game servers' status ports on 127.0.0.1, each served by a thread of its
// own, for the server browser's tests.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One master: accepts connections and plays its part on each.
class FakeMaster {
public:
    enum Behaviour {
        LIST,         // greets, checks the answer and the request, sends the list chunks, closes
        NO_SECURE,    // greets without a challenge
        CLOSE_EARLY,  // closes right after the accept
        SILENT,       // accepts and never says a word
        STALL,        // sends the list chunks but neither the end nor a close
    };
    explicit FakeMaster(Behaviour behaviour = LIST, std::vector<std::string> chunks = {"\\final\\"});
    ~FakeMaster();
    FakeMaster(const FakeMaster &) = delete;
    FakeMaster &operator=(const FakeMaster &) = delete;

    int port() const { return port_; }
    std::string name() const { return "127.0.0.1:" + std::to_string(port_); }
    // Until released, a LIST master waits after the request before it sends its list.
    void Hold() { held_ = true; }
    void Release() { held_ = false; }
    int connections() const { return connections_; }
    // What the client sent on the last connection.
    std::string received();

    static const char *const kChallenge;  // the six characters of the greeting
    // A list record: the IPv4 address as sent and the port, most significant byte first.
    static std::string Record(const std::string &ip, int port);

private:
    void Run();
    void Serve(int fd);
    Behaviour behaviour_;
    std::vector<std::string> chunks_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false}, held_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// One game server's status port: answers "\status\" with a fixed reply.
class FakeStatusServer {
public:
    enum Mode {
        ANSWER,       // from its own port
        OTHER_PORT,   // from a second socket on another port
        NONE,         // never answers
    };
    explicit FakeStatusServer(std::string reply, Mode mode = ANSWER);
    ~FakeStatusServer();
    FakeStatusServer(const FakeStatusServer &) = delete;
    FakeStatusServer &operator=(const FakeStatusServer &) = delete;

    int port() const { return port_; }
    std::string record() const { return FakeMaster::Record("127.0.0.1", port_); }
    // Held queries are answered only once released.
    void Hold() { held_ = true; }
    void Release() { held_ = false; }
    int queries() const { return queries_; }

private:
    void Run();
    std::string reply_;
    Mode mode_;
    int sock_ = -1, other_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false}, held_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// A loopback port with nobody behind it (bound and closed again).
int ClosedLoopbackPort(int type);
