// The instance state delta code, the transform sub-code, the id widths, the equivalence rule
// that decides whether a state is sent, and the default state sized to an object.
#include "marrow/state_code.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "marrow/chunk_codec.h"
#include "marrow/helpers.h"
#include "marrow/object.h"

namespace marrow {

// Codes an instance state as the difference from a base, and decodes it in place over a copy of
// that base. WriteInstState and ReadInstState pass the same fields in the same order, and nothing
// in the stream names a field, so a change to one side needs the same change in the other. Both
// ends must also share the base, the NetBitWidths and the message time. Parts, children and skins
// have their own sub-codes, and WriteTransform and ReadTransform form another pair. NetEquivalent
// writes nothing: it compares two states, with tolerances for transform and times.
static constexpr int kRunMin = 6;        // equal switch flips coded as one run from here
static constexpr int kRunMax = 37;       // kRunMin + 31: the longest run one marker carries
static constexpr int kLiteralMax = 4;    // switches per literal marker
static constexpr int kTranslationBits = 11;
static constexpr int kTranslationMax = (1 << kTranslationBits) - 1;

NetBitWidths NetBitWidths::For(Object &object)
{
    // The widths come from the object's counts, so both ends need an object with equal counts;
    // otherwise the reader takes the wrong number of bits and loses its place in the stream.
    NetBitWidths widths;
    widths.sequenceBits = BitLength((uint32_t)object.NumSequences());
    widths.partBits = BitLength((uint32_t)object.NumParts());
    widths.materialBits = BitLength((uint32_t)object.NumMaterials());
    widths.skinBits = BitLength((uint32_t)object.NumSkins());
    return widths;
}

InstState InstState::InitForParts(int parts)
{
    InstState state;
    // Parts start switched on, matching SwitchAt, and a negative count gives an empty list.
    state.partSwitches.assign((size_t)std::max(parts, 0), 1);
    return state;
}

static bool SwitchAt(const std::vector<uint8_t> &switches, size_t i)
{
    return i >= switches.size() || switches[i] != 0;  // a missing entry counts as on
}

static bool Within(float a, float b, float tolerance)
{
    // Two equal infinities fail as well, since their difference is a NaN.
    return std::fabs(a - b) <= tolerance;  // false for a NaN
}

bool InstState::NetEquivalent(const InstState &state, const InstState &base)
{
    for (int i = 0; i < 16; i++)
        if (!Within(state.transform.m[i], base.transform.m[i], kTransformTolerance))
            return false;
    // The tolerance of 1/30 s equals four wire steps of 1/120 s.
    if (!Within(state.startTime, base.startTime, kTimeTolerance) ||
        !Within(state.referenceValue, base.referenceValue, kTimeTolerance))
        return false;
    // The limit matters only while paused, and is compared exactly because it may be a huge "no
    // limit" value.
    if (state.paused && !(state.pauseLimit == base.pauseLimit))
        return false;
    if (state.on != base.on || state.speedStep != base.speedStep || state.paused != base.paused ||
        state.reverse != base.reverse || state.attachBolt != base.attachBolt || state.sequence != base.sequence ||
        state.mode != base.mode)
        return false;
    for (int i = 0; i < 4; i++)
        if (state.tint[i] != base.tint[i])
            return false;
    // Running to the longer list lets lists of different length match: an extra entry that is on
    // equals a missing one.
    size_t n = std::max(state.partSwitches.size(), base.partSwitches.size());
    for (size_t i = 0; i < n; i++)
        if (SwitchAt(state.partSwitches, i) != SwitchAt(base.partSwitches, i))
            return false;
    return state.children == base.children && state.skins == base.skins;
}

// trunc(x * 120 + 0.5) in single precision; values outside 32 bits (or NaN) are pinned.
static int32_t TimeSteps(float seconds)
{
    // The cast cuts toward zero, so 0.1 s gives 12.5 and then 12, while -0.1 s gives -11.5 and
    // then -11.
    float scaled = seconds * kTimeSteps + 0.5f;
    if (!(scaled == scaled))
        return 0;
    // This is the largest float below 2^31. Converting a float outside the int32_t range is
    // undefined, so both ends are pinned before the cast.
    if (scaled >= 2147483520.0f)
        return INT32_MAX;
    if (scaled <= -2147483648.0f)
        return INT32_MIN;
    return (int32_t)scaled;
}

// A change bit, then the value when it differs.
static void WriteChanged(BitBuffer &out, bool changed, uint32_t value, int bits)
{
    out.WriteBits(changed ? 1 : 0, 1);
    if (changed)
        out.WriteBits(value, bits);
}

static void WritePartSwitches(BitBuffer &out, const std::vector<uint8_t> &now, const std::vector<uint8_t> &base)
{
    // The base's length sets how many flips travel, and the reader takes the same count from its
    // copy. Entries of the new state beyond that length are not sent.
    size_t n = base.size();
    std::vector<uint8_t> d(n);
    bool any = false;
    for (size_t i = 0; i < n; i++) {
        // Flips are coded instead of values, so unchanged parts form long runs of zeros.
        d[i] = (uint8_t)(SwitchAt(now, i) != (base[i] != 0));
        any = any || d[i];
    }
    if (!any) {
        out.WriteBits(0, 1);
        return;
    }
    out.WriteBits(1, 1);
    size_t e = 0;
    while (e < n) {
        size_t j = 1;
        if (e + 1 < n)
            while (e + j < n && d[e + j] == d[e])
                j++;
        // Forty equal flips become one run of 37, sent as marker 1, the flip and 31 in five bits,
        // then a literal group of three: 11 bits in all.
        if (e + 1 < n && j >= (size_t)kRunMin) {
            size_t run = std::min(j, (size_t)kRunMax);
            out.WriteBits(1, 1);
            out.WriteBits(d[e], 1);
            out.WriteBits((uint32_t)(run - kRunMin), 5);
            e += run;
        } else {
            // No length is sent, as the reader derives the same minimum from the switches left.
            // Runs are looked for only at the start of a group: 1 followed by seven zeros goes out
            // as two literal groups of four.
            size_t c = std::min(n - e, (size_t)kLiteralMax);
            out.WriteBits(0, 1);
            for (size_t k = 0; k < c; k++)
                out.WriteBits(d[e + k], 1);
            e += c;
        }
    }
}

static void ReadPartSwitches(BitBuffer &in, std::vector<uint8_t> &switches)
{
    if (!in.ReadBits(1))
        return;
    size_t count = switches.size();
    size_t i = 0;
    auto flip = [&](uint32_t bit) {
        // The stored value is reduced to 0 or 1 before the flip, so any nonzero base entry counts
        // as on.
        switches[i] = (uint8_t)((switches[i] != 0) ^ (bit & 1));
        i++;
    };
    while (i < count && !in.overflow) {
        if (in.ReadBits(1)) {
            uint32_t v = in.ReadBits(1);
            size_t run = in.ReadBits(5) + kRunMin;
            // The bound on i keeps a run longer than the remaining switches from writing past the
            // end.
            for (size_t k = 0; k < run && i < count; k++)
                flip(v);
        } else {
            size_t c = std::min(count - i, (size_t)kLiteralMax);
            for (size_t k = 0; k < c; k++)
                flip(in.ReadBits(1));
        }
    }
}

static void WriteChildren(BitBuffer &out, const std::map<int, int> &now, const std::map<int, int> &base, int partBits)
{
    if (now == base) {
        out.WriteBits(0, 1);
        return;
    }
    out.WriteBits(1, 1);
    // Two lists follow, each closed by id 0, which is why ids of zero or below are skipped. With
    // base {3:1, 5:2} and now {3:4}, the stream holds 3, 4, 0 for changes and 5, 2, 0 for
    // removals.
    for (const auto &[id, bolt] : now) {
        if (id <= 0)
            continue;
        auto old = base.find(id);
        if (old != base.end() && old->second == bolt)
            continue;
        out.WriteShort((uint32_t)id);
        out.WriteBits((uint32_t)bolt, partBits);
    }
    out.WriteShort(0);
    for (const auto &[id, bolt] : base) {
        if (id <= 0 || now.count(id))
            continue;
        out.WriteShort((uint32_t)id);
        out.WriteBits((uint32_t)bolt, partBits);
    }
    out.WriteShort(0);
}

static void ReadChildren(BitBuffer &in, std::map<int, int> &children, int partBits)
{
    if (!in.ReadBits(1))
        return;
    while (!in.overflow) {
        int id = (int)in.ReadShort();
        // Past the end of the buffer the id cannot be relied on, so overflow ends the list just as
        // id 0 does.
        if (id == 0 || in.overflow)
            break;
        children[id] = (int)in.ReadBits(partBits);
    }
    while (!in.overflow) {
        int id = (int)in.ReadShort();
        if (id == 0 || in.overflow)
            break;
        in.ReadBits(partBits);  // the old bolt travels but is not needed
        children.erase(id);
    }
}

static void WriteSkins(BitBuffer &out, const SkinOverrides &now, const SkinOverrides &base, const NetBitWidths &w)
{
    if (now == base) {
        out.WriteBits(0, 1);
        return;
    }
    out.WriteBits(1, 1);
    // A marker bit precedes each entry and a 0 bit closes each list, so a material or part of 0
    // can be sent. Removals carry the key without the skin.
    for (const auto &[key, skin] : now) {
        auto old = base.find(key);
        if (old != base.end() && old->second == skin)
            continue;
        out.WriteBits(1, 1);
        out.WriteBits((uint32_t)key.first, w.materialBits);
        out.WriteBits((uint32_t)key.second, w.partBits);
        out.WriteBits((uint32_t)skin, w.skinBits);
    }
    out.WriteBits(0, 1);
    for (const auto &[key, skin] : base) {
        if (now.count(key))
            continue;
        out.WriteBits(1, 1);
        out.WriteBits((uint32_t)key.first, w.materialBits);
        out.WriteBits((uint32_t)key.second, w.partBits);
    }
    out.WriteBits(0, 1);
}

static void ReadSkins(BitBuffer &in, SkinOverrides &skins, const NetBitWidths &w)
{
    if (!in.ReadBits(1))
        return;
    // Overflow is tested again after the marker, so a marker read past the end does not start an
    // entry.
    while (!in.overflow && in.ReadBits(1) && !in.overflow) {
        int material = (int)in.ReadBits(w.materialBits);
        int part = (int)in.ReadBits(w.partBits);
        skins[{material, part}] = (int)in.ReadBits(w.skinBits);
    }
    while (!in.overflow && in.ReadBits(1) && !in.overflow) {
        int material = (int)in.ReadBits(w.materialBits);
        int part = (int)in.ReadBits(w.partBits);
        skins.erase({material, part});
    }
}

void WriteTransform(BitBuffer &out, const Matrix &m, const Matrix &base)
{
    uint32_t rotation = PackRotation(m.m);
    // Packed codes are compared, so a turn too small to alter the code costs one bit.
    if (rotation == PackRotation(base.m)) {
        out.WriteBits(0, 1);
    } else {
        out.WriteBits(1, 1);
        out.WriteBits(rotation, 32);
    }
    // The length of the first row stands for the whole matrix, and the reader applies it to all
    // three rows, so the scale must be uniform.
    float square = m.m[0] * m.m[0] + m.m[1] * m.m[1] + m.m[2] * m.m[2];
    float scale = (float)std::sqrt((double)square);
    // The scale is tested against 1 and not against the base, because the reader takes a missing
    // scale as 1. An unchanged scale of 2 is therefore sent again with each transform.
    if (scale >= 1.01f || scale <= 0.99f) {
        out.WriteBits(1, 1);
        out.WriteFloat(scale);
    } else {
        out.WriteBits(0, 1);
    }
    bool changed[3];
    bool any = false;
    for (int k = 0; k < 3; k++) {
        changed[k] = !(m.m[12 + k] == base.m[12 + k]);  // a NaN counts as changed
        any = any || changed[k];
    }
    if (!any) {
        out.WriteBits(0, 1);
        return;
    }
    out.WriteBits(1, 1);
    for (int k = 0; k < 3; k++) {
        if (!changed[k]) {
            out.WriteBits(0, 1);
            continue;
        }
        out.WriteBits(1, 1);
        float v = m.m[12 + k];
        // A NaN fails this test and travels as a full float.
        if (v >= -kTranslationRange && v <= kTranslationRange) {
            // For 1.5 the code is 65.5 * 16 = 1048, read back as 1048 / 16 - 64 = 1.5. The upper
            // edge 64 would give 2048, which needs a twelfth bit, so it is clamped to 2047 and
            // arrives as 63.9375.
            float q = std::floor((v + kTranslationRange) * 16.0f);
            int code = (int)std::clamp(q, 0.0f, (float)kTranslationMax);
            out.WriteBits(1, 1);
            out.WriteBits((uint32_t)code, kTranslationBits);
        } else {
            out.WriteBits(0, 1);
            out.WriteFloat(v);
        }
    }
}

void ReadTransform(BitBuffer &in, Matrix &m)
{
    if (in.ReadBits(1)) {
        Basis basis = UnpackRotation(in.ReadBits(32));
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 3; col++)
                m.m[row * 4 + col] = basis[row][col];
    }
    float scale = in.ReadBits(1) ? in.ReadFloat() : 1.0f;
    // Rows are normalised even when no rotation came, since those of the base still carry its
    // scale: a base scaled by 2 must shrink back when the new scale is 1.
    for (int row = 0; row < 3; row++) {
        float *r = &m.m[row * 4];
        float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        // A row of almost no length becomes zero instead of being divided by it.
        for (int col = 0; col < 3; col++)
            r[col] = length > 1e-10f ? r[col] / length * scale : 0.0f;
        r[3] = 0.0f;
    }
    if (in.ReadBits(1)) {
        for (int k = 0; k < 3; k++) {
            // An axis without its bit keeps the base value.
            if (!in.ReadBits(1))
                continue;
            if (in.ReadBits(1))
                m.m[12 + k] = (float)in.ReadBits(kTranslationBits) * 0.0625f - kTranslationRange;
            else
                m.m[12 + k] = in.ReadFloat();
        }
    }
    // Elements 3, 7, 11 and 15 do not travel; the reader sets them to 0, 0, 0 and 1.
    m.m[15] = 1.0f;
    m.identity = 0;
    m.MarkIdentity();
}

