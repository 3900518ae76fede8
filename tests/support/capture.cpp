// Print capture and the fatal-error hook for every test executable.
#include "support/capture.h"

#include <gtest/gtest.h>

#include "core/common.h"

static PrintCapture *current_capture;
static int expecting_fatal;

PrintCapture::PrintCapture() : outer_(current_capture)
{
    current_capture = this;
    Com_SetPrintHook(&PrintCapture::Hook);
}

PrintCapture::~PrintCapture()
{
    current_capture = outer_;
    if (!current_capture)
        Com_SetPrintHook(nullptr);
}

int PrintCapture::Hook(const char *text)
{
    if (!current_capture)
        return 0;
    current_capture->text_ += text;
    return 1;
}

static void TestSysError(const char *message)
{
    if (!expecting_fatal)
        ADD_FAILURE() << "fatal error: " << message;
    throw FatalError{message};
}

std::string ExpectFatal(const std::function<void()> &fn)
{
    expecting_fatal++;
    std::string msg;
    try {
        fn();
    } catch (const FatalError &e) {
        msg = e.message;
    }
    expecting_fatal--;
    return msg;
}

int ExpectDrop(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const ComErrorJump &e) {
        Com_ErrorRecover(e);  // as the frame does
        return e.level;
    }
    return -1;
}

namespace {
// Installed before any test runs, for every test executable that links this library.
struct InstallHooks {
    InstallHooks() { Sys_SetErrorHook(&TestSysError); }
} install_hooks;
}  // namespace
