// The skin table of a downloaded model file: any file either is refused or yields names that
// lie inside it, each ended within its 64 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/cl_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<uint8_t> copy(data, data + size);  // exactly the file: ASan sees any read past it
    int count = CL_Md2SkinCount(copy.data(), (int)copy.size());
    for (int k = 0; k < count; k++) {
        char name[64];
        CL_Md2SkinName(copy.data(), k, name);
        if (strlen(name) > 63)
            __builtin_trap();
    }
    return 0;
}
