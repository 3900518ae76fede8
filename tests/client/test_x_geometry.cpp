// The program's answer to the GL driver's question for a window's size: the X library's answer
// when the question succeeds, one pixel when it fails, never what the caller's variables held.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <string>

#include "support/missing_tool.h"
#include "support/private_xvfb.h"

namespace {

int errors_seen;
int CountError(Display *, XErrorEvent *)
{
    errors_seen++;
    return 0;
}

TEST(XGeometry, AFailedQuestionAnswersOnePixelAndAGoodOneTheWindowsSize)
{
    PrivateXvfb server;
    std::string display = server.Start("320x200x24");
    if (display.empty())
        MISSING_TOOL() << "Xvfb did not start";
    // Loaded privately, as SDL loads it: the answer must still find the library's own.
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        MISSING_TOOL() << "no X library";
    auto open_display = reinterpret_cast<Display *(*)(const char *)>(dlsym(lib, "XOpenDisplay"));
    auto close_display = reinterpret_cast<int (*)(Display *)>(dlsym(lib, "XCloseDisplay"));
    auto set_error = reinterpret_cast<XErrorHandler (*)(XErrorHandler)>(dlsym(lib, "XSetErrorHandler"));
    ASSERT_TRUE(open_display && close_display && set_error);
    Display *d = open_display(display.c_str());
    ASSERT_NE(d, nullptr);
    XErrorHandler before = set_error(CountError);

    Window root = 0;
    int x = 7, y = 7;
    unsigned width = 0xdeadbeef, height = 0xdeadbeef, border = 9, depth = 9;
    EXPECT_NE(XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &width, &height, &border, &depth), 0);
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 200u);
    EXPECT_EQ(depth, 24u);
    EXPECT_EQ(errors_seen, 0);

    // A window nobody made, as a destroyed one or a dead connection reads.
    width = height = 0xdeadbeef;
    x = y = 7;
    EXPECT_EQ(XGetGeometry(d, 0x7ffff0, &root, &x, &y, &width, &height, &border, &depth), 0);
    EXPECT_EQ(errors_seen, 1);
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(height, 1u);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    set_error(before);
    close_display(d);
    dlclose(lib);
}

}  // namespace
