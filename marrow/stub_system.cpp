// marrow::StubSystem: the server stub's system, with its id sets, name tables and counters.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/files/files.h"
#include "marrow/bit_buffer.h"
#include "marrow/stub.h"

namespace marrow {

// Holds what the stub's classes share: call counters with a row per interface and a column per
// slot, name folding, id sets, name tables and the one system object. The system finds objects and
// instances through maps keyed by id, with a separate id set for each kind. Objects take
// themselves out of the maps when destroyed, and the clean-up loop here depends on that. Most
// other operations count the call and return a fixed result, so the counters are their only
// effect.
uint32_t g_stubCalls[STUB_TABLES][kStubCounterSlots];

static void Count(SystemSlot slot) { g_stubCalls[STUB_SYSTEM][(int)slot]++; }

// Makes spellings comparable: models\Hero.mrl and MODELS/hero.MRL both become MODELS/HERO.MRL.
// Null becomes an empty string.
std::string StubNormalizeName(const char *name)
{
    std::string text = name ? name : "";
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    for (char &c : text)
        c = c == '\\' ? '/' : (char)toupper((unsigned char)c);
    return text;
}

// ---------------------------------------------------------------- ids

void StubIdAllocator::Mark(int id)
{
    // Each word covers 32 ids: id 70 is bit 6 of word 2. The set grows with zero words until that
    // word exists.
    if ((size_t)id >> 5 >= words_.size())
        words_.resize(((size_t)id >> 5) + 1, 0);
    words_[(size_t)id >> 5] |= 1u << (id & 31);
}

// Gives the lowest free id, reusing freed ones before extending the range; bits_ is one past the
// highest id handed out. With 1 to 3 in use, freeing 2 makes the next call return 2 and the one
// after it 4.
int StubIdAllocator::Next()
{
    if (bits_ == 0) {
        // Id 0 is taken from the start, since 0 stands for no object or instance.
        Mark(0);
        bits_ = 1;
    }
    for (int id = 1; id < bits_; id++) {
        if ((id & 31) == 0 && words_[(size_t)id >> 5] == 0xffffffffu) {
            // Adds 31 because the loop adds the last one: from 32 to 63, then on to 64.
            id += 31;  // a full word: skip it
            continue;
        }
        if (!Used(id)) {
            Mark(id);
            return id;
        }
    }
    // Reached only when there is no gap below bits_. The id kStubMaxId itself can still be given
    // out; the request after it fails.
    if (bits_ > kStubMaxId) {
        char text[256];
        snprintf(text, sizeof(text), "Marrow :%s", "Out of uuids");
        Sys_Error("%s", text);
    }
    int id = bits_++;
    Mark(id);
    return id;
}

void StubIdAllocator::Free(int id)
{
    // Keeps 0 reserved and ignores ids that were not reached yet, which may have no word to clear.
    // bits_ does not shrink, so the scan in Next finds the gap.
    if (id > 0 && id < bits_)
        words_[(size_t)id >> 5] &= ~(1u << (id & 31));
}

void StubIdAllocator::Clear()
{
    words_.clear();
    bits_ = 0;
}

// ---------------------------------------------------------------- names

int StubNameTable::Intern(const char *name)
{
    // Null is interned as the empty name, so callers that want 0 for it must test before calling.
    std::string key = StubNormalizeName(name);
    auto found = ids_.find(key);
    if (found != ids_.end())
        return found->second;
    // The name is added first so that the new size is its id: the first name gets 1. At relies on
    // this match between id and position.
    names_.push_back(key);
    ids_.emplace(key, (int)names_.size());
    return (int)names_.size();
}

// A miss gives 0 and adds nothing, in contrast to Intern.
int StubNameTable::Find(const char *name) const
{
    if (!name)
        return 0;
    auto found = ids_.find(StubNormalizeName(name));
    return found == ids_.end() ? 0 : found->second;
}

// The pointer leads into names_, which Intern grows, so use it before interning anything else.
const std::string *StubNameTable::At(int id) const
{
    return id >= 1 && id <= (int)names_.size() ? &names_[(size_t)id - 1] : nullptr;
}

void StubNameTable::NameAt(int id, char *out, int capacity) const
{
    if (!out || capacity <= 0)
        return;
    const std::string *name = At(id);
    snprintf(out, (size_t)capacity, "%s", name ? name->c_str() : "");
}

// ---------------------------------------------------------------- the system

StubSystem &StubSystem::Get()
{
    // Held by pointer, so no destructor runs at exit and code that runs then can still reach the
    // system.
    static StubSystem *system = new StubSystem();  // lives for the process
    return *system;
}

IMarrowObject *StubSystem::CreateObject()
{
    Count(SystemSlot::CreateObject);
    int id = objectIds_.Next();
    StubObject *object = new StubObject(this, id);
    auto found = objects_.find(id);
    if (found != objects_.end())
        found->second = object;
    else
        objects_.emplace(id, object);
    return object;
}

void StubSystem::DestroyAllObjects()
{
    Count(SystemSlot::DestroyAllObjects);
    // Takes the first entry afresh on each pass because Destroy erases it from the map; the loop
    // ends only through that removal.
    while (!objects_.empty())
        objects_.begin()->second->Destroy();
}

void StubSystem::Reset()
{
    Count(SystemSlot::Reset);
    // Objects go while their ids are still marked; then both sets start over at 1, so an id kept
    // from before the reset may come to mean something new.
    DestroyAllObjects();
    objectIds_.Clear();
    instanceIds_.Clear();
}

IMarrowInst *StubSystem::FindInstance(int id)
{
    Count(SystemSlot::FindInstance);
    // Uses find rather than the index operator, which would leave a null entry behind for an
    // unknown id.
    auto found = instances_.find(id);
    return found == instances_.end() ? nullptr : found->second;
}

IMarrowObject *StubSystem::FindObject(int id)
{
    Count(SystemSlot::FindObject);
    auto found = objects_.find(id);
    return found == objects_.end() ? nullptr : found->second;
}

void StubSystem::SetFullPathCallback(void *callback)
{
    Count(SystemSlot::SetFullPathCallback);
    fullPathCallback_ = callback;
}

// Four empty sections keep a client's reliable reader in step with a stream that says nothing.
int StubSystem::NetWriteReliable(int, intptr_t, BitBuffer *out)
{
    Count(SystemSlot::NetWriteReliable);
    // A null buffer or a size of 3 or less is left alone, and the result is 1 in either case.
    if (out && out->size > 3)
        out->position += 4;
    return 1;
}

int StubSystem::NetReliablePending(int)
{
    Count(SystemSlot::NetReliablePending);
    return 0;
}

int StubSystem::NetWriteUnreliable(int, int, BitBuffer *, float)
{
    Count(SystemSlot::NetWriteUnreliable);
    return 0;
}

void StubSystem::TouchFile(const char *path)
{
    Count(SystemSlot::TouchFile);
    if (!path)
        return;
    FS_LoadFile(path, nullptr);  // the look-up notes the file as used: its length needs no read
}

int StubSystem::ClientReliableSize()
{
    Count(SystemSlot::ClientReliableSize);
    return 0;
}

const void *StubSystem::ClientReliableData()
{
    Count(SystemSlot::ClientReliableData);
    return nullptr;
}

int StubSystem::ModelLightCount()
{
    Count(SystemSlot::ModelLightCount);
    return 0;
}

// The caller's light is left as it was; ModelLightCount is 0, so there is no index to ask for.
void StubSystem::GetModelLight(int, Light *) { Count(SystemSlot::GetModelLight); }

void StubSystem::SetTextureDetail(int level)
{
    Count(SystemSlot::SetTextureDetail);
    textureDetail_ = level;
}

// The name serves both as the method and as its counter slot, so the two must be spelled the same.
#define STUB_ZERO_STAT(name)       \
    int StubSystem::name()         \
    {                              \
        Count(SystemSlot::name);   \
        return 0;                  \
    }
STUB_ZERO_STAT(StatTextures)
STUB_ZERO_STAT(StatTextureBytes)
STUB_ZERO_STAT(StatMeshes)
STUB_ZERO_STAT(StatTriangles)
STUB_ZERO_STAT(StatTrianglesTotal)
STUB_ZERO_STAT(StatVertices)
STUB_ZERO_STAT(StatCorners)
STUB_ZERO_STAT(StatLights)
#undef STUB_ZERO_STAT

// The remaining operations only count their calls.
void StubSystem::SetGLTable(GLTable *) { Count(SystemSlot::SetGLTable); }
void StubSystem::SetSpecular(int) { Count(SystemSlot::SetSpecular); }
void StubSystem::ReleaseTextures() { Count(SystemSlot::ReleaseTextures); }
void StubSystem::BeginFrame() { Count(SystemSlot::BeginFrame); }
void StubSystem::EndFrame() { Count(SystemSlot::EndFrame); }
void StubSystem::Purge() { Count(SystemSlot::Purge); }
void StubSystem::NetClientConnected(int) { Count(SystemSlot::NetClientConnected); }
void StubSystem::NetClientDropped(int) { Count(SystemSlot::NetClientDropped); }
void StubSystem::NetResendAll() { Count(SystemSlot::NetResendAll); }
void StubSystem::NetDropAll() { Count(SystemSlot::NetDropAll); }
void StubSystem::NetAcknowledge(int, int) { Count(SystemSlot::NetAcknowledge); }
void StubSystem::NetCommitFrame(int, int) { Count(SystemSlot::NetCommitFrame); }
void StubSystem::NetBeginFrame(int, int) { Count(SystemSlot::NetBeginFrame); }
void StubSystem::ClientStartAccepting() { Count(SystemSlot::ClientStartAccepting); }
void StubSystem::ClientReadReliable(intptr_t, BitBuffer *, int) { Count(SystemSlot::ClientReadReliable); }
void StubSystem::ClientReadUnreliable(int, BitBuffer *, float) { Count(SystemSlot::ClientReadUnreliable); }
void StubSystem::ClearLights() { Count(SystemSlot::ClearLights); }
void StubSystem::AddDynamicLight(const Light *) { Count(SystemSlot::AddDynamicLight); }
void StubSystem::EndRenderFrame() { Count(SystemSlot::EndRenderFrame); }
void StubSystem::FlushMeshCache() { Count(SystemSlot::FlushMeshCache); }
void StubSystem::AddWorldLight(const Light *) { Count(SystemSlot::AddWorldLight); }
void StubSystem::FinishWorldLights() { Count(SystemSlot::FinishWorldLights); }
void StubSystem::BeginWorldLights() { Count(SystemSlot::BeginWorldLights); }
void StubSystem::SetGamma(const uint8_t *) { Count(SystemSlot::SetGamma); }
void StubSystem::SetPolygonOffset(float, float) { Count(SystemSlot::SetPolygonOffset); }

// Callers may read the statistics block it returns: the stub's is all zeros.
int *StubSystem::ResetStats()
{
    Count(SystemSlot::ResetStats);
    // Static, so the pointer stays good after the call. It starts as zeros and is not refilled, so
    // callers must treat it as read-only.
    static int zeros[kStubCounterSlots];
    return zeros;
}

}  // namespace marrow

void Marrow_StubPrintf(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // The finished text goes in as an argument, so a percent sign in it is not read as a format
    // again.
    Com_Printf("%s", text);
}
