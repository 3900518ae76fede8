// The entry of Dravik: the client's hooks into the engine, then the platform main.
#include "client/client.h"
#include "core/com_init.h"
#include "core/common.h"

int main(int argc, char **argv)
{
    Com_KeepTerminal();  // before standard output and error move to the log files
    CL_InstallHooks();
    return Sys_AppMain(argc, argv);
}
