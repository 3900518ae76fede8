// Entity and player-state deltas of the Tal protocol: change bits, headers, the writers and the
// readers, all driven by the tables of sv_delta_table.h.
#include <climits>
#include <cstring>

#include "core/common.h"
#include "core/net/msg.h"
#include "server/sv_delta_table.h"
#include "server/sv_local.h"
#include "server/sv_ents.h"

// Compares two states item by item, turns the differences into change bits, and sends the bits
// followed by the fields they announce; reading does the reverse. Writers and readers walk the
// same table in the same order, so table order is wire order and a field carries no tag of its
// own. For an entity, Delta_ReadEntityBits runs first and its bits and number go to
// Delta_ReadEntity. A player state starts with a flag word instead. The readers leave unannounced
// fields alone, entity events aside, so the state passed in must already hold the baseline that
// the writer compared against.
static const uint32_t HEADER_WORD_FROM = U_NUMBER16;  // bits from here on need four header bytes
// 255 still fits the one-byte number; 256 is the first that needs a short and U_NUMBER16.
static const int NUMBER_SHORT_FROM = 256;
// Coordinates travel in eighths of a unit: 10.3 gives 82.4, is sent as 82 and so stands for 10.25.
static const float COORD_SCALE = 8.0f;
// A full turn is 256 steps, so 90 degrees is sent as 64.
static const float ANGLE_TO_BYTE = 256.0f / 360.0f;
static const float ANGLE16_SCALE = 65536.0f / 360.0f;
// Ninth bit of a sound index. It does not fit the sound byte and travels as U_SOUND_HIGH in the
// header: 300 (0x12c) is sent as 0x2c plus that flag.
static const int SOUND_HIGH_BIT = 0x100;

// Out-of-range conversions give the bits x86 gave (INT_MIN), without undefined behaviour.
static int TruncToInt(double v)
{
    // The test is negated so that a NaN, which fails both comparisons, also ends in INT_MIN. The
    // lower bound is one below INT_MIN because -2147483648.5 still truncates to a valid int.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT_MIN;
    return (int)v;
}

// ---------------------------------------------------------------- entity deltas

static bool SizedDiffers(const EntityDeltaItem &item, const EntityState *from, const EntityState *to)
{
    return item.get(from) != item.get(to);
}

// The bits announcing a changed sized field: byte below 256, short below longFrom, else both.
static uint32_t SizedBits(const EntityDeltaItem &item, int64_t value)
{
    // Viewed as unsigned, -1 becomes 4294967295, which fails the byte test below instead of
    // passing it as a small number.
    if (item.compareUnsigned)
        value = (int64_t)(uint32_t)value;
    if (value < 256)
        return item.bit;
    // A longFrom of 0 means the field has no long form, so 256 and up is then announced as a
    // short.
    if (!item.longFrom || value < item.longFrom)
        return item.wideBit;
    return item.bit | item.wideBit;
}

// Only the first short of each group is tested: a group whose first short is 0 counts as unused,
// whatever its other shorts hold.
static bool EffectShortsInUse(const EntityState *s)
{
    for (int i = 0; i < EFFECT_SHORTS; i += EFFECT_SHORT_GROUP)
        if (s->effectShorts[i])
            return true;
    return false;
}

