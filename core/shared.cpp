// Random generators, byte order, string lists, heap helpers and the engine's file opener.
#include "core/shared.h"
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// ---------------------------------------------------------------- the engine's generator

static const int RAND_TABLE_BITS = 21;
// A power of two, so masking with RAND_TABLE_SIZE - 1 wraps the index.
static const uint32_t RAND_TABLE_SIZE = 1u << RAND_TABLE_BITS;  // 16 MB of 64-bit words
static const uint32_t RAND_WARMUP = 256;

// State shared by the generator: the congruential value, the carry of the table recurrence and the
// last table slot used. Com_InitRand sets it and Rand_Step advances it, so each extra draw shifts
// the numbers later callers get.
static uint64_t rand_lcg;
static uint64_t rand_carry;
static uint32_t rand_index;
static uint64_t rand_table[RAND_TABLE_SIZE];

static uint64_t Rand_Congruential(void)
{
    // Unsigned 64-bit wrap-around is the modulus here. Starting from 0, the first value is 13579.
    rand_lcg = rand_lcg * 6906969069ull + 13579ull;
    return rand_lcg;
}

// Adds a multiply-with-carry table value to a congruential one. The table part computes x * (2^28
// - 1) + carry as a shift and a subtraction, keeping the low 64 bits in the slot and the high part
// in rand_carry.
static uint64_t Rand_Step(void)
{
    uint64_t c = Rand_Congruential();
    // The index moves before it is used, so the first step after Com_InitRand reads slot 1 and
    // slot 0 is reached after the wrap.
    rand_index = (rand_index + 1) & (RAND_TABLE_SIZE - 1);
    uint64_t x = rand_table[rand_index];
    // The shift leaves 28 zero bits and the carry stays below 2^28, so this sum cannot overflow.
    uint64_t t = (x << 28) + rand_carry;
    // t < x means that the subtraction below borrows from the high part, so the carry gives up
    // one.
    rand_carry = (x >> 36) - (t < x ? 1 : 0);
    rand_table[rand_index] = t - x;
    return rand_table[rand_index] + c;
}

// Resetting the three state values before the fill is what makes the sequence repeat. The table is
// filled from the congruential generator alone, which then runs on from there in Rand_Step.
void Com_InitRand(void)
{
    rand_lcg = 0;
    rand_carry = 0;
    rand_index = 0;
    for (uint32_t i = 0; i < RAND_TABLE_SIZE; i++)
        rand_table[i] = Rand_Congruential();
    // These results are dropped. 256 steps rework slots 1 to 256; the other slots keep their fill
    // values until the index reaches them.
    for (uint32_t i = 0; i < RAND_WARMUP; i++)
        Rand_Step();
}

int Com_Rand15(void)
{
    // Keeps the low 32 bits of the step and folds negatives to positive, so the result spans 0 to
    // 2^31 - 1 rather than 15 bits. Callers mask it themselves.
    int32_t r = (int32_t)(uint32_t)Rand_Step();
    // abs(INT_MIN) does not exist; its low 31 bits are zero, so 0 keeps what callers take
    if (r == INT32_MIN)
        return 0;
    return r < 0 ? -r : r;
}

float Com_RandomUnit(void)
{
    // Dividing by 32767, the largest masked value, makes both ends reachable: 0 gives 0 and 32767
    // gives 1.
    return (float)(Com_Rand15() & 0x7FFF) / 32767.0f;
}

float Com_RandomSigned(void)
{
    // 0 maps to -1 and 32767 to 1. Zero itself is not hit: 16383 falls just below it and 16384
    // just above.
    return (float)(Com_Rand15() & 0x7FFF) * 2.0f / 32767.0f - 1.0f;
}

// ---------------------------------------------------------------- flrand / irand

static uint32_t small_seed;

// The same seed replays the same flrand and irand results, as both draw from this one state.
// Without a call the seed starts at 0.
void Com_SeedRandom(unsigned seed)
{
    small_seed = seed;
}

