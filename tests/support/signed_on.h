// Dravik as a process, signed on to a scripted server on 127.0.0.1 in a fresh folder: the
// server's side of the tests that send a live client hostile text.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/builders/pak_builder.h"
#include "support/live_process.h"
#include "support/scripted_server.h"

// Polls the server until the condition holds or about ten seconds pass.
bool Await(ScriptedServer &server, const std::function<bool()> &done);
bool HasPrefix(const std::vector<std::string> &texts, const std::string &prefix);
// An svc_stufftext command carrying the text.
std::vector<uint8_t> StuffText(const std::string &text);

// The client process signed on to a scripted server in a fresh folder holding a savegame.
struct SignedOn {
    TempTree dir{"dvtrustlive"};
    ScriptedServer server;
    std::unique_ptr<LiveProcess> client;
    const std::string save = "user/save/mysave.tal";
    int rounds = 0;

    std::string Log() { return dir.ReadFile("home/DRAVIK/stdout.txt"); }
    // Starts the client and answers its connect up to its "new".
    void Start();
    // Sends the lines, then a command the server may run that comes back to it: once it is back,
    // the client has read everything before it.
    void StuffAndWait(const std::vector<std::string> &lines);
};
