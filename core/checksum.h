// The engine's block fingerprint: the MD4 digest folded to 32 bits.
#pragma once
#include <cstddef>
#include <cstdint>

static const int MD4_DIGEST_SIZE = 16;

// The MD4 digest of the block (RFC 1320).
void MD4_Digest(const void *data, size_t length, uint8_t out[MD4_DIGEST_SIZE]);
// The four little-endian words of the digest, combined with exclusive or.
uint32_t Com_Md4Checksum(const void *data, size_t length);
