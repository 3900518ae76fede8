// Message boxes through SDL, only where a real display can show them.
#include "client/platform/sys_msgbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

int Sys_ShowBoxInChild(int (*show)(const SDL_MessageBoxData *, int *), const SDL_MessageBoxData *box, int *answer,
                       bool (*quitAsked)(void), bool *quit)
{
    *quit = false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return SDL_SetError("no pipe for the message box: %s", strerror(errno));
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        close(fds[0]);
        close(fds[1]);
        // A box in this process would be one no signal could end: the printed line serves.
        return SDL_SetError("no process for the message box: %s", strerror(error));
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        for (int sig : QUIT_SIGNALS)
            signal(sig, SIG_DFL);
        int result[2] = {-1, *answer};
        result[0] = show(box, &result[1]);
        char why[256];
        snprintf(why, sizeof(why), "%s", SDL_GetError());
        ssize_t written = write(fds[1], result, sizeof(result));
        written += write(fds[1], why, strlen(why));
        _exit(written > 0 ? 0 : 1);
    }
    setpgid(pid, pid);  // also here: the kill below may come before the child's own call
    close(fds[1]);
    std::string reply;
    for (;;) {
        if (quitAsked()) {
            close(fds[0]);
            EndChild(pid);
            *quit = true;
            return SDL_SetError("the message box was closed by a quit");
        }
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, BOX_POLL_MS) <= 0)
            continue;
        char buffer[512];
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n > 0) {
            reply.append(buffer, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // the end of the child's reply
    }
    close(fds[0]);
    EndChild(pid);
    int result[2];
    if (reply.size() < sizeof(result))
        return SDL_SetError("the message box ended without an answer");
    memcpy(result, reply.data(), sizeof(result));
    *answer = result[1];
    if (result[0] != 0)
        SDL_SetError("%s", reply.substr(sizeof(result)).c_str());
    return result[0];
}

// ---------------------------------------------------------------- the fatal error's box

static bool RealDisplay(void)
{
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "dummy") != 0 && strcmp(driver, "offscreen") != 0 &&
           SDL_GetNumVideoDisplays() > 0;
}

// Without a display there is nothing to show (0): the printed line is all there is.
static int ShowWhereADisplayIs(const SDL_MessageBoxData *box, int *answer)
{
    bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY") ? -1 : 0;
    int result = RealDisplay() ? SDL_ShowMessageBox(box, answer) : 0;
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
