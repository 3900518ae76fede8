// The scripted test client: sockets and shim, the connection layer's client side, the server
// message reader (enough to follow sign-on and frames) and the move writer.
#include "support/scripted_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/net/net.h"
#include "server/protocol.h"
#include "server/server.h"
#include "support/builders/loopback.h"

namespace {
const int MOVE_INTERVAL_MS = 100;
const int REQUEST_INTERVAL_MS = 1000;  // challenge and connect retries
// The move checksum covers at most this many bytes, counted from the frame number on.
const int CHECKSUM_SPAN = 60;
const int PLAYER_STATE_EXTRA_BYTES = 640;
const int MAX_TEXT_PER_BLOCK = 7;

enum { clc_move = 2, clc_stringcmd = 4 };

// Bits written lowest first, as the server's reader takes them.
struct BitWriter {
    // Room for 768 bits. A command with all fields changed takes 163, so the three of a move need
    // at most 489.
    uint8_t data[96] = {};
    int pos = 0;
    // Only ones are stored, as the buffer starts zeroed, and bits past its end are dropped. Put(5,
    // 3) at position 6 sets bits 6 and 8: data[0] gains 0x40 and data[1] gains 0x01.
    void Put(uint32_t value, int n)
    {
        for (int i = 0; i < n && pos < (int)sizeof(data) * 8; i++, pos++)
            if ((value >> i) & 1)
                data[pos >> 3] |= (uint8_t)(1 << (pos & 7));
    }
};

// Most fields go out as a changed bit followed by the value when it is set. Nothing names the
// fields, so their order and widths are the format and must match the reader.
void WriteDelta(BitWriter *w, const UserCmd &from, const UserCmd &to)
{
    for (int i = 0; i < 3; i++) {
        // The low four bits of an angle are neither compared nor sent: going from 0x1230 to 0x123f
        // counts as unchanged, and 0x1240 is sent as 0x124.
        bool changed = (to.angles[i] >> 4) != (from.angles[i] >> 4);
        w->Put(changed, 1);
        if (changed)
            w->Put(((uint16_t)to.angles[i] >> 4) & 0xfff, 12);
    }
    const int16_t moves[3][2] = {{from.forwardMove, to.forwardMove}, {from.sideMove, to.sideMove},
                                 {from.upMove, to.upMove}};
    for (const auto &m : moves) {
        w->Put(m[0] != m[1], 1);
        // The bias of 510 makes negative moves fit ten unsigned bits: -510 becomes 0, 0 becomes
        // 510 and 400 becomes 910.
        if (m[0] != m[1])
            w->Put((uint32_t)(m[1] + 510) & 0x3ff, 10);
    }
    w->Put(from.buttons != to.buttons, 1);
    if (from.buttons != to.buttons)
        w->Put(to.buttons, 8);
    // Lean is not a delta: it is sent whenever it is not zero, as a flag and a sign bit, so its
    // size is lost.
    w->Put(to.lean != 0, 1);
    if (to.lean)
        w->Put(to.lean < 0, 1);
    bool light = (from.lightLevel >> 3) != (to.lightLevel >> 3);
    w->Put(light, 1);
    if (light)
        w->Put(to.lightLevel >> 3, 5);
    // Sent without a changed bit, so a command equal to the one before still takes 19 bits.
    w->Put(to.msec, 8);
    w->Put(from.extraA != to.extraA, 1);
    if (from.extraA != to.extraA)
        w->Put((uint32_t)to.extraA, 32);
    w->Put(from.extraB != to.extraB, 1);
    if (from.extraB != to.extraB)
        w->Put((uint32_t)to.extraB, 32);
}

// Does no bounds check. A skip may pass the end of the message, which callers notice by comparing
// readcount with cursize.
void Skip(SizeBuf *msg, int n) { msg->readcount += n; }

// One entity delta (header and fields) applied to state; false at the end of a list (number 0
// with no bits). A removal sets *removed.
bool ReadEntityDelta(SizeBuf *msg, int *numberOut, ScriptedEntity *state, bool *removed)
{
    *removed = false;
    // The header is one to four bytes; the top bit of the first three says that another follows.
    uint32_t bits = (uint32_t)MSG_ReadByte(msg) & 0xff;
    if (bits & 0x80)
        bits |= ((uint32_t)MSG_ReadByte(msg) & 0xff) << 8;
    if (bits & 0x8000)
        bits |= ((uint32_t)MSG_ReadByte(msg) & 0xff) << 16;
    if (bits & 0x800000)
        bits |= ((uint32_t)MSG_ReadByte(msg) & 0xff) << 24;
    // This bit lies in the fourth header byte and widens the number to 16 bits. The end test below
    // leaves it out, so a zero number of either width can end the list.
    int number = (bits & 0x1000000) ? MSG_ReadShort(msg) : MSG_ReadByte(msg);
    *numberOut = number;
    if (!number && !(bits & ~0x1000000u))
        return false;
    // A removal has no fields after its number, so reading on would eat the next entity's header.
    if (bits & 0x800) {
        *removed = true;
        return true;
    }
    // Model and origin are the fields kept. The rest are skipped by their exact size, since one
    // wrong width would shift everything after it.
    if (bits & 0x100000)
        state->modelIndex = MSG_ReadByte(msg) & 0xff;
    if (bits & 0x200)
        Skip(msg, 1);
    // The one-byte form wins when both bits are set.
    if (bits & 0x20000)
        Skip(msg, 1);
    else if (bits & 0x1000)
        Skip(msg, 2);
    // Two bits together choose the width: 0x80000 alone means one byte, 0x2000000 alone two, and
    // both four. The two groups below work the same way.
    if ((bits & 0x2080000) == 0x2080000)
        Skip(msg, 4);
    else if (bits & 0x80000)
        Skip(msg, 1);
    else if (bits & 0x2000000)
        Skip(msg, 2);
    if ((bits & 0x14000) == 0x14000)
        Skip(msg, 4);
    else if (bits & 0x10000)
        Skip(msg, 1);
    else if (bits & 0x4000)
        Skip(msg, 2);
    if ((bits & 0x500) == 0x500)
        Skip(msg, 4);
    else if (bits & 0x400)
        Skip(msg, 1);
    else if (bits & 0x100)
        Skip(msg, 2);
    // The third coordinate's bit is 0x20, not the next one up, so the bits are listed instead of
    // shifted.
    const uint32_t coords[3] = {0x1u, 0x2u, 0x20u};
    for (int i = 0; i < 3; i++)
        if (bits & coords[i])
            state->origin[i] = (int16_t)MSG_ReadShort(msg);
    for (uint32_t b : {0x10u, 0x4u, 0x4000000u, 0x8u})
        if (bits & b)
            Skip(msg, 1);
    if (bits & 0x200000)
        Skip(msg, 2);
    // Up to three pairs of bytes, where the top bit of a pair's first byte announces another pair.
    // A negative read, at the end of the data, stops it too.
    if (bits & 0x40) {
        for (int k = 0; k < 3; k++) {
            int e = MSG_ReadByte(msg);
            Skip(msg, 1);
            if (e < 0 || !(e & 0x80))
                break;
        }
    }
    if (bits & 0x40000)
        Skip(msg, 4);
    // One 16-bit value follows for each of the low twelve mask bits set: a mask of 0x005 skips
    // four bytes.
    if (bits & 0x2000) {
        int mask = MSG_ReadShort(msg);
        for (int i = 0; i < 12; i++)
            if (mask & (1 << i))
                Skip(msg, 2);
    }
    return true;
}

// The player-state delta, applied to the frame in place.
void ReadPlayerState(SizeBuf *msg, ScriptedFrame *f)
{
    // Fields whose bit is clear keep what the caller copied from the base frame. The skip tables
    // are split where a value has to be read between them.
    uint32_t flags = (uint32_t)MSG_ReadLong(msg);
    static const struct {
        uint32_t bit;
        int bytes;
    } before[] = {{0x10000, 3}, {0x20000, 1}, {0x40000, 2}, {0x40000000, 1}, {0x10000000, 1},
                  {0x20000000, 1}, {0x1, 1}};
    for (const auto &b : before)
        if (flags & b.bit)
            Skip(msg, b.bytes);
    if (flags & 0x2)
        for (int i = 0; i < 3; i++)
            f->origin[i] = (int16_t)MSG_ReadShort(msg);
    static const struct {
        uint32_t bit;
        int bytes;
    } after[] = {{0x4, 6}, {0x8, 1}, {0x10, 1}, {0x20, 2}, {0x40, 6}, {0x8000000, 1}, {0x80, 3}, {0x100, 6},
                 {0x8000, 6}, {0x1000, 6}, {0x2000, 2}, {0x200, 3}, {0x80000, 1}, {0x400, 4}, {0x800, 1}, {0x4000, 1}};
    for (const auto &b : after) {
        if (!(flags & b.bit))
            continue;
        // The delta angles are read instead of skipped, so this entry's place in the table
        // matters. With flags 0x46, six bytes of origin come first, then six skipped for 0x4, then
        // these six.
        if (b.bit == 0x40)
            for (int i = 0; i < 3; i++)
                f->deltaAngles[i] = (int16_t)MSG_ReadShort(msg);
        else
            Skip(msg, b.bytes);
    }
    // The stats mask is present even when no flag is set, and must be read before the tail fields.
    uint32_t stats = (uint32_t)MSG_ReadLong(msg);
    for (int i = 0; i < 16; i++)
        if (stats & (1u << i))
            f->stats[i] = (int16_t)MSG_ReadShort(msg);
    static const struct {
        uint32_t bit;
        int bytes;
    } tail[] = {{0x400000, 1}, {0x800000, 1}, {0x1000000, 2}, {0x2000000, 2}, {0x4000000, 1}};
    for (const auto &b : tail)
        if (flags & b.bit)
            Skip(msg, b.bytes);
}

// The payload layouts of the 65 temporary-entity types (the protocol's table).
const char *const TEMP_ENTITY_FORMATS[65] = {
    "pd",    "p",    "pbbbb", "I",     "pl",    "",     "Ipbbb", "Ipbbb", "pbd",   "bppbb", "pd",   "psb",  "p",
    "I",     "pd",   "pl",    "",      "pl",    "pdbbbbbbb", "I", "p",     "p",     "",      "pb",   "ppN",  "pp",
    "pb",    "ppll", "pl",    "I",     "I",     "pd",   "pdb",   "pb",    "pp",    "sssb",  "sssss", "ss",  "p",
    "s",     "pb",   "sssb",  "sss",   "pp",    "pb",   "pbbbb", "pbb",   "ps",    "ps",    "pd",    "ppss", "p",
    "ps",    "pl",   "p",     "pbb",   "pbb",   "pp",   "p",     "p",     "bbbpp", "bbbpp", "bbbpp", "bbpp", "ppbbb",
};

// Skips one temporary entity's payload; false on a type or impact kind the protocol has not.
bool SkipTempEntity(SizeBuf *msg, int type)
{
    if (type < 0 || type > 64)
        return false;
    // Bytes that follow the kind byte of an 'I' field, indexed by that kind.
    static const int impactBytes[4] = {12, 6, 15, 13};
    // Each letter stands for one field, taken from left to right: "pbbbb" skips 6 + 4 = 10 bytes
    // and "ppll" skips 20.
    for (const char *f = TEMP_ENTITY_FORMATS[type]; *f; f++) {
        switch (*f) {
        case 'p': Skip(msg, 6); break;
        case 'd':
        case 'b': Skip(msg, 1); break;
        case 's': Skip(msg, 2); break;
        case 'l': Skip(msg, 4); break;
        // A count byte, then three bytes per entry: a count of 4 takes 13 bytes in all.
        case 'N': Skip(msg, 3 * (MSG_ReadByte(msg) & 0xff)); break;
        case 'I': {
            int kind = MSG_ReadByte(msg);
            if (kind < 0 || kind > 3)
                return false;
            Skip(msg, impactBytes[kind]);
            break;
        }
        }
    }
    return true;
}
}  // namespace

