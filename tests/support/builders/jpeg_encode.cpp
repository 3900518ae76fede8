// Encodes real JPEG pictures for the still pictures' tests (64-bit trees only: it needs the
// system's JPEG writer).
#include "builders/jpeg_builder.h"

#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace jpeg {

std::string Gradient(int width, int height, unsigned char blue)
{
    std::vector<unsigned char> rgb;
    rgb.reserve((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            rgb.insert(rgb.end(), {(unsigned char)x, (unsigned char)y, blue});
    std::string out;
    stbi_write_jpg_to_func([](void *to, void *data, int size) { ((std::string *)to)->append((char *)data, size); },
                           &out, width, height, 3, rgb.data(), 90);
    return out;
}

}  // namespace jpeg