// Tells which fields of an entity need sending and, through shortMask, which effect shorts; bit i
// of the mask stands for effectShorts[i]. The mask is set on each call, to 0 when no short
// changed. The U_MORE bits are left to SV_WriteEntityHeader.
uint32_t SV_EntityDeltaBits(const EntityState *from, const EntityState *to, int *shortMask)
{
    uint32_t bits = 0;
    *shortMask = 0;
    for (const EntityDeltaItem &item : ENTITY_DELTA_ITEMS) {
        switch (item.wire) {
        case EW_BYTE:
        case EW_LONG:
            if (item.get(from) != item.get(to))
                bits |= item.bit;
            break;
        case EW_SIZED:
            // The new value alone picks the width: a field going from 70000 to 5 is announced as a
            // byte.
            if (SizedDiffers(item, from, to))
                bits |= SizedBits(item, item.get(to));
            break;
        case EW_COORD:
        case EW_ANGLE:
            if (!(item.getf(from) == item.getf(to)))  // a NaN always counts as changed
                bits |= item.bit;
            break;
        case EW_SOUND:
            // Only the sound index is compared; soundFlags is sent along with a changed index.
            if (from->sound != to->sound) {
                bits |= U_SOUND;
                if (to->sound & SOUND_HIGH_BIT)
                    bits |= U_SOUND_HIGH;
            }
            break;
        case EW_EVENTS:
            // Events are not compared with the old state: the reader clears them for each delta,
            // so the same event in two successive states has to be sent twice. An empty first slot
            // means there are none.
            if (to->events[0])
                bits |= U_EVENTS;
            break;
        case EW_EFFECT_SHORTS:
            // Either state being in use is enough, so that shorts dropping back to 0 are sent too.
            if (EffectShortsInUse(from) || EffectShortsInUse(to))
                for (int i = 0; i < EFFECT_SHORTS; i++)
                    if (from->effectShorts[i] != to->effectShorts[i])
                        *shortMask |= 1 << i;
            if (*shortMask)
                bits |= U_EFFECT_SHORTS;
            break;
        }
    }
    // This depends on the number alone, so from 256 up the result is nonzero even when no field
    // differs.
    if (to->number >= NUMBER_SHORT_FROM)
        bits |= U_NUMBER16;
    return bits;
}

// Sends only as many header bytes as the highest set bit needs. A bit in the third byte forces the
// second one out as well, even when no field bit lies in it, because the reader takes the bytes in
// order. The U_MORE bits are added, not or-ed, so the caller must not have set them already.
void SV_WriteEntityHeader(SizeBuf *msg, uint32_t bits, int number)
{
    if (bits >= HEADER_WORD_FROM)
        bits += U_MORE8 | U_MORE16 | U_MORE24;
    else if (bits & 0xff0000)
        bits += U_MORE8 | U_MORE16;
    else if (bits & 0xff00)
        bits += U_MORE8;
    MSG_WriteByte(msg, bits & 0xff);
    if (bits & U_MORE8)
        MSG_WriteByte(msg, (bits >> 8) & 0xff);
    if (bits & U_MORE16)
        MSG_WriteByte(msg, (bits >> 16) & 0xff);
    if (bits & U_MORE24)
        MSG_WriteByte(msg, (bits >> 24) & 0xff);
    // The number's width must follow the bit and not the number, since the bit is all the reader
    // has to go by.
    if (bits & U_NUMBER16)
        MSG_WriteShort(msg, number);
    else
        MSG_WriteByte(msg, number);
}

// Takes the width from the announced bits, as chosen by SizedBits, so header and data cannot
// disagree: 300 has only the wide bit and goes as a short.
static void WriteSized(SizeBuf *msg, const EntityDeltaItem &item, uint32_t bits, int64_t value)
{
    bool narrow = bits & item.bit, wide = bits & item.wideBit;
    if (narrow && wide)
        MSG_WriteLong(msg, (int)value);
    else if (narrow)
        MSG_WriteByte(msg, (int)(value & 0xff));
    else if (wide)
        MSG_WriteShort(msg, (int)(value & 0xffff));
}

// Writes code and parameter pairs, each code flagged with EVENT_MORE when another pair follows.
// The list ends at the first zero event, so events must be packed from slot 0: with 5, 0, 7 only
// the 5 is sent.
static void WriteEvents(SizeBuf *msg, const EntityState *to)
{
    for (int k = 0; k < ENTITY_EVENTS; k++) {
        bool more = k < ENTITY_EVENTS - 1 && to->events[k + 1] != 0;
        MSG_WriteByte(msg, (more ? EVENT_MORE : 0) | (to->events[k] & EVENT_MASK));
        MSG_WriteByte(msg, to->eventParams[k]);
        if (!more)
            break;
    }
}

