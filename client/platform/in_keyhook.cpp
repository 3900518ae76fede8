// The key-message hook's queue and the translation of key messages into engine keys. SDL offers
// a message hook only on Windows; elsewhere it is never installed and SDL's own key events tell
// the keypad Enter and the right-hand modifiers apart, so the pump reads those instead.
#include "client/platform/input_sdl.h"

#include "client/keys.h"

// Message numbers.
static const uint32_t MSG_KEYDOWN = 0x100, MSG_KEYUP = 0x101, MSG_CHAR = 0x102;
static const uint32_t MSG_SYSKEYDOWN = 0x104, MSG_SYSKEYUP = 0x105;
static const uint32_t LPARAM_EXTENDED = 1u << 24;
static const uint32_t LPARAM_CONTEXT = 1u << 29;  // Alt held
static const int SCAN_RSHIFT = 54;
static const int VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18;
static const int KEY_RALT = 23;

struct HookEntry {
    int32_t key, value, extended, delay, kind;
};

static HookEntry ring[KEYHOOK_RING];
static uint32_t write_count, read_count;  // free running; a slot is the low 8 bits
static int32_t installed;

void IN_KeyHookInstall(void)
{
    write_count = read_count = 0;
    installed = 0;  // no message hook on this platform
}

void IN_KeyHookRemove(void) { installed = 0; }

int IN_KeyHookActive(void) { return installed; }

void IN_KeyHookPush(int key, int value, int extended, int delay, int kind)
{
    if (write_count - read_count >= (uint32_t)KEYHOOK_RING)
        return;
    ring[write_count % KEYHOOK_RING] = {key, value, extended, delay, kind};
    write_count++;
}

int IN_KeyHookPop(int *key, int *value, int *extended, int *delay, int *kind)
{
    if (read_count == write_count)
        return 0;
    const HookEntry &e = ring[read_count % KEYHOOK_RING];
    *key = e.key;
    *value = e.value;
    *extended = e.extended;
    *delay = e.delay;
    *kind = e.kind;
    read_count++;
    return 1;
}

bool IN_KeyHookProc(const KeyHookMessage *msg, uint32_t now)
{
    uint32_t m = msg->message;
    if (m == MSG_CHAR) {
        if (msg->wparam < 0xD800 || msg->wparam > 0xDFFF)  // half a surrogate pair is no character
            IN_KeyHookPush(0, (int)msg->wparam, 0, 0, KEYHOOK_CHAR);
        return true;
    }
    if (m != MSG_KEYDOWN && m != MSG_KEYUP && m != MSG_SYSKEYDOWN && m != MSG_SYSKEYUP)
        return true;  // dead characters and everything else
    bool down = m == MSG_KEYDOWN || m == MSG_SYSKEYDOWN;
    int extended = (msg->lparam & LPARAM_EXTENDED) ? 1 : 0;
    uint32_t age = now - msg->time;  // a time ahead of now wraps to a large age
    int delay = age <= (uint32_t)KEYHOOK_MAX_DELAY ? (int)age : 0;
    int vk = (int)(msg->wparam & 0xff);
    int key = vk;
    if (vk == VK_RETURN) {
        if (m == MSG_SYSKEYDOWN && (msg->lparam & LPARAM_CONTEXT)) {
            IN_KeyHookPush(0, 1, 0, delay, KEYHOOK_ALTENTER);
            return true;
        }
        key = extended ? K_KP_ENTER : K_ENTER;
    } else if (vk == VK_SHIFT) {
        key = (int)((msg->lparam >> 16) & 0xff) == SCAN_RSHIFT ? K_RSHIFT : K_LSHIFT;
    } else if (vk == VK_CONTROL) {
        key = extended ? K_RCTRL : K_LCTRL;
    } else if (vk == VK_MENU) {
        key = extended ? KEY_RALT : VK_MENU;
    }
    IN_KeyHookPush(key, down, extended, delay, KEYHOOK_KEY);
    return true;
}
