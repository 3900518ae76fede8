// The sample's menu fonts: the four bitmap fonts drawn from the console font's 5 x 7 glyphs at
// whole-number scales, and the TrueType files of fonts/dv, copied from the system's DejaVu.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sample.h"
#include "tools/writers/menu_art_builder.h"

namespace sample {
namespace {

const char DEJAVU_FOLDER[] = "/usr/share/fonts/truetype/dejavu/";
const int GLYPH_W = 5, GLYPH_H = 7;

// Characters 32..126 side by side, white on clear, each scale x (5 + 1) wide with its gap.
void AddBitmapFont(Files &files, const std::string &base, int end, int scale)
{
    int cell = (GLYPH_W + 1) * scale, height = GLYPH_H * scale, count = end - 32;
    m32::Image picture;
    picture.width = cell * count;
    picture.height = height;
    picture.rgba.assign((size_t)picture.width * height * 4, 0);
    std::vector<fnt::Glyph> glyphs;
    for (int i = 0; i < count; i++) {
        const unsigned char *rows = Glyph5x7(32 + i);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < GLYPH_W * scale; x++)
                if (rows[y / scale] & (0x10 >> (x / scale)))
                    for (int k = 0; k < 4; k++)
                        picture.rgba[((size_t)y * picture.width + i * cell + x) * 4 + k] = 255;
        fnt::Glyph g;
        g.u0 = (float)(i * cell) / picture.width;
        g.u1 = (float)((i + 1) * cell) / picture.width;
        g.v0 = 0;
        g.v1 = 1;
        g.width = cell;
        g.height = height;
        g.rise = height;
        glyphs.push_back(g);
    }
    files.push_back({base + ".fnt", fnt::Build(glyphs)});
    files.push_back({base + ".m32", picture.Build()});
}

std::string ReadHostFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

}  // namespace

void AddFonts(Files &files)
{
    AddBitmapFont(files, "pics/menus/fonts/font1", 127, 1);    // small
    AddBitmapFont(files, "pics/menus/fonts/font4", 127, 1);    // medium
    AddBitmapFont(files, "pics/menus/fonts/font2", 127, 2);    // title
    AddBitmapFont(files, "pics/menus/fonts/inttext", 64, 3);   // interface: 32..63
    const char *copies[][2] = {{"Play-Regular.ttf", "DejaVuSans.ttf"},
                               {"Play-Bold.ttf", "DejaVuSans-Bold.ttf"},
                               {"RussoOne-Regular.ttf", "DejaVuSansCondensed-Bold.ttf"},
                               {"JetBrainsMono-Regular.ttf", "DejaVuSansMono.ttf"}};
    for (auto &c : copies) {
        std::string data = ReadHostFile(std::string(DEJAVU_FOLDER) + c[1]);
        if (data.empty())  // the menus then draw with the bitmap fonts
            fprintf(stderr, "dvsample: %s%s is missing (package fonts-dejavu-core); fonts/dv/%s left out\n",
                    DEJAVU_FOLDER, c[1], c[0]);
        else
            files.push_back({std::string("fonts/dv/") + c[0], data});
    }
}

}  // namespace sample
