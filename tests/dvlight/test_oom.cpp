// dvlight out of memory: an allocation that fails in a worker of a parallel phase ends the run with
// status 1 and its one line, never a crash, while the other workers still read the tool's state.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

#include "lt_fixture.h"

// This program's own allocation functions, so that a test can make every allocation of a thread other
// than the main one fail, as the system would when memory runs out.
static std::atomic<bool> failWorkers{false};

static void *Allocate(size_t n)
{
    for (;;) {
        void *p = failWorkers && gettid() != getpid() ? nullptr : malloc(n ? n : 1);
        if (p)
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

static void *AllocateNoThrow(size_t n) noexcept
{
    try {
        return Allocate(n);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new(size_t n) { return Allocate(n); }
void *operator new[](size_t n) { return Allocate(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return AllocateNoThrow(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return AllocateNoThrow(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

namespace {

struct Outcome {
    bool exited;
    int status;
    std::string err;  // standard error
};

// Runs the tool's entry in a child process (this process starts no threads of its own), in the folder.
Outcome RunEntry(std::vector<std::string> args, const std::string &cwd, bool failWorkerAllocations)
{
    args.insert(args.begin(), "dvlight");
    std::string errPath = cwd + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_WRONLY);
        if (err < 0 || null < 0 || dup2(err, 2) < 0 || dup2(null, 1) < 0 || chdir(cwd.c_str()) != 0)
            _exit(100);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        failWorkers = failWorkerAllocations;
        int status = LT_Main((int)argv.size(), argv.data());
        _exit(101 + status);  // the run ended normally: no allocation failed
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(ws), WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws), text.str()};
}

std::string LitMap()
{
    bsp::LitSpec spec = bsp::LitRoom();
    spec.lights.push_back({{128, 128, 100}, {1, 1, 1}, 300, 1});
    spec.fill = {90, 80, 70};
    return bsp::BuildLit(spec);
}

TEST(DvlightOom, WorkerAllocationFailureEndsTheRun)
{
    TempTree tree("dvl");
    tree.WriteFile("room.bsp", LitMap());
    Outcome r = RunEntry({"-map", "room.bsp", "-out", "room.dvl", "-threads", "4", "-sky", "4", "-bounce", "4"},
                         tree.root(), true);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out of memory\n");
}

TEST(DvlightOom, FinalPassBeyondMemoryEndsTheRun)
{
    // A luxel size this small asks every face for more texels than a machine holds, in every worker
    // at once: one line, status 1.
    TempTree tree("dvl");
    tree.WriteFile("room.bsp", LitMap());
    Outcome r = RunEntry({"-map", "room.bsp", "-debug", "d", "-threads", "4", "-sky", "4", "-bounce", "4", "-ls",
                          "0.000001"},
                         tree.root(), false);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "out of memory\n");
}

}  // namespace
