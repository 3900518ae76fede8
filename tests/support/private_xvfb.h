// A private X server for tests that draw through real GL, and the leak checker's pause around
// the GL, X and SDL libraries (they keep a few blocks for the life of the process).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define LIBRARY_ALLOCATIONS_BEGIN() __lsan_disable()
#define LIBRARY_ALLOCATIONS_END() __lsan_enable()
#else
#define LIBRARY_ALLOCATIONS_BEGIN()
#define LIBRARY_ALLOCATIONS_END()
#endif

// The leak check, run now rather than at exit, once the calling thread is the process's only one.
// For a test that has shut its GL context and everything else down: the GL library's threads end
// after the context has gone, and the checker, which stops every thread to scan them, crashes on
// one that is half gone (under load it met them). Waits up to two minutes, with a line when
// threads are left then. Does nothing in a build without the leak checker.
void LeakCheckOnceThreadsEnd(void);

// LSAN_OPTIONS for a sanitized GL client a test starts: the suppressions of what the system
// libraries keep (lsan_system.supp beside the programs), so that its status speaks of the project,
// and the tests' other leak options.
std::string SystemLeakSuppressions(void);

// A font path for Xvfb's "-fp": the folder (made here) with the bootstrap's DejaVu Sans as the X
// core font SDL's message box asks for, in the Latin-1 charset and, when asked, the Cyrillic one
// too, then the server's built-in fonts. Empty when the font file is missing.
std::string BoxFontPath(const std::string &folder, bool cyrillic);

class ScopedEnv;
class PrivateXvfb;

// Starts the server with BoxFontPath's fonts and waits until it takes connections: the display, or "" with *missing naming what was not there.
std::string StartBoxDisplay(PrivateXvfb &server, const std::string &fontFolder, bool cyrillic, std::string *missing);

// The environment in which Dravik shows SDL's box on the display: x11, the box not skipped, a
// UTF-8 locale, no leak check (the X and D-Bus libraries keep blocks) and a home of its own.
void SetBoxEnvironment(ScopedEnv &env, const std::string &display, const std::string &home);

// An Xvfb on a display number it picks itself, ended with the object; it never starts over when
// its last client leaves, so that no client connecting then is dropped.
class PrivateXvfb {
public:
    ~PrivateXvfb();
    // Starts it with one screen of the given geometry (e.g. "640x480x24") and any further
    // arguments (e.g. "-fp" and a font path); the display name, or empty when the server could
    // not start.
    std::string Start(const std::string &screen, const std::vector<std::string> &extra = {});
    // Ends the server now, its clients' connections with it.
    void Stop();

private:
    pid_t pid_ = -1;
    int display_ = -1;
};
