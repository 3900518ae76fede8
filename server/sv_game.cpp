// The game module host: finding and checking the module, its life cycle and the calls into it.
#include "server/sv_game.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "core/cmd.h"
#include "core/com_hooks.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "server/sv_player.h"

// Finds, loads and checks the game module, then carries the server's calls into it.
// SV_InitGameProgs fills the import table, loads the library, keeps the returned exports in ge and
// runs Init; SV_ShutdownGameProgs undoes this. In between, the wrappers turn client slots into
// entities, zero the module's context int around many of the calls and skip the call when ge is
// null. Services of the rest of the server arrive through the optional function pointers in host.
// Entity access reads the array base, record size and limits from ge at each call, because the
// module owns that memory.
const char *const SV_GAME_LIBRARY = "gamex86.so";
const char *const SV_PLAYER_LIBRARY = "player.so";

static const int HOSTDEBUG_PRINT_MAX = 1024;
static const int CAPTURED_COMMAND_MAX = 64;
static const int ANIMLOG_NAME_MAX = 96;
static const int BUTTON_JUMP = 0x40;
static const int PM_TYPE_DEAD = 3;
static const uint32_t CHECKSUM_START = 0x44564B4D;  // any fixed value; an empty file gives it back
static const int CHECKSUM_ROTATE = 7;
static const int MODE_BIT_MODULES = 0x20;

// The checksums of the modules the game shipped with are not known to this project, which never
// reads the game's own files; 0 stands for "unknown" and matches no loaded module.
static const uint32_t SHIPPED_GAME_CHECKSUM = 0;
static const uint32_t SHIPPED_PLAYER_CHECKSUM = 0;

// Its function pointers may be null, so each use tests the pointer first and falls back to a
// default or does nothing.
static GameHostServer host;
// The imports as the server supplied them. SV_InitGameProgs copies them and overrides a few slots,
// so this stays unchanged from one module load to the next.
static GameImports import_source;
static GameImports import_table;  // the fixed copy the module holds while it is loaded
static void *game_library;
static GameExports *ge;
static uint32_t game_checksum;
static int *player_context;  // the game's current-player int, set by the module through slot 67

// Holds the command name for SV_GameCaptureClprintf while ClientCommand runs; a name longer than
// 63 characters is cut.
static char captured_command[CAPTURED_COMMAND_MAX];
static bool capture_active;
static bool capture_reported;
static bool first_client_moving;
// Set by SV_ClientThink before the move and kept after it, unlike first_client_moving, which is
// cleared when the call ends.
static GameEntity *current_player;

static bool player_model_traced;

static FILE *animlog_file;
static int animlog_spawncount = -1;
static int cinematic_logged;

// ---------------------------------------------------------------- server state

void SV_SetGameHost(const GameHostServer *h) { host = h ? *h : GameHostServer{}; }
const GameHostServer &SV_GameHost(void) { return host; }

// The result is at least 1, so a missing or zero maxclients still counts as a single-player
// server.
int SV_MaxClients(void)
{
    int n = host.maxClients ? host.maxClients() : Cvar_ToInt(Cvar_VariableValue("maxclients"));
    return n < 1 ? 1 : n;
}

static int FrameNum(void) { return host.frameNum ? host.frameNum() : 0; }
static void Beat(const char *place)
{
    if (host.watchdogBeat)
        host.watchdogBeat(place);
}
static void Mark(const char *place)
{
    if (host.watchdogMark)
        host.watchdogMark(place);
}
static bool WatchdogOn(void) { return Cvar_VariableValue("sv_watchdog") > 0; }

void SV_SetGameImportSource(const GameImports *imports) { import_source = imports ? *imports : GameImports{}; }

int **SV_PlayerContextWord(void) { return &player_context; }

