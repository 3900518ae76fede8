// The kinds of file a download brings, and the longest each may be: the client refuses one that
// grows past it as it streams, and the server never reads one past it to serve it.
#pragma once
#include <cstdint>

// An MD2 model's header: ident, version, ..., skin count at 20, skin names' offset at 44.
static const int MD2_HEADER = 68;
static const int MD2_VERSION = 8;
static const int MD2_SKIN_NAME = 64;
// A model at the format's own limits: 32 skins, 2048 vertices and texture coordinates, 4096
// triangles, 512 frames of every vertex and 16384 command words.
static const int MD2_FILE_MAX = MD2_HEADER + 32 * MD2_SKIN_NAME + 2048 * 4 + 4096 * 12 + 512 * (40 + 2048 * 4) +
                                16384 * 4;

// The longest file of the name's kind (its extension) a download may bring: a map, a sound or a
// string package by the bounds of their own readers, a model as above, a sprite of 32 frames,
// pictures as the renderer takes them; 0 for a kind no download brings.
int64_t FS_DownloadBound(const char *name);