static int32_t Small_Next(void)
{
    // The multiplication wraps at 32 bits. Only the top 15 bits are handed out, giving 0 to 32767;
    // from seed 0 the state becomes 2531011 and the result is 19.
    small_seed = small_seed * 214013u + 2531011u;
    return (int32_t)(small_seed >> 17);
}

extern "C" float flrand(float low, float high)
{
    float r = (float)Small_Next();
    // The divisor is 32768, one more than the largest draw, so flrand(0, 1) tops out at about
    // 0.99997.
    return r * (high - low) * (1.0f / 32768.0f) + low;
}

extern "C" int irand(int low, int high)
{
    // 64-bit product: the 32-bit one overflows for ranges wider than 65536
    int64_t span = (int64_t)high - (int64_t)low + 1;
    // For irand(1, 6) the span is 6: a draw of 32767 gives 196602 >> 15 = 5 and so 6, while a draw
    // of 19 gives 0 and so 1.
    int64_t r = Small_Next();
    return (int)((int64_t)low + ((span * r) >> 15));
}

// ---------------------------------------------------------------- byte order

static short ShortSwap(short v)
{
    // Going through unsigned keeps the right shift from dragging in sign bits: 0x1234 becomes
    // 0x3412.
    uint16_t u = (uint16_t)v;
    return (short)(uint16_t)((u >> 8) | (u << 8));
}

