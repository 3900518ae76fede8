// The savegame commands, the server's save host table, the save made on entering a level, and
// the timed autosave that waits for a quiet moment of the single player.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/sys.h"
#include "core/sp.h"
#include "core/zone.h"
#include "server/sv_local.h"
#include "server/sv_save.h"

// Runs the console commands that write, load and delete saves, and gives the savegame layer a
// table of functions that reach the running server. SV_AutosaveInit fills the table, and the
// commands get it back through SG_Callbacks. A save typed by the player passes SG_SaveRefusal
// before SG_SaveGame writes it, while quicksave, quickload and newsave run the save and load
// commands by name. A load copies the save to the scratch file "current" and checks it there while
// the running game is intact. It then restores cvars, changes the level and puts the level state
// back, following the order of the chunks in the file.
static const int SG_PATH_MAX = 512;
static const int SG_NAME_MAX = 64;
static const int SG_QUICK_SLOTS = 4;
static const int SG_NUMBERED_SLOTS = 100;
static const int SG_SP_OWNER = 2;
static const int DEFAULT_HEALTH = 100;
static const int SG_LINE_MAX = 320;

// A formatted line in a rotating buffer, for the commands this file queues.
static const char *Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static const char *Fmt(const char *fmt, ...)
{
    static char lines[2][SG_LINE_MAX];
    static int next;
    // The two buffers take turns, so a returned line lasts through one more Fmt call and is
    // overwritten by the second. Longer text is cut to SG_LINE_MAX - 1 characters.
    char *out = lines[next++ & 1];
    va_list args;
    va_start(args, fmt);
    vsnprintf(out, SG_LINE_MAX, fmt, args);
    va_end(args);
    return out;
}

// ---------------------------------------------------------------- the server's save host

static int Host_CanSave(void) { return SV_GameExports() && sv.state == SS_GAME && !sv.attractLoop; }

// With no player to ask, the answer is full health, so the dead-player check in SG_SaveRefusal
// does not refuse on missing data. Entity 1 belongs to client slot 0.
static int Host_PlayerHealth(void)
{
    if (!SV_GameExports() || !svs.clients || svs.clientCount < 1 || svs.clients[0].state < CS_CONNECTED)
        return DEFAULT_HEALTH;
    GameEntity *ent = SV_EntityNum(1);
    return ent && ent->client ? ent->client->ps.stats[STAT_HEALTH] : DEFAULT_HEALTH;
}

static int Host_InCinematic(void) { return SV_GameCinematicState() != 0; }

// A module without the SaveAllowed hook, or no module at all, counts as consent; Host_CanSave is
// what refuses when no game runs.
static int Host_GameAllowsSave(void)
{
    GameExports *ge = SV_GameExports();
    return ge && ge->SaveAllowed ? ge->SaveAllowed(0) : 1;
}

// The command that started the level is preferred, and the bare level name serves when none was
// recorded.
static const char *Host_MapName(void) { return svs.mapCommand[0] ? svs.mapCommand : sv.name; }

static const char *Host_GetConfigstring(int index)
{
    // Two limits apply because the save format and the server each have their own number of
    // strings. An index outside either one reads as empty text.
    return index >= 0 && index < MAX_CONFIGSTRINGS && index < SG_CS_TOTAL ? sv.configstrings[index] : "";
}

static int Host_GetFrame(void) { return sv.frameNum; }
static void Host_SetFrame(int frame) { sv.frameNum = frame; }

static void Host_SetConfigstring(int index, const char *text)
{
    if (index < 0 || index >= SG_CS_TOTAL || index >= MAX_CONFIGSTRINGS)
        return;
    snprintf(sv.configstrings[index], MAX_CONFIGSTRING_CHARS, "%s", text ? text : "");
}

static void Host_WriteGame(int entering)
{
    GameExports *ge = SV_GameExports();
    if (ge && ge->WriteGame)
        ge->WriteGame(entering);
}

static void Host_WriteLevel(void)
{
    GameExports *ge = SV_GameExports();
    if (ge && ge->WriteLevel)
        ge->WriteLevel(0);
}

static void Host_ReadLevel(void)
{
    GameExports *ge = SV_GameExports();
    if (ge && ge->ReadLevel)
        ge->ReadLevel(0);
}

