// Encodes real JPEG pictures for the still pictures' tests and fuzz seeds (64-bit trees only: it
// needs the system's JPEG writers, stb_image_write's and libjpeg's).
#include "builders/jpeg_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace jpeg {

std::string Gradient(int width, int height, unsigned char blue)
{
    // Coordinates are cut to a byte, so the gradient starts over every 256 pixels: x = 300 gives
    // red 44.
    std::vector<unsigned char> rgb;
    rgb.reserve((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            rgb.insert(rgb.end(), {(unsigned char)x, (unsigned char)y, blue});
    std::string out;
    // The writer delivers the file in pieces, so the callback appends each one to the string
    // passed as its context.
    stbi_write_jpg_to_func([](void *to, void *data, int size) { ((std::string *)to)->append((char *)data, size); },
                           &out, width, height, 3, rgb.data(), 90);
    return out;
}


std::string Encoded(int width, int height, int scans, int components)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before the compressor is created, since creation can
    // already report errors. The standard one ends the process on a fatal error.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and may replace it as it grows; the pointer and size are
    // final only after jpeg_finish_compress().
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = components;
    // Set before jpeg_set_defaults(), which picks the file's colour space from it.
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    // Scan parameters: components (-1 for all), first and last coefficient.
    static jpeg_scan_info five[5];
    // Only the DC scan covers all three components, because a progressive scan of AC coefficients
    // may hold just one. The row {0, 6, 63} is component 0, coefficients 6 to 63.
    const int script[5][3] = {{-1, 0, 0}, {0, 1, 5}, {0, 6, 63}, {1, 1, 63}, {2, 1, 63}};
    if (scans == 10 && components == 3) {
        jpeg_simple_progression(&cinfo);
    } else if (scans == 5 && components == 3) {
        for (int i = 0; i < 5; i++) {
            // Clearing the entry leaves the successive approximation fields at zero, so each scan
            // sends its coefficients at full precision.
            five[i] = {};
            five[i].comps_in_scan = script[i][0] < 0 ? 3 : 1;
            for (int c = 0; c < five[i].comps_in_scan; c++)
                five[i].component_index[c] = script[i][0] < 0 ? c : script[i][0];
            five[i].Ss = script[i][1];
            five[i].Se = script[i][2];
        }
        // libjpeg keeps this pointer rather than a copy, so the array must last until compression
        // ends.
        cinfo.scan_info = five;
        // One scan works with any component count offered here, but 5 and 10 need three
        // components; other requests stop the program below.
        cinfo.num_scans = 5;
    } else if (scans != 1) {
        fprintf(stderr, "jpeg::Encoded: %d scans of %d components is not a layout it makes\n", scans, components);
        abort();
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row((size_t)width * components);
    // jpeg_write_scanlines() advances next_scanline, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = (int)cinfo.next_scanline;
        // At x = 10, y = 4, c = 1 the sample is (82 ^ 20) + 85 = 155; larger sums wrap to a byte.
        for (int x = 0; x < width; x++)
            for (int c = 0; c < components; c++)
                row[(size_t)x * components + c] = (unsigned char)(((x * 7 + y * 3) ^ (x * y >> c)) + c * 85);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out((const char *)buffer, size);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor does not release the memory destination's buffer, so it is freed
    // here, after the copy.
    free(buffer);
    return out;
}

std::string WithEmptyScans(const std::string &file, int count)
{
    // The explicit length keeps the zero bytes inside the literal. The header names components 1,
    // 2 and 3, so it suits three-component files.
    std::string scan("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x00\x10", 14);
    // Takes the last two bytes to be the end mark, and puts them back after the scans.
    std::string out = file.substr(0, file.size() - 2);
    out.reserve(file.size() + scan.size() * (size_t)count);
    for (int i = 0; i < count; i++)
        out += scan;
    return out + file.substr(file.size() - 2);
}

// libjpeg's own files stuff every 0xFF of their scan data and hold no 0xFF 0xDA in their tables,
// so a mark's bytes found in the file are that mark.
std::string WithSegmentBefore(const std::string &file, int scan, const std::string &segment)
{
    size_t at = std::string::npos;
    if (scan < 0) {
        // A mark that is absent gives npos, the largest value, so the minimum picks the one that
        // is present.
        at = std::min(file.find("\xFF\xC0"), file.find("\xFF\xC2"));
    } else {
        // Scan 2 takes this search and two more, each starting past the mark just found.
        at = file.find("\xFF\xDA");
        for (int i = 0; i < scan && at != std::string::npos; i++)
            at = file.find("\xFF\xDA", at + 2);
    }
    if (at == std::string::npos) {
        fprintf(stderr, "jpeg::WithSegmentBefore: no place %d in the file\n", scan);
        abort();
    }
    return file.substr(0, at) + segment + file.substr(at);
}

std::string HuffmanTable(int codes)
{
    std::string body(1, '\0');
    std::string counts(16, '\0');
    int left = codes;
    // Entry i counts the codes of i + 1 bits, and a byte holds at most 255, so any excess moves to
    // the next shorter length: 300 codes give 255 of 16 bits and 45 of 15.
    for (int i = 15; i >= 0 && left > 0; i--) {
        counts[i] = (char)std::min(left, 255);
        left -= std::min(left, 255);
    }
    body += counts;
    for (int i = 0; i < codes; i++)
        body += (char)(i % 12);
    // The length counts its own two bytes but not the mark: 10 codes make a 27-byte body and a
    // length of 29.
    size_t length = body.size() + 2;
    return std::string("\xFF\xC4", 2) + (char)(length >> 8) + (char)(length & 0xFF) + body;
}

}  // namespace jpeg
