// The part of marrow::Object that the system core needs: ids, instances and teardown. The
// registration, name and texture slots answer "none" until the object's own code fills them.
#include "marrow/object.h"

#include "marrow/inst.h"
#include "marrow/model_cache.h"
#include "marrow/runtime.h"
#include "marrow/system.h"

namespace marrow {

Object::Object(System *owner, int objectId, bool isRemote)
    : system(owner), id(objectId), remote(isRemote ? 1 : 0)
{
}

void Object::Teardown(bool notify)
{
    DestroyAllInstances();
    for (ModelData *model : modelFiles)
        ModelCache::Release(model);
    modelFiles.clear();
    system->ForgetObject(this, notify);
    delete this;
}

int Object::RegisterSequence(const char *path, int flag) { return 0; }
void Object::FinishRegistration(int registerSkins) {}
void Object::Prepare(int flag) { specular = (uint8_t)(flag & 0xFF); }
int Object::FindSequence(const char *name) { return 0; }
int Object::NumSequences() { return 0; }
void Object::GetSequencePath(int sequence, char *out, int capacity) { CopyString(out, capacity, ""); }
int Object::RegisterPart(const char *name) { return 0; }
int Object::FindPart(const char *name) { return 0; }
int Object::NumParts() { return 0; }
int Object::PartType(int part) { return 0; }
void Object::GetPartName(int part, char *out, int capacity) { CopyString(out, capacity, ""); }
int Object::RegisterNote(const char *token) { return 0; }
int Object::FindNote(const char *token) { return 0; }
int Object::NumNotes() { return 0; }
void Object::EnumerateNotes(IMarrowCallback * callback, int note) {}
int Object::RegisterMaterial(const char *name) { return 0; }
int Object::FindMaterial(const char *name) { return 0; }
int Object::NumMaterials() { return 0; }
void Object::GetMaterialName(int material, char *out, int capacity) { CopyString(out, capacity, ""); }
int Object::RegisterSkin(int material, const char *name, intptr_t ignored) { return 0; }
int Object::FindSkin(int material, const char *name, intptr_t ignored) { return 0; }
int Object::NumSkins() { return 0; }
void Object::GetSkinName(int skin, char *out, int capacity) { CopyString(out, capacity, ""); }
int Object::SkinMaterial(int skin) { return 0; }
IMarrowInst *Object::CreateInstance() { return system->CreateInstanceFor(this, 0); }
int Object::GetObjectId() { return id; }
IMarrowSystem *Object::GetSystem() { return system; }
void Object::Destroy() { Teardown(true); }
void Object::DestroyAllInstances()
{
    while (!instances.empty())
        instances.begin()->second->Destroy();  // each Destroy leaves the map
}

}  // namespace marrow