// The game's state lives in the module, which is started afresh before it reads: once it
// refuses what it read, the level that ran before is started again (or the server stops).
static void RestartPreviousLevel(const char *previous)
{
    if (!previous[0]) {
        SV_Shutdown("Server was killed.\n", false);
        return;
    }
    SV_Map(0, previous, 0);
    // Written again after SV_Map, so that Host_MapName gives the whole command of the restarted
    // level.
    snprintf(svs.mapCommand, sizeof(svs.mapCommand), "%s", previous);
}

// 1 when the game read its state, 0 without a game module, SG_LOAD_REFUSED when it refused it.
static int Host_LoadMap(const char *mapCommand)
{
    char command[MAX_SV_LEVEL_NAME];
    snprintf(command, sizeof(command), "%s", mapCommand ? mapCommand : "");
    // Taken before SV_InitGame, while the server state still names the running level. It stays
    // empty when no real level runs, and RestartPreviousLevel then shuts the server down.
    char previous[MAX_MAP_COMMAND] = "";
    if (sv.state == SS_GAME && !sv.attractLoop)
        snprintf(previous, sizeof(previous), "%s", Host_MapName());
    SV_InitGame();
    GameExports *ge = SV_GameExports();
    if (!ge)
        return 0;
    // The game reads its own state before SV_Map starts the saved level, so a refusal is known
    // before that level is started.
    if (ge->ReadGame && ge->ReadGame(0) != 0) {
        RestartPreviousLevel(previous);
        return SG_LOAD_REFUSED;
    }
    SV_Map(0, command, 1);
    // A module without ReadGame gives 0 here too: the level has started, but SG_Load_f must not
    // put level state into it.
    return ge->ReadGame != nullptr;
}

// ---------------------------------------------------------------- names

static bool BadName(const char *name) { return strstr(name, "..") || strchr(name, '/') || strchr(name, '\\'); }

// A name of nothing but spaces (the no-break space of Windows-1251 too) names no save a person
// could find again: its tile shows no name.
static bool BlankName(const char *name)
{
    // Read as unsigned bytes, since a plain char may be signed and would then hold 0xa0 as -96,
    // which never equals 0xa0. Empty text skips the loop and counts as blank.
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        if (*c != ' ' && *c != 0xa0)
            return false;
    return true;
}

// Only a regular file counts, so a directory of that name does not make a save exist.
static bool SaveExists(const char *name)
{
    char path[SG_PATH_MAX];
    SG_SavePath(name, path, sizeof(path));
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

static void CreateSaveDirectory(void)
{
    char path[SG_PATH_MAX];
    // The name is a placeholder: SG_SavePath needs one to build a path for FS_CreatePath.
    SG_SavePath("x", path, sizeof(path));
    FS_CreatePath(path);
}

// ---------------------------------------------------------------- commands

const char *SG_SaveRefusal(const char *name)
{
    // Three results are possible: null allows the save, empty text refuses it silently, and other
    // text is the reason to print. Callers must therefore test the pointer before the text. The
    // name must not be null, and a reason built by Fmt has to be used before two more Fmt calls.
    const SaveHostTable &host = SG_Callbacks();
    if (Cvar_VariableValue("deathmatch") != 0)
        return "Can't savegame in a deathmatch";
    if (!strcasecmp(name, "current"))
        return "Can't save to 'current'";
    if (!strcmp(name, "auto"))
        return "Can't save to 'auto'";
    // Compares the first eight letters without regard to case, so "autotime2" and "AutoTime" are
    // both refused.
    if (!strncasecmp(name, "autotime", 8))
        return Fmt("Can't save to '%s' (reserved for the timed autosave)", name);
    if (BlankName(name))
        return *name ? "Can't save under a name of only spaces" : "Can't save without a name";
    // This hook is required: a table without CanSave refuses every save that gets this far. The
    // other hooks are optional, and a missing one skips its check.
    if (!host.CanSave || !host.CanSave())
        return "You must be in a game to save.";
    if (host.PlayerHealth && host.PlayerHealth() < 1)
        return "Can't savegame while dead!";
    if (BadName(name))
        return "Bad savegame name.";
    if (host.InCinematic && host.InCinematic())
        return "Cannot save during cinematic.";
    // The game's refusal comes back as empty text, so SG_SaveNamed prints nothing for it.
    if (host.GameAllowsSave && !host.GameAllowsSave())
        return "";
    return nullptr;
}

int SG_SaveExists(const char *name) { return SaveExists(name); }

// Returns 1 only once the save is written; a refusal and a failed write both give 0.
int SG_SaveNamed(const char *name)
{
    if (const char *refusal = SG_SaveRefusal(name)) {
        if (*refusal)
            Com_Printf("%s\n", refusal);
        return 0;
    }
    Com_Printf("Saving game \"%s\"...\n", name);
    // A failed save prints its own reason; "Done." only follows a save that was written.
    if (!SG_SaveGame(name, 0))
        return 0;
    Com_Printf("Done.\n");
    return 1;
}

static void SG_Save_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: savegame <name>\n");
        return;
    }
    SG_SaveNamed(Cmd_Argv(1));
}

