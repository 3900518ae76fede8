// Map files through the server's side-data reader, then the queries the game's imports make.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/common.h"
#include "server/sv_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        SZ_Init(&sv.multicastMsg, sv.multicastBuf, sizeof(sv.multicastBuf));
        return true;
    }();
    (void)once;
    std::vector<uint8_t> copy(data, data + size);  // exact size, so reads past the end are caught
    SV_LoadMapSideDataFromMemory(copy.data(), (int)copy.size());
    int count = 0;
    GameSurface *surfaces = SV_Surfaces(&count);
    for (int i = 0; i < count && i < 64; i++) {
        SZ_Clear(&sv.multicastMsg);
        SV_DamageTexture(&surfaces[i], 1000);
    }
    uint8_t kinds[256];
    SV_MaterialKinds(kinds, sizeof(kinds));
    for (int i = -1; i < 64; i++) {
        SV_InlineModelFlags(i);
        SV_Region(SV_LeafRegion(i));
    }
    SV_FreeMapSideData();
    return 0;
}