GameExports *SV_GameExports(void) { return ge; }
// Sets the exports without a library handle, so the module checksum and the marker test both keep
// answering 0 unless a library was loaded too.
void SV_AttachGameExports(GameExports *exports) { ge = exports; }
const GameImports *SV_GameImportTable(void) { return &import_table; }

GameEntity *SV_EntityNum(int number)
{
    if (!ge || !ge->edicts || number < 0 || number >= ge->max_edicts)
        return nullptr;
    // The step is the module's own edict_size, not sizeof(GameEntity), because a module's records
    // may be longer than the part the engine knows. The bound is max_edicts, so a number at or
    // above num_edicts still gives a pointer; callers test inuse.
    return (GameEntity *)((uint8_t *)ge->edicts + (size_t)number * ge->edict_size);
}

// The reverse of SV_EntityNum; -1 for a pointer that is not the start of a record. With edict_size
// 1000, base + 3000 gives 3, while base + 3004 leaves a remainder of 4 and gives -1.
int SV_EntityNumber(const GameEntity *ent)
{
    if (!ge || !ge->edicts || !ent || ge->edict_size <= 0)
        return -1;
    uintptr_t base = (uintptr_t)ge->edicts, at = (uintptr_t)ent;
    if (at < base || (at - base) % ge->edict_size)
        return -1;
    uintptr_t n = (at - base) / ge->edict_size;
    return n < (uintptr_t)ge->max_edicts ? (int)n : -1;
}

GameEntity *SV_CurrentPlayerEntity(void) { return current_player; }
bool SV_FirstClientMoving(void) { return first_client_moving; }

// ---------------------------------------------------------------- debug prints and host services

void SV_HostDebugPrintf(int mask, const char *fmt, ...)
{
    Cvar *var = Cvar_FindVar("sv_hostdebug");
    // The cvar is a bit mask: 1 shows the module start-up prints, 0x40 the think and frame prints,
    // and 65 shows both.
    if (!var || !(Cvar_ToInt(var->value) & mask))
        return;
    char text[HOSTDEBUG_PRINT_MAX];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    Com_Printf("%s", text);
}

void SV_HostError(const char *text) { Sys_Error("%s", text); }
int SV_HostFileLength(const char *name)
{
    // A null buffer asks for the length only; any negative result is folded into -1.
    int len = FS_LoadFileInternal(name, nullptr);
    return len < 0 ? -1 : len;
}
int SV_HostLoadFile(const char *name, void **buffer) { return FS_LoadFileInternal(name, buffer); }
double SV_HostClock(void) { return (double)Sys_TimeMillis(); }
void SV_HostPrint(const char *text) { Com_Printf("%s", text); }

// ---------------------------------------------------------------- checksums and the marker

uint32_t SV_ModuleFileChecksum(const char *path)
{
    FILE *f = Sys_FOpen(path, "rb");
    if (!f)
        return 0;
    // Each byte rotates the sum left by 7 and is then added at even offsets or xored at odd ones,
    // so the order of bytes matters. A file holding the single byte 1 turns 0x44564B4D into
    // 0x2B25A6A2 by the rotation and 0x2B25A6A3 by the addition. A file that cannot be opened
    // gives 0 instead.
    uint32_t sum = CHECKSUM_START;
    uint8_t buf[8192];
    // The index runs on across buffers, so the choice between adding and xoring does not depend on
    // how fread splits the file.
    size_t n, index = 0;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        for (size_t i = 0; i < n; i++, index++) {
            sum = (sum << CHECKSUM_ROTATE) | (sum >> (32 - CHECKSUM_ROTATE));
            if (index & 1)
                sum ^= buf[i];
            else
                sum += buf[i];
        }
    }
    fclose(f);
    return sum;
}

uint32_t SV_GameModuleChecksum(void) { return game_library ? game_checksum : 0; }

int SV_GameModuleHasMarker(void)
{
    return game_library && Sys_LibrarySymbol(game_library, "Dravik_Module") ? 1 : 0;
}

