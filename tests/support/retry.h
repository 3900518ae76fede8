// A test that starts something again after a fault of its surroundings (a fresh X server that
// drops a program's first connection, a datagram lost under load) says so on a line of its own,
// "RETRY: <suite.test>: <why>", which scripts/test.sh gathers from ctest's log into its own: a
// test that passed only by its retry is seen.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

inline void PrintRetry(const std::string &why)
{
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "(outside a test)";
    printf("RETRY: %s: %s\n", name.c_str(), why.c_str());
    fflush(stdout);  // kept when the test crashes later
}
