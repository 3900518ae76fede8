// marrow::Texture: TGA decoding, mip levels, upload and binding through the GL table.
#include "marrow/texture.h"

#include <cstring>

#include "abi/marrow_gl.h"
#include "marrow/file_bounds.h"
#include "marrow/host.h"
#include "marrow/library_state.h"
#include "marrow/runtime.h"
#include "marrow/system.h"
#include "marrow/texture_cache.h"

namespace marrow {

// Turns the bytes of a TGA file into gamma-corrected RGBA pixels, and those into a GL texture.
// LoadTexture reads the file and hands it to LoadTGA, which fills the sides, pixels and flags but
// leaves loaded for its caller to set. Bind refuses a texture that is not loaded and calls Upload
// on first use, so decoding needs no GL table while drawing does. Upload steps the pixels down
// with HalveImage and takes the detail, size limit and drawing system from LibraryState.
static bool PowerOfTwoSide(int side) { return side > 0 && side <= kTgaMaxSide && (side & (side - 1)) == 0; }

// 0 when the header is usable, else the index of the message that says why.
static int TgaHeaderProblem(const uint8_t *b, size_t n, int *width, int *height)
{
    // The sides are stored low byte first: bytes 0 and 1 make 256. They are written out even when
    // the header is refused. The caller must have checked that all 18 bytes are there.
    int w = b[12] | b[13] << 8, h = b[14] | b[15] << 8;
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (b[2] != 2 && b[2] != 10)
        return 1;
    if (b[1] != 0 || (b[16] != 24 && b[16] != 32))
        return 2;
    if (!PowerOfTwoSide(w) || !PowerOfTwoSide(h))
        return 3;
    return 0;
}

bool TgaHeaderValid(const uint8_t *bytes, size_t length, int *width, int *height)
{
    return bytes && length >= (size_t)kTgaHeaderSize && TgaHeaderProblem(bytes, length, width, height) == 0;
}

bool LoadTGA(const uint8_t *b, size_t n, const std::string &name, Texture &texture)
{
    if (!b || n < (size_t)kTgaHeaderSize)
        return false;
    int width = 0, height = 0;
    // A bad header is refused with its reason; the caller falls back to the default texture.
    switch (TgaHeaderProblem(b, n, &width, &height)) {
    case 1:
        Print("Marrow :LoadTGA: Only type 2 and 10 targa RGB images supported: %s\n", name.c_str());
        return false;
    case 2:
        Print("Marrow :LoadTGA: Only 32 or 24 bit images supported (no colormaps): %s\n", name.c_str());
        return false;
    case 3:
        Print("Marrow :LoadTGA: Bitmap is not a power of 2 (1,2,4,8,16,32,64,128,256): %s\n", name.c_str());
        return false;
    default:
        break;
    }
    const size_t bpp = b[16] / 8;
    const size_t total = (size_t)width * height;
    std::vector<uint8_t> file(total * 4, 0);  // in file order
    // The pixels start after the header and an optional block whose length is in byte 0.
    size_t at = (size_t)kTgaHeaderSize + b[0];
    size_t filled = 0;
    auto readPixel = [&](uint8_t out[4]) {
        // A file that ends early stops the decoding but is no error: the pixels not reached keep
        // alpha 0, which later sets hasAlpha.
        if (at + bpp > n)
            return false;
        // The file stores blue first, so the bytes are swapped to RGBA; a 24-bit pixel becomes
        // opaque.
        out[0] = b[at + 2];
        out[1] = b[at + 1];
        out[2] = b[at];
        out[3] = bpp == 4 ? b[at + 3] : 255;
        at += bpp;
        return true;
    };
    if (b[2] == 2) {
        while (filled < total && readPixel(&file[filled * 4]))
            filled++;
    } else {
        bool more = true;
        while (more && at < n && filled < total) {
            uint8_t header = b[at++];
            // The low seven bits hold the count less one and the top bit marks a run: 0x83 repeats
            // one pixel 4 times, 0x02 is followed by 3 separate pixels.
            size_t count = (size_t)(header & 0x7F) + 1;
            if (header & 0x80) {
                uint8_t value[4];
                if (!readPixel(value))
                    break;
                for (size_t i = 0; i < count && filled < total; i++, filled++)
                    memcpy(&file[filled * 4], value, 4);
            } else {
                for (size_t i = 0; i < count && filled < total; i++, filled++)
                    if (!readPixel(&file[filled * 4])) {
                        more = false;
                        break;
                    }
            }
        }
    }
    const uint8_t *gamma = LibraryState::Get().gamma;
    texture.width = width;
    texture.height = height;
    texture.pixels.assign(total * 4, 0);
    uint8_t alphaAnd = 255;
    for (int row = 0; row < height; row++) {  // the file's last row becomes the first
        const uint8_t *src = &file[(size_t)(height - 1 - row) * width * 4];
        uint8_t *dst = &texture.pixels[(size_t)row * width * 4];
        for (int x = 0; x < width; x++) {
            dst[x * 4 + 0] = gamma[src[x * 4 + 0]];
            dst[x * 4 + 1] = gamma[src[x * 4 + 1]];
            dst[x * 4 + 2] = gamma[src[x * 4 + 2]];
            dst[x * 4 + 3] = src[x * 4 + 3];
            // The AND stays 255 as long as each alpha is 255; a single 254 is enough to set
            // hasAlpha.
            alphaAnd &= src[x * 4 + 3];
        }
    }
    texture.hasAlpha = alphaAnd != 255;
    texture.noMip = name.find("_NOMIP") != std::string::npos;
    return true;
}

bool LoadTexture(Texture &texture)
{
    const HostServices *host = Host();
    if (!host->loadFile)
        return false;
    int length = -1;
    void *buffer = LoadWithin((texture.name + ".TGA").c_str(), kTextureFileMax, &length);
    bool ok = false;
    if (length >= 0 && buffer)
        ok = LoadTGA((const uint8_t *)buffer, (size_t)length, texture.name, texture);
    if (buffer && host->freeFile)
        host->freeFile(host->context, buffer);
    return ok;
}

std::vector<uint8_t> HalveImage(const std::vector<uint8_t> &src, int &width, int &height)
{
    int w = width, h = height;
    int nw = w / 2 > 1 ? w / 2 : 1, nh = h / 2 > 1 ? h / 2 : 1;
    std::vector<uint8_t> out((size_t)nw * nh * 4);
    for (int i = 0; i < nh; i++) {
        // The remainder matters when a side is already 1: both rows are then row 0, so a 4x1 image
        // becomes 2x1 without reading past the end.
        int r0 = (2 * i) % h, r1 = (2 * i + 1) % h;
        for (int j = 0; j < nw; j++) {
            int c0 = (2 * j) % w, c1 = (2 * j + 1) % w;
            for (int k = 0; k < 4; k++) {
                int sum = src[((size_t)r0 * w + c0) * 4 + k] + src[((size_t)r0 * w + c1) * 4 + k] +
                          src[((size_t)r1 * w + c0) * 4 + k] + src[((size_t)r1 * w + c1) * 4 + k];
                // Adding 2 rounds to nearest: 10, 10, 11 and 11 sum to 42, and 44 / 4 gives 11.
                out[((size_t)i * nw + j) * 4 + k] = (uint8_t)((sum + 2) / 4);
            }
        }
    }
    width = nw;
    height = nh;
    return out;
}

static bool EndsWith(const std::string &text, const char *tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

int Texture::RenderFlag(const std::string &textureName)
{
    std::string upper = UpperCase(textureName);
    if (EndsWith(upper, "/BEAM") || EndsWith(upper, "/REDCONE") || EndsWith(upper, "/BLUECONE"))
        return 1;
    if (EndsWith(upper, "/4X16") && upper.find("EMERGENCY") != std::string::npos)
        return 1;
    size_t slash = upper.rfind('/');
    std::string file = slash == std::string::npos ? upper : upper.substr(slash + 1);
    // Looks at the last path part alone, and a shorter name simply does not match. The tests run
    // in order, so a beam or cone name never reaches this one.
    if (file.compare(0, 4, "GLOW") == 0)
        return 2;
    if (RoundList::Contains(upper))
        return 3;
    return 0;
}

void Texture::Upload()
{
    LibraryState &state = LibraryState::Get();
    GLTable *gl = state.glTable;
    if (!gl || !loaded)
        return;
    if (glName == 0 && gl->GenTextures)
        gl->GenTextures(1, &glName);
    if (gl->BindTexture)
        gl->BindTexture(kGlTexture2D, glName);
    // The menu ignores the detail setting. Elsewhere a detail of 1 drops the largest level, so a
    // 256x256 texture starts at 128x128.
    int skip = state.drawingSystem == SYSTEM_MENU ? 0 : (state.textureDetail > 0 ? state.textureDetail : 0);
    int format = hasAlpha ? kGlRgba : kGlRgb;
    int w = width, h = height;
    std::vector<uint8_t> level = pixels;
    int uploadLevel = 0;
    for (int k = 0;; k++) {
        if (k >= skip && w <= state.textureLimit && h <= state.textureLimit) {
            // Levels are numbered from the first one uploaded, not from the full image, so GL gets
            // a chain starting at 0. The data is RGBA even when the stored format is RGB.
            if (gl->TexImage2D)
                gl->TexImage2D(kGlTexture2D, uploadLevel, format, w, h, 0, (uint32_t)kGlRgba,
                               kGlUnsignedByte, level.data());
            uploadLevel++;
            // Such a texture is still halved until it fits the detail and limit, then gets that
            // one level.
            if (noMip)
                break;
        }
        if (w == 1 && h == 1)
            break;
        level = HalveImage(level, w, h);
    }
    if (gl->TexParameteri) {
        gl->TexParameteri(kGlTexture2D, kGlMinFilter, noMip ? kGlNearest : kGlLinearMipNearest);
        gl->TexParameteri(kGlTexture2D, kGlMagFilter, noMip ? kGlNearest : kGlLinear);
        int flag = RenderFlag(name);
        if (flag)
            gl->TexParameteri(kGlTexture2D, kGlRenderFlag, flag);
    }
    uploaded = 1;
}

bool Texture::Bind(int wrapS, int wrapT)
{
    LibraryState &state = LibraryState::Get();
    GLTable *gl = state.glTable;
    if (!gl || !loaded)
        return false;
    if (uploaded) {
        if (gl->BindTexture)
            gl->BindTexture(kGlTexture2D, glName);
    } else {
        Upload();
    }
    if (gl->TexParameteri) {
        // The wrap argument is the low part of the GL value: 1 gives 0x2901, which is GL_REPEAT.
        gl->TexParameteri(kGlTexture2D, kGlWrapS, (int)(kGlWrapBase | (uint32_t)wrapS));
        gl->TexParameteri(kGlTexture2D, kGlWrapT, (int)(kGlWrapBase | (uint32_t)wrapT));
    }
    // Counts a texture once per frame, however often it is bound.
    if (lastBoundFrame != state.frameCounter) {
        lastBoundFrame = state.frameCounter;
        state.frameStats[STAT_TEXTURES]++;
        state.frameStats[STAT_TEXTURE_BYTES] += width * height * 2;
    }
    used = 1;
    return true;
}

void Texture::Reregister(int systemIndex)
{
    LibraryState &state = LibraryState::Get();
    if (!loaded || uploaded || !state.glTable)
        return;
    // Upload reads the drawing system to decide whether the detail setting applies, so the given
    // index stands in for the call and the old one is put back.
    int saved = state.drawingSystem;
    state.drawingSystem = systemIndex;
    Upload();
    state.drawingSystem = saved;
}

}  // namespace marrow
