// The cinematic frame decoder: 256 count tables, then a compressed block, decoded into a frame
// of the length the block claims (bounded as the player bounds it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CinHuffman trees;
    if (size < 256 * 256 + 4)
        return 0;
    CIN_BuildHuffman(&trees, data);
    const byte *block = data + 256 * 256;
    int blockSize = (int)(size - 256 * 256);
    int length = (int)(block[0] | block[1] << 8 | block[2] << 16 | (uint32_t)block[3] << 24);
    if (length < 0 || length > 640 * 480)
        return 0;
    std::vector<byte> out((size_t)length + 1);
    int consumed = 0;
    const char *error = nullptr;
    bool ok = CIN_DecodeFrame(&trees, block, blockSize, out.data(), length, &consumed, &error);
    if (consumed > blockSize || (!ok && !error))
        abort();
    return 0;
}
