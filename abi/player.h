// The player module's tables: the services both sides hand it and the tables it returns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "abi/cvar.h"
#include "abi/module_sizebuf.h"

class IMarrowSystem;
class IMarrowPlayerModel;
class IMarrowObject;
class IMarrowInst;

static const int PLAYER_API_VERSION = 1;

// Services common to both sides (19 words); the caller's table lives as long as the program.
struct PlayerCommonImport {
    Cvar *(*cvar)(const char *name, const char *value, int flags);
    Cvar *(*cvar_set)(const char *name, const char *value);
    void (*cvar_setvalue)(const char *name, float value);
    int (*argc)(void);
    const char *(*argv)(int i);
    const char *(*args)(void);
    void (*printf)(const char *fmt, ...);
    void (*sprintf)(char *buffer, int size, const char *fmt, ...);
    void (*dprintf)(const char *fmt, ...);
    int (*FS_LoadFile)(const char *name, void **buffer);
    void (*FS_FreeFile)(void *buffer);
    int (*irand)(int min, int max);
    Cvar *specular;  // data word: the mrl_specular cvar
    IMarrowPlayerModel *(*NewPlayerModelInfo)(const char *name);
    int (*LoadMarrowFile)(const char *directory, const char *name, char **text);
    int (*ReadLine)(int *remaining, const char **cursor, char *line);
    void (*PreloadMSQ)(const char *directory, const char *name);
    int (*RegisterMSQSequences)(const char *directory, const char *list, IMarrowObject *out);
    void (*TurnOffPartsFromMSQ)(const char *directory, const char *name, IMarrowObject *object,
                                IMarrowInst *instance);
};
static_assert(sizeof(PlayerCommonImport) == 19 * sizeof(void *), "PlayerCommonImport is 19 words");

// OP(result, name, parameters) in slot order: the one list that declares each interface.
// Reordering an entry moves a slot the other side calls by position. Operations the module
// does not override do nothing and give zero.
template <class T>
inline T PlayerOperationDefault()
{
    if constexpr (std::is_void_v<T>)
        return;
    else
        return T{};
}
#define DV_PLAYER_DECLARE_OP(result, name, params) \
    virtual result name params { return PlayerOperationDefault<result>(); }

// Slots 0-22, unused by this engine, open both module interfaces.
#define PLAYER_RESERVED_OPERATIONS_0_22(OP) \
    OP(void, Reserved0, ()) \
    OP(void, Reserved1, ()) \
    OP(void, Reserved2, ()) \
    OP(void, Reserved3, ()) \
    OP(void, Reserved4, ()) \
    OP(void, Reserved5, ()) \
    OP(void, Reserved6, ()) \
    OP(void, Reserved7, ()) \
    OP(void, Reserved8, ()) \
    OP(void, Reserved9, ()) \
    OP(void, Reserved10, ()) \
    OP(void, Reserved11, ()) \
    OP(void, Reserved12, ()) \
    OP(void, Reserved13, ()) \
    OP(void, Reserved14, ()) \
    OP(void, Reserved15, ()) \
    OP(void, Reserved16, ()) \
    OP(void, Reserved17, ()) \
    OP(void, Reserved18, ()) \
    OP(void, Reserved19, ()) \
    OP(void, Reserved20, ()) \
    OP(void, Reserved21, ()) \
    OP(void, Reserved22, ())

// A weapon object of the module; the client asks only its operation 23 for the weapon number.
#define PLAYER_WEAPON_OPERATIONS(OP) \
    PLAYER_RESERVED_OPERATIONS_0_22(OP) \
    OP(int, WeaponNumber, ())

class IPlayerWeaponObject {
public:
    PLAYER_WEAPON_OPERATIONS(DV_PLAYER_DECLARE_OP)

protected:
    ~IPlayerWeaponObject() = default;
};

// Services of the client side (20 words).
struct PlayerClientImport {
    IMarrowSystem *(*GetSystem)(void);
    float *clock;  // data word: seconds of the client's model clock
    void (*Fire)(intptr_t a, intptr_t b, IPlayerWeaponObject *weapon);
    void (*AltFire)(intptr_t a, intptr_t b, IPlayerWeaponObject *weapon);
    void (*NoteSound)(const char *text);
    void (*WeaponKillSound)(void);
    void (*NoteEffect)(const char *text);
    int (*ReadByte)(void);  // -1 past the end of the net message
    int (*ReadShort)(void);
    int (*ReadLong)(void);
    int (*BufReadByte)(ModuleSizeBuf *buf);
    int (*BufReadShort)(ModuleSizeBuf *buf);
    int (*BufReadLong)(ModuleSizeBuf *buf);
    void (*BufReadData)(ModuleSizeBuf *buf, void *out, int count);
    void (*BufWriteByte)(ModuleSizeBuf *buf, int value);
    void (*BufWriteShort)(ModuleSizeBuf *buf, int value);
    void (*BufWriteLong)(ModuleSizeBuf *buf, int value);
    void (*BufInit)(ModuleSizeBuf *buf, uint8_t *data, int length);
    void (*BufClear)(ModuleSizeBuf *buf);
    void (*BufWrite)(ModuleSizeBuf *buf, const void *data, int length);
};
static_assert(sizeof(PlayerClientImport) == 20 * sizeof(void *), "PlayerClientImport is 20 words");

