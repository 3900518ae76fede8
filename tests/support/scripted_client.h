// A scripted test client: speaks the server's side of the protocol from a UDP socket on
// 127.0.0.1 (challenge, connect, the sign-on chain, begin, moves), built from the engine's own
// message, connection-layer, direction-table and move-checksum code. A test tool, not the game
// client: it keeps only what tests look at.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "abi/usercmd.h"
#include "core/net/netchan.h"

// The engine's sockets on ip, each on a port the system picks and with no multicast: they open
// at the next NET_ConfigureSockets.
void UseEngineSocketsOnFreePorts(const char *ip);

// What the shim between client and server does to packets, both ways (percent each).
struct ShimOptions {
    int dropPercent = 0;
    int duplicatePercent = 0;
    int reorderPercent = 0;  // held back and sent after the next packet
    uint32_t seed = 1;
};

struct ShimStats {
    int sent = 0;        // packets the client handed to the shim
    int received = 0;    // packets that reached the client
    int dropped = 0;     // lost by the shim, both ways
    int duplicated = 0;
    int reordered = 0;
};

// What a frame shows of one entity.
struct ScriptedEntity {
    int modelIndex = 0;
    int16_t origin[3] = {0, 0, 0};  // 1/8 units
};

// A frame as the client built it from its delta base.
struct ScriptedFrame {
    int number = -1;
    int16_t origin[3] = {0, 0, 0};  // pmOrigin, 1/8 units
    int16_t deltaAngles[3] = {0, 0, 0};
    int16_t stats[16] = {};
    std::map<int, ScriptedEntity> entities;
};

// A clc move message carrying three commands (oldest first), its checksum made for the sequence
// of the packet that will carry it.
std::vector<uint8_t> ScriptedMoveMessage(const UserCmd cmds[3], int lastFrame, int sequence);

class ScriptedClient {
public:
    enum State { Idle, Challenging, Connecting, SigningOn, Spawned, Refused, Dropped };

    // A client with this qport and userinfo; nothing is opened yet.
    ScriptedClient(int qport, const std::string &userinfo);
    ~ScriptedClient();
    ScriptedClient(const ScriptedClient &) = delete;
    ScriptedClient &operator=(const ScriptedClient &) = delete;

    // Opens the client's socket on 127.0.0.1 and aims it at the server's port there.
    bool Open(int serverPort);
    // Sets the shim's behaviour for every later packet.
    void SetShim(const ShimOptions &options);
    // Sends an out-of-band text to the server (through the shim).
    void SendOutOfBand(const std::string &text);
    // Starts connecting: getchallenge, then connect with the answer.
    void Connect();
    // Overrides the connect line's protocol, challenge and version words (for refusals).
    void SetConnectWords(int protocol, int challengeDelta, const std::string &version);
    // Queues a reliable text command (clc stringcmd).
    void QueueCommand(const std::string &text);
    // Queues a raw client message (sent once, unreliable, after the header).
    void QueueRaw(const std::vector<uint8_t> &bytes);
    // Reads what arrived and answers; sends a packet when one is due (every 100 ms once connected).
    void Step(int nowMs);
    // Sends one channel packet at once with these bytes as its unreliable part (floods).
    void SendNow(const std::vector<uint8_t> &unreliable) { Transmit(unreliable); }
    // Moves the client to a new local port, as a NAT that rebinds it would; false on failure.
    bool MovePort();
    // After the server's reconnect: forgets the frames so that Connect starts afresh.
    void Reset();
    // Sets the command sent in the next moves.
    void SetMove(const UserCmd &cmd) { move_ = cmd; }

