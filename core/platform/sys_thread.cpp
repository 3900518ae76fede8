// Ending helper threads without ending the program, and the thread pointer a signal handler
// hands back.
#include "core/platform/sys_thread.h"

#include <cerrno>
#include <cstdint>

#if defined(__i386__)
#include <asm/ldt.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

bool Sys_JoinThread(std::thread &thread)
{
    if (!thread.joinable())
        return true;
    if (thread.get_id() != std::this_thread::get_id()) {
        try {
            thread.join();
            return true;
        } catch (const std::system_error &) {
        }
    }
    try {
        thread.detach();
    } catch (const std::system_error &) {
        new std::thread(std::move(thread));  // a handle nothing can release is kept, never destroyed
    }
    return false;
}

void Sys_KeepThreadPointer(void)
{
#if defined(__i386__)
    // The C library keeps each thread's pointer as the base of %gs, whose first word holds the
    // base itself; the kernel keeps that segment a thread's own, so setting it again changes nothing.
    unsigned short selector;
    uintptr_t base;
    __asm__ volatile("movw %%gs, %0" : "=r"(selector));
    __asm__ volatile("movl %%gs:0, %0" : "=r"(base));
    if ((selector & 4) || selector >> 3 == 0)
        return;  // not a thread segment of the global table
    int saved_errno = errno;
    user_desc desc = {};
    desc.entry_number = selector >> 3;
    desc.base_addr = (unsigned)base;
    desc.limit = 0xfffff;
    desc.seg_32bit = 1;
    desc.limit_in_pages = 1;
    desc.useable = 1;
    syscall(SYS_set_thread_area, &desc);
    errno = saved_errno;
#endif
}
