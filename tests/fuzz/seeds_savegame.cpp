// Seeds for fuzz_savegame: a small save's chunk sequence with the mode marker.
#include "core/checksum.h"
#include "fuzz/seeds.h"
#include "server/sv_save.h"

// Builds one small save from chunks, each holding id, data length, checksum, data and a closing
// marker, with the words stored low byte first whatever the host's byte order. The seeds are the
// whole sequence and a copy cut short.
static std::string SeedWord(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = (char)(v >> (8 * i));
    return s;
}

// The checksum covers the data alone, not the id or length.
static std::string SeedChunk(uint32_t id, const std::string &data)
{
    return SeedWord(id) + SeedWord((uint32_t)data.size()) + SeedWord(Com_Md4Checksum(data.data(), data.size())) +
           data + SeedWord(SG_CHUNK_MARKER);
}

DV_FUZZ_SEEDS(savegame)
{
    // The name's 19 characters and 45 zeros make 64 bytes.
    std::string save = SeedChunk(SG_Id("COMM"), std::string("ENTERING/Easy/Level") + std::string(45, '\0')) +
                       SeedChunk(SG_Id("SHOT"), std::string(64, '\0')) + SeedChunk(SG_Id("MPCM"), "sample") +
                       SeedChunk(SG_Id("CVCN"), SeedWord(1)) +
                       SeedChunk(SG_Id("CVAR"), std::string("dv_savegame\0", 12)) +
                       SeedChunk(SG_Id("VALU"), std::string("DRAVIK 1 B\0", 11)) +
                       SeedChunk(SG_Id("FLGS"), SeedWord(16)) + SeedChunk(SG_Id("SPNM"), SeedWord(0)) +
                       SeedChunk(SG_Id("FRNM"), SeedWord(42));
    // The last chunk ends in 4 data bytes and a 4-byte marker, so dropping 7 leaves one data byte.
    return {save, save.substr(0, save.size() - 7)};
}