// Both modules must qualify, either by a known checksum or by carrying the marker symbol; one of
// the two alone gives 0. While a shipped checksum is 0 its test fails at once and only the markers
// decide.
int SV_ModuleModeBits(void)
{
    uint32_t g = SV_GameModuleChecksum(), p = SV_PlayerModuleChecksum();
    if (SHIPPED_GAME_CHECKSUM && g == SHIPPED_GAME_CHECKSUM && SHIPPED_PLAYER_CHECKSUM && p == SHIPPED_PLAYER_CHECKSUM)
        return MODE_BIT_MODULES;
    if (SV_GameModuleHasMarker() && SV_PlayerModuleHasMarker())
        return MODE_BIT_MODULES;
    return 0;
}

// ---------------------------------------------------------------- loading

// The absolute current directory without a trailing separator; false when it is not known.
static bool CurrentDirectory(char *out, int size)
{
    if (!Sys_FullPath(".", out, size) || !out[0])
        return false;
    size_t len = strlen(out);
    // Stopping at length 1 keeps the root directory "/" from becoming an empty string.
    while (len > 1 && out[len - 1] == '/')
        out[--len] = 0;
    return true;
}

static void FreeGameLibrary(void)
{
    if (game_library)
        Sys_FreeLibrary(game_library);
    game_library = nullptr;
    // The checksum belongs to the loaded library, so both are forgotten together.
    game_checksum = 0;
}

// Loads the module at path when it is one to load (FS_ModulePath); real receives the path
// loaded. -1: nothing to load there, 0: the load failed, 1: loaded.
static int TryGameLibrary(const char *path, char *real, int size, void **entry)
{
    if (!FS_ModulePath(path, real, size))
        return -1;
    *entry = Sys_LoadLibrary(real, "GetGameAPI", &game_library);
    return *entry ? 1 : 0;
}

// Tries the current directory, then the file system's search paths, then the program's folder.
// Null means no module was found in any of them; a file found on a search path that fails to load
// ends the search with an error, so a later folder cannot quietly supply another module.
GetGameAPIFn SV_LoadGameLibrary(void)
{
    // A second load would overwrite the only handle to the first library, which could then no
    // longer be freed.
    if (game_library)
        Com_Error(ERR_FATAL, "game module loaded twice (SV_UnloadGameLibrary missing)");
    char dir[SYS_PATH_MAX], path[SYS_PATH_MAX + MAX_QPATH], real[SYS_PATH_MAX];
    void *entry = nullptr;
    int loaded = -1;
    if (CurrentDirectory(dir, sizeof(dir))) {
        // From /srv/game this tries /srv/game/final/gamex86.so first and /srv/game/gamex86.so
        // second. A path too long for the buffer is skipped rather than tried in cut form.
        for (const char *fmt : {"%s/final/%s", "%s/%s"}) {
            if (snprintf(path, sizeof(path), fmt, dir, SV_GAME_LIBRARY) >= (int)sizeof(path))
                continue;
            if (TryGameLibrary(path, real, sizeof(real), &entry) == 1) {
                loaded = 1;
                break;  // one here that fails is passed over
            }
        }
    }
    // The loop goes on only while the result is -1, so both a successful load and a failed one
    // stop it.
    for (const char *d = loaded == 1 ? nullptr : FS_NextPath(nullptr); d && loaded < 0; d = FS_NextPath(d)) {
        if (snprintf(path, sizeof(path), "%s/%s", d, SV_GAME_LIBRARY) < (int)sizeof(path))
            loaded = TryGameLibrary(path, real, sizeof(real), &entry);
    }
    // Last, the program's own folder, where the build puts the modules beside the programs.
    if (loaded < 0 && snprintf(path, sizeof(path), "%s%s", Sys_ExeDirectory(), SV_GAME_LIBRARY) < (int)sizeof(path))
        loaded = TryGameLibrary(path, real, sizeof(real), &entry);
    if (loaded == 0)
        Com_Error(ERR_DROP, "failed to load game DLL");
    if (loaded < 0)
        return nullptr;
    Com_Printf("LoadLibrary (%s)\n", real);  // the operator sees which code runs the server
    game_checksum = SV_ModuleFileChecksum(real);
    return reinterpret_cast<GetGameAPIFn>(entry);
}

