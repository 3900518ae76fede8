// The call tracer: while the watchdog runs, the newest calls the game module makes into the
// engine and into the marrow interfaces, kept as small ids for stall and crash reports.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <type_traits>

static const int TRACE_RING_SIZE = 1024;    // calls kept, a power of two
static const int TRACE_IMPORT_SLOTS = 99;   // game import slots 0..98
static const int TRACE_IMPORT_STUBS = 100;  // tail-jump stubs, ids 0..99
static const int TRACE_MARROW_INTERFACES = 4;

#define DV_TRACE_HIDDEN __attribute__((visibility("hidden")))

// The ring and the tail-jump stubs' saved targets; the stubs are written in assembly.
extern "C" {
extern DV_TRACE_HIDDEN std::atomic<uint32_t> dv_call_trace_ids[TRACE_RING_SIZE];
extern DV_TRACE_HIDDEN std::atomic<uint32_t> dv_call_trace_count;
extern DV_TRACE_HIDDEN void (*dv_trace_import_targets[TRACE_IMPORT_STUBS])(void);
extern DV_TRACE_HIDDEN void (*const dv_trace_import_stubs[TRACE_IMPORT_STUBS])(void);
}

// One traced call: the main thread is the only writer; readers accept a torn report.
inline void Sys_WatchdogTraceCall(uint32_t id)
{
    uint32_t n = dv_call_trace_count.load(std::memory_order_relaxed);
    dv_call_trace_ids[n & (TRACE_RING_SIZE - 1)].store(id, std::memory_order_relaxed);
    dv_call_trace_count.store(n + 1, std::memory_order_relaxed);
}

// Name of a call id: a game import slot or "interface.Method"; null for an unknown id.
const char *Sys_WatchdogCallName(uint32_t id);
// Prints the ring, oldest first, runs of one id folded into one line.
void Sys_WatchdogWriteTrace(FILE *file);
// Patches the method table of a marrow interface object (0 system, 1 object, 2 instance,
// 3 player model) so that its calls are traced; once per interface and process.
void Sys_WatchdogTraceMarrow(int iface, const void *object);
// Forgets what was traced and empties the ring; for tests.
void Sys_WatchdogTraceReset(void);

// Typed wrappers for game import slots. A slot keeps its exact type: the wrapper has the
// slot's signature and calls the saved function. A variadic slot cannot pass its "..." on
// through C++, so it gets the assembly stub of its slot, which jumps to the saved target with
// every argument register (and the vector count of x86-64) untouched.
template <typename F>
struct TraceIsVariadic : std::false_type {};
template <typename R, typename... A>
struct TraceIsVariadic<R (*)(A..., ...)> : std::true_type {};

template <int Slot, typename F>
struct TraceImport;
template <int Slot, typename R, typename... A>
struct TraceImport<Slot, R (*)(A...)> {
    static inline R (*target)(A...);
    static R Call(A... args)
    {
        Sys_WatchdogTraceCall(Slot);
        return target(args...);
    }
};

// Wraps one import slot; a null slot or one already wrapped is left as it is. The import
// table's tracer calls this for every function slot (not 24, not the data slot 67), then
// prints "sv_watchdog: game imports traced\n".
template <int Slot, typename F>
void Sys_WatchdogTraceImport(F &slot)
{
    static_assert(Slot >= 0 && Slot < TRACE_IMPORT_SLOTS, "game import slot");
    static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>, "a function slot");
    if (!slot)
        return;
    if constexpr (TraceIsVariadic<F>::value) {
        // The stub has no C++ type of its own: it takes whatever the slot's callers pass.
        F stub = reinterpret_cast<F>(dv_trace_import_stubs[Slot]);
        if (slot == stub)
            return;
        dv_trace_import_targets[Slot] = reinterpret_cast<void (*)(void)>(slot);
        slot = stub;
    } else {
        if (slot == &TraceImport<Slot, F>::Call)
            return;
        TraceImport<Slot, F>::target = slot;
        slot = &TraceImport<Slot, F>::Call;
    }
}
