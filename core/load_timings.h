// The timings of one level load: the map command starts them, the server's spawn and the
// client's level preparation fill them, the end of the loading plaque reports and closes them.
// The file system's lookups and the model system's loads keep their own counters beside these.
#pragma once
#include <cstdint>

struct LoadTimings {
    int32_t start;      // ms when the map command began; 0 = no load running
    int32_t server;     // ms of the whole server-side level change
    int32_t collision;  // ms of the collision-model load
    int32_t spawn;      // ms of the game module's entity spawn and first frames
    int32_t client;     // ms of the client's model and image registration
    int32_t remote;     // 1: another process's server; only the client's part is known
};

extern LoadTimings com_loadTimings;
