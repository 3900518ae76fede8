// The windows of an X display and keys pressed there, through libX11 and libXtst loaded at run time.
#include "support/x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include "support/dl_symbol.h"

namespace {

// Finds a window by its title on a given display and inspects it, changes it, photographs it or
// sends it keys, calling Xlib through pointers loaded at run time. Most operations go through
// WithWindow, which opens a connection, searches with FindWindow, hands the window to a callback
// and closes the connection again, so nothing but the function table outlives a call. Usable tells
// whether the pointers for that common path are there; methods needing more test those themselves.
// Errors from windows that vanish midway are swallowed by one handler, so failures show as return
// values.
struct TextProperty {  // XTextProperty
    unsigned char *value;
    unsigned long encoding;
    int format;
    unsigned long nitems;
};
// Displays are passed as void * and Xlib's windows, atoms, keysyms and times as unsigned long,
// which is the type beneath them in Xlib's headers.
typedef int (*QueryFn)(void *, unsigned long, unsigned long *, unsigned long *, unsigned long **, unsigned *);
typedef int (*ErrorFn)(void *, void *);

// A window listed by the tree may be gone when it is asked for its name or picture (a box that
// just closed): the call then fails and the walk goes on. Xlib's own handler would end the test.
int IgnoreError(void *, void *) { return 0; }

}  // namespace

