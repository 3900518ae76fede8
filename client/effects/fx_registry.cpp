// Effect definitions: the configstring and named tables, the edit record, loading and precaching,
// and who named each named record, so that a server's names take room only within their share.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "abi/cvar.h"
#include "client/client.h"
#include "client/effects/fx_local.h"
#include "client/effects/fx_particle.h"
#include "client/platform/snd_glue.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"

static const int FX_PATH_MAX = 256;
static const int FX_ERROR_TEXT = 128;

// What a named record knows beside its definition.
struct NamedMeta {
    FxNamer namer;
    int registration;  // the registration that asked for it, 0 when a level's play did
    uint64_t started;  // stamp of its last start (its load counts as one)
};

static FxEffectDef fx_configDefs[FX_CONFIG_EFFECTS];  // by effect id; record 0 unused
static FxEffectDef fx_namedDefs[FX_NAMED_EFFECTS];
static NamedMeta fx_namedMeta[FX_NAMED_EFFECTS];
static uint64_t fx_startStamp;
static FxEffectDef fx_editDef;
static bool fx_editLoaded;
static FxNamer fx_editNamer;
static int fx_registration;  // raised at each registration and at each connection's end
static bool fx_registering;
static bool fx_toldReuse, fx_toldNoRoom;  // each said once a level
static Cvar *fx_rain;

FxEffectDef *FX_EffectById(int id)
{
    if (id < 1 || id >= FX_CONFIG_EFFECTS)
        return nullptr;
    return &fx_configDefs[id];
}

FxEffectDef *FX_EditRecord(void) { return &fx_editDef; }
bool FX_EditLoaded(void) { return fx_editLoaded; }
void FX_SetEditLoaded(bool loaded) { fx_editLoaded = loaded; }
void FX_SetEditNamer(FxNamer namer) { fx_editNamer = namer; }

static bool Used(int i) { return fx_namedDefs[i].name[0] != 0; }  // a record holds only what loaded
static bool RegistrationsOwn(int i)
{
    return fx_namedMeta[i].registration && fx_namedMeta[i].registration == fx_registration;
}

int FX_NamedCount(void)
{
    int n = 0;
    for (int i = 0; i < FX_NAMED_EFFECTS; i++)
        n += Used(i);
    return n;
}

int FX_NamedCountOf(FxNamer namer)
{
    int n = 0;
    for (int i = 0; i < FX_NAMED_EFFECTS; i++)
        n += Used(i) && fx_namedMeta[i].namer == namer;
    return n;
}

static bool Within(const void *p, const void *base, size_t size)
{
    uintptr_t at = (uintptr_t)p, from = (uintptr_t)base;
    return p && at >= from && at - from < size;
}

// The named record a pointer lies in (the definition or one of its particle records), or -1.
static int NamedIndexOf(const void *p)
{
    if (!Within(p, fx_namedDefs, sizeof(fx_namedDefs)))
        return -1;
    return (int)(((uintptr_t)p - (uintptr_t)fx_namedDefs) / sizeof(FxEffectDef));
}

FxNamer FX_NamerOfRecord(const void *record)
{
    if (Within(record, fx_configDefs, sizeof(fx_configDefs)))
        return FX_NAMER_CONNECTION;
    int i = NamedIndexOf(record);
    if (i >= 0)
        return fx_namedMeta[i].namer;
    if (Within(record, &fx_editDef, sizeof(fx_editDef)))
        return fx_editNamer;
    return FX_NAMER_PLAYER;  // the engine's own records
}

void FX_NoteEffectStarted(const FxEffectDef *def)
{
    int i = NamedIndexOf(def);
    if (i >= 0)
        fx_namedMeta[i].started = ++fx_startStamp;
}

void FX_ClearDefinitions(void)
{
    memset(fx_configDefs, 0, sizeof(fx_configDefs));
    memset(fx_namedDefs, 0, sizeof(fx_namedDefs));
    memset(fx_namedMeta, 0, sizeof(fx_namedMeta));
    fx_toldReuse = fx_toldNoRoom = false;
    FX_NoteModelsLetGo();
}

void FX_ForEachDefinitionModel(FxModelVisit visit, void *context)
{
    auto each = [&](const FxEffectDef &def) {
        for (void *model : def.models)
            if (model)
                visit(model, context);
    };
    for (const FxEffectDef &def : fx_configDefs)
        each(def);
    for (const FxEffectDef &def : fx_namedDefs)
        each(def);
    each(fx_editDef);
}