// Writes what changed between two states. A null from compares against an all-zero state, which
// sends every nonzero field. With force, the header and number go out even when nothing changed.
void SV_WriteDeltaEntity(const EntityState *from, const EntityState *to, SizeBuf *msg, bool force, bool newEntity)
{
    static const EntityState zero{};
    if (!from)
        from = &zero;
    // Number 0 is refused along with anything from MAX_EDICTS up.
    if (to->number < 1 || to->number >= MAX_EDICTS)
        Com_Error(ERR_FATAL, "Entity number %i out of range", to->number);
    int shortMask;
    uint32_t bits = SV_EntityDeltaBits(from, to, &shortMask);
    if (!bits && !force)
        return;
    SV_WriteEntityHeader(msg, bits, to->number);
    for (const EntityDeltaItem &item : ENTITY_DELTA_ITEMS) {
        // A sized field may be announced by either of its two bits, so both are tested.
        uint32_t announce = item.bit | item.wideBit;
        if (!(bits & announce))
            continue;
        switch (item.wire) {
        case EW_BYTE:
            MSG_WriteByte(msg, (int)(item.get(to) & 0xff));
            break;
        case EW_LONG:
            MSG_WriteLong(msg, (int)item.get(to));
            break;
        case EW_SIZED:
            WriteSized(msg, item, bits, item.get(to));
            break;
        case EW_COORD:
            MSG_WriteShort(msg, TruncToInt(item.getf(to) * COORD_SCALE));
            break;
        case EW_ANGLE:
            // The mask wraps negative angles: -90 gives -64, sent as 192, which is 270 degrees.
            MSG_WriteByte(msg, TruncToInt(item.getf(to) * ANGLE_TO_BYTE) & 0xff);
            break;
        case EW_SOUND:
            MSG_WriteByte(msg, to->sound & 0xff);
            MSG_WriteByte(msg, to->soundFlags);
            break;
        case EW_EVENTS:
            WriteEvents(msg, to);
            break;
        case EW_EFFECT_SHORTS:
            // The mask goes first so the reader knows which shorts follow: a mask of 5 is followed
            // by shorts 0 and 2.
            MSG_WriteShort(msg, shortMask);
            for (int i = 0; i < EFFECT_SHORTS; i++)
                if (shortMask & (1 << i))
                    MSG_WriteShort(msg, to->effectShorts[i]);
            break;
        }
    }
}

// A removal is just a header and number, with no fields after it.
void SV_WriteEntityRemoval(SizeBuf *msg, int number)
{
    uint32_t bits = U_REMOVE;
    if (number >= NUMBER_SHORT_FROM)
        bits |= U_NUMBER16;
    SV_WriteEntityHeader(msg, bits, number);
}

// ---------------------------------------------------------------- player-state deltas

static bool PlayerItemDiffers(const PlayerDeltaItem &item, const PlayerState *from, const PlayerState *to)
{
    // The compared and sent counts are separate: a change among the compared elements announces
    // the item, and WritePlayerItem then writes the sent ones.
    for (int i = item.first; i < item.first + item.compared; i++) {
        if (item.get && item.get(from, i) != item.get(to, i))
            return true;
        // Written as a negated equality so that a NaN counts as changed.
        if (item.getf && !(item.getf(from, i) == item.getf(to, i)))
            return true;
    }
    return false;
}

static int FloatWireValue(const PlayerDeltaItem &item, float v)
{
    return TruncToInt(((double)v - item.bias) * item.scale);
}

// Writes all sent elements of one announced item. The instance id comes as a parameter because it
// is kept beside the player state, not in it.
static void WritePlayerItem(SizeBuf *msg, const PlayerDeltaItem &item, const PlayerState *to, int instanceId)
{
    for (int i = item.first; i < item.first + item.sent; i++) {
        switch (item.wire) {
        case PW_BYTE:
            MSG_WriteByte(msg, item.get(to, i));
            break;
        case PW_SHORT:
            MSG_WriteShort(msg, item.get(to, i));
            break;
        case PW_INSTANCE:
            MSG_WriteShort(msg, instanceId);
            break;
        case PW_FLOAT_CHAR:
        case PW_FLOAT_BYTE:
            MSG_WriteByte(msg, FloatWireValue(item, item.getf(to, i)));
            break;
        case PW_FLOAT_SHORT:
            MSG_WriteShort(msg, FloatWireValue(item, item.getf(to, i)));
            break;
        case PW_ANGLE16:
            MSG_WriteShort(msg, TruncToInt(item.getf(to, i) * ANGLE16_SCALE) & 0xffff);
            break;
        // Stats have a mask of their own and are written by SV_WritePlayerstateDelta.
        case PW_STATS:
            break;
        }
    }
}