static bool TransformChanged(const Matrix &a, const Matrix &b)
{
    for (int i = 0; i < 16; i++)
        if (std::fabs(a.m[i] - b.m[i]) > kTransformTolerance)
            return true;
    return false;
}

void WriteInstState(BitBuffer &out, const InstState &state, const InstState &base, float messageTime,
                    const NetBitWidths &widths)
{
    // Single-bit fields go out as they are, because a change bit would cost as much as the value.
    out.WriteBits(state.on ? 1 : 0, 1);
    WriteChanged(out, state.speedStep != base.speedStep, (uint32_t)state.speedStep, 4);
    out.WriteBits(state.paused ? 1 : 0, 1);
    out.WriteBits(state.reverse ? 1 : 0, 1);
    // A width of 0 writes nothing, not even the change bit; the reader skips on the same test and
    // sets the field to 0.
    if (widths.partBits > 0)
        WriteChanged(out, state.attachBolt != base.attachBolt, (uint32_t)state.attachBolt, widths.partBits);
    if (widths.sequenceBits > 0)
        WriteChanged(out, state.sequence != base.sequence, (uint32_t)state.sequence, widths.sequenceBits);
    WriteChanged(out, state.mode != base.mode, (uint32_t)state.mode, 2);
    if (!(state.startTime == base.startTime) || !(state.referenceValue == base.referenceValue)) {
        out.WriteBits(1, 1);
        // Both times travel when either differs, the second relative to the first. With message
        // time 100, reference 100.5 and start 102.5, the steps are 60 and 240.
        out.WriteSigned(TimeSteps(state.referenceValue - messageTime));
        out.WriteSigned(TimeSteps(state.startTime - state.referenceValue));
    } else {
        out.WriteBits(0, 1);
    }
    // These bits exist only for a paused state, so the paused flag has to come earlier in the
    // stream.
    if (state.paused) {
        if (state.pauseLimit == base.pauseLimit) {
            out.WriteBits(0, 1);
        } else {
            out.WriteBits(1, 1);
            // The reader restores 1e30 for this bit, which is again above the threshold if that
            // state is sent on.
            if (state.pauseLimit > kPauseLimitWire) {
                out.WriteBits(1, 1);
            } else {
                out.WriteBits(0, 1);
                out.WriteFloat(state.pauseLimit);
            }
        }
    }
    if (std::equal(state.tint, state.tint + 4, base.tint)) {
        out.WriteBits(0, 1);
    } else {
        out.WriteBits(1, 1);
        // One changed channel costs 13 bits: the group bit, four change bits and eight for the
        // value.
        for (int i = 0; i < 4; i++)
            WriteChanged(out, state.tint[i] != base.tint[i], state.tint[i], 8);
    }
    // Differences within the tolerance stop here, although WriteTransform itself compares
    // translations exactly.
    if (TransformChanged(state.transform, base.transform)) {
        out.WriteBits(1, 1);
        WriteTransform(out, state.transform, base.transform);
    } else {
        out.WriteBits(0, 1);
    }
    WritePartSwitches(out, state.partSwitches, base.partSwitches);
    WriteChildren(out, state.children, base.children, widths.partBits);
    WriteSkins(out, state.skins, base.skins, widths);
}

