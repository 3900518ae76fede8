// The one stb_image build of the client, for JPEG and TGA alone (see pic_stb.h). Its functions
// are static here, so they cannot be confused with the system library's.
#include "client/pic_stb.h"

#include <climits>

#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

using Loader = void *(*)(stbi__context *, int *, int *, int *, int, stbi__result_info *);

uint8_t *Load(Loader loader, const uint8_t *data, size_t size, int *width, int *height, const char **reason)
{
    *reason = nullptr;
    if (size > (size_t)INT_MAX) {
        *reason = "larger than a picture may be";
        return nullptr;
    }
    stbi__context s;
    stbi__start_mem(&s, data, (int)size);
    stbi__result_info info = {};
    int comp = 0;
    // Both loaders give 8 bits a channel, top row first (nothing here asks for a flip).
    auto *pixels = static_cast<uint8_t *>(loader(&s, width, height, &comp, 4, &info));
    if (!pixels)
        *reason = stbi_failure_reason() ? stbi_failure_reason() : "unreadable";
    return pixels;
}

}  // namespace

uint8_t *PIC_StbJpeg(const uint8_t *data, size_t size, int *width, int *height, const char **reason)
{
    return Load(stbi__jpeg_load, data, size, width, height, reason);
}

uint8_t *PIC_StbTga(const uint8_t *data, size_t size, int *width, int *height, const char **reason)
{
    return Load(stbi__tga_load, data, size, width, height, reason);
}
