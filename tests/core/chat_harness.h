// Shared pieces of the lobby chat tests: engine set-up, a pumped loopback peer and store lookups.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/online/chat.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/zone.h"

namespace chat_test {

inline int fake_now = 1000;
inline int FakeClock(void) { return fake_now; }

// The engine services the chat needs, brought up once per process.
inline void StartEngine()
{
    static bool started = false;
    if (!started) {
        Z_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        started = true;
    }
    Cvar_Set("developer", "1");
    GSC_SetClock(FakeClock);
    GSC_Init();
    M_ChatClearAll();
}

inline void Console(const std::string &line) { Cmd_ExecuteString(line.c_str()); }

inline bool Contains(const std::vector<std::string> &store, const std::string &part)
{
    for (const std::string &s : store)
        if (s.find(part) != std::string::npos)
            return true;
    return false;
}

// Index in the newest-first chat log of the first line holding part, or -1.
inline int LogIndex(const std::string &part)
{
    const auto &log = M_ChatLog();
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].find(part) != std::string::npos)
            return (int)i;
    return -1;
}

// One end of a loopback TCP connection that the test drives, pumping the chat client while it waits.
class Peer {
public:
    explicit Peer(int fd = -1) : fd_(fd) {}
    ~Peer() { Close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool Connect(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons((uint16_t)port);
        return connect(fd_, (sockaddr *)&sin, sizeof(sin)) == 0;
    }
    void Adopt(int fd)
    {
        Close();
        fd_ = fd;
        inbox_.clear();
        closed_ = false;
    }
    int fd() const { return fd_; }

    void Send(const std::string &line)
    {
        std::string wire = line + "\r\n";
        ASSERT_EQ(send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL), (ssize_t)wire.size());
    }
    void SendRaw(const std::string &bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // The next line from the other side; "" after the timeout, "<closed>" once the other side hung up.
    std::string ReadLine(int timeoutMs = 10000)
    {
        for (int waited = 0;; waited++) {
            size_t end = inbox_.find_first_of("\r\n");
            if (end != std::string::npos) {
                std::string line = inbox_.substr(0, end);
                size_t next = inbox_.find_first_not_of("\r\n", end);
                inbox_.erase(0, next == std::string::npos ? inbox_.size() : next);
                return line;
            }
            if (closed_)
                return "<closed>";
            if (waited >= timeoutMs)
                return "";
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Reads lines until one starts with prefix; returns it, or "" when none came.
    std::string ReadUntil(const std::string &prefix, int timeoutMs = 10000)
    {
        for (;;) {
            std::string line = ReadLine(timeoutMs);
            if (line.empty() || line == "<closed>")
                return "";
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        }
    }

    // True once the other side hung up (lines still waiting are skipped).
    bool WaitClosed(int timeoutMs = 10000)
    {
        for (;;) {
            std::string line = ReadLine(timeoutMs);
            if (line == "<closed>")
                return true;
            if (line.empty())
                return false;
        }
    }

    // Runs the client and takes in what arrived.
    void Pump()
    {
        GSC_Frame();
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            inbox_.append(buffer, (size_t)n);
        if (n == 0)
            closed_ = true;
    }

    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string inbox_;
    bool closed_ = false;
};

// Runs the client until cond holds or about ten seconds pass (the real server paces its clients).
template <typename Cond>
bool PumpUntil(Cond cond)
{
    for (int i = 0; i < 10000; i++) {
        GSC_Frame();
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace chat_test
