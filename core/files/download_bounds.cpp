#include "core/files/download_bounds.h"

#include <cstring>

#include "core/collision/cmodel.h"
#include "core/pic_bounds.h"
#include "core/shared.h"
#include "core/sp.h"
#include "sound/snd_bounds.h"

// A sprite: its header and 32 frames, each its sides, origin and picture name.
static const int SP2_FILE_MAX = 12 + 32 * (16 + 64);
// Pictures as the renderer takes them (sides to 8192, 4096 x 4096 pixels): a PCX of one plane and
// a TGA by their readers' bounds, a WAL's header and the picture with its three smaller levels.
static const PicLimits DOWNLOAD_PICTURE_LIMITS = {8192, 4096L * 4096L, 0};
static const int WAL_FILE_MAX = 100 + (int)(DOWNLOAD_PICTURE_LIMITS.max_pixels * 85 / 64);

int64_t FS_DownloadBound(const char *name)
{
    const char *dot = strrchr(name, '.');
    const char *slash = strrchr(name, '/');
    const char *ext = dot && (!slash || dot > slash) ? dot + 1 : "";
    if (!Com_stricmp(ext, "bsp"))
        return CM_MAP_FILE_MAX;
    if (!Com_stricmp(ext, "md2"))
        return MD2_FILE_MAX;
    if (!Com_stricmp(ext, "sp2"))
        return SP2_FILE_MAX;
    if (!Com_stricmp(ext, "pcx"))
        return (int64_t)PIC_PcxFileBound(DOWNLOAD_PICTURE_LIMITS, 1);
    if (!Com_stricmp(ext, "tga"))
        return (int64_t)PIC_TgaFileBound(DOWNLOAD_PICTURE_LIMITS);
    if (!Com_stricmp(ext, "wal"))
        return WAL_FILE_MAX;
    if (!Com_stricmp(ext, "wav"))
        return SND_SAMPLE_FILE_MAX;
    if (!Com_stricmp(ext, "sp") || !Com_stricmp(ext, "spe"))
        return SP_FILE_MAX;
    return 0;
}
