// The installed host services and the printing, formatting and path helpers built on them.
#include "marrow/runtime.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "marrow/file_bounds.h"
#include "marrow/host.h"

namespace marrow {

// Keeps a copy of the host's callback table and gives the rest of the program printing, fatal
// errors and bounded file loading on top of it. Where a callback is missing, Print falls back to
// standard output, Fatal aborts and LoadWithin returns null. Print, Fatal and Format share
// VFormat, while the path helpers work on text alone.
static HostServices g_host;  // all null until installed
static bool g_hostInstalled;

// The table is copied, so the caller's struct may go away, but the functions and context it points
// to must outlive their use here.
void SetHost(const HostServices *host)
{
    if (host) {
        g_host = *host;
        g_hostInstalled = true;
    } else {
        g_host = HostServices{};
        g_hostInstalled = false;
    }
}

// Not null even without a host; test the members or HostInstalled instead.
const HostServices *Host() { return &g_host; }

bool HostInstalled() { return g_hostInstalled; }

// The caller must check the returned buffer, not the length: with a bound of 100 and a reported
// size of 150 nothing is read, the result is null and the length stays 150.
void *LoadWithin(const char *path, int bound, int *length)
{
    *length = -1;
    if (!path || !g_host.loadFile)
        return nullptr;
    // The length first where the host can tell it; else the file's own, once read.
    *length = g_host.fileSize ? g_host.fileSize(g_host.context, path) : 0;
    void *buffer = nullptr;
    if (*length >= 0 && *length <= bound)
        *length = g_host.loadFile(g_host.context, path, &buffer);
    // Needed a second time because without fileSize the length starts at 0 and is known only after
    // reading.
    if (*length > bound && buffer) {
        if (g_host.freeFile)
            g_host.freeFile(g_host.context, buffer);
        buffer = nullptr;
    }
    if (*length > bound)
        Print("Marrow :%s: %d bytes, more than the %d it may have; not read\n", path, *length, bound);
    return *length >= 0 ? buffer : nullptr;
}

std::string VFormat(const char *fmt, va_list args)
{
    char buffer[1024];
    va_list again;
    // The first vsnprintf uses up args, so the second pass for texts of 1024 characters or more
    // needs its own copy.
    va_copy(again, args);
    int length = vsnprintf(buffer, sizeof(buffer), fmt, args);
    std::string result;
    if (length >= 0 && length < (int)sizeof(buffer)) {
        result.assign(buffer, length);
    } else if (length >= (int)sizeof(buffer)) {
        result.resize(length + 1);
        vsnprintf(result.data(), length + 1, fmt, again);
        result.resize(length);
    }
    va_end(again);
    return result;
}

std::string Format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = VFormat(fmt, args);
    va_end(args);
    return text;
}

void Print(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = VFormat(fmt, args);
    va_end(args);
    if (g_host.print)
        g_host.print(g_host.context, text.c_str());
    else
        fputs(text.c_str(), stdout);
}

void Fatal(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = "Marrow :" + VFormat(fmt, args);
    va_end(args);
    if (g_host.fatal)
        g_host.fatal(g_host.context, text.c_str());
    // Only reached without a host (the engine's fatal ends the program).
    fprintf(stderr, "%s\n", text.c_str());
    abort();
}

std::string NormalizePath(const char *text)
{
    std::string out = text ? text : "";
    for (char &c : out)
        c = c == '\\' ? '/' : (char)toupper((unsigned char)c);
    return out;
}

std::string StripExtension(const std::string &text)
{
    size_t n = text.size();
    // The length test keeps n - 4 from wrapping. "SKIN.TGA" gives "SKIN"; "A.GZ" stays whole.
    if (n > 3 && text[n - 4] == '.')
        return text.substr(0, n - 4);
    return text;
}

std::string DirectoryOf(const std::string &text)
{
    size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::string UpperCase(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        c = (char)toupper((unsigned char)c);
    return out;
}

void CopyString(char *out, int capacity, const char *text)
{
    if (!out || capacity < 1)
        return;
    // Looks at no more than capacity - 1 characters: capacity 4 turns "abcdef" into "abc".
    size_t n = text ? strnlen(text, (size_t)capacity - 1) : 0;
    if (n)
        memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace marrow
