// The GL renderer's picture decoders on their own: whole pictures of each kind decode to the
// right pixels, and a header that claims more than its file holds is refused before anything
// is allocated, with a reason.
#include <gtest/gtest.h>

#if defined(DV_GL3_IMAGE)
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/ref_gl3/ref_gl3_image.h"
#include "tools/writers/menu_art_builder.h"
#include "support/builders/png_builder.h"
#include "tools/writers/tga_builder.h"
#include "support/pcx_writer.h"

namespace {

struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::string error;
};

Decoded Decode(const std::string &kind, const std::string &file)
{
    Decoded d;
    d.ok = GL3_DecodeImage(kind, reinterpret_cast<const uint8_t *>(file.data()), file.size(), d.rgba, d.width,
                           d.height, d.error);
    return d;
}

uint32_t Pixel(const Decoded &d, int x, int y)
{
    const uint8_t *p = &d.rgba[((size_t)y * (size_t)d.width + (size_t)x) * 4];
    return (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// A 256-colour PCX whose palette entry i is (i, 255 - i, 7).
pcx::Image Indexed(int width, int height, int bytes_per_line = 0)
{
    pcx::Image img;
    img.width = width;
    img.height = height;
    img.bytesPerLine = bytes_per_line;
    for (int i = 0; i < width * height; i++)
        img.pixels.push_back((uint8_t)(i * 37 % 256));
    for (int i = 0; i < 256; i++)
        img.palette.insert(img.palette.end(), {(uint8_t)i, (uint8_t)(255 - i), 7});
    return img;
}

std::string SetWord(std::string file, size_t at, int value)
{
    file[at] = (char)(value & 0xFF);
    file[at + 1] = (char)(value >> 8 & 0xFF);
    return file;
}

// Two colours in three rows, so that row order and channel order both show.
const uint32_t TOP = 0xFF102030u, BOTTOM = 0x80405060u;

TEST(Gl3Image, WholePicturesOfEachKindDecode)
{
    tga::Image tga_raw;
    tga_raw.width = 2;
    tga_raw.height = 3;
    tga_raw.pixels = {BOTTOM, BOTTOM, BOTTOM, BOTTOM, TOP, TOP};  // a TGA's rows run bottom first
    tga::Image tga_rle = tga_raw;
    tga_rle.rle = true;
    png::Image png_pic;
    png_pic.width = 2;
    png_pic.height = 3;
    png_pic.pixels = {TOP, TOP, BOTTOM, BOTTOM, BOTTOM, BOTTOM};
    png::Image interlaced = png_pic;  // its passes 1, 5, 6 and 7 hold rows, the rest none
    interlaced.interlaced = true;
    m32::Image m32_pic = m32::Solid(2, 3, 0x40, 0x50, 0x60, 0x80);
    for (int i = 0; i < 2 * 4; i++)
        m32_pic.rgba[(size_t)i] = (uint8_t)(i % 4 == 3 ? 0xFF : 0x10 * (i % 4 + 1));
    const struct {
        const char *name, *kind;
        std::string file;
    } cases[] = {
        {"raw tga", "tga", tga_raw.Build()},
        {"run-length tga", "tga", tga_rle.Build()},
        {"png", "png", png_pic.Build()},
        {"interlaced png", "png", interlaced.Build()},
        {"menu picture", "m32", m32_pic.Build()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(c.kind, c.file);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.width, 2);
        ASSERT_EQ(d.height, 3);
        ASSERT_EQ(d.rgba.size(), 2u * 3u * 4u);
        EXPECT_EQ(Pixel(d, 1, 0), TOP);
        EXPECT_EQ(Pixel(d, 0, 1), BOTTOM);
        EXPECT_EQ(Pixel(d, 1, 2), BOTTOM);
    }
}

// The bytes past a line's pixels are skipped, wherever a run carries across them, and the
// palette's last entry is see-through.
TEST(Gl3Image, PcxLinesLongerThanThePictureDecode)
{
    for (int pitch : {0, 6, 200}) {
        SCOPED_TRACE(pitch);
        pcx::Image img = Indexed(5, 3, pitch);
        img.pixels[7] = 255;
        Decoded d = Decode("pcx", img.Build());
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.width, 5);
        ASSERT_EQ(d.height, 3);
        for (int i = 0; i < 15; i++) {
            uint8_t c = img.pixels[(size_t)i];
            uint32_t want = (c == 255 ? 0u : 0xFF000000u) | (uint32_t)c << 16 | (uint32_t)(255 - c) << 8 | 7u;
            EXPECT_EQ(Pixel(d, i % 5, i / 5), want) << "pixel " << i;
        }
    }
}

TEST(Gl3Image, ClaimsBeyondTheFileAreRefusedWithAReason)
{
    // 38 bytes claiming 23000 x 23000, and raw pixels within the sides that the file lacks.
    std::string huge_tga = SetWord(SetWord(tga::Solid(1, 1, 0xFFFFFFFFu).Build(), 12, 23000), 14, 23000);
    huge_tga.resize(38, '\x7f');
    std::string short_tga = tga::Solid(64, 64, 0xFF00FF00u).Build();
    short_tga.resize(short_tga.size() / 2);
    tga::Image noisy = tga::Solid(64, 64, 0);
    for (size_t i = 0; i < noisy.pixels.size(); i++)
        noisy.pixels[i] = (uint32_t)(i * 2654435761u);
    noisy.rle = true;
    std::string short_rle = noisy.Build();
    short_rle.resize(short_rle.size() - 40);
    std::string sparse_rle = SetWord(SetWord(tga::Solid(1, 1, 0).Build(), 12, 4000), 14, 4000);
    sparse_rle[2] = 10;
    // 65535 bytes a line in a file of some 900 bytes; sides within bounds that the runs cannot fill.
    std::string wide_pcx = SetWord(Indexed(8, 8).Build(), 66, 65535);
    std::string tall_pcx = SetWord(SetWord(SetWord(Indexed(8, 8).Build(), 8, 3999), 10, 3999), 66, 4000);
    std::string wider_than_sides = SetWord(Indexed(8, 8).Build(), 8, 9000);
    std::string narrow_pcx = SetWord(Indexed(8, 8).Build(), 66, 4);
    std::string huge_png = png::Solid(1, 1, 0xFFFFFFFFu).Build();
    huge_png[16 + 2] = huge_png[16 + 6] = 0x0F;  // 4000 x 4000 from a few bytes of data
    huge_png[16 + 3] = huge_png[16 + 7] = (char)0xA0;
    std::string many_png = png::Solid(1, 1, 0xFFFFFFFFu).Build();
    many_png[16 + 2] = many_png[16 + 6] = 0x13;  // 4865 x 4865: sides within bounds, too many pixels
    png::Image endless = png::Solid(4, 4, 0xFF000000u);
    endless.end = false;
    // A 24-bit picture, its three planes in each line, with a 256-colour palette behind it: read as
    // one plane it would pass every other check.
    pcx::Image rgb;
    rgb.width = rgb.height = 4;
    rgb.planes = 3;
    rgb.pixels.assign(4 * 4 * 3, 200);
    std::string rgb_pcx = rgb.Build() + '\x0c' + std::string(768, '\x40');
    const struct {
        const char *name, *kind;
        std::string file;
        const char *reason;
    } cases[] = {
        {"tga of 23000 x 23000", "tga", huge_tga, "more than a picture may hold"},
        {"raw tga cut short", "tga", short_tga, "cut short"},
        {"run-length tga cut short", "tga", short_rle, "cut short"},
        {"run-length tga claiming 4000 x 4000", "tga", sparse_rle, "cut short"},
        {"tga without a header", "tga", std::string("\0\0\2", 3), "cut short"},
        {"pcx of 65535 bytes a line", "pcx", wide_pcx, "cut short"},
        {"pcx claiming 4000 x 4000", "pcx", tall_pcx, "cut short"},
        {"pcx wider than a picture may be", "pcx", wider_than_sides, "more than a picture may hold"},
        {"pcx lines shorter than its pixels", "pcx", narrow_pcx, "cannot hold"},
        {"pcx of three planes with a palette", "pcx", rgb_pcx, "3 colour planes of 8 bits"},
        {"png claiming 4000 x 4000", "png", huge_png, "cut short"},
        {"png of too many pixels", "png", many_png, "more than a picture may hold"},
        {"png without its end", "png", endless.Build(), "before its end chunk"},
        // A file is read as the format its name gives, not as whatever its content looks like.
        {"png named tga", "tga", png::Solid(2, 2, TOP).Build(), "image type 78 is not one"},
        {"tga named png", "png", tga::Solid(2, 2, TOP).Build(), "not a PNG picture"},
        {"menu picture cut short", "m32", m32::Solid(4, 4, 1, 2, 3).Build().substr(0, 1000), "not a whole"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Decode(c.kind, c.file);
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
        EXPECT_TRUE(d.rgba.empty());
    }
}

long PeakResidentKb()
{
    rusage use = {};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;
}

// Pictures whose compressed data inflates past the rows their header needs: refused once the
// count passes them, so the decode's memory stays that of a small picture.
TEST(Gl3Image, CompressedDataPastTheRowsIsRefused)
{
    png::Image wide = png::Solid(300, 200, 0xFF336699u);
    wide.interlaced = true;
    const struct {
        const char *name;
        png::Image picture;
        uint32_t extra_mb;
        const char *reason;
    } cases[] = {
        {"16 x 16 and 1 MiB more", png::Solid(16, 16, 0xFF000000u), 1, "past the 1040 bytes its 16 rows need"},
        {"16 x 16 and 256 MiB more", png::Solid(16, 16, 0xFF000000u), 256, "past the 1040 bytes its 16 rows need"},
        {"16 x 16 and 1 GiB more", png::Solid(16, 16, 0xFF000000u), 1024, "past the 1040 bytes its 16 rows need"},
        // 200 rows of 1201 bytes would be 240200; the seven passes need more than that.
        {"interlaced 300 x 200 and 1 MiB more", wide, 1, "past the 240375 bytes its 200 rows need"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        png::Image picture = c.picture;
        picture.extra_mb = c.extra_mb;
        std::string file = picture.Build();
        EXPECT_LT(file.size(), 2u << 20);
        long before = PeakResidentKb();
        Decoded d = Decode("png", file);
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
        EXPECT_TRUE(d.rgba.empty());
        EXPECT_LT(PeakResidentKb() - before, 64L * 1024) << "kB more at the peak";
        picture.extra_mb = 0;
        EXPECT_TRUE(Decode("png", picture.Build()).ok) << "the same picture without the excess";
    }
}

// A PNG's image data is read one way only, as one zlib stream that ends with the last data
// chunk: whatever another reader could take from the same bytes is refused, and so is a file
// that asks to be read another way.
TEST(Gl3Image, PngDataIsReadAsOneStreamOnly)
{
    png::Image good = png::Solid(16, 16, TOP);
    auto with = [&good](auto change) {
        png::Image p = good;
        change(p);
        return p.Build();
    };
    const struct {
        const char *name;
        std::string file;
        const char *reason;  // nullptr: decodes
    } cases[] = {
        {"data in ten chunks", with([](png::Image &p) { p.split = 10; }), nullptr},
        {"an ancillary chunk before the data", with([](png::Image &p) { p.before_data = png::Chunk("tEXt", "a"); }),
         nullptr},
        {"CgBI chunk, data read two ways", png::TwoStreams(1024, true), "CgBI"},
        {"CgBI chunk in a good picture", with([](png::Image &p) { p.before_data = png::Chunk("CgBI", "1234"); }),
         "CgBI"},
        {"a second stream after the rows", png::TwoStreams(1024, false), "after the end of its stream"},
        {"bytes after the stream's end",
         with([](png::Image &p) { p.after_stream = std::string(5, 'x'); }), "after the end of its stream"},
        {"a data chunk after the stream's end",
         with([](png::Image &p) { p.after_data = png::Chunk("IDAT", "xyz"); }), "after the end of its stream"},
        {"an empty data chunk", with([](png::Image &p) { p.empty_data_chunk = true; }), "empty image data chunk"},
        {"a preset dictionary", with([](png::Image &p) { p.stream_header = "\x78\x20"; }), "preset dictionary"},
        {"a stream header of another method", with([](png::Image &p) { p.stream_header = "\x79\x5a"; }), "damaged"},
        {"an unknown critical chunk", with([](png::Image &p) { p.before_data = png::Chunk("ABCD", ""); }),
         "critical chunk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long before = PeakResidentKb();
        Decoded d = Decode("png", c.file);
        EXPECT_LT(PeakResidentKb() - before, 64L * 1024) << "kB more at the peak";
        if (!c.reason) {
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(Pixel(d, 15, 15), TOP);
            continue;
        }
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
        EXPECT_TRUE(d.rgba.empty());
    }
}

// The module's file loader played by the test: a file is its bytes, or only a length it claims
// (a read of it then gives that length and a buffer of a few bytes); reads are counted.
struct FakeFiles {
    std::string bytes;
    long long claimed = -1, claimed_on_read = -1;
    int lookups = 0, reads = 0, released = 0;
} fake;

int FakeLoad(const char *, void **buffer)
{
    if (!buffer) {
        fake.lookups++;
        return (int)(fake.claimed >= 0 ? fake.claimed : (long long)fake.bytes.size());
    }
    fake.reads++;
    *buffer = malloc(fake.bytes.size() + 1);
    memcpy(*buffer, fake.bytes.data(), fake.bytes.size());
    long long length = fake.claimed_on_read >= 0 ? fake.claimed_on_read : fake.claimed;
    return (int)(length >= 0 ? length : (long long)fake.bytes.size());
}

void FakeRelease(void *buffer)
{
    fake.released++;
    free(buffer);
}

// A texture of 300 MB, of each kind the renderer reads, is refused from its looked-up length with
// the bound its kind has and is never read; one within its bound is read once and decodes; one
// that grows past its bound between the look-up and the read is refused and its buffer given back.
TEST(Gl3Image, FilesLongerThanTheirKindAllowsAreNotRead)
{
    const long long huge = 300LL << 20;
    for (const char *kind : {"tga", "png", "pcx", "m32"}) {
        SCOPED_TRACE(kind);
        fake = FakeFiles();
        fake.claimed = huge;
        int length = 0;
        std::string error;
        void *file = GL3_LoadWithin("textures/wall.x", GL3_FileBound(kind), FakeLoad, FakeRelease, length, error);
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(error, "314572800 bytes, more than the " + std::to_string(GL3_FileBound(kind)) +
                             " it may have; not read");
        EXPECT_EQ(fake.reads, 0);
        EXPECT_EQ(fake.lookups, 1);
    }
    // The bounds: every picture the decoders take fits, in its most wasteful legal layout.
    EXPECT_GE(GL3_FileBound("tga"), 18u + 255 + 65535 * 4 + 4096ull * 4096 * 5);
    EXPECT_GE(GL3_FileBound("png"), 4096ull * (4096 * 8 + 1));
    EXPECT_GE(GL3_FileBound("pcx"), 128u + 769 + 2ull * 4096 * 4096);
    EXPECT_EQ(GL3_FileBound("gif"), 0u);

    fake = FakeFiles();
    fake.bytes = tga::Solid(4, 4, TOP).Build();
    int length = 0;
    std::string error;
    void *file = GL3_LoadWithin("textures/wall.tga", GL3_FileBound("tga"), FakeLoad, FakeRelease, length, error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_EQ(fake.reads, 1);
    Decoded d;
    d.ok = GL3_DecodeImage("tga", (const uint8_t *)file, (size_t)length, d.rgba, d.width, d.height, d.error);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 4);
    FakeRelease(file);

    fake = FakeFiles();
    fake.bytes = tga::Solid(4, 4, TOP).Build();
    fake.claimed_on_read = huge;
    file = GL3_LoadWithin("textures/wall.tga", GL3_FileBound("tga"), FakeLoad, FakeRelease, length, error);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(fake.released, 1);
    EXPECT_NE(error.find("314572800 bytes, more than the"), std::string::npos) << error;

    fake = FakeFiles();
    fake.claimed = -1;
    fake.bytes.clear();
    auto missing = [](const char *, void **) { return -1; };
    EXPECT_EQ(GL3_LoadWithin("textures/none.tga", GL3_FileBound("tga"), missing, FakeRelease, length, error), nullptr);
    EXPECT_EQ(error, "");
}

}  // namespace

#else

TEST(Gl3Image, NotBuilt) { GTEST_SKIP() << "the GL renderer's decoders are not built in this tree"; }

#endif
