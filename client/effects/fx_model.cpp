// Effect models: the cache by file name, instance handles that outlive a model-system reset,
// their scene entities, part-name listings and the bolt lookups.
#include "client/effects/fx_model.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "client/cl_marrow.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_particle.h"
#include "client/view.h"
#include "core/shared.h"
#include "marrow/interfaces.h"

// Loads effect models once per file name and hands out instances of them to particles and other
// users. Objects and instances are remembered as a pointer together with an id, and both are
// checked against the model system before use, because a reset can take them away; a lost model is
// then reloaded into the same cache entry. Instances are drawn as scene entities that carry the
// negated instance id. The bolt functions take a matrix from an instance and carry it through the
// entity's or the view's axes into the world.
static const float BOLT_SENTINEL = -12345.0f;
static const int BOLT_FLAGS = 5;
static const int ENTITY_FLAGS = 0x10400000;  // marrow instance drawn by its negated id
static const int MARROW_ENTITY_FLAG = 0x400000;
static const int RANDOM_PART_TRIES = 6;
static const int PART_NAME_LEN = 64;

// An entry lives while something uses it or the current registration asked for it.
static std::map<std::string, FxEffectModel> fx_models;
// Set when a definition drops its models, so that many drops cost one sweep in FX_FreeModelsLetGo.
static bool fx_modelsLetGo;
static IMarrowSystem *fx_testSystem;
static bool fx_testActive;

// A non-null system replaces the real one, and active then stands for its state; null brings the
// real one back.
void FX_SetModelSystemForTests(IMarrowSystem *system, bool active)
{
    fx_testSystem = system;
    fx_testActive = active;
}

static IMarrowSystem *System(void) { return fx_testSystem ? fx_testSystem : CL_MarrowSystem(); }
static bool Active(void) { return fx_testSystem ? fx_testActive : CL_MarrowActive(); }
bool FX_ModelSystemActive(void) { return System() && Active(); }
// Negated through unsigned because negating the smallest int would overflow. FindObject and
// FindInstance are given ids in this negated form.
static int Negate(int id) { return (int)(0u - (unsigned)id); }

// A handle from the network, resolved by the model system: never a pointer.
static IMarrowInst *InstanceOf(int handle)
{
    if (!handle)
        return nullptr;
    IMarrowSystem *sys = System();
    return sys ? sys->FindInstance(handle) : nullptr;
}

// ---- the cache

FxEffectModel *FX_GetModel(const char *fileName)
{
    IMarrowSystem *sys = System();
    if (!fileName || !fileName[0] || !sys)
        return nullptr;
    // Keyed by the name as kept, so a reload by the entry's own name finds the same entry.
    auto found = fx_models.try_emplace(std::string(fileName, strnlen(fileName, FX_MODEL_PATH_MAX - 1)));
    // Map entries do not move when others are added or erased, so users may keep this pointer as
    // long as their entry lives.
    FxEffectModel *model = &found.first->second;
    if (found.second)
        Com_strlcpy(model->fileName, found.first->first.c_str(), sizeof(model->fileName));
    // Stamped before the early return, so a model that was already loaded also survives the sweep
    // of this registration.
    if (FX_Registering())
        model->registration = FX_RegistrationNumber();
    if (FX_ModelLoaded(model))
        return model;
    // The system no longer knows the old object, so it is forgotten here and not destroyed.
    model->object = nullptr;
    model->objectId = 0;
    model->sequence = 0;
    // A model that does not load takes no entry: the model system's memory of refused files
    // answers the next request without a read. An entry a user holds stays, empty, for it.
    auto failed = [&]() -> FxEffectModel * {
        // Only an entry made by this call is erased; an older one may still be pointed to by a
        // definition, particle or debris piece.
        if (found.second)
            fx_models.erase(found.first);
        return nullptr;
    };
    IMarrowObject *object = sys->CreateObject();
    if (!object)
        return failed();
    int sequence = object->RegisterSequence(model->fileName, 0);
    // Sequence 0 means the file did not register. The object exists by then and has to be
    // destroyed before the entry is dropped.
    if (!sequence) {
        object->Destroy();
        return failed();
    }
    object->FinishRegistration(1);
    object->Prepare(1);
    model->object = object;
    // The id is kept beside the pointer so that FX_ModelLoaded can check the object without
    // touching it.
    model->objectId = object->GetObjectId();
    model->sequence = (uint16_t)sequence;
    return model;
}

