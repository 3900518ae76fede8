// The readers of the menus' picture, glyph-table and TrueType directory formats.
#include "ui/menu/m_files.h"

#include <cmath>
#include <cstring>

static const size_t M32_WIDTH_AT = 516, M32_HEIGHT_AT = 580, M32_OFFSET_AT = 644;
static const size_t TTF_DIRECTORY_AT = 12, TTF_TABLE_RECORD = 16;

static uint32_t ReadLE32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static uint32_t ReadBE32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3]; }

M32Result M32_Check(const uint8_t *data, size_t length, M32Info *info)
{
    if (!data || length < (size_t)M32_HEADER_SIZE)
        return M32_SHORT;
    if ((int32_t)ReadLE32(data) != M32_VERSION)
        return M32_VERSION_BAD;
    int32_t width = (int32_t)ReadLE32(data + M32_WIDTH_AT), height = (int32_t)ReadLE32(data + M32_HEIGHT_AT);
    if (width < 1 || width > M32_MAX_SIDE || height < 1 || height > M32_MAX_SIDE)
        return M32_SIZE_BAD;
    uint32_t offset = ReadLE32(data + M32_OFFSET_AT);
    if ((int32_t)offset < M32_HEADER_SIZE)
        return M32_OFFSET_BAD;
    // In 64 bits: an offset near 2^31 plus the pixel bytes must not wrap below the length.
    uint64_t end = (uint64_t)offset + (uint64_t)width * (uint64_t)height * 4u;
    if (end > (uint64_t)length)
        return M32_DATA_SHORT;
    info->width = width;
    info->height = height;
    info->offset = offset;
    return M32_OK;
}

int Fnt_Count(size_t length)
{
    size_t count = length / FNT_RECORD_SIZE;
    return count > (size_t)FNT_MAX_GLYPHS ? FNT_MAX_GLYPHS : (int)count;
}

static float CoordOrZero(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof(f));
    return std::isfinite(f) ? f : 0.0f;
}

static int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Texture corners that are not numbers read as 0 and sizes stay within a picture's extent, so
// a hostile table can neither overflow the pen nor turn a coordinate into an undefined index.
void Fnt_Read(const uint8_t *data, size_t length, FntGlyph *glyphs, int count)
{
    for (int i = 0; i < count && (size_t)(i + 1) * FNT_RECORD_SIZE <= length; i++) {
        const uint8_t *r = data + (size_t)i * FNT_RECORD_SIZE;
        FntGlyph &g = glyphs[i];
        g.u0 = CoordOrZero(ReadLE32(r));
        g.v0 = CoordOrZero(ReadLE32(r + 4));
        g.u1 = CoordOrZero(ReadLE32(r + 8));
        g.v1 = CoordOrZero(ReadLE32(r + 12));
        g.width = Clamp((int32_t)ReadLE32(r + 16), 0, FNT_MAX_EXTENT);
        g.height = Clamp((int32_t)ReadLE32(r + 20), 0, FNT_MAX_EXTENT);
        g.rise = Clamp((int32_t)ReadLE32(r + 24), -FNT_MAX_EXTENT, FNT_MAX_EXTENT);
    }
}

bool TTF_TablesFit(const uint8_t *data, size_t length)
{
    if (!data || length < TTF_DIRECTORY_AT)
        return false;
    size_t tables = (size_t)data[4] << 8 | data[5];
    if (tables == 0 || TTF_DIRECTORY_AT + tables * TTF_TABLE_RECORD > length)
        return false;
    for (size_t i = 0; i < tables; i++) {
        const uint8_t *rec = data + TTF_DIRECTORY_AT + i * TTF_TABLE_RECORD;
        if ((uint64_t)ReadBE32(rec + 8) + ReadBE32(rec + 12) > (uint64_t)length)
            return false;
    }
    return true;
}
