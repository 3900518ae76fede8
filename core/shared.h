// Small services every part of the engine uses: random numbers, vector and angle maths,
// byte order, the tokenizer, info strings, string helpers, string lists and the file opener.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include "abi/types.h"
#include "core/common.h"

// ---------------------------------------------------------------- limits

static const int MAX_TOKEN_CHARS = 1024;   // Com_Parse's token buffer
static const int MAX_INFO_STRING = 512;    // info strings hold at most 511 characters
static const int MAX_INFO_KEY = 64;        // keys and values are shorter than this
static const int MAX_INFO_VALUE = 64;
static const int FORMAT_TEMP_SIZE = 1024;  // Com_FormatTemp's buffer

// Angle indices.
enum { PITCH = 0, YAW = 1, ROLL = 2 };

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif
#define DEG2RAD(a) ((a) * (float)(M_PI / 180.0))
#define RAD2DEG(a) ((a) * (float)(180.0 / M_PI))

// ---------------------------------------------------------------- random numbers

// The engine's own generator: same sequence on every start.
void Com_InitRand(void);      // fills the table and warms up; once at start-up
int Com_Rand15(void);         // one step, non-negative; callers keep the low bits
float Com_RandomUnit(void);   // [0, 1]
float Com_RandomSigned(void); // [-1, 1]

// The small generator behind the exports flrand and irand.
void Com_SeedRandom(unsigned seed);
extern "C" {
float flrand(float low, float high);  // [low, high)
int irand(int low, int high);         // [low, high]
}

// ---------------------------------------------------------------- vectors and angles

inline vec_t DotProduct(const vec_t *a, const vec_t *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void VectorCopy(const vec_t *a, vec_t *out) { out[0] = a[0]; out[1] = a[1]; out[2] = a[2]; }
inline void VectorAdd(const vec_t *a, const vec_t *b, vec_t *out) { out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2]; }
inline void VectorSubtract(const vec_t *a, const vec_t *b, vec_t *out) { out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2]; }
inline void VectorClear(vec_t *v) { v[0] = v[1] = v[2] = 0; }
inline void VectorSet(vec_t *v, vec_t x, vec_t y, vec_t z) { v[0] = x; v[1] = y; v[2] = z; }
inline void Vector4Copy(const vec_t *a, vec_t *out) { out[0] = a[0]; out[1] = a[1]; out[2] = a[2]; out[3] = a[3]; }

extern "C" {
vec_t VectorLength(const vec_t *v);   // exported
vec_t VectorNormalize(vec_t *v);      // exported; returns the former length, a zero vector stays zero
}
void CrossProduct(const vec_t *a, const vec_t *b, vec_t *out);
vec_t VectorLengthSquared(const vec_t *v);
vec_t Vector2Length(vec_t x, vec_t y);
vec_t VectorNormalize2(const vec_t *v, vec_t *out);  // a zero vector is copied unchanged
void VectorScale(const vec_t *v, vec_t s, vec_t *out);
void VectorMA(const vec_t *a, vec_t s, const vec_t *b, vec_t *out);           // a + s*b
void VectorLerp(const vec_t *a, const vec_t *b, vec_t f, vec_t *out);         // a + (b-a)*f
void VectorNegate(const vec_t *v, vec_t *out);
int VectorCompare(const vec_t *a, const vec_t *b);  // 1 when exactly equal
int VectorIsZero(const vec_t *v);                   // 1 when all components are 0
void AddPointToBounds(const vec_t *point, vec_t *mins, vec_t *maxs);

// Any of forward, right and up may be null.
void AngleVectors(const vec_t *angles, vec_t *forward, vec_t *right, vec_t *up);
void VectorToAngles(const vec_t *dir, vec_t *angles);  // (-pitch, yaw, 0)
void PerpendicularVector(const vec_t *v, vec_t *out);  // unit; (1, 0, 0) for a zero vector
float LerpAngle(float a, float b, float f);            // takes the short way round
float AngleQuantize(float angle);                      // round trip through 16 bits, in [0, 360)
int BoxOnPlaneSide(const vec_t *mins, const vec_t *maxs, const CPlane *plane);  // 1 front, 2 back, 3 both

// Quaternions are (x, y, z, w).
void QuatFromAxisAngle(const vec_t *axis, float radians, vec_t *out);
void QuatRotateVector(vec_t *v, const vec_t *q);  // in place

