// The client signed on to a scripted server, for the tests of server text.
#include "support/signed_on.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/cl_record.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/net/netchan.h"
#include "core/zone.h"
#include "support/msg34_writer.h"

// Runs the client as a separate process signed on to a ScriptedServer, and supplies the waits,
// server messages and file searches that tests need around it. Start opens the server, launches
// the client and lets Handshake bring it to its "new" command; StuffAndWait then sends texts and
// waits for a marker to come back. The waits end up in AwaitServerFor, which polls before it
// checks, so a condition sees what has just arrived. The acknowledging waits call Transmit and so
// need a client that the server has accepted.
bool AwaitServer(ScriptedServer &server, const std::function<bool()> &done)
{
    return AwaitServerFor(server, done, 10000);
}

bool AwaitServerFor(ScriptedServer &server, const std::function<bool()> &done, int timeout_ms)
{
    // Counts sleeps, not clock time: 10000 ms makes 400 rounds, and the time spent in Poll and
    // done comes on top. A timeout below 25 makes no round and returns false without a check.
    for (int i = 0; i < timeout_ms / 25; i++) {
        server.Poll();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool AwaitAcknowledging(ScriptedServer &server, const std::function<bool()> &done)
{
    return AwaitServer(server, [&] {
        // Sent after the round's Poll and before the check, so each header acknowledges the
        // packets just read.
        server.Transmit();
        return done();
    });
}

bool AwaitCommandOrEnd(ScriptedServer &server, LiveProcess &client, const std::string &prefix)
{
    return AwaitServerFor(
        server,
        [&] {
            server.Transmit();
            // True also when the client has ended, so the caller must look at commands() to tell
            // the two apart.
            return AnyStartsWith(server.commands(), prefix) || !client.Running();
        },
        120000);
}

bool AnyStartsWith(const std::vector<std::string> &texts, const std::string &prefix)
{
    // rfind held to position 0 compares only the start of the text. An empty prefix matches any
    // text, but an empty list still gives false.
    for (const std::string &t : texts)
        if (t.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::string Between(const std::string &log, const std::string &from, const std::string &to)
{
    size_t a = log.find(from);
    if (a == std::string::npos)
        return "";
    size_t b = log.find(to, a);
    // The opening mark is kept and the closing one left out: "x A b B y" from "A" to "B" gives "A
    // b ". Without a closing mark the rest of the log is returned.
    return log.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::map<std::string, std::string> ConfigFiles(const TempTree &dir)
{
    std::map<std::string, std::string> found;
    // The key is the path as the walk gives it, while ReadFile is given the path relative to the
    // root.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.root()))
        if (e.is_regular_file() && e.path().filename() == "config.cfg")
            found[e.path().string()] = dir.ReadFile(std::filesystem::relative(e.path(), dir.root()).string());
    return found;
}

std::vector<uint8_t> StuffTextMessage(const std::string &text)
{
    return Stuff(TAL, text);
}

std::vector<uint8_t> Stuff(const Protocol &p, const std::string &text)
{
    // Two bytes more than the text, for the message number and the closing zero: "hi\n" makes 5
    // bytes.
    std::vector<uint8_t> msg(text.size() + 2, 0);  // sized at once: GCC 12 misreads a growing insert
    msg[0] = (uint8_t)p.stufftext;
    std::copy(text.begin(), text.end(), msg.begin() + 1);
    return msg;
}

std::vector<uint8_t> TalFrame(int number)
{
    return Msg34().b(23).l(number).l(-1).l(0).b(0).b(20).l(0).l(0).b(21).b(0).b(0).data;
}

std::vector<uint8_t> LevelConfigstrings(const Protocol &p, uint32_t checksum)
{
    // The checksum goes out as signed decimal text, so 0xffffffff becomes "-1". The Tal branch
    // does not use the argument.
    if (p.number == P34.number)
        return Msg34().configString(31, std::to_string((int)checksum)).configString(33, "maps/sample.bsp").data;
    return Msg34().b(15).s(36).s(-1).str("maps/sample.bsp").data;  // Tal numbers its model slots three above
}

std::vector<uint8_t> DrawnLevelFrame(const Protocol &p, int number)
{
    // This flag announces the field of view byte, 90 in both branches. The flags are a short in
    // protocol 34 and a long in Tal.
    const int FOV = 0x800;
    if (p.number == P34.number)
        return Msg34().frameHeader(number, -1).b(17).s(FOV).b(90).l(0).emptyEntities().data;
    return Msg34().b(23).l(number).l(-1).l(0).b(0).b(20).l(FOV).b(90).l(0).b(21).b(0).b(0).data;
}

std::string SignedOn::Log()
{
    return dir.ReadFile("home/DRAVIK/stdout.txt");
}

void SignedOn::Start()
{
    // The scripted server's channel uses the engine's connection layer in this process.
    static bool once = [] {
        // The static's initializer runs these once in the process, so a later fixture's Start
        // skips them.
        Z_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Netchan_Init();
        return true;
    }();
    (void)once;
    // Open comes before the launch because the port it binds goes into the client's +connect
    // argument.
    ASSERT_TRUE(server.Open());
    // Puts the client's data in the fresh folder, where Log looks for its output.
    setenv("XDG_DATA_HOME", dir.Path("home").c_str(), 1);
    std::vector<std::string> all = {"+set", "dv_noimport", "1", "+set", "vid_renderer", "null", "+set", "ip",
                                    "127.0.0.1", "+set", "ip_hostport", "-1", "+set", "ip_clientport", "-1", "+set",
                                    "cl_protocol", "33"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"+connect", "127.0.0.1:" + std::to_string(server.port())});
    client = std::make_unique<LiveProcess>(BuildDir() + "/Dravik", all, dir.root());
    Join(server);
}

void SignedOn::Join(ScriptedServer &to)
{
    // The program's start, sanitized and on a busy machine, may take longer than a reply does.
    Handshake(to, "4242", 60000);
}

void SignedOn::Reconnect(int reconnect)
{
    // Without this the "getchallenge", "connect" and "new" of the first sign-on would satisfy
    // Handshake at once. Clear keeps the channel and the client's port, so the Transmit below
    // still reaches the client.
    server.Clear();
    server.Transmit({(uint8_t)reconnect});
    Handshake(server, "4243", 10000);
}

void SignedOn::Handshake(ScriptedServer &to, const std::string &challenge, int first_wait_ms)
{
    ASSERT_TRUE(AwaitServerFor(to, [&] { return AnyStartsWith(to.outOfBand(), "getchallenge"); }, first_wait_ms))
        << Log();
    to.SendOutOfBand("challenge " + challenge);
    ASSERT_TRUE(AwaitServer(to, [&] { return AnyStartsWith(to.outOfBand(), "connect "); })) << Log();
    // Accept takes the port of the last sender, so it waits for the connect text. It must precede
    // "client_connect", because the "new" that follows comes in a sequenced packet, which Receive
    // drops until the client is accepted.
    to.Accept();
    to.SendOutOfBand("client_connect");
    ASSERT_TRUE(AwaitServer(to, [&] { return AnyStartsWith(to.commands(), "new"); })) << Log();
}

void SignedOn::StuffAndWait(ScriptedServer &to, const std::vector<std::string> &lines)
{
    std::vector<uint8_t> all;
    for (const std::string &line : lines) {
        std::vector<uint8_t> one = StuffTextMessage(line);
        all.insert(all.end(), one.begin(), one.end());
    }
    to.Transmit(all);
    // The count gives each round its own mark, so an echo recorded earlier cannot end this wait:
    // "stillhere1" does not start with "stillhere2".
    const std::string mark = "stillhere" + std::to_string(++rounds);
    // The client's cmd sends the rest of the line to the server, where it is recorded in
    // commands().
    to.Transmit(StuffTextMessage("cmd " + mark + "\n"));
    ASSERT_TRUE(AwaitAcknowledging(to, [&] { return AnyStartsWith(to.commands(), mark); })) << Log();
}

void SignedOn::StuffAndWait(const Protocol &p, const std::vector<std::string> &lines)
{
    // The same steps as the other overload, but both the lines and the marker use p's stufftext
    // number, and they go to the fixture's own server.
    std::vector<uint8_t> all;
    for (const std::string &line : lines)
        all = JoinBytes(all, Stuff(p, line));
    server.Transmit(all);
    const std::string mark = "stillhere" + std::to_string(++rounds);
    server.Transmit(Stuff(p, "cmd " + mark + "\n"));
    ASSERT_TRUE(AwaitAcknowledging(server, [&] { return AnyStartsWith(server.commands(), mark); })) << Log();
}

std::vector<uint8_t> ServerDataMessage(const Protocol &p, const std::string &game)
{
    if (p.number == P34.number)
        return Msg34().serverData(34, 1, game, 0, "Theirs").data;
    return Msg34().b(14).l(33).l(1).b(0).b(1).str(game).s(0).str("Theirs").data;
}

bool WholeDemo(const std::string &file)
{
    size_t pos = 0;
    // Each block is a 4-byte length and that many bytes. A block of 3 bytes and the end marker
    // move pos through 4, 7 and 11, and the file is whole if its size is 11.
    while (pos + 4 <= file.size()) {
        int32_t n;
        memcpy(&n, file.data() + pos, 4);
        pos += 4;
        if (n == -1)
            return pos == file.size();
        // The negative test comes before the cast to size_t, which would turn such a length into a
        // huge one.
        if (n < 0 || n > DEMO_MAX_BLOCK || pos + (size_t)n > file.size())
            return false;
        pos += (size_t)n;
    }
    // The data ran out before an end marker; an empty file ends here too.
    return false;
}

std::vector<std::filesystem::path> FilesNamed(const TempTree &dir, const std::string &prefix)
{
    std::vector<std::filesystem::path> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.root()))
        if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(e.path());
    return found;
}

std::vector<uint8_t> JoinBytes(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    // a is the function's own copy, so the caller's vector stays as it was unless it was moved in.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
