// A scripted test server: a UDP socket on 127.0.0.1 that records what a client sends and answers
// as the test tells it. Out-of-band texts are kept as they came; once the test accepts the
// client, its sequenced packets go through the engine's connection layer and the text commands
// and moves in them are kept. A test tool, not the game server: it keeps only what tests look at.
#pragma once
#include <string>
#include <vector>

#include "core/net/netchan.h"

class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    // Binds a free port on 127.0.0.1.
    bool Open();
    int port() const { return port_; }

    // Reads every waiting packet.
    void Poll();
    // Sends an out-of-band text to 127.0.0.1:toPort, or to the last sender when toPort is 0.
    void SendOutOfBand(const std::string &text, int toPort = 0);
    // Sends bytes as they are to the last sender.
    void SendRaw(const std::vector<uint8_t> &bytes);
    // Sets up the channel to the last sender: its later sequenced packets are read.
    void Accept();
    // Sends one sequenced packet (header and the given bytes) that acknowledges what arrived.
    void Transmit(const std::vector<uint8_t> &unreliable = {});

    int clientPort() const { return clientPort_; }                      // the last sender's port
    const std::vector<std::string> &outOfBand() const { return oob_; }  // texts after the 0xff bytes
    const std::vector<std::string> &commands() const { return commands_; }  // clc stringcmd texts
    // The sequence number of the packet each of commands() came in: the client sends one a packet
    // frame, so the difference of two counts its frames between them.
    const std::vector<int> &commandSequences() const { return commandSequences_; }
    const std::vector<std::string> &userinfos() const { return userinfos_; }
    // The move messages (from the clc move byte to the packet's end), in arrival order.
    const std::vector<std::vector<uint8_t>> &moves() const { return moves_; }
    int sequencedPackets() const { return sequenced_; }  // accepted by the channel
    // Every packet from the accepted client as it came, those the channel refused (a sequence
    // number seen before) included.
    const std::vector<std::vector<uint8_t>> &packets() const { return packets_; }
    int lastSequence() const { return chan_.incoming_sequence; }
    void Clear();  // forgets everything recorded so far

private:
    void Receive(const uint8_t *data, int length, int fromPort);
    int fd_ = -1;
    int port_ = 0;
    int clientPort_ = 0;
    bool accepted_ = false;
    NetChan chan_;
    std::vector<std::string> oob_, commands_, userinfos_;
    std::vector<int> commandSequences_;
    std::vector<std::vector<uint8_t>> moves_, packets_;
    int sequenced_ = 0;
};