ScriptedClient::ScriptedClient(int qport, const std::string &userinfo) : qport_(qport), userinfo_(userinfo)
{
    memset(&chan_, 0, sizeof(chan_));
}

// Drops the connection, its frames and the queued text commands, but keeps the socket, the shim
// with its held packet, and what was recorded so far, such as prints and frame counts. Connect
// must follow, as the state becomes Idle.
void ScriptedClient::Reset()
{
    for (ScriptedFrame &f : ring_)
        f = ScriptedFrame();
    frame_ = ScriptedFrame();
    baselineStates_.clear();
    memset(&chan_, 0, sizeof(chan_));
    commands_.clear();
    textInMessage_ = 0;
    lastFrame_ = -1;
    run_ = longestRun_ = 0;
    state_ = Idle;
}

ScriptedClient::~ScriptedClient()
{
    // The client owns its socket, which is why it cannot be copied.
    if (fd_ >= 0)
        close(fd_);
}

bool ScriptedClient::Open(int serverPort)
{
    serverPort_ = serverPort;
    fd_ = OpenLoopbackUdp(&localPort_);
    return fd_ >= 0;
}

bool ScriptedClient::MovePort()
{
    int port = 0;
    // The new socket is opened while the old one still holds its port, so the two ports differ,
    // and a failure leaves the old one working. The qport stays the same across the move.
    int fd = OpenLoopbackUdp(&port);
    if (fd < 0)
        return false;
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
    localPort_ = port;
    return true;
}

