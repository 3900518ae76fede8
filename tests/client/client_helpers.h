// Small helpers several client tests share: the lines a command buffer ran, the recording
// renderer's call counts, a server message parsed with its drop error, and real sockets on
// loopback for the client program.
#pragma once
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/cl_parse.h"
#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/net/net.h"
#include "core/trust.h"
#include "support/capture.h"
#include "support/process.h"

// Runs the command buffer; the lines it ran, the forwards to the server ("cmd ...") left out.
inline std::vector<std::string> RunQueuedLines(void)
{
    static std::vector<std::string> ran_lines;
    ran_lines.clear();
    Cmd_SetHook([](const char *line) {
        if (strncmp(line, "cmd ", 4))
            ran_lines.push_back(line);
    });
    Cbuf_Execute();
    Cmd_SetHook(nullptr);
    return ran_lines;
}

// A line the buffer ran, and whether it ran as server text.
struct RanLine {
    std::string line;
    bool server;
};

// Runs fn from inside a line of server text (a module's command, which server text may run), then
// the buffer once more for what fn queued; every line that ran after that one, with its mark.
inline std::vector<RanLine> RunInsideServersLine(const std::function<void()> &fn)
{
    static std::function<void()> body;
    static std::vector<RanLine> ran;
    body = fn;
    ran.clear();
    if (!Cmd_Exists("dv_test_serverline"))
        Cmd_AddModuleCommand("dv_test_serverline", [] { body(); });
    Cmd_SetHook([](const char *line) { ran.push_back({line, Cmd_ServerTextRunning()}); });
    Cbuf_AddServerText("dv_test_serverline\n");
    Cbuf_Execute();
    Cbuf_Execute();
    Cmd_SetHook(nullptr);
    body = nullptr;
    std::vector<RanLine> after;
    for (const RanLine &r : ran)
        if (r.line != "dv_test_serverline" && r.line.compare(0, 4, "cmd "))
            after.push_back(r);
    return after;
}

// How often the recording renderer's trace (words "Name" or "Name*count") shows the call name.
inline int RefCallCount(const std::string &calls, const std::string &name)
{
    std::istringstream in(calls);
    std::string word;
    int n = 0;
    while (in >> word) {
        size_t star = word.find('*');
        if (word.substr(0, star) == name)
            n += star == std::string::npos ? 1 : atoi(word.c_str() + star + 1);
    }
    return n;
}

// Parses a server message with the client's parser; the drop error's text, or "" when it parsed.
// What parsing printed is added to *printed.
inline std::string ParseServerBytes(const void *data, size_t size, std::string *printed)
{
    memcpy(net_message.data, data, size);
    net_message.cursize = (int)size;
    net_message.readcount = 0;
    PrintCapture out;
    int level = ExpectDrop([] { CL_ParseServerMessage(); });
    *printed += out.text();
    if (level < 0)
        return "";
    size_t at = out.text().find("ERROR: ");
    if (at == std::string::npos)
        return "?";
    std::string text = out.text().substr(at + 7);
    return text.substr(0, text.find("\n********************"));
}

// Both of the client program's sockets on free loopback ports.
inline void UseLoopbackSockets(void)
{
    Cvar_ForceSet("ip", "127.0.0.1");
    Cvar_ForceSet("ip_hostport", "-1");
    Cvar_ForceSet("ip_clientport", "-1");
}

// An entry of the recording sound module's own (SndRecord_...), or null while it is not loaded.
template <typename Fn>
Fn RecordedSoundEntry(const char *name)
{
    static const std::string record_path = BuildDir() + "/snd_record.so";
    void *module = dlopen(record_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return nullptr;
    Fn fn = reinterpret_cast<Fn>(dlsym(module, name));
    dlclose(module);  // the client's own reference keeps it loaded
    return fn;
}

// What the recording sound module (snd_record.so of the build folder) was asked since its log was
// last cleared; clear starts the log afresh.
inline std::string RecordedSoundLog(bool clear = true)
{
    static const std::string record_path = BuildDir() + "/snd_record.so";
    void *module = dlopen(record_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return "(not loaded)";
    auto log = reinterpret_cast<const char *(*)(void)>(dlsym(module, "SndRecord_Log"));
    auto reset = reinterpret_cast<void (*)(void)>(dlsym(module, "SndRecord_ClearLog"));
    std::string text = log ? log() : "(no log)";
    if (clear && reset)
        reset();
    dlclose(module);
    return text;
}
