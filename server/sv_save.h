// Savegame files: chunks, the writer and reader, probes, and the save host table through which
// the savegame code reaches the server, the game module and the client.
#pragma once
#include <cstdint>

static const int SG_MAX_CHUNK = 0x4000000;
static const uint32_t SG_CHUNK_MARKER = 0x1234abcd;
static const int SG_COMMENT_SIZE = 64;
static const int SG_THUMBNAIL_SIZE = 65536;
static const int SG_MAPCMD_SIZE = 256;
static const int SG_PORTALS = 1024;
static const int SG_CS_MAIN = 3555;   // configstrings of CFST
static const int SG_CS_TOTAL = 3711;  // with those of CFSX
static const int SG_CS_CHARS = 64;
static const int SG_SAVED_CVAR_FLAGS = 0xf10;

constexpr uint32_t SG_Id(const char (&s)[5])
{
    return ((uint32_t)(uint8_t)s[0] << 24) | ((uint32_t)(uint8_t)s[1] << 16) | ((uint32_t)(uint8_t)s[2] << 8) |
           (uint32_t)(uint8_t)s[3];
}

// Probe results.
enum SaveProbe { SG_PROBE_UNUSABLE = 0, SG_PROBE_NO_MODE = 1, SG_PROBE_ORIGINAL_CHUNKS = 2, SG_PROBE_MODE_A = 3,
                 SG_PROBE_MODE_B = 4 };

// The largest frame number a save may restore: ten days of 100 ms frames, far inside the
// server's 32-bit millisecond clock.
static const int SG_FRAME_MAX = 10 * 24 * 3600 * 10;

// LoadMap's answer when the game refused the state it read.
static const int SG_LOAD_REFUSED = -1;

struct SaveHostTable {
    int (*CanSave)(void);
    int (*PlayerHealth)(void);
    int (*InCinematic)(void);
    int (*GameAllowsSave)(void);
    int (*CaptureThumbnail)(uint8_t *buffer);
    const char *(*MapName)(void);
    const char *(*GetConfigstring)(int index);
    int (*GetFrame)(void);
    void (*GetPortals)(int states[SG_PORTALS]);
    void (*WriteGame)(int entering);
    void (*WriteLevel)(void);
    int (*LoadMap)(const char *mapCommand);
    void (*SetFrame)(int frame);
    void (*SetConfigstring)(int index, const char *text);
    void (*SetPortals)(const int states[SG_PORTALS]);
    void (*ReadLevel)(void);
};

void SG_SetCallbacks(const SaveHostTable *table);  // null clears
const SaveHostTable &SG_Callbacks(void);

// The file.
int SG_SaveGame(const char *name, int entering);
void SG_WriteSave(int entering);
void SG_WriteChunk(uint32_t id, const void *data, int length);
void *SG_ReadChunkEx(uint32_t id, void *buffer, int length, int *outLength);
int SG_ReadChunk(uint32_t id, void *buffer, int length);
void *SG_ReadChunkAlloc(uint32_t id, int *length);
uint32_t SG_PeekChunkId(void);
int SG_ReadInt(int32_t *value);
void SG_WriteInt(int32_t value);
void SG_ChunkIdString(uint32_t id, char out[5]);
void SG_CloseFile(void);
int SG_IsOpen(void);
// A load is about to end the running level for the save's own: until the file closes, an error
// cannot give the level back, and its line says the level ended.
void SG_MarkLevelEnding(void);
int SG_LevelEndingLoad(void);
// Opens a file as the save being read (for the load command and tests).
int SG_OpenForReading(const char *path);
int SG_ReadHeader(const char *name, char *comment, int size, uint8_t *thumbnail);
// Checks every chunk of a save (whole, checksum, marker) and the places and lengths of the
// engine's own chunks, before a load ends the running game; 0 with the reason when it fails.
int SG_CheckFile(const char *path, char *reason, int size);
int SG_ProbeFile(const char *path);
int SG_ProbeSave(const char *name);
int SG_OwnModuleActive(void);
int SG_FileContains(const char *path, const char *text);
int SG_CopyFile(const char *source, const char *target, long *bytes);
void SG_Check_f(void);
// "%s/save/%s.tal" in the user directory.
void SG_SavePath(const char *name, char *out, int size);
void SG_SetPreparedThumbnail(const uint8_t *picture);  // for the next save only; null clears
int SG_SaveCount(void);
// The save "auto" made on entering a level (new game: the old one is deleted first).
void SG_AutoSave(int newGame);

// Thumbnail hand-off: the client calls SG_CaptureThumbnail at the end of every drawn frame.
enum ThumbnailState { SG_THUMB_IDLE = 0, SG_THUMB_REQUESTED = 1, SG_THUMB_CAPTURED = 2, SG_THUMB_FAILED = 3 };
void SG_CaptureThumbnail(int viewDrawn, int (*capture)(uint8_t *buffer));
void SG_RequestThumbnail(void);
void SG_ResetThumbnail(void);
int SG_ThumbnailState(void);
int SG_RecentThumbnail(void);  // 1 when the game view was drawn within the last 250 ms
// The save host's thumbnail capture (the game program's menus); null in the dedicated server.
void SG_SetThumbnailCapture(int (*capture)(uint8_t *buffer));
// Writes the older of "autotime1" and "autotime2"; SG_SaveGame's result.
int SG_AutoTimeSave(char *name, int size, int *writeMsec, int *thumbMsec);

// The save command's refusal of a name now, its console line without the line feed; "" when the
// game refuses without a word; null when a save under the name may be written.
const char *SG_SaveRefusal(const char *name);
// Saves under the name as the save command does, printing its refusal or its progress; 1 when
// the save was written. The name is taken whole, never as command text.
int SG_SaveNamed(const char *name);
int SG_SaveExists(const char *name);  // 1 when the save file is a regular file

// Texts and checks for the save menus.
const char *SG_AutosaveLabel(void);
const char *SG_NotCompatibleText(void);
const char *SG_ModeMismatchText(int result);
int SG_IsAutotimeName(const char *name);
int SG_CanLoadType(int result);
