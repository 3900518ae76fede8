// The engine services record handed to Marrow_Init, and the library's installed copy of it.
#pragma once

namespace marrow {

// Nine words, in this order; the library checks a word before calling it.
struct HostServices {
    void *context;                                                      // first argument of the callbacks below
    int (*loadFile)(void *context, const char *path, void **buffer);   // length, negative when missing
    void (*freeFile)(void *context, void *buffer);                      // returns a buffer of loadFile
    void (*print)(void *context, const char *text);
    void (*fatal)(void *context, const char *text);                     // does not return
    void *reserved5;
    void *reserved6;
    double (*clock)();                                                  // milliseconds; the library never calls it
    int (*fileSize)(void *context, const char *path);                  // length, negative when missing
};
static_assert(sizeof(HostServices) == 9 * sizeof(void *), "HostServices is nine words");

// Copies the record (the caller's may be temporary); null uninstalls.
void SetHost(const HostServices *host);
// The installed record: never null, its words may be.
const HostServices *Host();
// True once a record was installed.
bool HostInstalled();

// The record that reaches the engine: file system, console and Sys_Error.
const HostServices &EngineHostServices();

}  // namespace marrow
