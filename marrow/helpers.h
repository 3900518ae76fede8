// Small helpers shared by the marrow files.
#pragma once
#include <cstdint>
#include <string>

namespace marrow {

inline constexpr int kSpeedSteps = 12;

// The part after the last '/' or '\', cut before its last '.'.
std::string BaseName(const char *path);
// Significant bits of value, 0 to 31.
int BitLength(uint32_t value);
// 0.5 + 0.125 x step, the step clamped to 0..12.
float SpeedFactor(int step);

}  // namespace marrow

extern "C" {
// "!" inverts the flag, "1" sets it, "0" clears it; false only for a null text.
bool Marrow_ParseToggle(const char *text, uint8_t *flag);
}