void ScriptedClient::SetShim(const ShimOptions &options)
{
    shim_ = options;
    // Restarts the random sequence, so the same seed and the same calls give the same losses. Seed
    // 0 counts as 1.
    rng_ = options.seed ? options.seed : 1;
}

bool ScriptedClient::Roll(int percent)
{
    // Steps the generator even at 0 percent. The high half is used because the low bits of such a
    // generator repeat quickly. From seed 1 the first draw is 16838, giving 38: a chance of 39
    // percent hits and one of 38 does not.
    rng_ = rng_ * 1103515245u + 12345u;
    return percent > 0 && (int)((rng_ >> 16) % 100) < percent;
}

void ScriptedClient::RawSend(const std::vector<uint8_t> &packet)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    to.sin_port = htons((uint16_t)serverPort_);
    // The result is ignored: a failed send looks like a lost packet, which the retries have to
    // cope with anyway.
    sendto(fd_, packet.data(), packet.size(), 0, (sockaddr *)&to, sizeof(to));
}

// One packet passes the drop, hold and duplicate rolls in that order, and a dropped or held packet
// ends there. Dropping does not release a packet held earlier.
void ScriptedClient::ShimSend(const std::vector<uint8_t> &packet)
{
    stats_.sent++;
    if (Roll(shim_.dropPercent)) {
        stats_.dropped++;
        return;
    }
    // Only one packet is held at a time. If A is held and B gets through, the server sees B, then
    // A; with no later packet A stays here.
    if (held_.empty() && Roll(shim_.reorderPercent)) {
        stats_.reordered++;
        held_ = packet;
        return;
    }
    RawSend(packet);
    if (Roll(shim_.duplicatePercent)) {
        stats_.duplicated++;
        RawSend(packet);
    }
    if (!held_.empty()) {
        RawSend(held_);
        held_.clear();
    }
}

