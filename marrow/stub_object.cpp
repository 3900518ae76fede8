// marrow::StubObject: the stub's object: names and ids of sequences, parts, notes, materials
// and skins, with no model file behind them.
#include <cstdio>
#include <cstring>

#include "marrow/stub.h"

namespace marrow {

// Hands out ids for the names a game registers or looks up, and counts the calls to its interface
// methods. Names go into one table per kind, with ids from 1 and 0 for no result; skins have a
// list of their own, keyed by material and name together. Instances made here are entered both in
// this object's list and in the system's map. Destroy undoes this in order: instances, map entry,
// id, then the object itself.
static void Count(ObjectSlot slot) { g_stubCalls[STUB_OBJECT][(int)slot]++; }

StubObject::StubObject(StubSystem *system, int id) : system_(system), id_(id)
{
    // The order fixes the ids: BOS becomes 1 and EOS 2, so the first other note gets 3.
    notes_.Intern("BOS");
    notes_.Intern("EOS");
}

int StubObject::RegisterSequence(const char *path, int)
{
    Count(ObjectSlot::RegisterSequence);
    return path && *path ? sequences_.Intern(path) : 0;
}

void StubObject::FinishRegistration(int) { Count(ObjectSlot::FinishRegistration); }
void StubObject::Prepare(int) { Count(ObjectSlot::Prepare); }
void StubObject::EnumerateNotes(IMarrowCallback *, int) { Count(ObjectSlot::EnumerateNotes); }

// Does not add the name, unlike the other finders here: a sequence that was not registered gives
// 0.
int StubObject::FindSequence(const char *name)
{
    Count(ObjectSlot::FindSequence);
    return sequences_.Find(name);
}

int StubObject::NumSequences()
{
    Count(ObjectSlot::NumSequences);
    return sequences_.Count();
}

void StubObject::GetSequencePath(int sequence, char *out, int capacity)
{
    Count(ObjectSlot::GetSequencePath);
    sequences_.NameAt(sequence, out, capacity);
}

int StubObject::RegisterPart(const char *name)
{
    Count(ObjectSlot::RegisterPart);
    // An empty name gets an id here, while FindPart answers 0 for one.
    return name ? parts_.Intern(name) : 0;
}

// The stub knows no model, so any part, note or material a game asks for exists.
int StubObject::FindPart(const char *name)
{
    Count(ObjectSlot::FindPart);
    return name && *name ? parts_.Intern(name) : 0;
}

int StubObject::NumParts()
{
    Count(ObjectSlot::NumParts);
    return parts_.Count();
}

int StubObject::PartType(int part)
{
    Count(ObjectSlot::PartType);
    const std::string *name = parts_.At(part);
    if (!name)
        return 0;
    // Stored names are upper case, so bolt_hand is held as BOLT_HAND and gives 0, while torso
    // gives 1. An unknown id gives 0 as well.
    return name->size() >= 4 && name->find("BOLT") != std::string::npos ? 0 : 1;
}

void StubObject::GetPartName(int part, char *out, int capacity)
{
    Count(ObjectSlot::GetPartName);
    parts_.NameAt(part, out, capacity);
}

int StubObject::RegisterNote(const char *token)
{
    Count(ObjectSlot::RegisterNote);
    return token ? notes_.Intern(token) : 0;
}

int StubObject::FindNote(const char *token)
{
    Count(ObjectSlot::FindNote);
    return token && *token ? notes_.Intern(token) : 0;
}

int StubObject::NumNotes()
{
    Count(ObjectSlot::NumNotes);
    return notes_.Count();
}

int StubObject::RegisterMaterial(const char *name)
{
    Count(ObjectSlot::RegisterMaterial);
    return name ? materials_.Intern(name) : 0;
}

int StubObject::FindMaterial(const char *name)
{
    Count(ObjectSlot::FindMaterial);
    return name && *name ? materials_.Intern(name) : 0;
}

int StubObject::NumMaterials()
{
    Count(ObjectSlot::NumMaterials);
    return materials_.Count();
}

void StubObject::GetMaterialName(int material, char *out, int capacity)
{
    Count(ObjectSlot::GetMaterialName);
    materials_.NameAt(material, out, capacity);
}

int StubObject::FindOrAddSkin(int material, const char *name)
{
    std::string key = StubNormalizeName(name);
    // The cut to 16 bits comes before the comparison because entries are stored from the cut
    // value: 65537 and 1 name the same material, and comparing the full 65537 would find no match
    // and add another skin on each call.
    uint16_t id = (uint16_t)material;
    for (size_t i = 0; i < skins_.size(); i++)
        if (skins_[i].material == id && skins_[i].name == key)
            return (int)i + 1;
    skins_.push_back({key, id});
    return (int)skins_.size();
}

int StubObject::RegisterSkin(int material, const char *name, intptr_t)
{
    Count(ObjectSlot::RegisterSkin);
    return name ? FindOrAddSkin(material, name) : 0;
}

int StubObject::FindSkin(int material, const char *name, intptr_t)
{
    Count(ObjectSlot::FindSkin);
    return name && *name ? FindOrAddSkin(material, name) : 0;
}

int StubObject::NumSkins()
{
    Count(ObjectSlot::NumSkins);
    return (int)skins_.size();
}

void StubObject::GetSkinName(int skin, char *out, int capacity)
{
    Count(ObjectSlot::GetSkinName);
    if (!out || capacity <= 0)
        return;
    // The range test must precede the subtraction: skin 0 minus 1 as an unsigned index would lie
    // far outside the list.
    bool known = skin >= 1 && skin <= (int)skins_.size();
    snprintf(out, (size_t)capacity, "%s", known ? skins_[(size_t)skin - 1].name.c_str() : "");
}

int StubObject::SkinMaterial(int skin)
{
    Count(ObjectSlot::SkinMaterial);
    return skin >= 1 && skin <= (int)skins_.size() ? skins_[(size_t)skin - 1].material : 0;
}

IMarrowInst *StubObject::CreateInstance()
{
    Count(ObjectSlot::CreateInstance);
    StubInst *inst = new StubInst(this, system_->instanceIds_.Next());
    instances_.push_back(inst);
    system_->instances_[inst->id_] = inst;
    return inst;
}

int StubObject::GetObjectId()
{
    Count(ObjectSlot::GetObjectId);
    return id_ & 0xffff;
}

IMarrowSystem *StubObject::GetSystem()
{
    Count(ObjectSlot::GetSystem);
    return system_;
}

void StubObject::Destroy()
{
    Count(ObjectSlot::Destroy);
    // Ends only because each instance takes itself off the list; an iterator held across the calls
    // would not survive the removals.
    while (!instances_.empty())
        instances_.back()->Destroy();  // leaves this list itself
    auto found = system_->objects_.find(id_);
    // The map can hold a newer object under this id, since CreateObject overwrites an existing
    // entry; that one must stay.
    if (found != system_->objects_.end() && found->second == this)
        system_->objects_.erase(found);
    system_->objectIds_.Free(id_);
    delete this;
}

void StubObject::DestroyAllInstances()
{
    Count(ObjectSlot::DestroyAllInstances);
    while (!instances_.empty())
        instances_.back()->Destroy();
}

}  // namespace marrow