// Only cvars of the saved groups are restored, and never a protected or write-protected one:
// a save file is outside input.
static void RestoreCvar(const char *name, const char *value, int flags)
{
    // The flags here come from the save. They must name a saved group, and the name must be valid
    // and not empty, before the cvar itself is looked up.
    if (!(flags & SG_SAVED_CVAR_FLAGS) || !Cvar_InfoValidate(name) || !*name)
        return;
    Cvar *var = Cvar_FindVar(name);
    if (var) {
        // For a cvar that exists, its own flags decide as well, so a save that claims a saved
        // group for it cannot change one outside those groups.
        if (!(var->flags & SG_SAVED_CVAR_FLAGS) || (var->flags & (CVAR_PROTECTED | CVAR_NOSET)))
            return;
    } else {
        // A cvar unknown so far is created with the saved-group bits alone; other bits in the save
        // are not passed on.
        Cvar_GetInternal(name, "", flags & SG_SAVED_CVAR_FLAGS);
    }
    Cvar_ForceSet(name, value);
}

// Copies a text chunk into a buffer of the caller, cut to size - 1 characters and terminated, then
// frees the allocated chunk.
static void ReadText(uint32_t id, char *out, int size)
{
    int length = 0;
    char *text = (char *)SG_ReadChunkAlloc(id, &length);
    snprintf(out, (size_t)size, "%s", text);
    Z_Free(text);
}

