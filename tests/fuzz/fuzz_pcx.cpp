// Decodes a still picture as a mod or a server's download may deliver it to the client: a PCX by
// its mark through our own decoder, anything else through stb_image once its data has been
// measured (a PNG by its content, the rest as a TGA).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    byte *pixels = nullptr, *palette = nullptr;
    int width = 0, height = 0, bits = 0;
    const char *path = size >= 2 && (data[0] | data[1] << 8) == 1290 ? "fuzz.pcx" : "fuzz.tga";
    SCR_DecodeImage(path, data, (int)size, &pixels, &palette, &width, &height, &bits);
    if (pixels) {
        if (width <= 0 || height <= 0 || width > PCX_MAX_SIDE || height > PCX_MAX_SIDE || (bits != 8 && bits != 32))
            abort();
        volatile byte sum = 0;
        size_t bytes = (size_t)width * height * (bits / 8);
        for (size_t i = 0; i < bytes; i += 97)
            sum = sum + pixels[i];
        if (bits == 8 && !palette)
            abort();
    }
    free(pixels);
    free(palette);
    return 0;
}
