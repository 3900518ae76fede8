// A menu picture as a mod's files may deliver it: the ".m32" check, then the picture drawn
// through the software compositor in an orientation and size taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ui/menu/m_draw_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 22))
        return 0;
    M32Info info;
    if (M32_Check(data, size, &info) != M32_OK)
        return 0;
    size_t bytes = (size_t)info.width * info.height * 4;
    if (info.offset > size || bytes > size - info.offset)
        abort();
    MenuPic pic = {};
    pic.width = info.width;
    pic.height = info.height;
    pic.pixels = (byte *)const_cast<uint8_t *>(data + info.offset);
    M_SoftBeginFrame(40, 30);
    MenuCorners corners;
    M_OrientationCorners(data[4] % 10, corners);
    float w = (int8_t)data[5], h = (int8_t)data[6];
    M_SoftDrawRect((int8_t)data[7] / 4.0f, (int8_t)data[8] / 4.0f, w, h, corners, &pic, data[9] & 1 ? 0xFFFFFFFFu : 0x80FF8040u);
    M_SoftDrawRect(0, 0, (float)pic.width, (float)pic.height, corners, &pic, 0xFFFFFFFFu);
    return 0;
}