// ---------------------------------------------------------------- byte order

// Through hooks chosen for the host; Swap_Init installs them again and reports the order.
void Swap_Init(void);
short LittleShort(short v);
int LittleLong(int v);
float LittleFloat(float v);
short BigShort(short v);
int BigLong(int v);
float BigFloat(float v);

// ---------------------------------------------------------------- text

// Next token of *data_p (static buffer); *data_p moves behind it, or becomes null at the end.
char *Com_Parse(const char **data_p);
inline char *Com_Parse(char **data_p) { return Com_Parse(const_cast<const char **>(data_p)); }

extern "C" {
// Bounded and always terminated; an overflow is reported and the text cut. Returns the length stored.
int Com_sprintf(char *dest, int size, const char *fmt, ...) DV_PRINTF(3, 4);
}
char *Com_FormatTemp(const char *fmt, ...) DV_PRINTF(1, 2);  // one static buffer, overwritten by the next call

size_t Com_strlcpy(char *dest, const char *src, size_t size);  // returns strlen(src)
size_t Com_strlcat(char *dest, const char *src, size_t size);  // returns the length it tried to create
int Com_stricmp(const char *a, const char *b);                 // 0 equal ignoring ASCII case, else -1
int Com_strnicmp(const char *a, const char *b, int n);
const char *Com_stristr(const char *text, const char *part);  // null when absent or text is empty
inline char *Com_stristr(char *text, const char *part) { return const_cast<char *>(Com_stristr(static_cast<const char *>(text), part)); }
const char *Com_strpbrk(const char *text, const char *set);
inline char *Com_strpbrk(char *text, const char *set) { return const_cast<char *>(Com_strpbrk(static_cast<const char *>(text), set)); }
char *Com_strlwr(char *text);  // in place; returns text

// File-name pieces. The out buffers take at most outsize - 1 characters.
const char *Com_FileExtension(const char *name);                  // after the last dot, or ""
void Com_StripExtension(const char *name, char *out, size_t outsize);  // up to the first dot
void Com_FilePath(const char *name, char *out, size_t outsize);   // before the last '/', or ""

int Com_NextPow2Above(int n);  // smallest power of two > n; 1 for -1, 0 for other negatives and beyond 2^30
// Resizes a heap block, zeroing the added tail; null on failure, the old block then stays valid.
void *Com_ReallocZero(void *block, size_t oldsize, size_t newsize);

// ---------------------------------------------------------------- info strings

// "\key\value\key\value" in a MAX_INFO_STRING buffer.
const char *Info_ValueForKey(const char *info, const char *key);  // "" when absent; two alternating buffers
void Info_SetValueForKey(char *info, const char *key, const char *value);  // empty value removes the key
// Reads the pair at the start of text into key and value (cut to their sizes); returns the next
// pair's backslash or the end, or null when text does not start with a backslash.
const char *Info_NextPair(const char *text, char *key, int keysize, char *value, int valuesize);
void Info_Print(const char *info);  // one line per pair, keys padded to 20 columns

// ---------------------------------------------------------------- string lists

// Owned text copies on the process heap; items[count] is always null.
struct StringList {
    char **items;
    int32_t count;
    int32_t capacity;
};

void StringList_Init(StringList *list, int capacity = 0);
bool StringList_Add(StringList *list, const char *text);  // false when it could not grow or copy
// Index of the first item for which compare(item, key) is 0 (strcmp when null), else count.
int StringList_Find(const StringList *list, int (*compare)(const char *, const char *), const char *key);
void StringList_Free(StringList *list);

// ---------------------------------------------------------------- files

// Opens a file by UTF-8 path; null for bad names, directories and devices.
FILE *Sys_FOpen(const char *path, const char *mode);
// Told of every file Sys_FOpen opens for writing or appending (the file system's directory caches).
typedef void (*FOpenWriteHook)(const char *path);
void Sys_SetFOpenWriteHook(FOpenWriteHook hook);
// Finds an existing folder whatever the case of its name (the file system's resolver):
// a file written into "save" lands in an existing "SAVE" rather than failing.
typedef bool (*FOpenFolderResolver)(const char *folder, char *out, int size);
void Sys_SetFOpenFolderResolver(FOpenFolderResolver resolver);
