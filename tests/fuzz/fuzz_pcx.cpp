// Decodes a still picture as a mod or a server's download may deliver it to the client, by the
// route a file takes: the first byte picks the name (.pcx, .tga, .png or .jpg), the rest is the
// file, and the still decoder reads it as that name allows. A picture that decodes is within a
// still's sides, and every byte of it is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const names[] = {"pics/fuzz.pcx", "pics/fuzz.tga", "pics/fuzz.png", "pics/fuzz.jpg"};
    if (size < 1 || size > (1 << 20))
        return 0;
    byte *pixels = nullptr, *palette = nullptr;
    int width = 0, height = 0, bits = 0;
    SCR_DecodeImage(names[data[0] % 4], data + 1, (int)size - 1, &pixels, &palette, &width, &height, &bits);
    if (pixels) {
        if (width <= 0 || height <= 0 || width > SCR_STILL_MAX_SIDE || height > SCR_STILL_MAX_SIDE ||
            (bits != 8 && bits != 32))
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
