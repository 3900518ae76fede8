// Seeds for fuzz_import: whole images and wrapped cabinet pairs, compressed and stored.
#include "builders/iso_builder.h"
#include "fuzz/seeds.h"

// Builds one set of files with a cabinet builder and wraps it two ways. The first byte's low bit
// tells the forms apart: 0 and 2 precede a whole image, 1 and 3 a header and cabinet pair.
DV_FUZZ_SEEDS(import)
{
    CabBuilder cab;
    uint32_t maps = cab.Dir("Setup\\Files\\BASE\\maps");
    uint32_t data = cab.Dir("Data");
    cab.Add({"x.bsp", maps, std::string(3000, 'm')});
    cab.Add({"pak0.pak", data, "PACK", 0});
    cab.Add({"game.exe", data, "MZ"});
    CabBuilder::File wrapped{"pak1.pak", data, std::string(500, 'z'), CabBuilder::COMPRESSED, true};
    cab.Add(wrapped);
    std::string header = cab.Header(), cabinet = cab.Cabinet();
    std::string pair;
    // The header's length goes first, low byte then high, to mark where the cabinet starts: 300
    // becomes 0x2C, 0x01. Two bytes hold at most 65535.
    pair += (char)(header.size() & 0xFF);
    pair += (char)(header.size() >> 8);
    pair += header + cabinet;
    return {std::string(1, '\0') + cab.Image(), std::string(1, '\2') + cab.Image(), std::string(1, '\1') + pair,
            std::string(1, '\3') + pair};
}
