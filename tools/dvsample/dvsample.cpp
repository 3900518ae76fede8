// Writes a sample game folder: base/pak0.pak holding a generated level "maps/sample.bsp" with a
// player start and a few entities of the stand-in game, for trying the dedicated server.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/builders/bsp_builder.h"
#include "support/builders/pak_builder.h"

static const char *const SAMPLE_ENTITIES =
    "{\n\"classname\" \"worldspawn\"\n\"message\" \"Dravik sample\"\n}\n"
    "{\n\"classname\" \"info_player_start\"\n\"origin\" \"32 128 24\"\n\"angle\" \"0\"\n}\n"
    "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"192 128 24\"\n\"angle\" \"180\"\n}\n"
    "{\n\"classname\" \"dv_spinner\"\n\"origin\" \"128 128 64\"\n\"speed\" \"15\"\n}\n";

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: dvsample <folder>\n  writes <folder>/base/pak0.pak with maps/sample.bsp\n");
        return 2;
    }
    bsp::Spec spec = bsp::Steps(46);
    spec.entities = SAMPLE_ENTITIES;
    spec.faces = true;
    std::string map = bsp::Build(spec);
    std::filesystem::path base = std::filesystem::path(argv[1]) / "base";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) {
        fprintf(stderr, "dvsample: cannot create %s: %s\n", base.c_str(), ec.message().c_str());
        return 1;
    }
    PakBuilder pak;
    pak.Add("maps/sample.bsp", map);
    std::string path = (base / "pak0.pak").string();
    if (!pak.Write(path)) {
        fprintf(stderr, "dvsample: cannot write %s\n", path.c_str());
        return 1;
    }
    printf("wrote %s (level \"sample\")\n", path.c_str());
    return 0;
}