static int LongSwap(int v)
{
    uint32_t u = (uint32_t)v;
    // Each term moves one byte to its mirrored place, so 0x11223344 becomes 0x44332211.
    return (int)((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}

static float FloatSwap(float v)
{
    int i;
    // memcpy moves the bit pattern without converting the number and without the aliasing trouble
    // of a pointer cast.
    memcpy(&i, &v, sizeof(i));
    i = LongSwap(i);
    memcpy(&v, &i, sizeof(v));
    return v;
}

static short ShortNoSwap(short v) { return v; }
static int LongNoSwap(int v) { return v; }
static float FloatNoSwap(float v) { return v; }

// Has to be constexpr: the constinit hooks below need an initialiser the compiler can evaluate.
static constexpr bool HostIsLittle(void)
{
    return std::endian::native == std::endian::little;
}

using ShortFn = short (*)(short);
using LongFn = int (*)(int);
using FloatFn = float (*)(float);

// Chosen for the host at compile time (constant-initialised), so code that runs before
// Swap_Init, static initialisers included, reads correctly.
static constinit ShortFn hook_little_short = HostIsLittle() ? ShortNoSwap : ShortSwap;
static constinit ShortFn hook_big_short = HostIsLittle() ? ShortSwap : ShortNoSwap;
static constinit LongFn hook_little_long = HostIsLittle() ? LongNoSwap : LongSwap;
static constinit LongFn hook_big_long = HostIsLittle() ? LongSwap : LongNoSwap;
static constinit FloatFn hook_little_float = HostIsLittle() ? FloatNoSwap : FloatSwap;
static constinit FloatFn hook_big_float = HostIsLittle() ? FloatSwap : FloatNoSwap;

// Installs the same functions the static initialisers chose, so calling it late or repeatedly
// changes no conversion and just prints the order again.
void Swap_Init(void)
{
    if (HostIsLittle()) {
        hook_little_short = ShortNoSwap;
        hook_little_long = LongNoSwap;
        hook_little_float = FloatNoSwap;
        hook_big_short = ShortSwap;
        hook_big_long = LongSwap;
        hook_big_float = FloatSwap;
        Com_Printf("Byte ordering: little endian\n\n");
    } else {
        hook_little_short = ShortSwap;
        hook_little_long = LongSwap;
        hook_little_float = FloatSwap;
        hook_big_short = ShortNoSwap;
        hook_big_long = LongNoSwap;
        hook_big_float = FloatNoSwap;
        Com_Printf("Byte ordering: big endian\n\n");
    }
}

short LittleShort(short v) { return hook_little_short(v); }
int LittleLong(int v) { return hook_little_long(v); }
float LittleFloat(float v) { return hook_little_float(v); }
short BigShort(short v) { return hook_big_short(v); }
int BigLong(int v) { return hook_big_long(v); }
float BigFloat(float v) { return hook_big_float(v); }

// ---------------------------------------------------------------- heap helpers

int Com_NextPow2Above(int n)
{
    // Must come before the test for negatives, which would turn -1 into 0.
    if (n == -1)
        return 1;
    if (n < 0 || n >= (1 << 30))  // 2^31 does not fit the result
        return 0;
    int p = 1;
    // Strictly above n, so 4 gives 8 and 5 gives 8 as well. With n below 2^30, p stops at 2^30 at
    // the latest and the shift cannot overflow.
    while (p <= n)
        p <<= 1;
    return p;
}

void *Com_ReallocZero(void *block, size_t oldsize, size_t newsize)
{
    // realloc of 0 bytes may free the block; keep it alive as the contract promises
    void *grown = realloc(block, newsize ? newsize : 1);
    // The old block still belongs to the caller here, so the caller must not overwrite its pointer
    // before checking for null.
    if (!grown)
        return nullptr;
    // oldsize has to be the true old size: the bytes before it are kept as they are. When
    // shrinking there is no tail to clear.
    if (newsize > oldsize)
        memset(static_cast<char *>(grown) + oldsize, 0, newsize - oldsize);
    return grown;
}

// ---------------------------------------------------------------- string lists

void StringList_Init(StringList *list, int capacity)
{
    // Whatever the list held is overwritten, not freed, so a list in use must go through
    // StringList_Free first.
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
    if (capacity <= 0)
        return;
    // One slot more than the capacity holds the closing null. If the allocation fails, the
    // capacity stays 0 and StringList_Add tries again later.
    list->items = static_cast<char **>(calloc((size_t)capacity + 1, sizeof(char *)));
    if (list->items)
        list->capacity = capacity;
}

bool StringList_Add(StringList *list, const char *text)
{
    if (!text)
        return false;
    if (list->count >= list->capacity || !list->items) {
        // The capacity grows from 0 to 1, 2, 4, 8 and so on; a list started with 5 goes to 8.
        int grown = Com_NextPow2Above(list->capacity);
        // At a capacity of 2^30 the helper returns 0, and the list refuses to grow.
        if (grown <= list->capacity)
            return false;
        // The old size includes the slot for the closing null. It is 0 without a block, so that
        // the whole new array is zeroed.
        size_t oldbytes = list->items ? ((size_t)list->capacity + 1) * sizeof(char *) : 0;
        void *items = Com_ReallocZero(list->items, oldbytes, ((size_t)grown + 1) * sizeof(char *));
        if (!items)
            return false;
        // Stored only after success, so a failed growth leaves the list as it was.
        list->items = static_cast<char **>(items);
        list->capacity = grown;
    }
    char *copy = strdup(text);
    // The array may already have grown, but count and the stored texts are untouched.
    if (!copy)
        return false;
    list->items[list->count++] = copy;
    // This slot exists even when the list is full, thanks to the extra one allocated.
    list->items[list->count] = nullptr;
    return true;
}

int StringList_Find(const StringList *list, int (*compare)(const char *, const char *), const char *key)
{
    if (!compare)
        compare = strcmp;
    for (int i = 0; i < list->count; i++)
        if (compare(list->items[i], key) == 0)
            return i;
    // Not found is reported as count, not -1, so callers compare the result with list->count.
    return list->count;
}

void StringList_Free(StringList *list)
{
    for (int i = 0; i < list->count; i++)
        free(list->items[i]);
    free(list->items);
    // Clearing the fields makes a second call harmless and lets the list be filled again.
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

// ---------------------------------------------------------------- file opener

static const int FOPEN_MAX_PATH_UNITS = 255;  // 256 wide characters with the terminator
static const int FOPEN_MAX_MODE_UNITS = 15;   // 16 with the terminator

static FOpenWriteHook fopen_write_hook;

static FOpenFolderResolver fopen_folder_resolver;

void Sys_SetFOpenFolderResolver(FOpenFolderResolver resolver)
{
    fopen_folder_resolver = resolver;
}

// The path with its folder as it is spelled on disk, when only the case differs.
static bool WritePathOnDisk(const char *path, std::string *out)
{
    // Only the folder is looked up. With "save/a.cfg" and a folder "SAVE" on disk the result is
    // "SAVE/a.cfg", the file name keeping its own case.
    const char *slash = strrchr(path, '/');
    if (!fopen_folder_resolver || !slash || slash == path)
        return false;
    std::string folder(path, slash);
    char real[1024];
    // An identical spelling counts as no result, since using it would change nothing.
    if (!fopen_folder_resolver(folder.c_str(), real, sizeof(real)) || folder == real)
        return false;
    *out = std::string(real) + slash;
    return true;
}

void Sys_SetFOpenWriteHook(FOpenWriteHook hook)
{
    fopen_write_hook = hook;
}

// The number of UTF-16 units the text converts to, or -1 when it is not valid UTF-8.
static int Utf8WideLength(const char *text)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    int units = 0;
    while (*p) {
        unsigned c = *p;
        int extra;
        uint32_t cp;
        if (c < 0x80) { extra = 0; cp = c; }
        else if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return -1;
        p++;
        for (int i = 0; i < extra; i++, p++) {
            // The terminator is not a continuation byte, so a sequence cut short at the end
            // returns here instead of being read past.
            if ((*p & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (*p & 0x3F);
        }
        // Smallest code point allowed for each number of extra bytes: the bytes C0 80 decode to 0,
        // below 0x80, and are refused.
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;  // overlong forms and surrogates do not convert
        // Code points from 0x10000 up need a surrogate pair, so a four-byte character counts as
        // two units.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

FILE *Sys_FOpen(const char *path, const char *mode)
{
    if (!path || !mode)
        return nullptr;
    // The limits count UTF-16 units, not bytes, so a path of 200 two-byte characters passes
    // although it is 400 bytes long.
    int pathunits = Utf8WideLength(path);
    int modeunits = Utf8WideLength(mode);
    if (pathunits < 0 || pathunits > FOPEN_MAX_PATH_UNITS || modeunits < 0 || modeunits > FOPEN_MAX_MODE_UNITS)
        return nullptr;

    bool writing = strchr(mode, 'w') || strchr(mode, 'a');
    // Declared out here because path may point into it until the end of the function.
    std::string moved;
    struct stat st;
    int err = stat(path, &st) == 0 ? 0 : errno;
    if (!err) {
        if (!S_ISREG(st.st_mode))
            return nullptr;  // directories and devices are not files to read or write
    } else if (err == ENOENT || err == ENOTDIR) {
        // A file written into a folder that exists under another case goes there: the
        // game's data does not care about case.
        if (writing && WritePathOnDisk(path, &moved)) {
            path = moved.c_str();
            // The corrected path names a different place on disk, so the file type has to be
            // checked again.
            if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
                return nullptr;
        } else if (err == ENOTDIR) {
            // A parent in the path is not a folder and no respelled one was found.
            return nullptr;
        }
    } else {
        return nullptr;
    }

    FILE *f = fopen(path, mode);
    // The hook runs after a successful open and gets the corrected path, so its receiver sees
    // where the file really is.
    if (f && fopen_write_hook && (strchr(mode, 'w') || strchr(mode, 'a')))
        fopen_write_hook(path);
    return f;
}
