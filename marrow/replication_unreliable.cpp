// Replication, unreliable stream: offers, instance deltas per client and frame, commits,
// acknowledgements, and the client's decoding of a frame's records.
#include <algorithm>

#include "marrow/bit_buffer.h"
#include "marrow/inst.h"
#include "marrow/object.h"
#include "marrow/runtime.h"
#include "marrow/state_code.h"
#include "marrow/system.h"

namespace marrow {

// Sends instance states from server to client as deltas against what each client has acknowledged,
// and decodes them there. On the server, NetBeginFrame selects the client, OfferInstance collects
// candidates, NetWriteUnreliable turns them into records, NetCommitFrame files the written ids
// under the frame, and NetAcknowledge later moves the base forward and trims the history. The
// client walks the records with ClientReadUnreliable and rebuilds each state from its own history.
// Both sides must start from the same base, so defaults and padding have to match between BaseFor
// and ReadUnreliableRecord.
static constexpr float kChildPriorityStep = 0.1f;  // children go before their parents

int Inst::NetOffer(float priority) { return system->OfferInstance(this, priority); }

void System::NetBeginFrame(int client, int frame)
{
    if (index_ != SYSTEM_SERVER)
        return;
    NetState &net = EnsureReplication();
    // Indexing creates the record on a client's first frame. The later steps only look it up and
    // do nothing when it is absent, so this call has to come first.
    ClientRecord &record = net.clients[client];
    record.offers.clear();
    record.offeredIds.clear();
    record.pending.clear();
    net.currentClient = client;
}

// Returns the low 16 bits of the id, or 0 when the instance is refused. Children are offered
// first, each level 0.1 lower: a parent at 1.0 puts its child at 0.9 and a grandchild at 0.8. One
// refused child refuses the parent, while siblings already entered stay in the list.
int System::OfferInstance(Inst *instance, float priority)
{
    if (index_ != SYSTEM_SERVER || !replication_ || replication_->currentClient < 0)
        return 0;
    auto found = replication_->clients.find(replication_->currentClient);
    if (found == replication_->clients.end())
        return 0;
    ClientRecord &record = found->second;
    if (!record.confirmedObjects.count(instance->object->id))
        return 0;  // the client may not hold the definition yet
    // Sequence 0 bars only a root; an attached instance may still be offered, since its parent
    // gives it a place.
    if (instance->sequence == 0 && !instance->parent)
        return 0;
    for (const Inst::Child &child : instance->children)
        if (OfferInstance(child.instance, priority - kChildPriorityStep) == 0)
            return 0;
    int id = (uint16_t)instance->id;
    // A second offer in the same frame changes nothing, so the first priority stands.
    if (record.offeredIds.insert(instance->id).second)
        record.offers.emplace(priority, instance->id);  // after equal priorities already there
    return id;
}

// The base state: the acknowledged frame's state, or the object's baseline (difference 0).
static InstState BaseFor(Inst &instance, int client, int frame, uint32_t &difference)
{
    // Creates the entry with -1, meaning nothing acknowledged. Its presence matters in
    // NetAcknowledge too, where a -1 keeps the whole history from being trimmed.
    auto ack = instance.netAcks.try_emplace(client, -1).first;
    int acked = ack->second;
    Object &object = *instance.object;
    InstState base;
    auto held = acked >= 0 ? instance.netHistory.find(acked) : instance.netHistory.end();
    if (held != instance.netHistory.end()) {
        base = held->second;
        // Frame 120 over acknowledged frame 117 sends 3, and the reader gets 117 back as 120 - 3.
        difference = (uint32_t)frame - (uint32_t)acked;
    } else {
        base = object.netBaseline;
        difference = 0;
    }
    // Parts the stored state lacks count as switched on (1). The reader pads its base the same
    // way; a different filler would make the two sides decode different states.
    base.partSwitches.resize((size_t)object.NumParts(), 1);
    return base;
}

// True when the client shows this state whatever became of the records written since the
// acknowledged frame: the base and every later write are equivalent to it. Against the baseline
// (a first record that may be lost, a base aged out of the history) the client's state is unknown.
static bool SettledAt(const Inst &instance, int acked, const InstState &current)
{
    // A frame missing from the history would leave the loop empty and give true, so the caller
    // asks only when BaseFor returned a nonzero difference, which proves the frame is held.
    for (auto it = instance.netHistory.find(acked); it != instance.netHistory.end(); ++it) {
        InstState written = it->second;
        written.partSwitches.resize(current.partSwitches.size(), 1);
        if (!InstState::NetEquivalent(current, written))
            return false;
    }
    return true;
}

// Writes records in ascending priority until the buffer is full, then a zero id as terminator,
// even when no record was written. Returns 1 when at least one record went out. The offers are
// used up either way, so the next frame has to collect them anew.
int System::NetWriteUnreliable(int client, int frame, BitBuffer *out, float gameTime)
{
    if (index_ != SYSTEM_SERVER || !out || !replication_)
        return 0;
    auto found = replication_->clients.find(client);
    if (found == replication_->clients.end())
        return 0;
    ClientRecord &record = found->second;
    const int32_t full = out->size;
    // Size and position count bits, so this holds back a single bit until the full size is
    // restored below.
    out->size = full - 1;  // the terminator always fits
    int written = 0;
    for (const auto &[priority, id] : record.offers) {
        auto present = instances_.find(id);
        if (present == instances_.end())
            continue;
        // The client creates an instance for any id it does not know, so a record sent while a
        // removal is pending or in flight could bring the instance back.
        if (record.removalsInFlight.count(id) ||
            std::find(record.instanceRemovals.begin(), record.instanceRemovals.end(), id) != record.instanceRemovals.end())
            continue;
        Inst &instance = *present->second;
        Object &object = *instance.object;
        // Has to come before BaseFor and NetBitWidths::For, which both read from the object.
        if (!object.definitionBuilt)
            object.BuildNetDefinition();
        InstState current = instance.CaptureNetState();
        uint32_t difference = 0;
        InstState base = BaseFor(instance, client, frame, difference);
        if (difference != 0 && record.knownInstances.count(id) && SettledAt(instance, frame - (int)difference, current))
            continue;
        // The history belongs to the instance and is shared by its clients: the first one served
        // in a frame stores the state. Beyond the limit the oldest frames go, and a client whose
        // acknowledged frame was dropped gets a record against the baseline.
        if (!instance.netHistory.count(frame)) {
            instance.netHistory[frame] = current;
            while ((int)instance.netHistory.size() > kServerHistoryMax)
                instance.netHistory.erase(instance.netHistory.begin());
        }
        int32_t saved = out->position;
        out->WriteShort((uint32_t)id);
        out->WriteShort((uint32_t)object.id);
        out->WriteLong(difference);
        WriteInstState(*out, current, base, gameTime, NetBitWidths::For(object));
        if (out->overflow) {
            // Takes back the record that did not fit, bit by bit because it may start inside a
            // byte: bit 13 is bit 5 of data[1]. The position can have run past the size, hence the
            // minimum. Lower-ranked offers are then given up for this frame.
            int32_t end = std::min(out->position, out->size);
            for (int32_t bit = saved; bit < end; bit++)
                out->data[bit >> 3] &= (uint8_t) ~(1u << (bit & 7));
            out->overflow = 0;
            out->position = saved;
            break;
        }
        written = 1;
        record.pending.emplace_back(id, std::move(current));
        record.knownInstances.insert(id);
    }
    out->size = full;
    out->WriteShort(0);
    record.offers.clear();
    record.offeredIds.clear();
    return written;
}

// Files the ids written for this frame so that an acknowledgement can find them. It must run after
// NetWriteUnreliable and before the next NetBeginFrame, which clears the pending list. A frame
// without records leaves no entry.
void System::NetCommitFrame(int client, int frame)
{
    if (!replication_)
        return;
    auto found = replication_->clients.find(client);
    if (found == replication_->clients.end())
        return;
    ClientRecord &record = found->second;
    if (!record.pending.empty()) {
        std::vector<int> ids;
        for (const auto &entry : record.pending)
            ids.push_back(entry.first);
        record.frameOffers[frame] = std::move(ids);
    }
    record.pending.clear();
}

void System::NetAcknowledge(int client, int frame)
{
    if (!replication_)
        return;
    auto found = replication_->clients.find(client);
    if (found == replication_->clients.end())
        return;
    ClientRecord &record = found->second;
    // A negative frame resets the client: its next records are built on the baseline again.
    if (frame < 0) {
        for (auto &entry : instances_) {
            auto ack = entry.second->netAcks.find(client);
            if (ack != entry.second->netAcks.end())
                ack->second = -1;
        }
        record.frameOffers.clear();
        return;
    }
    auto listed = record.frameOffers.find(frame);
    if (listed == record.frameOffers.end()) {
        // The frame carried no records for this client. With lists for 10 and 12, acknowledging 11
        // drops 10 and keeps 12.
        record.frameOffers.erase(record.frameOffers.begin(), record.frameOffers.lower_bound(frame));
        return;
    }
    std::vector<int> ids = listed->second;
    // The range stops before the acknowledged frame's own entry, so a repeated acknowledgement
    // still finds it.
    record.frameOffers.erase(record.frameOffers.begin(), listed);
    for (int id : ids) {
        auto present = instances_.find(id);
        if (present == instances_.end())
            continue;
        Inst &instance = *present->second;
        instance.netAcks[client] = frame;
        // History may go only as far as the slowest client allows: acknowledgements 20 and 17 keep
        // frames from 17 on, and a client still at -1 keeps everything.
        int lowest = frame;
        for (const auto &ack : instance.netAcks)
            lowest = std::min(lowest, ack.second);
        if (lowest >= 0)
            instance.netHistory.erase(instance.netHistory.begin(), instance.netHistory.lower_bound(lowest));
    }
}

// ---- client

static bool IsAncestor(const Inst *candidate, const Inst *of)
{
    // Starts at the instance itself, so a child link to itself is also found and refused.
    for (const Inst *up = of; up; up = up->parent)
        if (up == candidate)
            return true;
    return false;
}

// Reads what follows the id and applies it. After false the caller must stop, because a record
// carries no length by which the next one could be found.
bool System::ReadUnreliableRecord(BitBuffer &in, int id, int frame, float gameTime, NetState &net)
{
    uint32_t objectId = in.ReadShort();
    uint32_t difference = in.ReadLong();
    if (in.overflow)
        return NetFail("Delta underflowed");
    // Server ids are negated here, for objects as for instances, so server instance 5 is -5
    // locally. A negative id therefore marks something that came from the server.
    int localId = -id;
    Inst *instance = nullptr;
    auto present = instances_.find(localId);
    if (present != instances_.end()) {
        instance = present->second;
    } else {
        // The object id is used only to create an instance; a known one keeps its own object.
        if (objectId == 0)
            return NetFail("Null object to create remote instance from.");
        auto object = objects_.find(-(int)objectId);
        if (object == objects_.end())
            return NetFail("No object found to create remote instance from.");
        instance = CreateInstanceFor(object->second, localId);
    }
    Object &object = *instance->object;
    NetBitWidths widths;
    int parts = 0;
    auto known = net.objectWidths.find(object.id);
    if (known != net.objectWidths.end()) {
        widths = known->second.widths;
        parts = known->second.parts;
    }
    std::map<int, InstState> &history = net.histories[localId];
    int baseFrame = (int)((uint32_t)frame - difference);
    InstState state;
    auto held = difference != 0 ? history.find(baseFrame) : history.end();
    if (held != history.end()) {
        state = held->second;
    } else {
        // Serves difference 0 as well as a base that is no longer held. The latter is reported,
        // but the record is still read.
        state = object.definitionBuilt ? object.netBaseline : InstState::InitForParts(parts);
        if (difference != 0)
            Print("Marrow :missing delta base %d for instance %d\n", baseFrame, id);
    }
    state.partSwitches.resize((size_t)parts, 1);
    // Taken before ApplyNetState so that the comparison at the end can tell what this record
    // changed.
    InstState previous = instance->CaptureNetState();
    std::map<int, int> oldChildren = state.children;
    ReadInstState(in, state, gameTime, widths);
    // Checked before the state is stored, so a cut-off record never becomes a base for later ones.
    if (in.overflow)
        return NetFail("Delta underflowed");
    history[frame] = state;
    // Later bases are never older than this one. A record against the baseline says nothing
    // of them: the server may still acknowledge an earlier frame and build on it.
    if (difference != 0)
        history.erase(history.begin(), history.lower_bound(baseFrame));
    if ((int)history.size() > kClientHistoryMax)
        return NetFail(Format("More than %d unacked deltas from server", kClientHistoryMax));
    instance->ApplyNetState(state);
    if (difference == 0 || state.children != oldChildren) {
        // Iterates over a copy so that detaching may alter the instance's list. Children with
        // local ids stay attached.
        for (const Inst::Child &child : std::vector<Inst::Child>(instance->children))
            if (child.instance->id < 0)
                child.instance->DetachFromParent();
        for (const auto &[childId, bolt] : state.children) {
            // The server ranks children below their parents in the offers, so a child's record
            // normally arrives first and the instance exists by now.
            auto child = instances_.find(-childId);
            if (child == instances_.end()) {
                Print("Missing Child (instance %d bolt %d of %d)\n", childId, bolt, id);
                continue;
            }
            Inst *node = child->second;
            if (IsAncestor(node, instance)) {  // a link that would close a loop is refused
                Print("Marrow :refused child loop (instance %d bolt %d of %d)\n", childId, bolt, id);
                continue;
            }
            node->DetachFromParent();
            node->parent = instance;
            instance->children.push_back({node, bolt});
        }
    }
    if (state.sequence != previous.sequence || state.mode != previous.mode ||
        !(state.referenceValue == previous.referenceValue) || !(state.startTime == previous.startTime)) {
        // A new sequence, mode, reference value or start time restarts event tracking from the
        // reference value; otherwise it continues where it was.
        instance->eventTime = instance->referenceValue;
        instance->eventPhase = instance->CurrentPhase(instance->referenceValue);
    }
    return true;
}

// The frame must be the number the server wrote with, since bases are found by subtracting from
// it. Records read before a failure stay applied.
void System::ClientReadUnreliable(int frame, BitBuffer *in, float gameTime)
{
    if (!in)
        return;
    NetState &net = EnsureReplication();
    while (true) {
        int id = (int)in->ReadShort();
        if (in->overflow) {
            NetFail("Delta underflowed");
            return;
        }
        if (id == 0)
            break;
        if (!ReadUnreliableRecord(*in, id, frame, gameTime, net))
            return;
    }
}

}  // namespace marrow
