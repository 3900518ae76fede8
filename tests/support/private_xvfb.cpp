#include "support/private_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/process.h"
#include "support/scoped_env.h"
#include "support/x_windows.h"

#if defined(__SANITIZE_ADDRESS__)
static int ThreadCount(void)
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        n++;
    return n;
}
#endif

void LeakCheckOnceThreadsEnd(void)
{
#if defined(__SANITIZE_ADDRESS__)
    int now = ThreadCount();
    for (int waited = 0; now > 1; waited += 20, now = ThreadCount()) {
        if (waited >= 120000) {
            printf("leak check with %d threads still running\n", now);
            break;
        }
        usleep(20000);
    }
    __lsan_do_leak_check();
#endif
}

// As the tests' own environment has it (tests/CMakeLists.txt).
std::string SystemLeakSuppressions(void) { return DV_LEAK_OPTIONS; }

std::string BoxFontPath(const std::string &folder, bool cyrillic)
{
    const char *font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::create_symlink(font, folder + "/DejaVuSans.ttf", ec);
    if (ec || !std::filesystem::exists(font))
        return "";
    std::string name = "DejaVuSans.ttf -misc-dejavu sans-medium-r-normal--0-0-0-0-p-0-";
    std::string list = std::string(cyrillic ? "2" : "1") + "\n" + name + "iso8859-1\n";
    if (cyrillic)
        list += name + "iso8859-5\n";
    for (const char *file : {"/fonts.dir", "/fonts.scale"})
        std::ofstream(folder + file) << list;
    return folder + ",built-ins";
}

PrivateXvfb::~PrivateXvfb() { Stop(); }

void PrivateXvfb::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);  // it removes its lock file and socket as it goes
        bool ended = false;
        for (int waited = 0; !ended && waited < 10000; waited += 20) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended)
                usleep(20000);
        }
        if (!ended) {
            printf("PrivateXvfb: the server on :%d did not end on SIGTERM; killed\n", display_);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            RemoveXServerLeftovers(display_, pid_);
        }
    }
    pid_ = -1;
}

std::string PrivateXvfb::Start(const std::string &screen, const std::vector<std::string> &extra)
{
    // The number is drawn at random from a range nothing else picks (-displayfd alone takes the
    // lowest free one): a server on the lowest numbers that ends frees its number before it removes
    // its socket file, and one started on that number in the moment loses its socket to it. A
    // number that is taken (the server ends without naming it) is drawn again.
    static std::random_device entropy;
    std::string number;
    for (int tries = 0; number.empty() && tries < 8; tries++) {
        int fds[2];
        if (pipe(fds) != 0)
            return "";
        const std::string chosen = ":" + std::to_string(31000 + (int)(entropy() % 30000));
        pid_t test = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            EndWithTest(SIGTERM, test);  // it removes its socket and lock as it goes
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            std::string fd = std::to_string(fds[1]);
            // -noreset: without it the server starts over whenever its last client leaves (the look
            // below that it takes connections, SDL's probe of the display before it opens it, a box
            // that ended) and drops a client connecting in those milliseconds.
            std::vector<const char *> argv = {"Xvfb", chosen.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                                              screen.c_str(), "-nolisten", "tcp", "-noreset"};
            for (const std::string &a : extra)
                argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execvp("Xvfb", const_cast<char *const *>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        pollfd wait{fds[0], POLLIN, 0};
        while (pid_ > 0 && poll(&wait, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty() && pid_ > 0) {
            // It ended without a number (another server holds this one), or named none in time.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    if (number.empty())
        return "";
    display_ = atoi(number.c_str());
    // The number can come before the server takes connections: a client started at once may
    // be refused. Wait (generously: a loaded machine) until its socket answers.
    std::string path = "/tmp/.X11-unix/X" + number;
    for (int i = 0;; i++) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sun{};
        sun.sun_family = AF_UNIX;
        snprintf(sun.sun_path, sizeof(sun.sun_path), "%s", path.c_str());
        bool up = s >= 0 && connect(s, (sockaddr *)&sun, sizeof(sun)) == 0;
        if (s >= 0)
            close(s);
        if (up)
            break;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;  // it ended
        if (i == 1200 || pid_ < 0) {
            printf("PrivateXvfb: the server on :%s never took a connection\n", number.c_str());
            Stop();
            return "";
        }
        usleep(50000);
    }
    return ":" + number;
}

std::string StartBoxDisplay(PrivateXvfb &server, const std::string &fontFolder, bool cyrillic, std::string *missing)
{
    XWindows windows;
    if (!windows.Usable()) {
        *missing = "no X library";
        return "";
    }
    std::string fonts = BoxFontPath(fontFolder, cyrillic);
    if (fonts.empty()) {
        *missing = "no DejaVu Sans";
        return "";
    }
    std::string display = server.Start("800x600x24", {"-fp", fonts});
    if (display.empty()) {
        *missing = "Xvfb did not start";
        return "";
    }
    for (int waited = 0; waited < 30000 && !windows.Opens(display); waited += 50)
        usleep(50000);
    return display;
}

void SetBoxEnvironment(ScopedEnv &env, const std::string &display, const std::string &home)
{
    env.Set("DISPLAY", display.c_str());
    env.Set("SDL_VIDEODRIVER", "x11");
    env.Set("DRAVIK_NO_MSGBOX", nullptr);
    env.Set("LANG", "C.UTF-8");
    env.Set("ASAN_OPTIONS", "detect_leaks=0");
    env.Set("XDG_DATA_HOME", home.c_str());
}
