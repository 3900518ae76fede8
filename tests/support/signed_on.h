// Dravik as a process in a fresh folder, signed on to a scripted server on 127.0.0.1 that stuffs
// text into it: the fixture of the tests of what a server's text may do to the client.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"
#include "support/live_process.h"
#include "support/process.h"
#include "support/scripted_server.h"

// Polls the server until the condition holds or about ten seconds pass.
bool AwaitServer(ScriptedServer &server, const std::function<bool()> &done);
bool AwaitServerFor(ScriptedServer &server, const std::function<bool()> &done, int timeout_ms);
// The same, while the server acknowledges what arrived as a real server's frames do: the client
// sends no reliable text while one it sent is not acknowledged, so a server silent while it waits
// would wait for nothing whenever the client's reply came after the server's last packet.
bool AwaitAcknowledging(ScriptedServer &server, const std::function<bool()> &done);
// The same, acknowledging, until the client sends a command starting with the prefix or ends; up
// to two minutes, the time a sanitized client may take for a few dozen frames on a busy machine.
bool AwaitCommandOrEnd(ScriptedServer &server, LiveProcess &client, const std::string &prefix);
// Whether one of the texts starts with the prefix.
bool AnyStartsWith(const std::vector<std::string> &texts, const std::string &prefix);
// The log from the first mark up to the next mark after it; "" when the first is missing.
std::string Between(const std::string &log, const std::string &from, const std::string &to);
// Every config.cfg under the folder, by path, with its text.
std::map<std::string, std::string> ConfigFiles(const TempTree &dir);
// An svc_stufftext message of the text.
std::vector<uint8_t> StuffTextMessage(const std::string &text);
// The walk of a demo's blocks: true when they end with the end marker at the file's last byte.
bool WholeDemo(const std::string &file);
// Files under the folder whose name starts with the prefix, by path.
std::vector<std::filesystem::path> FilesNamed(const TempTree &dir, const std::string &prefix);
// The bytes of a followed by those of b.
std::vector<uint8_t> JoinBytes(std::vector<uint8_t> a, const std::vector<uint8_t> &b);

// The message numbers that differ between the two protocols the client speaks.
struct Protocol {
    int number;
    int disconnect, reconnect, stufftext;
};
const Protocol TAL{33, 8, 9, 13};
const Protocol P34{34, 7, 8, 11};

// A stufftext message of the text in the protocol's numbering.
std::vector<uint8_t> Stuff(const Protocol &p, const std::string &text);
// A serverdata of the protocol naming the game folder, with player 0 and a level name: the client
// reads what follows in that protocol's numbering.
std::vector<uint8_t> ServerDataMessage(const Protocol &p, const std::string &game);
// A Tal frame without delta: an empty player state and entity list. It puts the client in the
// level, and it starts a recording's writing.
std::vector<uint8_t> TalFrame(int number);
// The configstrings that name the sample's level (maps/sample.bsp, whose checksum is given), in the
// protocol's numbering: the client loads it at the precache and draws it once a frame puts it in.
std::vector<uint8_t> LevelConfigstrings(const Protocol &p, uint32_t checksum);
// A frame without delta whose player state has only a field of view (the view refuses none), and
// no entities: it puts the client in the level, drawn.
std::vector<uint8_t> DrawnLevelFrame(const Protocol &p, int number = 1);

struct SignedOn {
    TempTree dir{"dvsignedon"};
    ScriptedServer server;
    std::unique_ptr<LiveProcess> client;
    std::vector<std::string> args;  // the player's own command line, ahead of the connect
    int rounds = 0;

    std::string Log();  // the client's standard output file
    // Starts the client and signs it on (gtest assertions: wrap in ASSERT_NO_FATAL_FAILURE).
    void Start();
    // Answers the client's connect on that server until it asks for "new".
    void Join(ScriptedServer &to);
    // The server sends the reconnect message of that number and signs the client on again.
    void Reconnect(int reconnect);
    // Sends the lines, then a command the server may run that comes back to it: once it is back,
    // the client has read everything before it.
    void StuffAndWait(const std::vector<std::string> &lines) { StuffAndWait(server, lines); }
    void StuffAndWait(ScriptedServer &to, const std::vector<std::string> &lines);
    // The same in the protocol's numbering (after its ServerDataMessage).
    void StuffAndWait(const Protocol &p, const std::vector<std::string> &lines);

private:
    void Handshake(ScriptedServer &to, const std::string &challenge, int first_wait_ms);
};
