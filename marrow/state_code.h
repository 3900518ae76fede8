// The instance state delta code: a state written against a base the client also holds, and
// the transform sub-code. LSB-first on the marrow bit buffer; the readers stop their loops once
// the buffer overflows, so a truncated message cannot loop.
#pragma once
#include "marrow/bit_buffer.h"
#include "marrow/inst_state.h"
#include "marrow/net_state.h"

namespace marrow {

inline constexpr float kTimeSteps = 120.0f;          // times travel in 1/120 s
inline constexpr float kTransformTolerance = 1e-4f;
inline constexpr float kTimeTolerance = 1.0f / 30.0f;
inline constexpr float kPauseLimitWire = 1e10f;      // above: sent as "no limit"
inline constexpr float kTranslationRange = 64.0f;    // within: 11-bit sixteenths

// Appends the delta of state against base.
void WriteInstState(BitBuffer &out, const InstState &state, const InstState &base, float messageTime,
                    const NetBitWidths &widths);
// Decodes a delta into state, which holds the base on entry.
void ReadInstState(BitBuffer &in, InstState &state, float messageTime, const NetBitWidths &widths);
// Appends the transform code of m against base.
void WriteTransform(BitBuffer &out, const Matrix &m, const Matrix &base);
// Decodes a transform code into m, which holds the base on entry.
void ReadTransform(BitBuffer &in, Matrix &m);

}  // namespace marrow