void ScriptedClient::SendOutOfBand(const std::string &text)
{
    // The four leading 0xff bytes mark the packet as outside the channel. The text follows without
    // a closing zero.
    std::vector<uint8_t> p(4 + text.size(), 0xff);  // sized at once: GCC 12 misreads a growing insert
    std::copy(text.begin(), text.end(), p.begin() + 4);
    ShimSend(p);
}

void ScriptedClient::SetConnectWords(int protocol, int challengeDelta, const std::string &version)
{
    protocol_ = protocol;
    // Added to the challenge the server gave, so any value but 0 answers with a wrong one.
    challengeDelta_ = challengeDelta;
    version_ = version;
}

void ScriptedClient::Connect()
{
    state_ = Challenging;
    // Far enough in the past to make the first request due at the next Step; nothing is sent here.
    lastRequest_ = -100000;
}

void ScriptedClient::QueueCommand(const std::string &text) { commands_.push_back(text); }
void ScriptedClient::QueueRaw(const std::vector<uint8_t> &bytes) { raw_.push_back(bytes); }

void ScriptedClient::HandleOutOfBand(const std::string &text)
{
    // Kept for the tests before any filtering, so replies that the state ignores are listed too.
    oob_.push_back(text);
    Cmd_TokenizeString(text.c_str(), false);
    std::string c = Cmd_Argv(0);
    // The state checks make repeated replies harmless. A second client_connect, say from a
    // duplicated packet, would otherwise set the channel up again in mid sign-on and queue "new"
    // twice.
    if (c == "challenge" && state_ == Challenging) {
        challenge_ = atoi(Cmd_Argv(1));
        state_ = Connecting;
        // Makes the connect request due in the same Step that read the challenge.
        lastRequest_ = -100000;
    } else if (c == "client_connect" && state_ == Connecting) {
        NetAddress server{};
        server.type = NA_IP;
        server.ip[0] = 127;
        server.ip[3] = 1;
        server.port = htons((uint16_t)serverPort_);
        Netchan_Setup(NS_CLIENT, &chan_, server, qport_);
        state_ = SigningOn;
        // Goes to the front so that it is sent before commands queued ahead of the connection.
        commands_.push_front("new");
        lastSend_ = -100000;
    } else if (c.rfind("rejected", 0) == 0) {
        // Taken in any state. Step then sends no more requests or moves until Connect is called
        // again.
        state_ = Refused;
    }
}

