// Drawing through real GL: a private Xvfb server (started and stopped here), Mesa's GL 1.x
// entry points fetched by name into the table, the box drawn and its pixels read back.
// Skipped where Xvfb or the GL libraries are missing.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "draw_fixture.h"
#include "support/private_xvfb.h"
#include "support/retry.h"
#include "support/missing_tool.h"

namespace {

// Fetches a GL entry by name into a slot whose type must be the entry's own.
#define GL_ENTRY(slot, name)                                                                      \
    static_assert(std::is_same_v<decltype(&::name), decltype(table.slot)>, #name " signature"); \
    table.slot = reinterpret_cast<decltype(table.slot)>(dlsym(gl, #name));                        \
    if (!table.slot)                                                                              \
        return false;

// Draws the box with a real GL implementation on a private X server and counts the pixels it
// covers. The test loads the X and GL libraries at run time, OpenGL builds the display, window and
// context, Fill collects the entry points, and the library then draws through that table. The
// handles and the functions that release them are members, so CloseGL can undo a setup that
// stopped at any step. It runs between attempts and again in TearDown.
class DrawGlTest : public DrawFixture {
protected:
    void SetUp() override
    {
        DrawFixture::SetUp();
        // Opened after the base set-up and closed before the base tear-down, so the bracket
        // encloses only the test itself and CloseGL.
        LIBRARY_ALLOCATIONS_BEGIN();
    }
    void TearDown() override
    {
        // GoogleTest also runs TearDown after a skip or a failed ASSERT, so the display is closed
        // on those paths too. The server is a member and outlives this call, so the connection is
        // still up when it is closed.
        CloseGL();
        LIBRARY_ALLOCATIONS_END();
        DrawFixture::TearDown();
    }

    // Releases in the reverse order of creation: context, window, colormap, display. Each step
    // tests its own handle, so a setup that failed halfway is undone only as far as it got.
    void CloseGL()
    {
        // The context is released first, because GLX puts off destroying one that is still
        // current.
        if (context_ && glx_.makeCurrent)
            glx_.makeCurrent(display_, 0, nullptr);
        if (context_)
            glx_.destroyContext(display_, context_);
        if (display_ && window_)
            x_.destroyWindow(display_, window_);
        if (display_ && colormap_)
            x_.freeColormap(display_, colormap_);
        if (display_)
            x_.closeDisplay(display_);
        // Cleared so that a second call does nothing and the next attempt starts from empty
        // handles.
        context_ = nullptr;
        window_ = 0;
        colormap_ = 0;
        display_ = nullptr;
    }

    // Returns false at the first entry the library lacks. The macro uses the names gl and table
    // directly, so the parameters have to keep them.
    bool Fill(void *gl, marrow::GLTable &table)
    {
        GL_ENTRY(AlphaFunc, glAlphaFunc)
        GL_ENTRY(Begin, glBegin)
        GL_ENTRY(BindTexture, glBindTexture)
        GL_ENTRY(BlendFunc, glBlendFunc)
        GL_ENTRY(Color4f, glColor4f)
        GL_ENTRY(CullFace, glCullFace)
        GL_ENTRY(DepthMask, glDepthMask)
        GL_ENTRY(DeleteTextures, glDeleteTextures)
        GL_ENTRY(Disable, glDisable)
        GL_ENTRY(Enable, glEnable)
        GL_ENTRY(End, glEnd)
        GL_ENTRY(GenTextures, glGenTextures)
        GL_ENTRY(LoadMatrixf, glLoadMatrixf)
        GL_ENTRY(MatrixMode, glMatrixMode)
        GL_ENTRY(MultMatrixf, glMultMatrixf)
        GL_ENTRY(Normal3f, glNormal3f)
        GL_ENTRY(PolygonOffset, glPolygonOffset)
        GL_ENTRY(PopMatrix, glPopMatrix)
        GL_ENTRY(PushMatrix, glPushMatrix)
        GL_ENTRY(Rotatef, glRotatef)
        GL_ENTRY(ShadeModel, glShadeModel)
        GL_ENTRY(TexCoord2f, glTexCoord2f)
        GL_ENTRY(TexEnvf, glTexEnvf)
        GL_ENTRY(TexImage2D, glTexImage2D)
        GL_ENTRY(TexParameteri, glTexParameteri)
        GL_ENTRY(TexGeni, glTexGeni)
        GL_ENTRY(Vertex3f, glVertex3f)
        GL_ENTRY(LightModelfv, glLightModelfv)
        GL_ENTRY(Lightf, glLightf)
        GL_ENTRY(Lightfv, glLightfv)
        GL_ENTRY(Materialf, glMaterialf)
        GL_ENTRY(Materialfv, glMaterialfv)
        return true;
    }

    // Opens the display and makes a GL context current on a mapped window; "" when it did, else
    // the step that failed.
    std::string OpenGL(const std::string &name, void *x11, void *gl)
    {
        // decltype only reads the declared type and never refers to the function, so these lookups
        // add no link dependency on X or GL. The release functions go into members for CloseGL;
        // the others are needed only here.
        x_.openDisplay = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
        x_.closeDisplay = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11, "XCloseDisplay"));
        x_.destroyWindow = reinterpret_cast<decltype(&XDestroyWindow)>(dlsym(x11, "XDestroyWindow"));
        x_.freeColormap = reinterpret_cast<decltype(&XFreeColormap)>(dlsym(x11, "XFreeColormap"));
        auto xFree = reinterpret_cast<decltype(&XFree)>(dlsym(x11, "XFree"));
        auto createWindow = reinterpret_cast<decltype(&XCreateWindow)>(dlsym(x11, "XCreateWindow"));
        auto createColormap = reinterpret_cast<decltype(&XCreateColormap)>(dlsym(x11, "XCreateColormap"));
        auto mapWindow = reinterpret_cast<decltype(&XMapWindow)>(dlsym(x11, "XMapWindow"));
        auto sync = reinterpret_cast<decltype(&XSync)>(dlsym(x11, "XSync"));
        auto chooseVisual = reinterpret_cast<decltype(&glXChooseVisual)>(dlsym(gl, "glXChooseVisual"));
        auto createContext = reinterpret_cast<decltype(&glXCreateContext)>(dlsym(gl, "glXCreateContext"));
        glx_.makeCurrent = reinterpret_cast<decltype(&glXMakeCurrent)>(dlsym(gl, "glXMakeCurrent"));
        glx_.destroyContext = reinterpret_cast<decltype(&glXDestroyContext)>(dlsym(gl, "glXDestroyContext"));
        // Checked before the display is opened, so a handle that is set means the function to
        // release it was found.
        if (!x_.openDisplay || !x_.closeDisplay || !x_.destroyWindow || !x_.freeColormap || !xFree || !createWindow || !createColormap || !mapWindow || !sync ||
            !chooseVisual || !createContext || !glx_.makeCurrent || !glx_.destroyContext)
            return "a function of the X or GL library is missing";
        display_ = x_.openDisplay(name.c_str());
        if (!display_)
            return "the display did not open";
        // GLX_RGBA and GLX_DOUBLEBUFFER are flags without a value, the sizes are followed by their
        // minimum, and None ends the list.
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 16, GLX_RED_SIZE, 8, None};
        int screen = DefaultScreen(display_);
        XVisualInfo *visual = chooseVisual(display_, screen, attributes);
        if (!visual)
            return "no GLX visual of RGBA with depth and double buffer";
        Window root = RootWindow(display_, screen);
        XSetWindowAttributes set{};
        // A window whose visual differs from its parent's needs a colormap made for that visual,
        // or the server rejects it. The handle is also kept in the member so that it can be freed.
        colormap_ = set.colormap = createColormap(display_, root, visual->visual, AllocNone);
        // CWColormap marks the one field of set that the server reads.
        window_ = createWindow(display_, root, 0, 0, kSize, kSize, 0, visual->depth, InputOutput, visual->visual,
                               CWColormap, &set);
        mapWindow(display_, window_);
        // Xlib queues requests; this sends them and waits until the server has handled them, so
        // the window exists before the context is bound to it.
        sync(display_, False);
        context_ = createContext(display_, visual, nullptr, True);
        // Freed before the context is tested, so both outcomes release it.
        xFree(visual);
        if (!context_)
            return "glXCreateContext failed";
        // If this fails the context stays in its member, and CloseGL destroys it.
        return glx_.makeCurrent(display_, window_, context_) ? "" : "glXMakeCurrent failed";
    }

    static constexpr int kSize = 128;
    struct {
        decltype(&XOpenDisplay) openDisplay = nullptr;
        decltype(&XCloseDisplay) closeDisplay = nullptr;
        decltype(&XDestroyWindow) destroyWindow = nullptr;
        decltype(&XFreeColormap) freeColormap = nullptr;
    } x_;
    struct {
        decltype(&glXMakeCurrent) makeCurrent = nullptr;
        decltype(&glXDestroyContext) destroyContext = nullptr;
    } glx_;
    Display *display_ = nullptr;
    Window window_ = 0;
    Colormap colormap_ = 0;
    GLXContext context_ = nullptr;
    PrivateXvfb server_;
};

TEST_F(DrawGlTest, TheBoxCoversWhereItProjects)
{
    // Set before the GL library is loaded, so that Mesa finds it and renders in software whatever
    // the machine has.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void *gl = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
    // A 32-bit build skips plainly here; on 64-bit the same lack is reported as a missing tool.
    if ((!x11 || !gl) && sizeof(void *) == 4)
        GTEST_SKIP() << "no 32-bit X11 or GL library (the bootstrap installs the 64-bit ones)";
    if (!x11 || !gl)
        MISSING_TOOL() << "no X11 or GL library";
    // A loaded machine has now and then failed the first context on a fresh server: that is
    // tried again on a new one, and said so.
    std::string name, failed;
    for (int attempt = 1; attempt <= 3; attempt++) {
        name = server_.Start("160x160x24");
        if (name.empty())
            MISSING_TOOL() << "Xvfb did not start";
        failed = OpenGL(name, x11, gl);
        if (failed.empty())
            break;
        // The connection is closed before the server stops, because Xlib by default ends the
        // process when it loses its server.
        CloseGL();
        server_.Stop();
        if (attempt < 3)
            PrintRetry("no GL context on " + name + " (" + failed + "): trying again on a new X server");
    }
    // After three failures this still holds the reason of the last attempt.
    if (!failed.empty())
        MISSING_TOOL() << "no GL context on " << name << ": " << failed;

    marrow::GLTable real{};
    ASSERT_TRUE(Fill(gl, real));
    // These calls set up the view and read the result; Fill does not collect them, so they are
    // fetched separately.
    auto viewport = reinterpret_cast<decltype(&glViewport)>(dlsym(gl, "glViewport"));
    auto loadIdentity = reinterpret_cast<decltype(&glLoadIdentity)>(dlsym(gl, "glLoadIdentity"));
    auto ortho = reinterpret_cast<decltype(&glOrtho)>(dlsym(gl, "glOrtho"));
    auto clearColor = reinterpret_cast<decltype(&glClearColor)>(dlsym(gl, "glClearColor"));
    auto clear = reinterpret_cast<decltype(&glClear)>(dlsym(gl, "glClear"));
    auto readPixels = reinterpret_cast<decltype(&glReadPixels)>(dlsym(gl, "glReadPixels"));
    auto finish = reinterpret_cast<decltype(&glFinish)>(dlsym(gl, "glFinish"));
    auto readBuffer = reinterpret_cast<decltype(&glReadBuffer)>(dlsym(gl, "glReadBuffer"));
    auto drawBuffer = reinterpret_cast<decltype(&glDrawBuffer)>(dlsym(gl, "glDrawBuffer"));
    ASSERT_TRUE(viewport && loadIdentity && ortho && clearColor && clear && readPixels && finish && readBuffer &&
                drawBuffer);

    // Looking down -z at [-2, 2] on both axes: the box (-1..1) covers the middle half.
    drawBuffer(GL_BACK);
    // Drawing and reading both use the back buffer and nothing swaps, so the pixels read are the
    // ones just drawn.
    readBuffer(GL_BACK);
    viewport(0, 0, kSize, kSize);
    real.MatrixMode(GL_PROJECTION);
    loadIdentity();
    ortho(-2, 2, -2, 2, -10, 10);
    real.MatrixMode(GL_MODELVIEW);
    loadIdentity();
    clearColor(0, 0, 0, 1);
    clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    real.Enable(GL_DEPTH_TEST);

    marrow::LibraryState::Get().glTable = &real;
    marrow::Inst *inst = Place(BoxModel());
    // Full ambient light makes the box bright enough to stand clear of the black background at the
    // threshold below.
    params.ambient[0] = params.ambient[1] = params.ambient[2] = 1.0f;
    inst->Draw(&params);
    finish();
    // A row is 128 x 4 = 512 bytes, a multiple of GL's default pack alignment of 4, so rows follow
    // each other without padding.
    std::vector<uint8_t> pixels((size_t)kSize * kSize * 4);
    readPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    int inside = 0, lit = 0, stray = 0;
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) {
            // Four bytes per pixel, of which only red is tested.
            bool on = pixels[((size_t)y * kSize + x) * 4] > 200;
            // An edge at -1 lands on (-1 + 2) / 4 x 128 = 32 and one at 1 on 96, so the box fills
            // 32 to 95. This keeps 33 to 94, which is 62 x 62 = 3844 pixels.
            bool within = x >= 33 && x < 95 && y >= 33 && y < 95;  // one texel in from the edges
            // Columns and rows 31, 32, 95 and 96 belong to neither region, so rounding at the
            // edges cannot fail the test.
            bool outside = x < 31 || x >= 97 || y < 31 || y >= 97;
            inside += within;
            lit += within && on;
            stray += outside && on;
        }
    // Each inner pixel has to be lit, so a missing triangle or a hole shows up as a lower count.
    EXPECT_EQ(lit, inside);
    EXPECT_EQ(stray, 0);
}

}  // namespace
