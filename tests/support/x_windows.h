// The windows of an X display as a test sees them, and keys pressed there, through the X
// libraries loaded at run time (the tests link no X library).
#pragma once
#include <functional>
#include <string>
#include <vector>

class XWindows {
public:
    XWindows();
    ~XWindows();
    XWindows(const XWindows &) = delete;
    XWindows &operator=(const XWindows &) = delete;
    // True when the X library and its functions were found.
    bool Usable() const;
    // True when a client can connect to the display.
    bool Opens(const std::string &display);
    // True when a top-level window of the display carries the title.
    bool HasWindow(const std::string &display, const std::string &title);
    // Moves the pointer to the middle of the screen (where the keys go without a window
    // manager) and presses and releases the key of the keysym name ("Escape", "3"); false when
    // the test extension or the key is missing. With a title the key goes to that top-level
    // window (given the input focus) wherever it lies; false when no such window shows.
    bool PressKey(const std::string &display, const char *keysym, const std::string &title = "");
    // The same for the key of that X key code, whatever the layout makes it type (49 is the key
    // left of 1 under the usual evdev key codes).
    bool PressKeyCode(const std::string &display, unsigned keycode, const std::string &title = "");
    // What a window system may do to a program's window behind its back: destroy the top-level
    // window of that title, or end the connection of the program that made it. False when no
    // such window was found.
    bool DestroyWindow(const std::string &display, const std::string &title);
    bool KillClient(const std::string &display, const std::string &title);
    // Unmaps the window (as a window manager does when it iconifies it) or maps it back, and
    // asks it to close as its title bar's close button does (WM_DELETE_WINDOW). False when no
    // such window was found.
    bool UnmapWindow(const std::string &display, const std::string &title);
    bool MapWindow(const std::string &display, const std::string &title);
    bool CloseWindow(const std::string &display, const std::string &title);
    // The picture of the top-level window of that title as it shows now: width, height and rows
    // of RGB from the top. False when no such window was found or it could not be read.
    // Where the client area of the top-level window of that title lies on the screen (its corner
    // in root coordinates), the window's id, and whether a window manager framed it (its parent
    // is not the root) and shows it. False when no such window was found.
    bool WindowPlace(const std::string &display, const std::string &title, int &x, int &y, unsigned long &id,
                     bool &framed, bool &shown);
    // Moves the window of that title (asking its window manager, as a program's own move does).
    bool MoveWindow(const std::string &display, const std::string &title, int x, int y);
    // Whether the window manager has iconified the window of that title: its WM_STATE is
    // IconicState, or its _NET_WM_STATE holds _NET_WM_STATE_HIDDEN. False when no such window
    // was found.
    bool WindowIconic(const std::string &display, const std::string &title, bool &iconic);
    // True when a window manager holds the display's screen 0 (owns the WM_S0 selection).
    bool HasWindowManager(const std::string &display);
    bool WindowPicture(const std::string &display, const std::string &title, int &width, int &height,
                       std::vector<unsigned char> &rgb);

private:
    // The display opened and the window of that title on it (0 when missing): a child of the
    // root, or the first named so within a window manager's frames; the display stays open for
    // the caller to close.
    unsigned long FindWindow(void *d, const std::string &title);
    unsigned long FindBelow(void *d, unsigned long parent, const std::string &title, int depth);
    // Opens the display, finds the window of that title and hands both to use, then closes the
    // display: false when either is missing, else what use says.
    bool WithWindow(const std::string &display, const std::string &title,
                    const std::function<bool(void *, unsigned long)> &use);
    bool ActOnWindow(const std::string &display, const std::string &title, int (*act)(void *, unsigned long));
    struct Api;
    Api *api_;
};
