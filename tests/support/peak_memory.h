// How much the process's peak resident memory grew over a piece of work, and sparse files that
// are large to a reader but cost no disk.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

class PeakMemory {
public:
    // Resets the peak to the present, where the kernel allows it, so that an earlier test's
    // larger peak cannot hide growth; else the growth counts from the peak so far.
    PeakMemory()
    {
        FILE *f = fopen("/proc/self/clear_refs", "w");
        bool reset = f && fputs("5", f) >= 0;
        if (f)
            reset = fclose(f) == 0 && reset;
        start_ = Field(reset ? "VmRSS:" : "VmHWM:");
    }
    // Kilobytes the peak rose by since construction; -1 when the kernel does not say.
    long GrowthKb() const
    {
        long peak = Field("VmHWM:");
        return peak < 0 || start_ < 0 ? -1 : peak - start_;
    }

private:
    static long Field(const char *name)
    {
        FILE *f = fopen("/proc/self/status", "r");
        if (!f)
            return -1;
        char line[256];
        long value = -1;
        while (fgets(line, sizeof(line), f))
            if (strncmp(line, name, strlen(name)) == 0)
                value = atol(line + strlen(name));
        fclose(f);
        return value;
    }
    long start_;
};

// A file of length bytes of zeros with no blocks behind them, its folders made first; false when
// it cannot be made.
inline bool WriteSparseFile(const std::string &path, long long length)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, (off_t)length) == 0;
    return close(fd) == 0 && ok;
}

// Bytes the process (0: this one) has read through read calls of any kind, cached or not
// (rchar of /proc/<pid>/io); -1 when the kernel does not say.
inline long long ProcessReadBytes(int pid = 0)
{
    std::string path = pid ? "/proc/" + std::to_string(pid) + "/io" : std::string("/proc/self/io");
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long long value = -1;
    while (fgets(line, sizeof(line), f))
        if (strncmp(line, "rchar:", 6) == 0)
            value = atoll(line + 6);
    fclose(f);
    return value;
}

// The descriptors this process holds open.
inline int OpenDescriptors()
{
    std::error_code ignored;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ignored), end; !ignored && it != end;
         it.increment(ignored))
        n++;
    return n;
}
