// stb_image built for the formats the client's still pictures allow besides PCX and PNG, each
// called by its own loader: a file is decoded as the format its name and mark gave, never as
// whatever the library would guess from its content.
#pragma once
#include <cstddef>
#include <cstdint>

// 8-bit RGBA, top row first, from malloc (free() it); nullptr with the library's reason in *reason.
uint8_t *PIC_StbJpeg(const uint8_t *data, size_t size, int *width, int *height, const char **reason);
uint8_t *PIC_StbTga(const uint8_t *data, size_t size, int *width, int *height, const char **reason);
