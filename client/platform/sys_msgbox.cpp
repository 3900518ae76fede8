// Message boxes through SDL, only where a real display can show them.
#include "client/platform/sys_msgbox.h"

#include <SDL.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool RealDisplay(void)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "dummy") != 0 && strcmp(driver, "offscreen") != 0 &&
           SDL_GetNumVideoDisplays() > 0;
}

// Without a display the printed line is all there is; a box that should have shown says why not.
static void ShowHere(const char *title, const char *text)
{
    bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY"))
            fprintf(stderr, "no message box: %s\n", SDL_GetError());
        return;
    }
    if (RealDisplay() && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) != 0)
        fprintf(stderr, "no message box: %s\n", SDL_GetError());
    if (!started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---------------------------------------------------------------- the box in a child

static const int QUIT_SIGNAL_COUNT = 3;
static const int QUIT_SIGNALS[QUIT_SIGNAL_COUNT] = {SIGINT, SIGTERM, SIGHUP};

static volatile sig_atomic_t box_child;

// SDL's box waits in an event loop no signal reaches, on X11 in a process it forks itself, and
// nobody may be there to press OK: a quit signal closes the box and whatever it started (its
// process group), and the program ends with the fatal error's status.
static void EndWithBox(int)
{
    pid_t pid = box_child;
    if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    _exit(1);
}

void Sys_MessageBox(const char *title, const char *text)
{
    sigset_t quit, old_mask;
    sigemptyset(&quit);
    for (int sig : QUIT_SIGNALS)
        sigaddset(&quit, sig);
    // Blocked until the child's process group and the handlers stand, so that no signal
    // falls between them.
    sigprocmask(SIG_BLOCK, &quit, &old_mask);
    struct sigaction old[QUIT_SIGNAL_COUNT];
    bool caught[QUIT_SIGNAL_COUNT] = {};
    for (int i = 0; i < QUIT_SIGNAL_COUNT; i++) {
        if (sigaction(QUIT_SIGNALS[i], nullptr, &old[i]) != 0 || old[i].sa_handler == SIG_IGN)
            continue;  // nohup: the user asked to ignore it
        struct sigaction sa = {};
        sa.sa_handler = EndWithBox;
        sigemptyset(&sa.sa_mask);
        caught[i] = sigaction(QUIT_SIGNALS[i], &sa, nullptr) == 0;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        for (int sig : QUIT_SIGNALS)
            signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        ShowHere(title, text);
        _exit(0);
    }
    if (pid < 0) {
        for (int i = 0; i < QUIT_SIGNAL_COUNT; i++)
            if (caught[i])
                sigaction(QUIT_SIGNALS[i], &old[i], nullptr);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        return;  // the printed line is all there is: a box no signal could end is worse
    }
    setpgid(pid, pid);  // also here: a signal may come before the child's own call
    box_child = pid;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    // The box closed: its child stays a zombie (so its id is not taken again) until whatever
    // the box left behind in its group is gone.
    siginfo_t info;
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    box_child = 0;
    for (int i = 0; i < QUIT_SIGNAL_COUNT; i++)
        if (caught[i])
            sigaction(QUIT_SIGNALS[i], &old[i], nullptr);
}
