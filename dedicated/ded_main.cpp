// Dravik-ded: the console entry, the fixed-rate dedicated frame and the binding stubs.
#include <cstdio>

#include "core/online/chat.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/com_frame.h"
#include "core/com_hooks.h"
#include "core/com_init.h"
#include "core/common.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/platform/sys_crash.h"
#include "server/server.h"

static const int DED_SLEEP_NS = 850000;
static const float DED_FRAME_USEC = 1000000.0f / 60;  // no setting: the server runs 60 frames a second

static int ded_elapsed_usec = 1000000;  // the first pass runs a server frame at once
static int ded_server_usec;

static void Bind_Nop_f(void) {}

// The dedicated server has no keys, but configs written by a client still bind them.
static void Key_InitDedicated(void)
{
    Cmd_AddCommand("bind", Bind_Nop_f);
    Cmd_AddCommand("unbind", Bind_Nop_f);
    Cmd_AddCommand("unbindall", Bind_Nop_f);
    Cmd_AddCommand("bindlist", Bind_Nop_f);
}

static void DedicatedFrameBody(int usec)
{
    usec = Com_ScaleFrameTime(usec);
    ded_elapsed_usec += usec;
    ded_server_usec += usec;
    bool due = !(DED_FRAME_USEC > (float)ded_elapsed_usec);
    FS_DirCacheFrame();  // a folder walk under way reads its slice, so that a long one holds no pass
    Com_ReadConsoleInput();
    Com_RunDelayed();
    if (!due)
        return;
    Cbuf_Execute();
    int frameUsec = ded_server_usec;
    ded_server_usec = 0;
    ded_elapsed_usec = 0;  // time past the frame boundary is not carried over
    SV_Frame(frameUsec);
    GSC_Frame();
}

static void Com_DedicatedFrame(int usec)
{
    Sys_CrashCheck();  // another library may have taken the crash signals
    try {
        DedicatedFrameBody(usec);
    } catch (const ComErrorJump &jump) {
        Com_ErrorRecover(jump);  // the error ended this pass only
    }
}

[[noreturn]] static void DedicatedLoop(void)
{
    int64_t previous = Sys_TimeMicros();
    for (;;) {
        Sys_SleepNanos(DED_SLEEP_NS);
        int64_t now = Sys_TimeMicros();
        curtime = (int)(now / 1000);
        Com_DedicatedFrame((int)(now - previous));
        previous = now;
    }
}

// An operator's stop that comes while the server starts ends it as "quit" does, with its lines,
// at the first frame: the signals are taken by the first code of ours the process runs, ahead of
// every library's start-up code and the program's own static objects, all of which run before
// main. Only the system's loading of the program comes first.
static void TakeQuitSignals(int, char **, char **)
{
    Sys_ConsoleInit();
}
__attribute__((section(".preinit_array"), used)) static void (*const ded_take_quit_signals)(int, char **,
                                                                                           char **) = TakeQuitSignals;

int main(int argc, char **argv)
{
    // The dedicated server keeps nothing in the home folder (its output stays on the console)
    // and must start where there is none: crash reports go under the working directory until
    // the first frame moves them to the user directory.
    Sys_CrashInit("");
    com_dedicatedProgram = true;
    com_programLoop = DedicatedLoop;
    ComClientHooks hooks = {};
    hooks.key_init = Key_InitDedicated;
    Com_SetClientHooks(&hooks);
    GSC_SetDedicated(true);
    CM_SetStatsEnabled(false);  // nobody reads showtrace's counters here
    return Sys_AppMain(argc, argv);
}