// Works in two stages. Up to the level change, a bad save ends the command with the running level
// untouched; from LoadMap on, the old level is gone or has been restarted. The chunks are read in
// sequence, so the reads must keep the order in which the file holds them.
static void SG_Load_f(void)
{
    const SaveHostTable &host = SG_Callbacks();
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: loadgame <file>\n");
        return;
    }
    char name[SG_NAME_MAX];
    snprintf(name, sizeof(name), "%s", Cmd_Argv(1));
    if (BadName(name)) {
        Com_Printf("Bad loadgame name.\n");
        return;
    }
    // The scratch copy made below has this name, so loading from it would delete the source before
    // it is copied. Case is ignored because some file systems treat such names as one file.
    if (!strcasecmp(name, "current")) {
        Com_Printf("Can't load from 'current'\n");
        return;
    }
    if (!strcmp(name, "quick") && !SaveExists("quick")) {
        Com_Printf("No quicksave to load\n");
        return;
    }
    // A save must fit the modules in use: with the own module active, mode B passes, and otherwise
    // original chunks or mode A do. An unusable file or one without a mode passes here, so that
    // the opening and checking steps below can give the exact reason.
    int probe = SG_ProbeSave(name);
    bool go = probe == SG_PROBE_UNUSABLE || probe == SG_PROBE_NO_MODE ||
              (SG_OwnModuleActive() ? probe == SG_PROBE_MODE_B
                                    : (probe == SG_PROBE_ORIGINAL_CHUNKS || probe == SG_PROBE_MODE_A));
    if (!go) {
        Com_Printf("Can't load \"%s\": %s\n", name, SG_ModeMismatchText(probe));
        return;
    }
    Com_Printf("Loading game \"%s\"...\n", name);
    Cvar_Set("sv_restartlevel", "0");
    Cvar_Set("menu_nostats", "1");
    char scratch[SG_PATH_MAX], source[SG_PATH_MAX];
    SG_SavePath("current", scratch, sizeof(scratch));
    SG_SavePath(name, source, sizeof(source));
    // Removed first, so that a failed copy cannot leave an older scratch file to be loaded in
    // place of the chosen save.
    remove(scratch);
    long bytes = 0;
    SG_CopyFile(source, scratch, &bytes);
    if (!SG_OpenForReading(scratch)) {
        Com_Printf("Failed to open savegame file current\n");
        Com_Printf("Failed to open savegame\n");
        return;
    }
    // The count starts at 0, so a copy that reports nothing is handled as an empty file. The file
    // is closed before it is removed, since some systems refuse to delete an open one.
    if (bytes <= 0) {
        SG_CloseFile();
        Com_Printf("Illegal zero length savegame file current - deleting\n");
        remove(scratch);
        return;
    }
    char reason[SG_LINE_MAX];
    if (!SG_CheckFile(scratch, reason, sizeof(reason))) {  // refused while the running game is intact
        SG_CloseFile();
        remove(scratch);
        Com_Printf("Can't load \"%s\": %s\n", name, reason);
        return;
    }
    char comment[SG_COMMENT_SIZE + 1];
    ReadText(SG_Id("COMM"), comment, sizeof(comment));
    Com_DPrintf("Reading: %s\n", comment);
    // No buffer is given: the chunk is read just to move on to the one after it.
    SG_ReadChunk(SG_Id("SHOT"), nullptr, 0);
    char mapCommand[SG_MAPCMD_SIZE + 1];
    ReadText(SG_Id("MPCM"), mapCommand, sizeof(mapCommand));
    // The level change is the point of no return: a map command that names no level here is
    // refused while the running game is intact. Its text is not echoed: it is outside input.
    bool plain = SV_PlainLevelName(mapCommand);
    if (!plain || !SV_LevelExists(mapCommand)) {
        SG_CloseFile();
        remove(scratch);
        // Text that passed SV_PlainLevelName may be printed; other text from the save is left out
        // of the message.
        if (plain)
            Com_Printf("Can't load \"%s\": its level \"%s\" is not in the game\n", name, mapCommand);
        else
            Com_Printf("Can't load \"%s\": its map command is not a level name\n", name);
        return;
    }

    int32_t count = 0;
    SG_ReadChunk(SG_Id("CVCN"), &count, 4);
    // Puts the count together from its bytes, lowest first, which gives the same number on either
    // byte order. Bytes 5, 1, 0, 0 give 5 + 256 = 261.
    count = (int32_t)((uint32_t)((uint8_t *)&count)[0] | (uint32_t)((uint8_t *)&count)[1] << 8 |
                      (uint32_t)((uint8_t *)&count)[2] << 16 | (uint32_t)((uint8_t *)&count)[3] << 24);
    // Each cvar is three chunks in the order CVAR, VALU, FLGS. A count of zero or below reads
    // none. The values go in before the level change, so the new level starts with them.
    for (int i = 0; i < count; i++) {
        int nameLength = 0, valueLength = 0;
        char *cvarName = (char *)SG_ReadChunkAlloc(SG_Id("CVAR"), &nameLength);
        char *value = nullptr;
        uint8_t flags[4] = {};
        value = (char *)SG_ReadChunkAlloc(SG_Id("VALU"), &valueLength);
        SG_ReadChunk(SG_Id("FLGS"), flags, 4);
        RestoreCvar(cvarName, value, (int)((uint32_t)flags[0] | (uint32_t)flags[1] << 8 |
                                           (uint32_t)flags[2] << 16 | (uint32_t)flags[3] << 24));
        // Both texts were allocated by SG_ReadChunkAlloc and belong to this loop, which frees them
        // even when RestoreCvar ignores the cvar.
        Z_Free(cvarName);
        Z_Free(value);
    }

    int loaded = 0;
    SG_MarkLevelEnding();
    if (host.LoadMap) {
        // Host_LoadMap takes over the level change here. Without the hook, the map command runs at
        // once and loaded stays 0.
        loaded = host.LoadMap(mapCommand);
    } else {
        Cbuf_ExecuteText(EXEC_NOW, Fmt("map %s", mapCommand));
    }
    // The host has already restarted the previous level or stopped the server, so just the scratch
    // file is left to clear up.
    if (loaded == SG_LOAD_REFUSED) {
        SG_CloseFile();
        remove(scratch);
        Com_Printf("Can't load \"%s\": the game refused its saved state\n", name);
        return;
    }
    if (!SG_IsOpen())  // the level change failed and closed the file
        return;
    // This block is optional, so the chunk id is looked at before anything is read. It holds a
    // count, then one SPID chunk for each package name to register.
    if (SG_PeekChunkId() == SG_Id("SPNM")) {
        uint8_t word[4] = {};
        SG_ReadChunk(SG_Id("SPNM"), word, 4);
        int packages = (int)((uint32_t)word[0] | (uint32_t)word[1] << 8 | (uint32_t)word[2] << 16 |
                             (uint32_t)word[3] << 24);
        for (int i = 0; i < packages; i++) {
            char *package = (char *)SG_ReadChunkAlloc(SG_Id("SPID"), nullptr);
            SP_Register(package, SG_SP_OWNER);
            Z_Free(package);
        }
    }
    // A save made on entering a level holds no level chunks: the level just spawned afresh is
    // the one it describes.
    if ((loaded || !host.LoadMap) && SG_PeekChunkId() == SG_Id("FRNM")) {
        uint8_t word[4] = {};
        SG_ReadChunk(SG_Id("FRNM"), word, 4);
        int frame = (int)((uint32_t)word[0] | (uint32_t)word[1] << 8 | (uint32_t)word[2] << 16 |
                          (uint32_t)word[3] << 24);
        // The number becomes sv.frameNum, which also picks a slot in each client's messageSize by
        // remainder; a negative one would index before the array.
        if (frame < 0 || frame > SG_FRAME_MAX) {
            Com_Printf("The save's frame number %d is out of range: the level's clock starts afresh\n", frame);
            frame = 0;
        }
        // One block holds the strings at a fixed SG_CS_CHARS each, so string i starts at i *
        // SG_CS_CHARS. CFST fills the first SG_CS_MAIN of them.
        char *strings = (char *)Z_Malloc(SG_CS_TOTAL * SG_CS_CHARS);
        SG_ReadChunk(SG_Id("CFST"), strings, SG_CS_MAIN * SG_CS_CHARS);
        // The strings past SG_CS_MAIN have a chunk of their own, which a save may lack.
        if (SG_PeekChunkId() == SG_Id("CFSX"))
            SG_ReadChunk(SG_Id("CFSX"), strings + SG_CS_MAIN * SG_CS_CHARS, (SG_CS_TOTAL - SG_CS_MAIN) * SG_CS_CHARS);
        uint8_t portalBytes[SG_PORTALS * 4];
        SG_ReadChunk(SG_Id("PRTS"), portalBytes, sizeof(portalBytes));
        // Without a LoadMap hook the chunks above are still read, but nothing from them is put
        // into the level.
        if (loaded) {
            if (host.SetFrame)
                host.SetFrame(frame);
            if (host.SetConfigstring)
                for (int i = 0; i < SG_CS_TOTAL; i++) {
                    // The bytes come from the file and may fill the whole slot; without this end
                    // mark, copying one string could run on into the next.
                    strings[i * SG_CS_CHARS + SG_CS_CHARS - 1] = 0;
                    host.SetConfigstring(i, strings + i * SG_CS_CHARS);
                }
            int portals[SG_PORTALS];
            for (int i = 0; i < SG_PORTALS; i++) {
                const uint8_t *p = portalBytes + 4 * i;
                portals[i] = (int)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
            }
            // The table built by SV_AutosaveInit sets no SetPortals, so with it the states go
            // straight to the collision code.
            if (host.SetPortals)
                host.SetPortals(portals);
            else
                CM_SetAreaPortalStates(portals, SG_PORTALS);
            // The game reads its level last, when the clock, the configstrings and the portals
            // already hold their saved values.
            if (host.ReadLevel)
                host.ReadLevel();
        }
        Z_Free(strings);
    }
    SG_CloseFile();
    remove(scratch);
    // The game program's client lifts the pause once the player is back in the level (whatever
    // started the load); a dedicated server has nobody to do that.
    if (!Cvar_VariableValue("dedicated"))
        Cvar_Set("paused", "1");
    Com_Printf("Done.\n");
}

