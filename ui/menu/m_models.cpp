// The menu model widgets: models of the menu model system posed by keywords and cvars, bolted to
// one another, holding a screen until a one-shot animation ends, and the player-model preview.
#include "ui/menu/m_models.h"
#include "ui/menu/m_models_local.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "client/cl_marrow.h"
#include "client/platform/snd_glue.h"
#include "core/cvar.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"
#include "marrow/marrow_api.h"
#include "server/sv_marrow.h"
#include "ui/menu/m_draw.h"
#include "ui/menu/m_rows.h"

// Builds objects and instances in the menu's model system and wraps them in MenuModelObject
// records for the rest of the menu. A record comes either from one sequence file, through
// M_LoadMenuModel, or from a player description, whose bolt-ons BuildPlayer adds by calling
// itself. The wrappers further down play, measure, pose and attach the record's instance, and
// answer zero or do nothing when record or instance is null. M_FreeMenuModel takes a record apart,
// bolt-on objects included. Notes reach the menu through two callbacks embedded in the record, so
// a record must stay at its address while its instance lives.
typedef char Params[RMF_TOKEN_MAX];
static const int MODEL_SYSTEM_MENU = 2;
// The description itself has depth 0, so the longest chain is five objects. The limit also ends
// the recursion of a description that bolts on itself.
static const int MODEL_BOLT_DEPTH = 4;  // bolt-ons nest at most this deep below the description

// Each callback carries a fixed word, so one Notify serves both kinds of note and the receiver can
// still tell an end of sequence from a sound.
struct NoteCb final : IMarrowCallback {
    MenuModelObject *owner = nullptr;
    int word = 0;
    bool Notify(intptr_t kind, intptr_t user, float time, const void *payload) override;
};

// sequence stays 0 for an assembled player, whose sequence BuildPlayer has already started; only
// M_LoadMenuModel fills it in.
struct MenuModelObject {
    IMarrowObject *object = nullptr;
    IMarrowInst *inst = nullptr;
    int16_t sequence = 0;
    NoteCb eos, sound;
    MenuNoteFunc note = nullptr;
    void *user = nullptr;
    std::vector<IMarrowObject *> further;  // an assembled player's bolt-ons
};

static IMarrowSystem *test_system;
static IMarrowPlayerModel *(*test_loader)(const char *name);

void M_SetMenuModelSystem(IMarrowSystem *system) { test_system = system; }
void M_SetPlayerModelLoader(IMarrowPlayerModel *(*loader)(const char *name)) { test_loader = loader; }

static IMarrowSystem *MenuSystem(void)
{
    Marrow_EnsureHost();  // part lists are read through the host even for another system
    return test_system ? test_system : Marrow_GetSystem(MODEL_SYSTEM_MENU);
}

static IMarrowPlayerModel *NewDescription(const char *name)
{
    return test_loader ? test_loader(name) : Marrow_NewPlayerModel(name);
}

// The receiver is looked up at the moment of the note: one that comes before M_ModelSetNoteFunc is
// dropped, and a later change of receiver needs no new registration. A null payload is passed on
// as an empty string, so receivers need no null test.
bool NoteCb::Notify(intptr_t, intptr_t, float, const void *payload)
{
    if (owner && owner->note)
        owner->note(owner->user, word, payload ? (const char *)payload : "");
    return true;
}

// ---------------------------------------------------------------- objects

static MenuModelObject *NewRecord(void)
{
    MenuModelObject *m = new (std::nothrow) MenuModelObject;
    if (m) {
        m->eos.owner = m->sound.owner = m;
        m->eos.word = NOTE_EOS;
        m->sound.word = NOTE_SOUND;
    }
    return m;
}

// Returns null for an empty name, a missing system or a sequence that does not register. noeos is
// written only when the sequence has no EOS note; in all other cases, failure included, it keeps
// its value, so the caller must set it beforehand.
MenuModelObject *M_LoadMenuModel(const char *name, int *noeos)
{
    IMarrowSystem *system = MenuSystem();
    if (!system || !name || !*name)
        return nullptr;
    IMarrowObject *object = system->CreateObject();
    if (!object)
        return nullptr;
    char path[M_NAME_MAX + 32];
    Com_sprintf(path, sizeof(path), "marrow/menus/%s.mrl", name);
    int sequence = object->RegisterSequence(path, 0);
    if (!sequence) {
        object->Destroy();
        return nullptr;
    }
    object->FinishRegistration(1);
    object->Prepare(1);
    IMarrowInst *inst = object->CreateInstance();
    MenuModelObject *m = inst ? NewRecord() : nullptr;
    if (!m) {
        object->Destroy();
        return nullptr;
    }
    m->object = object;
    m->inst = inst;
    m->sequence = (int16_t)sequence;
    int eos = object->FindNote("EOS");
    if (eos)
        inst->AddNoteCallback(&m->eos, eos);
    else if (noeos)
        *noeos = 1;
    if (int sound = object->FindNote("sound"))
        inst->AddNoteCallback(&m->sound, sound);
    return m;
}

