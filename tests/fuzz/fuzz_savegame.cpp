// Savegame files through the probe, the header reader, dv_savecheck and the chunk reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/cmd.h"
#include "core/common.h"
#include "core/zone.h"
#include "server/sv_save.h"

static char printed[4096];
static void Discard(int, char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        Com_BeginRedirect(1, printed, sizeof(printed), Discard);  // the engine's messages are noise here
        char name[] = "/tmp/dv_fuzz_saveXXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    SG_ProbeFile(path.c_str());
    Cmd_TokenizeString(("dv_savecheck " + path).c_str(), false);
    SG_Check_f();
    if (!SG_OpenForReading(path.c_str()))
        return 0;
    try {
        // Every chunk in turn, by the id it claims, alternately into a fixed buffer and a block.
        for (int i = 0; i < 64; i++) {
            uint32_t id = SG_PeekChunkId();
            if (!id)
                break;
            if (i & 1) {
                uint8_t buffer[64];
                SG_ReadChunk(id, buffer, sizeof(buffer));
            } else {
                int length = 0;
                Z_Free(SG_ReadChunkAlloc(id, &length));
            }
        }
    } catch (const ComErrorJump &) {
    }
    SG_CloseFile();
    return 0;
}