void ScriptedClient::RunStuffText(const std::string &text)
{
    // Each line of a command text: "cmd ..." goes back to the server, "precache" is answered.
    size_t start = 0;
    // The text "cmd configstrings 7 0\nprecache 7\n" queues "configstrings 7 0" and "sv_precache
    // 7". Other lines are ignored, and a last line without a newline still counts.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        Cmd_TokenizeString(line.c_str(), false);
        std::string c = Cmd_Argv(0);
        if (c == "cmd" && Cmd_Argc() > 1)
            commands_.push_back(Cmd_Args());
        else if (c == "precache")
            commands_.push_back(std::string("sv_precache ") + Cmd_Argv(1));
    }
}

// Builds the frame in a copy and stores it only once all of it has been read, so a false return
// leaves the ring and the newest frame as they were.
bool ScriptedClient::ParseFrame(SizeBuf *msg)
{
    int frame = MSG_ReadLong(msg);
    int delta = MSG_ReadLong(msg);
    MSG_ReadFloat(msg);
    int areaBytes = MSG_ReadByte(msg);
    if (areaBytes < 0 || areaBytes > 32)
        return false;
    Skip(msg, areaBytes);
    ScriptedFrame built;
    if (delta >= 0) {
        // Frames share 16 slots by their low four bits. Frame 20 sits in slot 4 until frame 36
        // replaces it, after which a delta from 20 is refused.
        if (ring_[delta & 15].number != delta)
            return false;  // the base left the ring: nothing to build on
        built = ring_[delta & 15];
    }
    built.number = frame;
    if (MSG_ReadByte(msg) != svc_playerinfo)
        return false;
    ReadPlayerState(msg, &built);
    if (MSG_ReadByte(msg) != svc_packetentities)
        return false;
    // Entities of the base stay unless removed (an unchanged one is not written); a new one
    // starts from its baseline.
    int number;
    bool removed;
    for (;;) {
        // The number that picks the starting state is inside the delta itself, so the first pass
        // only learns it and the second applies the fields.
        int at = msg->readcount;
        ScriptedEntity state;
        // The end mark and running out of data both leave the loop; the size check after it tells
        // them apart.
        if (!ReadEntityDelta(msg, &number, &state, &removed) || msg->readcount > msg->cursize)
            break;
        msg->readcount = at;  // read again onto the right starting state
        auto old = built.entities.find(number);
        if (old != built.entities.end())
            state = old->second;
        else if (baselineStates_.count(number))
            state = baselineStates_[number];
        else
            state = ScriptedEntity();
        ReadEntityDelta(msg, &number, &state, &removed);
        if (removed)
            built.entities.erase(number);
        else
            built.entities[number] = state;
    }
    if (msg->readcount > msg->cursize)
        return false;
    ring_[frame & 15] = built;
    frame_ = built;
    memcpy(origin_, built.origin, sizeof(origin_));
    // Frames 7, 8, 9 and 11 give runs of 1, 2, 3 and 1, so the longest stays 3.
    run_ = frame == lastFrame_ + 1 ? run_ + 1 : 1;
    if (run_ > longestRun_)
        longestRun_ = run_;
    // Moves report this number to the server, so it changes only when the frame is stored as a
    // possible base.
    lastFrame_ = frame;
    frames_++;
    return true;
}