static void Collect(const void *model, void *context)
{
    static_cast<std::vector<const void *> *>(context)->push_back(model);
}

void FX_FreeUnusedModels(void)
{
    // Cleared before the sweep, which answers all requests made so far.
    fx_modelsLetGo = false;
    std::vector<const void *> used;
    FX_ForEachDefinitionModel(Collect, &used);
    FX_ForEachParticleModel(Collect, &used);
    FX_ForEachDebrisModel(Collect, &used);
    // Sorted once so that each cache entry can be looked up by binary search.
    std::sort(used.begin(), used.end());
    const int registration = FX_RegistrationNumber();
    for (auto it = fx_models.begin(); it != fx_models.end();) {
        FxEffectModel *model = &it->second;
        // Outside a registration the current number is 0. The first test keeps entries that were
        // never stamped from matching it and staying forever.
        if ((model->registration && model->registration == registration) ||
            std::binary_search(used.begin(), used.end(), (const void *)model)) {
            ++it;
            continue;
        }
        if (FX_ModelLoaded(model))
            model->object->Destroy();  // the effects made it; an object the system lost is not touched
        it = fx_models.erase(it);
    }
}

void FX_NoteModelsLetGo(void) { fx_modelsLetGo = true; }

void FX_FreeModelsLetGo(void)
{
    if (fx_modelsLetGo)
        FX_FreeUnusedModels();
}

int FX_ModelCount(void) { return (int)fx_models.size(); }

FxEffectModel *FX_ModelForName(const char *directory, const char *name)
{
    if (!name || !name[0])
        return nullptr;
    char base[FX_MODEL_NAME_MAX + 1];
    Com_strlcpy(base, name, sizeof(base));
    char *dot = strrchr(base, '.');
    // Only a dot after the last slash starts an extension. "debris/rock.x" becomes
    // "marrow/debris/rock.mrl", while "v1.2/rock" keeps its dot and becomes
    // "marrow/v1.2/rock.mrl".
    if (dot && (!strrchr(base, '/') || dot > strrchr(base, '/')))
        *dot = 0;
    char path[FX_MODEL_PATH_MAX * 2 + sizeof(base)];
    if (directory)
        snprintf(path, sizeof(path), "marrow/%.64s/%s.mrl", directory, base);
    else
        snprintf(path, sizeof(path), "marrow/%s.mrl", base);
    path[FX_MODEL_PATH_MAX - 1] = 0;  // file names are kept to 63 characters
    return FX_GetModel(path);
}

void *FX_ModelForName(const char *name) { return FX_ModelForName(nullptr, name); }

// Asks the system for the id and compares pointers without following the stored one, which may
// dangle after a reset. An id that now belongs to another object fails as well.
bool FX_ModelLoaded(const FxEffectModel *model)
{
    IMarrowSystem *sys = System();
    return sys && model && model->object && model->objectId && sys->FindObject(Negate(model->objectId)) == model->object;
}

int FX_FindNamed(IMarrowObject *object, const char *name, bool materials)
{
    if (!object || !name)
        return 0;
    // The object's own lookup goes first; the scan below only adds a match that ignores case. Ids
    // start at 1, and 0 means not found.
    int id = materials ? object->FindMaterial(name) : object->FindPart(name);
    // An empty name stops here, because in the scan it would equal any entry without a name.
    if (id || !name[0])
        return id;
    int count = materials ? object->NumMaterials() : object->NumParts();
    char text[PART_NAME_LEN];
    for (int i = 1; i <= count; i++) {
        // Emptied each time so that a call that writes nothing does not leave the previous name to
        // be compared.
        text[0] = 0;
        if (materials)
            object->GetMaterialName(i, text, sizeof(text));
        else
            object->GetPartName(i, text, sizeof(text));
        text[sizeof(text) - 1] = 0;
        if (!strcasecmp(text, name))
            return i;
    }
    return 0;
}

