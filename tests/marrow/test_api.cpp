// The C entry points: line reading, library-wide settings and the table of the three systems.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/system_table.h"

namespace {

// Holds what one Marrow_ReadLine call leaves behind. The bytes remaining and the bytes consumed
// must add up to the text's length: for "ab\r\ncd" that is 2 + 4 = 6.
struct ReadResult {
    std::string line;
    int result, remaining;
    size_t consumed;
};

ReadResult ReadOne(const std::string &text, int capacity)
{
    std::vector<char> out(capacity + 4, '#');  // guard bytes past the capacity
    int remaining = (int)text.size();
    const char *cursor = text.data();
    int result = Marrow_ReadLine(&remaining, &cursor, out.data(), capacity);
    for (size_t i = capacity; i < out.size(); i++)
        EXPECT_EQ(out[i], '#') << "wrote past the capacity at " << i;
    // The line is built from out up to its first NUL, so the call must have terminated the buffer,
    // even for empty text.
    return {out.data(), result, remaining, (size_t)(cursor - text.data())};
}

TEST(MarrowReadLine, Lines)
{
    struct Case {
        std::string text;
        int capacity;
        // The wanted values are the line, result, remaining and consumed. Result 1 means a line
        // feed was reached, even with nothing after it, as in "x\n"; 0 means the text ran out
        // first.
        ReadResult want;
    } cases[] = {
        {"ab\r\ncd", 64, {"ab", 1, 2, 4}},
        {"cd", 64, {"cd", 0, 0, 2}},
        {"x\n", 64, {"x", 1, 0, 2}},  // a bare line feed keeps the last character
        {"\n", 64, {"", 1, 0, 1}},
        {"", 64, {"", 0, 0, 0}},
        {"a\rb\n", 64, {"a\rb", 1, 0, 4}},          // only a CR right before the LF goes
        {"abcdef\nxy", 4, {"abc", 1, 2, 7}},          // an overlong line is cut, then skipped
        {"abc\r\nxy", 5, {"abc", 1, 2, 5}},           // the CR just fits and is dropped
        {"abcd\r\nxy", 5, {"abcd", 1, 2, 6}},         // the CR did not fit
        {"abcdefgh", 3, {"ab", 0, 0, 8}},
    };
    for (const Case &c : cases) {
        ReadResult got = ReadOne(c.text, c.capacity);
        EXPECT_EQ(got.line, c.want.line) << c.text;
        EXPECT_EQ(got.result, c.want.result) << c.text;
        EXPECT_EQ(got.remaining, c.want.remaining) << c.text;
        EXPECT_EQ(got.consumed, c.want.consumed) << c.text;
    }
}

TEST(MarrowReadLine, WalksATextAndRefusesMissingArguments)
{
    const char *text = "one\r\ntwo\nthree";
    int remaining = (int)strlen(text);
    const char *cursor = text;
    char out[16];
    std::vector<std::string> lines;
    int more;
    // The last line comes back together with result 0, so the text is stored before the result is
    // tested. A plain while loop would lose "three".
    do {
        more = Marrow_ReadLine(&remaining, &cursor, out, sizeof(out));
        lines.push_back(out);
    } while (more);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));

    // The walk has used up both variables, so they are set again. The refused calls must leave
    // them alone, which the last two checks confirm.
    remaining = 3;
    cursor = text;
    const char *none = nullptr;
    EXPECT_EQ(Marrow_ReadLine(nullptr, &cursor, out, 16), 0);
    EXPECT_EQ(Marrow_ReadLine(&remaining, nullptr, out, 16), 0);
    EXPECT_EQ(Marrow_ReadLine(&remaining, &none, out, 16), 0);
    EXPECT_EQ(Marrow_ReadLine(&remaining, &cursor, nullptr, 16), 0);
    EXPECT_EQ(Marrow_ReadLine(&remaining, &cursor, out, 0), 0);
    EXPECT_EQ(remaining, 3);
    EXPECT_EQ(cursor, text);
}

TEST(MarrowSettings, TextureLimitAndBlendTime)
{
    struct {
        int size, limit;
    } limits[] = {{0, 256}, {-5, 256}, {256, 256}, {257, 512}, {300, 512},
                  {2048, 2048}, {8192, 8192}, {9000, 8192}, {100000, 8192}};
    for (auto c : limits) {
        marrow::LibraryState *state = Marrow_SetTextureLimit(c.size);
        EXPECT_EQ(state, &marrow::LibraryState::Get());
        EXPECT_EQ(state->textureLimit, c.limit) << c.size;
    }
    struct {
        // The stored time is held within 0 to 0.5. Exact comparison works because a value is
        // either kept unchanged or replaced by a bound.
        float in, stored;
    } blends[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.3f, 0.3f}, {0.5f, 0.5f}, {2.0f, 0.5f}};
    for (auto c : blends) {
        Marrow_SetBlendTime(c.in);
        EXPECT_EQ(marrow::LibraryState::Get().blendTime, c.stored) << c.in;
    }
    EXPECT_EQ(Marrow_GlobalScale(), 1.0f);
}

