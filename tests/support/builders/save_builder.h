// Builds savegame files with a comment and thumbnail header, as the save menus read them, and the
// raw 128 x 128 level shots that lie beside the maps.
#pragma once
#include <cstdint>
#include <string>

namespace savefile {

// Which game modules the save says made it (what the load menus' compatibility check reads).
enum class Mode { None, Original, A, B };

struct Save {
    std::string comment = "Sun Jan  5 12:34:56 2025/Normal/Sample hall";  // at most 63 characters kept
    uint32_t thumbnail = 0xff808080u;  // 0xAABBGGRR of every thumbnail pixel
    Mode mode = Mode::A;

    std::string Build() const;
};

// 128 x 128 RGBA of one colour (0xAABBGGRR), bottom row first as the game writes them.
std::string LevelShot(uint32_t rgba);

}  // namespace savefile
