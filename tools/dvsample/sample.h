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
void AddArt(Files &files);     // textures/, pics/ (console font and the client's pictures)
void AddSounds(Files &files);  // sound/ and music/: events, loops, music pieces and sets
void AddTexts(Files &files);   // default.cfg, maplists/qordm.lst, strip/*.sp
void AddHudPictures(Files &files);  // pics/interface2, pics/scope, pics/monitor, the HUD's crosshairs

}  // namespace sample