// A system that records what the table does with it.
template <class T>
T Nothing()
{
    // A void operation returns nothing; the others return a zero value, which is null for a
    // pointer.
    if constexpr (!std::is_void_v<T>)
        return T{};
}

// Expanding the operation list overrides every operation in it, so a derived fake only has to
// write the ones it cares about.
struct FakeSystem : IMarrowSystem {
#define FAKE_OP(result, name, params) \
    result name params override { return Nothing<result>(); }
    MARROW_SYSTEM_OPERATIONS(FAKE_OP)
#undef FAKE_OP
};

struct CountingSystem final : FakeSystem {
    int index = 0;
    // Points at the counter in g_log, because a count kept in the object would be lost when the
    // purge deletes it.
    int *resets = nullptr;
    void Reset() override { ++*resets; }
};

struct SystemLog {
    std::vector<int> created, destroyed;
    int resets = 0;
};
// The factory takes plain functions with no context argument, so they share their record through
// this global.
SystemLog g_log;

IMarrowSystem *MakeSystem(int index)
{
    auto *system = new CountingSystem;
    system->index = index;
    system->resets = &g_log.resets;
    g_log.created.push_back(index);
    return system;
}

void FreeSystem(IMarrowSystem *system)
{
    // The cast holds only for pointers that came from MakeSystem. The index has to be read before
    // the delete.
    auto *counted = static_cast<CountingSystem *>(system);
    g_log.destroyed.push_back(counted->index);
    delete counted;
}

class MarrowSystems : public testing::Test {
protected:
    void SetUp() override
    {
        g_log = SystemLog{};
        // Being static, the factory stays valid after SetUp returns, for creations in the test
        // body and for the release in TearDown.
        static const marrow::SystemFactory factory{MakeSystem, FreeSystem};
        marrow::SetSystemFactory(&factory);
    }
    void TearDown() override
    {
        // The systems go first, while FreeSystem is still installed to release what MakeSystem
        // allocated. The host is dropped as well, since a test may have passed a local that no
        // longer exists.
        marrow::DestroyAllSystems();
        marrow::SetSystemFactory(nullptr);
        marrow::SetHost(nullptr);
    }
};

TEST_F(MarrowSystems, InitInstallsTheHostAndMakesAllThree)
{
    marrow::HostServices host{};
    // The host's own address serves as a value that nothing else would have by chance.
    host.context = &host;
    IMarrowSystem *menu = Marrow_Init(&host);
    EXPECT_TRUE(marrow::HostInstalled());
    EXPECT_EQ(marrow::Host()->context, &host);
    EXPECT_EQ(g_log.created, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(menu, Marrow_GetSystem(2));
    EXPECT_NE(Marrow_GetSystem(0), Marrow_GetSystem(1));
    EXPECT_EQ(g_log.created.size(), 3u);  // lookups create nothing more
}

TEST_F(MarrowSystems, IndicesOutsideTheTableGiveNullAndCreateNothing)
{
    EXPECT_EQ(Marrow_GetSystem(3), nullptr);
    EXPECT_EQ(Marrow_GetSystem(-1), nullptr);
    EXPECT_TRUE(g_log.created.empty());
    // Without Marrow_Init, a lookup creates just the system asked for, so the log holds index 1
    // alone.
    IMarrowSystem *client = Marrow_GetSystem(1);
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(g_log.created, (std::vector<int>{1}));
}

TEST_F(MarrowSystems, PurgeAllResetsAndFreesSystemsAndEmptiesCaches)
{
    // A null host is accepted and all three systems are still made, which the counts below depend
    // on.
    Marrow_Init(nullptr);
    marrow::LibraryState &state = marrow::LibraryState::Get();
    state.dataTexts["MARROW/COMSKIN/X.MSQ"] = marrow::DataText{4, "text"};
    state.descriptionTexts["MARROW/PMODELS/A.MPM"] = {1, 2};
    state.frameStats[marrow::STAT_MESHES] = 9;
    state.trianglesTotal = 40;

    Marrow_PurgeAll();
    EXPECT_EQ(g_log.resets, 3);
    EXPECT_EQ(g_log.destroyed, (std::vector<int>{0, 1, 2}));
    // ExistingSystem looks without creating; Marrow_GetSystem here would make a new system and
    // hide the result of the purge.
    EXPECT_EQ(marrow::ExistingSystem(0), nullptr);
    EXPECT_TRUE(state.dataTexts.empty());
    EXPECT_TRUE(state.descriptionTexts.empty());
    EXPECT_EQ(state.frameStats[marrow::STAT_MESHES], 0);
    EXPECT_EQ(state.trianglesTotal, 40);  // never reset

    // A later lookup makes a fresh system.
    EXPECT_NE(Marrow_GetSystem(0), nullptr);
    // The second 0 shows that the purge freed the systems but left the factory installed.
    EXPECT_EQ(g_log.created, (std::vector<int>{0, 1, 2, 0}));
}

}  // namespace
