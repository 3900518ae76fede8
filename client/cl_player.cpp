// The client side of the player module: loading it through the server's player loader, its
// prediction object and the Tal messages it reads, and the view weapon's note callbacks.
#include "client/cl_player.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "abi/player.h"
#include "client/cl_marrow.h"
#include "client/cl_record.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/platform/snd_glue.h"
#include "client/view.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/cmd.h"
#include "core/exports.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"
#include "marrow/interfaces.h"
#include "server/sv_marrow.h"
#include "server/sv_player.h"

// Loads the player module, hands it two tables of engine services, and keeps its export table, its
// prediction object and the view weapon's instance in the shared struct pl. CL_Player_Init fills
// the tables, loads and checks the module and creates the prediction; CL_Player_Shutdown undoes
// that in reverse. In between, the parse functions pass server messages to the prediction, or step
// over them when there is none. CL_Player_ViewWeapon ties the weapon's notes to functions that the
// module can also call directly.
static const int REBUILD_BYTES = 640;    // svc_rebuild_pred_inv's payload
static const int NOTE_NAME_MAX = 63;     // characters of a note sound's name
static const float NOTE_VOLUME = 0.6f;
static const float NOTE_VOLUME_LOW = 0.3f;  // a star: a random volume from here to NOTE_VOLUME
static const int NOTE_CHANNEL = 1;
static const int ALTFIRE_IMPACT_BASE = 11;  // altfire impacts follow the eleven fire ones

static struct {
    // Set as soon as a load is tried, whatever the outcome, and cleared only by
    // CL_Player_Shutdown, so a disabled module is not tried again every frame.
    int attempted;
    int local;
    PlayerClientExport *exports;
    IPlayerPrediction *prediction;
    int viewHandle;
    int viewWeapon;
    IMarrowInst *viewInstance;
    float moduleClock;
} pl;

// The module may keep the tables' addresses: they live as long as the program.
static PlayerCommonImport common_imports;
static PlayerClientImport client_imports;

static bool Tracing(void) { return Cvar_VariableValue("dv_cpltrace") != 0; }

// The player state's weapon number.
static int StateWeapon(const ClientPlayerState *ps) { return ps ? ps->stateByteB : 0; }

// ---------------------------------------------------------------- the note callbacks

namespace {
class ViewNote final : public IMarrowCallback {
public:
    explicit ViewNote(int k) : kind(k) {}
    // A null payload becomes an empty string. The fire kinds pass -1 so that FireNote looks up the
    // weapon when the note runs, not when the callback was added.
    bool Notify(intptr_t, intptr_t, float, const void *payload) override
    {
        const char *text = payload ? static_cast<const char *>(payload) : "";
        switch (kind) {
        case 0: CL_Player_NoteSound(text); break;
        case 1: CL_Player_NoteEffect(text); break;
        case 2: CL_Player_FireNote(-1, 0); break;
        default: CL_Player_FireNote(-1, 1); break;
        }
        return true;
    }
    int kind;
};
}  // namespace

// The index ties together an object's kind, its token and its case in Notify, so a new note must
// extend all of them and the loop bound of 4.
static ViewNote view_notes[4] = {ViewNote(0), ViewNote(1), ViewNote(2), ViewNote(3)};
static const char *const note_tokens[4] = {"sound", "effect", "fire", "altfire"};

// Null just forgets the current instance without touching its callbacks. CL_Player_ViewWeapon
// calls this every frame, so repeating it on one instance must give the same result.
void CL_Player_SetViewInstance(IMarrowInst *inst)
{
    pl.viewInstance = inst;
    if (!inst)
        return;
    IMarrowObject *object = inst->GetMarrowObject();
    if (!object)
        return;
    for (int i = 0; i < 4; i++) {
        int id = object->FindNote(note_tokens[i]) & 0xffff;
        if (!id)
            continue;
        // Removing first keeps a callback renewed every frame from being held twice.
        inst->RemoveNoteCallback(&view_notes[i], id);
        inst->AddNoteCallback(&view_notes[i], id);
    }
}

// ---------------------------------------------------------------- notes

