// marrow::System: the full implementation of IMarrowSystem (server, client or menu).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marrow/id_allocator.h"
#include "marrow/interfaces.h"
#include "marrow/net_state.h"
#include "marrow/string_table.h"
#include "marrow/world_lights.h"

namespace marrow {

class Object;
class Inst;

enum SystemIndex { SYSTEM_SERVER = 0, SYSTEM_CLIENT = 1, SYSTEM_MENU = 2 };

class System final : public IMarrowSystem {
public:
#define MARROW_SYSTEM_OVERRIDE(result, name, params) result name params override;
    MARROW_SYSTEM_OPERATIONS(MARROW_SYSTEM_OVERRIDE)
#undef MARROW_SYSTEM_OVERRIDE

    explicit System(int index);
    ~System();  // destroys the remaining objects, smallest id first
    System(const System &) = delete;
    System &operator=(const System &) = delete;

    // The system of index 0..2, created on first use; null for any other index.
    static System *Instance(int index);
    // The existing system of the index or null.
    static System *Existing(int index);

    // An object under a given id (replicated objects): no id allocation, no queueing.
    Object *CreateObjectWithId(int id, bool remote);
    // A new instance of the object; id 0 takes the next instance id.
    Inst *CreateInstanceFor(Object *object, int id);
    // Drops the object from the id map and frees its id.
    void ForgetObject(Object *object, bool notify);
    // Drops the instance from the id map and frees its id.
    void ForgetInstance(Inst *instance);

    int Index() const { return index_; }
    const std::map<int, Object *> &Objects() const { return objects_; }
    const std::map<int, Inst *> &Instances() const { return instances_; }
    StringTable &Strings() { return strings_; }
    WorldLights &World() { return worldLights_; }
    const std::vector<Light> &ModelLights() const { return modelLights_; }
    const std::vector<Light> &DynamicLights() const { return dynamicLights_; }
    // Drawing publishes the world-flagged light nodes of an instance here.
    void AddModelLight(const Light &light) { modelLights_.push_back(light); }
    IdAllocator &ObjectIds() { return objectIds_; }
    IdAllocator &InstanceIds() { return instanceIds_; }
    std::unique_ptr<NetState> &Replication() { return replication_; }

    // ---- replication (replication_reliable.cpp, replication_unreliable.cpp)
    // The replication record, made when missing.
    NetState &EnsureReplication();
    // Frees the replication record.
    void FreeReplication() { replication_.reset(); }
    // Server: every client gets the object's definition queued.
    void QueueObjectDefinition(Object *object);
    // Server: the object leaves every client's queues; a sent one is announced as removed.
    void UnreplicateObject(Object *object);
    // Server: the instance leaves the clients' lists; client: its history is dropped.
    void UnreplicateInstance(Inst *instance);
    // Server: everything written into the client's reliable stream so far has been delivered,
    // so instances of the objects defined there may be offered.
    void NetReliableDelivered(int client);
    // Server: offers the instance (and its children) for the current client's frame; its
    // 16-bit id, or 0 when not offered.
    int OfferInstance(Inst *instance, float priority);
    // Client: decodes the complete queued reliable blocks.
    void DrainReliableQueue(int prepare);
    // Client: the first decoding failure ("Marrow :..."), emptied by the call; the client
    // drops the connection on a non-empty text.
    std::string TakeNetError();

private:
    // Decodes one reliable block; false with the error recorded on a malformed block.
    bool ReadReliableMessage(const uint8_t *data, size_t size, int prepare);
    // Decodes one record of an unreliable message; false with the error recorded.
    bool ReadUnreliableRecord(BitBuffer &in, int id, int frame, float gameTime, NetState &net);
    // Records a decoding failure when none is recorded yet; always false.
    bool NetFail(const std::string &text);

    void StoreObject(Object *object);
    int LookupId(int id) const;  // negated on the client and menu systems

    int index_;
    std::map<int, Object *> objects_;
    std::map<int, Inst *> instances_;
    IdAllocator objectIds_;
    IdAllocator instanceIds_;
    StringTable strings_;
    std::vector<Light> modelLights_;
    std::vector<Light> dynamicLights_;
    WorldLights worldLights_;
    std::unique_ptr<NetState> replication_;
};

}  // namespace marrow