// ---- instances

FxModelInstance *FX_NewModelInstance(FxEffectModel *model, float startTime, const char *material, const char *skin,
                                     const char *part)
{
    if (!model || !System())
        return nullptr;
    // After a reset, FX_GetModel finds the same entry by its file name and refills it, so the
    // caller's model pointer becomes usable again.
    if (!FX_ModelLoaded(model) && (!FX_GetModel(model->fileName) || !model->object))
        return nullptr;
    IMarrowObject *object = model->object;
    IMarrowInst *inst = object->CreateInstance();
    if (!inst)
        return nullptr;
    inst->Play(model->sequence, startTime, 0, 1, 0, 0, 0);
    if (material && skin && skin[0]) {
        // The skin is set only when both the material and the skin are found; otherwise the
        // instance keeps its default look.
        int m = FX_FindNamed(object, material, true);
        int s = m ? object->FindSkin(m, skin, 0) : 0;
        if (m && s)
            inst->SetSkin(m, s, 0);
    }
    // A null part leaves all parts as they are. A name shows that part alone, and an empty or
    // unknown name hides every part.
    if (part) {
        int id = part[0] ? FX_FindNamed(object, part, false) : 0;
        inst->SetAllPartsOnOff(0);
        if (id)
            inst->SetPartOnOff(id, 1);
    }
    // The caller owns the handle and gives it back through FX_FreeModelInstance.
    return new FxModelInstance{inst, inst->GetInstanceId()};
}

// Returns the negated id, ready to be used as an entity frame, or 0 when the instance is gone. The
// stored pointer is compared but not followed.
int FX_InstanceValid(const FxModelInstance *handle)
{
    IMarrowSystem *sys = System();
    if (!sys || !handle || !handle->instance || !handle->instanceId)
        return 0;
    int value = Negate(handle->instanceId);
    return sys->FindInstance(value) == handle->instance ? value : 0;
}

void FX_FreeModelInstance(FxModelInstance *handle)
{
    if (!handle)
        return;
    // An instance the system lost must not be destroyed through its old pointer, but the handle
    // itself is deleted in both cases.
    if (FX_InstanceValid(handle))
        handle->instance->Destroy();
    delete handle;
}

void FX_DestroyModelInstance(void *instance) { FX_FreeModelInstance((FxModelInstance *)instance); }

void FX_SetModelScale(FxModelInstance *handle, float scale, float alpha)
{
    if (!FX_InstanceValid(handle))
        return;
    // A uniform scale matrix: the scale on the first three diagonal places and 1 in the last.
    float m[16] = {};
    m[0] = m[5] = m[10] = scale;
    m[15] = 1;
    handle->instance->SetTransform16(m);
    // A negative alpha leaves the tint untouched.
    if (alpha >= 0)
        handle->instance->SetTint(1, 1, 1, alpha);
}

void FX_AddModelEntity(FxModelInstance *handle, const vec3_t origin, const vec3_t angles)
{
    int value = FX_InstanceValid(handle);
    if (!value)
        return;
    SceneEntity ent{};
    VectorCopy(angles, ent.angles);
    VectorCopy(origin, ent.origin);
    VectorCopy(origin, ent.old_origin);
    // The frame fields carry the instance id instead of an animation frame. Old and new values are
    // equal, so there is nothing to blend between.
    ent.frame = ent.old_frame = value;
    ent.alpha = 1.0f;
    ent.render_flags = ENTITY_FLAGS;
    V_AddEntity(&ent);
}

