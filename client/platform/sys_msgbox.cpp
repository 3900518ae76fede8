// Message boxes through SDL, only where a real display can show them.
#include "client/platform/sys_msgbox.h"
#include "client/platform/vid.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/platform/sys.h"

static const int BOX_POLL_MS = 20;
static const int QUIT_SIGNALS[Sys_DialogSignals::COUNT] = {SIGINT, SIGTERM, SIGHUP};

// ---------------------------------------------------------------- quitting while a box is up

static volatile sig_atomic_t dialogSignal;

static void DialogSignal(int sig) { dialogSignal = sig; }

bool Sys_DialogSignalled(void) { return dialogSignal != 0; }

Sys_DialogSignals::Sys_DialogSignals()
{
    dialogSignal = 0;
    for (int i = 0; i < COUNT; i++) {
        if (sigaction(QUIT_SIGNALS[i], nullptr, &old[i]) != 0 || old[i].sa_handler == SIG_IGN)
            continue;  // nohup: the user asked to ignore it
        struct sigaction sa = {};
        sa.sa_handler = DialogSignal;
        sigemptyset(&sa.sa_mask);
        caught[i] = sigaction(QUIT_SIGNALS[i], &sa, nullptr) == 0;
    }
}

Sys_DialogSignals::~Sys_DialogSignals()
{
    for (int i = 0; i < COUNT; i++)
        if (caught[i])
            sigaction(QUIT_SIGNALS[i], &old[i], nullptr);
}

// ---------------------------------------------------------------- the box in a child

// What the box's child hands back. Shared memory, not a pipe: SDL's X11 box forks once more, and
// that process would hold a pipe's write end (and the program's read) open after the child died.
struct BoxReply {
    int done;
    int result;
    int answer;
    char why[256];
};

// The box's child's status when one of the processes drawing its box was closed by force.
static const int BOX_CLOSED_BY_FORCE = 3;

// A process ended by a signal someone sent it (a force quit, kill), not by its own crash.
static bool KilledFromOutside(int code, int sig)
{
    if (code != CLD_KILLED && code != CLD_DUMPED)
        return false;
    for (int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        if (sig == crash)
            return false;
    return true;
}

// Ends the box's child and whatever it left in its process group. The child stays a zombie
// (so its id is not taken again) until the group is gone.
static void EndChild(pid_t pid)
{
    siginfo_t info;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// True once the child has ended (it stays a zombie for EndChild); *info says how.
static bool ChildEnded(pid_t pid, siginfo_t *info)
{
    *info = {};
    if (waitid(P_PID, (id_t)pid, info, WEXITED | WNOHANG | WNOWAIT) == 0)
        return info->si_pid == pid;
    return errno != EINTR;  // ECHILD: reaped elsewhere, gone all the same
}

int Sys_ShowBoxInChild(int (*show)(const SDL_MessageBoxData *, int *), const SDL_MessageBoxData *box, int *answer,
                       bool (*quitAsked)(void), bool *quit)
{
    *quit = false;
    void *shared = mmap(nullptr, sizeof(BoxReply), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return SDL_SetError("no memory for the message box's answer: %s", strerror(errno));
    BoxReply *reply = (BoxReply *)shared;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        munmap(shared, sizeof(BoxReply));
        // A box in this process would be one no signal could end: the printed line serves.
        return SDL_SetError("no process for the message box: %s", strerror(error));
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        sigset_t quit;
        sigemptyset(&quit);
        for (int sig : QUIT_SIGNALS) {
            signal(sig, SIG_DFL);
            sigaddset(&quit, sig);
        }
        sigprocmask(SIG_UNBLOCK, &quit, nullptr);  // forked from a helper thread, it held them back
        // SDL's video start would catch SIGINT and SIGTERM again, as quit events no box reads.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        Window_LeaveLossToXlib();
        reply->answer = *answer;
        reply->result = show(box, &reply->answer);
        snprintf(reply->why, sizeof(reply->why), "%s", SDL_GetError());
        reply->done = 1;
        _exit(0);
    }
    setpgid(pid, pid);  // also here: the kill below may come before the child's own call
    // The child itself is watched, not what it holds open: a box whose process was killed ends
    // here too, and EndChild takes what it left behind.
    siginfo_t info;
    while (!ChildEnded(pid, &info)) {
        if (quitAsked()) {
            EndChild(pid);
            munmap(shared, sizeof(BoxReply));
            *quit = true;
            return SDL_SetError("the message box was closed by a quit");
        }
        poll(nullptr, 0, BOX_POLL_MS);
    }
    EndChild(pid);
    BoxReply got = *reply;
    munmap(shared, sizeof(BoxReply));
    // A box closed by force counts as closed: no other box may follow it.
    if (!got.done && ((info.si_code == CLD_EXITED && info.si_status == BOX_CLOSED_BY_FORCE) ||
                      KilledFromOutside(info.si_code, info.si_status))) {
        *answer = -1;
        return 0;
    }
    if (!got.done) {
        if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
            return SDL_SetError("the message box's process was ended by signal %d (%s)", info.si_status,
                                strsignal(info.si_status));
        return SDL_SetError("the message box ended without an answer");
    }
    *answer = got.answer;
    if (got.result != 0)
        SDL_SetError("%s", got.why);
    return got.result;
}

// ---------------------------------------------------------------- the fatal error's box

static bool RealDisplay(void)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "dummy") != 0 && strcmp(driver, "offscreen") != 0 &&
           SDL_GetNumVideoDisplays() > 0;
}

