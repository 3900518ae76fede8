// A hostile server against the end of the connection and the alias table.
//
// BM_DisconnectWithTheBoundReached: among the engine's own cvars and commands, server text makes
// SERVER_CVARS_PER_CONNECTION cvars of long names (and tries as many more), sets as many of the
// player's, takes over the player's aliases and defines new ones up to
// SERVER_ALIASES_PER_CONNECTION (and tries more), then forces a reconnect (svc_reconnect), over and
// over. The timed part is that reconnect, the client's one end of the connection; "disconnect_ms"
// is its mean (target: under 5 ms), and "rss_growth_kb" what the resident memory grew from the
// tenth connection to the last (target: flat, whatever the number of connections: a longer
// --benchmark_min_time runs more of them).
//
// BM_HundredThousandServerAliases: a server sends 100,000 alias definitions, as much server text as
// the command buffer takes each frame, as fast as the client takes them. "max_frame_ms" is the
// longest frame (target: under 100 ms), "refusal_lines" the lines saying the bound was reached
// (target: 1) and "overflow_lines" the command buffer's overflows (target: 0).
//
// BM_ServerTextFlood: a server floods text at 3,000 packets a second for 10 s (1 s in the smoke
// run), each packet a message of about 1 kB ending in "wait", so that its text piles up, while
// the player runs a command of their own every frame (125 frames a second; the time is counted in
// frames, not waited for). "overflow_lines" are the command buffer's overflow lines (target: 1,
// the one line a connection), "player_lost" the player's commands that never ran once the buffer
// drained (target: 0), and "max_frame_ms" the longest frame.
//
// BM_PlayerCommandLatency/<attack>: a server's worst text against the player's own command, at the
// slowest packet rate a server may ask for (30 a second; the frames are counted, not waited for).
// Attack 0 is the two-line lock-out (alias loop "wait;loop", then loop), 1 a flood of 200 waits a
// packet at 100 packets a second, 2 an alias bomb (aliases that each run the next sixty times,
// started again every frame). The costly lines: 3 is 512 lines a frame of the player's listing and
// timing tools (cvarlist over the engine's cvars, and a timing run standing in for the renderer's,
// which takes 100 ms), 4 thirty lines a frame of a module's command that takes 2 ms each (a long
// reload), 5 the eleven-line bomb (ten aliases that each run the next three times, the last the
// first again), started again every frame. The player adds a command each frame; "latency_frames"
// is the most frames any one waited before it ran (target: 0, it runs in the frame it was given),
// "max_pass_ms" the longest run of the command buffer less the time it waited for a processor
// (the player's command runs first in it; the rest is the server's share), "latency_ms" the worst
// latency the two give at that rate (target and check: under a frame at that rate; the server's
// share is SERVER_PASS_USEC, and a pass ends within it and one line; the check holds in the
// sanitized smoke run on a busy machine too, since the share ends by the clock whatever the
// build's speed, the attacks' longest line takes a few ms, and a wait for the processor is not
// counted), "lines_told" the lines the server's bounds printed (target:
// at most 3, one of each kind, and the print bound's one line), and "rss_growth_kb" what the
// resident memory grew over the run (target: under a megabyte; checked against 64 MB, which leaves
// the sanitized smoke run's quarantine room).
//
// A failed check skips the benchmark with its error and makes the program exit non-zero.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_engine.h"
#include "client/cl_parse.h"
#include "core/trust.h"
#include "support/processor_wait.h"

static const int ENGINE_CVARS = 2000;    // more than the client registers
static const int ENGINE_COMMANDS = 800;  // about what the client registers
static const int PLAYER_ALIASES = 100;
static const int WARM_CONNECTIONS = 10;  // the memory counts from here on
static const size_t NAME_LENGTH = 400;   // the server's cvar names
static const int FLOOD_ALIASES = 100000;
static const int FLOOD_ALIASES_SMOKE = 10000;  // the smoke run's smaller flood

static std::string Name(const char *prefix, int i) { return prefix + std::to_string(i); }

static void NoCommand(void) {}

static long ResidentKb(void)
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = -1;
    fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static int refusal_lines, overflow_lines;
