// Test helpers: capture what the engine prints and turn fatal errors into test failures.
#pragma once
#include <functional>
#include <string>

// Thrown in tests in place of the process exit of Sys_Error.
struct FatalError {
    std::string message;
};

// Collects everything printed through Com_Printf while it lives.
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    // The text printed so far.
    const std::string &text() const { return text_; }
    // Forgets the text printed so far.
    void clear() { text_.clear(); }
    // True when the printed text contains the part.
    bool contains(const std::string &part) const { return text_.find(part) != std::string::npos; }

private:
    static int Hook(const char *text);
    std::string text_;
    PrintCapture *outer_;
};

// Runs fn, which is expected to end in Sys_Error; returns its message ("" when it returned).
std::string ExpectFatal(const std::function<void()> &fn);
// Runs fn, which is expected to raise Com_Error with a non-fatal level; returns the level (-1 when none).
int ExpectDrop(const std::function<void()> &fn);