void CL_Player_NoteSound(const char *text)
{
    if (!text)
        text = "";
    // The text is a name, optionally followed by spaces and a count or a star. "step 3" plays
    // stepN.wav with N from irand(1, 3), "step" and "step 0" play step.wav at 0.6, and "step *"
    // plays it at a random volume.
    char name[NOTE_NAME_MAX + 1];
    int n = 0;
    while (text[n] && text[n] != ' ' && n < NOTE_NAME_MAX) {
        name[n] = text[n];
        n++;
    }
    name[n] = 0;
    if (!n)
        return;
    const char *rest = text + n;
    while (*rest == ' ')
        rest++;
    char file[64];
    // The digit test keeps a star or a sign away from atoi, leaving count 0 for the unnumbered
    // file. The cast matters because isdigit is undefined for negative char values.
    int count = isdigit((unsigned char)*rest) ? atoi(rest) : 0;
    if (count >= 1)
        Com_sprintf(file, sizeof(file), "%s%d.wav", name, irand(1, count));
    else
        Com_sprintf(file, sizeof(file), "%s.wav", name);
    float volume = *rest == '*' ? flrand(NOTE_VOLUME_LOW, NOTE_VOLUME) : NOTE_VOLUME;
    if (Tracing())
        Com_Printf("clplayer: %.3f note sound \"%s\" -> %s vol %.3f\n", CL_MarrowTime(), text, file, volume);
    SoundHandle sfx = CL_SoundRegister(file);
    if (sfx)
        CL_SoundStart(nullptr, cl.playernum + 1, NOTE_CHANNEL, sfx, volume, 0, 0);
}

void CL_Player_NoteEffect(const char *text)
{
    int shown = CL_MarrowViewWeaponShown() ? 1 : 0;
    if (Tracing())
        Com_Printf("clplayer: %.3f note effect \"%s\" (shown %d, fov %g)\n", CL_MarrowTime(), text ? text : "", shown,
                   V_GetFov());
    FX_ViewNoteEffect(text ? text : "", shown, V_GetFov());
}

// A negative weapon stands for the one in the current player state, which is what the note
// callbacks pass; zero means no weapon and starts no effect. For weapon 3, fire asks for impact 2
// and altfire for 3 + 11 = 14.
void CL_Player_FireNote(int weapon, int alt)
{
    if (weapon < 0)
        weapon = StateWeapon(CL_CurrentPlayerState());
    if (Tracing())
        Com_Printf("clplayer: %.3f %s weapon %d\n", CL_MarrowTime(), alt ? "altfire" : "fire", weapon);
    if (weapon > 0)
        FX_ViewWeaponFire(alt ? weapon + ALTFIRE_IMPACT_BASE : weapon - 1);
}

// A null object gives 0, which FireNote ignores, and not -1, which would make it fall back to the
// player state's weapon.
static int WeaponOf(IPlayerWeaponObject *weapon) { return weapon ? weapon->WeaponNumber() : 0; }

// ---------------------------------------------------------------- the module's services

static void Player_Fire(intptr_t, intptr_t, IPlayerWeaponObject *weapon) { CL_Player_FireNote(WeaponOf(weapon), 0); }
static void Player_AltFire(intptr_t, intptr_t, IPlayerWeaponObject *weapon) { CL_Player_FireNote(WeaponOf(weapon), 1); }
static void Player_WeaponKillSound(void) { Com_Printf("WeaponKillSoundClient\n"); }
static IMarrowSystem *Player_GetSystem(void) { return CL_MarrowSystem(); }
// These three read the engine's own net_message, so whatever the module consumes moves the
// position at which the Tal parser goes on.
static int Player_ReadByte(void) { return MSG_ReadByte(&net_message); }
static int Player_ReadShort(void) { return MSG_ReadShort(&net_message); }
static int Player_ReadLong(void) { return MSG_ReadLong(&net_message); }
static void Player_BufReadData(ModuleSizeBuf *buf, void *out, int count) { ModSZ_ReadData(buf, out, count); }

static void Player_Sprintf(char *buffer, int size, const char *fmt, ...)
{
    if (!buffer || size <= 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, (size_t)size, fmt, ap);
    va_end(ap);
}

