// Savegame files: checksummed chunks, the writer (a scratch file renamed into place only when
// complete), the reader with its drop errors, the header reader, the probe and dv_savecheck.
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/checksum.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/platform/cp1251.h"
#include "core/sp.h"
#include "core/zone.h"
#include "server/sv_save.h"

// Stores a game as a run of chunks, each made of a 12-byte header (id, length, checksum), the data
// and a 4-byte marker. One shared file handle and its writing flag serve both directions:
// SG_SaveGame opens it for writing and lets SG_WriteSave emit the chunks, while SG_OpenForReading
// opens it for the chunk readers, which end in Com_Error on damage. The engine's own data comes
// through the callback table given to SG_SetCallbacks. The header reader, probe and check
// functions open handles of their own, so they leave a running load or save alone. The chunk order
// in SG_WriteSave is a contract that EngineChunksInPlace, SG_ReadHeader and SG_ProbeFile repeat.
static const int SG_PATH_MAX = 512;
static const int SG_COPY_BLOCK = 65536;
static const int SG_TIME_TEXT_MAX = 63;
// Longest VALU chunk the probe reads as a possible mode text; longer values are skipped like other
// chunks.
static const int SG_PROBE_VALUE_MAX = 63;
static const int SG_SP_OWNER = 2;
static const char SG_MODULE_FILE[] = "gamex86.dll";
static const char SG_MODULE_MARKER[] = "Dravik_Module";
static const char SG_MODE_CVAR[] = "dv_savegame";

// Every field is written byte by byte in little-endian order from fixed-width values; no record is
// written whole, so a save's bytes do not depend on the build's pointer size or byte order.
static_assert(SG_COMMENT_SIZE == 64 && SG_MAPCMD_SIZE == 256 && SG_THUMBNAIL_SIZE == 65536, "engine chunk sizes");
// The product fixes the layout on disk: 3555 strings of 64 bytes are 227520, and the 156 further
// strings of CFSX are 9984. Changing a count or the string size would make existing saves fail the
// length tests.
static_assert(SG_CS_MAIN * SG_CS_CHARS == 227520, "CFST holds configstrings 0 to 3554");
static_assert((SG_CS_TOTAL - SG_CS_MAIN) * SG_CS_CHARS == 9984, "CFSX holds configstrings 3555 to 3710");
static_assert(SG_PORTALS * sizeof(int32_t) == 4096, "PRTS holds 1024 int32 states");

// Shared by reading and writing; sg_writing tells which, and the read and write functions refuse
// to work in the other's mode.
static FILE *sg_file;
static int sg_writing;
static int sg_levelEnding;  // a load has ended the running level and reads on
static int sg_saveCount;
static SaveHostTable sg_host;
static uint8_t sg_prepared[SG_THUMBNAIL_SIZE];
// Holds for one save: SG_SaveGame clears it whether the save succeeds or fails.
static int sg_preparedSet;

// The table is copied, so the caller's may go away afterwards. Null puts back an empty table; the
// writer tests each callback before using it and falls back to a default.
void SG_SetCallbacks(const SaveHostTable *table)
{
    if (table)
        sg_host = *table;
    else
        sg_host = SaveHostTable{};
}
const SaveHostTable &SG_Callbacks(void) { return sg_host; }
int SG_SaveCount(void) { return sg_saveCount; }

// Copies SG_THUMBNAIL_SIZE bytes, so the picture must be at least that large. Null drops a picture
// set earlier. It goes into a normal save in place of a fresh capture; an entering save takes the
// map's picture instead.
void SG_SetPreparedThumbnail(const uint8_t *picture)
{
    sg_preparedSet = picture != nullptr;
    if (picture)
        memcpy(sg_prepared, picture, sizeof(sg_prepared));
}

// A save's name is console text, single-byte Windows-1251; its file's name is UTF-8, as every path
// inside the engine. A save written before under the name's own bytes is still found by them.
void SG_SavePath(const char *name, char *out, int size)
{
    const char *dir = FS_Userdir();
    char utf8[SG_PATH_MAX];
    // True only when the conversion worked and changed the name. A plain ASCII name is the same in
    // both encodings, so it has one candidate path and needs no look at the disk. The byte 0xC0,
    // for example, becomes the two bytes D0 90.
    bool converted = Cp1251ToUtf8(name, utf8, sizeof(utf8)) && strcmp(utf8, name) != 0;
    snprintf(out, (size_t)size, "%s/save/%s.tal", dir ? dir : ".", converted ? utf8 : name);
    struct stat st;
    if (!converted || stat(out, &st) == 0)
        return;
    char raw[SG_PATH_MAX];
    snprintf(raw, sizeof(raw), "%s/save/%s.tal", dir ? dir : ".", name);
    // The raw name wins only when its file exists and the UTF-8 one does not; a new save therefore
    // gets the UTF-8 name.
    if (stat(raw, &st) == 0)
        snprintf(out, (size_t)size, "%s", raw);
}