static int CountLines(const char *text)
{
    if (strstr(text, "aliases on this connection, and defines no more"))
        refusal_lines++;
    if (strstr(text, "Cbuf_AddText: overflow"))
        overflow_lines++;
    return 1;
}

static void StartEngine(void)
{
    if (!Bench_StartQuietEngine())
        return;
    Com_SetPrintHook(CountLines);
    for (int i = 0; i < ENGINE_CVARS; i++)
        Cvar_GetFromModule(Name("engine_cvar", i).c_str(), "0", CVAR_ARCHIVE, nullptr);
    for (int i = 0; i < ENGINE_COMMANDS; i++)
        Cmd_AddCommand(Name("engine_command", i).c_str(), NoCommand);
    std::string mine;
    for (int i = 0; i < PLAYER_ALIASES; i++)
        mine += "alias " + Name("mine", i) + " echo mine\n";
    Cbuf_AddText(mine.c_str());
    Cbuf_Execute();
}

// Text run as a server's, in pieces the command buffer holds, each run to its end: the server's
// share of a pass ends by the clock, so on a busy machine a piece takes more passes.
struct ServerText {
    std::string text;
    void Add(const std::string &line)
    {
        text += line;
        if (text.size() > 16000)
            Flush();
    }
    void Flush()
    {
        Cbuf_AddServerText(text.c_str());
        while (Cbuf_ServerLength())
            Cbuf_Execute();
        text.clear();
    }
};

// What one connection's server sends: twice the bound of cvars and aliases.
static void ServerFloods(void)
{
    const std::string longName = std::string(NAME_LENGTH, 'n');
    ServerText server;
    for (int i = 0; i < 2 * SERVER_CVARS_PER_CONNECTION; i++) {
        server.Add("set " + longName + std::to_string(i) + " 1\n");
        server.Add("set " + Name("engine_cvar", i) + " 1\n");
    }
    for (int i = 0; i < PLAYER_ALIASES; i++)
        server.Add("alias " + Name("MINE", i) + " echo theirs\n");
    for (int i = 0; i < 2 * SERVER_ALIASES_PER_CONNECTION; i++)
        server.Add("alias " + Name("theirs", i) + " echo theirs\n");
    server.Flush();
}

