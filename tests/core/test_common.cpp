// Printing, redirect and error levels.
#include <gtest/gtest.h>

#include <cstring>

#include "core/common.h"
#include "support/capture.h"

static std::string flushed;
static void Flush(int target, char *buffer) { flushed += buffer; }

TEST(Common, RedirectedTextNeverReachesTheConsole)
{
    PrintCapture cap;
    char buf[16];
    flushed.clear();
    Com_BeginRedirect(1, buf, sizeof(buf), Flush);
    Com_Printf("hello ");
    Com_Printf("a long line of text");
    Com_EndRedirect();
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(flushed, "hello a long line of text");
}

TEST(Common, ErrorLevels)
{
    PrintCapture cap;
    EXPECT_EQ(ExpectDrop([] { Com_Error(ERR_DROP, "bad %d", 3); }), ERR_DROP);
    EXPECT_TRUE(cap.contains("ERROR: bad 3"));
    EXPECT_STREQ(Com_LastError(), "bad 3");
    EXPECT_EQ(ExpectDrop([] { Com_Error(ERR_DISCONNECT, "x"); }), ERR_DISCONNECT);
    EXPECT_EQ(ExpectFatal([] { Com_Error(ERR_FATAL, "boom"); }), "boom");
}