// In the box's child: SDL runs its box in processes of its own, on X11 first its own drawer, which
// answers with status 0 (also when it could not draw), then zenity. Whichever showed, when it is
// closed by force (killed, or SDL's drawer ended by Xlib as its window's connection was killed),
// SDL would go on to the next one: the child ends at once instead, the box counted as closed.
static volatile sig_atomic_t drawersEnded, ownDrawerFirst;

static void DrawerEnded(int, siginfo_t *info, void *)
{
    bool ownDrawer = !drawersEnded && ownDrawerFirst;
    drawersEnded = 1;
    if (KilledFromOutside(info->si_code, info->si_status) ||
        (ownDrawer && info->si_code == CLD_EXITED && info->si_status != 0))
        _exit(BOX_CLOSED_BY_FORCE);
}

int Sys_ShowSdlBox(const SDL_MessageBoxData *box, int *answer)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    drawersEnded = 0;
    ownDrawerFirst = driver && !strcmp(driver, "x11");
    struct sigaction sa = {}, old;
    sa.sa_sigaction = DrawerEnded;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, &old);
    int result = SDL_ShowMessageBox(box, answer);
    sigaction(SIGCHLD, &old, nullptr);
    return result;
}

// zenity is kept off SDL's path for the fatal box, and offered only when SDL's own box could not
// show at all (a server without the fonts it draws with).
static int ShowOnX11(const SDL_MessageBoxData *box, int *answer)
{
    const char *was = getenv("PATH");
    std::string path = was ? was : "";
    setenv("PATH", "/dev/null", 1);  // no program is found there
    int result = Sys_ShowSdlBox(box, answer);
    if (was)
        setenv("PATH", path.c_str(), 1);
    else
        unsetenv("PATH");
    return result == 0 ? 0 : Sys_ShowSdlBox(box, answer);
}

// Without a display there is nothing to show (0): the printed line is all there is.
static int ShowWhereADisplayIs(const SDL_MessageBoxData *box, int *answer)
{
    bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY") ? -1 : 0;
    const char *driver = SDL_GetCurrentVideoDriver();
    int result = !RealDisplay()                      ? 0
                 : driver && !strcmp(driver, "x11") ? ShowOnX11(box, answer)
                                                     : SDL_ShowMessageBox(box, answer);
    if (!started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return result;
}

static bool FatalQuitAsked(void) { return Sys_DialogSignalled() || Sys_QuitSignalled(); }

void Sys_MessageBox(const char *title, const char *text)
{
    static const SDL_MessageBoxButtonData ok[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"}};
    SDL_MessageBoxData box = {};
    box.flags = SDL_MESSAGEBOX_ERROR;
    box.title = title;
    box.message = text;
    box.numbuttons = 1;
    box.buttons = ok;
    Sys_DialogSignals signals;
    int answer = 0;
    bool quit = false;
    if (Sys_ShowBoxInChild(ShowWhereADisplayIs, &box, &answer, FatalQuitAsked, &quit) != 0 && !quit)
        fprintf(stderr, "no message box: %s\n", SDL_GetError());
    if (quit)
        _exit(1);  // the fatal error's status: its shutdown has run
}