void ScriptedClient::ParseServerMessage(SizeBuf *msg)
{
    // Commands carry no general length, so a case must consume exactly its own bytes or the next
    // command byte is misread. That is why an unknown one ends the packet.
    while (msg->readcount < msg->cursize) {
        int c = MSG_ReadByte(msg);
        switch (c) {
        case svc_nop:
        case svc_welcomeprint:
        case svc_force_con_notify:
            break;
        case svc_reconnect:
            // Only counted: the test itself calls Reset and Connect.
            reconnects_++;
            break;
        case svc_disconnect:
            dropReason_ = MSG_ReadShort(msg);
            state_ = Dropped;
            return;
        case svc_print:
            MSG_ReadByte(msg);
            prints_.push_back(MSG_ReadString(msg));
            break;
        case svc_nameprint:
            Skip(msg, 2);
            prints_.push_back(MSG_ReadString(msg));
            break;
        case svc_layout:
            layouts_.push_back(MSG_ReadString(msg));
            break;
        case svc_centerprint:
            MSG_ReadString(msg);
            break;
        case svc_temp_entity: {
            int type = MSG_ReadByte(msg);
            if (!SkipTempEntity(msg, type)) {
                unknown_++;
                // The offset tells the failures apart: 2000 plus the type here, 1000 plus the
                // command for a bad frame, and the bare byte for an unknown command.
                lastUnknown_ = 2000 + type;
                return;
            }
            tempEntities_.push_back(type);
            break;
        }
        case svc_sound: {
            int flags = MSG_ReadByte(msg);
            Skip(msg, 1);
            // Optional fields follow by flag: flags 0x05 skip 1 + 6 = 7 bytes here, besides the
            // byte skipped above.
            Skip(msg, (flags & 0x01 ? 1 : 0) + (flags & 0x02 ? 1 : 0) + (flags & 0x10 ? 1 : 0) +
                          (flags & 0x08 ? 2 : 0) + (flags & 0x04 ? 6 : 0));
            break;
        }
        case svc_stufftext:
            RunStuffText(MSG_ReadString(msg));
            break;
        case svc_serverdata:
            Skip(msg, 10);
            MSG_ReadString(msg);
            Skip(msg, 2);
            MSG_ReadString(msg);
            break;
        case svc_configstring:
            Skip(msg, 4);
            MSG_ReadString(msg);
            configstrings_++;
            break;
        case svc_spawnbaseline: {
            int number;
            bool removed;
            ScriptedEntity state;
            // Applied to an empty entity. The result is the starting state for entities that a
            // frame's base does not hold.
            ReadEntityDelta(msg, &number, &state, &removed);
            baselineStates_[number] = state;
            baselines_++;
            break;
        }
        case svc_download: {
            int n = MSG_ReadShort(msg);
            int percent = MSG_ReadByte(msg);
            // A negative size is a refusal, and no data follows it.
            if (n < 0) {
                downloadRefusals_++;
                break;
            }
            downloadBlocks_++;
            downloadPercent_ = percent;
            // A block cut short by the message is counted but not stored; the skip then passes the
            // end and stops the loop.
            if (msg->readcount + n <= msg->cursize)
                downloaded_.append((const char *)msg->data + msg->readcount, (size_t)n);
            Skip(msg, n);
            break;
        }
        case svc_marrowreliable:
        case svc_marrowunreliable:
            Skip(msg, MSG_ReadShort(msg) & 0xffff);
            break;
        case svc_frame:
            if (!ParseFrame(msg)) {
                unknown_++;
                lastUnknown_ = 1000 + c;
                return;
            }
            break;
        case svc_culledEvent:
            Skip(msg, 4);
            break;
        case svc_captionprint:
        case svc_sp_print:
        case svc_removeconfigstring:
            Skip(msg, 2);
            break;
        case svc_damagetexture:
            Skip(msg, 3);
            break;
        case svc_countdown:
            Skip(msg, 4);
            break;
        case svc_restart_predn:
            Skip(msg, 1);
            break;
        case svc_rebuild_pred_inv:
            Skip(msg, PLAYER_STATE_EXTRA_BYTES);
            break;
        case svc_sp_print_data_1:
        case svc_sp_print_obit:
            Skip(msg, 2);
            Skip(msg, MSG_ReadByte(msg) & 0xff);
            break;
        case svc_sp_print_data_2:
            Skip(msg, 2);
            Skip(msg, MSG_ReadShort(msg) & 0xffff);
            break;
        default:
            unknown_++;  // a command this tool does not follow: the rest of the packet is lost
            lastUnknown_ = c;
            return;
        }
    }
}