// Handles found while the object is being registered, kept until there is an instance to set them
// on. part is 0 when the entry names no part or an unknown one.
struct SkinUse {
    int material, skin, part;
};

// One description and its bolt-ons, each object appended to list; the description's instance.
static IMarrowInst *BuildPlayer(IMarrowSystem *system, const char *name, float time, int depth,
                                std::vector<IMarrowObject *> &list)
{
    // The description is destroyed on each way out below, while the object is handed over to list;
    // the caller gets only the instance.
    if (depth > MODEL_BOLT_DEPTH)
        return nullptr;
    IMarrowPlayerModel *desc = NewDescription(name);
    if (!desc)
        return nullptr;
    if (!desc->IsLoaded()) {
        desc->Destroy(1);
        return nullptr;
    }
    IMarrowObject *object = system->CreateObject();
    int sequence = object ? object->RegisterSequence(desc->GetMenuSequence(), 0) : 0;
    if (!sequence) {
        if (object)
            object->Destroy();
        desc->Destroy(1);
        return nullptr;
    }
    // From here on the list answers for the object: a later failure returns null without
    // destroying it, and whoever holds the list does so. Pushing before the bolt-ons are built
    // also puts the root ahead of them.
    list.push_back(object);
    object->FinishRegistration(1);
    std::vector<SkinUse> skins;
    for (int i = 1; i <= desc->NumSkins(); i++) {
        marrow::PlayerModelSkin entry = {};
        if (!desc->GetSkinEntry(i, &entry))
            continue;
        // The entry's names sit in fixed buffers; ending each one by hand keeps the lookups below
        // from running past it.
        entry.material[sizeof(entry.material) - 1] = entry.skin[sizeof(entry.skin) - 1] = 0;
        entry.part[sizeof(entry.part) - 1] = 0;
        int material = object->FindMaterial(entry.material);
        int skin = material ? object->RegisterSkin(material, entry.skin, 0) : 0;
        int part = entry.part[0] ? object->FindPart(entry.part) : 0;
        if (material && skin)
            skins.push_back({material, skin, part});
    }
    object->Prepare(1);
    IMarrowInst *inst = object->CreateInstance();
    if (!inst) {
        desc->Destroy(1);
        return nullptr;
    }
    for (const SkinUse &s : skins)
        inst->SetSkin(s.material, s.skin, s.part);
    char poff[M_NAME_MAX + 8];
    // This pass comes before the description's own switches, so a switch has the last word on a
    // part that both name. A sequence list "abc" gives the name "abc_poff".
    Com_sprintf(poff, sizeof(poff), "%s_poff", desc->GetSequenceList() ? desc->GetSequenceList() : "");
    Marrow_TurnOffParts(desc->GetModelDir() ? desc->GetModelDir() : "", poff, object, inst);
    for (int i = 1; i <= desc->NumPartSwitches(); i++) {
        marrow::PlayerModelPart entry = {};
        if (!desc->GetPartEntry(i, &entry))
            continue;
        entry.part[sizeof(entry.part) - 1] = 0;
        if (int part = object->FindPart(entry.part))
            inst->SetPartOnOff(part, entry.on != 0);
    }
    inst->Play(sequence, time, 0, 1, PLAY_LOOP, 0, 0);
    for (int i = 1; i <= desc->NumBoltons(); i++) {
        marrow::PlayerModelBolton entry = {};
        if (!desc->GetBoltonEntry(i, &entry))
            continue;
        entry.parentBolt[sizeof(entry.parentBolt) - 1] = entry.childBolt[sizeof(entry.childBolt) - 1] = 0;
        entry.name[sizeof(entry.name) - 1] = 0;
        // The child pushes its own object before those of its bolt-ons, so the entry at the old
        // size is the child's root. With one object in the list, the child is list[1] and its own
        // bolt-ons follow from list[2].
        size_t before = list.size();
        IMarrowInst *child = BuildPlayer(system, entry.name, time, depth + 1, list);
        if (!child || list.size() <= before)
            continue;
        IMarrowObject *childObject = list[before];
        // A scale of 1, 0 or less sets no transform, so an entry that leaves the field at zero
        // keeps its natural size instead of vanishing.
        if (entry.scale > 0 && entry.scale != 1) {
            marrow::Matrix m = {};
            m.m[0] = m.m[5] = m.m[10] = entry.scale;
            m.m[15] = 1;
            child->SetTransform(&m);
        }
        inst->AttachChild(object->FindPart(entry.parentBolt), child, childObject->FindPart(entry.childBolt));
    }
    desc->Destroy(1);
    return inst;
}

MenuModelObject *M_AssembleMenuPlayer(const char *name, float time)
{
    IMarrowSystem *system = MenuSystem();
    if (!system || !name)
        return nullptr;
    std::vector<IMarrowObject *> list;
    IMarrowInst *inst = BuildPlayer(system, name, time, 0, list);
    // A build can fail after objects have been listed, as when the root gets no instance, so the
    // failure path frees whatever the list holds.
    MenuModelObject *m = inst && !list.empty() ? NewRecord() : nullptr;
    if (!m) {
        for (IMarrowObject *o : list)
            o->Destroy();
        return nullptr;
    }
    // The root was pushed first, so it is list[0]; the remaining objects are kept only to be
    // destroyed with the record.
    m->object = list[0];
    m->inst = inst;
    m->further.assign(list.begin() + 1, list.end());
    return m;
}

