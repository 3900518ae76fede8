// The records the client hands the sound module, and the module's exported entries.
#pragma once
#include <cstddef>
#include <cstdint>

// A sound as the module gives it out: table index + 1, 0 for none. Never a pointer, so
// that it fits the 4-byte handle words of the client block in every build.
typedef uint32_t SoundHandle;
static const SoundHandle SOUND_HANDLE_NONE = 0;

static const int SOUND_RING_ENTRIES = 1024;       // entity-state ring and entity infos
static const int SOUND_RING_MASK = SOUND_RING_ENTRIES - 1;
static const int SOUND_CONFIGSTRINGS = 3555;      // configstrings 0..3554 are mirrored
static const int SOUND_CONFIGSTRING_SIZE = 64;
static const int SOUND_INDEXES = 512;             // sound indices 0..511
static const int SOUND_INDEXES_LOW = 356;         // 0..355 in the first handle range
static const int SOUND_STATE_ACTIVE = 8;          // client state code: in a level
// Sound index i names configstring 291 + i below 356 and 3199 + i from there on (3555..3710).
static const int SOUND_CS_LOW_BASE = 291;
static const int SOUND_CS_HIGH_BASE = 3199;
static const int SOUND_CS_LAST = 3710;            // the highest configstring a sound can name

inline int SoundConfigString(int index)
{
    return index < SOUND_INDEXES_LOW ? SOUND_CS_LOW_BASE + index : SOUND_CS_HIGH_BASE + index;
}

// One entry of the entity-state ring, in the game modules' 116-byte entity-state layout;
// only the fields the module reads are named.
struct SoundEntityState {
    int32_t number;
    float origin[3];
    uint8_t pad0[32];
    int32_t effects;     // 0x100: the sound word names a point ambient set
    uint8_t pad1[8];
    int32_t sound;       // sound index, or the local ambient set number
    int32_t soundByte;   // bits 3..7 loop volume, bits 0..2 attenuation code
    uint8_t pad2[48];
};
static const int32_t SOUND_EF_POINT_AMBIENT = 0x100;

// The client's state as the game's client-state layout has it (246384 bytes).
struct SoundClientBlock {
    uint8_t pad0[13];
    uint8_t soundActive;            // non-zero while the client's sound is live
    uint8_t pad1[2458];
    // The client writes the low byte only; the high byte stays 0, so a 16-bit read of the
    // word sees the same value as a read of the low byte.
    uint16_t generalAmbientSet;
    uint8_t musicMode;
    uint8_t pad2[41];
    int32_t frameEntityCount;       // entities of the current frame, 0 when not valid
    int32_t firstParseEntity;       // ring index of the frame's first entity, masked
    uint8_t pad3[4192];
    int32_t time;                   // client time, milliseconds
    uint8_t pad4[1276];
    int32_t playernum;              // the player's entity is this + 1
    uint8_t pad5[4];
    char configstrings[SOUND_CONFIGSTRINGS][SOUND_CONFIGSTRING_SIZE];
    uint8_t pad6[2048];
    uint32_t soundHandlesLow[SOUND_INDEXES_LOW];  // sound indices 0..355
    uint8_t pad7[6764];
    uint32_t soundHandlesHigh[SOUND_INDEXES - SOUND_INDEXES_LOW];  // sound indices 356..511
};

// The handle word of sound index 0..511: the high range is addressed as 244336 + 4 × index.
inline uint32_t *SoundHandleSlot(SoundClientBlock *block, int index)
{
    return index < SOUND_INDEXES_LOW ? &block->soundHandlesLow[index]
                                     : &block->soundHandlesHigh[index - SOUND_INDEXES_LOW];
}

// The game's per-entity client record (396 bytes); only the current entity number is read.
struct SoundEntityInfo {
    uint8_t pad0[116];
    int32_t number;
    uint8_t pad1[276];
};

// The client's connection state in the game's numbering (64 bytes).
struct SoundClientStatus {
    int32_t state;        // 1 disconnected, 3 connecting, 4 connected, 8 active
    uint8_t pad0[32];
    uint8_t quitting;     // non-zero mutes the mix
    uint8_t pad1[27];
};

// The block handed to S_SetSoundStruct: five pointers to records the client owns.
struct SoundStruct {
    SoundEntityState *parseEntities;  // the 1024-entry entity-state ring
    SoundClientBlock *client;
    SoundEntityInfo *entities;        // 1024 records
    SoundClientStatus *status;
    uint32_t *window;                 // the SDL window id of the game window, 0 when hidden
};

// The module's exported entries, as the client binds them by name.
typedef void (*SndInitFn)(void);
typedef void (*SndShutdownFn)(void);
typedef void (*SndSetSoundStructFn)(SoundStruct *block);
typedef void (*SndBeginRegistrationFn)(void);
typedef SoundHandle (*SndRegisterSoundFn)(const char *name);
typedef void (*SndEndRegistrationFn)(void);
typedef SoundHandle (*SndFindNameFn)(const char *name, int create);
typedef void (*SndFreeSoundFn)(SoundHandle sfx);
typedef void (*SndStartSoundFn)(const float *origin, int entnum, int entchannel, SoundHandle sfx,
                                float volume, float attenuation, float timeofs);