void ScriptedClient::Receive(const std::vector<uint8_t> &packet)
{
    stats_.received++;
    // This test comes first because such packets have no channel header and are accepted in any
    // state.
    if (packet.size() >= 4 && !memcmp(packet.data(), "\xff\xff\xff\xff", 4)) {
        HandleOutOfBand(std::string(packet.begin() + 4, packet.end()));
        return;
    }
    // Before client_connect there is no channel set up to read with, and after a drop or refusal
    // there is nothing more to follow.
    if (state_ != SigningOn && state_ != Spawned)
        return;
    // Static and so shared by all clients. Its contents matter only during one call, which holds
    // as long as clients are stepped from one thread.
    static uint8_t buf[MAX_MSGLEN];
    size_t n = packet.size() < sizeof(buf) ? packet.size() : sizeof(buf);
    memcpy(buf, packet.data(), n);
    SizeBuf msg;
    SZ_Init(&msg, buf, sizeof(buf));
    msg.cursize = (int)n;
    // Reads the header and updates the sequences that Transmit sends back; a packet it turns down
    // is not parsed.
    if (!Netchan_Process(&chan_, &msg))
        return;
    ParseServerMessage(&msg);
}

// The connection layer's send, with this client's socket and qport in place of the engine's.
void ScriptedClient::Transmit(const std::vector<uint8_t> &unreliable)
{
    // The reliable block goes out when a new one is waiting and none is in flight, or again when
    // the server has acknowledged a later packet without the block's bit. Worked out first,
    // because the next step empties the waiting message.
    bool sendReliable = (chan_.incoming_acknowledged > chan_.last_reliable_sequence &&
                         chan_.incoming_reliable_acknowledged != chan_.reliable_sequence) ||
                        (!chan_.reliable_length && chan_.message.cursize);
    if (!chan_.reliable_length && chan_.message.cursize) {
        memcpy(chan_.reliable_buf, chan_.message.data, chan_.message.cursize);
        chan_.reliable_length = chan_.message.cursize;
        chan_.message.cursize = 0;
        // The bit flips once per new block, not per resend, which lets the receiver tell a repeat
        // from new data.
        chan_.reliable_sequence ^= 1;
        textInMessage_ = 0;
    }
    uint8_t buf[MAX_MSGLEN];
    SizeBuf send;
    SZ_Init(&send, buf, sizeof(buf));
    // The top bit of each long is a flag and the rest the number: sequence 5 with a reliable block
    // is written as 0x80000005.
    MSG_WriteLong(&send, (int)(((uint32_t)chan_.outgoing_sequence & 0x7fffffff) | ((uint32_t)sendReliable << 31)));
    MSG_WriteLong(&send, (int)(((uint32_t)chan_.incoming_sequence & 0x7fffffff) |
                               ((uint32_t)chan_.incoming_reliable_sequence << 31)));
    MSG_WriteShort(&send, qport_);
    chan_.outgoing_sequence++;
    if (sendReliable) {
        SZ_Write(&send, chan_.reliable_buf, chan_.reliable_length);
        // Taken after the increment: a block sent in packet 5 records 6, so it is resent once the
        // server acknowledges 7 or later with the old bit.
        chan_.last_reliable_sequence = chan_.outgoing_sequence;
    }
    // An unreliable part that does not fit is left out, while the header and reliable block still
    // go.
    if (send.cursize + (int)unreliable.size() <= NETCHAN_DEFAULT_PACKET)
        SZ_Write(&send, unreliable.data(), (int)unreliable.size());
    ShimSend(std::vector<uint8_t>(buf, buf + send.cursize));
}

std::vector<uint8_t> ScriptedMoveMessage(const UserCmd cmds[3], int lastFrame, int sequence)
{
    // The second byte is a place for the checksum, filled in last because it covers what follows
    // it.
    std::vector<uint8_t> m = {clc_move, 0};
    for (int i = 0; i < 4; i++)
        m.push_back((uint8_t)((uint32_t)lastFrame >> (8 * i)));
    BitWriter w;
    UserCmd zero{};
    // The first command is a delta from zero and the others from the one before, so the move can
    // be read without any earlier packet.
    WriteDelta(&w, zero, cmds[0]);
    WriteDelta(&w, cmds[0], cmds[1]);
    WriteDelta(&w, cmds[1], cmds[2]);
    // Rounds up to whole bytes: three all-zero commands take 57 bits, so 8 bytes, and the checksum
    // spans 4 + 8 = 12.
    m.insert(m.end(), w.data, w.data + (w.pos + 7) / 8);
    int span = (int)m.size() - 2;
    m[1] = (uint8_t)SV_BlockSequenceChecksum(m.data() + 2, span < CHECKSUM_SPAN ? span : CHECKSUM_SPAN, sequence);
    return m;
}

