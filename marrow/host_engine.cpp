// The host services record that connects the library to the engine's file system, console
// and fatal error.
#include "core/common.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "marrow/host.h"

namespace marrow {

static int EngineLoadFile(void *, const char *path, void **buffer)
{
    if (!path || !buffer)
        return -1;
    *buffer = nullptr;
    return FS_LoadFile(path, buffer);
}

static void EngineFreeFile(void *, void *buffer)
{
    if (buffer)
        FS_FreeFile(buffer);
}

static void EnginePrint(void *, const char *text) { Com_Printf("%s", text); }

static void EngineFatal(void *, const char *text) { Sys_Error("%s", text); }

static double EngineClock() { return (double)Sys_TimeMillis(); }

static int EngineFileSize(void *, const char *path)
{
    return path ? FS_LoadFile(path, nullptr) : -1;  // a null buffer asks for the length only
}

const HostServices &EngineHostServices()
{
    static const HostServices host = {nullptr,     EngineLoadFile, EngineFreeFile,
                                      EnginePrint, EngineFatal,    nullptr,
                                      nullptr,     EngineClock,    EngineFileSize};
    return host;
}

}  // namespace marrow
