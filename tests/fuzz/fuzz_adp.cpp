// A music piece's two ".adp" files as a music set names them: the first two bytes give the left
// file's length, the left file follows and the rest is the right one. Each channel holds as many
// samples as the left file's length gives, never more than two a byte of it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/snd_sets.h"
#include "sound/snd_wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > (1 << 20))
        return 0;
    size_t leftLen = (size_t)(data[0] | data[1] << 8);
    if (leftLen > size - 2)
        leftLen = size - 2;
    const uint8_t *left = data + 2, *right = left + leftLen;
    size_t rightLen = size - 2 - leftLen;
    std::vector<int16_t> l, r;
    S_DecodeMusicPiece(left, leftLen, right, rightLen, l, r);
    if (l.size() != r.size() || l.empty() || l.size() > 2 * leftLen + 1 || l.back() != 0 || r.back() != 0)
        __builtin_trap();
    S_MeasureLoudness((const uint8_t *)l.data(), (int64_t)l.size() - 1, 2);
    return 0;
}
