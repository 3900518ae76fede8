// The X connections under SDL's window. A window destroyed by the window system makes the next
// drawing call fail with an error about it, and a connection that ends (the program's client
// killed, the X server gone) is an I/O error: Xlib's own handlers end the program for both, with
// status 1 and no word to the server the player is on. Here both are noted and the program goes
// on until the next event pump, which takes the road "quit" takes.
#include "client/platform/vid.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "core/platform/sys_crash.h"

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

typedef int (*ErrorHandler)(Display *, XErrorEvent *);
typedef int (*IOErrorHandler)(Display *);
typedef void (*IOErrorExitHandler)(Display *, void *);
typedef int (*AfterFunction)(Display *);

// Found in the X library through its handle, so that the program links no X library of its own
// and the names it exports itself lead back to the library's.
struct XApi {
    ErrorHandler (*set_error)(ErrorHandler) = nullptr;
    IOErrorHandler (*set_io_error)(IOErrorHandler) = nullptr;
    void (*set_io_exit)(Display *, IOErrorExitHandler, void *) = nullptr;  // libX11 1.7 and later
    Status (*get_attributes)(Display *, Window, XWindowAttributes *) = nullptr;
    int (*sync)(Display *, Bool) = nullptr;
    int (*put_back)(Display *, XEvent *) = nullptr;
    AfterFunction (*synchronize)(Display *, Bool) = nullptr;
    int (*connection_number)(Display *) = nullptr;
} x;

ErrorHandler previous_error;
Display *watched_window_display;
XID watched_window;
volatile sig_atomic_t lost = WINDOW_LOSS_NONE;
int system_work;  // the video layer's work under way (nested), on work_thread
pthread_t work_thread;
void (*loss_ending)(void);

template <typename T> void Find(void *lib, const char *name, T &fn)
{
    fn = reinterpret_cast<T>(dlsym(lib, name));
}

// The library is loaded by whoever calls into it (SDL, its message box): looked up once then.
bool FindLibrary(void)
{
    static const bool found = [] {
        void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            return false;
        Find(lib, "XSetErrorHandler", x.set_error);
        Find(lib, "XSetIOErrorHandler", x.set_io_error);
        Find(lib, "XSetIOErrorExitHandler", x.set_io_exit);
        Find(lib, "XGetWindowAttributes", x.get_attributes);
        Find(lib, "XSync", x.sync);
        Find(lib, "XPutBackEvent", x.put_back);
        Find(lib, "XSynchronize", x.synchronize);
        Find(lib, "XConnectionNumber", x.connection_number);
        dlclose(lib);  // its users keep it loaded
        return x.set_error != nullptr;
    }();
    return found;
}

int OnError(Display *display, XErrorEvent *error)
{
    // Once the window is gone, the errors its drawing leaves behind are part of leaving.
    if (lost)
        return 0;
    if (watched_window && error->resourceid == watched_window &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        lost = WINDOW_LOSS_DESTROYED;
        return 0;
    }
    return previous_error ? previous_error(display, error) : 0;
}

// Any connection's loss is the display's: all of them lead to the one server. Only noted, in
// whatever thread met it.
int OnIOError(Display *)
{
    lost = WINDOW_LOSS_DISPLAY;
    return 0;
}

// Returning lets Xlib return to its caller with the connection marked dead; every later call on
// it does nothing. Xlib calls it after whichever I/O handler is in place. In the middle of the
// video layer's work it does not return: SDL and the GL driver would go on with what the dead
// connection answered (nothing, or a request buffer of null) and crash.
void OnIOErrorExit(Display *, void *)
{
    lost = WINDOW_LOSS_DISPLAY;
    if (system_work > 0 && loss_ending && pthread_equal(pthread_self(), work_thread))
        loss_ending();
}

bool unguarded;  // a message box's process: Xlib's own ending is its answer

// The program's connections to the X server, by their sockets: the libraries that talk to the
// server through XCB (the GL driver) never tell Xlib of a failed answer, and go on with the
// nothing it holds; the socket tells of the server's end whoever reads it. A socket is known by
// its file too, as its number may be another file's once SDL has closed the connection.
const int CONNECTIONS_MAX = 8;
struct Connection {
    int fd;
    dev_t dev;
    ino_t ino;
};
Connection connections[CONNECTIONS_MAX];
volatile sig_atomic_t connection_count;
pthread_t main_thread;

void NoteConnection(Display *display)
{
    struct stat st;
    int fd = x.connection_number ? x.connection_number(display) : -1;
    if (fd < 0 || fstat(fd, &st) != 0 || connection_count >= CONNECTIONS_MAX)
        return;
    for (int i = 0; i < connection_count; i++)
        if (connections[i].fd == fd) {
            connections[i].dev = st.st_dev;
            connections[i].ino = st.st_ino;
            return;
        }
    connections[connection_count] = {fd, st.st_dev, st.st_ino};
    connection_count = connection_count + 1;
}

