// Frame pacing: which passes of the main loop render and which send packets.
#pragma once

// The packet rates whatever a server's values: the slowest cl_maxfps it may ask for (the rate its own
// "maxfpsfromrate" gives a slow line, at which the game stays playable and the player's commands
// run on time), and the fastest any pace gives; nothing else a server may set paces the frame.
static const float SERVER_PACKET_RATE_MIN = 30;
static const float PACKET_RATE_MAX = 250;

struct FrameRates {
    float render;  // frames per second to draw
    float packet;  // packets per second to send
};

struct FrameRateInputs {
    float vid_maxfps;  // already clamped to 999
    float cl_maxfps;   // already clamped to PACKET_RATE_MAX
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