// The client side's prediction object: operations 68, 69 and 70 read svc_ric through the
// client's net-message readers (called 69, 70, 68); 77 reads the 640 inventory bytes of
// svc_rebuild_pred_inv from the buffer.
#define PLAYER_PREDICTION_OPERATIONS(OP) \
    PLAYER_RESERVED_OPERATIONS_0_22(OP) \
    OP(void, Reserved23, ()) \
    OP(void, Reserved24, ()) \
    OP(void, Reserved25, ()) \
    OP(void, Reserved26, ()) \
    OP(void, Reserved27, ()) \
    OP(void, Reserved28, ()) \
    OP(void, Reserved29, ()) \
    OP(void, Reserved30, ()) \
    OP(void, Reserved31, ()) \
    OP(void, Reserved32, ()) \
    OP(void, Reserved33, ()) \
    OP(void, Reserved34, ()) \
    OP(void, Reserved35, ()) \
    OP(void, Reserved36, ()) \
    OP(void, Reserved37, ()) \
    OP(void, Reserved38, ()) \
    OP(void, Reserved39, ()) \
    OP(void, Reserved40, ()) \
    OP(void, Reserved41, ()) \
    OP(void, Reserved42, ()) \
    OP(void, Reserved43, ()) \
    OP(void, Reserved44, ()) \
    OP(void, Reserved45, ()) \
    OP(void, Reserved46, ()) \
    OP(void, Reserved47, ()) \
    OP(void, Reserved48, ()) \
    OP(void, Reserved49, ()) \
    OP(void, Reserved50, ()) \
    OP(void, Reserved51, ()) \
    OP(void, Reserved52, ()) \
    OP(void, Reserved53, ()) \
    OP(void, Reserved54, ()) \
    OP(void, Reserved55, ()) \
    OP(void, Reserved56, ()) \
    OP(void, Reserved57, ()) \
    OP(void, Reserved58, ()) \
    OP(void, Reserved59, ()) \
    OP(void, Reserved60, ()) \
    OP(void, Reserved61, ()) \
    OP(void, Reserved62, ()) \
    OP(void, Reserved63, ()) \
    OP(void, Reserved64, ()) \
    OP(void, Reserved65, ()) \
    OP(void, Reserved66, ()) \
    OP(void, Reserved67, ()) \
    OP(void, RicOp68, ()) \
    OP(void, RicOp69, ()) \
    OP(void, RicOp70, ()) \
    OP(void, Reserved71, ()) \
    OP(void, Reserved72, ()) \
    OP(void, Reserved73, ()) \
    OP(void, Reserved74, ()) \
    OP(void, Reserved75, ()) \
    OP(void, Reserved76, ()) \
    OP(void, RebuildInventory, (ModuleSizeBuf * buf))

class IPlayerPrediction {
public:
    PLAYER_PREDICTION_OPERATIONS(DV_PLAYER_DECLARE_OP)

protected:
    ~IPlayerPrediction() = default;
};

#undef DV_PLAYER_DECLARE_OP

// The table GetPlayerClientAPI returns; the module owns it.
struct PlayerClientExport {
    int32_t version;  // PLAYER_API_VERSION
    int32_t *callMarker;  // may be null; the client stores -1 before each call
    void (*Init)(void);
    void (*Shutdown)(void);
    void *reserved4;
    void *reserved5;
    void *reserved6;
    void *reserved7;
    void (*RemoteStart)(void);
    IPlayerPrediction *(*NewPrediction)(void);
    void (*FreePrediction)(IPlayerPrediction *prediction);
};

// The server side's tables are the game module's and this module's business; these are the
// ones our own game and player modules share.
struct PlayerServerImport {
    void (*dprintf)(const char *fmt, ...);
};

struct PlayerServerExport {
    int32_t version;  // PLAYER_API_VERSION
    int (*MaxHealth)(void);
    float (*StandingViewHeight)(void);
};

typedef PlayerClientExport *(*GetPlayerClientAPIFn)(PlayerCommonImport *common, PlayerClientImport *client);
typedef PlayerServerExport *(*GetPlayerServerAPIFn)(PlayerCommonImport *common, PlayerServerImport *server);

#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(PlayerCommonImport, specular) == 12 * 4);
static_assert(offsetof(PlayerClientImport, clock) == 4);
static_assert(offsetof(PlayerClientImport, BufWrite) == 19 * 4);
static_assert(offsetof(PlayerClientExport, callMarker) == 4);
static_assert(offsetof(PlayerClientExport, RemoteStart) == 8 * 4);
static_assert(offsetof(PlayerClientExport, NewPrediction) == 9 * 4);
static_assert(offsetof(PlayerClientExport, FreePrediction) == 10 * 4);
#endif