static void SG_QuickSave_f(void)
{
    // Moves to the slot after the last one written and wraps: index 3 gives 4 % 4 = 0. A cvar set
    // to a low negative number starts again at slot 0.
    int sum = Cvar_ToInt(Cvar_VariableValue("sv_quicksave_index")) + 1;
    int n = sum < 0 ? 0 : sum % SG_QUICK_SLOTS;
    // The save command returns no result, so a changed save count shows that a file was written. A
    // refused or failed save leaves the index on the last good slot. This needs the command to run
    // at once and not be queued.
    int before = SG_SaveCount();
    Cbuf_ExecuteText(EXEC_NOW, Fmt("save quick%i", n));
    if (SG_SaveCount() != before)
        Cvar_Set("sv_quicksave_index", Fmt("%i", n));
}

static void SG_QuickLoad_f(void)
{
    int i = Cvar_ToInt(Cvar_VariableValue("sv_quicksave_index"));
    for (int k = 0; k < SG_QUICK_SLOTS; k++) {
        // Starts at the last written slot and tries the rest in turn: index 2 gives 2, 3, 0, 1.
        // The second remainder handles a negative index: -1 becomes -1 + 4 = 3.
        int n = ((i + k) % SG_QUICK_SLOTS + SG_QUICK_SLOTS) % SG_QUICK_SLOTS;
        if (FS_LoadFileEx(Fmt("save/quick%i.tal", n), nullptr) >= 0) {
            Cbuf_AddText(Fmt("load quick%i\n", n));
            return;
        }
    }
    // No quicksave was found, so the save made on entering the level is loaded.
    Cbuf_AddText("load auto\n");
}

