// The instance savegame packet: an instance's state as a bit stream inside the game module's
// savegames, with callbacks stored as their positions in the caller's array.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "marrow/bit_buffer.h"
#include "marrow/inst.h"
#include "marrow/object.h"
#include "marrow/runtime.h"

namespace marrow {

// Turns an instance into a packet and back. The order and widths of the writes in SaveState are
// the format, and ReadPacket has to mirror them field by field. SaveState fills a scratch buffer,
// then either reports its size or copies it to the caller. LoadState has ReadPacket fill a
// SavedInst, checking it against the object, and assigns it to the instance only when no mismatch
// comes back. Callback pointers travel as indices, so saving and loading need arrays with the same
// order.
static constexpr int kSaveBaseBytes = 1024;     // the fixed fields and the identifying text
static constexpr int kSaveSpareItems = 4096;    // generous room beyond the counted entries
// The largest counted entry sets this: a skin override takes 16+16+16+16+32+16+16 = 128 bits,
// against 96 for a matrix callback, 48 for a note callback and 8 for a part switch.
static constexpr int kSaveItemBytes = 16;

static void WriteMatrix(BitBuffer &out, const Matrix &m)
{
    for (float v : m.m)
        out.WriteFloat(v);
    out.WriteBits((uint32_t)m.identity, 32);
}

static Matrix ReadMatrix(BitBuffer &in)
{
    Matrix m;
    for (float &v : m.m)
        v = in.ReadFloat();
    m.identity = (int32_t)in.ReadBits(32);
    return m;
}

// Compares pointers and returns the first match, so a callback listed twice is saved under its
// lower index. Without an array, or for an unlisted callback, the result is -1, which ReadPacket
// reads back as negative and drops.
static int32_t CallbackIndex(IMarrowCallback *callback, IMarrowCallback *const *callbacks, int count)
{
    if (!callbacks)
        return -1;
    for (int i = 0; i < count; i++)
        if (callbacks[i] == callback)
            return i;
    return -1;
}

int Inst::SaveState(void *out, int length, IMarrowCallback *const *callbacks, int callbackCount,
                    const char *ident)
{
    size_t items = skins.size() + noteCallbacks.size() + matrixCallbacks.size() + partSwitches.size() +
                   (size_t)object->NumParts() + kSaveSpareItems;
    std::vector<uint8_t> scratch(kSaveBaseBytes + items * kSaveItemBytes, 0);
    // The capacity is in bits, hence the factor 8 and the cap that keeps it within int32_t.
    BitBuffer buffer(scratch.data(), (int32_t)std::min<size_t>(scratch.size() * 8, INT32_MAX));
    // The text goes first so that a load for another model stops before it interprets any other
    // field.
    buffer.WriteString(ident ? ident : "");
    buffer.WriteBits((uint32_t)id, 16);
    WriteMatrix(buffer, transform);
    WriteMatrix(buffer, inverse);
    buffer.WriteBits((uint32_t)handedness, 32);
    buffer.WriteFloat(scale);
    buffer.WriteBits((uint32_t)attachBolt, 16);
    buffer.WriteBits(on ? 1 : 0, 8);
    buffer.WriteBits((uint32_t)speedStep, 32);
    buffer.WriteFloat(startTime);
    buffer.WriteFloat(referenceValue);
    buffer.WriteFloat(pauseLimit);
    buffer.WriteBits(paused ? 1 : 0, 8);
    buffer.WriteBits(reverse ? 1 : 0, 8);
    for (uint8_t channel : tint)
        buffer.WriteBits(channel, 8);
    buffer.WriteBits((uint32_t)sequence, 16);
    buffer.WriteBits((uint32_t)mode, 32);
    int parts = object->NumParts();
    buffer.WriteBits((uint32_t)parts, 32);
    // Exactly one byte per part of the object, even when partSwitches is shorter; a part without
    // an entry is written as 1, which is on.
    for (int i = 0; i < parts; i++)
        buffer.WriteBits((size_t)i < partSwitches.size() ? partSwitches[i] : 1, 8);
    buffer.WriteBits((uint32_t)skins.size(), 32);
    // The zero writes are padding that ReadPacket steps over at the same widths; dropping one here
    // shifts every later field.
    for (const auto &[key, skin] : skins) {
        buffer.WriteBits((uint32_t)key.first, 16);
        buffer.WriteBits(0, 16);
        buffer.WriteBits((uint32_t)key.second, 16);
        buffer.WriteBits(0, 16);
        buffer.WriteBits(0, 32);
        buffer.WriteBits((uint32_t)skin, 16);
        buffer.WriteBits(0, 16);
    }
    buffer.WriteFloat(eventTime);
    buffer.WriteFloat(eventPhase);
    buffer.WriteBits(noteEvents ? 1 : 0, 8);
    buffer.WriteBits(matrixEvents ? 1 : 0, 8);
    buffer.WriteBits(object->enemy ? 1 : 0, 8);
    // A copy is sorted, so the instance's own list keeps its order. The sort is stable: callbacks
    // on the same note stay in their relative order.
    std::vector<NoteCallback> notes = noteCallbacks;
    std::stable_sort(notes.begin(), notes.end(),
                     [](const NoteCallback &a, const NoteCallback &b) { return a.note < b.note; });
    buffer.WriteBits((uint32_t)notes.size(), 32);
    for (const NoteCallback &note : notes) {
        buffer.WriteBits((uint32_t)CallbackIndex(note.callback, callbacks, callbackCount), 32);
        buffer.WriteBits((uint32_t)note.note, 16);
    }
    buffer.WriteBits((uint32_t)matrixCallbacks.size(), 32);
    for (const MatrixCallback &matrix : matrixCallbacks) {
        buffer.WriteBits((uint32_t)CallbackIndex(matrix.callback, callbacks, callbackCount), 32);
        buffer.WriteBits((uint32_t)matrix.bolt, 16);
        buffer.WriteBits(0, 16);
        buffer.WriteBits((uint32_t)matrix.flags, 32);
    }
    // Rounds a partly used byte up: 9 bits give (9 + 7) / 8 = 2 bytes.
    int bytes = (buffer.position + 7) / 8;
    if (!out)
        return bytes;  // a length query
    // Tested only when there is a destination, before the copy, so a buffer that is too short is
    // never partly filled.
    if (buffer.overflow || bytes > length)
        Fatal("MarrowInst savegame packet overflow");
    memcpy(out, scratch.data(), (size_t)bytes);
    return bytes;
}

// A packet read whole before anything of the instance changes.
struct SavedInst {
    int id = 0;
    Matrix transform{}, inverse{};
    int handedness = 1;
    float scale = 1;
    int attachBolt = 0;
    uint8_t on = 1;
    int speedStep = 4;
    float startTime = 0, referenceValue = 0, pauseLimit = 0;
    uint8_t paused = 0, reverse = 0;
    uint8_t tint[4] = {};
    int sequence = 0, mode = 0;
    std::vector<uint8_t> partSwitches;
    SkinOverrides skins;
    float eventTime = 0, eventPhase = 0;
    uint8_t noteEvents = 0, matrixEvents = 0;
    // Already resolved to pointers through the caller's array; entries whose index did not resolve
    // are absent.
    std::vector<Inst::NoteCallback> notes;
    std::vector<Inst::MatrixCallback> matrices;
};

// Reads the packet against the object; the reason of a mismatch, or "" when it fits.
static std::string ReadPacket(BitBuffer &in, Object &object, const char *ident, IMarrowCallback *const *callbacks,
                              int callbackCount, SavedInst &saved)
{
    // A null text equals an empty one, as in SaveState.
    std::string expected = ident ? ident : "";
    if (expected.size() > (size_t)kMaxWireString)
        expected.resize(kMaxWireString);  // the packet holds the text cut like this
    if (in.ReadString() != expected)
        return "Inst has different model than expected";
    saved.id = (int)in.ReadBits(16);
    saved.transform = ReadMatrix(in);
    saved.inverse = ReadMatrix(in);
    saved.handedness = (int32_t)in.ReadBits(32);
    saved.scale = in.ReadFloat();
    saved.attachBolt = (int)in.ReadBits(16);
    saved.on = (uint8_t)in.ReadBits(8);
    saved.speedStep = (int32_t)in.ReadBits(32);
    saved.startTime = in.ReadFloat();
    saved.referenceValue = in.ReadFloat();
    saved.pauseLimit = in.ReadFloat();
    saved.paused = (uint8_t)in.ReadBits(8);
    saved.reverse = (uint8_t)in.ReadBits(8);
    for (uint8_t &channel : saved.tint)
        channel = (uint8_t)in.ReadBits(8);
    saved.sequence = (int)in.ReadBits(16);
    saved.mode = (int32_t)in.ReadBits(32);
    // Part switches have no names in the packet, only positions, so the count must match the
    // object exactly.
    uint32_t parts = in.ReadBits(32);
    if (parts != (uint32_t)object.NumParts())
        return "Number of parts mismatch in savegame";
    saved.partSwitches.assign(parts, 1);
    for (uint8_t &value : saved.partSwitches)
        value = (uint8_t)in.ReadBits(8);
    uint32_t skinCount = in.ReadBits(32);
    for (uint32_t i = 0; i < skinCount; i++) {
        int material = (int)in.ReadBits(16);
        in.ReadBits(16);
        int part = (int)in.ReadBits(16);
        in.ReadBits(16);
        in.ReadBits(32);
        int skin = (int)in.ReadBits(16);
        in.ReadBits(16);
        // Material and skin ids start at 1, and a skin is accepted only for the material it
        // belongs to in this object.
        if (material < 1 || material > object.NumMaterials() || skin < 1 || skin > object.NumSkins() ||
            object.SkinMaterial(skin) != material)
            return "Skin mismatch in savegame";
        // Part 0 is the entry for all parts, so with 3 parts the values 0 to 3 pass and 4 is a
        // mismatch.
        if ((uint32_t)part > parts)
            return "Part mismatch in savegame";
        saved.skins[{material, part}] = skin;
    }
    saved.eventTime = in.ReadFloat();
    saved.eventPhase = in.ReadFloat();
    saved.noteEvents = (uint8_t)in.ReadBits(8);
    saved.matrixEvents = (uint8_t)in.ReadBits(8);
    in.ReadBits(8);  // the object's enemy flag: the object decides
    uint32_t notes = in.ReadBits(32);
    // The overflow test ends the loop once the data runs out, whatever count was read. It is
    // repeated before the push so that an entry cut off by the end is not registered.
    for (uint32_t i = 0; i < notes && !in.overflow; i++) {
        int32_t index = (int32_t)in.ReadBits(32);
        int token = (int)in.ReadBits(16);
        if (!in.overflow && callbacks && index >= 0 && index < callbackCount)
            saved.notes.push_back({callbacks[index], token});
    }
    uint32_t matrices = in.ReadBits(32);
    for (uint32_t i = 0; i < matrices && !in.overflow; i++) {
        // Both fields after the index are read even if the index is then rejected, which keeps the
        // next entry aligned.
        int32_t index = (int32_t)in.ReadBits(32);
        int bolt = (int)in.ReadBits(16);
        in.ReadBits(16);
        int flags = (int32_t)in.ReadBits(32);
        if (!in.overflow && callbacks && index >= 0 && index < callbackCount)
            saved.matrices.push_back({callbacks[index], bolt, flags});
    }
    return std::string();
}

// Returns the id stored in the packet, or 0 for no packet or a mismatch. The instance's own id is
// not changed; applying the returned one is up to the caller.
int Inst::LoadState(const void *packet, int length, IMarrowCallback *const *callbacks, int callbackCount,
                    const char *ident)
{
    if (!packet || length < 1)
        return 0;
    // The product is formed in 64 bits because length * 8 can exceed an int, as with 300,000,000
    // bytes. The const_cast only suits the BitBuffer constructor, since this path just reads.
    BitBuffer in(static_cast<uint8_t *>(const_cast<void *>(packet)),
                 (int32_t)std::min<int64_t>((int64_t)length * 8, INT32_MAX));
    SavedInst saved;
    std::string mismatch = ReadPacket(in, *object, ident, callbacks, callbackCount, saved);
    if (!mismatch.empty()) {
        // A packet from another model fails this load and leaves the instance as it was.
        Print("Marrow :%s\n", mismatch.c_str());
        return 0;
    }
    // From here on nothing can fail, so the instance changes as a whole.
    transform = saved.transform;
    inverse = saved.inverse;
    handedness = saved.handedness;
    scale = saved.scale;
    attachBolt = saved.attachBolt;
    on = saved.on;
    speedStep = saved.speedStep;
    startTime = saved.startTime;
    referenceValue = saved.referenceValue;
    pauseLimit = saved.pauseLimit;
    paused = saved.paused;
    reverse = saved.reverse;
    memcpy(tint, saved.tint, sizeof(tint));
    sequence = saved.sequence;
    mode = saved.mode;
    partSwitches = std::move(saved.partSwitches);
    skins = std::move(saved.skins);
    eventTime = saved.eventTime;
    eventPhase = saved.eventPhase;
    noteEvents = saved.noteEvents;
    matrixEvents = saved.matrixEvents;
    noteCallbacks = std::move(saved.notes);
    matrixCallbacks = std::move(saved.matrices);
    // The cache holds smoothed light and fades from earlier draws; after the reset the next draw
    // starts at full values instead of blending from the old state.
    renderCache.Reset();
    // Has to follow the assignments so that it works on the loaded playback fields.
    UpdateTiming();
    return saved.id;
}

}  // namespace marrow
