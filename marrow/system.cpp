// marrow::System: objects, instances, ids, lights, statistics and the purge rules.
#include "marrow/system.h"

#include <cstring>

#include "marrow/chunk_codec.h"
#include "marrow/host.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/model_cache.h"
#include "marrow/object.h"
#include "marrow/system_table.h"
#include "marrow/texture.h"
#include "marrow/texture_cache.h"

namespace marrow {

// Runs one of the three systems: it owns objects and instances, finds them by id and passes
// settings to the library. Creation goes through the two maps, and the Forget methods take entries
// out again and free their ids. Entries are matched by pointer as well as by id, because a new
// object or instance may take over an id while the old one is being destroyed. Settings, textures
// and frame statistics sit in LibraryState, which the systems share, so setting them through one
// affects the others.
System::System(int index) : index_(index) {}

System::~System()
{
    // Runs while the maps and id sets still exist, which the objects need in order to leave them.
    DestroyAllObjects();
}

System *System::Instance(int index) { return static_cast<System *>(SystemInstance(index)); }

System *System::Existing(int index) { return static_cast<System *>(ExistingSystem(index)); }

// Negated on the client and menu; in unsigned arithmetic, since modules pass any word.
int System::LookupId(int id) const
{
    // The server finds 5 under 5. The client and menu look under -5 for 5, and under 5 for -5.
    // Signed negation of the smallest int would overflow; here it maps to itself.
    return index_ == SYSTEM_SERVER ? id : (int)(0u - (unsigned)id);
}

void System::StoreObject(Object *object)
{
    auto found = objects_.find(object->id);
    if (found != objects_.end()) {
        Object *old = found->second;
        // The old entry goes before the teardown, so a ForgetObject for the old object finds no
        // match and cannot free the id the new one is using.
        objects_.erase(found);
        old->Teardown(false);  // its id stays taken: the new object holds it
    }
    objects_[object->id] = object;
}

IMarrowObject *System::CreateObject()
{
    int id = objectIds_.Next();
    Object *object = new Object(this, id, false);
    // Stored before it is queued, so the definition is queued for an object that can already be
    // found by id.
    StoreObject(object);
    if (index_ == SYSTEM_SERVER)
        QueueObjectDefinition(object);
    return object;
}

// An object already stored under this id is torn down and replaced.
Object *System::CreateObjectWithId(int id, bool remote)
{
    Object *object = new Object(this, id, remote);
    StoreObject(object);
    return object;
}

Inst *System::CreateInstanceFor(Object *object, int id)
{
    if (!object)
        return nullptr;
    if (id == 0)
        id = instanceIds_.Next();
    auto found = instances_.find(id);
    if (found != instances_.end()) {
        Inst *old = found->second;
        instances_.erase(found);  // its id stays taken: the new instance holds it
        // Comes after the erase for the same reason as in StoreObject: ForgetInstance must not
        // match the old instance and free the id.
        old->Destroy();
    }
    Inst *instance = new Inst(this, object, id);
    instances_[id] = instance;
    object->instances[id] = instance;
    float scale = LibraryState::Get().globalScale;
    // Ids below 16, negative ones included, keep their own size, as do instances of objects not
    // marked enemy.
    if (scale != 1.0f && object->enemy && id >= 16) {
        Matrix m{};
        // A uniform scale on the diagonal of a zeroed 4x4 matrix: a scale of 1.5 gives 1.5, 1.5,
        // 1.5, 1. The identity flag is cleared to match.
        m.m[0] = m.m[5] = m.m[10] = scale;
        m.m[15] = 1.0f;
        m.identity = 0;
        instance->SetTransform(&m);
    }
    return instance;
}

void System::ForgetObject(Object *object, bool notify)
{
    auto found = objects_.find(object->id);
    // An object that was already replaced under its id does not match, so the newer holder keeps
    // both the entry and the id.
    if (found != objects_.end() && found->second == object) {
        objects_.erase(found);
        // Zero and negative ids are not given back to the id set.
        if (object->id > 0)
            objectIds_.Free(object->id);
    }
    // Does not depend on the match above: a replaced object is still withdrawn from replication
    // when notify is set.
    if (notify)
        UnreplicateObject(object);
}

void System::ForgetInstance(Inst *instance)
{
    auto found = instances_.find(instance->id);
    if (found != instances_.end() && found->second == instance) {
        instances_.erase(found);
        if (instance->id > 0)
            instanceIds_.Free(instance->id);
    }
    UnreplicateInstance(instance);
}

void System::SetGLTable(GLTable *table)
{
    LibraryState &state = LibraryState::Get();
    state.glTable = table;
    // Null is stored too, but then no texture is bound.
    if (!table)
        return;
    for (auto &entry : state.textures) {  // name order: uploads what objects asked for
        Texture &texture = *entry.second;
        if (texture.loaded && texture.requestCount > 0)
            texture.Bind(1, 1);
    }
}

void System::SetSpecular(int flag)
{
    // Keeps the low byte only, so 256 is stored as 0.
    LibraryState::Get().specular = (uint8_t)(flag & 0xFF);
    for (int index : {SYSTEM_CLIENT, SYSTEM_MENU}) {
        // Instance creates a missing client or menu system, whereas Purge uses Existing and leaves
        // it missing. Objects of the server are not prepared.
        System *system = Instance(index);
        if (!system)
            continue;
        for (auto &entry : system->objects_)
            entry.second->Prepare(flag);
    }
}

void System::ReleaseTextures() { TextureCache::ReleaseAll(); }

void System::BeginFrame() {}

void System::EndFrame() {}

void System::DestroyAllObjects()
{
    // Starts again from the first entry on each pass, since Destroy changes the map and may
    // invalidate any iterator held across it.
    while (!objects_.empty()) {
        Object *object = objects_.begin()->second;
        size_t before = objects_.size();
        object->Destroy();
        if (objects_.size() == before && objects_.begin()->second == object)
            objects_.erase(objects_.begin());  // an object that did not leave cannot loop us
    }
}

void System::Purge()
{
    ChunkCache::Clear();
    // A purge from the menu stops here when neither server nor client has objects, so models and
    // textures stay loaded; the chunk cache is emptied regardless.
    if (index_ == SYSTEM_MENU) {
        System *server = Instance(SYSTEM_SERVER);
        System *client = Instance(SYSTEM_CLIENT);
        if ((!server || server->objects_.empty()) && (!client || client->objects_.empty()))
            return;
    }
    ModelCache::PurgeUnused();
    TextureCache::PurgeUnused();
    // Objects that remain on the client and menu are prepared again with the stored flag after the
    // purge.
    uint8_t specular = LibraryState::Get().specular;
    for (int index : {SYSTEM_CLIENT, SYSTEM_MENU}) {
        System *system = Existing(index);
        if (!system)
            continue;
        for (auto &entry : system->objects_)
            entry.second->Prepare(specular);
    }
}

void System::Reset()
{
    // The order matters: objects are destroyed before the id sets are cleared, and the replication
    // record goes last because ForgetObject and ForgetInstance call the Unreplicate methods. World
    // lights and the shared library settings are kept.
    NetDropAll();
    DestroyAllObjects();
    strings_.Reset();
    objectIds_.Clear();
    instanceIds_.Clear();
    modelLights_.clear();
    dynamicLights_.clear();
    replication_.reset();
}

IMarrowInst *System::FindInstance(int id)
{
    // Id 0 means none and is its own negation, so it is turned away before the look-up.
    if (id == 0)
        return nullptr;
    auto found = instances_.find(LookupId(id));
    return found == instances_.end() ? nullptr : found->second;
}

IMarrowObject *System::FindObject(int id)
{
    if (id == 0)
        return nullptr;
    auto found = objects_.find(LookupId(id));
    return found == objects_.end() ? nullptr : found->second;
}

void System::SetFullPathCallback(void *callback) { LibraryState::Get().fullPathCallback = callback; }

void System::TouchFile(const char *path)
{
    const HostServices *host = Host();
    // A host without loadFile gets no look-up at all, even if it offers fileSize.
    if (!path || !host->loadFile)
        return;
    // The engine notes the file as used from its look-up: its length does that without a read.
    if (host->fileSize) {
        host->fileSize(host->context, path);
        return;
    }
    // Starts as null so that a load which sets nothing leads to no free.
    void *buffer = nullptr;
    host->loadFile(host->context, path, &buffer);
    if (buffer && host->freeFile)
        host->freeFile(host->context, buffer);
}

int System::ModelLightCount() { return (int)modelLights_.size(); }

// An index out of range fills out with a default Light, so the caller does not go on with old
// contents.
void System::GetModelLight(int index, Light *out)
{
    if (!out)
        return;
    if (index >= 0 && (size_t)index < modelLights_.size())
        *out = modelLights_[index];
    else
        *out = Light{};
}

void System::ClearLights()
{
    modelLights_.clear();
    dynamicLights_.clear();
}

void System::AddDynamicLight(const Light *light)
{
    if (light)
        dynamicLights_.push_back(*light);
}

void System::EndRenderFrame() {}

void System::FlushMeshCache() { ChunkCache::Clear(); }

void System::AddWorldLight(const Light *light) { worldLights_.Add(light); }

void System::FinishWorldLights() { worldLights_.Finish(); }

void System::BeginWorldLights()
{
    worldLights_.Begin();
    ChunkCache::Clear();
    // Resets the render caches of this system's own instances, while the chunk cache cleared above
    // is common to all systems.
    for (auto &entry : instances_)
        entry.second->renderCache.Reset();
}

void System::SetGamma(const uint8_t *table)
{
    // Copies exactly 256 bytes, so the table must be at least that long. Null keeps the current
    // one.
    if (table)
        memcpy(LibraryState::Get().gamma, table, 256);
}

void System::SetTextureDetail(int level) { LibraryState::Get().textureDetail = level; }

void System::SetPolygonOffset(float factor, float units)
{
    LibraryState &state = LibraryState::Get();
    state.polygonOffsetFactor = factor;
    state.polygonOffsetUnits = units;
}

int System::StatTextures() { return LibraryState::Get().frameStats[STAT_TEXTURES]; }
int System::StatTextureBytes() { return LibraryState::Get().frameStats[STAT_TEXTURE_BYTES]; }
int System::StatMeshes() { return LibraryState::Get().frameStats[STAT_MESHES]; }
int System::StatTriangles() { return LibraryState::Get().frameStats[STAT_TRIANGLES]; }
// Kept apart from frameStats, so ResetStats does not zero it.
int System::StatTrianglesTotal() { return LibraryState::Get().trianglesTotal; }
int System::StatVertices() { return 0; }
int System::StatCorners() { return 0; }
int System::StatLights() { return 0; }

int *System::ResetStats()
{
    LibraryState &state = LibraryState::Get();
    state.frameCounter++;
    for (int &stat : state.frameStats)
        stat = 0;
    // Returns the live counters, not a copy: the caller sees zeros now and later counts as they
    // are added.
    return state.frameStats;
}

}  // namespace marrow
