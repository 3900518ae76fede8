// A thread for the crash report's capture to look at: it blocks every signal or none, names
// itself if asked, and idles until it is destroyed. Header-only: the benchmarks use it too.
#pragma once
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/platform/sys_crash.h"

class CaptureTarget {
public:
    explicit CaptureTarget(bool blocks, const char *name = nullptr)
    {
        thread_ = std::thread([this, blocks, name] {
            if (name)
                pthread_setname_np(pthread_self(), name);
            if (blocks) {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
            }
            tid_.store(Sys_ThreadId());
            while (!end_.load())
                usleep(1000);
        });
        while (!tid_.load())
            usleep(100);
    }
    ~CaptureTarget()
    {
        end_.store(true);
        thread_.join();
    }
    CaptureTarget(const CaptureTarget &) = delete;
    CaptureTarget &operator=(const CaptureTarget &) = delete;
    int tid() const { return tid_.load(); }

private:
    std::atomic<int> tid_{0};
    std::atomic<bool> end_{false};
    std::thread thread_;
};
