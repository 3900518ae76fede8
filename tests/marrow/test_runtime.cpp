// The library's host services, printing, fatal errors, formatting and path helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "abi/marrow.h"
#include "marrow/host.h"
#include "marrow/runtime.h"

namespace {

// Calls the runtime helpers directly, with a fake host in place of a real one. What the library
// prints is appended to a string that the test reads afterwards, while a fatal error is thrown as
// FakeHostFatal, so control leaves the library through the exception and ends in the test's catch.
// The installed host is shared by the whole process, so the fixture removes it after each test.
struct FakeHostFatal {
    std::string text;
};

struct FakeHost {
    std::string printed;
    static void Print(void *context, const char *text) { ((FakeHost *)context)->printed += text; }
    static void Fatal(void *context, const char *text) { throw FakeHostFatal{text}; }
};

class MarrowRuntime : public testing::Test {
protected:
    // The installed context points at a FakeHost on the test's stack, so it must not stay
    // installed once the test has returned.
    void TearDown() override { marrow::SetHost(nullptr); }

    void Install(FakeHost *fake, bool withPrint)
    {
        marrow::HostServices record{};  // temporary: the library keeps a copy
        record.context = fake;
        // A null print with a host still installed is a different case from no host at all: fatal
        // errors still reach the fake, while printed text goes to standard output.
        record.print = withPrint ? FakeHost::Print : nullptr;
        record.fatal = FakeHost::Fatal;
        marrow::SetHost(&record);
    }
};

TEST_F(MarrowRuntime, PrintGoesToTheHostOrStandardOutput)
{
    FakeHost fake;
    Install(&fake, true);
    EXPECT_TRUE(marrow::HostInstalled());
    marrow::Print("%s %d", "lights", 3);
    EXPECT_EQ(fake.printed, "lights 3");  // no newline added

    Install(&fake, false);
    testing::internal::CaptureStdout();
    marrow::Print("plain %s", "text");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain text");

    marrow::SetHost(nullptr);
    EXPECT_FALSE(marrow::HostInstalled());
    EXPECT_EQ(marrow::Host()->print, nullptr);
}

TEST_F(MarrowRuntime, FatalReachesTheHostWithItsPrefix)
{
    FakeHost fake;
    Install(&fake, true);
    try {
        marrow::Fatal("Out of %s", "uuids");
        FAIL() << "Fatal returned";
    } catch (const FakeHostFatal &e) {
        EXPECT_EQ(e.text, "Marrow :Out of uuids");
    }
}

TEST_F(MarrowRuntime, FatalWithoutHostAborts)
{
    // The threadsafe style runs the test binary anew for the dying child instead of continuing in
    // a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(marrow::Fatal("Huge %s", "String"), "Marrow :Huge String");
}

TEST_F(MarrowRuntime, FormatNeverTruncates)
{
    std::string big(5000, 'k');
    EXPECT_EQ(marrow::Format("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(marrow::Format("%d/%s", 1023, "x"), "1023/x");
}

TEST_F(MarrowRuntime, PathHelpers)
{
    struct Case {
        const char *helper, *in, *want;
    } cases[] = {
        {"strip", "a.b", "a.b"},          {"strip", "x.mrb", "x"},
        {"strip", "x.mrbz", "x.mrbz"},    {"strip", ".mrb", ""},
        {"dir", "a\\b/c", "a\\b/"},       {"dir", "c", ""},
        {"dir", "m/x\\", "m/x\\"},        {"norm", "marrow\\Foo", "MARROW/FOO"},
        {"upper", "a\\b-c", "A\\B-C"},
    };
    // Only a whole final ".mrb" is stripped, so "x.mrbz" stays. A directory keeps its last
    // separator, whichever slash it is. Normalising turns backslashes into slashes as well as
    // raising the case; UpperCase leaves them alone.
    for (const Case &c : cases) {
        std::string got = std::string(c.helper) == "strip" ? marrow::StripExtension(c.in)
                          : std::string(c.helper) == "dir" ? marrow::DirectoryOf(c.in)
                          : std::string(c.helper) == "norm" ? marrow::NormalizePath(c.in)
                                                            : marrow::UpperCase(c.in);
        EXPECT_EQ(got, c.want) << c.helper << "(" << c.in << ")";
    }
    EXPECT_EQ(marrow::NormalizePath(nullptr), "");
    // Model keys drop the extension of the normalised path.
    EXPECT_EQ(marrow::StripExtension(marrow::NormalizePath("Marrow\\Enemy\\grunt.mrb")),
              "MARROW/ENEMY/GRUNT");
}

TEST_F(MarrowRuntime, CopyStringStaysWithinTheCapacity)
{
    char out[6];
    // The fill makes a write past the capacity visible: with capacity 4, "PEL" and its terminator
    // take out[0] to out[3], so out[4] must still be '#'.
    memset(out, '#', sizeof(out));
    marrow::CopyString(out, 4, "PELVIS");
    EXPECT_STREQ(out, "PEL");
    EXPECT_EQ(out[4], '#');
    marrow::CopyString(out, 6, nullptr);
    EXPECT_STREQ(out, "");
    marrow::CopyString(out, 0, "x");  // no room even for the terminator
    EXPECT_STREQ(out, "");
    marrow::CopyString(nullptr, 6, "x");
}

TEST(MarrowMatrix, MarkIdentityUsesTheTolerance)
{
    struct Case {
        int element;
        float value;
        int identity;
    } cases[] = {{0, 1.00009f, 1}, {0, 1.0002f, 0}, {12, 0.00009f, 1}, {12, -0.0002f, 0},
                 {15, 0.0f, 0}, {5, NAN, 0}};  // NaN is no identity element
    for (const Case &c : cases) {
        // The flag starts at 7, neither 0 nor 1, so a MarkIdentity that failed to write it would
        // show. Elements 0, 5 and 15 are compared with 1 and element 12 with 0.
        marrow::Matrix m{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 7};
        m.m[c.element] = c.value;
        m.MarkIdentity();
        EXPECT_EQ(m.identity, c.identity) << c.element << " = " << c.value;
    }
}

}  // namespace
