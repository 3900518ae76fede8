// Helper threads: the signals the programs act on are the main thread's, and ending a thread
// never ends the program.
#pragma once
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

// The signals that ask the programs to quit or end from outside (a terminal, an operator's kill,
// a session or service manager). Header-only: the sound module uses it too.
inline void Sys_QuitSignalSet(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGPWR})
        sigaddset(set, sig);
}

// While one stands, the calling thread holds the quit signals back (they wait for a thread that
// takes them), and every thread started from it, the engine's or a library's, inherits that:
// those threads leave the quit signals to the main thread.
struct SysQuitSignalsHeld {
    sigset_t saved;
    SysQuitSignalsHeld()
    {
        sigset_t quit;
        Sys_QuitSignalSet(&quit);
        pthread_sigmask(SIG_BLOCK, &quit, &saved);
    }
    ~SysQuitSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    SysQuitSignalsHeld(const SysQuitSignalsHeld &) = delete;
    SysQuitSignalsHeld &operator=(const SysQuitSignalsHeld &) = delete;
};

// Starts fn on a helper thread of its own, which leaves the quit signals to the main thread;
// false when the system gives no thread. `thread` must hold none.
template <class Fn> bool Sys_StartThread(std::thread &thread, Fn &&fn)
{
    SysQuitSignalsHeld held;
    try {
        thread = std::thread(std::forward<Fn>(fn));
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

// Waits for the thread to end; true when it did. Asked from the thread itself, or where the
// system refuses the join, the thread is let go to end by itself and false comes back: what it
// uses must then outlive it. Never throws.
bool Sys_JoinThread(std::thread &thread);

// For a signal handler that returns: declared first in it. Under qemu-i386 a handler's return
// gives its thread the thread pointer of the thread that set one last (the emulator keeps the
// threads' segment table as one), so that the main thread would go on as a helper, its join of
// that helper refused; on its way out the handler sets the thread's own pointer back first.
// Async-signal-safe; nothing on other processors or kernels.
void Sys_KeepThreadPointer(void);
struct SysHandlerKeepsThread {
    SysHandlerKeepsThread() = default;
    ~SysHandlerKeepsThread() { Sys_KeepThreadPointer(); }
    SysHandlerKeepsThread(const SysHandlerKeepsThread &) = delete;
    SysHandlerKeepsThread &operator=(const SysHandlerKeepsThread &) = delete;
};