// A module whose required exports are missing would crash the first call that reaches one.
static bool RequiredExportsPresent(const GameExports *e)
{
    // Optional exports such as ClientPreDisconnect, CinematicState and GetGametype are left out
    // here, so their callers test them for null.
    return e->Init && e->Shutdown && e->SpawnEntities && e->WriteGame && e->ReadGame && e->WriteLevel &&
           e->ReadLevel && e->ClientConnect && e->ClientBegin && e->ClientUserinfoChanged && e->ClientDisconnect &&
           e->ClientCommand && e->ClientThink && e->SkipCinematic && e->RunFrame;
}

// Shuts the running module down and lets the player module go (the order the server relies on).
static void StopRunningModule(void)
{
    Beat("game shutdown");
    if (ge) {
        Mark("game Shutdown");
        void (*shutdown)(void) = ge->Shutdown;
        ge = nullptr;  // forgotten first: an error raised inside Shutdown must not call it again
        if (shutdown)
            shutdown();
    }
    // The library is freed only after Shutdown has returned, since that code lives in it.
    Mark("game module unload");
    FreeGameLibrary();
    Mark("player module shutdown");
    SV_ShutdownPlayerModule();
    Mark("after game shutdown");
}

void SV_InitGameProgs(void)
{
    if (ge)
        StopRunningModule();
    Com_Printf("-------- game initialization -------\n");

    // The overrides go into a local copy, which reaches import_table only once a library has been
    // loaded.
    GameImports imports = import_source;
    imports.unused24 = nullptr;
    // The module gets the address of our pointer and stores there where its context int lives;
    // until it does, player_context is null and the context code does nothing.
    imports.playercontext = &player_context;
    imports.LoadPlayerDLL = LoadPlayerDLL;
    imports.UnloadPlayerDLL = UnloadPlayerDLL;
    imports.Pmove = SV_GamePmove;
    if (host.marrowSelectServices)
        host.marrowSelectServices();

    GetGameAPIFn entry = SV_LoadGameLibrary();
    // The lines below call entry without another test, so they rely on Com_Error not returning.
    if (!entry)
        Com_Error(ERR_DROP, "failed to load game DLL");
    import_table = imports;
    // The wrapping is applied to the module's table and not to import_source, so a later load
    // starts from unwrapped functions. It must come before the module receives the table.
    if (WatchdogOn() && host.watchdogWrapImports)
        host.watchdogWrapImports(&import_table);

    ge = entry(&import_table);
    if (!ge) {
        FreeGameLibrary();
        Com_Error(ERR_DROP, "failed to load game DLL");
    }
    // The version is tested before the other exports, because a different version may lay the
    // structure out differently. It is copied out first, as ge may point into the library that is
    // freed before the message is made.
    if (ge->apiversion != GAME_API_VERSION) {
        int version = ge->apiversion;
        ge = nullptr;
        FreeGameLibrary();
        Com_Error(ERR_DROP, "game is version %i, not %i", version, GAME_API_VERSION);
    }
    if (!RequiredExportsPresent(ge)) {
        ge = nullptr;
        FreeGameLibrary();
        Com_Printf("game module lacks a required export\n");
        Com_Error(ERR_DROP, "failed to load game DLL");
    }
    SV_HostDebugPrintf(1, "GetGameAPI: edict_size %i\n", ge->edict_size);
    ge->Init();
    SV_HostDebugPrintf(1, "Init: edicts %p, num %i, max %i\n", (void *)ge->edicts, ge->num_edicts, ge->max_edicts);
    // The size is tested after Init, so a module may still set it there. As Init has run by now,
    // the module is stopped through Shutdown instead of just being unloaded.
    if (ge->edict_size < GAME_ENTITY_MIN_SIZE) {
        int size = ge->edict_size;
        StopRunningModule();
        Com_Error(ERR_FATAL, "game entity record %i bytes, need %i", size, GAME_ENTITY_MIN_SIZE);
    }
    if (ge->GetGametype && host.setGametype)
        host.setGametype(ge->GetGametype);
    Com_Printf("------------------------------------\n\n");
}

