// Zone memory: every engine block carries a header with a magic and a tag on one chain.
#include "core/zone.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "core/common.h"

// Sized so that the user bytes keep the allocator's alignment.
struct alignas(2 * sizeof(void *)) ZoneHeader {
    ZoneHeader *prev;  // towards the head
    ZoneHeader *next;  // towards the oldest block
    size_t size;       // user bytes plus this header
    int16_t magic;     // Z_MAGIC while live, 0 once freed
    int16_t tag;
};

static const size_t Z_MAX_SIZE = 0xFFFFFFF0u;

static ZoneHeader z_chain = {&z_chain, &z_chain, 0, 0, 0};
static int z_count;
static size_t z_bytes;
// The live headers: a freed or foreign pointer is recognised without reading memory
// that is not ours (the header of a freed block, or the bytes before a foreign one).
static std::unordered_set<const ZoneHeader *> *z_live;

static std::unordered_set<const ZoneHeader *> &LiveSet()
{
    if (!z_live)
        z_live = new std::unordered_set<const ZoneHeader *>;  // lives for the whole run
    return *z_live;
}

static ZoneHeader *HeaderOf(const void *ptr)
{
    return (ZoneHeader *)((const byte *)ptr - sizeof(ZoneHeader));
}

// The header of a live block, or null for a freed, foreign or overwritten one.
static ZoneHeader *LiveHeader(const void *ptr)
{
    ZoneHeader *z = HeaderOf(ptr);
    if (!LiveSet().count(z) || z->magic != Z_MAGIC)
        return nullptr;
    return z;
}

static void Link(ZoneHeader *z)
{
    z->next = z_chain.next;
    z->prev = &z_chain;
    z_chain.next->prev = z;
    z_chain.next = z;
    LiveSet().insert(z);
}

static void Unlink(ZoneHeader *z)
{
    z->prev->next = z->next;
    z->next->prev = z->prev;
    LiveSet().erase(z);
}

void Z_Init(void)
{
    z_chain.next = z_chain.prev = &z_chain;
    z_count = 0;
    z_bytes = 0;
    LiveSet().clear();
}

void *Z_TagMalloc(size_t size, int tag)
{
    if (size == 0 || size >= Z_MAX_SIZE)
        Com_Error(ERR_FATAL, "%s: bad allocation size: %zu", "Z_TagMalloc", size);
    size_t total = size + sizeof(ZoneHeader);
    ZoneHeader *z = (ZoneHeader *)calloc(1, total);
    if (!z)
        Com_Error(ERR_FATAL, "%s: failed to allocate %zu bytes", "Z_TagMalloc", total);
    z_count++;
    z_bytes += total;
    z->magic = Z_MAGIC;
    z->tag = (int16_t)tag;
    z->size = total;
    Link(z);
    return z + 1;
}

void *Z_MallocInternal(size_t size)
{
    return Z_TagMalloc(size, Z_TAG_ENGINE);
}

static void FreeBlock(ZoneHeader *z)
{
    Unlink(z);
    z_count--;
    z_bytes -= z->size;
    z->magic = 0;
    free(z);
}

void Z_FreeInternal(void *ptr)
{
    if (!ptr)
        return;
    ZoneHeader *z = LiveHeader(ptr);
    if (!z)
        Com_Error(ERR_FATAL, "%s: not a valid memory block: %p", "Z_Free", ptr);
    FreeBlock(z);
}

void Z_FreeTags(int tag)
{
    for (ZoneHeader *z = z_chain.next, *next; z != &z_chain; z = next) {
        next = z->next;
        if ((uint16_t)z->tag != (uint16_t)tag)
            continue;
        if (z->magic != Z_MAGIC)
            Com_Error(ERR_FATAL, "%s: not a valid memory block: %p", "Z_Free", (void *)(z + 1));
        FreeBlock(z);
    }
}

void *Z_TagRealloc(void *ptr, size_t size)
{
    if (size == 0 || size >= Z_MAX_SIZE)
        Com_Error(ERR_FATAL, "%s: bad allocation size: %zu", "Z_TagRealloc", size);
    if (!ptr)
        return Z_TagMalloc(size, Z_TAG_ENGINE);
    ZoneHeader *z = LiveHeader(ptr);
    if (!z)
        Com_Error(ERR_FATAL, "%s: not a valid memory block: %p", "Z_TagRealloc", ptr);
    size_t old_total = z->size;
    size_t total = size + sizeof(ZoneHeader);
    LiveSet().erase(z);
    ZoneHeader *nz = (ZoneHeader *)realloc(z, total);
    if (!nz) {
        LiveSet().insert(z);  // the old block is still intact
        Com_Error(ERR_FATAL, "%s: failed to allocate %zu bytes", "Z_TagRealloc", total);
    }
    if (total > old_total)
        memset((byte *)nz + old_total, 0, total - old_total);
    z_bytes = z_bytes - old_total + total;
    nz->size = total;
    nz->tag = Z_TAG_ENGINE;
    nz->prev->next = nz;
    nz->next->prev = nz;
    LiveSet().insert(nz);
    return nz + 1;
}

size_t Z_BlockSize(const void *ptr)
{
    if (!ptr)
        return 0;
    ZoneHeader *z = LiveHeader(ptr);
    return z ? z->size - sizeof(ZoneHeader) : 0;
}

char *CopyString(const char *text)
{
    size_t len = strlen(text) + 1;
    char *out = (char *)Z_MallocInternal(len);
    memcpy(out, text, len);
    return out;
}

void Z_Stats_f(void)
{
    Com_Printf("%zu bytes in %d blocks\n", z_bytes, z_count);
}

int Z_BlockCount(void) { return z_count; }
size_t Z_ByteCount(void) { return z_bytes; }

void *Z_Malloc(int size)
{
    if (size < 0)
        Com_Error(ERR_FATAL, "Z_Malloc: failed on allocation of %i bytes", size + (int)sizeof(ZoneHeader));
    return Z_MallocInternal(size ? (size_t)size : 1);
}

void Z_Free(void *ptr)
{
    if (!ptr)
        return;
    if (!LiveHeader(ptr))
        Com_Error(ERR_FATAL, "Z_Free: bad magic");
    Z_FreeInternal(ptr);
}

void Z_Touch(void *ptr)
{
    if (ptr && !LiveHeader(ptr))
        Com_Error(ERR_FATAL, "Z_Touch: bad magic");
}
