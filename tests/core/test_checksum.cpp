// Block digest and checksum: the published MD4 vectors and the padding boundaries.
#include <gtest/gtest.h>
#include <string>
#include "core/checksum.h"

static std::string Hex(const std::string &data)
{
    uint8_t digest[MD4_DIGEST_SIZE];
    MD4_Digest(data.data(), data.size(), digest);
    std::string out;
    char buf[3];
    for (uint8_t b : digest) {
        snprintf(buf, sizeof(buf), "%02x", b);
        out += buf;
    }
    return out;
}

TEST(Checksum, DigestMatchesPublishedVectors)
{
    struct Case {
        std::string input, digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Hex(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Checksum, PaddingBoundaries)
{
    // 55 bytes leave room for the length in one piece; 56 and 63 need a second; 64 is a full block
    struct Case {
        size_t length;
        std::string digest;
    } cases[] = {
        {55, "c889c81dd86c4d2e025778944ea02881"},
        {56, "d5f9a9e9257077a5f08b0b92f348b0ad"},
        {63, "7ea3da77432d44c323671097d1348fc8"},
        {64, "52f5076fabd22680234a3fa9f9dc5732"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Hex(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(Checksum, FoldsDigestWordsLittleEndian)
{
    EXPECT_EQ(Com_Md4Checksum("abc", 3), 0x5DA10E2Eu);
    // the same block gives the same value twice: no state leaks between digests
    EXPECT_EQ(Com_Md4Checksum("abc", 3), 0x5DA10E2Eu);
}
