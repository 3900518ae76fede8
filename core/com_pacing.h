// Frame pacing: which passes of the main loop render and which send packets.
#pragma once

struct FrameRates {
    float render;  // frames per second to draw
    float packet;  // packets per second to send
};

struct FrameRateInputs {
    float vid_maxfps;  // already clamped to 999
    float cl_maxfps;   // already clamped to 250
    bool cl_async;
    bool vsync;        // the renderer reports vertical sync active
    float refresh;     // display refresh rate in Hz, below 1 when unknown
};

struct FrameFlags {
    bool packet;
    bool render;
};

// The render and packet rates for one pass.
FrameRates Com_FrameRates(const FrameRateInputs &in);

// Whether this pass is a packet frame and/or a render frame, from the accumulated microseconds.
FrameFlags Com_FrameFlags(const FrameRates &rates, bool timedemo, bool cl_async, bool server_running,
                          int packet_usec, int render_usec);