void FX_AddModelParticleEntity(FxParticle *p)
{
    if (!p || !p->model || !Active())
        return;
    FxModelInstance *handle = (FxModelInstance *)p->modelInstance;
    // After a reset the particle still holds a dead handle. It is freed and replaced, and the new
    // instance starts its sequence from the current time.
    if (handle && !FX_InstanceValid(handle)) {
        FX_FreeModelInstance(handle);
        handle = nullptr;
    }
    if (!handle)
        handle = FX_NewModelInstance((FxEffectModel *)p->model, CL_MarrowTime(), nullptr, nullptr, nullptr);
    // Stored even when null, so the particle does not keep the freed handle and tries again on the
    // next call.
    p->modelInstance = handle;
    if (!handle)
        return;
    // Alpha is passed on only for particles that fade: 51 becomes 0.2. With a zero rate, -1 leaves
    // the tint alone.
    FX_SetModelScale(handle, p->modelScale, p->alphaRate != 0 ? (float)p->alpha / 255.0f : -1.0f);
    FX_AddModelEntity(handle, p->position, p->modelAngles);
}

// Byte order after lowering; a prefix sorts first.
static bool PartNameLess(const std::string &a, const std::string &b)
{
    // The casts matter for bytes above 0x7f: a negative char is not a valid argument for tolower.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return (unsigned char)tolower((unsigned char)x) < (unsigned char)tolower((unsigned char)y);
    });
}

// The index counts from 0 in the sorted list of named parts and is not a part id. For parts
// "Torso", "arm" and one without a name, index 0 gives "arm", 1 gives "Torso" and 2 returns 0.
int FX_ModelPartName(FxEffectModel *model, int index, char *out, int size)
{
    if (!model || !out || size <= 0 || index < 0)
        return 0;
    if (!FX_ModelLoaded(model) && !FX_GetModel(model->fileName))
        return 0;
    if (!model->object)
        return 0;
    std::vector<std::string> names;
    int count = model->object->NumParts();
    char text[PART_NAME_LEN];
    for (int i = 1; i <= count; i++) {
        text[0] = 0;
        model->object->GetPartName(i, text, sizeof(text));
        text[sizeof(text) - 1] = 0;
        if (text[0])
            names.push_back(text);
    }
    if (index >= (int)names.size())
        return 0;
    // Stable, so names that differ only in case keep their part order and an index gives the same
    // name each time.
    std::stable_sort(names.begin(), names.end(), PartNameLess);
    Com_strlcpy(out, names[index].c_str(), size);
    return 1;
}

// ---- bolts

bool FX_BoltMatrix(IMarrowInst *inst, int bolt, float time, float out[16])
{
    if (!inst)
        return false;
    marrow::Matrix m{};
    // The sentinel shows whether GetBoltMatrix wrote a matrix: if it is still there, the bolt gave
    // none.
    m.m[15] = BOLT_SENTINEL;
    inst->GetBoltMatrix(time, &m, bolt, BOLT_FLAGS, 1);
    // Copied on failure too, so out means something only when the result is true.
    memcpy(out, m.m, sizeof(m.m));
    return m.m[15] != BOLT_SENTINEL;
}

// Looks at the instance itself first, then depth-first through its children. Depth 0 searches only
// this instance, and depth 1 adds its direct children.
bool FX_FindBoltMatrix(IMarrowInst *inst, const char *name, float time, float out[16], int depth)
{
    if (!inst || !name)
        return false;
    IMarrowObject *object = inst->GetMarrowObject();
    int bolt = object ? object->FindPart(name) : 0;
    if (bolt && FX_BoltMatrix(inst, bolt, time, out))
        return true;
    if (depth <= 0)
        return false;
    int children = inst->NumChildren();
    for (int i = 0; i < children; i++) {
        int at = 0;
        if (FX_FindBoltMatrix(inst->GetChild(i, &at), name, time, out, depth - 1))
            return true;
    }
    return false;
}

// Bolt ids come from the network: only the object's own parts are asked for.
static bool BoltInRange(IMarrowInst *inst, int bolt)
{
    IMarrowObject *object = inst ? inst->GetMarrowObject() : nullptr;
    // Part ids run from 1 to NumParts; 0 means no bolt.
    return object && bolt > 0 && bolt <= object->NumParts();
}

