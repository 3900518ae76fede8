// The main loop: frame pacing, the recovery point of each frame, delayed commands.
#include "core/com_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/online/chat.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/com_hooks.h"
#include "core/com_pacing.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/platform/sys_crash.h"
#include "core/shared.h"
#include "core/zone.h"
#include "server/server.h"

int curtime;

static int server_state;

static int packet_usec, render_usec, client_usec, server_usec;
static FILE *stats_file;

struct DelayedCommand {
    int due;
    char *text;
};
static DelayedCommand delayed[MAX_DELAYED_COMMANDS];

int Com_ServerState(void) { return server_state; }
void Com_SetServerState(int state) { server_state = state; }

// A scaled frame counts from 0 to this long: a huge fixedtime or timescale must not leave
// the integer range, and a negative one would drive the accumulators, which only a due
// frame resets, down until they overflow.
static const double FRAME_USEC_LIMIT = 1e9;
// A slower clock would leave minutes between frames, and with them between console lines.
static const double TIMESCALE_MIN = 0.1;
static const double FIXEDTIME_MIN = 100;
// The part of a microsecond scaled passes left over: dropping it each pass stops the clock.
static double frame_fraction;

static int ClampFrameTime(double usec)
{
    if (!(usec > 0) || usec >= FRAME_USEC_LIMIT) {  // also for a value that is not a number
        frame_fraction = 0;
        return usec >= FRAME_USEC_LIMIT ? (int)FRAME_USEC_LIMIT : 0;
    }
    usec += frame_fraction;
    double whole = std::floor(usec);
    frame_fraction = usec - whole;
    return (int)whole;
}

int Com_ScaleFrameTime(int usec)
{
    // A negative value, or one that is not a number, would give no time at all and no frame
    // ever again: such a value counts as 0, real time, as a frame clock cannot run backwards.
    double fixedtime = Cvar_VariableValue("fixedtime");
    if (fixedtime > 0)
        return ClampFrameTime(std::max(fixedtime, FIXEDTIME_MIN));
    Cvar *timescale = Cvar_FindVar("timescale");
    if (timescale && timescale->value > 0)
        return ClampFrameTime((double)usec * std::max((double)timescale->value, TIMESCALE_MIN));
    frame_fraction = 0;
    return usec;
}

void Com_RunDelayed(void)
{
    int now = Sys_TimeMillis();
    for (DelayedCommand &d : delayed) {
        // Compared as a wrapped difference: the millisecond clock itself wraps.
        if (!d.text || (int)((unsigned)d.due - (unsigned)now) > 0)
            continue;
        // One append, so a full buffer never keeps the text without its line end.
        Cbuf_AddText((std::string(d.text) + "\n").c_str());
        Z_Free(d.text);
        d.text = nullptr;
    }
}

void Com_ClearDelayed(void)
{
    for (DelayedCommand &d : delayed) {
        Z_Free(d.text);
        d.text = nullptr;
    }
}

void Com_Delay_f(void)
{
    static const size_t DELAY_TEXT_MAX = 2047;
    if (Cmd_Argc() < 3) {
        Com_Printf("usage: dv_delay <seconds> <command line>\n");
        return;
    }
    // Beyond about twelve days the wrapped comparison would read the due time as past;
    // such a delay (or one that is not a number) is held at that limit.
    static const double DELAY_MS_MAX = 1 << 30;
    double ms = atof(Cmd_Argv(1)) * 1000;
    if (!(ms <= DELAY_MS_MAX))
        ms = DELAY_MS_MAX;
    else if (ms < -DELAY_MS_MAX)
        ms = -DELAY_MS_MAX;
    std::string text = Cmd_JoinArgs(2, DELAY_TEXT_MAX);
    for (DelayedCommand &d : delayed) {
        if (d.text)
            continue;
        d.due = (int)((unsigned)Sys_TimeMillis() + (unsigned)(int)ms);
        d.text = CopyString(text.c_str());
        return;
    }
    Com_Printf("dv_delay: queue full\n");
}

static void UpdateStatsLog(void)
{
    Cvar *log_stats = Cvar_FindVar("log_stats");
    if (!log_stats || !log_stats->modified)
        return;
    log_stats->modified = 0;
    if (stats_file) {
        fclose(stats_file);
        stats_file = nullptr;
    }
    if (log_stats->value) {
        stats_file = Sys_FOpen("stats.log", "w");
        if (stats_file)
            fprintf(stats_file, "entities,dlights,parts,frame time\n");
    }
}

