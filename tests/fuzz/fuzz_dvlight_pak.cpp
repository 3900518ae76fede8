// dvlight's pak reader: every archive is read or skipped, and what is read lies inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/dvlight/dvlight.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/dv-fuzz-ltpak-" + std::to_string(getpid()) + ".pak";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    const std::string list = path + ";" + path;
    for (const char *name : {"maps/test.bsp", "a", "textures/base/wall.m32"}) {
        uint8_t *out = nullptr;
        size_t len = 0;
        if (LT_ReadFile(list.c_str(), name, &out, &len, LT_MAP_FILE_MAX) > 0) {
            if (len > size)
                __builtin_trap();
            free(out);
        }
    }
    unlink(path.c_str());  // a long run must not leave its last input behind in /tmp
    return 0;
}
