// marrow::Texture: the decoded pixels of one TGA file and its GL texture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace marrow {

// TGA and upload limits and the GL values the upload passes.
inline constexpr int kTgaHeaderSize = 18;
inline constexpr int kTgaMaxSide = 8192;
inline constexpr uint32_t kGlTexture2D = 0x0DE1;
inline constexpr uint32_t kGlWrapS = 0x2802, kGlWrapT = 0x2803, kGlWrapBase = 0x2900;
inline constexpr uint32_t kGlMinFilter = 0x2801, kGlMagFilter = 0x2800;
inline constexpr int kGlNearest = 0x2600, kGlLinear = 0x2601, kGlLinearMipNearest = 0x2701;
inline constexpr int kGlRgb = 0x1907, kGlRgba = 0x1908;
inline constexpr uint32_t kGlUnsignedByte = 0x1401;
inline constexpr uint32_t kGlRenderFlag = 0x7EA0;  // renderer-specific texture flag
inline constexpr const char *kDefaultTexture = "MARROW/COMSKIN/DEFAULT";

class Texture {
public:
    // Uploads every mip level the detail and size limit allow; needs the GL table.
    void Upload();
    // Binds (uploading first when needed) and sets the wrap modes; false when unusable.
    bool Bind(int wrapS, int wrapT);
    // Uploads a loaded, not uploaded texture as the system of index v would.
    void Reregister(int systemIndex);
    // The renderer flag the name asks for, 0 for none.
    static int RenderFlag(const std::string &name);

    std::string name;  // full path without extension, upper case
    uint8_t loaded = 0;
    int width = 0, height = 0;
    uint8_t hasAlpha = 0;
    uint8_t noMip = 0;
    std::vector<uint8_t> pixels;  // RGBA, first row at the top
    uint32_t glName = 0;
    uint8_t uploaded = 0;
    int lastBoundFrame = 0;
    uint8_t used = 0;
    int requestCount = 0;
};

// Checks a TGA header; the sides go to width and height. Prints nothing.
bool TgaHeaderValid(const uint8_t *bytes, size_t length, int *width, int *height);
// Decodes a TGA file into the texture; a bad header prints its reason and gives false.
bool LoadTGA(const uint8_t *bytes, size_t length, const std::string &name, Texture &texture);
// Reads name + ".TGA" through the host and decodes it.
bool LoadTexture(Texture &texture);
// One box-filtered mip step of an RGBA image; the sides become at least 1.
std::vector<uint8_t> HalveImage(const std::vector<uint8_t> &pixels, int &width, int &height);

}  // namespace marrow