// Clients are dropped before the game's Shutdown and the reset comes after it, while the library
// is still loaded. With (true, false) both happen, with (true, true) only the drop, and with
// dropMarrowClients false neither, whatever the second argument says.
void SV_ShutdownGameProgs(bool dropMarrowClients, bool keepMarrowServer)
{
    Beat("game shutdown");
    if (dropMarrowClients && host.marrowDropAll)
        host.marrowDropAll();
    if (ge) {
        Mark("game Shutdown");
        void (*shutdown)(void) = ge->Shutdown;
        // Cleared before the call, as in StopRunningModule, so that Shutdown cannot be entered
        // twice.
        ge = nullptr;
        if (shutdown)
            shutdown();
    }
    if (dropMarrowClients && !keepMarrowServer && host.marrowReset) {
        Mark("Marrow server reset");
        host.marrowReset();
    }
    Mark("game module unload");
    FreeGameLibrary();
    Mark("player module shutdown");
    SV_ShutdownPlayerModule();
    Mark("after game shutdown");
    // The pointer refers to the entity array of the module that has just gone.
    current_player = nullptr;
}

// ---------------------------------------------------------------- calls into the module

// The game's context int is zero while the engine calls in, and keeps its value across the call.
namespace {
// Being a destructor's work, the restore happens on every way out of the caller's block. Scopes
// nest: an inner one saves the 0 or whatever value the module has set by then, and puts that back.
struct ContextScope {
    int saved = 0;
    bool active = false;
    ContextScope()
    {
        if (player_context) {
            saved = *player_context;
            *player_context = 0;
            active = true;
        }
    }
    ~ContextScope()
    {
        // The pointer is tested again because the module can change it during the call.
        if (active && player_context)
            *player_context = saved;
    }
};
}  // namespace

void SV_GameCallWithContext(void (*fn)(GameEntity *), GameEntity *ent)
{
    if (!fn)
        return;
    ContextScope scope;
    fn(ent);
}

void SV_CallGameHook(void (*fn)(void))
{
    if (!fn)
        return;
    ContextScope scope;
    fn();
}

// Hands over the first entity in use that has an instance, whichever entity that is, and does so
// once. It can be called every frame: until such an entity exists it simply looks again.
void SV_WatchdogTracePlayerModel(void)
{
    if (player_model_traced || !ge || !WatchdogOn() || !host.watchdogTraceInstance)
        return;
    int count = ge->num_edicts < ge->max_edicts ? ge->num_edicts : ge->max_edicts;
    for (int i = 0; i < count; i++) {
        GameEntity *e = SV_EntityNum(i);
        if (e && e->inuse && e->marrowInstance) {
            host.watchdogTraceInstance(e->marrowInstance);
            player_model_traced = true;  // never cleared while the program runs
            return;
        }
    }
}

// The entity of a client slot while a module runs, else null.
static GameEntity *SlotEntity(int slot) { return ge && slot >= 0 ? SV_EntityNum(slot + 1) : nullptr; }

void SV_GameClearPlayerContext(void)
{
    if (player_context)
        *player_context = 0;
}

void SV_GameSetClientPing(int slot, int ping)
{
    GameEntity *ent = SlotEntity(slot);
    if (ent && ent->client)
        ent->client->ping = ping;
}

void SV_GameSkipCinematic(int mode)
{
    if (!ge || !ge->SkipCinematic)
        return;
    ContextScope scope;
    ge->SkipCinematic(mode);
}

