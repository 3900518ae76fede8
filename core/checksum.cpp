// MD4 block digest and the 32-bit checksum built on it.
#include "core/checksum.h"
#include <cstring>

namespace {

// Computes MD4 over a memory block and folds the digest to 32 bits. MD4_Digest carries one
// Md4State through MD4_Transform for each 64-byte block, then for the padded tail, and writes the
// four words out in little-endian order. The order of blocks matters, since each step starts from
// the state the previous one left.
struct Md4State {
    uint32_t a, b, c, d;
};

// n must stay within 1..31: a shift by 32 would be undefined. The round tables use 3 to 19.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Words are assembled byte by byte so the digest is the same on any host.
inline uint32_t ReadLE(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
inline void WriteLE(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24); }

}  // namespace

// One 64-byte compression step.
static void MD4_Transform(Md4State *s, const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = ReadLE(block + i * 4);
    uint32_t a = s->a, b = s->b, c = s->c, d = s->d;

    static const int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; i++) {
        uint32_t t = Rol(a + F(b, c, d) + x[i], r1[i % 4]);
        // The roles rotate instead of the code naming a different target each step; after 16
        // steps, a multiple of four, each variable is back in its own role.
        a = d; d = c; c = b; b = t;
    }
    static const int r2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; i++) {
        int k = (i % 4) * 4 + i / 4;  // columns: 0,4,8,12,1,5,...
        uint32_t t = Rol(a + G(b, c, d) + x[k] + 0x5A827999u, r2[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static const int r3[4] = {3, 9, 11, 15};
    // Each entry is its index with the four bits reversed: 1 (0001) gives 8 (1000), 3 gives 12.
    static const int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; i++) {
        uint32_t t = Rol(a + H(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, r3[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    s->a += a; s->b += b; s->c += c; s->d += d;
    memset(x, 0, sizeof(x));
}

void MD4_Digest(const void *data, size_t length, uint8_t out[MD4_DIGEST_SIZE])
{
    Md4State s = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t left = length;
    for (; left >= 64; left -= 64, p += 64)
        MD4_Transform(&s, p);

    // Tail: 0x80, zeros to 56 mod 64, then the bit length as a 64-bit little-endian number.
    uint8_t work[128] = {};
    // Skipped when nothing is left, so an empty block may come with a null pointer.
    if (left)
        memcpy(work, p, left);
    work[left] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit behind the tail: 55 bytes left fill one block
    // exactly, 56 need a second.
    size_t pieces = left < 56 ? 1 : 2;
    uint64_t bits = (uint64_t)length << 3;
    uint8_t *lenp = work + pieces * 64 - 8;
    WriteLE(lenp, (uint32_t)bits);
    WriteLE(lenp + 4, (uint32_t)(bits >> 32));
    for (size_t i = 0; i < pieces; i++)
        MD4_Transform(&s, work + i * 64);

    WriteLE(out, s.a);
    WriteLE(out + 4, s.b);
    WriteLE(out + 8, s.c);
    WriteLE(out + 12, s.d);
    memset(work, 0, sizeof(work));
    memset(&s, 0, sizeof(s));
}

uint32_t Com_Md4Checksum(const void *data, size_t length)
{
    uint8_t digest[MD4_DIGEST_SIZE];
    MD4_Digest(data, length, digest);
    // Reading the words back undoes WriteLE, so the result equals a ^ b ^ c ^ d of the final state
    // on any host.
    return ReadLE(digest) ^ ReadLE(digest + 4) ^ ReadLE(digest + 8) ^ ReadLE(digest + 12);
}
