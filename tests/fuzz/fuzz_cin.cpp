// The cinematic frame decoder: a few count tables, then a compressed block, decoded into a frame
// of the length the block claims. Building a tree costs a scan per node, so an input names only a
// few tables (the rest stay empty, as a frame that uses few colours leaves them) and frames are
// kept small: the decoder's paths are the same, at hundreds of inputs a second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/screen.h"

static const size_t MAX_TABLES = 8;       // count tables an input may fill
static const int MAX_FRAME = 128 * 128;  // the player allows 640 x 480; larger adds no path

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CinHuffman trees;
    static std::vector<byte> counts(256 * 256);
    if (size < 1)
        return 0;
    size_t tables = data[0] % (MAX_TABLES + 1), at = 1;
    if (size < at + tables * 257 + 4)
        return 0;
    std::fill(counts.begin(), counts.end(), 0);
    for (size_t t = 0; t < tables; t++, at += 257)
        memcpy(&counts[(size_t)data[at] * 256], data + at + 1, 256);
    CIN_BuildHuffman(&trees, counts.data());
    const byte *block = data + at;
    int blockSize = (int)(size - at);
    int length = (int)(block[0] | block[1] << 8 | block[2] << 16 | (uint32_t)block[3] << 24);
    if (length < 0 || length > MAX_FRAME)
        return 0;
    std::vector<byte> out((size_t)length + 1);
    int consumed = 0;
    const char *error = nullptr;
    bool ok = CIN_DecodeFrame(&trees, block, blockSize, out.data(), length, &consumed, &error);
    if (consumed > blockSize || (!ok && !error))
        abort();
    return 0;
}
