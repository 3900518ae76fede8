// Seeds for fuzz_pcx, each behind the byte that picks its name (0 .pcx, 1 .tga, 2 .png, 3 .jpg):
// every plane and bit layout the PCX writer makes; PNG pictures good, inflating to 256 MiB past
// their rows, read two ways under a CgBI chunk, and with an empty data chunk before or after its
// data; TGAs in runs of 24-bit pixels and of colour map indices (one right to left), and of grey
// with alpha;
// JPEG frames (a 92-byte progressive one declaring 8192 x 8192, under .jpg and .pcx) and small
// real JPEGs (baseline colour and grey, and progressive in ten scans); and small
// headers of formats a still is not (a TGA, Radiance, PNM and PSD) under .pcx.
#include "fuzz/seeds.h"
#include "support/builders/jpeg_builder.h"
#include "support/builders/png_builder.h"
#include "tools/writers/tga_builder.h"
#include "support/pcx_writer.h"

DV_FUZZ_SEEDS(pcx)
{
    const std::string pcx(1, '\0'), tga(1, '\1'), png(1, '\2'), jpg(1, '\3');
    std::vector<std::string> seeds;
    const int layouts[][2] = {{8, 1}, {8, 3}, {8, 4}, {1, 1}, {1, 4}, {2, 1}, {4, 1}};
    for (const auto &l : layouts) {
        pcx::Image img;
        img.width = 9;
        img.height = 3;
        img.bits = l[0];
        img.planes = l[1];
        int per = l[0] == 8 && l[1] > 1 ? l[1] : 1;
        for (int i = 0; i < 27 * per; i++)
            img.pixels.push_back((uint8_t)(i % (l[0] == 8 ? 256 : 1 << (l[0] * l[1]))));
        img.palette.assign(l[0] == 8 && l[1] == 1 ? 768 : 48, 0x40);
        seeds.push_back(pcx + img.Build());
    }
    png::Image bomb = png::Solid(16, 16, 0xFF000000u);
    seeds.push_back(png + bomb.Build());
    bomb.empty_data_chunk = true;
    seeds.push_back(png + bomb.Build());
    bomb.empty_data_chunk = false;
    bomb.after_data = png::Chunk("IDAT", "");
    seeds.push_back(png + bomb.Build());
    bomb.after_data.clear();
    bomb.extra_mb = 256;
    seeds.push_back(png + bomb.Build());
    seeds.push_back(png + png::TwoStreams(256, true));
    seeds.push_back(png + png::Noise(9, 7, 4, 3, true, true, 5));
    seeds.push_back(png + png::Noise(9, 7, 16, 6, false, false, 6));
    tga::Image runs = tga::Solid(6, 3, 0xFF405060u, 24);
    runs.rle = true;
    seeds.push_back(tga + runs.Build());
    seeds.push_back(pcx + runs.Build());
    // A colour-mapped TGA in runs (two 24-bit entries, 8-bit indices) and a grey one with alpha.
    seeds.push_back(tga + std::string("\0\1\x09\0\0\2\0\x18\0\0\0\0\3\0\2\0\x08\x20", 18) +
                    std::string("\x10\x20\x30\x40\x50\x60\x82\x01\x02\x00\x01\x00", 12));
    seeds.push_back(tga + std::string("\0\0\x03\0\0\0\0\0\0\0\0\0\2\0\2\0\x10\0", 18) + "\x10\xff\x80\x7f\x00\x00\xff\x01");
    // Colour-mapped, in runs, its pixels right to left and its rows top first.
    tga::Image mirrored;
    mirrored.width = 5;
    mirrored.height = 3;
    mirrored.rle = mirrored.right = mirrored.top = true;
    mirrored.colorMap = {0xFF102030u, 0x80405060u, 0xFF708090u};
    mirrored.pixels = {0, 0, 0, 1, 2, 2, 1, 0, 1, 1, 1, 1, 2, 0, 0};
    seeds.push_back(tga + mirrored.Build());
    std::string progressive = jpeg::FrameOnly(8192, 8192, 3, true);
    seeds.push_back(jpg + progressive);
    seeds.push_back(pcx + progressive);
    seeds.push_back(jpg + jpeg::FrameOnly(48, 32, 3, false));
    seeds.push_back(jpg + jpeg::FrameOnly(40, 24, 1, true));
    // Real pictures, with their Huffman tables and scan data, so that a short run reaches them.
    seeds.push_back(jpg + jpeg::Encoded(16, 16, 1));
    seeds.push_back(jpg + jpeg::Encoded(16, 8, 10));
    seeds.push_back(jpg + jpeg::Encoded(9, 9, 1, 1));
    seeds.push_back(pcx + "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 32768 +X 32768\n\x02\x02\x80\x00");
    seeds.push_back(pcx + "P6\n16384 16384\n255\n\x01\x02\x03");
    seeds.push_back(pcx + std::string("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\x75\x30\0\0\x75\x30\0\x08\0\3", 26) +
                    std::string(12, '\0') + std::string("\0\1", 2) + std::string(16, '\x7f'));
    return seeds;
}