struct XWindows::Api {
    // test is libXtst, needed for the motion and key pointers alone; the rest come from libX11.
    void *lib = nullptr, *test = nullptr;
    void *(*open)(const char *) = nullptr;
    int (*close)(void *) = nullptr;
    unsigned long (*root)(void *) = nullptr;
    QueryFn query = nullptr;
    int (*name)(void *, unsigned long, TextProperty *) = nullptr;
    int (*free)(void *) = nullptr;
    unsigned long (*keysym)(const char *) = nullptr;
    unsigned char (*keycode)(void *, unsigned long) = nullptr;
    int (*sync)(void *, int) = nullptr;
    int (*width)(void *, int) = nullptr, (*height)(void *, int) = nullptr;
    int (*motion)(void *, int, int, int, unsigned long) = nullptr;
    int (*key)(void *, unsigned, int, unsigned long) = nullptr;
    int (*destroy)(void *, unsigned long) = nullptr;
    int (*kill)(void *, unsigned long) = nullptr;
    int (*unmap)(void *, unsigned long) = nullptr;
    int (*map)(void *, unsigned long) = nullptr;
    unsigned long (*atom)(void *, const char *, int) = nullptr;
    int (*send)(void *, unsigned long, int, long, XEvent *) = nullptr;
    int (*focus)(void *, unsigned long, int, unsigned long) = nullptr;
    int (*get_focus)(void *, unsigned long *, int *) = nullptr;
    int (*geometry)(void *, unsigned long, unsigned long *, int *, int *, unsigned *, unsigned *, unsigned *,
                    unsigned *) = nullptr;
    XImage *(*image)(void *, unsigned long, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    ErrorFn (*handler)(ErrorFn) = nullptr;
    int (*translate)(void *, unsigned long, unsigned long, int, int, int *, int *, unsigned long *) = nullptr;
    int (*attributes)(void *, unsigned long, XWindowAttributes *) = nullptr;
    int (*move)(void *, unsigned long, int, int) = nullptr;
    unsigned long (*owner)(void *, unsigned long) = nullptr;
    int (*property)(void *, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long *, int *,
                    unsigned long *, unsigned long *, unsigned char **) = nullptr;
};


XWindows::XWindows() : api_(new Api)
{
    Api &a = *api_;
    a.lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    a.test = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    LoadSymbol(a.lib, "XOpenDisplay", a.open);
    LoadSymbol(a.lib, "XCloseDisplay", a.close);
    LoadSymbol(a.lib, "XDefaultRootWindow", a.root);
    LoadSymbol(a.lib, "XQueryTree", a.query);
    LoadSymbol(a.lib, "XGetWMName", a.name);
    LoadSymbol(a.lib, "XFree", a.free);
    LoadSymbol(a.lib, "XStringToKeysym", a.keysym);
    LoadSymbol(a.lib, "XKeysymToKeycode", a.keycode);
    LoadSymbol(a.lib, "XSync", a.sync);
    LoadSymbol(a.lib, "XDisplayWidth", a.width);
    LoadSymbol(a.lib, "XDisplayHeight", a.height);
    LoadSymbol(a.lib, "XDestroyWindow", a.destroy);
    LoadSymbol(a.lib, "XKillClient", a.kill);
    LoadSymbol(a.lib, "XUnmapWindow", a.unmap);
    LoadSymbol(a.lib, "XMapWindow", a.map);
    LoadSymbol(a.lib, "XInternAtom", a.atom);
    LoadSymbol(a.lib, "XSendEvent", a.send);
    LoadSymbol(a.lib, "XSetInputFocus", a.focus);
    LoadSymbol(a.lib, "XGetInputFocus", a.get_focus);
    LoadSymbol(a.lib, "XGetGeometry", a.geometry);
    LoadSymbol(a.lib, "XGetImage", a.image);
    LoadSymbol(a.test, "XTestFakeMotionEvent", a.motion);
    LoadSymbol(a.test, "XTestFakeKeyEvent", a.key);
    LoadSymbol(a.lib, "XSetErrorHandler", a.handler);
    LoadSymbol(a.lib, "XTranslateCoordinates", a.translate);
    LoadSymbol(a.lib, "XGetWindowAttributes", a.attributes);
    LoadSymbol(a.lib, "XMoveWindow", a.move);
    LoadSymbol(a.lib, "XGetSelectionOwner", a.owner);
    LoadSymbol(a.lib, "XGetWindowProperty", a.property);
    // Xlib keeps one error handler for the whole process and not one per display, so setting it
    // once covers each connection opened later.
    if (a.handler)
        a.handler(IgnoreError);
}

XWindows::~XWindows()
{
    if (api_->test)
        dlclose(api_->test);
    if (api_->lib)
        dlclose(api_->lib);
    delete api_;
}

// Covers what WithWindow and FindBelow call without checking. libXtst is left out, so without it
// windows can still be found and only key presses fail.
bool XWindows::Usable() const
{
    const Api &a = *api_;
    return a.open && a.close && a.root && a.query && a.name && a.free && a.handler;
}

// Calls through the table unchecked, so Usable must be true first.
bool XWindows::Opens(const std::string &display)
{
    void *d = api_->open(display.c_str());
    if (d)
        api_->close(d);
    return d != nullptr;
}

unsigned long XWindows::FindWindow(void *d, const std::string &title)
{
    // Three levels reach the root's children, their children and one level more, which finds a
    // window that a window manager has put inside a frame.
    return FindBelow(d, api_->root(d), title, 3);
}

// The root's own children first: without a window manager the program's window is one of them.
unsigned long XWindows::FindBelow(void *d, unsigned long parent, const std::string &title, int depth)
{
    Api &a = *api_;
    unsigned long root = 0, up = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    // The query also fails for a window closed since its parent was listed; that branch then
    // counts as holding no match.
    if (depth <= 0 || !a.query(d, parent, &root, &up, &children, &count))
        return 0;
    // The whole level is compared before any child is entered. XQueryTree lists from the bottom of
    // the stack up, so of two siblings with the same title the lower one is found.
    for (unsigned i = 0; i < count && !found; i++) {
        TextProperty name = {};  // any encoding: SDL's box names itself in UTF-8
        if (a.name(d, children[i], &name) && name.value) {
            // The title must match in full. The length comes from nitems and not from a closing
            // NUL.
            if (title == std::string((const char *)name.value, name.nitems))
                found = children[i];
            a.free(name.value);
        }
    }
    for (unsigned i = 0; i < count && !found; i++)
        found = FindBelow(d, children[i], title, depth - 1);
    // Xlib allocates the list for the caller, and it is null for a window without children.
    if (children)
        a.free(children);
    return found;
}

bool XWindows::WindowPlace(const std::string &display, const std::string &title, int &x, int &y, unsigned long &id,
                           bool &framed, bool &shown)
{
    Api &a = *api_;
    if (!Usable() || !a.translate || !a.attributes)
        return false;
    // Still 0 afterwards means that no window had the title. If the window is found but closes
    // before its place is read, id is set and the result is false, with framed and shown
    // untouched.
    id = 0;
    return WithWindow(display, title, [&](void *d, unsigned long window) {
        id = window;
        bool found = false;
        unsigned long root = 0, parent = 0, *children = nullptr, child = 0;
        unsigned count = 0;
        XWindowAttributes attributes;
        // Translating the window's own corner (0, 0) to the root gives its place on the screen. A
        // window at (4, 24) inside a frame at (100, 50) comes out as (104, 74), where its geometry
        // alone would say (4, 24).
        if (a.attributes(d, id, &attributes) && a.query(d, id, &root, &parent, &children, &count) &&
            a.translate(d, id, root, 0, 0, &x, &y, &child)) {
            framed = parent != root;
            // IsViewable needs the window and all its ancestors to be mapped, so a window in an
            // unmapped frame counts as not shown.
            shown = attributes.map_state == IsViewable;
            found = true;
        }
        if (children)
            a.free(children);
        return found;
    });
}

bool XWindows::MoveWindow(const std::string &display, const std::string &title, int x, int y)
{
    Api &a = *api_;
    if (!Usable() || !a.move || !a.sync)
        return false;
    return WithWindow(display, title, [&](void *d, unsigned long window) {
        a.move(d, window, x, y);
        // Sends the queued request and waits until the server has handled it. True says the move
        // was requested; a window manager may still place the window otherwise.
        a.sync(d, 0);
        return true;
    });
}

// Takes either of two signs: the first item of WM_STATE being IconicState, or the hidden atom
// among those of _NET_WM_STATE. With neither property set the window counts as not iconic and the
// result is still true; iconic is left alone only when false is returned.
bool XWindows::WindowIconic(const std::string &display, const std::string &title, bool &iconic)
{
    Api &a = *api_;
    if (!Usable() || !a.atom || !a.property)
        return false;
    return WithWindow(display, title, [&](void *d, unsigned long window) {
        // The property's 32-bit items as longs, as Xlib hands them out; empty when it is missing.
        auto read = [&](const char *name) {
            std::vector<unsigned long> items;
            unsigned long type = 0, count = 0, after = 0;
            int format = 0;
            unsigned char *data = nullptr;
            // The 64 counts 32-bit units, so at most 64 items are read. The atom is created if it
            // did not exist; the window then has no such property and the list stays empty.
            if (a.property(d, window, a.atom(d, name, 0), 0, 64, 0, 0 /* AnyPropertyType */, &type, &format, &count,
                           &after, &data) == 0 &&
                data && format == 32)
                items.assign((unsigned long *)data, (unsigned long *)data + count);
            if (data)
                a.free(data);
            return items;
        };
        std::vector<unsigned long> state = read("WM_STATE"), net = read("_NET_WM_STATE");
        unsigned long hidden = a.atom(d, "_NET_WM_STATE_HIDDEN", 0);
        iconic = (!state.empty() && state[0] == IconicState);
        for (unsigned long atom : net)
            iconic = iconic || atom == hidden;
        return true;
    });
}

bool XWindows::HasWindowManager(const std::string &display)
{
    Api &a = *api_;
    if (!Usable() || !a.atom || !a.owner)
        return false;
    void *d = a.open(display.c_str());
    if (!d)
        return false;
    // By convention a window manager for screen 0 owns the selection WM_S0. One that does not
    // claim it is reported as absent.
    bool held = a.owner(d, a.atom(d, "WM_S0", 0)) != 0;
    a.close(d);
    return held;
}

bool XWindows::HasWindow(const std::string &display, const std::string &title)
{
    return WithWindow(display, title, [](void *, unsigned long) { return true; });
}

// The display handle is good only during the callback, as it is closed right after. The result is
// false if the display does not open, no window has the title or the callback says so. The table
// is used unchecked: other methods test Usable first, but HasWindow leaves that to its caller.
bool XWindows::WithWindow(const std::string &display, const std::string &title,
                          const std::function<bool(void *, unsigned long)> &use)
{
    void *d = api_->open(display.c_str());
    if (!d)
        return false;
    unsigned long window = FindWindow(d, title);
    bool done = window && use(d, window);
    api_->close(d);
    return done;
}

// act is one of the loaded pointers and may be null, which gives false. Its own result is not
// looked at: true means the window was found and the request sent. The sync makes the server
// handle it before the connection closes.
bool XWindows::ActOnWindow(const std::string &display, const std::string &title, int (*act)(void *, unsigned long))
{
    if (!Usable() || !act || !api_->sync)
        return false;
    return WithWindow(display, title, [&](void *d, unsigned long window) {
        act(d, window);
        api_->sync(d, 0);
        return true;
    });
}

// Removes the window alone; the program's connection stays open and it learns of the loss through
// an event.
bool XWindows::DestroyWindow(const std::string &display, const std::string &title)
{
    return ActOnWindow(display, title, api_->destroy);
}

// Has the server close the connection of the client that made the window, which takes its other
// windows along.
bool XWindows::KillClient(const std::string &display, const std::string &title)
{
    return ActOnWindow(display, title, api_->kill);
}

// The window goes on existing and stays in the tree, so MapWindow can find it by title and bring
// it back.
bool XWindows::UnmapWindow(const std::string &display, const std::string &title)
{
    return ActOnWindow(display, title, api_->unmap);
}

bool XWindows::MapWindow(const std::string &display, const std::string &title)
{
    return ActOnWindow(display, title, api_->map);
}

// Sends the message a window manager sends for its close button. The program decides what to do
// with it, so true means sent and not closed.
bool XWindows::CloseWindow(const std::string &display, const std::string &title)
{
    Api &a = *api_;
    if (!Usable() || !a.atom || !a.send || !a.sync)
        return false;
    return WithWindow(display, title, [&](void *d, unsigned long window) {
        XEvent event = {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = a.atom(d, "WM_PROTOCOLS", 0);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)a.atom(d, "WM_DELETE_WINDOW", 0);
        event.xclient.data.l[1] = 0;  // CurrentTime
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        a.send(d, window, 0, 0 /* NoEventMask */, &event);
        a.sync(d, 0);
        return true;
    });
}

// Turns a keysym name into this display's keycode, then leaves the press to PressKeyCode, which
// opens a connection of its own. An unknown name or a key missing from the keyboard gives 0 and so
// false. No modifier is held, so a name that needs Shift presses its key without it.
bool XWindows::PressKey(const std::string &display, const char *keysym, const std::string &title)
{
    Api &a = *api_;
    if (!Usable() || !a.keysym || !a.keycode)
        return false;
    unsigned long sym = a.keysym(keysym);
    if (!sym)
        return false;
    void *d = a.open(display.c_str());
    if (!d)
        return false;
    unsigned code = a.keycode(d, sym);
    a.close(d);
    return code && PressKeyCode(display, code, title);
}

bool XWindows::PressKeyCode(const std::string &display, unsigned code, const std::string &title)
{
    Api &a = *api_;
    if (!Usable() || !a.sync || !a.width || !a.height || !a.motion || !a.key || !a.focus || !code)
        return false;
    void *d = a.open(display.c_str());
    if (!d)
        return false;
    unsigned long window = title.empty() ? 0 : FindWindow(d, title);
    // An empty title sends the key to whatever has the focus. A title that matches nothing sends
    // no key at all.
    bool pressed = title.empty() || window;
    if (pressed) {
        // Focus given again would reach the program as a focus change between the keys.
        unsigned long focused = 0;
        int revert = 0;
        // Without this pointer focused stays 0, and a named window is given the focus each time.
        if (a.get_focus)
            a.get_focus(d, &focused, &revert);
        // The other branch serves an empty title and a window that already has the focus. It puts
        // the pointer in the middle of the screen, (640, 360) on 1280 x 720, since under
        // pointer-root focus keys go to the window beneath the pointer.
        if (window && focused != window)
            a.focus(d, window, 1 /* RevertToPointerRoot */, 0 /* CurrentTime */);
        else
            a.motion(d, 0, a.width(d, 0) / 2, a.height(d, 0) / 2, 0);
        // A press and then its release; a key left down would begin to repeat.
        a.key(d, code, 1, 0);
        a.key(d, code, 0, 0);
        a.sync(d, 0);
    }
    a.close(d);
    return pressed;
}

// Fills rgb with three bytes a pixel, row by row from the top and without padding. The outputs are
// written only once the image is in hand, so a false result leaves them as they were.
bool XWindows::WindowPicture(const std::string &display, const std::string &title, int &width, int &height,
                             std::vector<unsigned char> &rgb)
{
    Api &a = *api_;
    if (!Usable() || !a.geometry || !a.image)
        return false;
    return WithWindow(display, title, [&](void *d, unsigned long window) {
        unsigned long root = 0;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        XImage *image = nullptr;
        // The server refuses a picture of a window that is not viewable. IgnoreError lets that
        // pass and the image comes back null.
        if (a.geometry(d, window, &root, &x, &y, &w, &h, &border, &depth) && w && h)
            image = a.image(d, window, 0, 0, w, h, AllPlanes, ZPixmap);
        if (!image)
            return false;
        width = (int)w;
        height = (int)h;
        rgb.resize((size_t)w * h * 3);
        // The masks say where each colour lies in a pixel (a true-colour visual).
        auto channel = [](unsigned long pixel, unsigned long mask) {
            // A missing mask has no lowest bit to count and would make the division below one by
            // zero.
            if (!mask)
                return (unsigned char)0;
            // Shifts the channel down to bit 0 and stretches it to 0..255. For mask 0xf800 and
            // pixel 0x8000 that is 16 * 255 / 31 = 131; an 8-bit channel keeps its value.
            int shift = __builtin_ctzl(mask);
            return (unsigned char)(((pixel & mask) >> shift) * 255 / (mask >> shift));
        };
        for (unsigned row = 0; row < h; row++)
            for (unsigned col = 0; col < w; col++) {
                // XGetPixel sorts out the image's byte order and pixel size. Like XDestroyImage it
                // is a macro calling through pointers inside the image, so neither needs libX11 at
                // link time.
                unsigned long pixel = XGetPixel(image, (int)col, (int)row);
                // For w = 100, row 2 and column 5 start at (200 + 5) * 3 = 615. The cast has the
                // product computed in size_t.
                unsigned char *out = &rgb[((size_t)row * w + col) * 3];
                out[0] = channel(pixel, image->red_mask);
                out[1] = channel(pixel, image->green_mask);
                out[2] = channel(pixel, image->blue_mask);
            }
        // Frees the pixel data together with the image.
        XDestroyImage(image);
        return true;
    });
}
