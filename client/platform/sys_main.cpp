// The entry of Dravik: the client's hooks into the engine, then the platform main.
#include "client/client.h"
#include "core/com_init.h"

int main(int argc, char **argv)
{
    CL_InstallHooks();
    return Sys_AppMain(argc, argv);
}
