// The renderer's picture files decoded into RGBA without GL, so they can be checked on their own.
// Every size a file claims is measured against the file's own length before anything is
// allocated or decoded: a picture that cannot be whole is refused, never drawn from memory it
// did not fill.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

const int GL3_MAX_IMAGE_SIDE = 8192;
// A file's picture may not hold more pixels than this (64 MB as RGBA), whatever its sides.
const long GL3_MAX_IMAGE_PIXELS = 4096L * 4096L;

// An 8-bit run-length PCX through its own palette; the palette's last entry is see-through.
// The palette goes to palette_out as well when given. False with the reason in error.
bool GL3_DecodePcx(const uint8_t *data, size_t size, std::vector<uint8_t> &rgba, int &width, int &height,
                   std::string &error, uint8_t (*palette_out)[4] = nullptr);

// A picture by its kind ("pcx", "tga", "png" or "m32", lower case) into RGBA rows, top row first.
// False with the reason in error.
bool GL3_DecodeImage(const std::string &kind, const uint8_t *data, size_t size, std::vector<uint8_t> &rgba,
                     int &width, int &height, std::string &error);

// The longest file of the kind (as above) a picture within the renderer's limits can legally be;
// 0 for a kind it does not read.
uint64_t GL3_FileBound(const std::string &kind);

// The module's file loader: the length or -1; a null buffer asks the length only.
using Gl3LoadFn = int (*)(const char *name, void **buffer);
using Gl3FreeFn = void (*)(void *buffer);

// The file's bytes, read through load only when its looked-up length is within bound: the
// loader's buffer (to be freed with release) and its length; null when the file is missing
// (error empty) or longer than the bound (error says so, and nothing of it was read).
void *GL3_LoadWithin(const char *path, uint64_t bound, Gl3LoadFn load, Gl3FreeFn release, int &length,
                     std::string &error);
