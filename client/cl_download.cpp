// Downloads of missing files from the server (stand-in until the download code lands).
#include "client/cl_parse.h"

#include "core/cmd.h"
#include "core/common.h"

void CL_RequestDownloads(int spawncount) {}

void CL_Download_f(void)
{
    Com_Printf("\"%s\" is not available in this build yet\n", Cmd_Argv(0));
}
