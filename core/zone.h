// Zone memory: tagged engine allocations on one chain, freed one by one or by tag.
#pragma once
#include <cstddef>
#include <cstdint>

static const int Z_MAGIC = 0x1d1d;
static const int Z_TAG_ENGINE = 0;  // tag of every engine allocation

void Z_Init(void);
void *Z_TagMalloc(size_t size, int tag);     // zero-filled; fatal on a bad size or no memory
void *Z_MallocInternal(size_t size);         // tag 0
void Z_FreeInternal(void *ptr);              // null ignored; fatal on a pointer that is no live block
void Z_FreeTags(int tag);                    // frees every block of the tag's low 16 bits
void *Z_TagRealloc(void *ptr, size_t size);  // keeps the contents, zero-fills growth, retags to 0
size_t Z_BlockSize(const void *ptr);         // user size of a live block, else 0
char *CopyString(const char *text);          // tag-0 zone copy
void Z_Stats_f(void);                        // "z_stats"

// Live blocks and their bytes (headers included).
int Z_BlockCount(void);
size_t Z_ByteCount(void);

// The module-facing entries that the engine exports by name.
extern "C" {
void *Z_Malloc(int size);  // tag 0, zeroed; size 0 is treated as 1
void Z_Free(void *ptr);
void Z_Touch(void *ptr);   // checks that the block is live
}
