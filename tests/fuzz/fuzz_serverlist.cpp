// A master's list cut between two receives and a status reply, through the browser's parsers.
#include <cstddef>
#include <cstdint>

#include "client/serverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CL_ServerListFeed(data, size);
    if (CL_ServerListListedCount() != 0 || CL_ServerListCount() != 0)
        __builtin_trap();  // the feed leaves nothing behind
    return 0;
}
