// How long the calling thread has waited for a processor: on a machine busy with other work that
// wait is the machine's, so a timing less it is the timed code's own. Header-only: the
// benchmarks use it too.
#pragma once
#include <cstdio>

// Microseconds this thread has waited for a processor so far (0 where the kernel does not say).
inline double WaitedForProcessorUs(void)
{
    long long ran = 0, waited = 0;
    FILE *f = fopen("/proc/thread-self/schedstat", "r");
    if (f) {
        if (fscanf(f, "%lld %lld", &ran, &waited) != 2)
            waited = 0;
        fclose(f);
    }
    return (double)waited / 1000;
}
