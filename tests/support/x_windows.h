// The windows of an X display as a test sees them, and keys pressed there, through the X
// libraries loaded at run time (the tests link no X library).
#pragma once
#include <string>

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
    // the test extension or the key is missing.
    bool PressKey(const std::string &display, const char *keysym);

private:
    struct Api;
    Api *api_;
};
