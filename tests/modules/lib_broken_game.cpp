// Deliberately broken game modules, one per DV_BROKEN kind, for the host's checks.
#include "abi/game.h"

// C linkage keeps the plain name for lookup by string, and default visibility exports it even when
// the build hides symbols.
#define B_EXPORT extern "C" __attribute__((visibility("default")))

// Macros rather than an enum, because the #if below compares with them and the preprocessor would
// read an enumerator's name as 0.
#define NO_ENTRY 1
#define NULL_TABLE 2
#define WRONG_VERSION 3
#define SMALL_EDICT 4

B_EXPORT const char Dravik_Module[] = "broken";

#if DV_BROKEN != NO_ENTRY
static GameExports exports;
static uint8_t records[8][GAME_ENTITY_MIN_SIZE];

static void Nothing(void) {}
static void Shutdown(void) {}
static void Spawn(const char *, const char *, const char *) {}
static void Word(intptr_t) {}
static int WordInt(intptr_t) { return 0; }
static int Connect(GameEntity *, char *) { return 1; }
static void Ent(GameEntity *) {}
static void Userinfo(GameEntity *, char *, int) {}
static void Think(GameEntity *, UserCmd *) {}
static void Skip(int) {}
static float Frame(int) { return 0; }

// The table is static, so the pointer stays good after the return, and it is filled again on each
// call. Apart from the one chosen defect the fields are filled in, so a refusal points to that
// check.
B_EXPORT GameExports *GetGameAPI(GameImports *imports)
{
    if (DV_BROKEN == NULL_TABLE)
        return nullptr;
    exports = GameExports{};
    exports.apiversion = DV_BROKEN == WRONG_VERSION ? 2 : GAME_API_VERSION;
    exports.Init = Nothing;
    exports.Shutdown = Shutdown;
    exports.SpawnEntities = Spawn;
    exports.WriteGame = Word;
    exports.ReadGame = WordInt;
    exports.WriteLevel = Word;
    exports.ReadLevel = Word;
    exports.ClientConnect = Connect;
    exports.ClientBegin = Ent;
    exports.ClientUserinfoChanged = Userinfo;
    exports.ClientDisconnect = Ent;
    exports.ClientCommand = Ent;
    exports.ClientThink = Think;
    exports.SkipCinematic = Skip;
    exports.RunFrame = Frame;
    exports.edicts = reinterpret_cast<GameEntity *>(records);
    // One byte below the minimum is the smallest size that must be refused; the host test expects
    // 411 against 412.
    exports.edict_size = DV_BROKEN == SMALL_EDICT ? GAME_ENTITY_MIN_SIZE - 1 : GAME_ENTITY_MIN_SIZE;
    exports.num_edicts = 1;
    exports.max_edicts = 1;
    return &exports;
}
#endif
