// Tests that need a tool the bootstrap script installs (Xvfb, GL, ngircd, OpenAL's EFX): where
// it is missing they skip, but under CI (the variable CI set, as .ci/run is run) they fail, so
// that a CI machine without the tool cannot pass without running them.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// True when the tests run under CI.
inline bool UnderCi(void)
{
    const char *ci = getenv("CI");
    return ci && *ci && strcmp(ci, "0") != 0 && strcmp(ci, "false") != 0;
}

inline testing::TestPartResult::Type MissingToolResult(void)
{
    return UnderCi() ? testing::TestPartResult::kFatalFailure : testing::TestPartResult::kSkip;
}

// Ends the test for want of a tool, with the reason streamed after it, as GTEST_SKIP does:
//   if (display.empty()) MISSING_TOOL() << "Xvfb did not start";
// A skip where the tool may be missing; a failure under CI.
#define MISSING_TOOL()                                                                                 \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__,                                                       \
                             UnderCi() ? "under CI (CI set) a tool the bootstrap installs is missing: " \
                                       : "",                                                           \
                             MissingToolResult())
