// Decodes a texture file as a mod or download may deliver it, then builds its mip chain and
// runs the preload's header check on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "marrow/host.h"
#include "marrow/texture.h"

static void Quiet(void *, const char *) {}
static void Fatal(void *, const char *) { abort(); }  // a malformed texture must never get here

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool hosted = [] {
        marrow::HostServices host{};
        host.print = Quiet;
        host.fatal = Fatal;
        marrow::SetHost(&host);
        return true;
    }();
    (void)hosted;
    int width = 0, height = 0;
    bool header = marrow::TgaHeaderValid(data, size, &width, &height);
    if (header && (long)width * height > (1 << 20))
        return 0;  // valid but large: decoding it only costs time
    marrow::Texture texture;
    bool decoded = marrow::LoadTGA(data, size, "FUZZ/T_NOMIP", texture);
    if (decoded != header)
        abort();
    if (!decoded)
        return 0;
    if (texture.pixels.size() != (size_t)texture.width * texture.height * 4)
        abort();
    int w = texture.width, h = texture.height;
    std::vector<uint8_t> level = texture.pixels;
    while (w > 1 || h > 1)
        level = marrow::HalveImage(level, w, h);
    return 0;
}