typedef void (*SndStartLocalSoundFn)(const char *name);
typedef void (*SndStopAllSoundsFn)(void);
typedef void (*SndUpdateFn)(const float *origin, const float *forward, const float *right, const float *up);
typedef void (*SndActivateFn)(int active);
typedef void (*SndRegisterAmbientSetFn)(const char *name);
typedef void (*SndSetGeneralAmbientSetFn)(int set);
typedef void (*SndRegisterMusicSetFn)(const char *name);
typedef void (*SndSetMusicIntensityFn)(int intensity);
typedef void (*SndSetMusicDesignerInfoFn)(int info);
typedef void (*SndSetSoundProcTypeFn)(int type);
typedef void (*SndEaxSetEnvironmentFn)(int environment);
typedef void (*SndTouchFn)(intptr_t ignored);  // also SNDEAX_SetEnvironmentLevel: one body
// Entries DVsnd has beyond the game's table, bound when present: whether a handle still names the
// sound it was given for (a full table gives a record unused lately to a new name), and the end
// of a connection, which gives back what its server named.
typedef int (*SndHandleLiveFn)(SoundHandle sfx);
typedef void (*SndEndConnectionFn)(void);

// The module's entries as the client binds them: the twenty required ones in the order they
// are looked up, then the three optional ones (null when missing). S_A3D_ExportRenderGeom is
// bound but never called, so its address is kept without a function type.
struct SoundModuleEntries {
    SndInitFn Init;
    SndShutdownFn Shutdown;
    SndTouchFn Touch;
    SndFreeSoundFn FreeSound;
    SndStartSoundFn StartSound;
    SndStartLocalSoundFn StartLocalSound;
    SndStopAllSoundsFn StopAllSounds;
    SndUpdateFn Update;
    SndActivateFn Activate;
    SndBeginRegistrationFn BeginRegistration;
    SndRegisterSoundFn RegisterSound;
    SndEndRegistrationFn EndRegistration;
    SndFindNameFn FindName;
    SndRegisterMusicSetFn RegisterMusicSet;
    SndRegisterAmbientSetFn RegisterAmbientSet;
    SndSetMusicIntensityFn SetMusicIntensity;
    SndSetMusicDesignerInfoFn SetMusicDesignerInfo;
    SndSetGeneralAmbientSetFn SetGeneralAmbientSet;
    SndSetSoundProcTypeFn SetSoundProcType;
    SndSetSoundStructFn SetSoundStruct;
    void *A3dExportRenderGeom;
    SndEaxSetEnvironmentFn EaxSetEnvironment;
    SndTouchFn EaxSetEnvironmentLevel;
};

static_assert(offsetof(SoundEntityState, number) == 0);
static_assert(offsetof(SoundEntityState, origin) == 4);
static_assert(offsetof(SoundEntityState, effects) == 48);
static_assert(offsetof(SoundEntityState, sound) == 60);
static_assert(offsetof(SoundEntityState, soundByte) == 64);
static_assert(sizeof(SoundEntityState) == 116);
static_assert(offsetof(SoundClientBlock, soundActive) == 13);
static_assert(offsetof(SoundClientBlock, generalAmbientSet) == 2472);
static_assert(offsetof(SoundClientBlock, musicMode) == 2474);
static_assert(offsetof(SoundClientBlock, frameEntityCount) == 2516);
static_assert(offsetof(SoundClientBlock, firstParseEntity) == 2520);
static_assert(offsetof(SoundClientBlock, time) == 6716);
static_assert(offsetof(SoundClientBlock, playernum) == 7996);
static_assert(offsetof(SoundClientBlock, configstrings) == 8004);
static_assert(offsetof(SoundClientBlock, soundHandlesLow) == 237572);
static_assert(offsetof(SoundClientBlock, soundHandlesHigh) == 244336 + 4 * SOUND_INDEXES_LOW);
static_assert(sizeof(SoundClientBlock) == 246384);
static_assert(sizeof(SoundHandle) == 4);  // the handle words hold no pointer in any build
static_assert(offsetof(SoundEntityInfo, number) == 116);
static_assert(sizeof(SoundEntityInfo) == 396);
static_assert(offsetof(SoundClientStatus, state) == 0);
static_assert(offsetof(SoundClientStatus, quitting) == 36);
static_assert(sizeof(SoundClientStatus) == 64);

#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(SoundStruct, parseEntities) == 0);
static_assert(offsetof(SoundStruct, client) == 4);
static_assert(offsetof(SoundStruct, entities) == 8);
static_assert(offsetof(SoundStruct, status) == 12);
static_assert(offsetof(SoundStruct, window) == 16);
static_assert(sizeof(SoundStruct) == 20);
#endif
