// Writes the sample game folder: base/pak0.pak with generated maps, textures, console font and
// pictures, sounds and music, string packages, default.cfg and the deathmatch map list.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/builders/pak_builder.h"
#include "sample.h"

int main(int argc, char **argv)
{
    // A switch is no folder name ("-h" would become a folder); "./-h" still names one.
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: dvsample <folder>\n  writes <folder>/base/pak0.pak, the sample game data\n");
        return 2;
    }
    sample::Files files;
    sample::AddMaps(files);
    sample::AddArt(files);
    sample::AddHudPictures(files);
    sample::AddSounds(files);
    sample::AddTexts(files);
    sample::AddFonts(files);
    sample::AddMenus(files);
    sample::AddEffects(files);

    std::filesystem::path base = std::filesystem::path(argv[1]) / "base";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) {
        fprintf(stderr, "dvsample: cannot create %s: %s\n", base.c_str(), ec.message().c_str());
        return 1;
    }
    PakBuilder pak;
    for (const auto &[name, data] : files)
        pak.Add(name, data);
    std::string path = (base / "pak0.pak").string();
    if (!pak.Write(path)) {
        fprintf(stderr, "dvsample: cannot write %s\n", path.c_str());
        return 1;
    }
    std::string maps;
    for (int i = 0; i < sample::MAP_COUNT; i++)
        maps += std::string(i ? ", " : "") + sample::MAP_NAMES[i];
    printf("wrote %s (%zu files; levels %s)\n", path.c_str(), files.size(), maps.c_str());
    return 0;
}
