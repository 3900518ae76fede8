// A recording GL function table for the model system's tests: every entry the library may
// call appends {name, arguments} to the log of the recorder that is alive (one at a time), and
// a small state model follows what the calls leave behind (capabilities, depth mask, blending,
// colour, textures, matrix stacks, begin/end) and notes calls that break GL's rules.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "abi/marrow_gl.h"

struct GlCall {
    std::string name;
    std::vector<double> args;  // numbers as passed; pointers are left out, vectors spelled out
};

// What the calls so far have set.
struct GlStateModel {
    std::map<uint32_t, bool> capabilities;  // absent: never touched
    uint8_t depthMask = 1;
    uint32_t blendSource = 1, blendDestination = 0;
    uint32_t cullFace = 0x0405;
    uint32_t shadeModel = 0x1D01;
    float color[4] = {1, 1, 1, 1};
    uint32_t boundTexture = 0;
    uint32_t matrixMode = 0x1700;
    int modelViewDepth = 0, textureDepth = 0;  // pushes minus pops
    bool inside = false;                       // between Begin and End
    int vertices = 0;
    std::set<uint32_t> liveTextures;
    std::vector<std::string> faults;  // rule breaks, in order

    // Enabled (true) or disabled (false); dflt when never touched.
    bool Enabled(uint32_t capability, bool dflt = false) const;
};

class GlRecorder {
public:
    GlRecorder();
    ~GlRecorder();
    GlRecorder(const GlRecorder &) = delete;
    GlRecorder &operator=(const GlRecorder &) = delete;

    // The calls of one entry, in order.
    std::vector<GlCall> Calls(const std::string &name) const;
    // Calls of one entry whose leading arguments equal the given ones.
    std::vector<GlCall> Calls(const std::string &name, const std::vector<double> &lead) const;
    // Forgets the log and the rule breaks (the state stays).
    void Clear();

    // The trace callback to put in drawing parameters: answers through `traceAnswer` (1.0 when
    // unset) and records every segment.
    static float Trace(const float *start, const float *end);

    marrow::GLTable table{};
    std::vector<GlCall> log;
    GlStateModel state;
    uint32_t nextName = 1;  // GenTextures hands out 1, 2, ...
    std::function<float(const float *start, const float *end)> traceAnswer;
    std::vector<std::vector<float>> traces;  // start and end of every trace, 6 floats
    std::vector<uint8_t> lastAlphaImage;     // pixels of the last one-byte-per-texel upload
};
