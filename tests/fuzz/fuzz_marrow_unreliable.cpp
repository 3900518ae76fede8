// Feeds a server's unreliable replication message to a client system that holds one object
// definition, twice as two frames so the second builds on the first's states. Malformed data
// must end as a recorded error, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/marrow_repl_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    static const std::vector<uint8_t> definition = [] {
        marrow_fuzz::QuietHost();
        return marrow_fuzz::DefinitionBlock();
    }();
    marrow::System &client = *marrow::System::Instance(marrow::SYSTEM_CLIENT);
    client.Reset();
    std::vector<uint8_t> block = definition;
    marrow::BitBuffer reliable(block.data(), (int32_t)block.size() * 8);
    client.ClientReadReliable(0, &reliable, 0);
    client.ClientStartAccepting();
    if (!client.TakeNetError().empty())
        __builtin_trap();  // our own definition must decode
    std::vector<uint8_t> message(data, data + size);
    for (int frame = 5; frame <= 6; frame++) {
        marrow::BitBuffer in(message.data(), (int32_t)message.size() * 8);
        client.ClientReadUnreliable(frame, &in, frame * 0.1f);
        if (!client.TakeNetError().empty())
            break;
    }
    client.Reset();
    return 0;
}
