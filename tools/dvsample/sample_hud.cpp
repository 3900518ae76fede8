// The sample's HUD pictures, drawn here: the status-bar panels and bars, digits, item icons,
// flags, the spectator eye, the scope, the monitor frame and the crosshairs.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "sample.h"
#include "tools/writers/tga_builder.h"

namespace sample {
namespace {

using Shader = std::function<uint32_t(int x, int y)>;

const uint32_t CLEAR = 0;
const uint32_t WHITE = 0xFFFFFFFF;
const uint32_t PLATE = 0xC0202A34;   // the panels' translucent slate
const uint32_t EDGE = 0xFFB4D2E6;    // their light edge
const uint32_t HEALTH = 0xFFDC3C32;
const uint32_t ARMOUR = 0xFF3C8CE6;
const uint32_t STEALTH = 0xFFA0A0A8;
const uint32_t BLUE_FLAG = 0xFF2850DC, RED_FLAG = 0xFFDC2828, GREEN_FLAG = 0xFF28B43C;

// A picture in top-down rows, written as the TGA's bottom-up file order, with alpha.
std::string Image(int width, int height, const Shader &shade)
{
    tga::Image image;
    image.width = width;
    image.height = height;
    image.bits = 32;
    image.pixels.resize((size_t)width * (size_t)height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            image.pixels[(size_t)(height - 1 - y) * (size_t)width + (size_t)x] = shade(x, y);
    return image.Build();
}

bool Inside(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }

// A slate box with a one-pixel light edge, transparent outside.
uint32_t Box(int x, int y, int x0, int y0, int x1, int y1)
{
    if (!Inside(x, y, x0, y0, x1, y1))
        return CLEAR;
    bool edge = x == x0 || y == y0 || x == x1 - 1 || y == y1 - 1;
    return edge ? EDGE : PLATE;
}

// Seven segments of a digit in a 16 x 24 cell, white so that the HUD's tint colours it.
std::string Digit(int d)
{
    static const int SEGMENTS[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    int on = d < 0 ? 0 : SEGMENTS[d];
    return Image(16, 24, [on](int x, int y) -> uint32_t {
        bool a = y >= 1 && y <= 3 && x >= 3 && x <= 12, g = y >= 11 && y <= 13 && x >= 3 && x <= 12;
        bool dd = y >= 20 && y <= 22 && x >= 3 && x <= 12;
        bool f = x >= 1 && x <= 3 && y >= 2 && y <= 12, b = x >= 12 && x <= 14 && y >= 2 && y <= 12;
        bool e = x >= 1 && x <= 3 && y >= 12 && y <= 21, c = x >= 12 && x <= 14 && y >= 12 && y <= 21;
        bool lit = (a && on & 1) || (b && on & 2) || (c && on & 4) || (dd && on & 8) || (e && on & 16) ||
                   (f && on & 32) || (g && on & 64);
        return lit ? WHITE : CLEAR;
    });
}

// A flag on a pole in 48 x 48; dropped flags lie on their side, carried ones get a ring.
std::string Flag(uint32_t colour, int state)
{
    return Image(48, 48, [colour, state](int x, int y) -> uint32_t {
        if (state == 1)  // dropped
            return Inside(x, y, 4, 36, 44, 39) ? WHITE : Inside(x, y, 8, 22, 30, 36) ? colour : CLEAR;
        if (Inside(x, y, 10, 6, 13, 44))
            return WHITE;
        if (Inside(x, y, 13, 8, 38, 24))
            return colour;
        int dx = x - 24, dy = y - 24;
        int r2 = dx * dx + dy * dy;
        return state == 2 && r2 >= 21 * 21 && r2 < 23 * 23 ? WHITE : CLEAR;
    });
}

// A 39 x 32 item icon: a white shape per item, tinted by the HUD.
std::string ItemIcon(int kind)
{
    return Image(39, 32, [kind](int x, int y) -> uint32_t {
        int dx = x - 19, dy = y - 16;
        bool lit = false;
        switch (kind % 4) {
        case 0: lit = dx * dx + dy * dy < 100; break;                            // round
        case 1: lit = Inside(x, y, 8, 8, 31, 24); break;                         // block
        case 2: lit = std::abs(dx) + std::abs(dy) < 11; break;                   // diamond
        default: lit = (std::abs(dx) < 3 && std::abs(dy) < 11) || (std::abs(dy) < 3 && std::abs(dx) < 11); break;
        }
        return lit ? WHITE : CLEAR;
    });
}

// A crosshair in 32 x 32: a cross with a gap, a dot, a ring or a ring with ticks.
std::string Crosshair(int kind)
{
    return Image(32, 32, [kind](int x, int y) -> uint32_t {
        int dx = x * 2 - 31, dy = y * 2 - 31;  // half units from the centre
        int r2 = dx * dx + dy * dy;
        bool cross = (std::abs(dx) <= 2 && std::abs(dy) >= 8 && std::abs(dy) <= 24) ||
                     (std::abs(dy) <= 2 && std::abs(dx) >= 8 && std::abs(dx) <= 24);
        bool ring = r2 >= 14 * 14 && r2 < 18 * 18;
        bool lit = kind == 1 ? cross : kind == 2 ? r2 < 16 : kind == 3 ? ring : ring || cross;
        return lit ? WHITE : CLEAR;
    });
}

void AddPanels(Files &files)
{
    const std::string dir = "pics/interface2/";
    files.push_back({dir + "frame_top.tga", Image(128, 64, [](int x, int y) { return Box(x, y, 2, 12, 126, 40); })});
    // The closed lid reaches down to where the body's top edge starts.
    files.push_back({dir + "frame_top2.tga", Image(128, 32, [](int x, int y) { return Box(x, y, 2, 0, 126, 4); })});
    files.push_back({dir + "frame_lip.tga", Image(128, 32, [](int x, int y) { return Box(x, y, 2, 0, 126, 4); })});
    // The body is drawn over the open lid, whose weapon name sits on the body's first rows: they
    // keep only the sides, so that the name's baseline and descenders stay legible.
    files.push_back({dir + "frame_bottom.tga", Image(128, 64, [](int x, int y) -> uint32_t {
                         if (y < 3)
                             return x == 2 || x == 125 ? EDGE : CLEAR;
                         return Box(x, y, 2, 3, 126, 62);
                     })});
    files.push_back({dir + "frame_health.tga", Image(192, 32, [](int x, int y) -> uint32_t {
                         if (Inside(x, y, 181, 10, 188, 17))  // the warning light
                             return HEALTH;
                         return Box(x, y, 3, 1, 158, 28);
                     })});
    files.push_back({dir + "health.tga", Image(128, 16, [](int x, int y) {
                         return Inside(x, y, 2, 3, 126, 12) ? HEALTH : CLEAR;
                     })});
    files.push_back({dir + "armor.tga", Image(256, 16, [](int x, int y) {
                         return Inside(x, y, 57, 1, 198, 13) ? ARMOUR : CLEAR;
                     })});
    files.push_back({dir + "frame_stealth.tga", Image(160, 32, [](int x, int y) -> uint32_t {
                         if (Inside(x, y, 24, 19, 139, 23))
                             return STEALTH;
                         if (Inside(x, y, 140, 19, 152, 24))
                             return WHITE;
                         return Box(x, y, 3, 0, 155, 10);
                     })});
    for (int d = 0; d <= 9; d++)
        files.push_back({dir + "no_" + std::to_string(d) + ".tga", Digit(d)});
    files.push_back({dir + "no_blank.tga", Digit(-1)});
    const char *items[] = {"flash", "c4", "nightvision", "claymore", "medkit", "h_grenade", "flag", "neuro"};
    for (int i = 0; i < 8; i++)
        files.push_back({dir + "item_" + items[i] + ".tga", ItemIcon(i)});
    files.push_back({dir + "eye.tga", Image(32, 16, [](int x, int y) {
                         float dx = (x - 15.5f) / 15, dy = (y - 7.5f) / 7;
                         float r = dx * dx + dy * dy;
                         return r < 0.15f || (r > 0.75f && r < 1) ? WHITE : CLEAR;
                     })});
    files.push_back({dir + "ctfb_hudflag.tga", Flag(BLUE_FLAG, 0)});
    files.push_back({dir + "ctfr_hudflag.tga", Flag(RED_FLAG, 0)});
    files.push_back({dir + "ctfb_hudflag_d.tga", Flag(BLUE_FLAG, 1)});
    files.push_back({dir + "ctfr_hudflag_d.tga", Flag(RED_FLAG, 1)});
    files.push_back({dir + "ctfb_hudflag_r.tga", Flag(BLUE_FLAG, 2)});
    files.push_back({dir + "ctfr_hudflag_r.tga", Flag(RED_FLAG, 2)});
    files.push_back({dir + "control_flag.tga", Flag(GREEN_FLAG, 0)});
}

void AddScope(Files &files)
{
    const std::string dir = "pics/scope/";
    files.push_back({dir + "reticle.tga", Image(64, 16, [](int x, int y) {
                         return y >= 7 && y <= 8 ? WHITE : (x % 16 == 0 && y >= 4 && y <= 11) ? WHITE : CLEAR;
                     })});
    // The vignette's quarter: clear towards the centre (bottom right), dark towards the corner.
    files.push_back({dir + "vinette.tga", Image(64, 64, [](int x, int y) {
                         float d = std::sqrt((float)((63 - x) * (63 - x) + (63 - y) * (63 - y))) / 63;
                         int a = d < 0.8f ? 0 : d > 1 ? 255 : (int)((d - 0.8f) * 5 * 255);
                         return (uint32_t)a << 24;
                     })});
    files.push_back({dir + "bullet.tga", Image(32, 8, [](int x, int y) {
                         return Inside(x, y, 2, 2, 24, 6) || (Inside(x, y, 24, 3, 30, 5)) ? WHITE : CLEAR;
                     })});
    for (int i = 1; i <= 4; i++)
        files.push_back({dir + "arrows128_" + std::to_string(i) + ".tga", Image(128, 128, [i](int x, int y) {
                             return y == 127 - 16 * i && x % 8 < 4 ? WHITE : CLEAR;
                         })});
    files.push_back({dir + "big_arrow.tga", Image(16, 32, [](int x, int y) {
                         return std::abs(x * 2 - 15) <= 15 - y && y < 16 ? WHITE : CLEAR;
                     })});
    files.push_back({dir + "gauge.tga", Image(16, 128, [](int x, int y) {
                         return x < 2 || (y % 16 == 0 && x < 10) ? WHITE : CLEAR;
                     })});
}

}  // namespace

void AddHudPictures(Files &files)
{
    AddPanels(files);
    AddScope(files);
    files.push_back({"pics/monitor/monitor.tga", Image(128, 128, [](int x, int y) -> uint32_t {
                         // A quarter of the monitor's frame: its top-left corner and scan lines.
                         if (x < 6 || y < 6)
                             return 0xFF303438;
                         return y % 4 == 0 ? 0x40000000 : CLEAR;
                     })});
    for (int i = 1; i <= 4; i++)
        files.push_back({"pics/menus/status/ch" + std::to_string(i) + ".tga", Crosshair(i)});
    files.push_back({"pics/console/net.tga", Image(32, 16, [](int x, int y) {
                         return Box(x, y, 0, 0, 32, 16) == EDGE ? WHITE : (x / 4 + y / 4) % 2 ? 0xC0800000 : CLEAR;
                     })});
}

}  // namespace sample