// ---- the registration

void FX_BeginRegistration(void)
{
    fx_registration++;
    fx_registering = true;
}

void FX_EndRegistration(void)
{
    fx_registering = false;
    FX_FreeUnusedModels();  // what this registration did not ask for and nothing uses
}

bool FX_Registering(void) { return fx_registering; }
int FX_RegistrationNumber(void) { return fx_registration; }

// The effects that run a definition the test picks stop, and the particles it made go: nothing
// is left pointing into a record that is freed. One pass however many records go.
template <typename Picks> static void StopUsers(Picks picks)
{
    for (int index = FX_NextLiveParticle(-1); index >= 0; index = FX_NextLiveParticle(index)) {
        FxParticle *p = FX_ParticleAt(index);
        if (p && p->def && picks((const void *)p->def))
            FX_FreeParticle(p);
    }
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++) {
        const FxEffectDef *def = FX_SlotDefinition(slot);
        if (def && picks((const void *)def))
            FX_FreePoolSlot(slot);
    }
}

static void Release(FxEffectDef *def)
{
    StopUsers([def](const void *p) { return Within(p, def, sizeof(*def)); });
    memset(def, 0, sizeof(*def));
    FX_NoteModelsLetGo();
}

void FX_EndConnection(void)
{
    bool gone[FX_NAMED_EFFECTS];
    for (int i = 0; i < FX_NAMED_EFFECTS; i++)
        gone[i] = Used(i) && fx_namedMeta[i].namer == FX_NAMER_CONNECTION;
    const bool editGone = fx_editNamer == FX_NAMER_CONNECTION;
    StopUsers([&](const void *p) {
        int i = NamedIndexOf(p);
        return (i >= 0 && gone[i]) || Within(p, fx_configDefs, sizeof(fx_configDefs)) ||
               (editGone && Within(p, &fx_editDef, sizeof(fx_editDef)));
    });
    for (int i = 0; i < FX_NAMED_EFFECTS; i++)
        if (gone[i])
            memset(&fx_namedDefs[i], 0, sizeof(fx_namedDefs[i]));
    memset(fx_configDefs, 0, sizeof(fx_configDefs));
    if (editGone) {
        memset(&fx_editDef, 0, sizeof(fx_editDef));
        fx_editLoaded = false;
        fx_editNamer = FX_NAMER_PLAYER;
    }
    fx_registration++;  // the connection's registration ends with it: nothing is its own any more
    fx_registering = false;
    fx_toldReuse = fx_toldNoRoom = false;
    FX_FreeUnusedModels();
}

// The renderer draws rain itself: rain effects are not loaded while r_dv_rain is on. Only the
// first "rain" of the name counts, and only at its start or after a character that is no letter.
static bool RainRefused(const char *name)
{
    if (!fx_rain)
        fx_rain = Cvar_GetInternal("r_dv_rain", "1", CVAR_ARCHIVE);
    if (fx_rain->value < 1)
        return false;
    char lower[FX_NAME_LEN];
    size_t n = 0;
    for (; name[n] && n < FX_NAME_LEN - 1; n++)
        lower[n] = (name[n] >= 'A' && name[n] <= 'Z') ? (char)(name[n] + 32) : name[n];
    lower[n] = 0;
    const char *at = strstr(lower, "rain");
    if (!at)
        return false;
    if (at == lower)
        return true;
    char before = at[-1];
    return !(before >= 'a' && before <= 'z');  // the copy is lower case
}

static void EffectPath(const char *name, char *path, size_t size) { snprintf(path, size, "effects/%s.eft", name); }

// Loading after the name is in place: steps shared by FX_LoadEffect and FX_FindEffect.
static int LoadNamed(FxEffectDef *def)
{
    if (RainRefused(def->name))
        return 0;
    char path[FX_PATH_MAX];
    EffectPath(def->name, path, sizeof(path));
    if (FS_Refused(path))
        return 0;  // read and told once, until a file comes for it
    void *buffer = nullptr;
    int length = FS_LoadFileWithin(path, FX_FILE_MAX, &buffer);
    if (length < 0) {
        Com_Printf("FX_System: Unable to find file %s\n", path);
        FS_NoteRefused(path, length);
        return 0;
    }
    if (!buffer) {
        FS_NoteRefused(path, length);
        return 0;  // longer than an effect can be: told, and not read
    }
    char error[FX_ERROR_TEXT] = "";
    int code = FX_LoadEffectFile((const uint8_t *)buffer, length, &def->image, error, sizeof(error), nullptr);
    FS_FreeFile(buffer);
    if (code) {
        Com_Printf("FX_System: %s is invalid: %s\n", path, error);  // a broken content file is news
        memset(&def->image, 0, sizeof(def->image));
        FS_NoteRefused(path, length);
        return 0;
    }
    def->loaded = 1;
    FX_PrecacheEffect(def);
    return 1;
}

