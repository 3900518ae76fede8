// The X connection under SDL's window. A window destroyed by the window system makes the next
// drawing call fail with an error about it, and a connection that ends (the program's client
// killed, the X server gone) is an I/O error: Xlib's own handlers end the program for both, with
// status 1 and no word to the server the player is on. Here both are noted and the program goes
// on until the next event pump, which takes the road "quit" takes.
#include "client/platform/vid.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <dlfcn.h>

#include <csignal>

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

typedef int (*ErrorHandler)(Display *, XErrorEvent *);
typedef int (*IOErrorHandler)(Display *);
typedef void (*IOErrorExitHandler)(Display *, void *);

// Looked up in the libX11 SDL loaded, so that the program links no X library of its own.
struct XApi {
    ErrorHandler (*set_error)(ErrorHandler) = nullptr;
    IOErrorHandler (*set_io_error)(IOErrorHandler) = nullptr;
    void (*set_io_exit)(Display *, IOErrorExitHandler, void *) = nullptr;  // libX11 1.7 and later
    Status (*get_attributes)(Display *, Window, XWindowAttributes *) = nullptr;
    int (*sync)(Display *, Bool) = nullptr;
    int (*put_back)(Display *, XEvent *) = nullptr;
    int (*grab)(Display *) = nullptr;
    int (*ungrab)(Display *) = nullptr;
    int (*flush)(Display *) = nullptr;
} x;

ErrorHandler previous_error;
Display *watched_display;  // the connection whose loss is caught
Display *watched_window_display;
XID watched_window;
volatile sig_atomic_t lost = WINDOW_LOSS_NONE;
bool held;  // the server is grabbed for a frame's start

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

// Called with the display locked: only notes the loss.
int OnIOError(Display *)
{
    lost = WINDOW_LOSS_DISPLAY;
    return 0;
}

// Returning lets Xlib return to its caller with the connection marked dead; every later call on
// it does nothing.
void OnIOErrorExit(Display *, void *) {}

template <typename T> void Find(void *lib, const char *name, T &fn)
{
    fn = reinterpret_cast<T>(dlsym(lib, name));
}

}  // namespace

void Window_WatchSystem(SDL_Window *window)
{
    watched_window = 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    if (!x.set_error) {
        void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            return;
        Find(lib, "XSetErrorHandler", x.set_error);
        Find(lib, "XSetIOErrorHandler", x.set_io_error);
        Find(lib, "XSetIOErrorExitHandler", x.set_io_exit);
        Find(lib, "XGetWindowAttributes", x.get_attributes);
        Find(lib, "XSync", x.sync);
        Find(lib, "XPutBackEvent", x.put_back);
        Find(lib, "XGrabServer", x.grab);
        Find(lib, "XUngrabServer", x.ungrab);
        Find(lib, "XFlush", x.flush);
        dlclose(lib);  // SDL keeps it loaded
        if (!x.set_error)
            return;
    }
    ErrorHandler before = x.set_error(OnError);
    if (before != OnError)
        previous_error = before;
    // Without an exit handler that may return, Xlib ends the program after any I/O handler.
    if (x.set_io_error && x.set_io_exit && info.info.x11.display != watched_display) {
        x.set_io_error(OnIOError);
        x.set_io_exit(info.info.x11.display, OnIOErrorExit, nullptr);
        watched_display = info.info.x11.display;
    }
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

// The software GL driver reads the window's size from the X server at the first drawing after
// each swap and takes a failed read (a window destroyed a moment before) as a size of whatever
// its stack held; its threads then draw out of bounds. With the server held, no other client's
// destroy or kill runs between the question asked here and the driver's read.
bool Window_HoldSystem(void)
{
    held = watched_window && !lost && x.grab && x.ungrab && x.flush;
    if (held)
        x.grab(watched_window_display);
    Window_ProbeSystem();
    return !lost;
}

void Window_ReleaseSystem(void)
{
    if (!held)
        return;
    held = false;
    if (lost != WINDOW_LOSS_DISPLAY) {
        x.ungrab(watched_window_display);
        x.flush(watched_window_display);
    }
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

// The software GL driver asks the X server for the window's size before it draws and takes the
// answer without looking at the status: when the question fails (the X server went away, which
// no hold can prevent) it draws into a buffer of whatever size its stack held, and its threads
// write out of bounds. The program exports this name (cmake/Programs.cmake), so the driver's
// call comes here: a failed question answers a window of one pixel, which the frame then dropped
// never shows.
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
bool Window_HoldSystem(void) { return true; }
void Window_ReleaseSystem(void) {}
void Window_AnswerGoneWindow(void) {}
void Window_SyncSystem(void) {}
WindowLoss Window_SystemLoss(void) { return WINDOW_LOSS_NONE; }

#endif