void SV_GameClientPreDisconnect(int slot)
{
    GameEntity *ent = SlotEntity(slot);
    if (ent && ge->ClientPreDisconnect)
        SV_GameCallWithContext(ge->ClientPreDisconnect, ent);
}

void SV_GameClientDisconnect(int slot)
{
    GameEntity *ent = SlotEntity(slot);
    if (ent && ge->ClientDisconnect)
        SV_GameCallWithContext(ge->ClientDisconnect, ent);
}

void SV_GameClientUserinfoChanged(int slot, char *userinfo, int flag)
{
    GameEntity *ent = SlotEntity(slot);
    if (!ent || !ge->ClientUserinfoChanged)
        return;
    ContextScope scope;
    ge->ClientUserinfoChanged(ent, userinfo, flag);
}

const char *SV_GameGametypeText(void) { return ge && ge->GetGametype ? ge->GetGametype() : nullptr; }

int SV_GameCinematicState(void)
{
    return ge && ge->CinematicState ? ge->CinematicState() : 0;
}

// In a single-player game with a local console, text the module prints while handling the command
// is taken as its answer to an unknown command, and SV_GameCaptureClprintf replaces it. The chat
// commands say and say_team are exempt, so their text gets through.
void SV_ExecuteClientCommand(GameEntity *ent)
{
    capture_active = false;
    capture_reported = false;
    captured_command[0] = 0;
    if (!ge)
        return;
    if (SV_MaxClients() <= 1 && !com_dedicatedProgram) {
        const char *name = Cmd_Argv(0);
        if (strcasecmp(name, "say") != 0 && strcasecmp(name, "say_team") != 0) {
            snprintf(captured_command, sizeof(captured_command), "%s", name);
            capture_active = true;
        }
    }
    // Ends the capture however the call is left, so that later prints outside a command are not
    // swallowed.
    struct ClearCapture {
        ~ClearCapture()
        {
            capture_active = false;
            captured_command[0] = 0;
        }
    } clear;
    ContextScope scope;
    ge->ClientCommand(ent);
}

// True means the text was replaced and should not be sent on. The console line appears on the
// first print only: three prints during the command "foo" give one line naming foo.
bool SV_GameCaptureClprintf(void)
{
    if (!capture_active)
        return false;
    if (!capture_reported) {
        Com_Printf("Unknown command \"%s\"\n", captured_command);
        capture_reported = true;
    }
    return true;
}

// Runs the move only while the cinematic state is 0. Both ent and cmd must be valid, as they are
// used without a null test.
void SV_ClientThink(GameEntity *ent, UserCmd *cmd)
{
    int cin = SV_GameCinematicState();
    SV_HostDebugPrintf(0x40, "think frame %i cin %i msec %i buttons %x%s\n", FrameNum(), cin, cmd->msec, cmd->buttons,
                       cin ? " (held back)" : "");
    if (!ge)
        return;
    if (cin == 0) {
        current_player = ent;
        first_client_moving = SV_EntityNumber(ent) == 1;
        // Outside deathmatch, a dead player pressing jump asks for a level restart through the
        // cvar; the move itself still runs.
        if (ent->client && ent->client->ps.pmType == PM_TYPE_DEAD && (cmd->buttons & BUTTON_JUMP) &&
            Cvar_VariableValue("deathmatch") == 0)
            Cvar_Set("sv_restartlevel", "1");
        struct ClearFlag {
            ~ClearFlag() { first_client_moving = false; }
        } clear;
        ContextScope scope;
        ge->ClientThink(ent, cmd);
        return;
    }
    if (cmd->buttons & BUTTON_JUMP) {  // the move is held back; a jump skips the cinematic
        if (cin != 2)
            ge->SkipCinematic(1);
        // The cvar is picked up in the server frame, where SkipCinematic runs game frames until
        // the cinematic ends and then sets it back to 0.
        Cvar_Set("sv_jumpcinematic", "2");
    }
}

