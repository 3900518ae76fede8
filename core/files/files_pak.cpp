// Pak archives: reading their directories, canonical names and the name hash.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/common.h"
#include "core/files/files_local.h"
#include "core/platform/sys.h"
#include "core/zone.h"

// Idle pak streams of every archive, least recently used first.
struct IdleStream {
    // Not owned: FS_FreePackFile drops these records before it frees the pack.
    PackFile *pack;
    FILE *f;
};
// The list owns its streams, and a pack's poolCount must equal its number of records here, so both
// change together.
static std::vector<IdleStream> fs_idle;

// Fills key in upper case and cleaned in the original case, cut at the same place. Both buffers
// must hold size bytes. "c:\game\base\maps\a.bsp" gives cut 13, so key is "MAPS/A.BSP" and cleaned
// "maps\a.bsp" with its slash turned forward.
void FS_CanonicalPath(const char *source, char *key, char *cleaned, int size)
{
    if (size <= 0)
        return;
    int n = 0;
    for (; source[n] && n < size - 1; n++) {
        char c = source[n] == '\\' ? '/' : source[n];
        cleaned[n] = c;
        key[n] = (char)toupper((unsigned char)c);
    }
    while (n > 0 && (cleaned[n - 1] == ' ' || cleaned[n - 1] == '\t'))
        n--;
    cleaned[n] = key[n] = 0;

    int cut = 0;
    if (const char *b = strstr(key, "/BASE/"))
        cut = (int)(b - key) + 6;
    // Searched from the earlier cut onward; adding 1 drops only the leading slash, so "MARROW/"
    // stays in the name.
    if (const char *m = strstr(key + cut, "/MARROW/"))
        cut = (int)(m - key) + 1;
    if (cut) {
        // The regions overlap, hence memmove; the extra 1 carries the terminator along.
        memmove(key, key + cut, n - cut + 1);
        memmove(cleaned, cleaned + cut, n - cut + 1);
    }
}

static uint32_t PakHash(const char *key)
{
    uint32_t h = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++)
        h = h * 31 + *p;
    // The mask reaches every bucket only if PAK_HASH_SIZE is a power of two.
    return h & (PAK_HASH_SIZE - 1);
}

// Follows one bucket's chain by index until -1. The compare is exact, so key.text must already be
// canonical; of duplicate names, the earliest in the archive's directory wins.
int FS_FindInPackKey(const PackFile *pack, const FsKey &key)
{
    for (int i = pack->hash[key.pakHash]; i >= 0; i = pack->entries[i].hashNext)
        if (!strcmp(pack->entries[i].canonical, key.text))
            return i;
    return -1;
}

int FS_FindInPack(const PackFile *pack, const char *key)
{
    return FS_FindInPackKey(pack, FsKey{key, PakHash(key), 0});
}