int FX_LoadEffect(FxEffectDef *def, const char *name)
{
    memset(def, 0, sizeof(*def));
    FX_NoteModelsLetGo();  // the record's models may be no one's now
    snprintf(def->name, sizeof(def->name), "%s", name ? name : "");
    return LoadNamed(def);
}

void FX_SetEffectConfigString(int id, const char *text)
{
    FxEffectDef *def = FX_EffectById(id);
    if (!def || !cl.refresh_prepped)
        return;  // the media registration loads the current text
    if (text && text[0]) {
        FX_LoadEffect(def, text);
    } else {
        memset(def, 0, sizeof(*def));
        FX_NoteModelsLetGo();
    }
}

static FxEffectDef *FindLoaded(FxEffectDef *defs, int first, int end, const char *name)
{
    for (int i = first; i < end; i++)
        if (defs[i].loaded && !strcasecmp(defs[i].name, name))
            return &defs[i];
    return nullptr;
}

// Each once a level: a full table is news, a line at each name after it would be a flood.
static void TellReuse(FxNamer namer)
{
    if (fx_toldReuse)
        return;
    fx_toldReuse = true;
    if (namer == FX_NAMER_CONNECTION && FX_NamedCountOf(FX_NAMER_CONNECTION) >= FX_NAMED_CONNECTION_SHARE)
        Com_Printf("FX_System: a server's names hold their %d named effects: the least recently started that "
                   "nothing runs make room (told once a level)\n",
                   FX_NAMED_CONNECTION_SHARE);
    else
        Com_Printf("FX_System: the %d named effects are in use: the least recently started that nothing runs "
                   "make room (told once a level)\n",
                   FX_NAMED_EFFECTS);
}

static void TellNoRoom(const char *name, FxNamer namer)
{
    if (fx_toldNoRoom)
        return;
    fx_toldNoRoom = true;
    if (namer == FX_NAMER_CONNECTION)
        Com_Printf("FX_System: effect %s not loaded: the %d named effects a server's names may hold are all "
                   "running (told once a level)\n",
                   name, FX_NAMED_CONNECTION_SHARE);
    else
        Com_Printf("FX_System: effect %s not loaded: all %d named effects are running (told once a level)\n", name,
                   FX_NAMED_EFFECTS);
}

// Which named records an effect runs or a particle still reads.
static void MarkRunning(bool running[FX_NAMED_EFFECTS])
{
    memset(running, 0, sizeof(bool) * FX_NAMED_EFFECTS);
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++) {
        int i = NamedIndexOf(FX_SlotDefinition(slot));
        if (i >= 0)
            running[i] = true;
    }
    for (int index = FX_NextLiveParticle(-1); index >= 0; index = FX_NextLiveParticle(index)) {
        const FxParticle *p = FX_ParticleAt(index);
        int i = p ? NamedIndexOf(p->def) : -1;
        if (i >= 0)
            running[i] = true;
    }
}

// The record a new name of the namer takes, or -1: a free one while the namer is within its
// share; else the least recently started that nothing runs and the current registration did not
// ask for (a connection at its share makes room only from its own).
static int Room(FxNamer namer)
{
    bool withinShare = namer == FX_NAMER_PLAYER || FX_NamedCountOf(FX_NAMER_CONNECTION) < FX_NAMED_CONNECTION_SHARE;
    if (withinShare)
        for (int i = 0; i < FX_NAMED_EFFECTS; i++)
            if (!Used(i))
                return i;
    bool running[FX_NAMED_EFFECTS];
    MarkRunning(running);
    int best = -1;
    for (int i = 0; i < FX_NAMED_EFFECTS; i++) {
        if (!Used(i) || running[i] || RegistrationsOwn(i))
            continue;
        if (!withinShare && fx_namedMeta[i].namer != FX_NAMER_CONNECTION)
            continue;
        if (best < 0 || fx_namedMeta[i].started < fx_namedMeta[best].started)
            best = i;
    }
    return best;
}