// The first letter sits in the top byte: 0x434F4D4D gives "COMM". PutWord stores the low byte
// first, so in the file the same id reads "MMOC".
void SG_ChunkIdString(uint32_t id, char out[5])
{
    for (int i = 0; i < 4; i++)
        out[i] = (char)((id >> (24 - 8 * i)) & 0xff);
    out[4] = 0;
}

// ---------------------------------------------------------------- raw words

static void PutWord(uint8_t *p, uint32_t v)
{
    // Lowest byte first: 65536 becomes 00 00 01 00.
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t GetWord(const uint8_t *p)
{
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Returns 0 for a null file or fewer than four bytes, and then leaves *out as it was.
static int ReadWord(FILE *f, uint32_t *out)
{
    uint8_t b[4];
    if (!f || fread(b, 1, 4, f) != 4)
        return 0;
    *out = GetWord(b);
    return 1;
}

// Bytes from the file position to the end; a chunk claiming more than that cannot be read, and
// is refused before its block is allocated (a small file must not cost a 64 MB allocation).
static long BytesLeft(FILE *f)
{
    struct stat st;
    long at = ftell(f);
    if (at < 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return LONG_MAX;  // not a plain file: the read itself finds the end
    // A position at or past the end counts as nothing left, not as a negative number.
    return st.st_size > at ? (long)(st.st_size - at) : 0;
}

// Writes four bare bytes without header, checksum or marker, so the reader must call SG_ReadInt at
// the same place in the stream. Does nothing unless a file is open for writing.
void SG_WriteInt(int32_t value)
{
    if (!sg_file || !sg_writing)
        return;
    uint8_t b[4];
    PutWord(b, (uint32_t)value);
    fwrite(b, 1, 4, sg_file);
}

// Returns 0 and leaves *value alone at the end of the file, with no file open, or while writing.
int SG_ReadInt(int32_t *value)
{
    uint32_t w;
    if (sg_writing || !ReadWord(sg_file, &w))
        return 0;
    *value = (int32_t)w;
    return 1;
}

// Resets the mode and the level-ending mark along with the handle, so neither can leak into the
// next file. May be called with nothing open.
void SG_CloseFile(void)
{
    if (sg_file)
        fclose(sg_file);
    sg_file = nullptr;
    sg_writing = 0;
    sg_levelEnding = 0;
}

// Takes effect only while a file is open; SG_CloseFile clears the mark again.
void SG_MarkLevelEnding(void) { sg_levelEnding = sg_file != nullptr; }
int SG_LevelEndingLoad(void) { return sg_levelEnding; }

int SG_IsOpen(void) { return sg_file != nullptr; }

// Closes whatever was open first, which also puts the shared state into reading mode.
int SG_OpenForReading(const char *path)
{
    SG_CloseFile();
    sg_file = fopen(path, "rb");
    return sg_file != nullptr;
}

// ---------------------------------------------------------------- chunks

void SG_WriteChunk(uint32_t id, const void *data, int length)
{
    // With sv_testsave nonzero the whole save runs, callbacks included, but no chunk reaches the
    // file.
    if (!sg_file || !sg_writing || Cvar_VariableValue("sv_testsave") != 0)
        return;
    // Null data or a length of zero or less still writes a chunk, an empty one of 16 bytes, so the
    // reader finds the id it expects.
    int n = length > 0 && data ? length : 0;
    uint8_t head[12];
    PutWord(head, id);
    PutWord(head + 4, (uint32_t)n);
    // The checksum covers the data alone; the id and length are guarded by the reader's own
    // comparisons. Write errors are not looked at here, since the stream remembers them until
    // SG_SaveGame asks ferror.
    PutWord(head + 8, Com_Md4Checksum(data, (size_t)n));
    fwrite(head, 1, sizeof(head), sg_file);
    if (n > 0)
        fwrite(data, 1, (size_t)n, sg_file);
    uint8_t marker[4];
    PutWord(marker, SG_CHUNK_MARKER);
    fwrite(marker, 1, 4, sg_file);
    if (Com_DeveloperFlag(4)) {
        char name[5];
        SG_ChunkIdString(id, name);
        Com_Printf("Writing chunk %s (%i bytes)\n", name, n);
    }
}

// Reads the next chunk, which must have the given id. With a buffer and a positive length the
// stored length must match exactly and the data goes there; otherwise a zone block is allocated
// and the caller has to free it. Each failure ends in Com_Error, and the code after it relies on
// that call not returning.
void *SG_ReadChunkEx(uint32_t id, void *buffer, int length, int *outLength)
{
    char want[5], got[5];
    SG_ChunkIdString(id, want);
    uint32_t loaded, stored, sum;
    if (!sg_file || sg_writing || !ReadWord(sg_file, &loaded) || !ReadWord(sg_file, &stored) ||
        !ReadWord(sg_file, &sum))
        Com_Error(ERR_DROP, "Error during loading chunk %s", want);
    SG_ChunkIdString(loaded, got);
    if (loaded != id)
        Com_Error(ERR_DROP, "Loaded chunk ID (%s) does not match requested chunk ID (%s)", got, want);
    // Compared before any data is read, so a longer chunk cannot run over the caller's buffer.
    if (buffer && length >= 1 && (uint32_t)length != stored)
        Com_Error(ERR_DROP, "Loaded chunk (%s) has different length than requested", got);
    // The limit is tested before the length is turned into an int and used as an allocation size.
    if (stored > (uint32_t)SG_MAX_CHUNK || (long)stored > BytesLeft(sg_file))
        Com_Error(ERR_DROP, "Error during loading chunk %s", got);
    int n = (int)stored;
    bool own = !(buffer && length >= 1);
    // One byte more than the data, so an empty chunk still asks for a block of nonzero size.
    uint8_t *data = own ? (uint8_t *)Z_Malloc(n + 1) : (uint8_t *)buffer;
    uint32_t marker = 0;
    if ((n > 0 && fread(data, 1, (size_t)n, sg_file) != (size_t)n) || !ReadWord(sg_file, &marker)) {
        // The block has to be freed before Com_Error, because control does not come back here. A
        // caller's buffer is left to the caller.
        if (own)
            Z_Free(data);
        Com_Error(ERR_DROP, "Error during loading chunk %s", got);
    }
    if (Com_Md4Checksum(data, (size_t)n) != sum) {
        if (own)
            Z_Free(data);
        Com_Error(ERR_DROP, "Failed checksum check for chunk");
    }
    if (marker != SG_CHUNK_MARKER) {
        if (own)
            Z_Free(data);
        Com_Error(ERR_DROP, "Bad savegame magic for chunk %s", got);
    }
    if (Com_DeveloperFlag(4))
        Com_Printf("Reading chunk %s (%u bytes)\n", got, stored);
    if (outLength)
        *outLength = n;
    return data;
}

// Without a buffer the chunk is still read and checked in full, then thrown away; that is the way
// to step over one or to learn its length.
int SG_ReadChunk(uint32_t id, void *buffer, int length)
{
    int n = 0;
    if (buffer && length > 0) {
        SG_ReadChunkEx(id, buffer, length, &n);
    } else {
        void *block = SG_ReadChunkEx(id, nullptr, -1, &n);
        Z_Free(block);
    }
    return n;
}

// The block belongs to the caller, who frees it with Z_Free.
void *SG_ReadChunkAlloc(uint32_t id, int *length)
{
    int n = 0;
    void *block = SG_ReadChunkEx(id, nullptr, -1, &n);
    if (length)
        *length = n;
    return block;
}

// Looks at the next id and moves back, so the following read still starts at the header. Gives 0
// at the end of the file or when none is open for reading. Useful before a chunk that may be
// absent, such as CFSX.
uint32_t SG_PeekChunkId(void)
{
    if (!sg_file || sg_writing)
        return 0;
    long at = ftell(sg_file);
    uint32_t id = 0;
    if (!ReadWord(sg_file, &id))
        id = 0;
    fseek(sg_file, at, SEEK_SET);
    return id;
}

// ---------------------------------------------------------------- files

static bool IsRegularFile(const char *path)
{
    struct stat st;
    // A directory or device of the same name does not count.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int SG_CopyFile(const char *source, const char *target, long *bytes)
{
    if (bytes)
        *bytes = 0;
    FILE *in = fopen(source, "rb");
    if (!in)
        return 0;
    FS_CreatePath(target);
    FILE *out = fopen(target, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    // Static to keep 64 KB off the stack; two copies must therefore not run at the same time.
    static uint8_t block[SG_COPY_BLOCK];
    long total = 0;
    size_t n;
    while ((n = fread(block, 1, sizeof(block), in)) > 0) {
        if (fwrite(block, 1, n, out) != n) {
            fclose(in);
            fclose(out);
            return 0;
        }
        total += (long)n;
    }
    fclose(in);
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    int ok = fclose(out) == 0;
    if (bytes)
        *bytes = total;
    return ok;
}

int SG_FileContains(const char *path, const char *text)
{
    static char lastPath[256];
    static long lastSize = -1;
    static uint32_t lastTime;
    static int lastResult;
    struct stat st;
    if (!path || !text || stat(path, &st) != 0)
        return 0;
    // Same path, size and modification time give the last answer without reading the whole file
    // again.
    if (!strcmp(lastPath, path) && lastSize == (long)st.st_size && lastTime == (uint32_t)st.st_mtime)
        return lastResult;
    int result = 0;
    size_t tlen = strlen(text);
    FILE *f = fopen(path, "rb");
    if (f && st.st_size >= (off_t)tlen && st.st_size < (off_t)INT_MAX) {
        std::string data((size_t)st.st_size, '\0');
        // Searches by length and not as a C string, since a binary file has zero bytes that would
        // end a strstr early.
        if (fread(&data[0], 1, data.size(), f) == data.size())
            result = data.find(text, 0, tlen) != std::string::npos;
    }
    if (f)
        fclose(f);
    snprintf(lastPath, sizeof(lastPath), "%s", path);
    lastSize = (long)st.st_size;
    lastTime = (uint32_t)st.st_mtime;
    lastResult = result;
    return result;
}

// Looks in "final" under the working directory, then in the working directory, then along the file
// system's paths. The first regular file found decides, even when it lacks the marker; later ones
// are not asked.
int SG_OwnModuleActive(void)
{
    char cwd[SG_PATH_MAX], path[SG_PATH_MAX * 2];
    if (getcwd(cwd, sizeof(cwd))) {
        snprintf(path, sizeof(path), "%s/final/%s", cwd, SG_MODULE_FILE);
        if (IsRegularFile(path))
            return SG_FileContains(path, SG_MODULE_MARKER);
        snprintf(path, sizeof(path), "%s/%s", cwd, SG_MODULE_FILE);
        if (IsRegularFile(path))
            return SG_FileContains(path, SG_MODULE_MARKER);
    }
    for (const char *dir = FS_NextPath(nullptr); dir; dir = FS_NextPath(dir)) {
        snprintf(path, sizeof(path), "%s/%s", dir, SG_MODULE_FILE);
        if (IsRegularFile(path))
            return SG_FileContains(path, SG_MODULE_MARKER);
    }
    return 0;
}

// ---------------------------------------------------------------- writing

static const char *SkillName(void)
{
    static const char *const names[] = {"Effortless", "Easy", "Medium", "Challenging", "Unfair", "Custom"};
    float skill = Cvar_VariableValue("skill");
    // Written as a negated range so that a NaN also ends up as "Custom" and is not cast to int.
    // Fractions are cut: 2.7 gives "Medium".
    if (!(skill > -1.0f && skill < 6.0f))
        return "Custom";
    int s = (int)skill;
    return s >= 0 && s <= 5 ? names[s] : "Custom";
}

static const char *HostConfigstring(int index)
{
    const char *text = sg_host.GetConfigstring ? sg_host.GetConfigstring(index) : nullptr;
    return text ? text : "";
}

// Writes the chunks in the fixed order the readers expect. An entering save stops after the
// package names; a normal one goes on with the frame number, configstrings, portals and level.
void SG_WriteSave(int entering)
{
    char comment[SG_COMMENT_SIZE];
    // Zeroed in full, so the bytes after the text are the same in each save and not leftovers from
    // the stack.
    memset(comment, 0, sizeof(comment));
    char timeText[SG_TIME_TEXT_MAX + 1] = "ENTERING";
    if (!entering) {
        time_t now = time(nullptr);
        struct tm local;
        char buf[64];
        if (localtime_r(&now, &local) && asctime_r(&local, buf)) {
            // asctime_r ends its text with a newline, which must not get into the comment.
            size_t len = strlen(buf);
            if (len && buf[len - 1] == '\n')
                buf[len - 1] = 0;
            snprintf(timeText, sizeof(timeText), "%s", buf);
        }
    }
    std::string text = std::string(timeText) + "/" + SkillName() + "/" + HostConfigstring(0);
    // At most 63 bytes are copied, so a zero always remains at the end. "Thu Jan  1 00:00:00
    // 1970/Medium/" takes 32 of them and leaves 31 for configstring 0.
    memcpy(comment, text.c_str(), text.size() < sizeof(comment) ? text.size() : sizeof(comment) - 1);
    SG_WriteChunk(SG_Id("COMM"), comment, sizeof(comment));

    char mapCommand[SG_MAPCMD_SIZE];
    memset(mapCommand, 0, sizeof(mapCommand));
    const char *map = sg_host.MapName ? sg_host.MapName() : nullptr;
    if (!map || !*map)
        map = Cvar_VariableString("mapname");
    snprintf(mapCommand, sizeof(mapCommand), "%s", map);

    uint8_t *shot = (uint8_t *)Z_Malloc(SG_THUMBNAIL_SIZE);
    // An entering save takes the picture from the map's raw file; otherwise a prepared picture
    // goes before a new capture, and a failed capture becomes all zeros.
    if (entering) {
        char raw[SG_PATH_MAX];
        snprintf(raw, sizeof(raw), "maps/%s.raw", mapCommand);
        FS_LoadExactFile(raw, shot, SG_THUMBNAIL_SIZE);
    } else if (sg_preparedSet) {
        memcpy(shot, sg_prepared, SG_THUMBNAIL_SIZE);
    } else if (sg_host.CaptureThumbnail && !sg_host.CaptureThumbnail(shot)) {
        memset(shot, 0, SG_THUMBNAIL_SIZE);
    }
    SG_WriteChunk(SG_Id("SHOT"), shot, SG_THUMBNAIL_SIZE);
    Z_Free(shot);
    SG_WriteChunk(SG_Id("MPCM"), mapCommand, sizeof(mapCommand));

    Cvar_GetInternal(SG_MODE_CVAR, "", CVAR_LATCH);
    // Set before the cvars are counted and written, so that the list holds the mode of this save.
    // SG_ProbeFile later reads the letter after the last space.
    Cvar_FullSet(SG_MODE_CVAR, SG_OwnModuleActive() ? "DRAVIK 1 B" : "DRAVIK 1 A", CVAR_LATCH);
    int count = 0;
    // Counted in a pass of its own, because CVCN stands before the entries. Both loops must use
    // the same flag test, or the count would not match the CVAR, VALU and FLGS triples.
    for (Cvar *v = Cvar_List(); v; v = v->next)
        if (v->flags & SG_SAVED_CVAR_FLAGS)
            count++;
    uint8_t word[4];
    PutWord(word, (uint32_t)count);
    SG_WriteChunk(SG_Id("CVCN"), word, 4);
    for (Cvar *v = Cvar_List(); v; v = v->next) {
        if (!(v->flags & SG_SAVED_CVAR_FLAGS))
            continue;
        // The length includes the closing zero, so "dv_savegame" makes a chunk of 12 bytes; the
        // probe relies on that.
        SG_WriteChunk(SG_Id("CVAR"), v->name, (int)strlen(v->name) + 1);
        SG_WriteChunk(SG_Id("VALU"), v->string, (int)strlen(v->string) + 1);
        PutWord(word, (uint32_t)v->flags);
        SG_WriteChunk(SG_Id("FLGS"), word, 4);
    }

    // The game's chunks go between the cvars and SPNM. They must not use the ids SPNM or FRNM, by
    // which EngineChunksInPlace finds their end.
    if (sg_host.WriteGame)
        sg_host.WriteGame(entering);
    int packages = SP_CountPackages(SG_SP_OWNER);
    PutWord(word, (uint32_t)packages);
    SG_WriteChunk(SG_Id("SPNM"), word, 4);
    for (int i = 0; i < packages; i++) {
        const char *name = SP_PackageName(SG_SP_OWNER, i);
        // A missing name is written as an empty one, so the number of SPID chunks still equals
        // SPNM.
        if (!name)
            name = "";
        SG_WriteChunk(SG_Id("SPID"), name, (int)strlen(name) + 1);
    }
    if (entering)
        return;

    PutWord(word, (uint32_t)(sg_host.GetFrame ? sg_host.GetFrame() : 0));
    SG_WriteChunk(SG_Id("FRNM"), word, 4);
    char *strings = (char *)Z_Malloc(SG_CS_TOTAL * SG_CS_CHARS);
    bool extra = false;
    for (int i = 0; i < SG_CS_TOTAL; i++) {
        // Each string gets a fixed slot and is cut to leave room for its zero; string i starts at
        // i * SG_CS_CHARS.
        snprintf(strings + i * SG_CS_CHARS, SG_CS_CHARS, "%s", HostConfigstring(i));
        if (i >= SG_CS_MAIN && strings[i * SG_CS_CHARS])
            extra = true;
    }
    // CFST is always written in full, while CFSX follows only when one of its strings is not
    // empty; readers must treat it as optional.
    SG_WriteChunk(SG_Id("CFST"), strings, SG_CS_MAIN * SG_CS_CHARS);
    if (extra)
        SG_WriteChunk(SG_Id("CFSX"), strings + SG_CS_MAIN * SG_CS_CHARS, (SG_CS_TOTAL - SG_CS_MAIN) * SG_CS_CHARS);
    Z_Free(strings);
    int portals[SG_PORTALS] = {};
    if (sg_host.GetPortals)
        sg_host.GetPortals(portals);
    else
        CM_GetAreaPortalStates(portals, SG_PORTALS);
    uint8_t portalBytes[SG_PORTALS * 4];
    for (int i = 0; i < SG_PORTALS; i++)
        PutWord(portalBytes + 4 * i, (uint32_t)portals[i]);
    SG_WriteChunk(SG_Id("PRTS"), portalBytes, sizeof(portalBytes));
    if (sg_host.WriteLevel)
        sg_host.WriteLevel();
}

// Writes into the scratch "current" and renames it over the target only when every byte was
// written, so a failed or test save leaves the previous save as it was.
int SG_SaveGame(const char *name, int entering)
{
    char scratch[SG_PATH_MAX], target[SG_PATH_MAX];
    SG_SavePath("current", scratch, sizeof(scratch));
    SG_SavePath(name, target, sizeof(target));
    remove(scratch);
    // Ends any load or save still holding the shared handle before it is reused.
    SG_CloseFile();
    FS_CreatePath(scratch);
    sg_file = fopen(scratch, "wb");
    if (!sg_file) {
        sg_preparedSet = 0;
        Com_Printf("Failed to create new savegame file current\n");
        Com_Printf("Failed to create savegame\n");
        return 0;
    }
    sg_writing = 1;
    SG_WriteSave(entering);
    // Used up by this save, so an old picture cannot end up in the next one.
    sg_preparedSet = 0;
    long size = ftell(sg_file);
    // ferror reports any write that failed during the save. When sv_testsave held back the chunks
    // and nothing else was written, the size is 0 and the target is not replaced.
    bool ok = !ferror(sg_file) && size > 0;
    // fclose stands first so that it runs even when ok is already false; the other way round the
    // handle would stay open.
    ok = (fclose(sg_file) == 0) && ok;
    sg_file = nullptr;
    sg_writing = 0;
    if (ok && rename(scratch, target) == 0) {
        // Counts completed saves only, after the rename.
        sg_saveCount++;
        return 1;
    }
    remove(scratch);
    Com_Printf("Failed to write savegame %s - the previous save is kept\n", name);
    return 0;
}

// ---------------------------------------------------------------- header, probe, check

int SG_ReadHeader(const char *name, char *comment, int size, uint8_t *thumbnail)
{
    // Has the same slash-separated shape as a real comment, so a caller can split it the same way.
    // It stays in place when the file is missing or its first chunk is wrong.
    if (comment && size > 0)
        snprintf(comment, (size_t)size, "%s", "Invalid/savegame/");
    char path[SG_PATH_MAX];
    SG_SavePath(name, path, sizeof(path));
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    int ok = 0;
    uint32_t id, len, sum, marker;
    if (ReadWord(f, &id) && ReadWord(f, &len) && ReadWord(f, &sum) && id == SG_Id("COMM") &&
        len == (uint32_t)SG_COMMENT_SIZE) {
        char text[SG_COMMENT_SIZE + 1];
        if (fread(text, 1, SG_COMMENT_SIZE, f) == (size_t)SG_COMMENT_SIZE) {
            text[SG_COMMENT_SIZE] = 0;
            if (comment && size > 0)
                snprintf(comment, (size_t)size, "%s", text);
            // Success depends on the comment alone; a missing or wrong SHOT chunk still returns 1.
            // Neither checksum is compared here.
            ok = 1;
            // Read for its four bytes, to bring the position to the SHOT header; the value is not
            // compared.
            ReadWord(f, &marker);
            if (thumbnail && ReadWord(f, &id) && ReadWord(f, &len) && ReadWord(f, &sum) && id == SG_Id("SHOT") &&
                len == (uint32_t)SG_THUMBNAIL_SIZE) {
                // A picture cut short is blanked as a whole, so no half-filled one is shown.
                if (fread(thumbnail, 1, SG_THUMBNAIL_SIZE, f) != (size_t)SG_THUMBNAIL_SIZE)
                    memset(thumbnail, 0, SG_THUMBNAIL_SIZE);
            }
        }
    }
    fclose(f);
    return ok;
}

// Tells which kind of save a file is by walking the chunk headers, without comparing checksums or
// markers. A mode value or a DVCN chunk answers at once; the FTSZ and LVLC ids count only when the
// walk ends without either.
int SG_ProbeFile(const char *path)
{
    FILE *f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        return SG_PROBE_UNUSABLE;
    int headers = 0;
    bool original = false, modeName = false;
    uint32_t id, len, sum;
    while (ReadWord(f, &id) && ReadWord(f, &len) && ReadWord(f, &sum) && len <= (uint32_t)SG_MAX_CHUNK) {
        int number = headers++;
        bool consumed = false;
        // Numbers start at 0, so this is the fourth chunk, after COMM, SHOT and MPCM. The 8 bytes
        // are its 4 of data and the 4 of the marker.
        if (number == 3 && id == SG_Id("CVCN") && len == 4) {
            uint8_t b[8];
            if (fread(b, 1, 8, f) != 8) {
                fclose(f);
                return SG_PROBE_UNUSABLE;
            }
            continue;
        }
        if (id == SG_Id("CVAR") && len == 12) {
            char name[12];
            uint32_t marker;
            if (fread(name, 1, 12, f) != 12 || !ReadWord(f, &marker))
                break;
            // Remembered for the VALU chunk that follows; another name of 12 bytes clears it
            // again.
            modeName = memcmp(name, "dv_savegame", 12) == 0;
            continue;
        }
        if (id == SG_Id("VALU") && modeName && len >= 1 && len <= (uint32_t)SG_PROBE_VALUE_MAX) {
            char value[SG_PROBE_VALUE_MAX + 1] = {};
            uint32_t marker;
            if (fread(value, 1, len, f) != len || !ReadWord(f, &marker))
                break;
            value[len - 1] = 0;
            modeName = false;
            if (!strncmp(value, "DRAVIK ", 7)) {
                const char *space = strrchr(value, ' ');
                fclose(f);
                // In "DRAVIK 1 B" the last space is followed by B. The prefix just compared ends
                // in a space, so strrchr always finds one.
                return space[1] == 'B' ? SG_PROBE_MODE_B : SG_PROBE_MODE_A;
            }
            continue;
        }
        if (id == SG_Id("DVCN")) {
            fclose(f);
            return SG_PROBE_MODE_B;
        }
        if (id == SG_Id("FTSZ") || id == SG_Id("LVLC"))
            original = true;
        // Steps over the data and the 4-byte marker to the next header.
        if (!consumed && fseek(f, (long)len + 4, SEEK_CUR) != 0)
            break;
    }
    fclose(f);
    if (headers < 4)
        return SG_PROBE_UNUSABLE;
    return original ? SG_PROBE_ORIGINAL_CHUNKS : SG_PROBE_NO_MODE;
}

// ---------------------------------------------------------------- whole-file check

namespace {
// What the order check needs of a chunk after its data is gone; word is 0 when the chunk holds
// fewer than four bytes.
struct ChunkSeen {
    uint32_t id, length, word;  // word: the first four data bytes, for the counts
};
}  // namespace

static void Reason(char *out, int size, const char *what, uint32_t id)
{
    char name[5];
    SG_ChunkIdString(id, name);
    snprintf(out, (size_t)size, "chunk %s %s", name, what);
}

// Walks every chunk: whole, within the size limit, checksum and marker right.
static bool WalkChunks(FILE *f, std::vector<ChunkSeen> &seen, char *reason, int size)
{
    std::vector<uint8_t> data;
    uint32_t id, len, sum, marker;
    for (;;) {
        uint8_t first;
        // One byte is tried and put back, to tell a file that ends between chunks from one that
        // ends inside an id.
        if (fread(&first, 1, 1, f) != 1)
            return true;  // the end falls on a chunk boundary
        ungetc(first, f);
        if (!ReadWord(f, &id)) {
            snprintf(reason, (size_t)size, "the file ends inside a chunk header");
            return false;
        }
        // A length over the limit is left to the next test, which reports damage; without that, it
        // would be called cut short.
        if (!ReadWord(f, &len) || !ReadWord(f, &sum) || (len <= (uint32_t)SG_MAX_CHUNK && (long)len > BytesLeft(f))) {
            Reason(reason, size, "is cut short", id);
            return false;
        }
        if (len > (uint32_t)SG_MAX_CHUNK) {
            Reason(reason, size, "is damaged", id);
            return false;
        }
        // The same vector serves each chunk, and the limit tested above bounds its size.
        data.resize(len);
        if ((len && fread(data.data(), 1, len, f) != len) || !ReadWord(f, &marker)) {
            Reason(reason, size, "is cut short", id);
            return false;
        }
        if (marker != SG_CHUNK_MARKER || Com_Md4Checksum(data.data(), len) != sum) {
            Reason(reason, size, "is damaged", id);
            return false;
        }
        seen.push_back({id, len, len >= 4 ? GetWord(data.data()) : 0});
    }
}

// The engine's own chunks stand where the load reads them, with the lengths it asks for.
static bool EngineChunksInPlace(const std::vector<ChunkSeen> &seen, char *reason, int size)
{
    size_t at = 0;
    // Checks the chunk at the cursor and moves past it; a negative length accepts any. On a
    // mismatch the reason names the chunk that was found, not the one wanted.
    auto expect = [&](uint32_t id, int length) {
        if (at >= seen.size()) {
            Reason(reason, size, "is missing", id);
            return false;
        }
        if (seen[at].id != id || (length >= 0 && seen[at].length != (uint32_t)length)) {
            Reason(reason, size, "is out of place", seen[at].id);
            return false;
        }
        at++;
        return true;
    };
    if (!expect(SG_Id("COMM"), SG_COMMENT_SIZE) || !expect(SG_Id("SHOT"), SG_THUMBNAIL_SIZE) ||
        !expect(SG_Id("MPCM"), SG_MAPCMD_SIZE) || !expect(SG_Id("CVCN"), 4))
        return false;
    uint32_t cvars = seen[at - 1].word;
    // Each cvar takes three chunks, so with 10 left a count above 3 cannot be true. Dividing
    // avoids the overflow that multiplying a damaged count by three could cause.
    if (cvars > (seen.size() - at) / 3) {
        Reason(reason, size, "is damaged", SG_Id("CVCN"));
        return false;
    }
    for (uint32_t i = 0; i < cvars; i++)
        if (!expect(SG_Id("CVAR"), -1) || !expect(SG_Id("VALU"), -1) || !expect(SG_Id("FLGS"), 4))
            return false;
    while (at < seen.size() && seen[at].id != SG_Id("SPNM") && seen[at].id != SG_Id("FRNM"))
        at++;  // the game's chunks
    if (at < seen.size() && seen[at].id == SG_Id("SPNM")) {
        if (!expect(SG_Id("SPNM"), 4))
            return false;
        uint32_t packages = seen[at - 1].word;
        if (packages > seen.size() - at) {
            Reason(reason, size, "is damaged", SG_Id("SPNM"));
            return false;
        }
        for (uint32_t i = 0; i < packages; i++)
            if (!expect(SG_Id("SPID"), -1))
                return false;
    }
    // An entering save ends before FRNM, so its absence is accepted. What follows PRTS belongs to
    // the level and is not checked here.
    if (at < seen.size() && seen[at].id == SG_Id("FRNM")) {
        if (!expect(SG_Id("FRNM"), 4) || !expect(SG_Id("CFST"), SG_CS_MAIN * SG_CS_CHARS))
            return false;
        if (at < seen.size() && seen[at].id == SG_Id("CFSX") &&
            !expect(SG_Id("CFSX"), (SG_CS_TOTAL - SG_CS_MAIN) * SG_CS_CHARS))
            return false;
        if (!expect(SG_Id("PRTS"), SG_PORTALS * 4))
            return false;
    }
    return true;
}

int SG_CheckFile(const char *path, char *reason, int size)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        snprintf(reason, (size_t)size, "the file does not open");
        return 0;
    }
    std::vector<ChunkSeen> seen;
    // The order is looked at only after the walk found every chunk whole; reason is filled by
    // whichever check fails first and is not touched on success.
    bool whole = WalkChunks(f, seen, reason, size) && EngineChunksInPlace(seen, reason, size);
    fclose(f);
    return whole;
}

int SG_ProbeSave(const char *name)
{
    char path[SG_PATH_MAX];
    SG_SavePath(name, path, sizeof(path));
    return SG_ProbeFile(path);
}

void SG_Check_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: dv_savecheck <name or path>\n");
        return;
    }
    const char *arg = Cmd_Argv(1);
    char path[SG_PATH_MAX];
    // A slash, backslash or colon marks the argument as a path; anything else is taken as a save's
    // name.
    if (strpbrk(arg, "/\\:"))
        snprintf(path, 256, "%s", arg);
    else
        SG_SavePath(arg, path, sizeof(path));
    FILE *f = fopen(path, "rb");
    if (!f) {
        Com_Printf("dv_savecheck: can't open %s\n", path);
        return;
    }
    int chunks = 0, bad = 0;
    long total = 0;
    uint32_t id, len, sum;
    while (ReadWord(f, &id)) {
        char name[5];
        SG_ChunkIdString(id, name);
        uint8_t *data = nullptr;
        // Without a usable length the next chunk cannot be found, so the walk ends. A wrong marker
        // or checksum further down is counted and the walk goes on.
        if (!ReadWord(f, &len) || !ReadWord(f, &sum) || len > (uint32_t)SG_MAX_CHUNK || (long)len > BytesLeft(f)) {
            bad++;
            break;
        }
        data = (uint8_t *)Z_Malloc((int)len + 1);
        if (len && fread(data, 1, len, f) != len) {
            Z_Free(data);
            bad++;
            break;
        }
        uint32_t marker = 0;
        if (!ReadWord(f, &marker) || marker != SG_CHUNK_MARKER) {
            Com_Printf("chunk %i %s: bad %s\n", chunks, name, "marker");
            bad++;
        } else if (Com_Md4Checksum(data, len) != sum) {
            Com_Printf("chunk %i %s: bad %s\n", chunks, name, "checksum");
            bad++;
        }
        if (id == SG_Id("COMM") || id == SG_Id("MPCM") || id == SG_Id("SPID"))
            Com_Printf("%s \"%s\"\n", name, (const char *)data);
        Z_Free(data);
        // The 16 bytes are the header and the marker: a COMM chunk of 64 bytes counts as 80. A
        // chunk that ended the walk adds to bad but not to these totals.
        total += (long)len + 16;
        chunks++;
    }
    fclose(f);
    Com_Printf("%s: %i chunks, %li bytes, %i bad\n", path, chunks, total, bad);
}
