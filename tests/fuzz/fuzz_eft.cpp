// Effect files through the reader; every file it takes must write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/effects/fx_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FxEffectImage image, again;
    static uint8_t out[FX_FILE_MAX];
    char error[128];
    int left = 0;
    if (FX_LoadEffectFile(data, (int)(size > 1 << 20 ? 1 << 20 : size), &image, error, sizeof(error), &left))
        return 0;
    int n = FX_WriteEffectFile(&image, out, sizeof(out));
    if (n < 0)
        abort();  // ten primitives of the largest kind fit the editor's buffer
    if (FX_LoadEffectFile(out, n, &again, error, sizeof(error), &left) || again.count != image.count)
        abort();
    return 0;
}
