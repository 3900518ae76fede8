// Effect files (".eft") for tests, in any record version: a field writer and one primitive of
// each type with distinct values, so that a reader's defaults and field order both show.
#pragma once
#include <cstdint>
#include <string>

struct EftWriter {
    std::string bytes;
    void F(float value);
    void I(int32_t value);
    void S(const std::string &text);  // a 64-byte field
    void Pair(float lo, float hi) { F(lo); F(hi); }
};

// The versions one file is written in.
struct EftVersions {
    float file = 3;
    float emitter = 3;
    float particle = 7;
    int32_t decal = 1;
};

// The header: version, mode, restart pair, the primitive count as a float.
void EftHeader(EftWriter &w, float version, int32_t mode, float restartMin, float restartMax, float count);
// One primitive of each type (the type field included); seed varies the values.
void EftEmitter(EftWriter &w, const EftVersions &v, float seed, const std::string &graphic = "smoke.M32",
                int32_t style = 3, int32_t particleFlags = 0x000FFFFF, int32_t kind = 0);
void EftSound(EftWriter &w, const std::string &name, float seed);
void EftLight(EftWriter &w, float seed);
void EftDecal(EftWriter &w, const EftVersions &v, const std::string &sprite, float seed);
void EftShake(EftWriter &w, float strength, int32_t reserved0, int32_t reserved1);
// The start-delay pair of files of version 3 and above.
void EftDelay(EftWriter &w, const EftVersions &v, float lo, float hi);
// A whole file: one primitive of each type in type order, and the trailer for version 2 and up.
std::string BuildEft(const EftVersions &v, float restartMin = 1, float restartMax = 2, float trailerMin = 0.5f,
                     float trailerMax = 3);
// "effects/canthear.eft" as the effects self-test checks it: one emitter firing once, one
// unmoving additive billboard "textures/sprites/snow" of 8 x 8 living 1.5 s, alpha rising to 155
// along the sine curve, colour 255 127 30.
std::string BuildCanthearEft();
