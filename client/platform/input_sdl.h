// The SDL event pump, the input devices, mouse and stick movement, and the key-hook queue.
#pragma once
#include <cstdint>

struct ClientCmd;

void IN_Startup(void);
void IN_Shutdown(void);
void IN_PumpEvents(void);
void IN_DiscardEvents(void);  // drops pending events and forgets held keys
// The clipboard's text, at most capacity - 2 characters and terminated; "" when there is none.
void IN_ReadClipboard(char *buffer, int capacity);

// Turns this frame's mouse, stick, touch and gyro input into view turns and moves.
void IN_ApplyMovement(ClientCmd *cmd);

// ---------------------------------------------------------------- touch controls

int IN_TouchEnabled(void);         // in_touch is on (the menus ask)
int IN_TouchOverlayShown(void);    // and the gamepad is not the input: the HUD moves up
int IN_TouchDrawsCrosshair(void);  // and touch_crosshair: the HUD skips its own
int IN_TouchActive(void);          // and in the game on an active connection: fingers drive it
void IN_TouchDraw(void);           // the overlay, at the end of every screen frame

// ---------------------------------------------------------------- key hook

static const int KEYHOOK_RING = 256;          // entries between two pumps
static const int KEYHOOK_MAX_DELAY = 10000;   // ms: older messages get no delay

// Kinds of key-hook entries.
enum { KEYHOOK_KEY = 0, KEYHOOK_ALTENTER = 1, KEYHOOK_CHAR = 2 };

// A window message as the hook sees it: its number, its two words and its time (ms ticks).
struct KeyHookMessage {
    uint32_t message;
    uint32_t wparam;
    uint32_t lparam;
    uint32_t time;
};

void IN_KeyHookInstall(void);
void IN_KeyHookRemove(void);
int IN_KeyHookActive(void);
// 1 when an entry was taken (in arrival order), 0 when the ring is empty.
int IN_KeyHookPop(int *key, int *value, int *extended, int *delay, int *kind);
void IN_KeyHookPush(int key, int value, int extended, int delay, int kind);  // dropped when full
// Turns one key message into ring entries at tick count now; always true (the message goes on).
bool IN_KeyHookProc(const KeyHookMessage *msg, uint32_t now);
