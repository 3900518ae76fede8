// Feeds a server's reliable replication block to a fresh client system: strings, object
// definitions and removals. Malformed data must end as a recorded error, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/marrow_repl_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    static const bool ready = [] {
        marrow_fuzz::QuietHost();
        return true;
    }();
    (void)ready;
    marrow::System &client = *marrow::System::Instance(marrow::SYSTEM_CLIENT);
    client.Reset();
    // The first byte splits the input into two blocks, as two messages would bring them.
    size_t split = size ? 1 + (size_t)data[0] * (size - 1) / 256 : 0;
    std::vector<uint8_t> first(data + (size ? 1 : 0), data + split), second(data + split, data + size);
    for (auto *block : {&first, &second}) {
        marrow::BitBuffer in(block->data(), (int32_t)block->size() * 8);
        client.ClientReadReliable(0, &in, 0);
    }
    client.ClientStartAccepting();
    client.TakeNetError();
    client.Reset();
    return 0;
}