bool FX_InstanceBoltMatrix(int handle, int bolt, float time, float out[16])
{
    IMarrowInst *inst = InstanceOf(handle);
    return inst && BoltInRange(inst, bolt) && FX_BoltMatrix(inst, bolt, time, out);
}

bool FX_InstanceHasBolt(int handle, const char *name)
{
    IMarrowInst *inst = InstanceOf(handle);
    IMarrowObject *object = inst ? inst->GetMarrowObject() : nullptr;
    int part = object && name ? object->FindPart(name) : 0;
    // A part that exists but is switched off does not count as a bolt.
    return part && inst->IsPartOn(part);
}

bool FX_EntityHasBolt(int handle, const char *name) { return Active() && handle && FX_InstanceHasBolt(handle, name); }

int FX_RandIndex(int n) { return n <= 0 ? 0 : FX_Rand() % n; }

int FX_RandomOnPart(int handle, int (*randIndex)(int n))
{
    IMarrowInst *inst = InstanceOf(handle);
    IMarrowObject *object = inst ? inst->GetMarrowObject() : nullptr;
    int n = object ? object->NumParts() : 0;
    if (n <= 0)
        return 0;
    // The caller may pass its own picker, and the modulo below keeps a non-negative pick in range.
    if (!randIndex)
        randIndex = FX_RandIndex;
    for (int i = 0; i < RANDOM_PART_TRIES; i++) {
        int part = randIndex(n) % n + 1;
        if (inst->IsPartOn(part))
            return part;
    }
    // The random tries can miss when few parts are on, so a full scan from a random start follows
    // and finds one if there is any. With 4 parts and start 2 it visits 3, 4, 1, 2.
    int start = randIndex(n) % n;
    for (int i = 0; i < n; i++) {
        int part = (start + i) % n + 1;
        if (inst->IsPartOn(part))
            return part;
    }
    return 0;
}

void FX_EntityTransform(int number, const ParseEntity *s, vec3_t rows[3], vec3_t origin)
{
    SceneEntity ent{};
    CL_MarrowLerpEntity(&ent, s);
    // Pitch and roll change sign before the axes are built. AngleVectors gives a right vector, and
    // negating it makes the rows forward, left and up, so an entity without rotation leaves a bolt
    // matrix unchanged.
    vec3_t angles = {-ent.angles[0], ent.angles[1], -ent.angles[2]};
    vec3_t right;
    AngleVectors(angles, rows[0], right, rows[2]);
    VectorScale(right, -1, rows[1]);
    FX_LerpEntityOrigin(number, origin);
}

void FX_TransformBolt(const float m[16], const vec3_t rows[3], const vec3_t origin, vec3_t out[4])
{
    // Each group of four floats holds one vector, whose fourth value is ignored. Three are axes
    // and only rotate; the last is the position and also gets the origin. With an unrotated entity
    // at (100, 0, 0), a bolt at (0, 0, 8) ends at (100, 0, 8).
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            out[i][k] = m[i * 4] * rows[0][k] + m[i * 4 + 1] * rows[1][k] + m[i * 4 + 2] * rows[2][k];
    VectorAdd(out[3], origin, out[3]);
}

static void GiveAxes(vec3_t v[4], vec3_t origin, vec3_t a0, vec3_t a1, vec3_t a2, int order)
{
    // Order 0 hands out the bolt's vectors as 2, 1, 0, and any other order as 0, 2, 1.
    VectorCopy(v[3], origin);
    VectorCopy(order ? v[0] : v[2], a0);
    VectorCopy(order ? v[2] : v[1], a1);
    VectorCopy(order ? v[1] : v[0], a2);
}