void SV_WritePlayerstateDelta(const PlayerState *from, int fromInstance, const PlayerState *to, int toInstance,
                              SizeBuf *msg)
{
    static const PlayerState zero{};
    if (!from) {
        from = &zero;
        // Without a baseline the caller's old instance id is dropped too, so any nonzero id is
        // announced.
        fromInstance = 0;
    }
    uint32_t flags = 0;
    int statMask = 0;
    // The flag word precedes all fields, so a first pass has to collect every change before
    // anything is written.
    for (const PlayerDeltaItem &item : PLAYER_DELTA_ITEMS) {
        if (item.wire == PW_STATS) {
            for (int i = 0; i < item.sent; i++)
                if (item.get(from, i) != item.get(to, i))
                    statMask |= 1 << i;
        } else if (item.wire == PW_INSTANCE) {
            if (fromInstance != toInstance)
                flags |= item.bit;
        } else if (PlayerItemDiffers(item, from, to)) {
            flags |= item.bit;
        }
    }
    MSG_WriteByte(msg, svc_playerinfo);
    MSG_WriteLong(msg, (int)flags);
    for (const PlayerDeltaItem &item : PLAYER_DELTA_ITEMS) {
        if (item.wire == PW_STATS) {
            // The mask is sent even when it is 0 and has no flag bit, because the reader always
            // reads it at this point.
            MSG_WriteLong(msg, statMask);
            for (int i = 0; i < item.sent; i++)
                if (statMask & (1 << i))
                    MSG_WriteShort(msg, item.get(to, i));
        } else if ((flags & item.bit) && (item.get || item.getf || item.wire == PW_INSTANCE)) {
            // Items without a getter do not get here, unless they are the instance id, since
            // WritePlayerItem would call a null pointer.
            WritePlayerItem(msg, item, to, toInstance);
        }
    }
}

void SV_WritePlayerstateToClient(const ServerFrame *from, const ServerFrame *to, SizeBuf *msg)
{
    SV_WritePlayerstateDelta(from ? &from->playerState : nullptr, from ? from->playerInstanceId : 0,
                             &to->playerState, to->playerInstanceId, msg);
}

// ---------------------------------------------------------------- readers

int Delta_ReadEntityBits(SizeBuf *msg, uint32_t *bits)
{
    // Each further byte is read only if the bits so far announce it, so the order of these tests
    // matters; bytes not sent stay 0.
    uint32_t b = (uint32_t)MSG_ReadByte(msg) & 0xff;
    if (b & U_MORE8)
        b |= ((uint32_t)MSG_ReadByte(msg) & 0xff) << 8;
    if (b & U_MORE16)
        b |= ((uint32_t)MSG_ReadByte(msg) & 0xff) << 16;
    if (b & U_MORE24)
        b |= ((uint32_t)MSG_ReadByte(msg) & 0xff) << 24;
    *bits = b;
    return (b & U_NUMBER16) ? MSG_ReadShort(msg) : (MSG_ReadByte(msg) & 0xff);
}

// Must be called with at least one of the item's bits set: with neither, it would still consume a
// short.
static int64_t ReadSized(SizeBuf *msg, const EntityDeltaItem &item, uint32_t bits)
{
    bool narrow = bits & item.bit, wide = bits & item.wideBit;
    if (narrow && wide)
        return MSG_ReadLong(msg);
    if (narrow)
        return MSG_ReadByte(msg) & 0xff;
    int v = MSG_ReadShort(msg);
    // A short of 0xffff comes back as -1 for a signed field and as 65535 otherwise.
    return item.readSigned ? v : (v & 0xffff);
}

