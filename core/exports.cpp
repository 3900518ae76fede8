// Module-facing wrappers behind the engine's exported names.
#include "core/exports.h"

#include <cstring>

#include "core/cvar.h"
#include "core/files/files.h"
#include "core/zone.h"

static const int FOPEN_FOUND_MAX = 256;
static const int FOPEN_NAME_BACK_MAX = 127;  // what a module's name buffer is known to hold
static const char FOPEN_WANT_FOUND_PATH = 0x01;

Cvar *Cvar_Get(const char *name, const char *defaultValue, int flags)
{
    return Cvar_GetFromModule(name, defaultValue, flags, nullptr);
}

Cvar *Cvar_SetForModule(const char *name, const char *value)
{
    return Cvar_Set(name, value);
}

__attribute__((weak)) void CL_GetEntitySoundOrigin(int entnum, vec3_t origin)
{
    origin[0] = origin[1] = origin[2] = 0;
}

__attribute__((weak)) int CL_SoundNamedByServer(void)
{
    return 0;
}

int FS_LoadFile(const char *name, void **buffer)
{
    return FS_LoadFileEx(name, buffer);
}

void FS_FreeFile(void *buffer)
{
    Z_Free(buffer);
}

// A name starting with byte 1 asks for the found path back in the caller's name buffer.
int FS_FOpenFile(const char *name, int *handle)
{
    if (!name || !handle)
        return -1;
    *handle = 0;
    if (name[0] != FOPEN_WANT_FOUND_PATH)
        return FS_OpenFile(name, handle, false);
    char found[FOPEN_FOUND_MAX] = "";
    int len = FS_OpenFileFound(name + 1, handle, false, found, sizeof(found));
    if (len != -1) {
        char *back = const_cast<char *>(name);  // the module passed its own writable buffer
        size_t n = strnlen(found, FOPEN_NAME_BACK_MAX);
        memcpy(back, found, n);
        back[n] = 0;
    }
    return len;
}

void FS_FCloseFile(int handle)
{
    FS_CloseFile(handle);
}