void Com_QuitOnSignal(void)
{
    if (Sys_QuitSignalled())
        Com_Quit();  // an operator's or service manager's stop: shut down as "quit" does
}

void Com_ReadConsoleInput(void)
{
    Com_QuitOnSignal();
    while (char *line = Sys_ReadConsole())
        Cbuf_AddText((std::string(line) + "\n").c_str());
}

static FrameRates CurrentRates(void)
{
    const ComClientHooks &cl = Com_ClientHooks();
    // The clamps are the writer's of the value: a server's stays the server's, for its connection.
    if (Cvar *vidMaxfps = Cvar_FindVar("vid_maxfps"); vidMaxfps && vidMaxfps->value > 999)
        Cvar_SetValueDerived(vidMaxfps, "vid_maxfps", 999);
    if (Cvar *clMaxfps = Cvar_FindVar("cl_maxfps"); clMaxfps && clMaxfps->value > PACKET_RATE_MAX)
        Cvar_SetValueDerived(clMaxfps, "cl_maxfps", PACKET_RATE_MAX);
    FrameRateInputs in;
    in.vid_maxfps = Cvar_VariableValue("vid_maxfps");
    in.cl_maxfps = Cvar_VariableValue("cl_maxfps");
    in.cl_async = Cvar_VariableValue("cl_async") != 0;
    in.vsync = cl.vsync_active && cl.vsync_active();
    in.refresh = cl.refresh_rate ? cl.refresh_rate() : 0;
    return Com_FrameRates(in);
}

static void FrameBody(int usec)
{
    Sys_CrashCheck();  // a renderer or driver may have taken the crash signals
    UpdateStatsLog();
    usec = Com_ScaleFrameTime(usec);
    if (Cvar_VariableValue("showtrace")) {
        const CmStats &stats = CM_Stats();
        Com_Printf("%4i traces  %4i points\n", stats.traces, stats.pointLeafs);
        CM_ClearStats();
    }
    FrameRates rates = CurrentRates();
    packet_usec += usec;
    render_usec += usec;
    client_usec += usec;
    server_usec += usec;
    FrameFlags flags = Com_FrameFlags(rates, Cvar_VariableValue("timedemo") != 0, Cvar_VariableValue("cl_async") != 0,
                                      Com_ServerState() != 0, packet_usec, render_usec);
    FS_DirCacheSync();  // what others wrote to the game folders is seen from this frame on
    Com_ReadConsoleInput();
    Com_RunDelayed();
    if (flags.packet)
        Cbuf_Execute();
    bool speeds = Cvar_VariableValue("host_speeds") != 0;
    int t0 = speeds ? Sys_TimeMillis() : 0;
    if (flags.packet) {
        SV_Frame(server_usec);
        server_usec = 0;
    }
    int t1 = speeds ? Sys_TimeMillis() : 0;
    const ComClientHooks &cl = Com_ClientHooks();
    if (speeds && cl.time_before_ref && cl.time_after_ref)
        *cl.time_before_ref = *cl.time_after_ref = 0;  // a frame that draws nothing takes no renderer time
    if (flags.packet || flags.render) {
        if (cl.frame)
            cl.frame(packet_usec, render_usec, client_usec, flags.packet, flags.render);
        GSC_Frame();
        client_usec = 0;
    }
    if (speeds) {
        int t2 = Sys_TimeMillis();
        int gm = 0;  // no game-frame marks are kept
        int rf = cl.time_before_ref && cl.time_after_ref ? *cl.time_after_ref - *cl.time_before_ref : 0;
        Com_Printf("all:%3i sv:%3i gm:%3i cl:%3i rf:%3i\n", t2 - t0, t1 - t0 - gm, gm, t2 - t1 - rf, rf);
    }
    if (flags.packet)
        packet_usec = 0;
    if (flags.render)
        render_usec = 0;
}

void Com_Frame(int usec)
{
    try {
        FrameBody(usec);
    } catch (const ComErrorJump &jump) {
        // The error ended this frame; the accumulators keep their time for the next one.
        Com_ErrorRecover(jump);
    }
}

void Com_MainLoop(void)
{
    int64_t previous = Sys_TimeMicros();
    for (;;) {
        if (!Cvar_VariableValue("timedemo")) {
            if (Cvar_VariableValue("busywait")) {
                int64_t start = Sys_TimeMicros();
                while (Sys_TimeMicros() - start < 5)
                    __builtin_ia32_pause();
            } else {
                Sys_SleepNanos(5000);
            }
        }
        int64_t now = Sys_TimeMicros();
        curtime = (int)(now / 1000);
        Com_Frame((int)(now - previous));
        previous = now;
    }
}
