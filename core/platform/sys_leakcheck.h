// In a sanitized build the leak check runs at the program's exit, after the GL library has
// unloaded its driver: the driver's globals then no longer hold its blocks, which show as leaks
// of no module that no suppression can name. Whoever makes a GL context or an SDL renderer keeps
// the loaded driver for the life of the process; in other builds this does nothing. Test programs
// that draw in their own process are left out: they check for leaks as soon as the renderer has
// shut down, and a driver kept loaded is still ending its threads then, which the checker cannot
// stop safely; they keep the library's blocks out of the check themselves.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstring>

inline void Sys_KeepGlDriverForLeakCheck(void)
{
    if (!strncmp(program_invocation_short_name, "test_", 5))
        return;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            const char *name = info->dlpi_name;
            size_t len = name ? strlen(name) : 0;
            if (len > 7 && strstr(name, "/dri/") && !strcmp(name + len - 7, "_dri.so"))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // only marks the loaded driver
            return 0;
        },
        nullptr);
}
#else
inline void Sys_KeepGlDriverForLeakCheck(void) {}
#endif