void M_FreeMenuModel(MenuModelObject *m)
{
    if (!m)
        return;
    // An attached instance is taken off its parent before it is destroyed, or the parent would
    // keep a child that no longer exists. The objects go after the instance made from them.
    if (m->inst) {
        if (IMarrowInst *parent = m->inst->GetParent())
            parent->DetachChild(m->inst);
        m->inst->Destroy();
    }
    if (m->object)
        m->object->Destroy();
    for (IMarrowObject *o : m->further)
        o->Destroy();
    // Last, because the callbacks registered with the instance live inside this record.
    delete m;
}

IMarrowInst *M_ModelInstance(const MenuModelObject *m) { return m ? m->inst : nullptr; }

// ---------------------------------------------------------------- wrappers

void M_ModelPlay(MenuModelObject *m, float time, int mode, float phase)
{
    if (!m || !m->inst)
        return;
    m->inst->Play(m->sequence, time, phase, 1, mode, 0, 0);
    // Events are started for each mode but PLAY_HOLD.
    if (mode != PLAY_HOLD)
        m->inst->StartEvents(time);
}

void M_ModelBounds(MenuModelObject *m, float time, float *mins, float *maxs)
{
    // Zeroed first, so a caller without an instance gets an empty box at the origin and not stale
    // numbers.
    for (int k = 0; k < 3; k++)
        mins[k] = maxs[k] = 0;
    if (m && m->inst)
        m->inst->GetBounds(time, nullptr, mins, maxs, 0, 0);
}

float M_ModelDuration(MenuModelObject *m, int mode)
{
    return m && m->inst ? m->inst->SequenceDuration(m->sequence, mode, nullptr) : 0;
}

int M_ModelFindPart(MenuModelObject *m, const char *name) { return m && m->object ? m->object->FindPart(name) : 0; }

void M_ModelBoltPos(MenuModelObject *m, int bolt, float time, float *out)
{
    out[0] = out[1] = out[2] = 0;
    if (!m || !m->inst)
        return;
    marrow::Matrix matrix = {};
    m->inst->GetBoltMatrix(time, &matrix, bolt, 5, 1);
    // Elements 12 to 14 hold the translation; the rest of the bolt's matrix is dropped.
    for (int k = 0; k < 3; k++)
        out[k] = matrix.m[12 + k];
}

void M_AttachMenuModel(MenuModelObject *owner, int bolt, MenuModelObject *child, int nut)
{
    if (owner && owner->inst && child && child->inst)
        owner->inst->AttachChild(bolt, child->inst, nut);
}

void M_ModelProcessEvents(MenuModelObject *m, float time)
{
    if (m && m->inst)
        m->inst->ProcessEvents(time);
}

void M_ModelSetNoteFunc(MenuModelObject *m, MenuNoteFunc function, void *user)
{
    if (m) {
        m->note = function;
        m->user = user;
    }
}

// Angles are in radians, as they go straight to sinf and cosf; a null pointer means no rotation.
// Returns 1 when a transform was set, 0 without an instance.
int M_SetModelTransform(MenuModelObject *m, float s, const float *angles)
{
    if (!m || !m->inst)
        return 0;
    float r = angles ? angles[0] : 0, p = angles ? angles[1] : 0, y = angles ? angles[2] : 0;
    float sr = sinf(r), cr = cosf(r), sp = sinf(p), cp = cosf(p), sy = sinf(y), cy = cosf(y);
    marrow::Matrix x = {};
    const float rows[3][3] = {{cp * cy, cp * sy, -sp},
                              {sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp},
                              {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp}};
    // Each rotated axis fills one group of four elements. With scale 2 and only a yaw of a quarter
    // turn, elements 0 to 2 become about 0, 2, 0 and elements 4 to 6 about -2, 0, 0.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            x.m[4 * i + j] = s * rows[i][j];
    x.m[15] = 1;
    // Compared exactly: the flag is set only for scale 1 and three zero angles, so a tiny angle
    // still counts as a real transform.
    x.identity = s == 1 && r == 0 && p == 0 && y == 0;
    m->inst->SetTransform(&x);
    return 1;
}

// Loads the description just for this question and destroys it again. The result tells whether it
// loaded, even when no team is wanted (null or size 0); on failure team is left untouched.
int M_PlayerModelTeam(const char *name, char *team, int size)
{
    IMarrowPlayerModel *desc = NewDescription(name);
    if (!desc)
        return 0;
    int ok = desc->IsLoaded();
    if (ok && team && size > 0) {
        char text[M_NAME_MAX * 2] = "";
        desc->GetTeam(text, sizeof(text));
        Com_strlcpy(team, text, size);
    }
    desc->Destroy(1);
    return ok;
}