// Takes the first free name from save00 to save99, so a gap left by a wiped save is filled before
// higher numbers.
static void SG_NewSave_f(void)
{
    for (int i = 0; i < SG_NUMBERED_SLOTS; i++) {
        char name[16];
        snprintf(name, sizeof(name), "save%02i", i);
        if (!SaveExists(name)) {
            Cbuf_ExecuteText(EXEC_NOW, Fmt("save %s", name));
            return;
        }
    }
    Com_Printf("No free save slot available\n");
}

static void SG_Wipe_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: wipe <name>\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    if (!strcasecmp(name, "auto")) {
        Com_Printf("Can't wipe 'auto'\n");
        return;
    }
    // The name goes into a path that is deleted; a separator or ".." in it could lead out of the
    // save directory.
    if (BadName(name))
        return;
    char path[SG_PATH_MAX];
    SG_SavePath(name, path, sizeof(path));
    remove(path);
    Com_Printf("%s has been wiped\n", name);
}

// Quicksave, newsave and quickload reach "save" and "load" by name, so those two names must belong
// to the functions registered here.
void SG_InitCommands(void)
{
    for (const char *name : {"save", "load"})  // what registered these names earlier gives way
        if (Cmd_Exists(name))
            Cmd_RemoveCommand(name);
    Cmd_AddCommand("wipe", SG_Wipe_f);
    Cmd_AddCommand("load", SG_Load_f);
    Cmd_AddCommand("quickload", SG_QuickLoad_f);
    Cmd_AddCommand("quicksave", SG_QuickSave_f);
    Cmd_AddCommand("save", SG_Save_f);
    Cmd_AddCommand("newsave", SG_NewSave_f);
    Cmd_AddCommand("dv_savecheck", SG_Check_f);
}

// ---------------------------------------------------------------- menu texts

// The Russian texts are Windows-1251, like all console text.
const char *SG_AutosaveLabel(void)
{
    return SP_IsRussian() ? "\xc0\xe2\xf2\xee\xf1\xee\xf5\xf0\xe0\xed\xe5\xed\xe8\xe5" : "Autosave";
}

const char *SG_NotCompatibleText(void)
{
    return SP_IsRussian() ? "\xcd\xe5\xf1\xee\xe2\xec\xe5\xf1\xf2\xe8\xec\xee" : "Not compatible";
}