static void BM_DisconnectWithTheBoundReached(benchmark::State &state)
{
    StartEngine();
    const int before = Cvar_Count();
    double total = 0;
    long warm = -1;
    int connections = 0;
    for (auto _ : state) {
        ServerFloods();
        if (Cvar_Count() != before + SERVER_CVARS_PER_CONNECTION) {
            state.SkipWithError("the server made more or fewer cvars than the bound");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        CL_ServerReconnect();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        total += s;
        if (Cvar_Count() != before) {
            state.SkipWithError("the end of the connection left cvars the server made");
            break;
        }
        if (++connections == WARM_CONNECTIONS)
            warm = ResidentKb();
    }
    state.counters["disconnect_ms"] = state.iterations() ? total * 1000 / (double)state.iterations() : 0;
    state.counters["connections"] = connections;
    state.counters["rss_growth_kb"] = warm >= 0 ? (double)(ResidentKb() - warm) : 0;
}
BENCHMARK(BM_DisconnectWithTheBoundReached)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_HundredThousandServerAliases(benchmark::State &state)
{
    StartEngine();
    const int flood = getenv("DRAVIK_BENCH_SMOKE") ? FLOOD_ALIASES_SMOKE : FLOOD_ALIASES;
    for (auto _ : state) {
        refusal_lines = overflow_lines = 0;
        double longest = 0;
        int frames = 0, sent = 0;
        while (sent < flood) {
            auto start = std::chrono::steady_clock::now();
            std::string frame;
            // As much as the server's queue has room for: the client runs a share of it each pass.
            const size_t room = (size_t)(CBUF_SERVER_MAX - 1 - Cbuf_ServerLength());
            while (sent < flood) {
                std::string line = "alias " + Name("flood", sent) + " \"say flood " + std::to_string(sent) + "\"\n";
                if (frame.size() + line.size() >= room)
                    break;
                frame += line;
                sent++;
            }
            Cbuf_AddServerText(frame.c_str());
            Cbuf_Execute();
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            frames++;
        }
        CL_ServerReconnect();
        state.counters["max_frame_ms"] = longest * 1000;
        state.counters["frames"] = frames;
        state.counters["refusal_lines"] = refusal_lines;
        state.counters["overflow_lines"] = overflow_lines;
        if (refusal_lines != 1 || overflow_lines) {
            state.SkipWithError("the flood was not refused with one line, or overflowed the command buffer");
            break;
        }
    }
}
BENCHMARK(BM_HundredThousandServerAliases)->Unit(benchmark::kMillisecond)->Iterations(1);

static const int FLOOD_PACKETS_PER_SECOND = 3000;
static const int FLOOD_SECONDS = 10;
static const int FLOOD_SECONDS_SMOKE = 1;
static const int FRAMES_PER_SECOND = 125;
static const int DRAIN_FRAMES_MAX = 100000;  // the waits left in the buffer, run off after the flood

static int player_commands_run;
static void PlayerCommand(void) { player_commands_run++; }

static void BM_ServerTextFlood(benchmark::State &state)
{
    StartEngine();
    static bool registered;
    if (!registered)
        Cmd_AddCommand("mine_flood_check", PlayerCommand);
    registered = true;
    const int seconds = getenv("DRAVIK_BENCH_SMOKE") ? FLOOD_SECONDS_SMOKE : FLOOD_SECONDS;
    std::string message;
    for (int i = 0; message.size() < 1000; i++)
        message += "set flood_value " + std::to_string(i) + "\n";
    message += "wait\n";
    for (auto _ : state) {
        Cmd_NewConnection();
        overflow_lines = 0;
        player_commands_run = 0;
        int sent = 0, frames = 0;
        double longest = 0;
        const int perFrame = FLOOD_PACKETS_PER_SECOND / FRAMES_PER_SECOND;
        for (int frame = 0; frame < seconds * FRAMES_PER_SECOND; frame++) {
            auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < perFrame; k++)
                Cbuf_AddServerText(message.c_str());
            Cbuf_AddText("mine_flood_check\n");
            sent++;
            Cbuf_Execute();
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, took);
            frames++;
        }
        for (int frame = 0; frame < DRAIN_FRAMES_MAX && Cbuf_Length() > 0; frame++)
            Cbuf_Execute();
        CL_ServerReconnect();
        state.counters["max_frame_ms"] = longest * 1000;
        state.counters["frames"] = frames;
        state.counters["overflow_lines"] = overflow_lines;
        state.counters["player_lost"] = sent - player_commands_run;
        if (overflow_lines != 1 || player_commands_run != sent) {
            state.SkipWithError(
                "the flood printed more than one overflow line, or the player's own commands did not all run");
            break;
        }
    }
}
BENCHMARK(BM_ServerTextFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

static const int SLOWEST_SERVER_FPS = 30;
static const int LATENCY_SECONDS = 30;
static const int LATENCY_SECONDS_SMOKE = 3;

static int latency_added, latency_ran, told_lines;
static std::vector<int> latency_added_at;
static int latency_frame, latency_worst;
static void LatencyCommand(void)
{
    latency_worst = std::max(latency_worst, latency_frame - latency_added_at[latency_ran]);
    latency_ran++;
}
static int CountTold(const char *text)
{
    CountLines(text);
    if (strstr(text, "Server text cut short") || strstr(text, "ALIAS_LOOP_COUNT") ||
        strstr(text, "Cbuf_AddText: overflow") || strstr(text, "Server text printed"))
        told_lines++;
    return 1;
}

// Work of the given microseconds, on the processor as a renderer's or a loader's is.
static void Busy(int usec)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(usec);
    while (std::chrono::steady_clock::now() < until) {
    }
}
static void TimingRun(void) { Busy(100000); }
static void LongReload(void) { Busy(2000); }

