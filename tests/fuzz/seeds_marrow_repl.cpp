// Seeds for fuzz_marrow_reliable and fuzz_marrow_unreliable: blocks and messages written by the
// server's own writers.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/marrow_repl_fuzz.h"
#include "fuzz/seeds.h"
#include "marrow/state_code.h"

// Turns blocks and messages from the replication writers into seed strings. The reliable seeds put
// one byte ahead of a definition block, while the unreliable ones chain calls of `Record` on one
// bit buffer and close with a zero short.
static std::string Bytes(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

DV_FUZZ_SEEDS(marrow_reliable)
{
    marrow_fuzz::QuietHost();
    std::string definition = Bytes(marrow_fuzz::DefinitionBlock());
    return {std::string(1, '\x80') + definition, std::string(1, '\xff') + definition + definition,
            std::string(1, '\0')};
}

// One record of instance `id` against the object's default state.
static void Record(marrow::BitBuffer &out, int id, uint32_t difference, const marrow::InstState &state)
{
    // Instance states are written with these field widths and against a two-part baseline, so the
    // states passed in are made for two parts as well.
    marrow::NetBitWidths widths;
    widths.partBits = 2;
    widths.materialBits = 1;
    widths.skinBits = 2;
    out.WriteShort((uint32_t)id);
    out.WriteShort(1);
    out.WriteLong(difference);
    marrow::WriteInstState(out, state, marrow::InstState::InitForParts(2), 0.5f, widths);
}

DV_FUZZ_SEEDS(marrow_unreliable)
{
    std::vector<uint8_t> bytes(512, 0);
    marrow::BitBuffer out(bytes.data(), 512 * 8);
    marrow::InstState child = marrow::InstState::InitForParts(2);
    child.paused = 0;
    child.tint[0] = 10;
    child.partSwitches[1] = 0;
    child.skins[{1, 0}] = 2;
    child.transform.m[12] = 3.5f;
    child.transform.identity = 0;
    // The child, instance 2, is written ahead of the parent that lists it, so a reader meets it
    // before the link to it.
    Record(out, 2, 0, child);
    marrow::InstState parent = marrow::InstState::InitForParts(2);
    parent.children[2] = 1;
    parent.referenceValue = 1.0f;
    parent.startTime = 0.5f;
    Record(out, 1, 0, parent);
    // A zero stands where the next record's id would be, so no record may use id 0.
    out.WriteShort(0);
    std::string message((const char *)bytes.data(), (size_t)(out.position + 7) / 8);
    std::vector<uint8_t> delta(64, 0);
    // The size is in bits: 512 is the 64 bytes of `delta`.
    marrow::BitBuffer again(delta.data(), 512);
    Record(again, 1, 1, parent);  // against frame 5 when read as frame 6
    again.WriteShort(0);
    return {message, std::string((const char *)delta.data(), (size_t)(again.position + 7) / 8)};
}
