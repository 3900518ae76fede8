// The longest file of each kind the library reads, and the load that holds a file to its bound:
// a longer one is refused from its length, before any of it is read.
#pragma once
#include "marrow/texture.h"

namespace marrow {

// A model file is kept whole in memory while it is used: 256 MB is the most one model may take.
inline constexpr int kModelFileMax = 256 << 20;
// A texture is a TGA of 24 or 32 bits with sides to kTgaMaxSide, raw or in runs: its header, an ID
// of 255 bytes, every pixel a run packet of its own (its count byte and 4 bytes), and 64 kB of
// the areas a TGA may carry behind its pixels.
inline constexpr int kTextureFileMax = kTgaHeaderSize + 255 + kTgaMaxSide * kTgaMaxSide * 5 + (64 << 10);
// A data text (a sequence list, a skin list, a player model's description) is lines of names.
inline constexpr int kDataTextFileMax = 16 << 20;

// The file through the host when its length is within bound: its buffer (to be handed back to
// the host's free) and length; null when it is missing (length -1) or longer than the bound (the
// length, with a line naming the file, its length and the bound).
void *LoadWithin(const char *path, int bound, int *length);

}  // namespace marrow
