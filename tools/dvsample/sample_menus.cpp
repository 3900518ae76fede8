// The sample's menu tree, made of the engine's widgets: the main menu, the level picker with the
// level shots drawn here from the maps, loading and saving, the page shown while a level loads,
// the server browser and deathmatch hosting, the settings tables, the quit dialog; their
// strings, sounds, slider and scroll-bar pictures and the pointer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sample.h"
#include "tools/writers/bsp_builder.h"
#include "tools/writers/menu_art_builder.h"
#include "tools/writers/sp_builder.h"
#include "tools/writers/wav_builder.h"

namespace sample {
namespace {

const int CURSOR_SIDE = 32;
const int SHOT_SIDE = 128;  // level shots: raw 128 x 128 RGBA, bottom row first
const int ID_MENU_DVSET = 40;
// The main menu's top space with every row shown, and half a row (a button and the gap under it):
// its block of rows centred in the page's 480 units, in the TrueType fonts' heights.
const int MAIN_TOP = 96, MAIN_HALF_ROW = 17;

// The look every page shares: named colours (0xAABBGGRR) the settings tables use, and the backdrop.
const char LOOK_RMF[] =
    "<tint orange 0xff3090f0>\n"
    "<tint normaltext 0xffe0e0e0>\n"
    "<tint hilitetext 0xff40ffff>\n"
    "<tint gray 0xffa0a0a0>\n"
    "<tint transgray 0xc0604838>\n"
    "<tint button 0xff604020>\n"
    "<exinclude menu_ingame common/backdrop_game common/backdrop_solid>\n";

// Over a game the pages let the game show through; with no level running only the console's
// log lies behind them, and they cover it.
const char BACKDROP_GAME_RMF[] = "<backdrop bgcolor 0xc0301810>\n";
const char BACKDROP_SOLID_RMF[] = "<backdrop bgcolor 0xff301810>\n";

// A page's heading in the title font, then the medium font for what follows.
std::string Heading(const std::string &title, const std::string &note)
{
    return "<include common/look>\n"
           "<font type title tint orange>\n"
           "<center><blank 10 24><br><text \"" + title + "\"><br>\n"
           "<font type small tint gray><text \"" + note + "\"><br><blank 10 10><br>\n"
           "<font type medium tint normaltext atint hilitetext>\n";
}

// extra: further keywords, such as rowcenter for a button that shares a centred row.
std::string Button(const std::string &label, const std::string &command, const std::string &tip = "",
                   int width = 220, const std::string &extra = "")
{
    std::string text = "<text \"" + label + "\" regular dvbutton width " + std::to_string(width) + " btint button";
    if (!extra.empty())
        text += " " + extra;
    if (!tip.empty())
        text += " tip \"" + tip + "\"";
    return text + " key MOUSE1 \"" + command + "\">";
}

std::string Row(const std::string &widget) { return widget + "<br><blank 10 6><br>\n"; }

std::string Page(const std::string &body) { return "<stm>\n" + body + "</stm>\n"; }

// The page is centred in the screen's height as well: its top space shrinks by half a row for
// each row that shows only now and then (Continue, Save game).
std::string MainMenu(void)
{
    return Page("<include common/look>\n"
                "<center><blank 10 " + std::to_string(MAIN_TOP) + "><br>\n"
                "<cninclude menu_cancontinue common/halfrow>\n"
                "<cninclude menu_cansave common/halfrow>\n"
                "<font type title tint orange>\n"
                "<text \"TALON REACH\"><br>\n"
                "<font type small tint gray><text \"the Dravik sample\"><br><blank 10 20><br>\n"
                "<font type medium tint normaltext atint hilitetext>\n"
                "<cinclude menu_cancontinue common/continue>\n" +
                Row(Button("New game", "menu newgame", "Pick a level and play it")) +
                Row(Button("Load game", "menu load", "Go on from a saved game")) +
                "<cinclude menu_cansave common/savebutton>\n" +
                Row(Button("Multiplayer", "menu multiplayer", "Join a game on the network or host one")) +
                Row(Button("Settings", "menu settings", "Video, sound and controls")) +
                Row(Button("Quit", "menu quitdialog")));
}

// The engine's level picker holds the campaign's table of levels; the sample's two levels take
// its first two places (their level shots and area names), and a click starts the level through
// the alias named after the place. The frame shows only the first row of the grid.
std::string NewGame(void)
{
    return Page("<include common/look>\n"
                "<frame shelf 0 230>\n"
                "<frame shelfleft 130 0 cut shelf page common/shade>\n"
                "<frame levels 380 0 cut shelf page newgame_levels>\n"
                "<frame shelfright 130 0 cut shelf page common/shade>\n"
                "<font type medium tint normaltext atint hilitetext>\n"
                "<center>" +
                Row(Button("Back", "popmenu", "", 160)));
}

std::string NewGameLevels(void)
{
    return Page(Heading("NEW GAME", "Click a level to play it") +
                "<alias lv_tsr1 \"set deathmatch 0; set coop 0; set maxclients 1; map sample\">\n"
                "<alias lv_trn1 \"set deathmatch 0; set coop 0; set maxclients 1; map sample2\">\n"
                "<left><levelbox width 360 cvar menu_level spacing 12 key MOUSE1 \"lv_$menu_level\">\n");
}

std::string Load(void)
{
    return Page(Heading("LOAD GAME", "Click a saved game to go on from it") +
                "<vbar>\n"
                "<cninclude menu_hassave common/nosaves>\n" +
                Row(Button("Back", "popmenu", "", 160)) +
                "<hbr><left><loadbox cvar menu_loadname spacing 12 key MOUSE1 \"load #menu_loadname\">\n");
}

// The name field suggests a name no save has; Save writes a new save. Writing over a save, whether
// its name was typed or its tile clicked, asks first (the saveover dialog). The field holds the
// longest name a save keeps, scrolling as it grows, and a character it turns away says so on the
// line under it, where a refusal of the save shows too. The name reaches the save whole, from its
// cvar.
std::string Save(void)
{
    return Page(Heading("SAVE GAME", "Type a name, or click a save to write over it") +
                "<vbar>\n"
                "<set menu_savemsg \"\">\n"
                "<cbuf \"dv_savename menu_savename\">\n"
                "<text \"Name \" rowcenter><input cvar menu_savename maxchars 63 refusals menu_savemsg width 200 "
                "btint transgray border 3 2 gray rowcenter><blank 10 2 rowcenter>" +
                Button("Save", "dv_menusave menu_savename saveover", "Write the game under this name", 100,
                       "rowcenter") +
                "<br><blank 10 4><br>\n"
                "<font type small tint orange><ctext menu_savemsg invisible><br><blank 10 4><br>\n"
                "<font type medium tint normaltext atint hilitetext>\n" +
                Row(Button("Back", "popmenu", "", 160)) +
                "<hbr><left><loadbox saving cvar menu_savename spacing 12 key MOUSE1 "
                "\"dv_menusave menu_savename saveover\">\n");
}

const char SAVEOVER_RMF[] =
    "<stm resize 480 120 nopush>\n"
    "<backdrop bgcolor 0xff202020>\n"
    "<font type medium tint 0xffffffff atint 0xff40ffff>\n"
    "<center><blank 10 20><br><text \"Write over the saved game\"><br><ctext menu_savename><br><blank 10 14><br>\n"
    "<text \"Yes\" regular dvbutton width 100 btint 0xff604020 rowcenter key MOUSE1 "
    "\"popmenu; dv_menusave menu_savename\"><blank 10 2 rowcenter>"
    "<text \"No\" regular dvbutton width 100 btint 0xff604020 rowcenter key MOUSE1 \"popmenu\">\n"
    "</stm>\n";

// Shown over the last view, dimmed, while a level loads (a level change, a load, a demo).
std::string Loading(void)
{
    return Page("<include common/look>\n"
                "<font type title tint orange>\n"
                "<center><blank 10 190><br><text \"LOADING\"><br>\n"
                "<font type small tint gray><text \"The level is on its way\"><br>\n");
}

// The browser lists the servers answering a LAN refresh (and those of the master servers when
// one is set); a row's address goes into menu_srvaddr, which Join connects to.
std::string Multiplayer(void)
{
    // The server box grows with its rows, so it comes last on the page.
    return Page(Heading("MULTIPLAYER", "Servers on the network; click one, then Join") +
                Button("Refresh LAN", "pingservers", "Ask the local network for servers", 150, "rowcenter") +
                "<blank 10 2 rowcenter>" +
                Button("Join", "connect $menu_srvaddr", "Connect to the server clicked in the list", 150, "rowcenter") +
                "<blank 10 2 rowcenter>" + Button("Host", "menu host", "Start a deathmatch server here", 150, "rowcenter") +
                "<br><blank 10 6><br>\n"
                "<text \"Address \" rowcenter><input cvar menu_address width 220 btint transgray border 3 2 gray "
                "rowcenter><blank 10 2 rowcenter>" +
                Button("Join address", "connect $menu_address", "Connect to the address typed here", 150, "rowcenter") +
                "<br><blank 10 6><br>\n" + Row(Button("Back", "popmenu", "", 160)) +
                "<font type small tint normaltext atint hilitetext>\n"
                "<hbr><left><tab 250 380 480 560>\n"
                "<serverbox cvar menu_server hostname menu_srvname address menu_srvaddr border 4 2 gray "
                "column 0 Server column 1 Map column 2 Players column 4 Ping>\n");
}

std::string Host(void)
{
    return Page(Heading("HOST A DEATHMATCH", "Others join through Multiplayer on their machines") +
                "<list \"Sample,Sample 2\" match \"sample,sample2\" cvar menu_dmmap atext \"Level\" split 160 "
                "btint transgray><br><blank 10 6><br>\n"
                "<list \"2,4,8,16\" match \"2,4,8,16\" cvar menu_dmplayers atext \"Players\" split 160 "
                "btint transgray><br><blank 10 6><br>\n"
                "<list \"10,20,30,None\" match \"10,20,30,0\" cvar fraglimit atext \"Score limit\" split 160 "
                "btint transgray><br><blank 10 6><br>\n"
                "<text \"Server name \" rowcenter><input cvar hostname width 200 btint transgray border 3 2 gray "
                "rowcenter><br><blank 10 12><br>\n" +
                Row(Button("Start", "set deathmatch 1; set coop 0; set maxclients $menu_dmplayers; map $menu_dmmap",
                           "Start the server on this level and play on it")) +
                Row(Button("Back", "popmenu", "", 160)));
}

// The settings, one tab per section of the table.
std::string Settings(void)
{
    return Page("<include common/look>\n"
                "<font type title tint orange>\n"
                "<center><blank 10 16><br><text \"SETTINGS\"><br><blank 10 6><br>\n"
                "<cbuf dv_vidstage>\n"
                "<vbar>\n"
                "<dvtable menus/tables/settings.txt tabs menu_settab>\n"
                "<center><blank 10 12><br>\n"
                "<font type medium tint normaltext atint hilitetext>\n" +
                Row(Button("Back", "popmenu", "", 160)));
}

// English label, then the Russian one. Every row names a setting the engine reads and config.cfg
// keeps: the mouse's speed is two settings, across and up and down (a slider moves one setting),
// and a slider's range is what its setting takes (the gamepad's speed picks one of eight presets).
const char SETTINGS_TABLE[] =
    "# The sample's settings: one tab per section.\n"
    "section|Video|\xd0\x92\xd0\xb8\xd0\xb4\xd0\xb5\xd0\xbe\n"
    "rmf|<list \"Desktop\" match \"desktop\" vidmodes cvar menu_mode atext \"Display mode\" split 230 "
    "btint transgray><hbr>\n"
    "list|vid_fullscreen|0,1,2|Window,Full screen,Desktop|\xd0\x9e\xd0\xba\xd0\xbd\xd0\xbe,"
    "\xd0\xad\xd0\xba\xd1\x80\xd0\xb0\xd0\xbd,\xd0\xa0\xd0\xb0\xd0\xb1\xd0\xbe\xd1\x87\xd0\xb8\xd0\xb9 \xd1\x81\xd1\x82\xd0\xbe\xd0\xbb|"
    "Display|\xd0\xad\xd0\xba\xd1\x80\xd0\xb0\xd0\xbd\n"
    "list|crosshair|0,1|Off,On|\xd0\x9d\xd0\xb5\xd1\x82,\xd0\x94\xd0\xb0|Crosshair|"
    "\xd0\x9f\xd1\x80\xd0\xb8\xd1\x86\xd0\xb5\xd0\xbb\n"
    "button|dv_vidapply; vid_restart|Apply display mode|"
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x82\xd1\x8c\n"
    "section|Sound|\xd0\x97\xd0\xb2\xd1\x83\xd0\xba\n"
    "slider|s_volume|0|1|0.05|Volume|\xd0\x93\xd1\x80\xd0\xbe\xd0\xbc\xd0\xba\xd0\xbe\xd1\x81\xd1\x82\xd1\x8c\n"
    "slider|s_musicvolume|0|1|0.05|Music volume|\xd0\x9c\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0\n"
    "list|s_musicenabled|0,1|Off,On|\xd0\x9d\xd0\xb5\xd1\x82,\xd0\x94\xd0\xb0|Music|"
    "\xd0\x9c\xd1\x83\xd0\xb7\xd1\x8b\xd0\xba\xd0\xb0\n"
    "section|Controls|\xd0\xa3\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5\n"
    "note|Click a key row, then press the new key; Delete clears it|"
    "\xd0\x9d\xd0\xb0\xd0\xb6\xd0\xbc\xd0\xb8\xd1\x82\xd0\xb5 \xd0\xba\xd0\xbb\xd0\xb0\xd0\xb2\xd0\xb8\xd1\x88\xd1\x83\n"
    "rmf|<setkey +forward atext \"Forward\" split 230><hbr>\n"
    "rmf|<setkey +back atext \"Back\" split 230><hbr>\n"
    "rmf|<setkey +moveleft atext \"Step left\" split 230><hbr>\n"
    "rmf|<setkey +moveright atext \"Step right\" split 230><hbr>\n"
    "rmf|<setkey +moveup atext \"Jump\" split 230><hbr>\n"
    "rmf|<setkey +movedown atext \"Crouch\" split 230><hbr>\n"
    "rmf|<setkey +attack atext \"Fire\" split 230><hbr>\n"
    "rmf|<setkey +use atext \"Use\" split 230><hbr>\n"
    "rmf|<setkey reload atext \"Reload\" split 230><hbr>\n"
    "list|cl_run|0,1|Off,On|\xd0\x9d\xd0\xb5\xd1\x82,\xd0\x94\xd0\xb0|Always run|"
    "\xd0\x91\xd0\xb5\xd0\xb3\n"
    "list|freelook|0,1|Off,On|\xd0\x9d\xd0\xb5\xd1\x82,\xd0\x94\xd0\xb0|Mouse look|"
    "\xd0\x9e\xd0\xb1\xd0\xb7\xd0\xbe\xd1\x80\n"
    "slider|m_sensitivity_x|1|20|1|Mouse speed across|"
    "\xd0\x9c\xd1\x8b\xd1\x88\xd1\x8c \xd0\xbf\xd0\xbe "
    "\xd0\xb3\xd0\xbe\xd1\x80\xd0\xb8\xd0\xb7\xd0\xbe\xd0\xbd\xd1\x82\xd0\xb0\xd0\xbb\xd0\xb8\n"
    "slider|m_sensitivity_y|1|20|1|Mouse speed up and down|"
    "\xd0\x9c\xd1\x8b\xd1\x88\xd1\x8c \xd0\xbf\xd0\xbe "
    "\xd0\xb2\xd0\xb5\xd1\x80\xd1\x82\xd0\xb8\xd0\xba\xd0\xb0\xd0\xbb\xd0\xb8\n"
    "list|m_invert_y|0,1|Normal,Inverted|\xd0\x9e\xd0\xb1\xd1\x8b\xd1\x87\xd0\xbd\xd0\xbe,\xd0\x98\xd0\xbd\xd0\xb2\xd0\xb5\xd1\x80\xd1\x81\xd0\xb8\xd1\x8f|"
    "Mouse up and down|\xd0\x98\xd0\xbd\xd0\xb2\xd0\xb5\xd1\x80\xd1\x81\xd0\xb8\xd1\x8f\n"
    "slider|joy_sensitivity|1|8|1|Gamepad speed|\xd0\x93\xd0\xb5\xd0\xb9\xd0\xbc\xd0\xbf\xd0\xb0\xd0\xb4\n"
    "list|joy_invert|0,1|Normal,Inverted|"
    "\xd0\x9e\xd0\xb1\xd1\x8b\xd1\x87\xd0\xbd\xd0\xbe,\xd0\x98\xd0\xbd\xd0\xb2\xd0\xb5\xd1\x80\xd1\x81\xd0\xb8\xd1\x8f|"
    "Gamepad up and down|"
    "\xd0\x98\xd0\xbd\xd0\xb2\xd0\xb5\xd1\x80\xd1\x81\xd0\xb8\xd1\x8f "
    "\xd0\xb3\xd0\xb5\xd0\xb9\xd0\xbc\xd0\xbf\xd0\xb0\xd0\xb4\xd0\xb0\n"
    "key|+attack|Gamepad fire|\xd0\x9e\xd0\xb3\xd0\xbe\xd0\xbd\xd1\x8c\n"
    "key|+moveup|Gamepad jump|\xd0\x9f\xd1\x80\xd1\x8b\xd0\xb6\xd0\xbe\xd0\xba\n"
    "key|+use|Gamepad use|\xd0\x98\xd1\x81\xd0\xbf\xd0\xbe\xd0\xbb\xd1\x8c\xd0\xb7\xd0\xbe\xd0\xb2\xd0\xb0\xd1\x82\xd1\x8c\n"
    "key|weapnext|Gamepad next weapon|\xd0\x9e\xd1\x80\xd1\x83\xd0\xb6\xd0\xb8\xd0\xb5\n";

const char QUIT_RMF[] =
    "<stm resize 320 120 nopush>\n"
    "<backdrop bgcolor 0xff202020>\n"
    "<font type medium tint 0xffffffff atint 0xff40ffff>\n"
    "<center><blank 10 24><br><text \"Quit the game?\"><br><blank 10 16><br>\n"
    "<text \"Yes\" regular dvbutton width 100 btint 0xff604020 key MOUSE1 \"quit\">\n"
    "<text \"No\" regular dvbutton width 100 btint 0xff604020 key MOUSE1 \"popmenu\">\n"
    "</stm>\n";

// ---- pictures

m32::Image Blank(int width, int height)
{
    m32::Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign((size_t)width * (size_t)height * 4, 0);
    return image;
}

void SetPixel(m32::Image &image, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    uint8_t *p = &image.rgba[((size_t)y * (size_t)image.width + (size_t)x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

// A ring with a dot, white with a dark edge: the pointer is drawn centred on its position.
std::string CursorPicture(void)
{
    m32::Image image = Blank(CURSOR_SIDE, CURSOR_SIDE);
    float centre = (CURSOR_SIDE - 1) / 2.0f;
    for (int y = 0; y < CURSOR_SIDE; y++)
        for (int x = 0; x < CURSOR_SIDE; x++) {
            float d = std::hypot(x - centre, y - centre);
            int white = (d > 9 && d < 12) || d < 2.5f;
            int edge = !white && ((d >= 8 && d <= 13) || d < 3.5f);
            if (white || edge) {
                uint8_t v = white ? 255 : 20;
                SetPixel(image, x, y, v, v, v);
            }
        }
    return image.Build();
}

// The slider's and the scroll bar's pictures (their picture style, outside the wide layout):
// a dark groove with a light rim, a light thumb and end caps.
std::string Groove(int width, int height)
{
    m32::Image image = Blank(width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            bool rim = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            uint8_t v = rim ? 110 : 35;
            SetPixel(image, x, y, v, (uint8_t)(v * 0.9f), (uint8_t)(v * 0.8f));
        }
    return image.Build();
}

std::string Thumb(int width, int height)
{
    m32::Image image = Blank(width, height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            bool rim = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            SetPixel(image, x, y, rim ? 20 : 220, rim ? 20 : 220, rim ? 20 : 210);
        }
    return image.Build();
}

void AddWidgetPictures(Files &files)
{
    files.push_back({"pics/menus/cursor/cursor.m32", CursorPicture()});
    files.push_back({"pics/menus/misc/bar.m32", Groove(150, 14)});
    files.push_back({"pics/menus/misc/button.m32", Thumb(8, 14)});
    files.push_back({"pics/menus/misc/cap.m32", Groove(4, 14)});
    files.push_back({"pics/menus/misc/barv.m32", Groove(14, 150)});
    files.push_back({"pics/menus/misc/buttonv.m32", Thumb(14, 8)});
    files.push_back({"pics/menus/misc/capv.m32", Groove(14, 4)});
    files.push_back({"pics/menus/misc/vend.m32", Groove(16, 16)});
    files.push_back({"pics/menus/misc/vbar.m32", Groove(16, 64)});
}

// ---- level shots: the map seen from above, its floors and the tops of its walls in the
// colours of their textures

struct Polygon {
    std::vector<float> x, y;
    float z;
    uint8_t r, g, b;
};

template <typename T>
T Read(const std::string &s, size_t at)
{
    T v{};
    if (at + sizeof(T) <= s.size())
        memcpy(&v, s.data() + at, sizeof(T));
    return v;
}

// Faces that look up (floors, steps, ramps, wall tops); ceilings are left out so that the rooms show.
std::vector<Polygon> UpFaces(const std::string &bsp)
{
    const int LUMP_PLANES = 1, LUMP_VERTEXES = 2, LUMP_TEXINFO = 5, LUMP_FACES = 6, LUMP_EDGES = 11,
              LUMP_SURFEDGES = 12;
    const size_t FACE_SIZE = 44, TEXINFO_SIZE = 76, TEXINFO_NAME = 40, PLANE_SIZE = 20;
    auto lump = [&](int i) {
        auto [ofs, len] = bsp::LumpRange(bsp, i);
        return bsp.substr((size_t)ofs, (size_t)len);
    };
    std::string planes = lump(LUMP_PLANES), verts = lump(LUMP_VERTEXES), texinfo = lump(LUMP_TEXINFO),
                faces = lump(LUMP_FACES), edges = lump(LUMP_EDGES), surfedges = lump(LUMP_SURFEDGES);
    std::vector<Polygon> out;
    for (size_t f = 0; f + FACE_SIZE <= faces.size(); f += FACE_SIZE) {
        int plane = Read<uint16_t>(faces, f), side = Read<uint16_t>(faces, f + 2);
        int first = Read<int32_t>(faces, f + 4), count = Read<int16_t>(faces, f + 8);
        int tex = Read<int16_t>(faces, f + 10);
        float nz = Read<float>(planes, (size_t)plane * PLANE_SIZE + 8) * (side ? -1.0f : 1.0f);
        char name[33] = {};
        if (tex >= 0 && (size_t)tex * TEXINFO_SIZE + TEXINFO_NAME + 32 <= texinfo.size())
            memcpy(name, texinfo.data() + (size_t)tex * TEXINFO_SIZE + TEXINFO_NAME, 32);
        std::string texture = name;
        if (nz < 0.5f || count < 3 || texture.find("ceil") != std::string::npos)
            continue;
        Polygon p{{}, {}, -1e9f, 150, 140, 120};
        for (int e = 0; e < count; e++) {
            int32_t se = Read<int32_t>(surfedges, (size_t)(first + e) * 4);
            size_t at = (size_t)(se < 0 ? -se : se) * 4 + (se < 0 ? 2 : 0);
            size_t v = Read<uint16_t>(edges, at) * (size_t)12;
            p.x.push_back(Read<float>(verts, v));
            p.y.push_back(Read<float>(verts, v + 4));
            p.z = std::max(p.z, Read<float>(verts, v + 8));
        }
        struct Colour {
            const char *word;
            uint8_t r, g, b;
        };
        for (const Colour &c : {Colour{"wall", 200, 110, 80}, Colour{"step", 220, 180, 40}, Colour{"ramp", 80, 160, 90},
                                Colour{"door", 140, 90, 45}, Colour{"pillar", 70, 120, 210}})
            if (texture.find(c.word) != std::string::npos)
                p.r = c.r, p.g = c.g, p.b = c.b;
        out.push_back(p);
    }
    std::sort(out.begin(), out.end(), [](const Polygon &a, const Polygon &b) { return a.z < b.z; });
    return out;
}

bool Inside(const Polygon &p, float x, float y)
{
    bool in = false;
    for (size_t i = 0, j = p.x.size() - 1; i < p.x.size(); j = i++)
        if ((p.y[i] > y) != (p.y[j] > y) && x < (p.x[j] - p.x[i]) * (y - p.y[i]) / (p.y[j] - p.y[i]) + p.x[i])
            in = !in;
    return in;
}

// The tile shows the shot stretched to 4:3, so the plan is squeezed across by 3/4 here.
std::string LevelShot(const std::string &bsp)
{
    std::vector<Polygon> faces = UpFaces(bsp);
    float lox = 1e9f, hix = -1e9f, loy = 1e9f, hiy = -1e9f;
    for (const Polygon &p : faces)
        for (size_t i = 0; i < p.x.size(); i++)
            lox = std::min(lox, p.x[i]), hix = std::max(hix, p.x[i]), loy = std::min(loy, p.y[i]),
            hiy = std::max(hiy, p.y[i]);
    const float shownWidth = SHOT_SIDE * 4.0f / 3, margin = 8;
    float scale = faces.empty() ? 1
                                : std::min((shownWidth - 2 * margin) / std::max(hix - lox, 1.0f),
                                           (SHOT_SIDE - 2 * margin) / std::max(hiy - loy, 1.0f));
    float cx = (lox + hix) / 2, cy = (loy + hiy) / 2;
    std::string shot((size_t)SHOT_SIDE * SHOT_SIDE * 4, '\0');
    for (int row = 0; row < SHOT_SIDE; row++)
        for (int col = 0; col < SHOT_SIDE; col++) {
            // The file's first row is the picture's bottom; north (+y) is up in the picture.
            float wx = cx + ((col + 0.5f) * 4 / 3 - shownWidth / 2) / scale;
            float wy = cy + ((row + 0.5f) - SHOT_SIDE / 2.0f) / scale;
            uint8_t r = 18, g = 22, b = 34;
            for (const Polygon &p : faces)
                if (Inside(p, wx, wy))
                    r = p.r, g = p.g, b = p.b;
            char *out = &shot[((size_t)row * SHOT_SIDE + (size_t)col) * 4];
            out[0] = (char)r, out[1] = (char)g, out[2] = (char)b, out[3] = (char)255;
        }
    return shot;
}

const std::string *FindFile(const Files &files, const std::string &name)
{
    for (const auto &[n, data] : files)
        if (n == name)
            return &data;
    return nullptr;
}

// The widgets' sounds: a short blip a step up for a choice, a low buzz for a refusal, ticks for
// typing and for a tooltip.
std::string MenuSound(double seconds, double pitch, bool buzz)
{
    const int rate = 22050;
    WavSpec spec;
    spec.rate = rate;
    int n = (int)(seconds * rate);
    for (int i = 0; i < n; i++) {
        double t = (double)i / rate, fade = 1 - (double)i / n;
        double wave = std::sin(2 * M_PI * pitch * t * (buzz ? 1 : 1 + t * 4));
        if (buzz)
            wave = wave > 0 ? 0.6 : -0.6;
        spec.samples.push_back((int16_t)(wave * fade * fade * 9000));
    }
    return BuildWav(spec);
}

std::string Strings(void)
{
    SpBuilder sp;
    sp.Id(ID_MENU_DVSET).Reference("MENU_DVSET");
    const char *entries[][2] = {
        {"PG_LV_TSR", "Sample"},
        {"PG_LV_TRN", "Sample 2"},
        {"PG_K_NONE", "(none)"},
        {"SL_TRANSFER", "Transferring the server list"},
        {"SL_QUERY", "Asking the servers"},
        {"SL_DONE", "Refresh complete"},
    };
    int index = 0;
    for (const auto &e : entries)
        sp.Entry(index++).EntryRef(e[0]).Text("ENGLISH", e[1]);
    return sp.Build();
}

}  // namespace

void AddMenus(Files &files)
{
    files.push_back({"menus/common/look.rmf", LOOK_RMF});
    files.push_back({"menus/common/backdrop_game.rmf", BACKDROP_GAME_RMF});
    files.push_back({"menus/common/backdrop_solid.rmf", BACKDROP_SOLID_RMF});
    files.push_back({"menus/common/shade.rmf", Page("<include common/look>\n")});  // an empty frame's backdrop
    files.push_back({"menus/common/continue.rmf",
                     Row(Button("Continue", "dv_continue", "Back to the game, or the newest save"))});
    files.push_back({"menus/common/savebutton.rmf", Row(Button("Save game", "menu save", "Save the game in progress"))});
    files.push_back({"menus/common/halfrow.rmf", "<blank 10 " + std::to_string(MAIN_HALF_ROW) + "><br>\n"});
    // Room under the line: it would read as part of the Back button below it.
    files.push_back({"menus/common/nosaves.rmf", "<font type small tint gray><text \"No saved games yet\"><br>"
                                                 "<blank 10 6><br><font type medium tint normaltext atint hilitetext>\n"});
    files.push_back({"menus/main.rmf", MainMenu()});
    files.push_back({"menus/newgame.rmf", NewGame()});
    files.push_back({"menus/newgame_levels.rmf", NewGameLevels()});
    files.push_back({"menus/load.rmf", Load()});
    files.push_back({"menus/save.rmf", Save()});
    files.push_back({"menus/multiplayer.rmf", Multiplayer()});
    files.push_back({"menus/host.rmf", Host()});
    files.push_back({"menus/settings.rmf", Settings()});
    files.push_back({"menus/tables/settings.txt", SETTINGS_TABLE});
    files.push_back({"menus/quitdialog.rmf", QUIT_RMF});
    files.push_back({"menus/saveover.rmf", SAVEOVER_RMF});
    files.push_back({"menus/loading.rmf", Loading()});
    files.push_back({"strip/menu_dvset.sp", Strings()});
    AddWidgetPictures(files);
    files.push_back({"sound/menu/small/select.wav", MenuSound(0.08, 880, false)});
    files.push_back({"sound/menu/small/invalid.wav", MenuSound(0.15, 140, true)});
    files.push_back({"sound/menu/small/click.wav", MenuSound(0.03, 1800, false)});
    files.push_back({"sound/menu/small/hilite.wav", MenuSound(0.04, 1200, false)});
    // The picker's first two places: tsr1 shows the level "sample", trn1 the level "sample2". The
    // level's own shot under its name is the picture of the save made on entering it.
    const char *places[][2] = {{"tsr1", "sample"}, {"trn1", "sample2"}};
    for (const auto &place : places)
        if (const std::string *bsp = FindFile(files, std::string("maps/") + place[1] + ".bsp")) {
            std::string shot = LevelShot(*bsp);
            files.push_back({std::string("maps/") + place[0] + ".raw", shot});
            files.push_back({std::string("maps/") + place[1] + ".raw", shot});
        }
}

}  // namespace sample
