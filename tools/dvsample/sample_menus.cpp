// The sample's menu tree: a main menu, an options page with cycling settings and a quit dialog,
// drawn with the sample's bitmap fonts, and the pointer picture.
#include <cmath>
#include <string>

#include "sample.h"
#include "support/builders/menu_art_builder.h"

namespace sample {
namespace {

const int CURSOR_SIDE = 32;

const char MAIN_RMF[] =
    "<stm>\n"
    "<backdrop bgcolor 0xc0301810>\n"
    "<font type title tint 0xff40c0f0>\n"
    "<center><blank 10 110><br><text \"TALON REACH\"><br><blank 10 24><br>\n"
    "<font type medium tint 0xffe0e0e0 atint 0xff40ffff>\n"
    "<text \"Options\" regular dvbutton width 200 btint 0xff604020 tip \"Sound, view and controls\"\n"
    "  key MOUSE1 \"menu options\"><br><blank 10 8><br>\n"
    "<text \"Quit\" regular dvbutton width 200 btint 0xff604020 key MOUSE1 \"menu quitdialog\"><br>\n"
    "</stm>\n";

const char OPTIONS_RMF[] =
    "<stm>\n"
    "<backdrop bgcolor 0xc0301810>\n"
    "<font type title tint 0xff40c0f0>\n"
    "<center><blank 10 90><br><text \"OPTIONS\"><br><blank 10 16><br>\n"
    "<font type medium tint 0xffe0e0e0 atint 0xff40ffff>\n"
    "<text \"Always run\"><br>\n"
    "<ctext cl_run width 120 btint 0xff604020 prev \"set cl_run 0\" next \"set cl_run 1\"><br>\n"
    "<text \"Crosshair\"><br>\n"
    "<ctext crosshair width 120 btint 0xff604020 prev \"set crosshair 0\" next \"set crosshair 1\"><br>\n"
    "<ctext s_volume atext \"Volume: \"><br><blank 10 8><br>\n"
    "<list \"Off,Dot,Cross\" cvar crosshair split 110 atext \"Crosshair style\" btint 0xff604020><br>\n"
    "<setkey +attack atext \"Fire\" split 110 btint 0xff604020><br>\n"
    "<setkey +forward atext \"Forward\" split 110 btint 0xff604020><br><blank 10 16><br>\n"
    "<text \"Back\" regular dvbutton width 200 btint 0xff604020 key MOUSE1 \"popmenu\"><br>\n"
    "</stm>\n";

const char QUIT_RMF[] =
    "<stm resize 320 120 nopush>\n"
    "<backdrop bgcolor 0xff202020>\n"
    "<font type medium tint 0xffffffff atint 0xff40ffff>\n"
    "<center><blank 10 24><br><text \"Quit the game?\"><br><blank 10 16><br>\n"
    "<text \"Yes\" regular dvbutton width 100 btint 0xff604020 key MOUSE1 \"quit\">\n"
    "<text \"No\" regular dvbutton width 100 btint 0xff604020 key MOUSE1 \"popmenu\">\n"
    "</stm>\n";

// A ring with a dot, white with a dark edge: the pointer is drawn centred on its position.
std::string CursorPicture(void)
{
    m32::Image image;
    image.width = image.height = CURSOR_SIDE;
    image.rgba.assign((size_t)CURSOR_SIDE * CURSOR_SIDE * 4, 0);
    float centre = (CURSOR_SIDE - 1) / 2.0f;
    for (int y = 0; y < CURSOR_SIDE; y++)
        for (int x = 0; x < CURSOR_SIDE; x++) {
            float d = std::hypot(x - centre, y - centre);
            unsigned char *p = &image.rgba[((size_t)y * CURSOR_SIDE + x) * 4];
            int white = (d > 9 && d < 12) || d < 2.5f;
            int edge = !white && ((d >= 8 && d <= 13) || d < 3.5f);
            if (white || edge) {
                p[0] = p[1] = p[2] = white ? 255 : 20;
                p[3] = 255;
            }
        }
    return image.Build();
}

}  // namespace

void AddMenus(Files &files)
{
    files.push_back({"menus/main.rmf", MAIN_RMF});
    files.push_back({"menus/options.rmf", OPTIONS_RMF});
    files.push_back({"menus/quitdialog.rmf", QUIT_RMF});
    files.push_back({"pics/menus/cursor/cursor.m32", CursorPicture()});
}

}  // namespace sample
