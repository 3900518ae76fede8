// The menus' file formats read from outside data: ".m32" pictures, ".fnt" glyph tables and the
// table directory of a TrueType file. Plain readers without engine state, so fuzz targets link them alone.
#pragma once
#include <cstddef>
#include <cstdint>

static const int M32_VERSION = 4;
static const int M32_HEADER_SIZE = 968;  // also the smallest data offset
static const int M32_MAX_SIDE = 4096;
static const int FNT_RECORD_SIZE = 28;
static const int FNT_MAX_GLYPHS = 224;  // characters 32..255
static const int FNT_MAX_EXTENT = 4096;
// The longest files the menus read, so that a longer one is refused from its length before any of
// it is read: a menu picture's header and the largest picture with its mip levels (4/3); a glyph
// table's records for every character it may hold, and the part of a record after them that the
// reader ignores.
static const int M32_FILE_MAX = M32_HEADER_SIZE + M32_MAX_SIDE * M32_MAX_SIDE * 4 * 4 / 3;
static const int FNT_FILE_MAX = FNT_RECORD_SIZE * FNT_MAX_GLYPHS + FNT_RECORD_SIZE - 1;

enum M32Result { M32_OK, M32_SHORT, M32_VERSION_BAD, M32_SIZE_BAD, M32_OFFSET_BAD, M32_DATA_SHORT };

struct M32Info {
    int width, height;
    uint32_t offset;  // of the pixels, RGBA rows top to bottom
};

// Checks a whole ".m32" file; M32_OK fills info, and the pixels then lie inside the data.
M32Result M32_Check(const uint8_t *data, size_t length, M32Info *info);

struct FntGlyph {
    float u0, v0, u1, v1;  // texture corners in the font picture, 0..1
    int32_t width;         // pixels, also the advance
    int32_t height;
    int32_t rise;          // from the glyph's top to the baseline
};

// The glyph count of a ".fnt" file (length / 28, at most FNT_MAX_GLYPHS).
int Fnt_Count(size_t length);
// Reads the first count records; out-of-range numbers are made harmless (see the .cpp).
void Fnt_Read(const uint8_t *data, size_t length, FntGlyph *glyphs, int count);

// True when the file's table directory and every table it lists lie inside the data.
bool TTF_TablesFit(const uint8_t *data, size_t length);
