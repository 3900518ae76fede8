// Shared helpers of the lighting tool's tests: loading built maps into the tool and running the program.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tools/writers/lit_bsp_builder.h"
#include "tools/writers/pak_builder.h"
#include "support/process.h"
#include "tools/dvlight/dvlight.h"

// Resets the tool, applies the options (pairs as on the command line) and loads the map bytes.
inline bool LoadMap(const std::string &bytes, const std::vector<std::string> &options = {})
{
    LT_Reset();
    std::vector<std::string> args = {"dvlight", "-map", "x", "-out", "x.dvl"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    if (LT_ParseArgs((int)argv.size(), argv.data()) != 0)
        return false;
    return LT_LoadBspData((const uint8_t *)bytes.data(), bytes.size()) != 0;
}

// Runs the built dvlight program in the folder.
inline ProcessResult RunDvlight(const std::vector<std::string> &args, const std::string &cwd)
{
    return RunProcess(BuildDir() + "/dvlight", args, cwd);
}

// A light entity block at the origin with extra key/value lines.
inline std::string LightEntity(bsp::Vec3 o, const std::string &extra = "", const char *classname = "light")
{
    char buf[128];
    snprintf(buf, sizeof(buf), "\"origin\" \"%g %g %g\"\n", o[0], o[1], o[2]);
    return std::string("{\n\"classname\" \"") + classname + "\"\n" + buf + extra + "}\n";
}

// The map with one lump's bytes replaced (the new bytes go to the end of the file).
inline std::string ReplaceLump(std::string file, int lump, const std::string &data)
{
    while (file.size() % 4)
        file += '\0';
    bsp::PutLong(file, 8 + 8 * lump, (int)file.size());
    bsp::PutLong(file, 12 + 8 * lump, (int)data.size());
    return file + data;
}

// Offset of a face record in the file.
inline int FaceRecord(const std::string &file, int face) { return bsp::LumpRange(file, 6).first + 44 * face; }

// The index of the first built face matching the test.
template <typename F>
int FindFace(const std::vector<bsp::LitFace> &faces, F test)
{
    for (const bsp::LitFace &f : faces)
        if (test(f))
            return f.index;
    return -1;
}

// The map with its lighting bytes rewritten, after pass A on it, from a colour per sample (rounded, clamped).
template <typename F>
std::string WithLighting(std::string map, F colour)
{
    size_t base = (size_t)bsp::LumpRange(map, 7).first;
    for (int fi : lt.lit_faces) {
        const lt_face_t &f = lt.faces[(size_t)fi];
        for (int k = 0; k < f.width * f.height; k++) {
            std::array<float, 3> c = colour((size_t)f.sample_base + (size_t)k);
            for (int ch = 0; ch < 3; ch++) {
                float v = std::round(c[(size_t)ch]);
                map[base + (size_t)f.lightofs + (size_t)k * 3 + ch] = (char)(uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return map;
}

// The line of the output that starts with the prefix ("" when none).
inline std::string Line(const std::string &output, const std::string &prefix)
{
    size_t at = output.rfind("\n" + prefix);
    at = output.rfind(prefix, 0) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    if (at == std::string::npos)
        return "";
    return output.substr(at, output.find('\n', at) - at);
}

// The output without the bracketed timings, which differ between runs.
inline std::string Untimed(const std::string &output)
{
    std::string out;
    for (size_t i = 0; i < output.size(); i++) {
        if (output[i] == '[' && output.find(" s]", i) != std::string::npos) {
            i = output.find(']', i);
            continue;
        }
        out += output[i];
    }
    return out;
}
