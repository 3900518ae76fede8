// The watchdog's call trace as it would be written into a crash report.
#pragma once
#include <cstdio>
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

}  // namespace watchdog
