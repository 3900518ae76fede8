// Helpers of the menu drawing tests: canvas pixels, a hash for whole-canvas goldens and a PNG
// copy of a golden for a person to look at (written when DRAVIK_GOLDEN_PNG_DIR names a folder).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/menu/m_draw_local.h"

extern "C" int stbi_write_png(const char *name, int w, int h, int comp, const void *data, int stride);

inline uint32_t CanvasPixel(int x, int y)
{
    const byte *p = m_canvas.pixels + ((size_t)y * m_canvas.width + x) * 4;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint64_t CanvasHash(void)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < (size_t)m_canvas.width * m_canvas.height * 4; i++)
        h = (h ^ m_canvas.pixels[i]) * 1099511628211ull;
    return h;
}

// Small canvases are enlarged (each pixel a square block) so that a person sees the pixels.
inline void SaveGoldenPng(const std::string &name, int zoom = 1)
{
    const char *dir = getenv("DRAVIK_GOLDEN_PNG_DIR");
    if (!dir || !*dir)
        return;
    int w = m_canvas.width * zoom, h = m_canvas.height * zoom;
    std::vector<byte> big((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 4; k++)
                big[((size_t)y * w + x) * 4 + k] = m_canvas.pixels[((size_t)(y / zoom) * m_canvas.width + x / zoom) * 4 + k];
    stbi_write_png((std::string(dir) + "/" + name + ".png").c_str(), w, h, 4, big.data(), w * 4);
}
