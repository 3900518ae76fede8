// Dravik as a process, signed on to a scripted protocol-34 server whose serverdata names a still
// picture as the level with player number -1: a still is read only as the format its name gives
// and within a still's bounds. A 92-byte progressive JPEG declaring 8192 x 8192 (as .pcx and as
// .jpg), a PNG read two ways under a CgBI chunk and a TGA named .pcx are each refused with one
// line naming the file, in the memory a missing still takes, and nothing is drawn; a good
// 320 x 240 still of each format is drawn (the stand-in renderer counts the picture handed to it)
// without a line; a 300 MB still is refused from its length with one line, within 16 MB of a
// good still's memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/builders/jpeg_builder.h"
#include "support/builders/png_builder.h"
#include "support/msg34_writer.h"
#include "support/pcx_writer.h"
#include "support/peak_memory.h"
#include "support/signed_on.h"
#include "tools/writers/tga_builder.h"

namespace {

struct Shown {
    long peak_kb = -1;
    std::string log;
    std::string stats;  // the stand-in renderer's counts of its calls, as the client last told them
};

// The stand-in renderer's count of the raw pictures it was handed to draw (a still is one).
const char STILL_DRAWN[] = " StretchRaw=";

// Asks the client for the stand-in renderer's counts until they show a still drawn (drawn: at
// most about ten seconds) or once (not drawn: what was drawn up to the answer); the last answer.
// The server's text shows the cvar on the client's console (it may read none of the player's
// cvars itself), and the test reads the console's log. One question is out at a time (asked
// again after its answer, or after a second without one): a slow client asked every poll
// overflowed its reliable messages with the answers.
std::string RendererStats(SignedOn &s, bool drawn)
{
    const std::string shown = "\"ref_null_stats\" is \"";
    std::string stats;
    size_t seen = s.Log().size();
    int polls_since_asked = -1;  // not yet asked
    AwaitServer(s.server, [&] {
        const std::string log = s.Log();
        bool answered = false;
        for (size_t at = log.find(shown, seen); at != std::string::npos; at = log.find(shown, seen)) {
            size_t end = log.find("\"\n", at + shown.size());
            if (end == std::string::npos)
                break;  // the line is still being written
            stats = " " + log.substr(at + shown.size(), end - at - shown.size()) + " ";
            seen = end;
            answered = true;
        }
        if (!stats.empty() && (!drawn || stats.find(STILL_DRAWN) != std::string::npos))
            return true;
        if (polls_since_asked < 0 || answered || ++polls_since_asked >= 40) {
            s.server.Transmit(Msg34().stuffText("ref_null_stats\n").data);
            polls_since_asked = 0;
        }
        return false;
    });
    return stats;
}

// Signs a client on, has the server name the still as its level, and waits until the client has
// read the serverdata (a command stuffed after it comes back), then for the renderer's counts.
// With a sparse length the still is a file of that many zeros that takes no disk.
Shown PlayStill(const std::string &name, const std::string &file, bool drawn, long long sparse_length = 0)
{
    Shown shown;
    SignedOn s;
    s.args = {"+set", "cl_protocol", "34", "+set", "r_retexturing", "0"};
    if (!file.empty())
        s.dir.WriteFile("base/pics/" + name, file);
    if (sparse_length) {
        EXPECT_TRUE(WriteSparseFile(s.dir.Path("base/pics/" + name), sparse_length));
    }
    s.Start();
    if (testing::Test::HasFatalFailure())
        return shown;
    s.server.Transmit(Msg34().serverData(34, 7, "", -1, name).stuffText("cmd stillread\n").data);
    bool read = AwaitServer(s.server, [&] {
        s.server.Transmit();
        return AnyStartsWith(s.server.commands(), "stillread");
    });
    EXPECT_TRUE(read) << name << "\n" << s.Log();
    shown.stats = RendererStats(s, drawn);
    shown.peak_kb = s.client->PeakResidentKb();
    shown.log = s.Log();
    EXPECT_TRUE(s.client->Running()) << name << "\n" << shown.log;
    return shown;
}

int Count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string Pcx320()
{
    pcx::Image img;
    img.width = 320;
    img.height = 240;
    for (int i = 0; i < 320 * 240; i++)
        img.pixels.push_back((uint8_t)(i % 320 / 2));
    for (int i = 0; i < 768; i++)
        img.palette.push_back((uint8_t)i);
    return img.Build();
}

TEST(StillLive, StillsAreReadAsTheirNamesSayWithinAStillsBounds)
{
    Shown missing = PlayStill("missing.pcx", "", false);
    ASSERT_GT(missing.peak_kb, 0);
    EXPECT_EQ(missing.stats.find(STILL_DRAWN), std::string::npos) << missing.stats;
    EXPECT_EQ(Count(missing.log, "pics/missing.pcx"), 1) << missing.log;
    EXPECT_NE(missing.log.find("pics/missing.pcx not found.\n"), std::string::npos) << missing.log;

    const std::string progressive = jpeg::FrameOnly(8192, 8192, 3, true);
    ASSERT_EQ(progressive.size(), 102u);
    const struct {
        const char *name;
        std::string file;
        const char *reason;  // nullptr: shows
    } cases[] = {
        {"end.pcx", progressive, "not a PCX picture"},
        {"end.jpg", progressive, "8192 x 8192 pixels is more than a picture may hold"},
        {"cgbi.png", png::TwoStreams(1024, true), "it has a CgBI chunk (not a standard PNG)"},
        {"tga.pcx", tga::Solid(64, 64, 0xFF806040u).Build(), "not a PCX picture"},
        {"good.pcx", Pcx320(), nullptr},
        {"good.tga", tga::Solid(320, 240, 0xFF806040u).Build(), nullptr},
        {"good.png", png::Noise(320, 240, 8, 2, false, false, 3), nullptr},
        {"good.jpg", jpeg::Gradient(320, 240, 90), nullptr},
    };
    long good_tga_kb = -1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown = PlayStill(c.name, c.file, !c.reason);
        ASSERT_NE(shown.stats, "") << "the client told no counts\n" << shown.log;
        ASSERT_GT(shown.peak_kb, 0);
        if (std::string(c.name) == "good.tga")
            good_tga_kb = shown.peak_kb;
        std::string path = std::string("pics/") + c.name;
        if (c.reason) {
            EXPECT_NE(shown.log.find("couldn't load data from " + path + ": " + c.reason + "!\n"), std::string::npos)
                << shown.log;
            EXPECT_EQ(Count(shown.log, path), 1) << "one line\n" << shown.log;
            EXPECT_LT(shown.peak_kb, missing.peak_kb + 64 * 1024)
                << "kB at the peak: " << missing.peak_kb << " for a missing still";
            EXPECT_EQ(shown.stats.find(STILL_DRAWN), std::string::npos) << shown.stats;
        } else {
            EXPECT_EQ(Count(shown.log, path), 0) << shown.log;
            EXPECT_NE(shown.stats.find(STILL_DRAWN), std::string::npos) << "never drawn: " << shown.stats;
        }
    }

    // A still of 300 MB is refused from its length before any of it is read: one line naming it,
    // its length and its bound, and a peak within 16 MB of a good still's.
    Shown huge = PlayStill("huge.tga", "", false, 300LL << 20);
    ASSERT_GT(huge.peak_kb, 0);
    EXPECT_NE(huge.log.find("pics/huge.tga: 314572800 bytes, more than the "), std::string::npos) << huge.log;
    EXPECT_EQ(Count(huge.log, "pics/huge.tga"), 1) << "one line\n" << huge.log;
    EXPECT_LT(huge.peak_kb, good_tga_kb + 16 * 1024) << "kB at the peak: " << good_tga_kb << " for a good still";
    EXPECT_EQ(huge.stats.find(STILL_DRAWN), std::string::npos) << huge.stats;
}

}  // namespace
