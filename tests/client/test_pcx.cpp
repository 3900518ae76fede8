// PCX pictures: the writer's bytes against a hand-worked file, and the decoder on every plane and
// bit layout the writer makes, plus the files it must refuse or mend; and the client's still
// pictures, each read as the format its name gives within a still's bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <algorithm>
#include <stb_image.h>

#include "client/pic_check.h"
#include "client/screen.h"
#include "support/builders/jpeg_builder.h"
#include "support/builders/png_builder.h"
#include "tools/writers/tga_builder.h"
#include "support/capture.h"
#include "support/pcx_writer.h"

namespace {

struct Decoded {
    std::vector<uint8_t> pixels, palette;
    int width = 0, height = 0, bits = 0;
    bool ok = false;
};

Decoded Decode(const std::string &file, bool wantPalette = true)
{
    Decoded d;
    byte *pixels = nullptr, *palette = nullptr;
    PCX_Decode("pics/test.pcx", (const byte *)file.data(), (int)file.size(), &pixels,
               wantPalette ? &palette : nullptr, &d.width, &d.height, &d.bits);
    if (pixels) {
        d.ok = true;
        d.pixels.assign(pixels, pixels + (size_t)d.width * d.height * (d.bits / 8));
    }
    if (palette)
        d.palette.assign(palette, palette + 768);
    free(pixels);
    free(palette);
    return d;
}

pcx::Image Pattern(int width, int height, int bits, int planes)
{
    pcx::Image img;
    img.width = width;
    img.height = height;
    img.bits = bits;
    img.planes = planes;
    int per = bits == 8 && planes > 1 ? planes : 1;
    int range = bits == 8 ? 256 : 1 << (bits * planes);
    for (int i = 0; i < width * height * per; i++)
        img.pixels.push_back((uint8_t)((i * 37 + i / 5) % range));
    int paletteBytes = bits == 8 && planes == 1 ? 768 : 48;
    for (int i = 0; i < paletteBytes; i++)
        img.palette.push_back((uint8_t)(i * 7));
    return img;
}

}  // namespace

// Worked by hand: a 3 x 1 picture of 5, 5, 200 has 4 bytes per line; the pair of 5s is one run,
// 200 (above 191) needs a run of one, the padding byte is itself.
TEST(PcxWriter, MatchesHandWorkedBytes)
{
    pcx::Image img;
    img.width = 3;
    img.height = 1;
    img.pixels = {5, 5, 200};
    img.palette.assign(768, 0);
    img.palette[3 * 200] = 0xff;
    std::string file = img.Build();
    ASSERT_EQ(file.size(), 128u + 5 + 1 + 768);
    const uint8_t *b = (const uint8_t *)file.data();
    const uint8_t head[] = {10, 5, 1, 8, 0, 0, 0, 0, 2, 0, 0, 0, 72, 0, 72, 0};
    EXPECT_EQ(0, memcmp(b, head, sizeof(head)));
    EXPECT_EQ(b[65], 1);
    EXPECT_EQ(b[66] | b[67] << 8, 4);
    const uint8_t body[] = {0xc2, 5, 0xc1, 200, 0, 12};
    EXPECT_EQ(0, memcmp(b + 128, body, sizeof(body)));
    EXPECT_EQ(b[128 + 6 + 600], 0xff);
}

// Every layout the decoder knows, odd widths included, comes back as written.
TEST(PcxDecode, EveryLayoutRoundTrips)
{
    const struct {
        int bits, planes, outBits;
    } cases[] = {{8, 1, 8}, {8, 3, 32}, {8, 4, 32}, {1, 1, 8}, {1, 2, 8}, {1, 3, 8}, {1, 4, 8}, {2, 1, 8}, {4, 1, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.planes << " planes");
        for (int width : {13, 16}) {
            pcx::Image img = Pattern(width, 5, c.bits, c.planes);
            Decoded d = Decode(img.Build());
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.width, width);
            EXPECT_EQ(d.height, 5);
            EXPECT_EQ(d.bits, c.outBits);
            if (c.outBits == 32) {
                for (int i = 0; i < width * 5; i++)
                    for (int p = 0; p < 4; p++)
                        ASSERT_EQ(d.pixels[i * 4 + p], p < c.planes ? img.pixels[i * c.planes + p] : 255) << i;
                EXPECT_TRUE(d.palette.empty());
            } else {
                EXPECT_EQ(d.pixels, img.pixels);
                ASSERT_EQ(d.palette.size(), 768u);
                size_t n = c.bits == 8 ? 768 : 48;
                EXPECT_TRUE(std::equal(img.palette.begin(), img.palette.begin() + n, d.palette.begin()));
            }
        }
    }
}

