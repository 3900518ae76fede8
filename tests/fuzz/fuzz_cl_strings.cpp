// The client's expansion of a package text with a server's packed arguments: the first byte is
// the text's length, the text follows, the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/cl_strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t n = data[0] < size - 1 ? data[0] : size - 1;
    std::string format((const char *)data + 1, n);
    const uint8_t *payload = data + 1 + n;
    int length = (int)(size - 1 - n);
    for (int outSize : {CL_SP_TEXT_MAX, 7}) {
        char out[CL_SP_TEXT_MAX];
        int players = -1, slots[2] = {-1, -1};
        int written = CL_FormatStringPackage(format.c_str(), payload, length, out, outSize, &players, slots);
        if (written < 0 || written >= outSize || strlen(out) != (size_t)written || players < 0)
            __builtin_trap();
        if (slots[0] < 0 || slots[0] > 255 || slots[1] < 0 || slots[1] > 255)
            __builtin_trap();
    }
    return 0;
}