void ReadInstState(BitBuffer &in, InstState &state, float messageTime, const NetBitWidths &widths)
{
    state.on = (uint8_t)in.ReadBits(1);
    if (in.ReadBits(1))
        state.speedStep = (int)in.ReadBits(4);
    state.paused = (uint8_t)in.ReadBits(1);
    state.reverse = (uint8_t)in.ReadBits(1);
    if (widths.partBits > 0) {
        if (in.ReadBits(1))
            state.attachBolt = (int)in.ReadBits(widths.partBits);
    } else {
        state.attachBolt = 0;
    }
    if (widths.sequenceBits > 0) {
        if (in.ReadBits(1))
            state.sequence = (int)in.ReadBits(widths.sequenceBits);
    } else {
        state.sequence = 0;
    }
    if (in.ReadBits(1))
        state.mode = (int)in.ReadBits(2);
    if (in.ReadBits(1)) {
        int32_t a = in.ReadSigned();
        int32_t b = in.ReadSigned();
        // The reference has to be rebuilt first, because the start time is an offset from it.
        state.referenceValue = (float)a / kTimeSteps + messageTime;
        state.startTime = (float)b / kTimeSteps + state.referenceValue;
    }
    // The order of the test matters: when not paused, no bit may be taken, as none was written.
    if (state.paused && in.ReadBits(1))
        state.pauseLimit = in.ReadBits(1) ? 1e30f : in.ReadFloat();
    if (in.ReadBits(1))
        for (int i = 0; i < 4; i++)
            if (in.ReadBits(1))
                state.tint[i] = (uint8_t)in.ReadBits(8);
    if (in.ReadBits(1))
        ReadTransform(in, state.transform);
    ReadPartSwitches(in, state.partSwitches);
    ReadChildren(in, state.children, widths.partBits);
    ReadSkins(in, state.skins, widths);
}

}  // namespace marrow