static void WriteAnimLog(float gameTime)
{
    // The cvar is created as "0" when missing, so logging is off by default. Turning it off closes
    // the file, and turning it on again starts the file afresh, because it is opened with "w".
    Cvar *var = Cvar_GetInternal("sv_animlog", "0", 0);
    if (!var->value || !ge) {
        if (!var->value && animlog_file) {
            fclose(animlog_file);
            animlog_file = nullptr;
        }
        return;
    }
    if (!animlog_file) {
        const char *dir = FS_Userdir();
        char path[MAX_OSPATH];
        if (!dir || snprintf(path, sizeof(path), "%s/animlog.txt", dir) >= (int)sizeof(path))
            return;
        animlog_file = Sys_FOpen(path, "w");
        if (!animlog_file)
            return;
        // No spawn count is expected to be -1, so a newly opened log begins with a MAP line even
        // when the level has not changed.
        animlog_spawncount = -1;
    }
    int spawncount = host.spawnCount ? host.spawnCount() : 0;
    if (spawncount != animlog_spawncount) {
        fputs("MAP ", animlog_file);
        Sys_PutsUtf8(host.levelName ? host.levelName() : "", animlog_file);  // names are Windows-1251
        fputc('\n', animlog_file);
        animlog_spawncount = spawncount;
    }
    fprintf(animlog_file, "T %.2f %d\n", gameTime, SV_GameCinematicState());
    int count = ge->num_edicts < ge->max_edicts ? ge->num_edicts : ge->max_edicts;
    // Starts at 1 to pass over entity 0, and logs only entities that are in use, have an instance
    // and carry the SVF_ANIMLOG flag.
    for (int i = 1; i < count; i++) {
        GameEntity *e = SV_EntityNum(i);
        if (!e || !e->inuse || !e->marrowInstance || !(e->svflags & SVF_ANIMLOG))
            continue;
        char name[ANIMLOG_NAME_MAX] = "";
        if (host.instanceModelName)
            host.instanceModelName(e->marrowInstance, name, sizeof(name));
        // Guarantees a terminated string whatever the host function wrote into the buffer.
        name[sizeof(name) - 1] = 0;
        fprintf(animlog_file, "E %d %.1f %.1f %.1f %.0f %d ", i, e->s.origin[0], e->s.origin[1], e->s.origin[2],
                e->s.angles[1], e->solid);
        // The dash keeps the last column filled when no model name is known.
        Sys_PutsUtf8(name[0] ? name : "-", animlog_file);
        fputc('\n', animlog_file);
    }
    // Flushed every frame, so the log is complete up to the last finished frame if the program
    // stops abruptly.
    fflush(animlog_file);
}

void SV_RunGameFrame(int counter)
{
    if (!ge)
        return;
    // The context is zeroed but not restored afterwards, unlike the calls that use ContextScope:
    // what RunFrame leaves there stays until the next clear.
    if (player_context)
        *player_context = 0;
    float gameTime = ge->RunFrame(counter);
    if (host.setGameFrame)
        host.setGameFrame(counter, gameTime);
    WriteAnimLog(gameTime);
    Cvar *debug = Cvar_FindVar("sv_hostdebug");
    if (debug && (Cvar_ToInt(debug->value) & 0x40)) {
        int cin = SV_GameCinematicState();
        // Compared only while the 0x40 bit is set, so changes made with it off show up as a single
        // step once it is turned on.
        if (cin != cinematic_logged) {
            Com_Printf("frame %i (counter %i): cinematic state %i -> %i\n", FrameNum(), counter, cinematic_logged, cin);
            cinematic_logged = cin;
        }
    }
}

// Tests: serve a module's exports without loading a library; null forgets them.
void SV_SetGameExportsForTest(GameExports *exports) { ge = exports; }
