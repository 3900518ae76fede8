// The end of a connection whose server reached the bound of cvars it may make: among the engine's
// own cvars, server text has made SERVER_CVARS_PER_CONNECTION cvars (and tried as many more), set
// as many of the player's, and defined aliases over the player's own; the timed part is what
// CL_Disconnect does with them (the values given back, the made cvars and the aliases taken
// away). The counter "disconnect_ms" is the time of one such end; the target is under 5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_engine.h"

static const int ENGINE_CVARS = 2000;  // more than the client registers
static const int SERVER_ALIASES = 100;

static std::string Name(const char *prefix, int i) { return prefix + std::to_string(i); }

static void StartEngine(void)
{
    if (!Bench_StartQuietEngine())
        return;
    for (int i = 0; i < ENGINE_CVARS; i++)
        Cvar_GetFromModule(Name("engine_cvar", i).c_str(), "0", CVAR_ARCHIVE, nullptr);
    std::string mine;
    for (int i = 0; i < SERVER_ALIASES; i++)
        mine += "alias " + Name("mine", i) + " echo mine\n";
    Cbuf_AddText(mine.c_str());
    Cbuf_Execute();
}

// What one connection's server sends, in pieces the command buffer holds; its refusal line goes
// nowhere, as the engine's output goes to standard output whatever the print hook says.
static void ServerFloods(void)
{
    static char printed[1024];
    Com_BeginRedirect(1, printed, sizeof(printed), [](int, char *) {});
    std::string text;
    auto flush = [&text] {
        Cbuf_AddServerText(text.c_str());
        Cbuf_Execute();
        text.clear();
    };
    for (int i = 0; i < 2 * SERVER_CVARS_PER_CONNECTION; i++) {
        text += "set " + Name("server_made", i) + " 1\n";
        text += "set " + Name("engine_cvar", i) + " 1\n";
        if (text.size() > 16000)
            flush();
    }
    for (int i = 0; i < SERVER_ALIASES; i++)
        text += "alias " + Name("MINE", i) + " echo theirs\nalias " + Name("theirs", i) + " echo theirs\n";
    flush();
    Com_EndRedirect();
}

static void BM_DisconnectWithTheBoundReached(benchmark::State &state)
{
    StartEngine();
    const int before = Cvar_Count();
    double total = 0;
    for (auto _ : state) {
        ServerFloods();
        if (Cvar_Count() != before + SERVER_CVARS_PER_CONNECTION) {
            state.SkipWithError("the server made more or fewer cvars than the bound");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        Cmd_DropServerAliases();
        Cvar_RestorePlayerValues();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        total += s;
        if (Cvar_Count() != before) {
            state.SkipWithError("the end of the connection left cvars the server made");
            break;
        }
    }
    state.counters["disconnect_ms"] = state.iterations() ? total * 1000 / (double)state.iterations() : 0;
}
BENCHMARK(BM_DisconnectWithTheBoundReached)->UseManualTime()->Unit(benchmark::kMillisecond);