    State state() const { return state_; }
    const std::vector<std::string> &outOfBand() const { return oob_; }  // texts received, in order
    const std::vector<std::string> &prints() const { return prints_; }  // svc_print texts
    int dropReason() const { return dropReason_; }
    int framesReceived() const { return frames_; }
    int longestFrameRun() const { return longestRun_; }  // most consecutive frame numbers seen
    const int16_t *origin() const { return origin_; }    // pmOrigin of the newest frame (1/8 units)
    const ScriptedFrame &frame() const { return frame_; }  // the newest frame
    const std::vector<std::string> &layouts() const { return layouts_; }  // svc_layout programs, in order
    const std::vector<int> &tempEntities() const { return tempEntities_; }  // svc_temp_entity types
    int reconnects() const { return reconnects_; }
    int lastFrame() const { return lastFrame_; }
    int unknownCommands() const { return unknown_; }
    int lastUnknown() const { return lastUnknown_; }  // the last command byte not followed
    // True when every queued command has been taken by the server.
    bool CommandsDelivered() const { return commands_.empty() && !chan_.reliable_length && !chan_.message.cursize; }
    int baselines() const { return baselines_; }
    // svc_download: refusals, blocks of data, the last block's percent and every block's bytes.
    int downloadRefusals() const { return downloadRefusals_; }
    int downloadBlocks() const { return downloadBlocks_; }
    int downloadPercent() const { return downloadPercent_; }
    const std::string &downloaded() const { return downloaded_; }
    int configstrings() const { return configstrings_; }
    const ShimStats &shim() const { return stats_; }
    int challenge() const { return challenge_; }
    int port() const { return localPort_; }
    int qport() const { return qport_; }
    int outgoingSequence() const { return chan_.outgoing_sequence; }

private:
    void ShimSend(const std::vector<uint8_t> &packet);
    void RawSend(const std::vector<uint8_t> &packet);
    void Receive(const std::vector<uint8_t> &packet);
    void HandleOutOfBand(const std::string &text);
    void Transmit(const std::vector<uint8_t> &unreliable);
    void ParseServerMessage(SizeBuf *msg);
    bool ParseFrame(SizeBuf *msg);
    void RunStuffText(const std::string &text);
    std::vector<uint8_t> MoveMessage(int sequence);
    bool Roll(int percent);

    int fd_ = -1;
    int serverPort_ = 0;
    int localPort_ = 0;
    int qport_;
    std::string userinfo_;
    State state_ = Idle;
    int protocol_ = 33;
    int challengeDelta_ = 0;
    std::string version_ = "3.14";
    int challenge_ = 0;
    int lastSend_ = -100000;
    int lastRequest_ = -100000;
    NetChan chan_;
    std::deque<std::string> commands_;
    int textInMessage_ = 0;  // text commands in the channel's message
    std::vector<std::vector<uint8_t>> raw_;
    std::vector<uint8_t> held_;  // a packet the shim holds back
    ShimOptions shim_;
    ShimStats stats_;
    uint32_t rng_ = 1;
    UserCmd move_{};
    UserCmd history_[3]{};
    std::vector<std::string> oob_;
    std::vector<std::string> prints_;
    int dropReason_ = 0;
    int frames_ = 0;
    int run_ = 0;
    int longestRun_ = 0;
    int lastFrame_ = -1;
    int16_t origin_[3] = {0, 0, 0};
    ScriptedFrame ring_[16];
    ScriptedFrame frame_;
    std::map<int, ScriptedEntity> baselineStates_;
    std::vector<std::string> layouts_;
    std::vector<int> tempEntities_;
    int reconnects_ = 0;
    int unknown_ = 0;
    int lastUnknown_ = 0;
    int baselines_ = 0;
    int configstrings_ = 0;
    int downloadRefusals_ = 0;
    int downloadBlocks_ = 0;
    int downloadPercent_ = -1;
    std::string downloaded_;
};

// Milliseconds since the first call: the clock the scripted clients step on.
inline int ScriptedNowMs()
{
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return (int)duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// Steps the clients in real time until the predicate holds or the time runs out.
template <typename Pred>
bool RunClientsUntil(const std::vector<ScriptedClient *> &clients, Pred done, int timeoutMs)
{
    int end = ScriptedNowMs() + timeoutMs;
    while (ScriptedNowMs() < end) {
        for (ScriptedClient *c : clients)
            c->Step(ScriptedNowMs());
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Waits until what `read` returns stays the same over ten frames that `watch` receives: a shot
// or a step already on its way has landed.
template <typename Read>
bool Settled(const ScriptedClient &watch, const std::vector<ScriptedClient *> &all, Read read)
{
    auto last = read();
    int since = watch.framesReceived();
    return RunClientsUntil(
        all,
        [&] {
            auto now = read();
            if (now != last) {
                last = now;
                since = watch.framesReceived();
            }
            return watch.framesReceived() - since >= 10;
        },
        20000);
}
