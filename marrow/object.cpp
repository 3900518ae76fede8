// marrow::Object: registration of sequences, parts, notes, materials and skins, name lookups,
// the model maps used by instances and drawing, texture preparation and teardown.
#include "marrow/object.h"

#include <algorithm>
#include <set>

#include "marrow/helpers.h"
#include "marrow/inst.h"
#include "marrow/library_state.h"
#include "marrow/model_cache.h"
#include "marrow/model_data.h"
#include "marrow/runtime.h"
#include "marrow/skin_list.h"
#include "marrow/system.h"
#include "marrow/texture.h"
#include "marrow/texture_cache.h"

namespace marrow {

// Turns names and paths into 1-based ids backed by vectors that only grow, with 0 for none, and
// keeps a name index beside each vector for the Find calls. Registering sequences attaches model
// files to modelFiles, and parts, materials and skins are resolved against the files attached so
// far, so sequences have to come first. FinishRegistration then registers what the attached files
// offer, and Prepare loads the textures behind the skin lists. MapFor translates between object
// ids and one file's own indices, catching up as records are added. Teardown lets go of files and
// lists and ends with the object deleting itself.
static constexpr const char *kEnemyPath = "MARROW/ENEMY";
static constexpr size_t kEnemyPathMinKey = 10;
static constexpr const char *kCustomSkinPrefix = "CUSTOM/";

std::string SkinName(const char *name)
{
    std::string text = NormalizePath(name);
    size_t dot = text.rfind('.');
    size_t slash = text.rfind('/');
    // A dot counts only after the last slash. The normalised text A.B/C has its dot at 1 and its
    // slash at 3 and stays whole, while A.B/C.D becomes A.B/C. Without the test a dotted directory
    // would take the file name with it.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        text.erase(dot);
    return text;
}

// Only the low 16 bits of a caller's id count: 65537 becomes 1, 65536 becomes 0 and -1 becomes
// 65535, which InRange then checks like any other id.
static int Id16(int id) { return (int)(uint16_t)id; }

// Id n is element n - 1, so a list of 3 accepts 1 to 3 and an empty list accepts nothing. The
// lower bound is tested first, before a negative id could turn into a huge size_t.
template <class List>
static bool InRange(const List &list, int id)
{
    return id >= 1 && (size_t)id <= list.size();
}

Object::Object(System *owner, int objectId, bool isRemote)
    : system(owner), id(objectId), remote(isRemote ? 1 : 0)
{
}

void Object::Teardown(bool notify)
{
    // Instances go first, while the model files and skin lists they were made over are still held.
    DestroyAllInstances();
    for (ModelData *model : modelFiles)
        ModelCache::Release(model);
    modelFiles.clear();
    // The maps are keyed by model pointer, so they must not outlive the references released above.
    modelMaps_.clear();
    // Release takes the raw pointer while the shared_ptr still holds the list; the clear that
    // follows drops that hold. The layer textures below go the same way.
    for (ObjectMaterial &material : materials_)
        SkinList::Release(material.skins.get());
    materials_.clear();
    for (auto &entry : layerTextures_)
        SkinList::Release(entry.second.get());
    layerTextures_.clear();
    system->ForgetObject(this, notify);
    // No member may be touched after this, and the caller's pointer is dead once Teardown returns.
    delete this;
}

// ---- sequences

int Object::RegisterSequence(const char *path, int flag)
{
    if (!path)
        return 0;
    std::string key = NormalizePath(path);
    system->Strings().Intern(key);
    // A key that contains the 12-character path is longer than 10 anyway, so the length test
    // merely spares short keys the search.
    if (key.size() > kEnemyPathMinKey && key.find(kEnemyPath) != std::string::npos)
        enemy = 1;
    std::string entry = UpperCase(BaseName(key.c_str()));
    ObjectSequence record;
    record.name = key;
    // Files already attached are asked first, in the order they were attached, so the earliest one
    // that has the sequence wins and nothing is loaded.
    for (ModelData *model : modelFiles) {
        int index = model->FindSequence(entry);
        if (index >= 0) {
            record.model = model;
            record.index = index;
            break;
        }
    }
    ModelData *bundle = nullptr;  // the model file whose sequences a set flag registers too
    if (!record.model) {
        std::string modelPath = StripExtension(path) + ".mrb";
        std::string modelKey = StripExtension(NormalizePath(modelPath.c_str()));
        ModelData *model = nullptr;
        // A file that is already attached is reused rather than acquired again. Each file
        // therefore stands in modelFiles once per Acquire, which matches the single Release per
        // entry in Teardown.
        for (ModelData *attached : modelFiles)
            if (attached->baseName == modelKey) {
                model = attached;
                break;
            }
        if (!model) {
            model = ModelCache::Acquire(modelPath.c_str());
            if (model) {
                modelFiles.push_back(model);
                if (!model->lightList.empty())
                    hasLights = 1;
            }
        }
        // A file that loaded without sequences ends here too, but it stays attached and its nodes
        // and materials still count.
        if (!model || model->sequences.empty()) {
            // The placeholder takes up an id, so later sequences number on after it, yet it is
            // left out of sequenceIndex_ and the call still returns 0.
            if (remote) {
                ObjectSequence placeholder;
                placeholder.name = key;
                placeholder.placeholder = 1;
                sequences_.push_back(placeholder);
            }
            return 0;
        }
        record.model = model;
        // No sequence matched by name, so the path stands for the file's first one.
        record.index = 0;
        bundle = model;
    }
    sequences_.push_back(record);
    // The id is taken before the loop below, whose nested calls append more records. Registering a
    // path again adds another record with a new id, while emplace leaves the index on the first.
    int sequenceId = (int)sequences_.size();
    sequenceIndex_.emplace(key, sequenceId);
    if (flag && bundle) {
        std::string directory = DirectoryOf(key);
        // The file is attached by now, so the nested calls can find its sequences by name. They
        // pass flag 0, which keeps them from expanding the file again.
        for (size_t i = 0; i < bundle->sequences.size(); i++)
            RegisterSequence((directory + bundle->sequences[i].name + ".MRL").c_str(), 0);
    }
    return sequenceId;
}

int Object::FindSequence(const char *name)
{
    if (!name)
        return 0;
    auto found = sequenceIndex_.find(NormalizePath(name));
    if (found == sequenceIndex_.end() || !sequences_[found->second - 1].model)
        return 0;
    return found->second;
}

int Object::NumSequences() { return (int)sequences_.size(); }

void Object::GetSequencePath(int sequence, char *out, int capacity)
{
    sequence = Id16(sequence);
    // A placeholder is in range as well and gives back the path it was registered with.
    CopyString(out, capacity, InRange(sequences_, sequence) ? sequences_[sequence - 1].name.c_str() : "");
}

// ---- parts

int Object::RegisterPart(const char *name)
{
    if (!name)
        return 0;
    std::string key = NormalizePath(name);
    system->Strings().Intern(key);
    ObjectPart part;
    part.name = key;
    // The search goes on after the first hit, because only a look at every file shows whether two
    // of them disagree on the kind.
    for (ModelData *model : modelFiles) {
        int node = model->FindNode(key);
        if (node < 0)
            continue;
        int type = model->nodes[node].kind;
        if (!part.found) {
            part.type = type;
            part.found = 1;
        } else if (type != part.type) {
            // Two model files disagree; the first one's kind stays, and the object loads.
            Print("Marrow :%s Collision between different object types\n", key.c_str());
        }
    }
    parts_.push_back(part);
    int partId = (int)parts_.size();
    partIndex_.emplace(key, partId);
    // Instances made earlier hold part switches sized for fewer parts, so they grow after the new
    // part is in the list.
    for (auto &entry : instances)
        entry.second->GrowPartSwitches();
    // A part no file has is still recorded and indexed. This call returns 0 for it, but FindPart
    // returns its id.
    return part.found ? partId : 0;
}

int Object::FindPart(const char *name)
{
    if (!name)
        return 0;
    auto found = partIndex_.find(NormalizePath(name));
    return found == partIndex_.end() ? 0 : found->second;
}

int Object::NumParts() { return (int)parts_.size(); }

int Object::PartType(int part)
{
    part = Id16(part);
    return InRange(parts_, part) ? parts_[part - 1].type : 0;
}

void Object::GetPartName(int part, char *out, int capacity)
{
    part = Id16(part);
    CopyString(out, capacity, InRange(parts_, part) ? parts_[part - 1].name.c_str() : "");
}

// ---- notes

int Object::RegisterNote(const char *token)
{
    if (!token)
        return 0;
    std::string key = NormalizePath(token);
    // Unlike the other registrations, a repeated token gets its old id back and adds no record.
    auto found = noteIndex_.find(key);
    if (found != noteIndex_.end())
        return found->second;
    system->Strings().Intern(key);
    notes_.push_back(key);
    noteIndex_[key] = (int)notes_.size();
    return (int)notes_.size();
}

int Object::FindNote(const char *token)
{
    if (!token)
        return 0;
    auto found = noteIndex_.find(NormalizePath(token));
    return found == noteIndex_.end() ? 0 : found->second;
}

int Object::NumNotes() { return (int)notes_.size(); }

void Object::EnumerateNotes(IMarrowCallback *callback, int note)
{
    if (!callback)
        return;
    note = Id16(note);
    // Note 0 asks for all events, so it must pass here although InRange refuses it.
    if (note != 0 && !InRange(notes_, note))
        return;
    const std::string name = note ? notes_[note - 1] : std::string();
    // The loop walks sequences_ in place, so a callback must not register sequences on this
    // object. A sequence registered twice reports its events twice.
    for (const ObjectSequence &sequence : sequences_) {
        if (!sequence.model || sequence.index < 0)
            continue;
        for (const SequenceEvent &event : sequence.model->sequences[sequence.index].events) {
            if (note == 0) {
                // With all notes asked for, the callback needs the token to tell them apart; for a
                // single note it gets the argument alone.
                std::string text = event.token + " " + event.argument;
                callback->Notify(0, 0, 0.0f, text.c_str());
            } else if (event.token == name) {
                callback->Notify(0, 0, 0.0f, event.argument.c_str());
            }
        }
    }
}

// ---- materials and skins

int Object::RegisterMaterial(const char *name)
{
    if (!name)
        return 0;
    ObjectMaterial material;
    material.name = NormalizePath(name);
    system->Strings().Intern(material.name);
    for (ModelData *model : modelFiles)
        if (model->FindMaterial(material.name) >= 0) {
            material.found = 1;
            break;
        }
    // Read before the move below; the name has to come from materials_.back() afterwards, since
    // the local record has given its string away.
    bool found = material.found;
    materials_.push_back(std::move(material));
    int materialId = (int)materials_.size();
    materialIndex_.emplace(materials_.back().name, materialId);
    return found ? materialId : 0;
}

int Object::FindMaterial(const char *name)
{
    if (!name)
        return 0;
    auto found = materialIndex_.find(NormalizePath(name));
    return found == materialIndex_.end() ? 0 : found->second;
}

int Object::NumMaterials() { return (int)materials_.size(); }

void Object::GetMaterialName(int material, char *out, int capacity)
{
    material = Id16(material);
    CopyString(out, capacity, InRange(materials_, material) ? materials_[material - 1].name.c_str() : "");
}

SkinList *Object::MaterialSkins(int material)
{
    material = Id16(material);
    if (!InRange(materials_, material))
        return nullptr;
    ObjectMaterial &record = materials_[material - 1];
    if (!record.lookedUp) {
        // Set before the search, so a material without skins is not searched again. Model files
        // attached later no longer change the answer.
        record.lookedUp = 1;
        for (ModelData *model : modelFiles) {
            int index = model->FindMaterial(record.name);
            if (index < 0)
                continue;
            const MaterialLayer &layer = model->materials[index].layers[0];
            if (layer.textured && !layer.texture.empty())
                record.skins = MaterialCache::Find(model->directory, layer.texture);
            // The first file that has the material decides, even when its layer 0 has no texture
            // and the result stays null.
            break;
        }
    }
    return record.skins.get();
}

int Object::RegisterSkin(int material, const char *name, intptr_t)
{
    if (!name)
        return 0;
    material = Id16(material);
    ObjectSkin skin;
    skin.name = SkinName(name);
    skin.material = material;
    system->Strings().Intern(skin.name);
    // The skin is recorded even when there is no list or no match. Its slot then stays -1 and the
    // call returns 0, though FindSkin will find the record.
    SkinList *list = MaterialSkins(material);
    if (list) {
        auto found = std::find(list->names.begin(), list->names.end(), skin.name);
        skin.slot = found == list->names.end() ? -1 : (int)(found - list->names.begin());
        // A name under the 7-character prefix may be missing from the list and is added to it;
        // other unknown names are not.
        if (skin.slot < 0 && skin.name.compare(0, 7, kCustomSkinPrefix) == 0)
            skin.slot = SkinList::Add(list, skin.name);
    }
    int slot = skin.slot;
    skins_.push_back(skin);
    int skinId = (int)skins_.size();
    skinIndex_.emplace(std::make_pair(material, skins_.back().name), skinId);
    return slot >= 0 ? skinId : 0;
}

int Object::FindSkin(int material, const char *name, intptr_t)
{
    if (!name)
        return 0;
    auto found = skinIndex_.find(std::make_pair(Id16(material), SkinName(name)));
    return found == skinIndex_.end() ? 0 : found->second;
}

int Object::NumSkins() { return (int)skins_.size(); }

void Object::GetSkinName(int skin, char *out, int capacity)
{
    skin = Id16(skin);
    CopyString(out, capacity, InRange(skins_, skin) ? skins_[skin - 1].name.c_str() : "");
}

int Object::SkinMaterial(int skin)
{
    skin = Id16(skin);
    return InRange(skins_, skin) ? skins_[skin - 1].material : 0;
}

int Object::SkinSlot(int skin) const
{
    skin = Id16(skin);
    return InRange(skins_, skin) ? skins_[skin - 1].slot : -1;
}

// ---- registration end and textures

void Object::FinishRegistration(int registerSkins)
{
    // Sets drop duplicates and sort, so ids follow the names and not the order in which files were
    // attached. BOS and EOS become notes even if no sequence has such an event.
    std::set<std::string> nodeNames, tokens{"BOS", "EOS"}, materialNames;
    for (ModelData *model : modelFiles) {
        for (const ModelNode &node : model->nodes)
            nodeNames.insert(node.name);
        for (const ModelSequence &sequence : model->sequences)
            for (const SequenceEvent &event : sequence.events)
                tokens.insert(event.token);
        for (const ModelMaterial &material : model->materials)
            materialNames.insert(material.name);
    }
    for (const std::string &name : nodeNames)
        RegisterPart(name.c_str());
    for (const std::string &token : tokens)
        RegisterNote(token.c_str());
    for (const std::string &name : materialNames)
        RegisterMaterial(name.c_str());
    if (!registerSkins)
        return;
    for (int material = 1; material <= (int)materials_.size(); material++) {
        SkinList *list = MaterialSkins(material);
        if (!list)
            continue;
        // A skin's slot is its position in the list, so a copy is sorted and the list keeps its
        // order.
        std::vector<std::string> names = list->names;
        std::sort(names.begin(), names.end());
        for (const std::string &name : names)
            RegisterSkin(material, name.c_str(), 0);
    }
}

SkinList *Object::LayerTextures(const ModelData *model, int materialIndex, int layer)
{
    if (!model || materialIndex < 0 || (size_t)materialIndex >= model->materials.size() || layer < 0 ||
        layer > 1)
        return nullptr;
    const ModelMaterial &modelMaterial = model->materials[materialIndex];
    const MaterialLayer &texture = modelMaterial.layers[layer];
    if (!texture.textured || texture.texture.empty())
        return nullptr;
    // Only layer 0 can carry a material's registered skins, since MaterialSkins looks at layer 0
    // alone. Layer 1 goes straight to the cache below.
    if (layer == 0) {
        int material = MaterialOfModel(model, materialIndex);
        if (material != 0) {
            ObjectMaterial &record = materials_[material - 1];
            // Used only once the material's lookup has run; this method does not start it.
            if (record.skins || record.lookedUp) {
                for (ModelData *first : modelFiles) {
                    int index = first->FindMaterial(record.name);
                    if (index < 0)
                        continue;
                    // Skins registered on the material apply where it draws the same texture.
                    if (first == model || first->materials[index].layers[0].texture == texture.texture)
                        return record.skins.get();
                    // The first file with this material draws another texture, so its skins do not
                    // fit and the model's own list is used.
                    break;
                }
            }
        }
    }
    // The directory is part of the key because equal texture names in two directories are separate
    // lists. An empty result is stored as well, so a failed lookup is not repeated.
    std::string key = model->directory + "|" + UpperCase(texture.texture);
    auto found = layerTextures_.find(key);
    if (found == layerTextures_.end())
        found = layerTextures_.emplace(key, MaterialCache::Find(model->directory, texture.texture)).first;
    return found->second.get();
}

void Object::Prepare(int flag)
{
    specular = (uint8_t)(flag & 0xFF);
    // The server's replication definition is built by the replication code.
    LibraryState &state = LibraryState::Get();
    // Without a GL table only the specular byte is stored, and no texture is touched.
    if (!state.glTable)
        return;
    std::vector<std::pair<SkinList *, int>> work;
    for (ModelData *model : modelFiles)
        for (size_t m = 0; m < model->materials.size(); m++)
            for (int layer = 0; layer < 2; layer++) {
                SkinList *list = LayerTextures(model, (int)m, layer);
                if (!list || list->names.empty())
                    continue;
                // Slot 0 is enough unless everything is to be precached; registered skins in other
                // slots are added by the loop after this one.
                int count = state.precacheAll ? (int)list->names.size() : 1;
                for (int slot = 0; slot < count; slot++)
                    work.emplace_back(list, slot);
            }
    for (const ObjectSkin &skin : skins_) {
        SkinList *list = MaterialSkins(skin.material);
        if (list && skin.slot >= 0)
            work.emplace_back(list, skin.slot);
    }
    // The whole batch is handed over before the loop below fetches the textures one by one.
    TexturePreload(work);
    for (const auto &entry : work) {
        std::shared_ptr<Texture> texture = SkinList::Texture(entry.first, entry.second, true);
        if (texture && system->Index() != SYSTEM_SERVER)
            texture->Reregister(system->Index());
    }
}

// ---- model maps

const ObjectModelMap &Object::MapFor(const ModelData *model)
{
    auto found = modelMaps_.find(model);
    if (found == modelMaps_.end()) {
        ObjectModelMap map;
        // Sized once from the model file, with 0 for nodes and materials that no id claims yet.
        map.nodeToPart.assign(model->nodes.size(), 0);
        map.modelToMaterial.assign(model->materials.size(), 0);
        found = modelMaps_.emplace(model, std::move(map)).first;
    }
    ObjectModelMap &map = found->second;
    // Only ids added since the last call are worked through: with 3 parts mapped and 5 registered,
    // this handles 4 and 5. It relies on parts_ never shrinking or being reordered. The vector
    // starts with a -1 for id 0, so the push lands exactly at the part's id.
    while (map.partsMapped < (int)parts_.size()) {
        int part = ++map.partsMapped;
        int node = model->FindNode(parts_[part - 1].name);
        map.partToNode.push_back(node);
        if (node >= 0 && map.nodeToPart[node] == 0)
            map.nodeToPart[node] = part;
    }
    while (map.materialsMapped < (int)materials_.size()) {
        int material = ++map.materialsMapped;
        int index = model->FindMaterial(materials_[material - 1].name);
        map.materialToModel.push_back(index);
        if (index >= 0 && map.modelToMaterial[index] == 0)
            map.modelToMaterial[index] = material;
    }
    return map;
}

int Object::PartNode(const ModelData *model, int part)
{
    if (!model || part < 1 || part > (int)parts_.size())
        return -1;
    // The range check against parts_ is enough, because MapFor has caught up with parts_ before
    // the element is read.
    return MapFor(model).partToNode[part];
}

int Object::PartOfNode(const ModelData *model, int node)
{
    if (!model || node < 0)
        return 0;
    const ObjectModelMap &map = MapFor(model);
    return (size_t)node < map.nodeToPart.size() ? map.nodeToPart[node] : 0;
}

int Object::MaterialOfModel(const ModelData *model, int material)
{
    if (!model || material < 0)
        return 0;
    const ObjectModelMap &map = MapFor(model);
    return (size_t)material < map.modelToMaterial.size() ? map.modelToMaterial[material] : 0;
}

// ---- instances and lifetime

IMarrowInst *Object::CreateInstance() { return system->CreateInstanceFor(this, 0); }
int Object::GetObjectId() { return id; }
IMarrowSystem *Object::GetSystem() { return system; }
void Object::Destroy() { Teardown(true); }

void Object::DestroyAllInstances()
{
    // begin() is fetched anew each round, since the destroyed instance takes its map entry and
    // iterator with it.
    while (!instances.empty())
        instances.begin()->second->Destroy();  // each Destroy leaves the map
}

}  // namespace marrow
