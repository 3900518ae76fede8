// A reader of the crash handler's dump files, checking every length against the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CrashDumpThread {
    uint32_t tid, flags;  // flags: 1 the crashing thread, 2 captured
    uint64_t pc, sp;
    uint32_t stack_len;
};

struct CrashDump {
    bool ok = false;  // the whole file was read and nothing was left over
    uint32_t pointer = 0, code = 0, signo = 0, thread = 0, regs = 0, modules = 0;
    uint64_t address = 0;
    std::vector<CrashDumpThread> threads;
};

CrashDump ReadCrashDump(const std::string &bytes);
