// The server entries the client side calls: shutting a local server down and the move message's
// checksum and reader. Free of the server's protocol names, which the client spells its own way.
#pragma once
#include <cstdint>

struct UserCmd;

// Tells every client, stops the game and frees the client records; safe with no server.
void SV_Shutdown(const char *finalmsg, bool reconnect);

// The move checksum: the low 8 bits of the block's fingerprint with four table bytes chosen
// by the sequence; a length outside 0..60 is clamped.
int SV_BlockSequenceChecksum(const uint8_t *base, int length, int sequence);

// Reads the bits of a move message, lowest bit of each byte first.
struct SvBitReader {
    const uint8_t *data;
    int sizeBits;
    int posBits;
    int overflowed;  // a read reached the end: every later read yields 0
};
int SV_ReadBits(SvBitReader *r, int n);  // n in 1..32
void SV_ReadDeltaUsercmd(SvBitReader *r, const UserCmd *from, UserCmd *to);
