// Seeds of fuzz_dms: a music set with pieces of every type, one with extra bytes.
#include "tools/writers/sndset_builder.h"
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(dms)
{
    std::vector<MusicPieceSpec> pieces(4);
    for (int i = 0; i < 4; i++) {
        pieces[(size_t)i].left = "music/p" + std::to_string(i) + "l.adp";
        pieces[(size_t)i].right = "music/p" + std::to_string(i) + "r.adp";
        pieces[(size_t)i].type = i;
        pieces[(size_t)i].trigger = i;
    }
    pieces[2].extra = "xyz";
    std::string whole = BuildMusicSet(pieces);
    return {whole, whole.substr(0, whole.size() - 5), BuildMusicSet({}, 11, -3)};
}
