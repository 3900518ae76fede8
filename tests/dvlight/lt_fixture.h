// Shared helpers of the lighting tool's tests: loading built maps into the tool and running the program.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builders/lit_bsp_builder.h"
#include "support/builders/pak_builder.h"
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