TEST(PcxDecode, PaletteWithoutMarkerStillLoads)
{
    pcx::Image img = Pattern(4, 2, 8, 1);
    img.marker = 0;
    Decoded d = Decode(img.Build());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.palette, img.palette);
}

// Bytes per line narrower than the width: the extra columns come out 0, with a warning.
TEST(PcxDecode, ColumnsBeyondBytesPerLineAreZero)
{
    pcx::Image img = Pattern(8, 2, 8, 1);
    for (uint8_t &p : img.pixels)
        p |= 1;
    img.bytesPerLine = 4;
    PrintCapture out;
    Decoded d = Decode(img.Build());
    ASSERT_TRUE(d.ok);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(d.pixels[y * 8 + x], x < 4 ? img.pixels[y * 8 + x] : 0);
    EXPECT_TRUE(out.contains("file has possible size issues"));
}

TEST(PcxDecode, RefusesBadFiles)
{
    pcx::Image good = Pattern(4, 4, 8, 1);
    std::string file = good.Build();
    auto with = [&](int at, uint8_t v) {
        std::string f = file;
        f[at] = (char)v;
        return f;
    };
    std::string huge = file;
    huge[8] = (char)0xff, huge[9] = 0x7f;  // xmax 32767
    std::string noPlanes = file;
    noPlanes[65] = 0;
    PrintCapture out;
    EXPECT_FALSE(Decode(file.substr(0, 129)).ok);
    EXPECT_FALSE(Decode(with(0, 11)).ok);
    EXPECT_FALSE(Decode(with(1, 3)).ok);
    EXPECT_FALSE(Decode(with(2, 0)).ok);
    EXPECT_TRUE(out.contains("PCX_Decode: Bad pcx file pics/test.pcx: version: 10:3, encoding: 1"));
    EXPECT_FALSE(Decode(noPlanes).ok);
    EXPECT_FALSE(Decode(huge).ok);
    out.clear();
    pcx::Image twoPlanes = Pattern(4, 4, 8, 3);
    std::string f = twoPlanes.Build();
    f[65] = 2;
    EXPECT_FALSE(Decode(f).ok);
    EXPECT_TRUE(out.contains("PCX_Decode: Bad pcx file pics/test.pcx: planes: 2, bits: 8"));
}

// A file whose runs end early is dropped; a run that overflows its row is cut at the row's end.
TEST(PcxDecode, MalformedRunsNeverReadOutside)
{
    pcx::Image img = Pattern(16, 16, 8, 3);
    std::string file = img.Build();
    for (size_t cut : {130u, 200u, (unsigned)file.size() - 1})
        EXPECT_FALSE(Decode(file.substr(0, cut)).ok) << cut;

    pcx::Image small = Pattern(4, 2, 8, 1);
    std::string f = small.Build();
    std::string body = "\xff\x07\xc4\x09";  // a run of 63 into a row of 4, then the second row
    f = f.substr(0, 128) + body + f.substr(f.size() - 769);
    PrintCapture out;
    Decoded d = Decode(f);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{7, 7, 7, 7, 9, 9, 9, 9}));
    EXPECT_TRUE(out.contains("possible size issues"));
}

using PicDecoder = bool (*)(const uint8_t *, size_t, const PicLimits &, std::vector<uint8_t> &, int &, int &,
                           std::string &);

// The decoder's picture of the file is stb_image's, pixel for pixel.
static void ExpectAsReference(PicDecoder decode, const std::string &file, const PicLimits &limits)
{
    std::vector<uint8_t> ours;
    int w = 0, h = 0, rw = 0, rh = 0, comp = 0;
    std::string error;
    ASSERT_TRUE(decode((const uint8_t *)file.data(), file.size(), limits, ours, w, h, error)) << error;
    stbi_uc *ref = stbi_load_from_memory((const stbi_uc *)file.data(), (int)file.size(), &rw, &rh, &comp, 4);
    ASSERT_NE(ref, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, rw);
    EXPECT_EQ(h, rh);
    EXPECT_EQ(ours, std::vector<uint8_t>(ref, ref + (size_t)rw * rh * 4));
    stbi_image_free(ref);
}

