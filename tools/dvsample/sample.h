// The parts of the sample game folder: each adds its generated files (name inside the pak, bytes).
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace sample {

using Files = std::vector<std::pair<std::string, std::string>>;

// The playable maps, in the order the deathmatch map list names them.
extern const char *const MAP_NAMES[];
extern const int MAP_COUNT;

void AddMaps(Files &files);    // maps/*.bsp and their ambient sets
void AddArt(Files &files);     // textures/, pics/ (console font and the client's pictures), the pistol's view model
void AddSounds(Files &files);  // sound/ and music/: events, loops, music pieces and sets
void AddTexts(Files &files);   // default.cfg, maplists/qordm.lst, strip/*.sp
void AddFonts(Files &files);   // the menus' bitmap fonts and fonts/dv (TrueType, copied from the system's DejaVu)
void AddHudPictures(Files &files);  // pics/interface2, pics/scope, pics/monitor, the HUD's crosshairs
void AddMenus(Files &files);  // menus/ (the main menu and its pages), their strings, sounds, pictures and the level shots
void AddEffects(Files &files);  // effects/*.eft, textures/sprites/, pics/colormap.pcx

// The console font's 5 x 7 glyph of a character (rows top first, bit 4 the left column).
const unsigned char *Glyph5x7(int c);

}  // namespace sample
