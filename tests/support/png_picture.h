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
