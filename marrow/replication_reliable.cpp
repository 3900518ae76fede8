// Replication, reliable stream: string-table entries, object definitions and removals, the
// per-client records, and the client's queue of received blocks.
#include <algorithm>
#include <climits>
#include <cstring>

#include "marrow/bit_buffer.h"
#include "marrow/helpers.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/object.h"
#include "marrow/runtime.h"
#include "marrow/state_code.h"
#include "marrow/system.h"

namespace marrow {

// Tracks which strings, object definitions and removals each client is still owed, packs them into
// bit blocks on the server and replays those blocks on the client. NetClientConnected queues every
// object; NetWriteReliable then writes strings, definitions, object removals and instance
// removals, in that order because definitions name strings by index. What does not fit stays
// queued for a later block. The client stores blocks in a byte queue and decodes them once it
// accepts, and ReadReliableMessage mirrors the writer's layout, so both must change together.
static constexpr int kReliableTerminators = 4;  // the four sections' ends always fit
// Index gaps wrap at 16 bits, which lets a list step backwards and lets 65535 stand for the
// starting value -1.
static constexpr uint32_t kIndexModulus = 65536;

// The state is made on first use. Several server functions test replication_ directly instead, so
// that they do nothing before any client has connected.
NetState &System::EnsureReplication()
{
    if (!replication_)
        replication_ = std::make_unique<NetState>();
    return *replication_;
}

bool System::NetFail(const std::string &text)
{
    NetState &net = EnsureReplication();
    // The first error is kept until TakeNetError collects it, since later ones are often its
    // consequences. The constant false lets readers fail with a single return statement.
    if (net.error.empty())
        net.error = "Marrow :" + text;
    return false;
}

std::string System::TakeNetError()
{
    if (!replication_)
        return std::string();
    std::string error;
    // The swap empties the stored text, so each error is handed out once and the next failure can
    // be recorded.
    error.swap(replication_->error);
    return error;
}

// Chooses the state that definitions carry as the baseline: that of the first instance in the map,
// or the default for the part count when the object has no instance yet.
void Object::BuildNetDefinition()
{
    if (!instances.empty())
        netBaseline = instances.begin()->second->CaptureNetState();
    else
        netBaseline = InstState::InitForParts(NumParts());
    // Makes the switch count equal the part count; added switches are 1, existing ones keep their
    // value.
    netBaseline.partSwitches.resize((size_t)NumParts(), 1);
    definitionBuilt = 1;
}

// Clears what a retracted entry left past the restored position, so blocks stay deterministic.
static void Retract(BitBuffer &out, int32_t saved)
{
    // The lower bound keeps the loop inside the buffer even if the overflowing write moved
    // position past size.
    int32_t end = std::min(out.position, out.size);
    // Bit 13, for example, is bit 5 of byte 1.
    for (int32_t bit = saved; bit < end; bit++)
        out.data[bit >> 3] &= (uint8_t) ~(1u << (bit & 7));
    out.overflow = 0;
    out.position = saved;
}

// ---- server

void System::QueueObjectDefinition(Object *object)
{
    // With no state there are no clients, and NetClientConnected queues all existing objects for
    // each client that joins later.
    if (!replication_)
        return;
    for (auto &entry : replication_->clients)
        entry.second.definitionQueue.push_back(object->id);
}

void System::UnreplicateObject(Object *object)
{
    if (!replication_ || index_ != SYSTEM_SERVER)
        return;
    for (auto &entry : replication_->clients) {
        ClientRecord &client = entry.second;
        // A definition not yet sent is simply withdrawn. A removal is queued below only for an
        // object the client was sent, which erase reports by its count.
        std::erase(client.definitionQueue, object->id);
        client.confirmedObjects.erase(object->id);
        if (client.knownObjects.erase(object->id))
            client.objectRemovals.push_back(object->id);
    }
}

void System::UnreplicateInstance(Inst *instance)
{
    if (!replication_)
        return;
    // A client only forgets the instance's history; the bookkeeping below belongs to the server.
    if (index_ != SYSTEM_SERVER) {
        replication_->histories.erase(instance->id);
        return;
    }
    int id = instance->id;
    for (auto &entry : replication_->clients) {
        ClientRecord &client = entry.second;
        if (client.knownInstances.erase(id))
            client.instanceRemovals.push_back(id);
        // The offers list is scanned only when the id was really on offer.
        if (client.offeredIds.erase(id))
            std::erase_if(client.offers, [id](const auto &offer) { return offer.second == id; });
        std::erase_if(client.pending, [id](const auto &state) { return state.first == id; });
    }
}

void System::NetClientConnected(int client)
{
    if (index_ != SYSTEM_SERVER)
        return;
    NetState &net = EnsureReplication();
    // Starts from a blank record, replacing any old one under this number, so every object is
    // queued again. The acknowledgements left by an earlier client with the same number are erased
    // below, as they describe states the new one never received.
    ClientRecord record;
    for (const auto &entry : objects_)
        record.definitionQueue.push_back(entry.first);
    net.clients[client] = std::move(record);
    for (auto &entry : instances_)
        entry.second->netAcks.erase(client);
}

void System::NetClientDropped(int client)
{
    if (!replication_)
        return;
    replication_->clients.erase(client);
    for (auto &entry : instances_)
        entry.second->netAcks.erase(client);
}

void System::NetResendAll()
{
    if (!replication_)
        return;
    // The numbers are copied first because dropping and connecting erase and insert in the very
    // map being walked.
    std::vector<int> clients;
    for (const auto &entry : replication_->clients)
        clients.push_back(entry.first);
    for (int client : clients) {
        NetClientDropped(client);
        NetClientConnected(client);
    }
}

void System::NetDropAll()
{
    if (replication_)
        replication_->clients.clear();
    // Acknowledgements and history go together for every instance, even when no replication state
    // exists. The string table is left alone.
    for (auto &entry : instances_) {
        entry.second->netAcks.clear();
        entry.second->netHistory.clear();
    }
}

int System::NetReliablePending(int client)
{
    if (!replication_)
        return 0;
    auto found = replication_->clients.find(client);
    if (found == replication_->clients.end())
        return 0;
    const ClientRecord &record = found->second;
    // lastString is the last index written: with 4 and a table of 6 strings, index 5 is still
    // owed; with 5 nothing is.
    return record.lastString + 1 < strings_.Count() || !record.definitionQueue.empty() ||
           !record.objectRemovals.empty() || !record.instanceRemovals.empty();
}

void System::NetReliableDelivered(int client)
{
    if (!replication_)
        return;
    auto found = replication_->clients.find(client);
    if (found == replication_->clients.end())
        return;
    // Confirms everything written so far at once; there is no tracking by block.
    found->second.confirmedObjects = found->second.knownObjects;
    found->second.removalsInFlight.clear();
}

// Each index as the short form of (index - previous - 1) modulo 65536, previous from -1.
static void WriteIndexList(BitBuffer &out, const std::vector<int> &indexes)
{
    // Writes the count, then the gaps. Indexes 5, 6, 9 go out as 5, 0, 2; a step from 9 back to 4
    // gives -6, sent as 65530.
    out.WriteShort((uint32_t)indexes.size());
    int previous = -1;
    for (int index : indexes) {
        out.WriteShort((uint32_t)(index - previous - 1) % kIndexModulus);
        previous = index;
    }
}

// Keeps the order and any duplicates. Interning can lengthen the table, which matters while a
// block is being written.
static std::vector<int> InternNames(StringTable &strings, const std::vector<std::string> &names)
{
    std::vector<int> indexes;
    indexes.reserve(names.size());
    for (const std::string &name : names)
        indexes.push_back(strings.Intern(name));
    return indexes;
}

struct DefinitionNames {
    // The order of these four lists is the order in the block, and the reader fills its own four
    // lists in the same order.
    std::vector<std::string> lists[4];  // sequences, parts, notes, materials
    std::vector<std::string> skins;
};

static DefinitionNames NamesOf(const Object &object)
{
    DefinitionNames names;
    for (const ObjectSequence &s : object.Sequences())
        names.lists[0].push_back(s.name);
    for (const ObjectPart &p : object.Parts())
        names.lists[1].push_back(p.name);
    names.lists[2] = object.Notes();
    for (const ObjectMaterial &m : object.Materials())
        names.lists[3].push_back(m.name);
    for (const ObjectSkin &s : object.Skins())
        names.skins.push_back(s.name);
    return names;
}

// Expects InternDefinition to have run and found nothing new. Otherwise the indexes written here
// could name strings the client does not have, since the block's string section is already closed.
static void WriteObjectDefinition(BitBuffer &out, Object &object, StringTable &strings)
{
    // Built at the first send and then kept while the flag stands, so later clients receive the
    // same baseline.
    if (!object.definitionBuilt)
        object.BuildNetDefinition();
    DefinitionNames names = NamesOf(object);
    out.WriteShort((uint32_t)object.id);
    for (const auto &list : names.lists)
        WriteIndexList(out, InternNames(strings, list));
    const std::vector<ObjectSkin> &skins = object.Skins();
    out.WriteShort((uint32_t)skins.size());
    int previousIndex = -1;
    for (size_t k = 0; k < skins.size(); k++) {
        // One bit says whether a material follows; 0 repeats that of the skin before. Materials 2,
        // 2, 0 are sent as 1 with 2, then 0, then 1 with an explicit zero.
        if (k > 0 && skins[k].material == skins[k - 1].material) {
            out.WriteBits(0, 1);
        } else if (skins[k].material == 0) {
            out.WriteBits(1, 1);
            out.WriteBits(1, 1);  // 0 in the short form's 4-bit class
            out.WriteBits(0, 2);
            out.WriteBits(0, 4);
        } else {
            out.WriteBits(1, 1);
            out.WriteShort((uint32_t)skins[k].material);
        }
        // Skin names use the same gap coding as the other lists, but each gap is interleaved with
        // its material.
        int index = strings.Intern(skins[k].name);
        out.WriteShort((uint32_t)(index - previousIndex - 1) % kIndexModulus);
        previousIndex = index;
    }
    // Codes the baseline as a difference from the default state. The reader must start from that
    // same default with the same bit widths.
    WriteInstState(out, object.netBaseline, InstState::InitForParts(object.NumParts()), 0.0f,
                   NetBitWidths::For(object));
}

// Interns every name of the object; true when that left strings the client lacks.
static bool InternDefinition(const Object &object, StringTable &strings, const ClientRecord &record)
{
    // Goes through all names before anything is written, so that strings added by this object are
    // noticed while its definition can still be put off.
    DefinitionNames names = NamesOf(object);
    for (const auto &list : names.lists)
        InternNames(strings, list);
    InternNames(strings, names.skins);
    return record.lastString + 1 < strings.Count();
}

// Returns 1 when this client is owed nothing more, also when there is nothing to do at all, and 0
// when another block is needed.
int System::NetWriteReliable(int client, intptr_t, BitBuffer *out)
{
    if (index_ != SYSTEM_SERVER || !out || !replication_)
        return 1;
    auto found = replication_->clients.find(client);
    if (found == replication_->clients.end())
        return 1;
    ClientRecord &record = found->second;
    const int32_t full = out->size;
    int terminators = kReliableTerminators;
    // Sizes are in bits, and one bit is held back for each section end. With full at 1000, entries
    // of the first section may use 996.
    out->size = full - terminators;
    bool stopped = false;
    // Opens the full size for the end mark, then leaves room for the marks still to come: 997 bits
    // after the first section, 1000 after the fourth.
    auto endSection = [&] {
        out->size = full;
        out->WriteShort(0);
        out->size = full - --terminators;
    };
    // Writes one entry unless writing has stopped; a retracted entry stops it.
    auto tentative = [&](auto write) {
        if (stopped)
            return false;
        // The position is saved so an entry that overflows can be taken back whole. After that,
        // stopped makes all later sections empty, though their end marks are still written.
        int32_t saved = out->position;
        write();
        if (out->overflow) {
            Retract(*out, saved);
            stopped = true;
            return false;
        }
        return true;
    };

    while (record.lastString + 1 < strings_.Count()) {
        int index = record.lastString + 1;
        if (!tentative([&] {
                out->WriteShort((uint32_t)index);
                out->WriteString(strings_.At(index));
            }))
            break;
        // Moves on only after a complete write, so a string that did not fit is the first of the
        // next block.
        record.lastString = index;
    }
    endSection();

    while (!record.definitionQueue.empty() && !stopped) {
        int id = record.definitionQueue.front();
        auto object = objects_.find(id);
        // The object is gone since it was queued, so its id is dropped without writing anything.
        if (object == objects_.end()) {
            record.definitionQueue.pop_front();
            continue;
        }
        // A reused id whose old object's removal is still queued waits for it: the client
        // reads definitions before removals within a block.
        if (std::find(record.objectRemovals.begin(), record.objectRemovals.end(), id) != record.objectRemovals.end())
            break;
        // Leaving here does not set stopped, so the removal sections below can still use the rest
        // of this block.
        if (InternDefinition(*object->second, strings_, record))
            break;  // the new strings go first, in the next block
        if (!tentative([&] { WriteObjectDefinition(*out, *object->second, strings_); }))
            break;
        // From here on the client counts as having the object, so removing it will queue a
        // removal.
        record.knownObjects.insert(id);
        record.definitionQueue.pop_front();
    }
    endSection();

    // Needs no test of stopped: tentative refuses at once in that case and the loop ends with the
    // queue intact.
    while (!record.objectRemovals.empty()) {
        int id = record.objectRemovals.front();
        if (!tentative([&] { out->WriteShort((uint32_t)id); }))
            break;
        record.objectRemovals.pop_front();
    }
    endSection();

    while (!record.instanceRemovals.empty()) {
        int id = record.instanceRemovals.front();
        if (!tentative([&] { out->WriteShort((uint32_t)id); }))
            break;
        record.instanceRemovals.pop_front();
        // Remembered until NetReliableDelivered clears the set.
        record.removalsInFlight.insert(id);
    }
    endSection();
    // Gives the buffer its real size back before the caller uses it.
    out->size = full;
    return !NetReliablePending(client);
}

// ---- client

void System::ClientStartAccepting()
{
    // Blocks that arrived earlier were stored without their prepare argument, so this drain uses
    // the library's specular setting in its place.
    EnsureReplication().accepting = 1;
    DrainReliableQueue(LibraryState::Get().specular);
}

void System::ClientReadReliable(intptr_t, BitBuffer *in, int prepare)
{
    if (!in)
        return;
    NetState &net = EnsureReplication();
    // Size is in bits and rounds up to whole bytes: 13 bits take 2 bytes.
    uint32_t count = in->size > 0 ? (uint32_t)((in->size + 7) / 8) : 0;
    // The whole message counts as read, even if it is then refused for lack of space.
    in->position = in->size;
    if (!in->data)
        count = 0;
    // The limit covers the entire queue, with blocks already decoded, because draining advances
    // readOffset and erases nothing. The extra 4 is the length prefix.
    if (net.reliableQueue.size() + count + 4 > kReliableQueueMax) {
        NetFail("Reliable queue overflow");
        return;
    }
    // The length goes in low byte first, whatever the machine's byte order: 300 becomes 44, 1, 0,
    // 0.
    for (int i = 0; i < 4; i++)
        net.reliableQueue.push_back((uint8_t)(count >> (8 * i)));
    net.reliableQueue.insert(net.reliableQueue.end(), in->data, in->data + count);
    if (net.accepting)
        DrainReliableQueue(prepare);
}

int System::ClientReliableSize() { return replication_ ? (int)replication_->reliableQueue.size() : 0; }

const void *System::ClientReliableData()
{
    if (!replication_ || replication_->reliableQueue.empty())
        return nullptr;
    // Points into the vector, so it is good only until the next block is appended.
    return replication_->reliableQueue.data();
}

void System::DrainReliableQueue(int prepare)
{
    NetState &net = EnsureReplication();
    // Stops when no whole prefix is left, and below when the bytes after it are fewer than the
    // length it announces; readOffset then stays at that prefix.
    while (net.readOffset + 4 <= net.reliableQueue.size()) {
        const uint8_t *head = net.reliableQueue.data() + net.readOffset;
        uint32_t count = (uint32_t)head[0] | (uint32_t)head[1] << 8 | (uint32_t)head[2] << 16 | (uint32_t)head[3] << 24;
        if (net.reliableQueue.size() - net.readOffset - 4 < count)
            break;
        std::vector<uint8_t> block(head + 4, head + 4 + count);  // decoding may grow the queue's owner
        net.readOffset += 4 + (size_t)count;
        if (!ReadReliableMessage(block.data(), block.size(), prepare))
            break;  // the client drops the connection; the broken block is not read again
    }
}

// Names that reach the file system must stay inside the game's folders.
static bool SafeReplicatedName(const std::string &name)
{
    // An empty name is accepted. Refused are a leading slash of either kind, a colon anywhere and
    // any path piece that is exactly "..".
    if (name.empty())
        return true;
    if (name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        // Cuts at both kinds of slash: "a/../b" yields "a", ".." and "b" and is refused, while
        // "a..b" is one piece and passes.
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// A delta-coded index list; the names, fewer when the block ran out.
static std::vector<std::string> ReadIndexList(BitBuffer &in, const StringTable &strings)
{
    std::vector<std::string> names;
    uint32_t count = in.ReadShort();
    // Stands for -1 in 16-bit arithmetic: a first gap of 5 gives (5 + 65535 + 1) % 65536 = 5.
    uint32_t previous = kIndexModulus - 1;
    // The overflow test ends the loop early when the announced count is larger than the data.
    for (uint32_t i = 0; i < count && !in.overflow; i++) {
        uint32_t index = (in.ReadShort() + previous + 1) % kIndexModulus;
        if (in.overflow)
            break;
        names.push_back(strings.At((int)index));
        previous = index;
    }
    return names;
}

bool System::ReadReliableMessage(const uint8_t *data, size_t size, int prepare)
{
    NetState &net = EnsureReplication();
    // The byte count is capped before it is turned into bits, so the product fits in 32 bits. The
    // cast only satisfies the constructor; this function just reads.
    BitBuffer in(const_cast<uint8_t *>(data), (int32_t)std::min<size_t>(size, INT32_MAX / 8) * 8);
    if (in.ReadShort() != 0) {
        do {
            std::string text = in.ReadString();
            if (in.overflow)
                return NetFail("StringTable underflowed");
            // The index sent ahead of each string serves only as a nonzero mark. The client's
            // numbering matches because strings arrive in table order.
            net.strings.Intern(text);
        } while (in.ReadShort() != 0 && !in.overflow);
        if (in.overflow)
            return NetFail("StringTable underflowed");
    }
    for (uint32_t c = in.ReadShort(); c != 0 && !in.overflow; c = in.ReadShort()) {
        // Server ids become negative here: object 5 is -5 on the client. Zero cannot be an id in a
        // block because it ends the section.
        int id = -(int)c;
        std::vector<std::string> lists[4];
        for (auto &list : lists)
            list = ReadIndexList(in, net.strings);
        struct Skin {
            int material;
            std::string name;
        };
        std::vector<Skin> skins;
        uint32_t skinCount = in.ReadShort();
        // Carries over from skin to skin, so a 0 bit repeats the last material read.
        int material = 0;
        uint32_t previous = kIndexModulus - 1;
        for (uint32_t k = 0; k < skinCount && !in.overflow; k++) {
            if (in.ReadBits(1))
                material = (int)in.ReadShort();
            uint32_t index = (in.ReadShort() + previous + 1) % kIndexModulus;
            if (in.overflow)
                break;
            skins.push_back({material, net.strings.At((int)index)});
            previous = index;
        }
        // Nothing has been created for this definition yet, so a truncated or refused one leaves
        // no half-filled object. Entries applied earlier in the block stay.
        if (in.overflow)
            return NetFail("Reliable underflowed");
        for (const std::string &name : lists[0])
            if (!SafeReplicatedName(name))
                return NetFail(Format("Refused replicated name \"%s\"", name.c_str()));
        for (const Skin &skin : skins)
            if (!SafeReplicatedName(skin.name))
                return NetFail(Format("Refused replicated name \"%s\"", skin.name.c_str()));
        Object *object = CreateObjectWithId(id, true);
        // Everything is registered in the order sent, the order the server's own lists have.
        for (const std::string &name : lists[0])
            object->RegisterSequence(name.c_str(), 0);
        for (const std::string &name : lists[1])
            object->RegisterPart(name.c_str());
        for (const std::string &name : lists[2])
            object->RegisterNote(name.c_str());
        for (const std::string &name : lists[3])
            object->RegisterMaterial(name.c_str());
        for (const Skin &skin : skins)
            object->RegisterSkin(skin.material, skin.name.c_str(), 0);
        object->Prepare(prepare);
        // Widths come from the counts received, not from what registration produced here, so the
        // bit layout does not depend on the client's files. They are also stored under the id.
        NetState::ObjectWidths widths;
        widths.widths.sequenceBits = BitLength((uint32_t)lists[0].size());
        widths.widths.partBits = BitLength((uint32_t)lists[1].size());
        widths.widths.materialBits = BitLength((uint32_t)lists[3].size());
        widths.widths.skinBits = BitLength((uint32_t)skins.size());
        widths.parts = (int)lists[1].size();
        net.objectWidths[id] = widths;
        // Must be the same starting state the writer took its differences from.
        InstState baseline = InstState::InitForParts(widths.parts);
        ReadInstState(in, baseline, 0.0f, widths.widths);
        object->netBaseline = baseline;
        object->definitionBuilt = 1;
        if (in.overflow)
            return NetFail("Reliable underflowed");
    }
    for (uint32_t c = in.ReadShort(); c != 0 && !in.overflow; c = in.ReadShort()) {
        int id = -(int)c;
        auto found = objects_.find(id);
        // An unknown id is not an error; its widths are still erased below.
        if (found != objects_.end()) {
            Object *object = found->second;
            // Children of other objects are removed on their own: they only leave this tree.
            for (auto &entry : std::map<int, Inst *>(object->instances))
                for (const Inst::Child &child : std::vector<Inst::Child>(entry.second->children))
                    if (child.instance->object != object)
                        child.instance->DetachFromParent();
            object->Teardown(false);
        }
        net.objectWidths.erase(id);
    }
    for (uint32_t c = in.ReadShort(); c != 0 && !in.overflow; c = in.ReadShort()) {
        int id = -(int)c;
        auto found = instances_.find(id);
        if (found != instances_.end()) {
            Inst *instance = found->second;
            // Runs before Destroy, and over a copy since each detach alters the child list.
            for (const Inst::Child &child : std::vector<Inst::Child>(instance->children))
                child.instance->DetachFromParent();  // a child still alive on the server stays
            instance->Destroy();
        }
        // Erased even when no such instance exists here.
        net.histories.erase(id);
    }
    // The removal loops stop quietly on overflow, so this one test reports a cut in either of
    // them; removals already carried out are not undone.
    if (in.overflow)
        return NetFail("Reliable underflowed");
    return true;
}

}  // namespace marrow