static void FillImports(void)
{
    PlayerCommonImport &c = common_imports;
    c.cvar = Cvar_Get;
    c.cvar_set = Cvar_SetForModule;
    c.cvar_setvalue = Cvar_SetValue;
    c.argc = Cmd_Argc;
    c.argv = Cmd_Argv;
    c.args = Cmd_Args;
    c.printf = Com_Printf;
    c.sprintf = Player_Sprintf;
    c.dprintf = Com_DPrintf;
    c.FS_LoadFile = FS_LoadFile;
    c.FS_FreeFile = FS_FreeFile;
    c.irand = irand;
    // This only looks the variable up, so it relies on CL_Player_Register having created
    // mrl_specular earlier.
    c.specular = Cvar_FindVar("mrl_specular");
    c.NewPlayerModelInfo = Marrow_ServerNewPlayerModel;
    c.LoadMarrowFile = Marrow_GameLoadMarrowFile;
    c.ReadLine = Marrow_GameReadLine;
    c.PreloadMSQ = Marrow_GamePreloadMSQ;
    c.RegisterMSQSequences = Marrow_GameRegisterMSQSequences;
    c.TurnOffPartsFromMSQ = Marrow_GameTurnOffPartsFromMSQ;

    PlayerClientImport &p = client_imports;
    p.GetSystem = Player_GetSystem;
    // The module gets the address, not the value, so it sees a new time only when Stamp writes
    // one.
    p.clock = &pl.moduleClock;
    p.Fire = Player_Fire;
    p.AltFire = Player_AltFire;
    p.NoteSound = CL_Player_NoteSound;
    p.WeaponKillSound = Player_WeaponKillSound;
    p.NoteEffect = CL_Player_NoteEffect;
    p.ReadByte = Player_ReadByte;
    p.ReadShort = Player_ReadShort;
    p.ReadLong = Player_ReadLong;
    p.BufReadByte = ModSZ_ReadByte;
    p.BufReadShort = ModSZ_ReadShort;
    p.BufReadLong = ModSZ_ReadLong;
    p.BufReadData = Player_BufReadData;
    p.BufWriteByte = ModSZ_WriteByte;
    p.BufWriteShort = ModSZ_WriteShort;
    p.BufWriteLong = ModSZ_WriteLong;
    p.BufInit = ModSZ_Init;
    p.BufClear = ModSZ_Clear;
    p.BufWrite = ModSZ_Write;
}

// ---------------------------------------------------------------- loading

// Before every call into the module but Init: the clock it reads and its call marker.
static void Stamp(void)
{
    pl.moduleClock = CL_MarrowTime();
    if (pl.exports && pl.exports->callMarker)
        *pl.exports->callMarker = -1;
}

// Runs at load and again when the server asks for a restart. The old object is freed first, by the
// module that made it.
static void NewPrediction(void)
{
    if (!pl.exports)
        return;
    Stamp();
    if (pl.prediction) {
        pl.exports->FreePrediction(pl.prediction);
        pl.prediction = nullptr;
    }
    pl.prediction = pl.exports->NewPrediction();
    if (!pl.local && pl.exports->RemoteStart)
        pl.exports->RemoteStart();
}

static void UnloadHook(void)
{
    if (pl.exports)
        CL_Player_Shutdown();
}

void CL_Player_Register(void)
{
    Cvar_GetInternal("dv_clplayer", "1", 0);
    Cvar_GetInternal("dv_cpltrace", "0", 0);
    Cvar_GetInternal("mrl_specular", "1", CVAR_ARCHIVE);
    SV_SetPlayerUnloadHook(UnloadHook);
}

void CL_Player_Init(void)
{
    pl.attempted = 1;
    pl.local = !Com_stricmp(cls.servername, "localhost") || CL_DemoPlaying();
    pl.viewHandle = 0;
    Cvar_ForceSet("predicting", "0");
    if (Cvar_VariableValue("dv_clplayer") == 0)
        return;
    FillImports();
    auto *exports = static_cast<PlayerClientExport *>(LoadPlayerDLL(&common_imports, &client_imports, nullptr, -1));
    if (!exports)
        Com_Error(ERR_FATAL, "Client failed to load player DLL");
    // Without both prediction entries the module is as unusable as a missing one.
    if (exports->version != PLAYER_API_VERSION || !exports->NewPrediction || !exports->FreePrediction) {
        // The version is copied out first, since the table may go away with the module once it is
        // unloaded.
        int version = exports->version;
        UnloadPlayerDLL(1);
        if (version == PLAYER_API_VERSION)
            Com_Error(ERR_FATAL, "Client failed to load player DLL");
        Com_Error(ERR_FATAL, "player is version %i, not %i", version, PLAYER_API_VERSION);
    }
    // Stored only after the checks, so no other function can call through a rejected table.
    pl.exports = exports;
    if (exports->Init)
        exports->Init();
    NewPrediction();
}

void CL_Player_InitIfNeeded(void)
{
    if (!pl.attempted)
        CL_Player_Init();
}

void CL_Player_Frame(void)
{
    // Also reloads a module that the unload hook dropped in mid-connection, since the shutdown
    // cleared attempted.
    if (!pl.attempted && (cls.state == ca_connected || cls.state == ca_active))
        CL_Player_Init();
    if (pl.exports)
        Stamp();
}

