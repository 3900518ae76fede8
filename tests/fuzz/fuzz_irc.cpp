// Received IRC text: the line parser and NAMES reader on their own, then the whole client, online in
// a channel, fed the bytes over a loopback connection it believes is the chat server.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core/online/chat.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/zone.h"
#include "builders/loopback.h"

namespace {

int listen_fd = -1, port = 0, server_fd = -1;
std::string inbox;

int Quiet(const char *) { return 1; }

void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    Com_SetPrintHook(Quiet);
    Z_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    GSC_Init();
    listen_fd = LoopbackListen(2, &port);
}

void Say(const std::string &text) { send(server_fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Runs the client until it sent a line holding part; false when it hung up or went quiet.
bool PumpUntil(const char *part)
{
    for (int i = 0; i < 2000; i++) {
        GSC_Frame();
        char buffer[4096];
        ssize_t n;
        while ((n = recv(server_fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            inbox.append(buffer, (size_t)n);
        size_t at = inbox.find(part);
        if (at != std::string::npos) {
            inbox.erase(0, at + strlen(part));
            return true;
        }
        if (n == 0 || GSC_State() == CHAT_IDLE)
            return false;
        pollfd p{server_fd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    return false;
}

// A session online and in #room, reused while the client stays in it.
bool EnsureSession()
{
    if (server_fd >= 0 && GSC_State() == CHAT_ONLINE && *GSC_Channel())
        return true;
    if (server_fd >= 0)
        close(server_fd);
    inbox.clear();
    Cmd_ExecuteString(("gsc_connect 127.0.0.1 " + std::to_string(port) + " Fuzzer fuzz").c_str());
    for (int i = 0; i < 2000 && GSC_State() == CHAT_CONNECTING; i++)
        GSC_Frame();
    server_fd = accept(listen_fd, nullptr, nullptr);
    Say(":irc 001 Fuzzer :hi\r\n");
    if (!PumpUntil("LIST\r\n"))
        return false;
    Cmd_ExecuteString("gsc_join room");
    Say(":Fuzzer!f@h JOIN #room\r\n:irc 353 Fuzzer = #room :@Fuzzer +bob amy\r\n:irc 324 Fuzzer #room +nt\r\n");
    for (int i = 0; i < 2000 && !*GSC_Channel() && GSC_State() == CHAT_ONLINE; i++) {
        GSC_Frame();
        pollfd p{server_fd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    return *GSC_Channel() != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ChatLine line;
    std::string text((const char *)data, size);
    std::string first = text.c_str();  // the receiver hands over text up to its first NUL
    if (GSC_ParseLine(first.c_str(), &line)) {
        for (int i = 0; i < line.paramCount; i++)
            (void)*GSC_Param(&line, i);
        if (line.paramCount) {
            ChatUserList users;
            GSC_ParseNames(&users, GSC_Param(&line, line.paramCount - 1));
            GSC_FreeUsers(&users);
        }
    }

    StartOnce();
    if (!EnsureSession())
        return 0;
    Say(text + "\r\nPING :fuzz-sync\r\n");
    PumpUntil("PONG :fuzz-sync");
    return 0;
}