std::vector<uint8_t> ScriptedClient::MoveMessage(int sequence)
{
    // Shifts the history by one, oldest first. A command is thus sent in three moves running, so
    // losing one or two packets does not lose it.
    history_[0] = history_[1];
    history_[1] = history_[2];
    history_[2] = move_;
    return ScriptedMoveMessage(history_, lastFrame_, sequence);
}

void ScriptedClient::Step(int nowMs)
{
    uint8_t buf[MAX_MSGLEN];
    std::vector<std::vector<uint8_t>> in;
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        // Any receive error, including an empty queue, ends the loop, so the socket must not
        // block.
        if (n < 0)
            break;
        if (Roll(shim_.dropPercent)) {
            stats_.dropped++;
            continue;
        }
        in.emplace_back(buf, buf + n);
        if (Roll(shim_.duplicatePercent)) {
            stats_.duplicated++;
            in.emplace_back(buf, buf + n);
        }
    }
    for (size_t i = 0; i + 1 < in.size(); i++) {
        if (Roll(shim_.reorderPercent)) {
            std::swap(in[i], in[i + 1]);
            stats_.reordered++;
            // Steps past the swapped pair, so a packet is delayed by one place at most: A, B, C
            // with a hit on the first pair becomes B, A, C.
            i++;
        }
    }
    // Handled before anything is sent, so that a reply can be answered in this same Step.
    for (const auto &p : in)
        Receive(p);

    // Requests travel outside the channel, which would resend them, so they are repeated here
    // until an answer changes the state.
    if ((state_ == Challenging || state_ == Connecting) && nowMs - lastRequest_ >= REQUEST_INTERVAL_MS) {
        lastRequest_ = nowMs;
        if (state_ == Challenging) {
            SendOutOfBand("getchallenge 0\n");
        } else {
            char line[700];
            snprintf(line, sizeof(line), "connect %i %i %i 0 %s \"%s\"\n", protocol_, qport_,
                     challenge_ + challengeDelta_, version_.c_str(), userinfo_.c_str());
            SendOutOfBand(line);
        }
    }
    if ((state_ != SigningOn && state_ != Spawned) || nowMs - lastSend_ < MOVE_INTERVAL_MS)
        return;
    lastSend_ = nowMs;
    // Reliable commands wait in the channel's message until the block in flight is taken.
    // The server runs at most 7 text commands of a packet, so no block carries more.
    while (!commands_.empty() && textInMessage_ < MAX_TEXT_PER_BLOCK &&
           chan_.message.cursize + (int)commands_.front().size() + 2 < 1000) {
        // The size test adds two for the command byte and the closing zero. A queued command must
        // stay under 998 bytes, or it and those behind it wait forever.
        textInMessage_++;
        MSG_WriteByte(&chan_.message, clc_stringcmd);
        MSG_WriteString(&chan_.message, commands_.front().c_str());
        if (commands_.front().rfind("begin ", 0) == 0)
            state_ = Spawned;  // frames follow once the server takes it
        commands_.pop_front();
    }
    std::vector<uint8_t> unreliable;
    // Raw messages take the place of the move in this packet, and the move history does not shift.
    for (const auto &r : raw_)
        unreliable.insert(unreliable.end(), r.begin(), r.end());
    raw_.clear();
    if (unreliable.empty()) {
        // The checksum depends on the sequence, so this must be the number Transmit is about to
        // use, before it counts up.
        std::vector<uint8_t> move = MoveMessage(chan_.outgoing_sequence);
        unreliable.insert(unreliable.end(), move.begin(), move.end());
    }
    // Goes out even when no command is waiting, as the header also carries the acknowledgements
    // the server needs.
    Transmit(unreliable);
}

void UseEngineSocketsOnFreePorts(const char *ip)
{
    for (const char *name : {"ip_hostport", "hostport", "port", "ip_clientport", "clientport"})
        Cvar_ForceSet(name, "0");
    Cvar_ForceSet("ip", ip);
    Cvar_ForceSet("multicast", "NULL");
    // Comes after the settings: closing the sockets makes the next configuration open new ones
    // with these values.
    NET_Shutdown();
}