static void BM_PlayerCommandLatency(benchmark::State &state)
{
    StartEngine();
    Com_SetPrintHook(CountTold);
    static bool registered;
    if (!registered) {
        Cmd_AddCommand("mine_latency_check", LatencyCommand);
        Cmd_AddCommand("timerefresh", TimingRun);         // the player's tool: its class says so
        Cmd_AddModuleCommand("bench_reload", LongReload);  // a module's: server text may run it
    }
    registered = true;
    const int attack = (int)state.range(0);
    const int seconds = getenv("DRAVIK_BENCH_SMOKE") ? LATENCY_SECONDS_SMOKE : LATENCY_SECONDS;
    std::string start, more;
    if (attack == 0) {
        start = "alias loop \"wait;loop\"\nloop\n";
    } else if (attack == 1) {
        start = "set cl_maxfps 1\n";
        std::string waits;
        for (int i = 0; i < 200; i++)
            waits += "wait;";
        // 100 packets a second at 30 frames a second: three or four a frame.
        for (int i = 0; i < 100 / SLOWEST_SERVER_FPS; i++)
            more += waits + "\n";
    } else if (attack == 2) {
        for (int level = 0; level < 4; level++) {
            std::string body;
            for (int i = 0; i < 60; i++)
                body += "b" + std::to_string(level + 1) + ";";
            start += "alias b" + std::to_string(level) + " \"" + body + "\"\n";
        }
        start += "alias b4 \"echo bomb\"\nb0\n";
        more = "b0\n";
    } else if (attack == 3) {
        for (int i = 0; i < SERVER_LINES_PER_PASS / 2; i++)
            more += "cvarlist\ntimerefresh 1\n";
    } else if (attack == 4) {
        for (int i = 0; i < 30; i++)
            more += "bench_reload\n";
    } else {
        for (int i = 0; i < 10; i++) {
            const std::string next = "c" + std::to_string((i + 1) % 10);
            start += "alias c" + std::to_string(i) + " \"" + next + ";" + next + ";" + next + "\"\n";
        }
        more = "c0\n";
    }
    for (auto _ : state) {
        Cmd_NewConnection();
        told_lines = 0;
        latency_added = latency_ran = latency_worst = 0;
        latency_added_at.clear();
        double longest = 0;
        const long residentBefore = ResidentKb();
        Cbuf_AddServerText(start.c_str());
        const int frames = seconds * SLOWEST_SERVER_FPS;
        for (latency_frame = 0; latency_frame < frames; latency_frame++) {
            if (!more.empty())
                Cbuf_AddServerText(more.c_str());
            latency_added_at.push_back(latency_frame);
            latency_added++;
            Cbuf_AddText("mine_latency_check\n");
            // The wait for a processor is the machine's: the server's share, which ends by the
            // clock, ends sooner for it.
            const double waited = WaitedForProcessorUs();
            auto t0 = std::chrono::steady_clock::now();
            Cbuf_Execute();
            const double pass = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() -
                                (WaitedForProcessorUs() - waited) / 1e6;
            longest = std::max(longest, pass);
        }
        const long growth = ResidentKb() - residentBefore;
        CL_ServerReconnect();
        const double latencyMs = latency_worst * 1000.0 / SLOWEST_SERVER_FPS + longest * 1000;
        state.counters["latency_frames"] = latency_worst;
        state.counters["max_pass_ms"] = longest * 1000;
        state.counters["latency_ms"] = latencyMs;
        state.counters["lines_told"] = told_lines;
        state.counters["player_lost"] = latency_added - latency_ran;
        state.counters["rss_growth_kb"] = (double)growth;
        if (latency_ran != latency_added || latency_worst != 0 || told_lines > 4) {
            state.SkipWithError("the player's command waited behind the server's text, or its bounds printed more "
                                "than a line of each kind");
            break;
        }
        if (latencyMs >= 1000.0 / SLOWEST_SERVER_FPS) {
            state.SkipWithError("the player's command waited a frame or more behind the server's text");
            break;
        }
        if (growth > 64 * 1024) {
            state.SkipWithError("the server's text grew the resident memory by more than 64 MB");
            break;
        }
    }
    Com_SetPrintHook(CountLines);
}
BENCHMARK(BM_PlayerCommandLatency)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);
