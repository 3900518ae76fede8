// Reads the crash dump format written by the crash handler.
#include "support/crash_dump.h"

#include <cstring>

CrashDump ReadCrashDump(const std::string &d)
{
    CrashDump out;
    size_t at = 8;
    // Copies n bytes and moves on only if that many are left; a failed take leaves the position
    // alone.
    auto take = [&](void *v, size_t n) {
        if (at + n > d.size())
            return false;
        memcpy(v, d.data() + at, n);
        at += n;
        return true;
    };
    uint32_t threads;
    // The fields are read in file order by the chain of tests. The register count is bounded here,
    // before it sizes a vector below.
    if (d.compare(0, 8, "DVDUMP1\n") || !take(&out.pointer, 4) || !take(&out.code, 4) || !take(&out.signo, 4) ||
        !take(&out.address, 8) || !take(&out.thread, 4) || !take(&out.regs, 4) || !take(&threads, 4) ||
        out.regs < 9 || out.regs > 64)
        return out;
    for (uint32_t t = 0; t < threads; t++) {
        CrashDumpThread th = {};
        std::vector<uint64_t> regs(out.regs);
        if (!take(&th.tid, 4) || !take(&th.flags, 4) || !take(regs.data(), 8 * regs.size()) || !take(&th.sp, 8) ||
            !take(&th.stack_len, 4) || at + th.stack_len > d.size())
            return out;
        // The last register of each thread's set is its pc.
        th.pc = regs.back();
        // The stack bytes are skipped, not kept; their length was checked against the file above.
        at += th.stack_len;
        out.threads.push_back(th);
    }
    if (!take(&out.modules, 4))
        return out;
    for (uint32_t i = 0; i < out.modules; i++) {
        uint64_t word;
        uint16_t len;
        // The three words overwrite each other because only the position matters here.
        if (!take(&word, 8) || !take(&word, 8) || !take(&word, 8) || !take(&len, 2) || at + len > d.size())
            return out;
        at += len;
    }
    // Bytes left over after the last module make the dump not ok.
    out.ok = at == d.size();
    return out;
}
