// The effect file (".eft") image, its reader and its writer.
#pragma once
#include <cstdint>

#include "abi/types.h"

static const int FX_MAX_PRIMITIVES = 10;
static const int FX_NAME_LEN = 64;  // str64 fields and definition names
// The files the effects read, each refused from its length before any of it is read when longer:
// an effect file of ten primitives at their largest (emitters of the old particle layout) with
// its header and trailer stays within what fx_save writes into; the palette's pics/colormap.pcx
// is a one-plane 8-bit PCX as the renderer takes it (4096 x 4096 pixels, sides to 8192), every
// line byte a two-byte run, with its header and palette: 33.6 MB.
static const int FX_FILE_MAX = 16384;
static const int FX_COLORMAP_FILE_MAX = 128 + 2 * (4096 * 4096 + 8192) + 769;

enum FxPrimitiveType { FX_PRIM_EMITTER = 0, FX_PRIM_SOUND = 1, FX_PRIM_LIGHT = 2, FX_PRIM_DECAL = 3, FX_PRIM_SHAKE = 4 };

// Reader results; 0 is success.
enum FxFileError {
    FX_ERR_SHORT = -1,
    FX_ERR_VERSION = -2,
    FX_ERR_COUNT = -3,
    FX_ERR_TYPE = -4,
    FX_ERR_PRIMITIVE_END = -5,
    FX_ERR_TRAILER_END = -6,
    FX_ERR_TRAILING = -7,
    FX_ERR_PARTICLE_VERSION = -10,
    FX_ERR_EMITTER_VERSION = -11,
    FX_ERR_DECAL_VERSION = -12,
    FX_ERR_VALUE = -13,  // a float that is not finite or beyond the reader's bound
};

struct FxPair {
    float min, max;
};

struct FxParticleRecord {
    int32_t version;
    FxPair speed[3];         // forward, right, up
    FxPair accel[3];         // forward, right, up (world axes with flag bit 8)
    int32_t kind;            // 0 billboard, 1 line, 2 oriented, 3 model, 4 debris
    FxPair startWidth, endWidth, startHeight, endHeight;
    int32_t orientation;
    FxPair lineLength;
    char graphic[FX_NAME_LEN];
    FxPair life;
    FxPair red, green, blue, alpha;
    float alphaFraction;
    float copyLife;
    FxPair rotation, spin;
    int32_t flags;
    vec3_t boxMin, boxMax;
    float bounce;
    char hitEffect[FX_NAME_LEN];
    float trailRate;
    char trailEffect[FX_NAME_LEN];
    FxPair angleOffset[3];
    FxPair angularVelocity[3];
    int32_t alphaStyle, colourStyle;
};

struct FxEmitterRecord {
    int32_t version;
    FxPair interval, duration;
    int32_t style, count, flags, scaleFlags;
    vec3_t offsetMin, offsetMax;
    float ringRadius, firstScale, lastScale, startScale, endScale;
    FxParticleRecord particle;
    float spacing;
};

struct FxSoundRecord {
    char name[FX_NAME_LEN];
    FxPair volume, attenuation;
};

struct FxLightRecord {
    FxPair radius, red, green, blue, life;
};

struct FxDecalRecord {
    int32_t version;
    char sprite[FX_NAME_LEN];
    float size, endSize, growthAccel, growthTime;
    int32_t directionMode;
};

struct FxShakeRecord {
    float reserved[4];
    FxPair strength;
    int32_t reservedInt[2];
};

struct FxPrimitive {
    int32_t type;
    FxPair delay;
    int32_t fileSize;
    union {
        FxEmitterRecord emitter;
        FxSoundRecord sound;
        FxLightRecord light;
        FxDecalRecord decal;
        FxShakeRecord shake;
    };
};

struct FxEffectImage {
    float version;
    int32_t mode;  // 1 = repeating
    float restartMin, restartMax;
    float trailerRestartMin, trailerRestartMax;
    int32_t count;
    FxPrimitive primitives[FX_MAX_PRIMITIVES];
};

// Parses one file into image; 0 or a negative FxFileError, with its text in error when given.
int FX_LoadEffectFile(const uint8_t *data, int length, FxEffectImage *image, char *error, int errorSize,
                      int *bytesLeft);
// Writes image in the newest record versions; the bytes written, or -1 (too small, bad type).
int FX_WriteEffectFile(const FxEffectImage *image, uint8_t *buffer, int capacity);
