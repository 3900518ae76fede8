// The effect file (".eft"): reader for every record version and writer of the newest.
#include "client/effects/fx_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Turns the bytes of an effect file into an FxEffectImage and an image back into bytes. Parse
// moves one FxReader cursor through header, primitives and trailer; ReadBody picks the record by
// type, and an emitter has a particle record nested inside it. The field readers return no errors
// but set flags that stay set, which Parse tests at fixed points, so values read in between may be
// the 0 of a failed read. Older records are adapted while they are read, which lets the writer
// know a single layout. Reader and writer must agree on the order of fields.
static const float FX_FILE_VERSION = 3.0f;
static const float FX_EMITTER_VERSION = 3.0f;
static const float FX_PARTICLE_VERSION = 7.0f;
static const int FX_DECAL_VERSION = 1;
static const int FX_OLD_PARTICLE_BYTES = 244;  // layout of particle records before version 5
static const float FX_DURATION_MIN = 0.005f;
static const float FX_DURATION_MAX = 99999.0f;
// The largest magnitude a value may have: far beyond any size, speed, time or colour an effect
// uses, and small enough that the effect's arithmetic stays finite and its conversions defined.
static const float FX_VALUE_MAX = 1e6f;
static const int FX_FLAGS_V4 = 0x3FFF;                          // bits 0..13
// ReadParticle clears these bits in records below version 7, and the next mask as well below
// version 6. A version 5 record with flags 0xFFFFF keeps 0x7FFF.
static const int FX_FLAGS_V7 = (1 << 18) | (1 << 19);
static const int FX_FLAGS_V6 = (1 << 15) | (1 << 16) | (1 << 17);
static const int FX_FLAG_OLD_COLOUR = 1 << 5;

// ---- field readers: a read past the end sets the overrun flag and yields 0 or ""

struct FxReader {
    const uint8_t *data;
    int length;
    // Stays within 0..length, which the subtraction in Take relies on.
    int pos;
    bool overrun;
    bool badValue;  // a value that is not a number, infinite or beyond FX_VALUE_MAX
};

// Hands out the next n bytes in place and steps over them. A short read jumps to the end, so later
// reads fail too instead of picking up misplaced bytes: with length 10 and pos 8, asking for 4
// leaves pos at 10. *at is then not set, so a caller that uses it must test the result first.
static bool Take(FxReader *r, int n, const uint8_t **at)
{
    if (r->length - r->pos < n) {
        r->pos = r->length;
        r->overrun = true;
        return false;
    }
    *at = r->data + r->pos;
    r->pos += n;
    return true;
}