// Any result but mode B gets the second text, so call this only for a probe already found not to
// fit the active modules.
const char *SG_ModeMismatchText(int result)
{
    if (result == SG_PROBE_MODE_B)
        return SP_IsRussian()
                   ? "\xdd\xf2\xee \xf1\xee\xf5\xf0\xe0\xed\xe5\xed\xe8\xe5 \xf1\xe4\xe5\xeb\xe0\xed\xee \xe2 "
                     "\xf0\xe5\xe6\xe8\xec\xe5 DRAVIK B: \xee\xf0\xe8\xe3\xe8\xed\xe0\xeb\xfc\xed\xfb\xe5 "
                     "\xec\xee\xe4\xf3\xeb\xe8 \xe8\xe3\xf0\xfb (\xf0\xe5\xe6\xe8\xec A) \xed\xe5 "
                     "\xec\xee\xe3\xf3\xf2 \xe5\xe3\xee \xe7\xe0\xe3\xf0\xf3\xe7\xe8\xf2\xfc."
                   : "This save was made in DRAVIK mode B: the original game modules (mode A) cannot load it.";
    return SP_IsRussian()
               ? "\xdd\xf2\xee \xf1\xee\xf5\xf0\xe0\xed\xe5\xed\xe8\xe5 \xf1\xe4\xe5\xeb\xe0\xed\xee "
                 "\xee\xf0\xe8\xe3\xe8\xed\xe0\xeb\xfc\xed\xfb\xec\xe8 \xec\xee\xe4\xf3\xeb\xff\xec\xe8 "
                 "\xe8\xe3\xf0\xfb Talon Reach: \xf1\xee\xe1\xf1\xf2\xe2\xe5\xed\xed\xfb\xe5 "
                 "\xec\xee\xe4\xf3\xeb\xe8 DRAVIK (\xf0\xe5\xe6\xe8\xec B) \xed\xe5 \xec\xee\xe3\xf3\xf2 "
                 "\xe5\xe3\xee \xe7\xe0\xe3\xf0\xf3\xe7\xe8\xf2\xfc."
               : "This save was made with the original Talon Reach game modules: DRAVIK's own modules (mode B) cannot "
                 "load it.";
}
// Uses the same prefix as the check in SG_SaveRefusal; the two must change together. A null name
// gives 0.
int SG_IsAutotimeName(const char *name) { return name && !strncasecmp(name, "autotime", 8); }
// Follows the mode rule of SG_Load_f, with one difference: an unusable save gives 0 here, while
// the load command lets it through to report the reason.
int SG_CanLoadType(int result)
{
    if (result == SG_PROBE_NO_MODE)
        return 1;
    if (SG_OwnModuleActive())
        return result == SG_PROBE_MODE_B;
    return result == SG_PROBE_ORIGINAL_CHUNKS || result == SG_PROBE_MODE_A;
}

// ---------------------------------------------------------------- the save on entering a level

void SG_AutoSave(int newGame)
{
    if (Cvar_VariableValue("deathmatch") != 0)
        return;
    // A new game deletes the old "auto" first, so if the save below fails, quickload cannot fall
    // back to a level of the earlier game.
    if (newGame) {
        char path[SG_PATH_MAX];
        SG_SavePath("auto", path, sizeof(path));
        remove(path);
    }
    CreateSaveDirectory();
    // Calls SG_SaveGame directly, since SG_SaveRefusal turns down the name "auto". The 1 marks a
    // save made on entering; SG_SaveNamed passes 0.
    SG_SaveGame("auto", 1);
}

// ---------------------------------------------------------------- the table

static int (*sg_capture)(uint8_t *buffer);

// Works before or after SV_AutosaveInit: the pointer is kept for a table built later, and the
// table in use is replaced by a copy that has it.
void SG_SetThumbnailCapture(int (*capture)(uint8_t *buffer))
{
    sg_capture = capture;
    SaveHostTable table = SG_Callbacks();
    table.CaptureThumbnail = capture;
    SG_SetCallbacks(&table);
}

// Sets up the two autosave cvars and installs the host table. The table starts zeroed, so a hook
// not set here is null and its users take their default path.
void SV_AutosaveInit(void)
{
    Cvar_GetInternal("dv_autosave_interval", "3", CVAR_ARCHIVE);
    Cvar_GetInternal("dv_autosave_debug", "0", 0);
    SaveHostTable table{};
    table.CanSave = Host_CanSave;
    table.PlayerHealth = Host_PlayerHealth;
    table.InCinematic = Host_InCinematic;
    table.GameAllowsSave = Host_GameAllowsSave;
    table.CaptureThumbnail = sg_capture;  // none in the dedicated server
    table.MapName = Host_MapName;
    table.GetConfigstring = Host_GetConfigstring;
    table.GetFrame = Host_GetFrame;
    table.WriteGame = Host_WriteGame;
    table.WriteLevel = Host_WriteLevel;
    table.LoadMap = Host_LoadMap;
    table.SetFrame = Host_SetFrame;
    table.SetConfigstring = Host_SetConfigstring;
    table.ReadLevel = Host_ReadLevel;
    SG_SetCallbacks(&table);
}
