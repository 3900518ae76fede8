// The player module's tables: the services both sides hand it and the tables it returns.
#pragma once
#include <cstddef>
#include <cstdint>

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

// A weapon object of the module; the client asks only its operation 23 for the weapon number.
class IPlayerWeaponObject {
public:
#define DV_PLAYER_RESERVED(n) virtual void Reserved##n() {}
    DV_PLAYER_RESERVED(0) DV_PLAYER_RESERVED(1) DV_PLAYER_RESERVED(2) DV_PLAYER_RESERVED(3)
    DV_PLAYER_RESERVED(4) DV_PLAYER_RESERVED(5) DV_PLAYER_RESERVED(6) DV_PLAYER_RESERVED(7)
    DV_PLAYER_RESERVED(8) DV_PLAYER_RESERVED(9) DV_PLAYER_RESERVED(10) DV_PLAYER_RESERVED(11)
    DV_PLAYER_RESERVED(12) DV_PLAYER_RESERVED(13) DV_PLAYER_RESERVED(14) DV_PLAYER_RESERVED(15)
    DV_PLAYER_RESERVED(16) DV_PLAYER_RESERVED(17) DV_PLAYER_RESERVED(18) DV_PLAYER_RESERVED(19)
    DV_PLAYER_RESERVED(20) DV_PLAYER_RESERVED(21) DV_PLAYER_RESERVED(22)
    // Operation 23: the weapon number.
    virtual int WeaponNumber() { return 0; }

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

// The client side's prediction object; the client calls operations 68, 69, 70 and 77 only.
class IPlayerPrediction {
public:
    DV_PLAYER_RESERVED(0) DV_PLAYER_RESERVED(1) DV_PLAYER_RESERVED(2) DV_PLAYER_RESERVED(3)
    DV_PLAYER_RESERVED(4) DV_PLAYER_RESERVED(5) DV_PLAYER_RESERVED(6) DV_PLAYER_RESERVED(7)
    DV_PLAYER_RESERVED(8) DV_PLAYER_RESERVED(9) DV_PLAYER_RESERVED(10) DV_PLAYER_RESERVED(11)
    DV_PLAYER_RESERVED(12) DV_PLAYER_RESERVED(13) DV_PLAYER_RESERVED(14) DV_PLAYER_RESERVED(15)
    DV_PLAYER_RESERVED(16) DV_PLAYER_RESERVED(17) DV_PLAYER_RESERVED(18) DV_PLAYER_RESERVED(19)
    DV_PLAYER_RESERVED(20) DV_PLAYER_RESERVED(21) DV_PLAYER_RESERVED(22) DV_PLAYER_RESERVED(23)
    DV_PLAYER_RESERVED(24) DV_PLAYER_RESERVED(25) DV_PLAYER_RESERVED(26) DV_PLAYER_RESERVED(27)
    DV_PLAYER_RESERVED(28) DV_PLAYER_RESERVED(29) DV_PLAYER_RESERVED(30) DV_PLAYER_RESERVED(31)
    DV_PLAYER_RESERVED(32) DV_PLAYER_RESERVED(33) DV_PLAYER_RESERVED(34) DV_PLAYER_RESERVED(35)
    DV_PLAYER_RESERVED(36) DV_PLAYER_RESERVED(37) DV_PLAYER_RESERVED(38) DV_PLAYER_RESERVED(39)
    DV_PLAYER_RESERVED(40) DV_PLAYER_RESERVED(41) DV_PLAYER_RESERVED(42) DV_PLAYER_RESERVED(43)
    DV_PLAYER_RESERVED(44) DV_PLAYER_RESERVED(45) DV_PLAYER_RESERVED(46) DV_PLAYER_RESERVED(47)
    DV_PLAYER_RESERVED(48) DV_PLAYER_RESERVED(49) DV_PLAYER_RESERVED(50) DV_PLAYER_RESERVED(51)
    DV_PLAYER_RESERVED(52) DV_PLAYER_RESERVED(53) DV_PLAYER_RESERVED(54) DV_PLAYER_RESERVED(55)
    DV_PLAYER_RESERVED(56) DV_PLAYER_RESERVED(57) DV_PLAYER_RESERVED(58) DV_PLAYER_RESERVED(59)
    DV_PLAYER_RESERVED(60) DV_PLAYER_RESERVED(61) DV_PLAYER_RESERVED(62) DV_PLAYER_RESERVED(63)
    DV_PLAYER_RESERVED(64) DV_PLAYER_RESERVED(65) DV_PLAYER_RESERVED(66) DV_PLAYER_RESERVED(67)
    // Operations 68, 69 and 70 read svc_ric through the client's net-message readers.
    virtual void RicOp68() {}
    virtual void RicOp69() {}
    virtual void RicOp70() {}
    DV_PLAYER_RESERVED(71) DV_PLAYER_RESERVED(72) DV_PLAYER_RESERVED(73) DV_PLAYER_RESERVED(74)
    DV_PLAYER_RESERVED(75) DV_PLAYER_RESERVED(76)
    // Operation 77: reads the 640 inventory bytes of svc_rebuild_pred_inv from the buffer.
    virtual void RebuildInventory(ModuleSizeBuf *buf) {}
#undef DV_PLAYER_RESERVED

protected:
    ~IPlayerPrediction() = default;
};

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
