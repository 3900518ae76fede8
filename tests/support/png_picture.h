// A PNG screenshot read back as RGB for the live renderer tests. Header-only, with a private copy of
// the PNG decoder in each test that includes it: only those tests have the decoder's headers.
#pragma once
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *At(int x, int y) const { return &rgb[((size_t)y * (size_t)width + (size_t)x) * 3]; }
};

// False (and an empty picture) when the file is missing or no PNG.
inline bool LoadPng(const std::string &path, Picture &picture)
{
    int comps = 0;
    unsigned char *data = stbi_load(path.c_str(), &picture.width, &picture.height, &comps, 3);
    if (!data) {
        picture = Picture{};
        return false;
    }
    picture.rgb.assign(data, data + (size_t)picture.width * (size_t)picture.height * 3);
    stbi_image_free(data);
    return true;
}

// Pixels that differ between two pictures of one size inside a rectangle of pixels.
inline int ChangedPixels(const Picture &a, const Picture &b, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(a.height, y1); y++)
        for (int x = std::max(0, x0); x < std::min(a.width, x1); x++)
            n += memcmp(a.At(x, y), b.At(x, y), 3) != 0;
    return n;
}

// The same inside a rectangle given in fractions of the picture.
inline int ChangedIn(const Picture &a, const Picture &b, double x0, double y0, double x1, double y1)
{
    return ChangedPixels(a, b, (int)(x0 * a.width), (int)(y0 * a.height), (int)(x1 * a.width), (int)(y1 * a.height));
}

// Mean of a channel (3: of all three) over a rectangle given in fractions of the picture.
inline double MeanIn(const Picture &p, double x0, double y0, double x1, double y1, int channel = 3)
{
    double sum = 0;
    int n = 0;
    for (int y = (int)(y0 * p.height); y < (int)(y1 * p.height); y++)
        for (int x = (int)(x0 * p.width); x < (int)(x1 * p.width); x++, n++) {
            const unsigned char *c = p.At(x, y);
            sum += channel < 3 ? c[channel] : (c[0] + c[1] + c[2]) / 3.0;
        }
    return n ? sum / n : 0;
}
