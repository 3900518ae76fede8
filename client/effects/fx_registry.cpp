// Effect definitions: the configstring and named tables, the edit record, loading and precaching.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "abi/cvar.h"
#include "client/client.h"
#include "client/effects/fx_local.h"
#include "client/platform/snd_glue.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"

static const int FX_PATH_MAX = 256;
static const int FX_ERROR_TEXT = 128;

static FxEffectDef fx_configDefs[FX_CONFIG_EFFECTS];  // by effect id; record 0 unused
static FxEffectDef fx_namedDefs[FX_NAMED_EFFECTS];
static int fx_namedCount;
static FxEffectDef fx_editDef;
static bool fx_editLoaded;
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
int FX_NamedCount(void) { return fx_namedCount; }

void FX_ClearDefinitions(void)
{
    memset(fx_configDefs, 0, sizeof(fx_configDefs));
    memset(fx_namedDefs, 0, sizeof(fx_namedDefs));
    fx_namedCount = 0;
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

// Loading after the name is in place: steps shared by FX_LoadEffect and FX_FindEffect.
static int LoadNamed(FxEffectDef *def)
{
    if (RainRefused(def->name))
        return 0;
    char path[FX_PATH_MAX];
    snprintf(path, sizeof(path), "effects/%s.eft", def->name);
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
    snprintf(def->name, sizeof(def->name), "%s", name ? name : "");
    return LoadNamed(def);
}

void FX_SetEffectConfigString(int id, const char *text)
{
    FxEffectDef *def = FX_EffectById(id);
    if (!def || !cl.refresh_prepped)
        return;  // the media registration loads the current text
    if (text && text[0])
        FX_LoadEffect(def, text);
    else
        memset(def, 0, sizeof(*def));
}

static FxEffectDef *FindLoaded(FxEffectDef *defs, int first, int end, const char *name)
{
    for (int i = first; i < end; i++)
        if (defs[i].loaded && !strcasecmp(defs[i].name, name))
            return &defs[i];
    return nullptr;
}

FxEffectDef *FX_FindEffect(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    if (FxEffectDef *def = FindLoaded(fx_configDefs, 1, FX_CONFIG_EFFECTS, name))
        return def;
    // The table holds effects that loaded: a name whose file is refused (the memory of refused
    // files keeps it) or that is not loaded while the renderer draws rain takes no record, so that
    // names asked for again and again cannot fill it for the effects still to come.
    char key[sizeof(fx_namedDefs[0].name)];
    snprintf(key, sizeof(key), "%s", name);  // as a record keeps it, so that a long name finds its own
    for (int i = 0; i < fx_namedCount; i++) {
        FxEffectDef *def = &fx_namedDefs[i];
        if (!strcasecmp(def->name, key))
            return def;
    }
    if (fx_namedCount == FX_NAMED_EFFECTS)
        return nullptr;
    static FxEffectDef notLoaded;  // what a refused name is given: a record no start takes
    memset(&notLoaded, 0, sizeof(notLoaded));
    if (RainRefused(key))
        return &notLoaded;
    FxEffectDef *def = &fx_namedDefs[fx_namedCount];
    memset(def, 0, sizeof(*def));
    snprintf(def->name, sizeof(def->name), "%s", key);
    if (!LoadNamed(def)) {
        memset(def, 0, sizeof(*def));
        return &notLoaded;
    }
    fx_namedCount++;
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
    for (int i = 0; i < fx_namedCount; i++)
        if (fx_namedDefs[i].loaded)
            FX_PrecacheEffect(&fx_namedDefs[i]);
    if (fx_editLoaded)
        FX_PrecacheEffect(&fx_editDef);
}

int FX_StartEffectByName(const char *name, const FxStartParams *params, int sourceKind)
{
    return FX_StartEffect(FX_FindEffect(name), params, sourceKind);
}

void FX_InitStartParams(FxStartParams *params)
{
    memset(params, 0, sizeof(*params));
    params->forward[0] = params->right[1] = params->up[2] = 1;
    params->particleIndex = -1;
}
