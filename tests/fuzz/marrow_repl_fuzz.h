// Shared set-up of the replication fuzz targets and their seeds: quiet host services and the
// reliable block that defines one known object for the client.
#pragma once
#include <cstdint>
#include <vector>

#include "marrow/bit_buffer.h"
#include "marrow/host.h"
#include "marrow/object.h"
#include "marrow/system.h"

namespace marrow_fuzz {

inline int NoFile(void *, const char *, void **) { return -1; }
inline void NoPrint(void *, const char *) {}

// Host services that find no files and print nothing (a fatal error still aborts).
inline void QuietHost()
{
    static const marrow::HostServices host = {nullptr, NoFile, nullptr, NoPrint, nullptr,
                                              nullptr, nullptr, nullptr, nullptr};
    marrow::SetHost(&host);
}

// A server object with two parts, a material and two skins, whose definition block comes back;
// the server system is reset afterwards. Its id is 1.
inline std::vector<uint8_t> DefinitionBlock()
{
    marrow::System &server = *marrow::System::Instance(marrow::SYSTEM_SERVER);
    server.Reset();
    server.NetClientConnected(0);
    IMarrowObject *object = server.CreateObject();
    object->RegisterPart("BODY");
    object->RegisterPart("BOLT");
    object->RegisterMaterial("CLOTH");
    object->RegisterSkin(1, "RED", 0);
    object->RegisterSkin(1, "BLUE", 0);
    std::vector<uint8_t> block(1024, 0);
    marrow::BitBuffer out(block.data(), 1024 * 8);
    server.NetWriteReliable(0, 0, &out);
    block.resize((out.position + 7) / 8);
    server.Reset();
    return block;
}

}  // namespace marrow_fuzz