void Delta_ReadEntity(SizeBuf *msg, EntityState *to, int number, uint32_t bits, DeltaReadInfo *info)
{
    DeltaReadInfo scratch;
    // The local copy lets the code below record its details without testing for null each time.
    if (!info)
        info = &scratch;
    memset(info, 0, sizeof(*info));
    to->number = number;
    memset(to->events, 0, sizeof(to->events));  // events are never carried over
    memset(to->eventParams, 0, sizeof(to->eventParams));
    for (const EntityDeltaItem &item : ENTITY_DELTA_ITEMS) {
        if (!(bits & (item.bit | item.wideBit)))
            continue;
        switch (item.wire) {
        case EW_BYTE:
            item.set(to, MSG_ReadByte(msg) & 0xff);
            break;
        case EW_LONG:
            item.set(to, MSG_ReadLong(msg));
            break;
        case EW_SIZED:
            item.set(to, ReadSized(msg, item, bits));
            break;
        case EW_COORD:
            item.setf(to, MSG_ReadCoord(msg));
            break;
        case EW_ANGLE:
            item.setf(to, MSG_ReadAngle(msg));
            break;
        case EW_SOUND:
            to->sound = (MSG_ReadByte(msg) & 0xff) + ((bits & U_SOUND_HIGH) ? SOUND_HIGH_BIT : 0);
            to->soundFlags = MSG_ReadByte(msg) & 0xff;
            break;
        case EW_EVENTS:
            for (int k = 0; k < ENTITY_EVENTS; k++) {
                int code = MSG_ReadByte(msg);
                info->eventCodes[k] = code;
                info->eventCount = k + 1;
                to->events[k] = code & EVENT_MASK;
                to->eventParams[k] = MSG_ReadByte(msg) & 0xff;
                // A negative code also ends the list: -1 has every bit set and would otherwise
                // look like another event to come.
                if (!(code & EVENT_MORE) || code < 0)
                    break;
            }
            break;
        case EW_EFFECT_SHORTS: {
            int mask = MSG_ReadShort(msg);
            info->shortMask = mask & 0xffff;
            for (int i = 0; i < EFFECT_SHORTS; i++)
                if (mask & (1 << i))
                    to->effectShorts[i] = (int16_t)MSG_ReadShort(msg);
            break;
        }
        }
    }
}

static float ReadFloatItem(SizeBuf *msg, const PlayerDeltaItem &item)
{
    int raw;
    switch (item.wire) {
    case PW_FLOAT_CHAR:
        raw = MSG_ReadChar(msg);
        break;
    case PW_FLOAT_BYTE:
        raw = MSG_ReadByte(msg) & 0xff;
        break;
    case PW_FLOAT_SHORT:
        raw = MSG_ReadShort(msg);
        break;
    default:
        return MSG_ReadAngle16(msg);
    }
    // Undoes FloatWireValue in reverse order: divide by the scale first, then add the bias.
    return (float)(raw / item.scale + item.bias);
}

// Applies a player-state delta to the baseline in to, starting at the flag word; the
// svc_playerinfo byte must already be consumed. On false, to may be partly updated and the rest of
// the message is unread.
bool Delta_ReadPlayerState(SizeBuf *msg, PlayerState *to, int *instanceId, DeltaReadInfo *info)
{
    DeltaReadInfo scratch;
    if (!info)
        info = &scratch;
    memset(info, 0, sizeof(*info));
    uint32_t flags = (uint32_t)MSG_ReadLong(msg);
    info->flags = flags;
    for (const PlayerDeltaItem &item : PLAYER_DELTA_ITEMS) {
        if (item.wire == PW_STATS) {
            uint32_t mask = (uint32_t)MSG_ReadLong(msg);
            info->statMask = mask;
            // A bit beyond the last stat means the data cannot be a valid delta. The shift
            // requires item.sent to be below 32.
            if (mask >> item.sent)
                return false;
            for (int i = 0; i < item.sent; i++)
                if (mask & (1u << i))
                    item.set(to, i, MSG_ReadShort(msg));
            continue;
        }
        if (!(flags & item.bit))
            continue;
        for (int i = item.first; i < item.first + item.sent; i++) {
            // The id goes to the caller's variable, which keeps its old value when the id is not
            // announced.
            if (item.wire == PW_INSTANCE)
                *instanceId = MSG_ReadShort(msg) & 0xffff;
            else if (item.wire == PW_BYTE)
                item.set(to, i, MSG_ReadByte(msg) & 0xff);
            else if (item.wire == PW_SHORT && item.set)
                item.set(to, i, MSG_ReadShort(msg));
            else if (item.wire == PW_SHORT)
                info->unsentShort = MSG_ReadShort(msg) & 0xffff;  // a value the server does not keep
            else
                item.setf(to, i, ReadFloatItem(msg, item));
        }
    }
    return true;
}