static int32_t FX_ReadInt(FxReader *r)
{
    const uint8_t *p;
    if (!Take(r, 4, &p))
        return 0;
    // Built byte by byte, least significant first, so neither the alignment of the data nor the
    // machine's byte order matters. The casts to unsigned keep a high byte of 0x80 or more from
    // being shifted into the sign bit of an int.
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// A float as stored: versions and reserved fields, which the reader checks or keeps as they are.
static float FX_ReadRawFloat(FxReader *r)
{
    int32_t bits = FX_ReadInt(r);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// A refused value still uses up its four bytes, so the following fields stay in step and Parse can
// report the error later.
static float FX_ReadFloat(FxReader *r)
{
    float f = FX_ReadRawFloat(r);
    if (!(fabsf(f) <= FX_VALUE_MAX)) {  // NaN fails too
        r->badValue = true;
        return 0;
    }
    return f;
}

static void FX_ReadPair(FxReader *r, FxPair *pair)
{
    pair->min = FX_ReadFloat(r);
    pair->max = FX_ReadFloat(r);
}

static void FX_ReadString(FxReader *r, char *out, bool stripM32)
{
    const uint8_t *p;
    out[0] = 0;
    if (!Take(r, FX_NAME_LEN, &p))
        return;
    // A field with no terminator in its 64 bytes yields 63 characters, which leaves room for the
    // closing zero.
    size_t n = strnlen((const char *)p, FX_NAME_LEN - 1);
    // "smoke.M32" becomes "smoke", and a bare ".m32" becomes empty. The test n >= 4 keeps the
    // comparison from starting before the field.
    if (stripM32 && n >= 4 && !strncasecmp((const char *)p + n - 4, ".m32", 4))
        n -= 4;
    memset(out, 0, FX_NAME_LEN);  // what follows the text is not kept
    memcpy(out, p, n);
}

static void ReadVec(FxReader *r, vec3_t v)
{
    for (int i = 0; i < 3; i++)
        v[i] = FX_ReadFloat(r);
}

// A float version that becomes an integer: refused beyond max, and wherever the conversion
// would not be defined (NaN, far out of range).
static bool VersionOk(float v, float max)
{
    // Zero and negative versions pass and are read as the oldest layout, because the readers only
    // ask whether v reaches a number. A fraction is cut off, so 2.5 counts as 2.
    return v <= max && v >= -2147483648.0f;
}

static float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;  // NaN stays NaN: only the bounds are clamped
}

// ---- reader

static int ReadParticle(FxReader *r, FxParticleRecord *p)
{
    // Past the end of the data this reads 0, which passes the check. The remaining fields then
    // come out as zeros, and Parse reports the overrun once the body returns.
    float version = FX_ReadRawFloat(r);
    if (!VersionOk(version, FX_PARTICLE_VERSION))
        return FX_ERR_PARTICLE_VERSION;
    int v = p->version = (int)version;
    for (FxPair &s : p->speed)
        FX_ReadPair(r, &s);
    for (FxPair &a : p->accel)
        FX_ReadPair(r, &a);
    p->kind = FX_ReadInt(r);
    FX_ReadPair(r, &p->startWidth);
    FX_ReadPair(r, &p->endWidth);
    FX_ReadPair(r, &p->startHeight);
    FX_ReadPair(r, &p->endHeight);
    p->orientation = FX_ReadInt(r);
    FX_ReadPair(r, &p->lineLength);
    // These bytes lie between lineLength and graphic. They have to be stepped over, or every later
    // field would be read from the wrong place.
    if (v < 5) {
        const uint8_t *skipped;
        Take(r, FX_OLD_PARTICLE_BYTES, &skipped);
    }
    FX_ReadString(r, p->graphic, true);
    FX_ReadPair(r, &p->life);
    FX_ReadPair(r, &p->red);
    FX_ReadPair(r, &p->green);
    FX_ReadPair(r, &p->blue);
    FX_ReadPair(r, &p->alpha);
    p->alphaFraction = FX_ReadFloat(r);
    p->copyLife = FX_ReadFloat(r);
    FX_ReadPair(r, &p->rotation);
    FX_ReadPair(r, &p->spin);
    p->flags = FX_ReadInt(r);
    // From here on, each block belongs to records of at least that version. For older ones the
    // vectors, pairs and names keep the zeros set by FX_LoadEffectFile, so only fields with
    // another default are assigned.
    if (v >= 2) {
        ReadVec(r, p->boxMin);
        ReadVec(r, p->boxMax);
        p->bounce = FX_ReadFloat(r);
        FX_ReadString(r, p->hitEffect, false);
    } else {
        p->bounce = 0.7f;
    }
    if (v >= 3) {
        p->trailRate = FX_ReadFloat(r);
        FX_ReadString(r, p->trailEffect, false);
    } else {
        p->trailRate = 60.0f;
    }
    if (v >= 4) {
        for (FxPair &a : p->angleOffset)
            FX_ReadPair(r, &a);
        for (FxPair &a : p->angularVelocity)
            FX_ReadPair(r, &a);
    } else {
        p->flags &= FX_FLAGS_V4;
    }
    if (v >= 7) {
        p->alphaStyle = FX_ReadInt(r);
        p->colourStyle = FX_ReadInt(r);
    } else {
        p->alphaStyle = 0;
        // Before version 7 the colour style came from flag bit 5: flags 0x20 give style 0, flags 0
        // give style 1. The bit itself stays in flags, and the writer stores the derived style
        // explicitly.
        p->colourStyle = (p->flags & FX_FLAG_OLD_COLOUR) ? 0 : 1;
        p->flags &= ~FX_FLAGS_V7;
        if (v < 6)
            p->flags &= ~FX_FLAGS_V6;
    }
    return 0;
}

static int ReadEmitter(FxReader *r, FxEmitterRecord *e)
{
    float version = FX_ReadRawFloat(r);
    if (!VersionOk(version, FX_EMITTER_VERSION))
        return FX_ERR_EMITTER_VERSION;
    int v = e->version = (int)version;
    FX_ReadPair(r, &e->interval);
    FX_ReadPair(r, &e->duration);
    // A stored duration of 0 or less becomes 0.005, so it is above zero in the image. The upper
    // bound matters too, as FX_ReadFloat lets values up to 1e6 through.
    e->duration.min = Clamp(e->duration.min, FX_DURATION_MIN, FX_DURATION_MAX);
    e->duration.max = Clamp(e->duration.max, FX_DURATION_MIN, FX_DURATION_MAX);
    e->style = FX_ReadInt(r);
    e->count = FX_ReadInt(r);
    e->flags = FX_ReadInt(r);
    e->scaleFlags = FX_ReadInt(r);
    ReadVec(r, e->offsetMin);
    ReadVec(r, e->offsetMax);
    const uint8_t *reserved;
    // Stepped over and not kept; WriteEmitter puts fixed values in their place.
    Take(r, 12, &reserved);
    e->ringRadius = FX_ReadFloat(r);
    e->firstScale = FX_ReadFloat(r);
    e->lastScale = FX_ReadFloat(r);
    e->startScale = FX_ReadFloat(r);
    e->endScale = FX_ReadFloat(r);
    // The particle record has its own version, independent of the emitter's. It must be read in
    // full here, since the emitter's newer fields follow it.
    if (int err = ReadParticle(r, &e->particle))
        return err;
    if (v >= 2) {
        FxPair second;
        FX_ReadPair(r, &second);
        // The lower of the two bounds wins on each side: 0.1..0.5 and 0.2..0.3 give 0.1..0.3.
        e->interval.min = fminf(e->interval.min, second.min);
        e->interval.max = fminf(e->interval.max, second.max);
        Take(r, 4, &reserved);
    }
    if (v >= 3) {
        e->spacing = FX_ReadFloat(r);
        Take(r, 4, &reserved);
    } else {
        e->spacing = 0;
        // Below version 3 the offsets count only for style 1. They are cleared because the writer
        // stores the record as version 3, where they would be read back for every style.
        if (e->style != 1) {
            memset(e->offsetMin, 0, sizeof(e->offsetMin));
            memset(e->offsetMax, 0, sizeof(e->offsetMax));
        }
    }
    return 0;
}

static int ReadBody(FxReader *r, FxPrimitive *prim)
{
    // The type selects the union member to fill, so Parse sets it before the call.
    switch (prim->type) {
    case FX_PRIM_EMITTER:
        return ReadEmitter(r, &prim->emitter);
    case FX_PRIM_SOUND:
        FX_ReadString(r, prim->sound.name, false);
        FX_ReadPair(r, &prim->sound.volume);
        FX_ReadPair(r, &prim->sound.attenuation);
        return 0;
    case FX_PRIM_LIGHT:
        FX_ReadPair(r, &prim->light.radius);
        FX_ReadPair(r, &prim->light.red);
        FX_ReadPair(r, &prim->light.green);
        FX_ReadPair(r, &prim->light.blue);
        FX_ReadPair(r, &prim->light.life);
        return 0;
    case FX_PRIM_DECAL:
        prim->decal.version = FX_ReadInt(r);
        // There is no lower limit: the accepted versions share one layout.
        if (prim->decal.version > FX_DECAL_VERSION)
            return FX_ERR_DECAL_VERSION;
        FX_ReadString(r, prim->decal.sprite, true);
        prim->decal.size = FX_ReadFloat(r);
        prim->decal.endSize = FX_ReadFloat(r);
        prim->decal.growthAccel = FX_ReadFloat(r);
        prim->decal.growthTime = FX_ReadFloat(r);
        prim->decal.directionMode = FX_ReadInt(r);
        return 0;
    case FX_PRIM_SHAKE:
        // Read raw so that an odd value in these fields does not set badValue and get the whole
        // file refused.
        for (float &f : prim->shake.reserved)
            f = FX_ReadRawFloat(r);  // unused: kept for the writer as read
        FX_ReadPair(r, &prim->shake.strength);
        prim->shake.reservedInt[0] = FX_ReadInt(r);
        prim->shake.reservedInt[1] = FX_ReadInt(r);
        return 0;
    }
    return FX_ERR_TYPE;
}

static const char *ErrorText(int code)
{
    switch (code) {
    case FX_ERR_SHORT: return "file too short";
    case FX_ERR_VERSION: return "file version above 3";
    case FX_ERR_COUNT: return "more than 10 primitives";
    case FX_ERR_TYPE: return "unknown primitive type";
    case FX_ERR_PRIMITIVE_END: return "file ends inside a primitive";
    case FX_ERR_TRAILER_END: return "file ends inside the trailer";
    case FX_ERR_TRAILING: return "bytes left after the trailer";
    case FX_ERR_PARTICLE_VERSION: return "particle record version above 7";
    case FX_ERR_EMITTER_VERSION: return "emitter record version above 3";
    case FX_ERR_DECAL_VERSION: return "decal record version above 1";
    case FX_ERR_VALUE: return "a value that is not a number or out of range";
    }
    return "";
}

// Overrun is tested before the values at each stop, because a short read yields zeros that would
// look valid. On an error the image is only partly filled, and count may already include
// primitives that were not read.
static int Parse(FxReader *r, FxEffectImage *image, int *bytesLeft)
{
    image->version = FX_ReadRawFloat(r);
    if (r->overrun)
        return FX_ERR_SHORT;
    if (!(image->version <= FX_FILE_VERSION))
        return FX_ERR_VERSION;
    image->mode = FX_ReadInt(r);
    image->restartMin = FX_ReadFloat(r);
    image->restartMax = FX_ReadFloat(r);
    float count = FX_ReadRawFloat(r);
    if (r->overrun)
        return FX_ERR_SHORT;
    // Checked as a float before the conversion, which keeps the cast defined and the index inside
    // primitives. A fraction is dropped, so 2.7 means 2.
    if (!(count >= 0.0f && count <= (float)FX_MAX_PRIMITIVES))  // NaN fails too
        return FX_ERR_COUNT;
    if (r->badValue)
        return FX_ERR_VALUE;
    image->count = (int)count;
    for (int i = 0; i < image->count; i++) {
        FxPrimitive *prim = &image->primitives[i];
        int start = r->pos;
        // If the data ends here, the type reads as 0, an emitter. Its reads fail without an error
        // code, and the overrun test below reports the truncated primitive.
        float type = FX_ReadRawFloat(r);
        if (!(type > -1.0f && type < 5.0f))  // truncates to 0..4
            return FX_ERR_TYPE;
        prim->type = (int)type;
        if (int err = ReadBody(r, prim))
            return err;
        // Files below version 3 have no delay pair, and the delay stays 0..0.
        if (image->version >= 3.0f)
            FX_ReadPair(r, &prim->delay);
        // Counts the type, the body and the delay: a sound in a version 3 file takes 4 + 64 + 16 +
        // 8 = 92 bytes.
        prim->fileSize = r->pos - start;
        if (r->overrun)
            return FX_ERR_PRIMITIVE_END;
        if (r->badValue)
            return FX_ERR_VALUE;
    }
    if (image->version >= 2.0f) {
        image->trailerRestartMin = FX_ReadFloat(r);
        image->trailerRestartMax = FX_ReadFloat(r);
        if (r->overrun)
            return FX_ERR_TRAILER_END;
        if (r->badValue)
            return FX_ERR_VALUE;
    } else {
        // Without a trailer the header's range is copied, so the minimum below changes nothing and
        // the writer has a trailer to store.
        image->trailerRestartMin = image->restartMin;
        image->trailerRestartMax = image->restartMax;
    }
    // Header 2..5 with trailer 3..4 gives 2..4. The trailer pair is kept as read, and writing and
    // reading the image again gives 2..4 once more.
    image->restartMin = fminf(image->restartMin, image->trailerRestartMin);
    image->restartMax = fminf(image->restartMax, image->trailerRestartMax);
    int left = r->length - r->pos;
    if (bytesLeft)
        *bytesLeft = left;
    // The image is complete even when this reports trailing bytes. On earlier errors *bytesLeft is
    // not written.
    return left ? FX_ERR_TRAILING : 0;
}

int FX_LoadEffectFile(const uint8_t *data, int length, FxEffectImage *image, char *error, int errorSize,
                      int *bytesLeft)
{
    // The version branches of the record readers depend on these zeros for fields an old file
    // lacks.
    memset(image, 0, sizeof(*image));
    // Null data or a length of zero or less counts as an empty file and ends in FX_ERR_SHORT.
    FxReader r = {data, length > 0 && data ? length : 0, 0, false, false};
    int code = Parse(&r, image, bytesLeft);
    if (code && error && errorSize > 0)
        snprintf(error, (size_t)errorSize, "%s", ErrorText(code));
    return code;
}

// ---- writer: a write past the capacity sets the overflow flag and writes nothing

struct FxWriter {
    uint8_t *data;
    int capacity;
    int pos;
    bool overflow;
};

static void FX_WriteInt(FxWriter *w, int32_t value)
{
    // Unlike Take, a failed write leaves pos where it was, so a later, smaller field may still
    // land in the buffer. After an overflow its contents are therefore no usable prefix of the
    // file.
    if (w->capacity - w->pos < 4) {
        w->overflow = true;
        return;
    }
    uint32_t u = (uint32_t)value;
    for (int i = 0; i < 4; i++)
        w->data[w->pos++] = (uint8_t)(u >> (8 * i));
}

static void WriteFloat(FxWriter *w, float f)
{
    int32_t bits;
    memcpy(&bits, &f, 4);
    FX_WriteInt(w, bits);
}

static void WritePair(FxWriter *w, const FxPair &pair)
{
    WriteFloat(w, pair.min);
    WriteFloat(w, pair.max);
}

static void WriteVec(FxWriter *w, const vec3_t v)
{
    for (int i = 0; i < 3; i++)
        WriteFloat(w, v[i]);
}

static void FX_WriteString(FxWriter *w, const char *text)
{
    if (w->capacity - w->pos < FX_NAME_LEN) {
        w->overflow = true;
        return;
    }
    memset(w->data + w->pos, 0, FX_NAME_LEN);
    // Longer text is cut to 63 characters, and the zero fill above supplies the terminator and
    // clears the rest of the field.
    size_t n = strnlen(text, FX_NAME_LEN - 1);
    memcpy(w->data + w->pos, text, n);
    w->pos += FX_NAME_LEN;
}

// Writes the 448 bytes that ReadParticle expects for version 7, whatever p.version says. The block
// skipped in old records has no counterpart here.
static void WriteParticle(FxWriter *w, const FxParticleRecord &p)
{
    WriteFloat(w, FX_PARTICLE_VERSION);
    for (const FxPair &s : p.speed)
        WritePair(w, s);
    for (const FxPair &a : p.accel)
        WritePair(w, a);
    FX_WriteInt(w, p.kind);
    WritePair(w, p.startWidth);
    WritePair(w, p.endWidth);
    WritePair(w, p.startHeight);
    WritePair(w, p.endHeight);
    FX_WriteInt(w, p.orientation);
    WritePair(w, p.lineLength);
    FX_WriteString(w, p.graphic);
    WritePair(w, p.life);
    WritePair(w, p.red);
    WritePair(w, p.green);
    WritePair(w, p.blue);
    WritePair(w, p.alpha);
    WriteFloat(w, p.alphaFraction);
    WriteFloat(w, p.copyLife);
    WritePair(w, p.rotation);
    WritePair(w, p.spin);
    FX_WriteInt(w, p.flags);
    WriteVec(w, p.boxMin);
    WriteVec(w, p.boxMax);
    WriteFloat(w, p.bounce);
    FX_WriteString(w, p.hitEffect);
    WriteFloat(w, p.trailRate);
    FX_WriteString(w, p.trailEffect);
    for (const FxPair &a : p.angleOffset)
        WritePair(w, a);
    for (const FxPair &a : p.angularVelocity)
        WritePair(w, a);
    FX_WriteInt(w, p.alphaStyle);
    FX_WriteInt(w, p.colourStyle);
}

static void WriteEmitter(FxWriter *w, const FxEmitterRecord &e)
{
    WriteFloat(w, FX_EMITTER_VERSION);
    WritePair(w, e.interval);
    WritePair(w, e.duration);
    FX_WriteInt(w, e.style);
    FX_WriteInt(w, e.count);
    FX_WriteInt(w, e.flags);
    FX_WriteInt(w, e.scaleFlags);
    WriteVec(w, e.offsetMin);
    WriteVec(w, e.offsetMax);
    WriteFloat(w, 128.0f);  // the reserved bytes as the editor always wrote them
    WriteFloat(w, 0.0f);
    WriteFloat(w, 20.0f);
    WriteFloat(w, e.ringRadius);
    WriteFloat(w, e.firstScale);
    WriteFloat(w, e.lastScale);
    WriteFloat(w, e.startScale);
    WriteFloat(w, e.endScale);
    WriteParticle(w, e.particle);
    // Equal pairs keep the interval unchanged when ReadEmitter takes the lower bounds.
    WritePair(w, e.interval);  // the second interval pair repeats the first
    WriteFloat(w, 0.0f);
    WriteFloat(w, e.spacing);
    WriteFloat(w, 0.5f);
}

static void WriteBody(FxWriter *w, const FxPrimitive &prim)
{
    switch (prim.type) {
    case FX_PRIM_EMITTER:
        WriteEmitter(w, prim.emitter);
        break;
    case FX_PRIM_SOUND:
        FX_WriteString(w, prim.sound.name);
        WritePair(w, prim.sound.volume);
        WritePair(w, prim.sound.attenuation);
        break;
    case FX_PRIM_LIGHT:
        WritePair(w, prim.light.radius);
        WritePair(w, prim.light.red);
        WritePair(w, prim.light.green);
        WritePair(w, prim.light.blue);
        WritePair(w, prim.light.life);
        break;
    case FX_PRIM_DECAL:
        // The newest version goes out, not the one held in the record.
        FX_WriteInt(w, FX_DECAL_VERSION);
        FX_WriteString(w, prim.decal.sprite);
        WriteFloat(w, prim.decal.size);
        WriteFloat(w, prim.decal.endSize);
        WriteFloat(w, prim.decal.growthAccel);
        WriteFloat(w, prim.decal.growthTime);
        FX_WriteInt(w, prim.decal.directionMode);
        break;
    case FX_PRIM_SHAKE:
        for (float f : prim.shake.reserved)
            WriteFloat(w, f);
        WritePair(w, prim.shake.strength);
        FX_WriteInt(w, prim.shake.reservedInt[0]);
        FX_WriteInt(w, prim.shake.reservedInt[1]);
        break;
    }
}

int FX_WriteEffectFile(const FxEffectImage *image, uint8_t *buffer, int capacity)
{
    // Guards the loop below against reading outside primitives.
    if (image->count < 0 || image->count > FX_MAX_PRIMITIVES)
        return -1;
    // A null buffer or a capacity of zero or less becomes capacity 0, so the first write overflows
    // and the result is -1.
    FxWriter w = {buffer, buffer && capacity > 0 ? capacity : 0, 0, false};
    WriteFloat(&w, FX_FILE_VERSION);
    FX_WriteInt(&w, image->mode);
    WriteFloat(&w, image->restartMin);
    WriteFloat(&w, image->restartMax);
    WriteFloat(&w, (float)image->count);
    for (int i = 0; i < image->count; i++) {
        const FxPrimitive &prim = image->primitives[i];
        // WriteBody writes nothing for an unknown type, which would leave a primitive without a
        // body in the file.
        if (prim.type < FX_PRIM_EMITTER || prim.type > FX_PRIM_SHAKE)
            return -1;
        WriteFloat(&w, (float)prim.type);
        WriteBody(&w, prim);
        // Written for each primitive, since the header declares version 3, for which Parse expects
        // it.
        WritePair(&w, prim.delay);
    }
    WriteFloat(&w, image->trailerRestartMin);
    WriteFloat(&w, image->trailerRestartMax);
    // Overflow is tested once, at the end. Ten emitters need 20 + 10 * (4 + 560 + 8) + 8 = 5748
    // bytes.
    return w.overflow ? -1 : w.pos;
}
