// The map checkstring: one function for the server that sends it and the client that checks
// its own copy of the map against it, so that the same file always gives the same text.
#include <cstdio>

#include "core/checksum.h"
#include "core/collision/cmodel.h"

static int32_t ReadLE32(const byte *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// Each lump gives the low byte of its MD4 checksum; a lump that does not lie inside the file
// counts as empty. Only the version's own directory is read: a version 38 header is followed by
// lump data, not by more directory entries.
bool CM_MapCheckstring(const byte *file, int length, char out[CM_CHECKSTRING_SIZE])
{
    out[0] = 0;
    if (!file || length < 8)
        return false;
    int version = ReadLE32(file + 4);
    int lumps = version == BSP_VERSION_46 ? HEADER_LUMPS_46 : version == BSP_VERSION_38 ? HEADER_LUMPS_38 : 0;
    if (!lumps || length < 8 + 8 * lumps)
        return false;
    for (int i = 0; i < lumps; i++) {
        int32_t offset = ReadLE32(file + 8 + 8 * i), size = ReadLE32(file + 12 + 8 * i);
        bool inside = offset >= 0 && size >= 0 && (int64_t)offset + size <= length;
        uint32_t sum = inside ? Com_Md4Checksum(file + offset, (size_t)size) : Com_Md4Checksum(file, 0);
        snprintf(out + 2 * i, 3, "%02X", sum & 0xff);
    }
    return true;
}
