// A picture file as a mod or a download may deliver it to the GL renderer: the first byte picks
// the kind, the rest is the file. A picture that decodes is whole and within the renderer's
// bounds, and every byte of it is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "modules/ref_gl3/ref_gl3_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const kinds[] = {"pcx", "tga", "png", "m32"};
    if (size < 1 || size > (1 << 22))
        return 0;
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    std::string error;
    if (!GL3_DecodeImage(kinds[data[0] % 4], data + 1, size - 1, rgba, width, height, error)) {
        if (error.empty() || !rgba.empty())
            abort();
        return 0;
    }
    if (width <= 0 || height <= 0 || width > GL3_MAX_IMAGE_SIDE || height > GL3_MAX_IMAGE_SIDE ||
        (long)width * height > GL3_MAX_IMAGE_PIXELS || rgba.size() != (size_t)width * (size_t)height * 4)
        abort();
    volatile uint8_t sum = 0;
    for (uint8_t b : rgba)
        sum = (uint8_t)(sum + b);
    return 0;
}
