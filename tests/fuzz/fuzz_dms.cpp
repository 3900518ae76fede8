// Music set files (".dms") through the reader the sound module loads them with.
#include <cstddef>
#include <cstdint>

#include "sound/snd_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const MusicPieceInfo &p : S_ParseMusicFile(data, size))
        if (p.left[SND_MUSIC_NAME - 1] != 0 || p.right[SND_MUSIC_NAME - 1] != 0 || p.type > 255)
            __builtin_trap();
    S_MusicPieceLength(size);
    return 0;
}
