// A recording GL function table for the model system's tests: every entry the library may
// call appends {name, arguments} to the log of the recorder that is alive (one at a time).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "abi/marrow_gl.h"

struct GlCall {
    std::string name;
    std::vector<double> args;  // numbers as passed; pointers are left out
};

class GlRecorder {
public:
    GlRecorder();
    ~GlRecorder();
    GlRecorder(const GlRecorder &) = delete;
    GlRecorder &operator=(const GlRecorder &) = delete;

    // The calls of one entry, in order.
    std::vector<GlCall> Calls(const std::string &name) const;

    marrow::GLTable table{};
    std::vector<GlCall> log;
    uint32_t nextName = 1;  // GenTextures hands out 1, 2, ...
};