void CL_Player_Shutdown(void)
{
    CL_Player_SetViewInstance(nullptr);
    pl.viewHandle = 0;
    // The order matters: the prediction is freed while the module is still up, then the module
    // shuts down, and its code is unloaded last.
    if (pl.exports) {
        Stamp();
        if (pl.prediction)
            pl.exports->FreePrediction(pl.prediction);
        if (pl.exports->Shutdown)
            pl.exports->Shutdown();
        pl.exports = nullptr;
        pl.prediction = nullptr;
        UnloadPlayerDLL(1);
    }
    pl.attempted = 0;
}

void CL_Player_Unload(void) { CL_Player_Shutdown(); }

void CL_Player_Disconnect(void)
{
    CL_Player_Shutdown();
    SV_SetPlayerUnloadHook(nullptr);
}

// ---------------------------------------------------------------- the view weapon

void CL_Player_ViewWeapon(void)
{
    if (!pl.exports)
        return;
    Stamp();
    ClientPlayerState *ps = CL_CurrentPlayerState();
    int handle = ps ? ps->playerInstanceId : 0;
    IMarrowInst *inst = cls.state == ca_active && handle ? CL_MarrowInstance(handle) : nullptr;
    if (inst) {
        if (handle != pl.viewHandle) {
            if (Tracing())
                Com_Printf("clplayer: %.3f view weapon %d (weapon %d) -> %d (weapon %d)\n", CL_MarrowTime(),
                           pl.viewHandle, pl.viewWeapon, handle, StateWeapon(ps));
            CL_Player_SetViewInstance(nullptr);
            pl.viewHandle = handle;
            pl.viewWeapon = StateWeapon(ps);
        }
        // Done every frame, not just on a change, so the callbacks are renewed before
        // ProcessEvents can run the notes.
        CL_Player_SetViewInstance(inst);
        if (inst == pl.viewInstance)
            inst->ProcessEvents(CL_MarrowTime() + 0.001f);
        return;
    }
    if (pl.viewHandle) {
        if (Tracing())
            Com_Printf("clplayer: %.3f view weapon %d gone (player state %d, weapon %d)\n", CL_MarrowTime(),
                       pl.viewHandle, handle, StateWeapon(ps));
        CL_Player_SetViewInstance(nullptr);
        pl.viewHandle = 0;
    }
}

// ---------------------------------------------------------------- the three messages

void CL_Player_ParseRic(void)
{
    if (pl.prediction) {
        Stamp();
        pl.prediction->RicOp69();
        pl.prediction->RicOp70();
        pl.prediction->RicOp68();
        return;
    }
    // Nobody to read it: skip it entry by entry so the commands behind it still parse.
    static const int value_bytes[4] = {1, 2, 3, 4};
    int count = MSG_ReadByte(&net_message);
    for (int i = 0; i < count && net_message.readcount <= net_message.cursize; i++) {
        int code = MSG_ReadByte(&net_message);
        if (code < 0)
            break;
        if ((code & 15) <= 4) {  // kinds 0-4 carry a value of the descriptor's width
            // Bits 4 and 5 choose the width: code 0x23 is kind 3 with width index 2, so 3 bytes
            // follow, while 0x25 is kind 5 and has none.
            for (int b = value_bytes[(code >> 4) & 3]; b > 0; b--)
                MSG_ReadByte(&net_message);
        }
    }
}

void CL_Player_RestartPrediction(void)
{
    // The value is only traced, but the byte must be read or the next command would start one byte
    // early.
    int n = MSG_ReadByte(&net_message);
    if (Tracing())
        Com_Printf("clplayer: restart prediction %d\n", n);
    NewPrediction();
}

void CL_Player_ParseRebuild(void)
{
    int start = net_message.readcount;
    // The module gets its own cursor over the message's bytes, which are shared and not copied. It
    // is called only if the whole payload is present.
    if (pl.prediction && net_message.cursize - start >= REBUILD_BYTES) {
        ModuleSizeBuf buf{};
        buf.data = net_message.data;
        buf.maxsize = buf.cursize = net_message.cursize;
        buf.readcount = start;
        Stamp();
        pl.prediction->RebuildInventory(&buf);
    }
    // Set from the start and not from the module's cursor, so parsing resumes 640 bytes on however
    // much the module read, and also when there is no prediction.
    net_message.readcount = start + REBUILD_BYTES;
}