// The frame state of a marrow entity and its instance handle, or null.
static const ParseEntity *MarrowEntity(int number)
{
    if (!Active() || !FX_EntityInFrame(number))
        return nullptr;
    const ParseEntity *s = FX_FrameEntity(number);
    // Only with this flag does the entity's frame hold an instance handle.
    return s && (s->renderfx & MARROW_ENTITY_FLAG) ? s : nullptr;
}

// Returns 1 with the origin and axes in world space. On 0 the outputs are untouched, since they
// are written only at the very end.
int FX_BoltPosition(int number, int handle, int bolt, int random, vec3_t origin, vec3_t axis0, vec3_t axis1,
                    vec3_t axis2, int order)
{
    if (!Active() || FX_IsLocalPlayer(number) || !FX_EntityInFrame(number))
        return 0;
    const ParseEntity *s = FX_FrameEntity(number);
    if (!s)
        return 0;
    // Without a handle the entity's own instance is used, which needs the flag because its frame
    // is otherwise no handle.
    if (!handle) {
        if (!(s->renderfx & MARROW_ENTITY_FLAG))
            return 0;
        handle = s->frame;
    }
    IMarrowInst *inst = InstanceOf(handle);
    if (!inst)
        return 0;
    // Bolt 0 also asks for a random part, chosen among those switched on.
    if (random || !bolt)
        bolt = FX_RandomOnPart(handle, FX_RandIndex);
    float m[16];
    if (!bolt || !FX_InstanceBoltMatrix(handle, bolt, CL_MarrowTime(), m))
        return 0;
    vec3_t rows[3], at, v[4];
    FX_EntityTransform(number, s, rows, at);
    FX_TransformBolt(m, rows, at, v);
    GiveAxes(v, origin, axis0, axis1, axis2, order);
    return 1;
}

int FX_MuzzleFlashPoint(int number, vec3_t out)
{
    const ParseEntity *s = MarrowEntity(number);
    IMarrowInst *inst = s ? InstanceOf(s->frame) : nullptr;
    IMarrowObject *object = inst ? inst->GetMarrowObject() : nullptr;
    // The path is two steps long: the hand part on the entity's instance, then the "flash" part on
    // the child attached to that hand.
    int hand = object ? object->FindPart("wbolt_hand_r") : 0;
    if (!hand)
        return 0;
    IMarrowInst *child = nullptr;
    for (int i = 0, n = inst->NumChildren(); i < n && !child; i++) {
        int at = 0;
        IMarrowInst *c = inst->GetChild(i, &at);
        // GetChild reports through at the part the child hangs on; the first child on the hand is
        // taken.
        if (c && at == hand)
            child = c;
    }
    IMarrowObject *childObject = child ? child->GetMarrowObject() : nullptr;
    int flash = childObject ? childObject->FindPart("flash") : 0;
    float m[16];
    // Without a usable flash bolt the caller falls back to the shot's own start, not the origin.
    if (!flash || !FX_BoltMatrix(child, flash, CL_MarrowTime(), m))
        return 0;
    vec3_t rows[3], at, v[4];
    FX_EntityTransform(number, s, rows, at);
    FX_TransformBolt(m, rows, at, v);
    VectorCopy(v[3], out);
    return 1;
}

int FX_ViewWeaponBolt(const char *name, vec3_t origin, vec3_t axis0, vec3_t axis1, vec3_t axis2)
{
    IMarrowInst *inst = Active() ? InstanceOf(CL_CurrentPlayerState()->playerInstanceId) : nullptr;
    float m[16];
    if (!inst || !FX_FindBoltMatrix(inst, name, CL_MarrowTime(), m, FX_VIEW_BOLT_DEPTH))
        return 0;
    vec3_t rows[3], right, v[4];
    // The view's own angles and origin stand in for an entity's. The right vector is turned to
    // left as in FX_EntityTransform, so the same bolt transform fits.
    AngleVectors(cl.refdef.view_angles, rows[0], right, rows[2]);
    VectorScale(right, -1, rows[1]);
    FX_TransformBolt(m, rows, cl.refdef.view_origin, v);
    GiveAxes(v, origin, axis0, axis1, axis2, 0);
    return 1;
}