// Whether the X server has gone: noted already, or a connection's socket hung up (async-signal-safe).
bool DisplayGone(void)
{
    if (lost == WINDOW_LOSS_DISPLAY)
        return true;
    for (int i = 0; i < connection_count; i++) {
        const Connection &c = connections[i];
        struct stat st;
        if (fstat(c.fd, &st) != 0 || st.st_dev != c.dev || st.st_ino != c.ino)
            continue;  // closed by its owner, and perhaps the number of another file now
        pollfd p = {c.fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
            return true;
    }
    return false;
}

const int OTHER_THREAD_WAIT_MS = 2000;

// A fault in a library that met the lost display: the thread goes no further, and the program
// ends as on any display lost. The main thread takes the road itself; another one leaves it to
// the main thread, which meets the loss at its next look at the display, and takes it only if
// that never comes (the main thread waiting on it, say).
[[noreturn]] void LeaveForLostDisplay(void)
{
    lost = WINDOW_LOSS_DISPLAY;
    if (!pthread_equal(pthread_self(), main_thread))
        for (int waited = 0; waited < OTHER_THREAD_WAIT_MS; waited += 10)
            poll(nullptr, 0, 10);
    if (loss_ending)
        loss_ending();
    fflush(stdout);  // an ending under way elsewhere has written what it could
    fflush(stderr);
    _exit(0);
}

// Without an exit handler that returns, Xlib ends the program after any I/O handler.
void GuardConnection(Display *display)
{
    if (unguarded || !display || !FindLibrary() || !x.set_io_exit)
        return;
    if (x.set_io_error)
        x.set_io_error(OnIOError);
    x.set_io_exit(display, OnIOErrorExit, nullptr);
    NoteConnection(display);
}

}  // namespace

// Xlib's XOpenDisplay sets the new connection's exit handler to its own, which ends the program,
// and calls this name before its first question to the server; the program exports it
// (cmake/Programs.cmake), so the call comes here first. Every connection made in the program
// (SDL's two, a message box's) is guarded from its first moment, whoever loaded the library.
extern "C" int (*XSynchronize(Display *display, Bool onoff))(Display *)
{
    GuardConnection(display);
    return FindLibrary() && x.synchronize ? x.synchronize(display, onoff) : nullptr;
}

void Window_WatchSystem(SDL_Window *window)
{
    watched_window = 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !FindLibrary())
        return;
    ErrorHandler before = x.set_error(OnError);
    if (before != OnError)
        previous_error = before;
    GuardConnection(info.info.x11.display);  // already guarded, unless the library was reached otherwise
    watched_window = info.info.x11.window;
    watched_window_display = info.info.x11.display;
}

void Window_ProbeSystem(void)
{
    XWindowAttributes attributes;
    if (watched_window && !lost && x.get_attributes)
        x.get_attributes(watched_window_display, watched_window, &attributes);
}

void Window_UnwatchSystem(void) { watched_window = 0; }

void Window_LeaveLossToXlib(void)
{
    unguarded = true;
    if (FindLibrary() && x.set_io_error)
        x.set_io_error(nullptr);  // Xlib's own again
}

void Window_BeginSystemWork(void)
{
    if (system_work++ == 0)
        work_thread = pthread_self();
}

void Window_EndSystemWork(void) { system_work--; }

void Window_SetLossEnding(void (*end)(void))
{
    loss_ending = end;
    main_thread = pthread_self();
    Sys_CrashSetFaultRoad(DisplayGone, LeaveForLostDisplay, "A fault with the display gone, taken for its loss");
}

// SDL hides a window it believes shown before it destroys it, and then waits for the server's
// UnmapNotify; what it believes comes from asking after the window, which for a destroyed one
// reads nothing (a window once minimised and restored is believed shown). A destroyed window
// sends no such event, so it is queued here for SDL to find; a queue SDL never reads again is
// dropped with the connection.
void Window_AnswerGoneWindow(void)
{
    if (lost != WINDOW_LOSS_DESTROYED || !watched_window || !x.put_back)
        return;
    XEvent event = {};
    event.xunmap.type = UnmapNotify;
    event.xunmap.display = watched_window_display;
    event.xunmap.event = watched_window;
    event.xunmap.window = watched_window;
    x.put_back(watched_window_display, &event);
}

void Window_SyncSystem(void)
{
    if (watched_window_display && lost != WINDOW_LOSS_DISPLAY && x.sync)
        x.sync(watched_window_display, False);
}

WindowLoss Window_SystemLoss(void) { return (WindowLoss)lost; }

// The software GL driver asks the X server for the window's size at the first drawing after each
// swap and takes the answer without looking at the status: when the question fails (the window
// destroyed since the frame asked after it, the X server gone) it draws into a buffer of whatever
// size its stack held, and its threads write out of bounds. The program exports this name
// (cmake/Programs.cmake), so the driver's call comes here: a failed question answers a window of
// one pixel, which the frame then dropped never shows. Nothing is held around the driver's work,
// so a stopped program never stops the rest of the desktop.
extern "C" Status XGetGeometry(Display *display, Drawable drawable, Window *root, int *x, int *y,
                               unsigned int *width, unsigned int *height, unsigned int *border,
                               unsigned int *depth)
{
    using Fn = Status (*)(Display *, Drawable, Window *, int *, int *, unsigned int *, unsigned int *,
                          unsigned int *, unsigned int *);
    // The X library's own, found through its handle: SDL loads it privately, out of this
    // program's reach by RTLD_NEXT, and a caller of this function has it loaded.
    static const Fn library_own = [] {
        Fn fn = nullptr;
        if (void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
            fn = reinterpret_cast<Fn>(dlsym(lib, "XGetGeometry"));
            dlclose(lib);
        }
        return fn;
    }();
    Status status = library_own ? library_own(display, drawable, root, x, y, width, height, border, depth) : 0;
    if (!status) {
        *root = 0;
        *x = *y = 0;
        *width = *height = 1;
        *border = *depth = 0;
    }
    return status;
}

#else

void Window_WatchSystem(SDL_Window *) {}
void Window_ProbeSystem(void) {}
void Window_UnwatchSystem(void) {}
void Window_LeaveLossToXlib(void) {}
void Window_BeginSystemWork(void) {}
void Window_EndSystemWork(void) {}
void Window_SetLossEnding(void (*)(void)) {}
void Window_AnswerGoneWindow(void) {}
void Window_SyncSystem(void) {}
WindowLoss Window_SystemLoss(void) { return WINDOW_LOSS_NONE; }

#endif
