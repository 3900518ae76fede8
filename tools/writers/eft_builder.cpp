// Effect files for tests in every record version.
#include "tools/writers/eft_builder.h"

#include <cstring>

void EftWriter::F(float value)
{
    int32_t bits;
    memcpy(&bits, &value, 4);
    I(bits);
}

void EftWriter::I(int32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes.push_back((char)((uint32_t)value >> (8 * i)));
}

void EftWriter::S(const std::string &text)
{
    std::string field = text.substr(0, 63);
    field.resize(64, '\0');
    bytes += field;
}

void EftHeader(EftWriter &w, float version, int32_t mode, float restartMin, float restartMax, float count)
{
    w.F(version);
    w.I(mode);
    w.F(restartMin);
    w.F(restartMax);
    w.F(count);
}

static void Particle(EftWriter &w, const EftVersions &v, float s, const std::string &graphic, int32_t flags,
                     int32_t kind)
{
    w.F(v.particle);
    for (int i = 0; i < 6; i++)
        w.Pair(s + i, s + i + 0.5f);  // speeds, accelerations
    w.I(kind);
    for (int i = 0; i < 4; i++)
        w.Pair(s + 10 + i, s + 10.5f + i);  // widths and heights
    w.I(2);                                 // orientation
    w.Pair(s + 20, s + 21);                 // line length
    if (v.particle < 5)
        w.bytes.append(244, '\x7f');        // the older layout, skipped
    w.S(graphic);
    w.Pair(0.25f, 0.75f);                   // life
    for (int i = 0; i < 4; i++)
        w.Pair(100 + i, 200 + i);           // red, green, blue, alpha
    w.F(0.125f);                            // alpha fraction
    w.F(0.375f);                            // copy life
    w.Pair(-1, 1);                          // rotation
    w.Pair(-2, 2);                          // spin
    w.I(flags);
    if (v.particle >= 2) {
        for (int i = 0; i < 6; i++)
            w.F(i < 3 ? -4.0f : 4.0f);      // collision box
        w.F(0.3f);                          // bounce
        w.S("hit_" + graphic);
    }
    if (v.particle >= 3) {
        w.F(30);
        w.S("trail");
    }
    if (v.particle >= 4)
        for (int i = 0; i < 6; i++)
            w.Pair(s + 30 + i, s + 31 + i);
    if (v.particle >= 7) {
        w.I(2);
        w.I(3);
    }
}

void EftEmitter(EftWriter &w, const EftVersions &v, float s, const std::string &graphic, int32_t style,
                int32_t particleFlags, int32_t kind)
{
    w.F(0);  // type
    w.F(v.emitter);
    w.Pair(0.5f + s, 0.75f + s);   // interval
    w.Pair(0.001f, 200000);        // duration, clamped on reading
    w.I(style);
    w.I(7);                        // count
    w.I(0x11);                     // emitter flags
    w.I(0x3F);                     // element scale flags
    for (int i = 0; i < 6; i++)
        w.F(i < 3 ? -8.0f - i : 8.0f + i);  // offsets
    w.F(128);
    w.F(0);
    w.F(20);
    for (int i = 0; i < 5; i++)
        w.F(1.5f + i);             // ring radius and scales
    Particle(w, v, s, graphic, particleFlags, kind);
    if (v.emitter >= 2) {
        w.Pair(0.25f + s, 1.0f + s);  // second interval pair
        w.F(0);
    }
    if (v.emitter >= 3) {
        w.F(12);  // spacing
        w.F(0.5f);
    }
}

void EftSound(EftWriter &w, const std::string &name, float s)
{
    w.F(1);
    w.S(name);
    w.Pair(0.5f + s, 0.9f + s);
    w.Pair(1, 2);
}

void EftLight(EftWriter &w, float s)
{
    w.F(2);
    for (int i = 0; i < 5; i++)
        w.Pair(s + i * 10, s + i * 10 + 5);
}

void EftDecal(EftWriter &w, const EftVersions &v, const std::string &sprite, float s)
{
    w.F(3);
    w.I(v.decal);
    w.S(sprite);
    w.F(16 + s);
    w.F(-1);
    w.F(0.5f);
    w.F(2);
    w.I(2);
}

void EftShake(EftWriter &w, float strength, int32_t reserved0, int32_t reserved1)
{
    w.F(4);
    for (int i = 0; i < 4; i++)
        w.F(9.0f + i);
    w.Pair(strength, strength * 2);
    w.I(reserved0);
    w.I(reserved1);
}

void EftDelay(EftWriter &w, const EftVersions &v, float lo, float hi)
{
    if (v.file >= 3)
        w.Pair(lo, hi);
}

std::string BuildEft(const EftVersions &v, float restartMin, float restartMax, float trailerMin, float trailerMax)
{
    EftWriter w;
    EftHeader(w, v.file, 1, restartMin, restartMax, 5);
    EftEmitter(w, v, 1);
    EftDelay(w, v, 0.1f, 0.2f);
    EftSound(w, "weapons/boom.wav", 0);
    EftDelay(w, v, 0, 0);
    EftLight(w, 3);
    EftDelay(w, v, 0.3f, 0.4f);
    EftDecal(w, v, "dent.m32", 2);
    EftDelay(w, v, 0, 0);
    EftShake(w, 5, 77, -78);
    EftDelay(w, v, 0, 1);
    if (v.file >= 2)
        w.Pair(trailerMin, trailerMax);
    return w.bytes;
}

std::string BuildCanthearEft()
{
    EftWriter w;
    EftHeader(w, 3, 0, 0, 0, 1);
    w.F(0);  // emitter
    w.F(3);
    w.Pair(1, 1);      // interval: the duration ends before a second burst
    w.Pair(0.1f, 0.1f);  // duration
    w.I(0);            // style: at the origin
    w.I(1);            // count
    w.I(0);            // emitter flags
    w.I(0);            // element scale flags
    for (int i = 0; i < 6; i++)
        w.F(0);        // offsets
    for (int i = 0; i < 3; i++)
        w.F(0);        // reserved
    for (int i = 0; i < 5; i++)
        w.F(1);        // ring radius and scales
    w.F(7);            // particle record
    for (int i = 0; i < 6; i++)
        w.Pair(0, 0);  // speeds, accelerations
    w.I(0);            // billboard
    for (int i = 0; i < 4; i++)
        w.Pair(8, 8);  // widths and heights
    w.I(0);
    w.Pair(0, 0);      // line length
    w.S("textures/sprites/snow");
    w.Pair(1.5f, 1.5f);  // life
    w.Pair(255, 255);
    w.Pair(127, 127);
    w.Pair(30, 30);
    w.Pair(155, 155);  // alpha peak
    w.F(0);            // alpha fraction: the curve starts at 0
    w.F(0);            // copy life
    w.Pair(0, 0);      // rotation
    w.Pair(0, 0);      // spin
    w.I(0x4);          // additive
    for (int i = 0; i < 6; i++)
        w.F(0);        // collision box
    w.F(0);            // bounce
    w.S("");
    w.F(0);            // trail rate
    w.S("");
    for (int i = 0; i < 6; i++)
        w.Pair(0, 0);  // model angles and spin
    w.I(3);            // alpha style: sine
    w.I(2);            // colour style: the pair's first value
    w.Pair(1, 1);      // second interval pair
    w.F(0);
    w.F(0);            // spacing
    w.F(0);
    w.Pair(0, 0);      // start delay
    w.Pair(0, 0);      // trailer restart
    return w.bytes;
}
