// The key-hook queue and the translation of key messages: keypad Enter and the right-hand
// modifiers, Alt+Enter, stale message times, surrogate halves and a full ring.
#include <gtest/gtest.h>

#include <vector>

#include "client/platform/input_sdl.h"

namespace {

struct Entry {
    int key, value, extended, delay, kind;
    bool operator==(const Entry &o) const
    {
        return key == o.key && value == o.value && extended == o.extended && delay == o.delay && kind == o.kind;
    }
};

void PrintTo(const Entry &e, std::ostream *os)
{
    *os << "{" << e.key << "," << e.value << "," << e.extended << "," << e.delay << "," << e.kind << "}";
}

std::vector<Entry> Drain()
{
    std::vector<Entry> out;
    Entry e;
    while (IN_KeyHookPop(&e.key, &e.value, &e.extended, &e.delay, &e.kind))
        out.push_back(e);
    return out;
}

const uint32_t NOW = 50000;
const uint32_t EXT = 1u << 24, ALT = 1u << 29;

// A key message of the given number for a virtual key, scan code and flags, sent age ms ago.
KeyHookMessage Msg(uint32_t message, uint32_t vk, uint32_t scan = 0, uint32_t flags = 0, uint32_t age = 0)
{
    return {message, vk, (scan << 16) | flags, NOW - age};
}

class KeyHook : public testing::Test {
protected:
    void SetUp() override { IN_KeyHookInstall(); }
};

TEST_F(KeyHook, NeverInstalledHere)
{
    EXPECT_EQ(IN_KeyHookActive(), 0);
    IN_KeyHookRemove();
    EXPECT_EQ(IN_KeyHookActive(), 0);
}

TEST_F(KeyHook, TranslatesKeys)
{
    struct Case {
        KeyHookMessage msg;
        Entry want;
    } cases[] = {
        {Msg(0x100, 13, 28), {13, 1, 0, 0, KEYHOOK_KEY}},          // main Enter
        {Msg(0x100, 13, 28, EXT), {14, 1, 1, 0, KEYHOOK_KEY}},     // keypad Enter
        {Msg(0x101, 13, 28, EXT), {14, 0, 1, 0, KEYHOOK_KEY}},
        {Msg(0x100, 16, 42), {16, 1, 0, 0, KEYHOOK_KEY}},          // left Shift
        {Msg(0x100, 16, 54), {21, 1, 0, 0, KEYHOOK_KEY}},          // right Shift by its scan code
        {Msg(0x100, 17, 29), {17, 1, 0, 0, KEYHOOK_KEY}},
        {Msg(0x100, 17, 29, EXT), {22, 1, 1, 0, KEYHOOK_KEY}},     // right Control
        {Msg(0x104, 18, 56, ALT), {18, 1, 0, 0, KEYHOOK_KEY}},
        {Msg(0x105, 18, 56, EXT), {23, 0, 1, 0, KEYHOOK_KEY}},     // right Alt
        {Msg(0x100, 0x141, 30), {0x41, 1, 0, 0, KEYHOOK_KEY}},     // only the low byte counts
        {Msg(0x100, 65, 30, 0, 250), {65, 1, 0, 250, KEYHOOK_KEY}},
        {Msg(0x100, 65, 30, 0, 10000), {65, 1, 0, 10000, KEYHOOK_KEY}},
        {Msg(0x100, 65, 30, 0, 10001), {65, 1, 0, 0, KEYHOOK_KEY}},  // older than 10 s
        {{0x100, 65, 30 << 16, NOW + 5}, {65, 1, 0, 0, KEYHOOK_KEY}},  // from the future
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(IN_KeyHookProc(&c.msg, NOW));
        EXPECT_EQ(Drain(), std::vector<Entry>{c.want}) << "message " << c.msg.message << " vk " << c.msg.wparam;
    }
}

TEST_F(KeyHook, AltEnterIsOneEntry)
{
    KeyHookMessage down = Msg(0x104, 13, 28, ALT, 30);
    IN_KeyHookProc(&down, NOW);
    EXPECT_EQ(Drain(), (std::vector<Entry>{{0, 1, 0, 30, KEYHOOK_ALTENTER}}));
    KeyHookMessage up = Msg(0x105, 13, 28, ALT);  // the release with Alt held is an ordinary key-up
    IN_KeyHookProc(&up, NOW);
    EXPECT_EQ(Drain(), (std::vector<Entry>{{13, 0, 0, 0, KEYHOOK_KEY}}));
    KeyHookMessage plain = Msg(0x104, 13, 28);  // system key down without Alt
    IN_KeyHookProc(&plain, NOW);
    EXPECT_EQ(Drain(), (std::vector<Entry>{{13, 1, 0, 0, KEYHOOK_KEY}}));
}

TEST_F(KeyHook, CharactersWithoutSurrogates)
{
    for (uint32_t code : {0x41u, 0x44Fu, 0xD83Du, 0xDE00u, 0xDFFFu, 0xE000u}) {
        KeyHookMessage m = {0x102, code, 0, NOW};
        IN_KeyHookProc(&m, NOW);
    }
    KeyHookMessage dead = {0x103, 0x5E, 0, NOW};
    IN_KeyHookProc(&dead, NOW);
    KeyHookMessage other = {0x200, 1, 2, NOW};  // mouse move: not the hook's business
    EXPECT_TRUE(IN_KeyHookProc(&other, NOW));
    EXPECT_EQ(Drain(), (std::vector<Entry>{{0, 0x41, 0, 0, KEYHOOK_CHAR},
                                           {0, 0x44F, 0, 0, KEYHOOK_CHAR},
                                           {0, 0xE000, 0, 0, KEYHOOK_CHAR}}));
}

TEST_F(KeyHook, FullRingKeepsTheFirst)
{
    for (int round = 0; round < 2; round++) {  // the counters run on past the ring size
        for (int i = 0; i < 300; i++)
            IN_KeyHookPush(i, 1, 0, 0, KEYHOOK_KEY);
        std::vector<Entry> got = Drain();
        ASSERT_EQ(got.size(), (size_t)KEYHOOK_RING);
        for (int i = 0; i < KEYHOOK_RING; i++)
            EXPECT_EQ(got[i].key, i);
    }
    IN_KeyHookPush(7, 1, 0, 0, KEYHOOK_KEY);
    IN_KeyHookInstall();  // starts empty
    EXPECT_TRUE(Drain().empty());
}

}  // namespace