// PNG pictures decode as the reference reader reads them, in every colour type and depth, each
// filter, interlaced or not, with and without transparency.
TEST(StillPicture, PngDecodesAsTheReferenceReaderDoes)
{
    const int layouts[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    const PicLimits limits = {64, 64 * 64, 0};
    for (const auto &l : layouts)
        for (int variant = 0; variant < 4; variant++) {
            bool interlaced = variant & 1, transparent = variant & 2;
            SCOPED_TRACE(testing::Message() << "colour " << l[0] << " depth " << l[1] << " interlaced " << interlaced
                                            << " transparent " << transparent);
            std::string file = png::Noise(13, 11, l[1], l[0], interlaced, transparent, (uint32_t)(l[0] * 31 + l[1]));
            ExpectAsReference(PIC_DecodePng, file, limits);
        }
}

static long PeakResidentKb()
{
    rusage use = {};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_maxrss;
}

static std::string SetWord(std::string file, size_t at, int value)
{
    file[at] = (char)(value & 0xFF);
    file[at + 1] = (char)(value >> 8 & 0xFF);
    return file;
}

// Each still is read as the format its name gives once its mark confirms it, within a still's
// sides and memory: PNG data inflating past its rows or read two ways, TGA runs ending early,
// a JPEG frame too large, content of one format under another's name are each refused with one
// line naming the file, in little memory; good pictures of each format decode.
TEST(StillPicture, EachFormatIsReadByItsNameWithinAStillsBounds)
{
    png::Image bomb = png::Solid(16, 16, 0xFF204080u);
    std::string good_png = bomb.Build();
    bomb.extra_mb = 256;
    std::string bomb_256 = bomb.Build();
    bomb.extra_mb = 1024;
    std::string bomb_1024 = bomb.Build();
    png::Image empty_chunk = png::Solid(16, 16, 0xFF204080u);
    empty_chunk.empty_data_chunk = true;
    std::string good_tga = tga::Solid(8, 8, 0xFF204080u).Build();
    tga::Image runs = tga::Solid(8, 8, 0);
    for (size_t i = 0; i < runs.pixels.size(); i++)
        runs.pixels[i] = (uint32_t)(i * 2654435761u);  // no two alike: the runs carry every pixel
    runs.rle = true;
    std::string short_rle = runs.Build();
    short_rle.resize(short_rle.size() - 40);
    std::string long_id = good_tga.substr(0, 30);
    long_id[0] = (char)200;
    // 2048 x 2048 in runs from two packets' worth of bytes: refused before its output is made.
    std::string sparse_rle = runs.Build().substr(0, 32);
    sparse_rle[12] = sparse_rle[14] = 0, sparse_rle[13] = sparse_rle[15] = 8;
    std::string good_pcx = Pattern(9, 3, 8, 1).Build();
    std::string wide_pcx = SetWord(good_pcx, 8, 2999);
    std::string progressive = jpeg::FrameOnly(8192, 8192, 3, true);
    EXPECT_EQ(progressive.size(), 102u);
    std::string good_jpg = jpeg::Gradient(320, 240, 128);
    std::string no_scan = progressive;
    no_scan.erase(no_scan.size() - 12, 10);  // its frame, then the end mark
    png::Image trailing = png::Solid(16, 16, 0xFF204080u);
    trailing.after_data = png::Chunk("IDAT", "");
    png::Image second_header = png::Solid(16, 16, 0xFF204080u);
    second_header.before_data = good_png.substr(8, 25);
    std::string apple = good_png;
    apple.insert(8, png::Chunk("CgBI", std::string("\x50\x00\x20\x02", 4)));
    const struct {
        const char *path;
        std::string file;
        const char *reason;  // nullptr: decodes
        int width;
    } cases[] = {
        {"pics/good.png", good_png, nullptr, 16},
        {"pics/good.tga", good_tga, nullptr, 8},
        {"pics/good.jpg", good_jpg, nullptr, 320},
        {"pics/good.pcx", good_pcx, nullptr, 9},
        {"pics/frame.jpg", jpeg::FrameOnly(64, 64, 3, false), nullptr, 64},  // no scan data: all of one colour
        {"pics/bomb256.png", bomb_256, "its image data inflates past the 1040 bytes its 16 rows need", 0},
        {"pics/bomb1024.png", bomb_1024, "its image data inflates past the 1040 bytes its 16 rows need", 0},
        {"pics/cgbi.png", png::TwoStreams(1024, true), "it has a CgBI chunk", 0},
        {"pics/empty.png", empty_chunk.Build(), "it has an empty image data chunk", 0},
        {"pics/bomb.tga", bomb_1024, "image type 78 is not one the engine reads", 0},
        {"pics/short.tga", short_rle, "cut short: its runs end after", 0},
        {"pics/id.tga", long_id, "cut short: 30 bytes where its image ID needs 218", 0},
        {"pics/sparse.tga", sparse_rle, "cut short: 14 bytes of runs cannot hold its 4194304 pixels", 0},
        {"pics/four.tga", good_tga.substr(0, 4), "it is too short to be a picture", 0},
        {"pics/nothing.png", "", "it is empty", 0},
        {"pics/trailing.png", trailing.Build(), nullptr, 16},  // an empty data chunk after the stream is allowed
        {"pics/header.png", second_header.Build(), "it has a second header chunk", 0},
        {"pics/apple.png", apple, "it is an Apple-optimised PNG (its first chunk is CgBI): re-save it as a standard PNG", 0},
        {"pics/end.jpg", progressive, "8192 x 8192 pixels is more than a picture may hold", 0},
        {"pics/noscan.jpg", no_scan, "its data is damaged (Invalid JPEG file structure: missing SOS marker)", 0},
        {"pics/end.pcx", progressive, "not a PCX picture", 0},
        {"pics/tga.pcx", good_tga, "not a PCX picture", 0},
        {"pics/png.jpg", good_png, "not a JPEG picture", 0},
        {"pics/jpg.png", good_jpg, "not a PNG picture", 0},
        {"pics/wide.pcx", wide_pcx, "3000 x 3 pixels is more than a picture may hold", 0},
                // Ten progressive components' coefficients of 2048 x 2048 take 80 MB.
        {"pics/ten.jpg", jpeg::FrameOnly(2048, 2048, 10, true), "2048 x 2048 pixels needs more memory than a still may use", 0},
        {"pics/good.gif", good_png, "not a kind of picture a still may be", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        PrintCapture out;
        byte *pixels = nullptr, *palette = nullptr;
        int width = 0, height = 0, bits = 0;
        long before = PeakResidentKb();
        SCR_DecodeImage(c.path, (const byte *)c.file.data(), (int)c.file.size(), &pixels, &palette, &width, &height,
                        &bits);
        EXPECT_LT(PeakResidentKb() - before, 64L * 1024) << "kB more at the peak";
        if (c.reason) {
            EXPECT_EQ(pixels, nullptr);
            std::string line = std::string("couldn't load data from ") + c.path + ": " + c.reason;
            EXPECT_TRUE(out.contains(line)) << out.text();
            EXPECT_EQ(std::count(out.text().begin(), out.text().end(), '\n'), 1) << out.text();
        } else {
            ASSERT_NE(pixels, nullptr) << out.text();
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(out.text(), "");
        }
        free(pixels);
        free(palette);
    }
}


// JPEG stills decode as stb_image decoded them before libjpeg-turbo took over (within the two
// decoders' rounding, 2 at most: their inverse transforms, upsampling and colour conversion round
// apart), baseline and progressive, colour, grey and CMYK; a file of more scans than a still allows, or whose Huffman table
// declares more codes than a table holds, is refused with one line naming the file, and the
// many scans before any is decoded.
TEST(StillPicture, JpegDecodesAsBeforeWithItsWorkBounded)
{
    std::string progressive = jpeg::Encoded(40, 24, 10);
    std::string over_table = jpeg::HuffmanTable(257);
    std::string bad_first = jpeg::FrameOnly(2048, 2048, 3, true);
    bad_first[bad_first.size() - 5] = 5;  // its first scan's coefficients run from 5 to 1
    bad_first[bad_first.size() - 4] = 1;
    const struct {
        const char *path;
        std::string file;
        const char *reason;  // nullptr: decodes as stb_image does
    } cases[] = {
        {"pics/baseline.jpg", jpeg::Encoded(40, 24, 1), nullptr},
        {"pics/five.jpg", jpeg::Encoded(40, 24, 5), nullptr},
        {"pics/ten.jpg", progressive, nullptr},
        {"pics/grey.jpg", jpeg::Encoded(33, 17, 1, 1), nullptr},
        {"pics/cmyk.jpg", jpeg::Encoded(24, 16, 1, 4), nullptr},
        {"pics/subsampled.jpg", jpeg::Gradient(37, 29, 200), nullptr},
        {"pics/sixtyfour.jpg", jpeg::WithEmptyScans(progressive, 54), nullptr},
        {"pics/sixtyfive.jpg", jpeg::WithEmptyScans(progressive, 55), "it has more than 64 scans"},
        {"pics/thousand.jpg", jpeg::WithEmptyScans(progressive, 990), "it has more than 64 scans"},
        {"pics/large.jpg", jpeg::WithEmptyScans(jpeg::Encoded(2048, 2048, 10), 5000), "it has more than 64 scans"},
        {"pics/bad.jpg", bad_first, "its data is damaged (Invalid progressive parameters Ss=5 Se=1 Ah=0 Al=0)"},
        // The decoder refuses that first scan before it reads any: this line shows the scans
        // counted before that.
        {"pics/counted.jpg", jpeg::WithEmptyScans(bad_first, 4999), "it has more than 64 scans"},
        {"pics/table.jpg", jpeg::WithSegmentBefore(progressive, -1, over_table),
         "its data is damaged (Bogus Huffman table definition)"},
        {"pics/between.jpg", jpeg::WithSegmentBefore(progressive, 1, over_table),
         "its data is damaged (Bogus Huffman table definition)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        PrintCapture out;
        byte *pixels = nullptr, *palette = nullptr;
        int width = 0, height = 0, bits = 0;
        SCR_DecodeImage(c.path, (const byte *)c.file.data(), (int)c.file.size(), &pixels, &palette, &width, &height,
                        &bits);
        if (c.reason) {
            EXPECT_EQ(pixels, nullptr);
            EXPECT_EQ(out.text(), std::string("SCR_LoadImageWithPalette couldn't load data from ") + c.path + ": " +
                                      c.reason + "!\n");
            free(pixels);
            continue;
        }
        ASSERT_NE(pixels, nullptr) << out.text();
        EXPECT_EQ(out.text(), "");
        int rw = 0, rh = 0, comp = 0;
        stbi_uc *ref = stbi_load_from_memory((const stbi_uc *)c.file.data(), (int)c.file.size(), &rw, &rh, &comp, 4);
        ASSERT_NE(ref, nullptr) << stbi_failure_reason();
        ASSERT_EQ(width, rw);
        ASSERT_EQ(height, rh);
        EXPECT_EQ(bits, 32);
        int worst = 0;
        for (size_t i = 0; i < (size_t)rw * rh * 4; i++)
            worst = std::max(worst, std::abs(pixels[i] - ref[i]));
        EXPECT_LE(worst, 2);
        stbi_image_free(ref);
        free(pixels);
    }
}

// A TGA of noise in any layout: `type` 1/2/3 raw or 9/10/11 in run packets (a run of three, then
// three raw pixels, the last packet reaching past the picture's end), `bits` a pixel, `map_bits`
// an entry of a 200-entry colour map for types 1 and 9, rows top first when `top`.
static std::string NoiseTga(int type, int bits, int map_bits, bool top, int width, int height, uint32_t seed)
{
    bool indexed = (type & 7) == 1;
    int entries = indexed ? 200 : 0, pixel_bytes = (bits + 7) / 8;
    std::string file(18, '\0');
    file[1] = indexed ? 1 : 0;
    file[2] = (char)type;
    file[5] = (char)entries;
    file[7] = (char)(indexed ? map_bits : 0);
    file[12] = (char)width, file[14] = (char)height;
    file[16] = (char)bits;
    file[17] = top ? 0x20 : 0;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < entries * ((map_bits + 7) / 8); i++)
        file += (char)next();
    auto pixel = [&]() {
        for (int b = 0; b < pixel_bytes; b++)
            file += (char)(indexed && b == 0 ? next() % entries : indexed ? 0 : next());
    };
    for (int done = 0; done < width * height;) {
        if (type < 9) {
            pixel();
            done++;
        } else if (done % 2 == 0) {
            file += '\x82';  // a run of three
            pixel();
            done += 3;
        } else {
            file += '\x02';  // three raw pixels
            for (int i = 0; i < 3; i++)
                pixel();
            done += 3;
        }
    }
    return file;
}

// TGA pictures decode as stb_image decoded them before our reader took over, in every image type
// and depth it read, raw and in runs, either row order; a file cut short anywhere is refused.
TEST(StillPicture, TgaDecodesAsBeforeInEveryLayout)
{
    const int layouts[][3] = {{1, 8, 24}, {1, 8, 32}, {1, 8, 16}, {1, 16, 24}, {2, 15, 0}, {2, 16, 0},
                              {2, 24, 0}, {2, 32, 0}, {2, 8, 0},  {3, 8, 0},   {3, 16, 0}};
    const PicLimits limits = {64, 64 * 64, 0};
    for (const auto &l : layouts)
        for (int variant = 0; variant < 4; variant++) {
            int type = l[0] + (variant & 1 ? 8 : 0);
            bool top = variant & 2;
            SCOPED_TRACE(testing::Message() << "type " << type << " bits " << l[1] << " map " << l[2] << " top " << top);
            std::string file = NoiseTga(type, l[1], l[2], top, 7, 5, (uint32_t)(type * 131 + l[1] + l[2]));
            ExpectAsReference(PIC_DecodeTga, file, limits);
            int w = 0, h = 0;
            std::string error;
            for (size_t cut = 0; cut < file.size(); cut += 7) {
                std::vector<uint8_t> part;
                EXPECT_FALSE(PIC_DecodeTga((const uint8_t *)file.data(), cut, limits, part, w, h, error)) << cut;
            }
        }
}

// A TGA's descriptor orders its pixels (rows bottom first unless bit 5, each row left to right
// unless bit 4): in all four orders, raw and in runs, truecolour and through a colour map, the
// picture decodes to the pixels it shows, top row first. A 4 x 3 picture whose first row repeats
// a colour and whose last pixels repeat across a row's end, so the runs span both.
TEST(StillPicture, TgaPixelsInEveryOrderDecodeAsShown)
{
    const std::vector<uint32_t> colours = {0xFF102030u, 0x80405060u, 0xFF708090u, 0xFFA0B0C0u,
                                           0xFFD0E0F0u, 0x10213243u, 0xFF546576u};
    const std::vector<uint32_t> shown = {0, 0, 1, 2, 3, 4, 5, 6, 6, 6, 1, 3};  // colour numbers
    const PicLimits limits = {64, 64 * 64, 0};
    for (int bits : {24, 32})
        for (bool mapped : {false, true})
            for (int order = 0; order < 8; order++) {
                tga::Image image;
                image.width = 4;
                image.height = 3;
                image.bits = bits;
                image.rle = order & 1;
                image.top = order & 2;
                image.right = order & 4;
                std::vector<uint32_t> pixels;
                for (uint32_t n : shown)
                    pixels.push_back(mapped ? n : colours[n]);
                if (mapped)
                    image.colorMap = colours;
                image.Place(pixels);
                SCOPED_TRACE(testing::Message() << bits << " bits, mapped " << mapped << ", runs " << image.rle
                                                << ", top " << image.top << ", right " << image.right);
                std::string file = image.Build();
                std::vector<uint8_t> rgba;
                int w = 0, h = 0;
                std::string error;
                ASSERT_TRUE(PIC_DecodeTga((const uint8_t *)file.data(), file.size(), limits, rgba, w, h, error))
                    << error;
                ASSERT_EQ(w, 4);
                ASSERT_EQ(h, 3);
                for (size_t i = 0; i < shown.size(); i++) {
                    uint32_t c = colours[shown[i]];
                    uint8_t want[4] = {(uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c,
                                       (uint8_t)(bits == 32 ? c >> 24 : 255)};
                    EXPECT_EQ(0, memcmp(&rgba[i * 4], want, 4)) << "pixel " << i % 4 << ", " << i / 4;
                }
            }
}
