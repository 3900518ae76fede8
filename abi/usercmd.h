// One movement command in the game modules' layout (fixed 24 bytes in every build).
#pragma once
#include <cstddef>
#include <cstdint>

struct UserCmd {
    uint8_t msec;        // milliseconds the command covers
    uint8_t buttons;     // USERCMD_BUTTON_* bits
    uint8_t lightLevel;  // light level at the player; only its top 5 bits travel
    int8_t lean;         // -1, 0 or +1
    int16_t angles[3];   // view angles in 65536ths of a turn
    int16_t forwardMove;
    int16_t sideMove;
    int16_t upMove;
    int32_t extraA;      // carried as sent
    int32_t extraB;
};

// Button bits as the client sets them.
static const int USERCMD_BUTTON_ATTACK = 1;
static const int USERCMD_BUTTON_USE = 2;
static const int USERCMD_BUTTON_ALTATTACK = 4;
static const int USERCMD_BUTTON_EXTRA1 = 8;
static const int USERCMD_BUTTON_EXTRA2 = 16;
static const int USERCMD_BUTTON_RUN = 32;
static const int USERCMD_BUTTON_ACTION = 64;
static const int USERCMD_BUTTON_ANYKEY = 128;

// The record holds no pointers, so its layout is the same in both builds.
static_assert(sizeof(UserCmd) == 24, "UserCmd size");
static_assert(offsetof(UserCmd, lean) == 3, "UserCmd lean");
static_assert(offsetof(UserCmd, angles) == 4, "UserCmd angles");
static_assert(offsetof(UserCmd, forwardMove) == 10, "UserCmd forwardMove");
static_assert(offsetof(UserCmd, upMove) == 14, "UserCmd upMove");
static_assert(offsetof(UserCmd, extraA) == 16, "UserCmd extraA");
static_assert(offsetof(UserCmd, extraB) == 20, "UserCmd extraB");
