// Ambient set, music set and reverb file builders for tests.
#include "tools/writers/sndset_builder.h"

#include <cstring>

// Turns specs into the bytes of ambient, music and reverb files by appending fields to one growing
// string. Whole numbers go out low byte first, floats as their bit patterns, and names with a
// closing zero byte. BuildAmbientFile writes header, wave names and then the sets through PutSet;
// BuildEal wraps chunk data such as EaxListenerBytes returns.
static void Put32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += (char)((v >> (8 * i)) & 0xff);
}

static void PutFloat(std::string &out, float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    Put32(out, bits);
}

static void PutName(std::string &out, const std::string &name)
{
    out += name;
    out += '\0';
}

static void PutSet(std::string &out, const AmbientSetSpec &s)
{
    PutName(out, s.name);
    out += std::string(2, '\0');
    PutFloat(out, s.minDelay);
    PutFloat(out, s.maxDelay);
    // Low byte first: the default -1 becomes ff ff, which reads back as int16 -1.
    out += (char)(s.loopWave & 0xff);
    out += (char)((s.loopWave >> 8) & 0xff);
    // The count has one byte, so it matches the list only up to 255 shots.
    out += (char)s.shots.size();
    out += '\0';
    for (uint16_t w : s.shots) {
        out += (char)(w & 0xff);
        out += (char)(w >> 8);
    }
    PutFloat(out, s.radius);
    out += (char)s.minVolume;
    out += (char)s.maxVolume;
}

std::string BuildAmbientFile(const AmbientFileSpec &spec)
{
    std::string out;
    out += (char)spec.version;
    Put32(out, (uint32_t)spec.waves.size());
    // A count of 0 or more replaces the real one, yet the list is still written whole: 3 with one
    // set promises two sets too many.
    Put32(out, (uint32_t)(spec.generalCount >= 0 ? spec.generalCount : (int64_t)spec.general.size()));
    Put32(out, (uint32_t)(spec.localCount >= 0 ? spec.localCount : (int64_t)spec.local.size()));
    Put32(out, (uint32_t)(spec.triggeredCount >= 0 ? spec.triggeredCount : (int64_t)spec.triggered.size()));
    for (const std::string &w : spec.waves)
        PutName(out, w);
    // Sets carry no mark of their group, so this order must match that of the counts.
    for (const auto *list : {&spec.general, &spec.local, &spec.triggered})
        for (const AmbientSetSpec &s : *list)
            PutSet(out, s);
    return out;
}

std::string BuildMusicSet(const std::vector<MusicPieceSpec> &pieces, int version, int count)
{
    std::string out;
    out += (char)version;
    // Counts from -128 up go out as their low byte, which lets negative ones be written.
    out += (char)(count < -128 ? (int)pieces.size() : count);
    out += std::string(7, '\0');
    for (const MusicPieceSpec &p : pieces) {
        PutName(out, p.left);
        PutName(out, p.right);
        out += (char)p.type;
        out += (char)p.trigger;
        out += (char)p.flag;
        Put32(out, p.volume);
        out += std::string(4, '\0');
        out += (char)p.extra.size();
        out += p.extra;
    }
    return out;
}

std::string EaxListenerBytes(const EaxListenerSpec &s)
{
    std::string out;
    Put32(out, (uint32_t)s.room);
    Put32(out, (uint32_t)s.roomHF);
    PutFloat(out, s.roomRolloff);
    PutFloat(out, s.decayTime);
    PutFloat(out, s.decayHFRatio);
    Put32(out, (uint32_t)s.reflections);
    PutFloat(out, s.reflectionsDelay);
    Put32(out, (uint32_t)s.reverb);
    PutFloat(out, s.reverbDelay);
    Put32(out, s.environment);
    PutFloat(out, s.size);
    PutFloat(out, s.diffusion);
    PutFloat(out, s.airAbsorption);
    Put32(out, s.flags);
    return out;
}

std::string BuildEal(const std::vector<std::pair<std::string, std::string>> &chunks)
{
    std::string body = "eal ";
    for (const auto &c : chunks) {
        body += c.first.substr(0, 4);
        // The size leaves out the pad byte: 5 bytes of data state 5 and take 6.
        Put32(body, (uint32_t)c.second.size());
        body += c.second;
        if (c.second.size() & 1)
            body += '\0';
    }
    std::string out = "RIFF";
    Put32(out, (uint32_t)body.size());
    return out + body;
}
