// dvlight's map loader: any bytes load or are refused, never read outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tools/dvlight/dvlight.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LT_QuietErrors(1);  // the loader's complaints are expected here
    LT_Reset();
    lt.set.bmodels = size & 1;  // both ways of treating brush models
    if (LT_LoadBspData(data, size)) {
        for (const lt_light_t &l : lt.points)
            (void)LT_PointInLeaf(l.origin);
    }
    return 0;
}
