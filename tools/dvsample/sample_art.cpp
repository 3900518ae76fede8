// The sample's pictures: world textures with a pattern per surface kind, the console font
// (pics/conchars) from our 5 x 7 glyphs, the few 2D pictures the client draws.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sample.h"
#include "tools/writers/tga_builder.h"
#include "ui/font5x7.h"

namespace sample {
namespace {

const int TEXTURE_SIZE = 64;
const int CHAR_CELL = 8;  // the console font: 16 x 16 cells of this many pixels
const int FONT_SIDE = 16 * CHAR_CELL;
const uint32_t FONT_COLOUR = 0xFFE8E8E8;
const uint32_t FONT_ALT_COLOUR = 0xFFF0C040;  // the high half of the font: the console's second colour

using Shader = std::function<uint32_t(int x, int y)>;

// A picture in top-down rows, written as the TGA's bottom-up file order.
std::string Picture(int width, int height, bool alpha, const Shader &shade)
{
    tga::Image image;
    image.width = width;
    image.height = height;
    image.bits = alpha ? 32 : 24;
    image.pixels.resize((size_t)width * (size_t)height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            image.pixels[(size_t)(height - 1 - y) * (size_t)width + (size_t)x] = shade(x, y);
    return image.Build();
}

uint32_t Rgb(int r, int g, int b)
{
    auto c = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

// A little grain so that large faces do not look flat; the same for every run.
int Grain(int x, int y)
{
    uint32_t h = (uint32_t)x * 374761393u + (uint32_t)y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (int)((h >> 24) & 15) - 8;
}

std::string Texture(const Shader &shade) { return Picture(TEXTURE_SIZE, TEXTURE_SIZE, false, shade); }

void AddTextures(Files &files)
{
    // Floor: large tiles of two stones with dark joints.
    files.push_back({"textures/sample/floor.tga", Texture([](int x, int y) {
                         if (x % 32 == 0 || y % 32 == 0)
                             return Rgb(40, 38, 34);
                         int g = Grain(x, y);
                         return ((x / 32 + y / 32) & 1) ? Rgb(150 + g, 140 + g, 120 + g) : Rgb(110 + g, 104 + g, 92 + g);
                     })});
    // Walls: bricks of 32 x 16 in offset rows.
    files.push_back({"textures/sample/wall.tga", Texture([](int x, int y) {
                         int row = y / 16, shift = row & 1 ? 16 : 0;
                         if (y % 16 == 0 || (x + shift) % 32 == 0)
                             return Rgb(200, 196, 186);
                         int g = Grain(x, y);
                         return Rgb(150 + g + (row % 3) * 6, 70 + g, 52 + g);
                     })});
    // Ceilings: grey panels with a light frame.
    files.push_back({"textures/sample/ceil.tga", Texture([](int x, int y) {
                         if (x % 64 < 2 || y % 64 < 2)
                             return Rgb(210, 210, 215);
                         return Rgb(90 + Grain(x, y), 96 + Grain(x, y), 108 + Grain(x, y));
                     })});
    // Steps and the ledge: yellow and black warning stripes across the tread.
    files.push_back({"textures/sample/step.tga", Texture([](int x, int y) {
                         return ((x + y) / 8) & 1 ? Rgb(30, 30, 30) : Rgb(220, 180, 40);
                     })});
    // Ramps: green ribs every 8 units.
    files.push_back({"textures/sample/ramp.tga", Texture([](int x, int y) {
                         return y % 8 < 2 ? Rgb(30, 90, 40) : Rgb(70 + Grain(x, y), 150 + Grain(x, y), 80);
                     })});
    // Doors: vertical planks.
    files.push_back({"textures/sample/door.tga", Texture([](int x, int y) {
                         if (x % 16 == 0)
                             return Rgb(50, 30, 15);
                         return Rgb(130 + Grain(x, y) + (x / 16) * 8, 85 + Grain(x, y), 45);
                     })});
    // The pillar: blue diamonds.
    files.push_back({"textures/sample/pillar.tga", Texture([](int x, int y) {
                         int dx = x % 32 - 16, dy = y % 32 - 16;
                         return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy) < 12 ? Rgb(60, 110, 200) : Rgb(30, 40, 80);
                     })});
}

const unsigned char *Glyph(int c) { return Font5x7_Glyph(c); }

// 16 x 16 cells; the high half repeats the low one in the second colour.
std::string ConsoleFont()
{
    return Picture(FONT_SIDE, FONT_SIDE, true, [](int x, int y) -> uint32_t {
        int c = (y / CHAR_CELL) * 16 + x / CHAR_CELL;
        int col = x % CHAR_CELL - 1, row = y % CHAR_CELL;  // one blank column on the left
        if (col < 0 || col >= 5 || row >= 7 || !(Glyph(c)[row] & (0x10 >> col)))
            return 0;
        return c & 128 ? FONT_ALT_COLOUR : FONT_COLOUR;
    });
}

// A framed plate with a word in the console font at a whole-number scale.
std::string Plate(const std::string &word, int scale, uint32_t background)
{
    int width = ((int)word.size() * 6 + 4) * scale, height = 11 * scale;
    return Picture(width, height, true, [&](int x, int y) -> uint32_t {
        int px = x / scale, py = y / scale;
        if (px == 0 || py == 0 || px == width / scale - 1 || py == height / scale - 1)
            return 0xFFFFFFFF;
        int cx = px - 2, cy = py - 2;
        if (cx >= 0 && cy >= 0 && cy < 7 && cx / 6 < (int)word.size() && cx % 6 < 5 &&
            (Glyph((unsigned char)word[(size_t)(cx / 6)])[cy] & (0x10 >> (cx % 6))))
            return 0xFFFFFFFF;
        return background;
    });
}

void AddPictures(Files &files)
{
    files.push_back({"pics/conchars.tga", ConsoleFont()});
    // The console's backdrop: a dark blue gradient with faint scan lines.
    files.push_back({"pics/conback.tga", Picture(256, 192, false, [](int x, int y) {
                         int v = 20 + y / 8 + (y % 4 == 0 ? 6 : 0);
                         return Rgb(v / 2, v / 2 + Grain(x, y) / 4, v + 24);
                     })});
    files.push_back({"pics/backtile.tga", Picture(64, 64, false, [](int x, int y) {
                         return ((x / 8 + y / 8) & 1) ? Rgb(40, 40, 44) : Rgb(28, 28, 30);
                     })});
    files.push_back({"pics/loading.tga", Plate("LOADING", 2, 0xC0202830)});
    files.push_back({"pics/pause.tga", Plate("PAUSED", 2, 0xC0202830)});
    files.push_back({"pics/net.tga", Plate("NET", 1, 0xC0800000)});
    // The crosshair: a small open cross.
    files.push_back({"pics/ch1.tga", Picture(16, 16, true, [](int x, int y) -> uint32_t {
                         bool line = (x == 7 || x == 8) ? (y < 6 || y > 9) : (y == 7 || y == 8) && (x < 6 || x > 9);
                         return line ? 0xFFFFFFFF : 0;
                     })});
}

}  // namespace

const unsigned char *Glyph5x7(int c) { return Glyph(c); }

void AddArt(Files &files)
{
    AddTextures(files);
    AddPictures(files);
    // The pistol's view model (weapon 1): the GL stand-in draws any view weapon as a pistol of
    // boxes, so the file only has to be there.
    files.push_back({"models/weapons/view1.dvm", "sample pistol: view model of weapon 1\n"});
}

}  // namespace sample
