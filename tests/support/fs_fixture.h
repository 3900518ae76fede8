// A test fixture for code that reads through the file system: a temporary game tree and the
// file system started on it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/writers/pak_builder.h"

// Waits for the folder watch to tell that a file came for the path, so that the memory of refused
// files has forgotten it (up to 30 s on a loaded machine); false when it never did.
bool AwaitRefusalForgotten(const char *path);

// Each test gets a fresh tree holding base/ and user/ and fresh cvars and command buffer; the
// command table is set up once per process, since commands other modules register stay.
// Derived fixtures add their own set-up after SetUp() and their shutdowns before TearDown().
class FsFixture : public testing::Test {
public:
    // The whole file as the file system finds it, or "<missing>".
    static std::string LoadWhole(const char *name);

protected:
    explicit FsFixture(const std::string &tag) : tree(tag) {}

    static void SetUpTestSuite();
    void SetUp() override;
    // Stops the file system and forgets its commands, the cvars and the switches.
    void TearDown() override;
    // Starts the file system with basedir = the tree and user = tree/user, plus extra switches.
    void StartFilesystem(const std::vector<std::string> &extra = {});

    TempTree tree;
};