static int32_t ReadLE32(const unsigned char *p)
{
    // Built bytewise, so host byte order and alignment don't matter: 00 01 00 00 gives 256.
    // Unsigned shifts keep the top byte from overflowing.
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// Stores entry raw as the next entry of pack unless its span lies outside the archive.
static void AddEntry(PackFile *pack, const unsigned char *raw, long archiveSize, int32_t *tails)
{
    char name[PAK_NAME_LEN + 1];
    memcpy(name, raw, PAK_NAME_LEN);
    // A name may fill its whole field without a terminator.
    name[PAK_NAME_LEN] = 0;
    int32_t pos = ReadLE32(raw + 56), len = ReadLE32(raw + 60);
    // The sum is widened first, since pos 2147483647 plus len 1 would overflow 32 bits. A skipped
    // entry takes no slot.
    if (pos < 0 || len < 0 || (int64_t)pos + len > archiveSize) {
        FS_DPrintf("Skipping damaged entry %s in %s\n", name, pack->path);
        return;
    }
    char key[PAK_NAME_LEN + 1], cleaned[PAK_NAME_LEN + 1];
    FS_CanonicalPath(name, key, cleaned, sizeof(key));
    PackEntry *e = &pack->entries[pack->numfiles];
    FS_CopyString(e->canonical, key, PAK_NAME_LEN);
    FS_CopyString(e->name, name, PAK_NAME_LEN);
    e->filepos = pos;
    e->filelen = len;
    e->hashNext = -1;
    uint32_t h = PakHash(e->canonical);  // the stored key: the cut one is what lookups meet
    // Appending at the tail keeps directory order within a bucket, which lets the first duplicate
    // win.
    if (tails[h] < 0)
        pack->hash[h] = pack->numfiles;
    else
        pack->entries[tails[h]].hashNext = pack->numfiles;
    tails[h] = pack->numfiles++;
}

// Reads only the directory and closes the file; data is read later through FS_PakStream. Returns
// null on failure, else a pack to be released with FS_FreePackFile.
PackFile *FS_LoadPackFile(const char *path)
{
    if (strlen(path) >= sizeof(PackFile::path)) {
        FS_DPrintf("Skipping %s: path too long\n", path);  // every read reopens it by that path
        return nullptr;
    }
    FILE *f = FS_OpenRead(path, true);
    if (!f)
        return nullptr;
    unsigned char header[PAK_HEADER_SIZE] = {};
    long archiveSize = FS_StreamLength(f);
    int32_t dirofs = 0, dirlen = 0;
    if (fread(header, 1, sizeof(header), f) == sizeof(header)) {
        dirofs = ReadLE32(header + 4);
        dirlen = ReadLE32(header + 8);
    }
    int count = dirlen / PAK_DIR_ENTRY_SIZE;
    // These checks must precede the allocation and seek, which use count and dirofs unchecked.
    if (archiveSize < PAK_HEADER_SIZE || ReadLE32(header) != PAK_MAGIC || dirofs < 0 || dirlen < 0 ||
        count > PAK_MAX_FILES) {
        fclose(f);
        return nullptr;
    }
    unsigned char *dir = (unsigned char *)Z_MallocInternal(count * PAK_DIR_ENTRY_SIZE + 1);
    bool ok = fseek(f, dirofs, SEEK_SET) == 0 &&
              fread(dir, PAK_DIR_ENTRY_SIZE, count, f) == (size_t)count;
    fclose(f);
    if (!ok) {
        Z_FreeInternal(dir);
        return nullptr;
    }
    // numfiles and poolCount are not set below, so this relies on zeroed memory.
    PackFile *pack = (PackFile *)Z_MallocInternal(sizeof(PackFile));
    FS_CopyString(pack->path, path, sizeof(pack->path));
    struct stat st;
    char real[SYS_PATH_MAX];
    if (stat(path, &st) != 0 && FS_ResolveCase(path, real, sizeof(real)) && strlen(real) < sizeof(pack->path))
        FS_CopyString(pack->path, real, sizeof(pack->path));  // reopened by its name on disk
    pack->entries = (PackEntry *)Z_MallocInternal(sizeof(PackEntry) * (count ? count : 1));
    // Last entry index of each bucket, needed only while the chains are built.
    int32_t *tails = (int32_t *)Z_MallocInternal(sizeof(int32_t) * PAK_HASH_SIZE);
    for (int i = 0; i < PAK_HASH_SIZE; i++)
        pack->hash[i] = tails[i] = -1;
    for (int i = 0; i < count; i++)
        AddEntry(pack, dir + i * PAK_DIR_ENTRY_SIZE, archiveSize, tails);
    Z_FreeInternal(tails);
    Z_FreeInternal(dir);
    FS_DPrintf("Added packfile %s (%i files)\n", path, pack->numfiles);
    return pack;
}

// Accepts null. Streams currently handed out are not tracked here, so they must come back first:
// returning one later would touch the freed pack.
void FS_FreePackFile(PackFile *pack)
{
    if (!pack)
        return;
    if (pack->file)
        fclose(pack->file);
    for (size_t i = 0; i < fs_idle.size();) {
        if (fs_idle[i].pack != pack) {
            i++;
            continue;
        }
        fclose(fs_idle[i].f);
        // The next record slides into slot i, so i stays put.
        fs_idle.erase(fs_idle.begin() + (long)i);
    }
    Z_FreeInternal(pack->entries);
    Z_FreeInternal(pack);
}

static void CloseOldestIdle(void)
{
    // Needs a non-empty list; the count drops while the record can still be read.
    fs_idle.front().pack->poolCount--;
    fclose(fs_idle.front().f);
    fs_idle.erase(fs_idle.begin());
}

// Takes this pack's most recently returned stream, searching from the back. The caller holds it
// until FS_PakReturnStream and must seek, because it is not rewound.
FILE *FS_PakStream(PackFile *pack)
{
    for (size_t i = fs_idle.size(); i-- > 0;) {
        if (fs_idle[i].pack != pack)
            continue;
        FILE *f = fs_idle[i].f;
        fs_idle.erase(fs_idle.begin() + (long)i);
        pack->poolCount--;
        return f;
    }
    FILE *f = FS_OpenRead(pack->path);
    while (!f && (errno == EMFILE || errno == ENFILE) && !fs_idle.empty()) {
        CloseOldestIdle();  // descriptors ran short: the least recently used stream gives way
        f = FS_OpenRead(pack->path);
    }
    if (!f)
        Com_Printf("Couldn't reopen %s\n", pack->path);  // vanished or renamed while running
    return f;
}

void FS_PakReturnStream(PackFile *pack, FILE *f)
{
    // This pack already has its full share of idle streams.
    if (pack->poolCount >= PAK_POOL_SIZE) {
        fclose(f);
        return;
    }
    fs_idle.push_back(IdleStream{pack, f});
    pack->poolCount++;
    // One return adds one stream, so closing one restores the limit shared by all archives.
    if ((int)fs_idle.size() > PAK_IDLE_MAX)
        CloseOldestIdle();
}

int FS_IdlePakStreams(void)
{
    return (int)fs_idle.size();
}