FxEffectDef *FX_FindEffect(const char *name) { return FX_FindEffectFor(name, FX_NAMER_PLAYER); }

FxEffectDef *FX_FindEffectFor(const char *name, FxNamer namer)
{
    if (!name || !name[0])
        return nullptr;
    if (FxEffectDef *def = FindLoaded(fx_configDefs, 1, FX_CONFIG_EFFECTS, name))
        return def;
    char key[sizeof(fx_namedDefs[0].name)];
    snprintf(key, sizeof(key), "%s", name);  // as a record keeps it, so that a long name finds its own
    for (int i = 0; i < FX_NAMED_EFFECTS; i++) {
        if (Used(i) && !strcasecmp(fx_namedDefs[i].name, key)) {
            if (namer == FX_NAMER_PLAYER)
                fx_namedMeta[i].namer = FX_NAMER_PLAYER;  // the player's own too: it outlasts the connection
            return &fx_namedDefs[i];
        }
    }
    // The table holds effects that loaded: a name whose file is refused (the memory of refused
    // files keeps it) or that is not loaded while the renderer draws rain takes no record, so that
    // names asked for again and again cannot fill it for the effects still to come.
    static FxEffectDef notLoaded;  // what a refused name is given: a record no start takes
    memset(&notLoaded, 0, sizeof(notLoaded));
    char path[FX_PATH_MAX];
    EffectPath(key, path, sizeof(path));
    if (RainRefused(key) || FS_Refused(path))
        return &notLoaded;
    int room = Room(namer);
    if (room < 0) {
        TellNoRoom(key, namer);
        return nullptr;
    }
    static FxEffectDef loading;  // loaded aside: a name that fails takes nothing from the table
    memset(&loading, 0, sizeof(loading));
    snprintf(loading.name, sizeof(loading.name), "%s", key);
    if (!LoadNamed(&loading)) {
        memset(&loading, 0, sizeof(loading));
        return &notLoaded;
    }
    FxEffectDef *def = &fx_namedDefs[room];
    if (Used(room)) {
        TellReuse(namer);
        Release(def);
    }
    *def = loading;
    fx_namedMeta[room] = {namer, fx_registering && namer == FX_NAMER_PLAYER ? fx_registration : 0, ++fx_startStamp};
    return def;
}

void FX_PrecacheEffect(FxEffectDef *def)
{
    for (int i = 0; i < def->image.count && i < FX_MAX_PRIMITIVES; i++) {
        const FxPrimitive &prim = def->image.primitives[i];
        def->sounds[i] = 0;
        def->models[i] = nullptr;
        switch (prim.type) {
        case FX_PRIM_SOUND:
            if (prim.sound.name[0])
                def->sounds[i] = CL_SoundRegister(prim.sound.name);
            break;
        case FX_PRIM_EMITTER: {
            const FxParticleRecord &p = prim.emitter.particle;
            if (p.kind == 3 || p.kind == 4) {
                char name[FX_NAME_LEN];
                snprintf(name, sizeof(name), "%s", p.graphic);
                def->models[i] = FX_ModelForName(name);
            } else if (p.graphic[0]) {
                FX_RegisterSprite(p.graphic);
            }
            break;
        }
        case FX_PRIM_DECAL:
            FX_RegisterSprite(prim.decal.sprite);
            break;
        }
    }
}

void FX_PrecacheAll(void)
{
    FX_ClearSoundCache();
    for (int id = 1; id < FX_CONFIG_EFFECTS; id++)
        if (fx_configDefs[id].loaded && fx_configDefs[id].image.count > 0)
            FX_PrecacheEffect(&fx_configDefs[id]);
    for (FxEffectDef &def : fx_namedDefs)
        if (def.loaded)
            FX_PrecacheEffect(&def);
    if (fx_editLoaded)
        FX_PrecacheEffect(&fx_editDef);
}

int FX_StartEffectByName(const char *name, const FxStartParams *params, int sourceKind)
{
    return FX_StartEffect(FX_FindEffect(name), params, sourceKind);
}

int FX_StartEffectByNameFor(const char *name, const FxStartParams *params, int sourceKind, FxNamer namer)
{
    return FX_StartEffect(FX_FindEffectFor(name, namer), params, sourceKind);
}

void FX_InitStartParams(FxStartParams *params)
{
    memset(params, 0, sizeof(*params));
    params->forward[0] = params->right[1] = params->up[2] = 1;
    params->particleIndex = -1;
}
