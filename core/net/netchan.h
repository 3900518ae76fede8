// The connection layer: sequenced packets with one reliable block in flight, and out-of-band text.
#pragma once
#include <cstdint>
#include "core/net/msg.h"
#include "core/net/net.h"

static const int NETCHAN_HEADER_SERVER = 8;                 // sequence and acknowledgement words
static const int NETCHAN_HEADER_CLIENT = 10;                // ... and the qport
static const int NETCHAN_MAX_RELIABLE = MAX_MSGLEN - 16;    // 16368: the reliable buffers
static const int NETCHAN_DEFAULT_PACKET = 1400;             // maximum packet length at start
static const int NETCHAN_OOB_PACKET = 1400;                 // an out-of-band datagram
static const int NETCHAN_OOB_TEXT = 1396;                   // its text buffer: 1395 characters
static const uint32_t NETCHAN_RELIABLE_BIT = 0x80000000u;
// Farthest a packet may run ahead of the last one accepted: more than a client at the highest
// packet rate (250 a second) sends during the server's default time-out of 180 seconds.
static const int NETCHAN_MAX_SEQUENCE_JUMP = 1 << 16;

// The engine-wide maximum packet length: 1400 at start; the server raises it to 16384 for a
// local single-player game. A channel's message capacity is fixed from it at set-up.
extern int net_maxPacketLength;

struct NetChan {
    int32_t fatal_error;                  // the message buffer overflowed: the owner drops the link
    int32_t sock;                         // NS_CLIENT or NS_SERVER
    int32_t dropped;                      // packets missing between the last two accepted
    int32_t last_received;                // engine time (ms) of the last accepted packet
    int32_t last_sent;                    // engine time (ms) of the last transmit
    NetAddress remote_address;
    int32_t qport;
    int32_t incoming_sequence;
    int32_t incoming_acknowledged;
    int32_t incoming_reliable_acknowledged;  // the peer's reliable bit as last received
    int32_t incoming_reliable_sequence;      // our incoming reliable bit, toggled per block
    int32_t outgoing_sequence;               // the next packet's number, 1 after set-up
    int32_t reliable_sequence;               // our outgoing reliable bit
    int32_t last_reliable_sequence;          // outgoing_sequence right after the block last went
    SizeBuf message;                         // reliable data queued by the owner
    uint8_t message_buf[NETCHAN_MAX_RELIABLE];
    int32_t reliable_length;                 // the block in flight, 0 for none
    uint8_t reliable_buf[NETCHAN_MAX_RELIABLE];
};

void Netchan_Init(void);  // registers showpackets, showdrop and qport
void Netchan_Setup(int sock, NetChan *chan, NetAddress adr, int qport);
// Sends one packet: the header, the reliable block when due, the unreliable data when it fits.
void Netchan_Transmit(NetChan *chan, int length, const uint8_t *data);
// 1 when accepted (the read position then stands behind the header), 0 when refused.
int Netchan_Process(NetChan *chan, SizeBuf *msg);
void Netchan_OutOfBandPrint(int sock, NetAddress adr, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// A goodbye kept ready for one channel, for a program that crashes while connected: the peer
// still hears it leave. The datagrams (the data behind each of a few consecutive headers, in case
// one is lost) are rebuilt whenever the channel's numbers change, so that sending them takes a
// sendto alone. A null chan keeps none; data holds at most NETCHAN_GOODBYE_DATA bytes.
static const int NETCHAN_GOODBYE_DATA = 64;
static const int NETCHAN_GOODBYE_REPEATS = 3;
void Netchan_KeepGoodbye(NetChan *chan, const uint8_t *data, int length);
// Sends the kept goodbye once, from any thread or a signal handler; later refreshes do nothing.
void Netchan_SendGoodbye(void);
