// The watchdog's call trace as it would be written into a crash report.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/tracer.h"

namespace watchdog {

inline std::string Trace(void)
{
    FILE *f = tmpfile();
    Sys_WatchdogWriteTrace(f);
    std::string text(ftell(f), '\0');
    rewind(f);
    size_t n = fread(text.data(), 1, text.size(), f);
    fclose(f);
    text.resize(n);
    return text;
}

// True when a stall or crash report holds a frame of the running program's own code: named by
// its function where the tree has libdw; the 32-bit tree (no 32-bit libdw) names only dynamic
// symbols, which a test's own functions are not, so there any frame of the program counts.
inline bool HasOwnFrame(const std::string &report, const std::string &function)
{
#if defined(DRAVIK_HAVE_LIBDW)
    return report.find(function) != std::string::npos;
#else
    std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    return report.find(" " + program + "!") != std::string::npos;
#endif
}

// True when the tree's reports carry source lines (from libdw's line tables).
inline bool ReportsHaveSourceLines(void)
{
#if defined(DRAVIK_HAVE_LIBDW)
    return true;
#else
    return false;
#endif
}

}  // namespace watchdog
