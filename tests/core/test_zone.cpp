// Zone memory: tagging, resizing and the fatal errors of bad sizes and bad pointers.
#include <gtest/gtest.h>

#include <cstring>

#include "core/common.h"
#include "core/zone.h"
#include "support/capture.h"

// Checks the zone allocator through its public calls, mostly by comparing block and byte totals
// before and after a step. The totals cover the whole process, so the tests compare against a
// starting value and release what they allocate. Z_BlockSize doubles as a probe for life: it gives
// 0 for a freed block where other calls end the program. Those fatal errors are provoked last, by
// closures handed to ExpectFatal.
TEST(Zone, BlocksAreZeroedCountedAndFreed)
{
    int blocks = Z_BlockCount();
    size_t bytes = Z_ByteCount();
    byte *p = (byte *)Z_TagMalloc(100, 7);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(p[i], 0);
    EXPECT_EQ(Z_BlockSize(p), 100u);
    EXPECT_EQ(Z_BlockCount(), blocks + 1);
    EXPECT_GT(Z_ByteCount(), bytes + 100);  // the header is counted too

    void *empty = Z_Malloc(0);  // treated as one byte
    EXPECT_EQ(Z_BlockSize(empty), 1u);
    Z_Touch(empty);
    Z_Free(empty);
    Z_FreeInternal(p);
    Z_Free(nullptr);
    Z_FreeInternal(nullptr);
    Z_Touch(nullptr);
    EXPECT_EQ(Z_BlockCount(), blocks);
    EXPECT_EQ(Z_ByteCount(), bytes);
    EXPECT_EQ(Z_BlockSize(nullptr), 0u);
}

TEST(Zone, FreeTagsMatchesTheLow16BitsOnly)
{
    void *a = Z_TagMalloc(8, 5);
    void *b = Z_TagMalloc(8, 6);
    void *c = Z_TagMalloc(8, 5);
    int blocks = Z_BlockCount();
    // 0x10005 & 0xFFFF is 5, so a and c go while b, with tag 6, stays.
    Z_FreeTags(0x10005);
    EXPECT_EQ(Z_BlockCount(), blocks - 2);
    EXPECT_EQ(Z_BlockSize(a), 0u);
    EXPECT_EQ(Z_BlockSize(c), 0u);
    EXPECT_EQ(Z_BlockSize(b), 8u);
    Z_FreeTags(6);
    EXPECT_EQ(Z_BlockCount(), blocks - 3);
}

TEST(Zone, ReallocKeepsContentsZeroesGrowthAndRetags)
{
    char *p = (char *)Z_TagMalloc(4, 9);
    // The four bytes include the terminator, so the zeroed growth begins at index 4.
    memcpy(p, "abc", 4);
    void *neighbour = Z_TagMalloc(4, 9);  // the chain must stay whole around the moved block
    size_t bytes = Z_ByteCount();
    p = (char *)Z_TagRealloc(p, 4000);
    EXPECT_STREQ(p, "abc");
    for (int i = 4; i < 4000; i++)
        ASSERT_EQ(p[i], 0);
    // Both blocks were already counted in bytes, so only the payload grows: 4000 - 4 = 3996, with
    // no second header.
    EXPECT_EQ(Z_ByteCount(), bytes + 3996);
    Z_FreeTags(9);  // the resized block is tag 0 now
    EXPECT_EQ(Z_BlockSize(neighbour), 0u);
    EXPECT_EQ(Z_BlockSize(p), 4000u);
    Z_Free(p);

    // A null pointer makes the resize a plain allocation.
    char *fresh = (char *)Z_TagRealloc(nullptr, 16);
    EXPECT_EQ(Z_BlockSize(fresh), 16u);
    Z_Free(fresh);
}

TEST(Zone, CopyStringAndStats)
{
    char *s = CopyString("hello");
    EXPECT_STREQ(s, "hello");
    PrintCapture cap;
    Z_Stats_f();
    // The expected count is read after the stats were printed, so s must stay allocated until this
    // check is done.
    EXPECT_TRUE(cap.contains(" bytes in " + std::to_string(Z_BlockCount()) + " blocks\n")) << cap.text();
    Z_Free(s);
}

// Every bad size and every pointer that is not a live block ends the program.
TEST(Zone, DeathCases)
{
    // The cases pass stack + 32, which leaves 32 zeroed bytes of the array on each side of the
    // foreign pointer.
    char stack[64] = {};
    void *freed = Z_Malloc(8);
    Z_Free(freed);
    char freed_text[64];
    // The internal free names the address in its message, so the expected text has to be built at
    // run time.
    snprintf(freed_text, sizeof(freed_text), "%p", freed);
    struct Case {
        const char *what;
        std::function<void()> fn;
        std::string message;
    } cases[] = {
        {"double Z_Free", [&] { Z_Free(freed); }, "Z_Free: bad magic"},
        {"double internal free", [&] { Z_FreeInternal(freed); },
         std::string("Z_Free: not a valid memory block: ") + freed_text},
        {"touch freed", [&] { Z_Touch(freed); }, "Z_Touch: bad magic"},
        {"free foreign", [&] { Z_Free(stack + 32); }, "Z_Free: bad magic"},
        {"realloc foreign", [&] { Z_TagRealloc(stack + 32, 8); }, "Z_TagRealloc: not a valid memory block"},
        {"size 0", [] { Z_TagMalloc(0, 0); }, "Z_TagMalloc: bad allocation size: 0"},
        {"size too large", [] { Z_TagMalloc(0xFFFFFFF0u, 0); }, "Z_TagMalloc: bad allocation size: 4294967280"},
        {"realloc to 0", [] { Z_TagRealloc(nullptr, 0); }, "Z_TagRealloc: bad allocation size: 0"},
        {"negative Z_Malloc", [] { Z_Malloc(-100); }, "Z_Malloc: failed on allocation of "},
    };
    for (const Case &c : cases) {
        PrintCapture quiet;
        std::string msg = ExpectFatal(c.fn);
        // rfind from position 0 matches only at the start, so a case may leave off the end of its
        // message, as the negative size does.
        EXPECT_EQ(msg.rfind(c.message, 0), 0u) << c.what << ": " << msg;
    }
    EXPECT_EQ(Z_BlockSize(stack + 32), 0u);
}
