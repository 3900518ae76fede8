// Effect files: the header and count rules, every record version's defaults, the error codes,
// the name suffixes and the writer's round trip from each older version.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/effects/fx_file.h"
#include "tools/writers/eft_builder.h"

namespace {

// Builds effect files in memory, reads them with FX_LoadEffectFile and checks the return code, the
// message, the bytes left over and the decoded image. The builder lays out a header, the
// primitives with their delays and a trailer in whichever versions EftVersions names, and tests
// then alter, extend or cut those bytes to reach a given error. Load gathers one read's outcome in
// this struct. The later tests send the image through FX_WriteEffectFile and read it again. Images
// are static and reused, so their contents mean something only after a load that returned 0.
struct Result {
    int code;
    std::string text;
    int left;
};

Result Load(const std::string &bytes, FxEffectImage *image)
{
    // Starts empty, so a read that succeeds without a message compares equal to "".
    char error[128] = "";
    // An unlikely start value, so a count the reader never stored is not mistaken for a real one.
    int left = -99;
    int code = FX_LoadEffectFile((const uint8_t *)bytes.data(), (int)bytes.size(), image, error, sizeof(error), &left);
    return {code, error, left};
}

// A file of `primitives` view shakes under the given header count.
std::string Shakes(float count, int primitives)
{
    EftWriter w;
    // The count is a float in the header and is written as given, independent of the primitives
    // that follow, so a test can claim 10.5 or NaN.
    EftHeader(w, 3, 0, 1, 2, count);
    EftVersions v;
    for (int i = 0; i < primitives; i++) {
        EftShake(w, 1, 0, 0);
        EftDelay(w, v, 0, 0);
    }
    w.Pair(1, 2);
    return w.bytes;
}

}  // namespace

TEST(FxFile, HeaderAndCountRules)
{
    static FxEffectImage image;
    // One byte short of the 20-byte header.
    Result r = Load(std::string(19, '\0'), &image);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.text, "file too short");

    struct Case {
        float count;
        int primitives;
        int code;
        int read;
    };
    // The limit is tested on the float before it is cut to an integer: 9.9 reads as 9, but 10.5 is
    // refused although it would cut to 10, and -0.5 although it would cut to 0. NaN must fail too,
    // which a plain "greater than 10" test would let through.
    const Case cases[] = {
        {9.9f, 9, 0, 9}, {10.0f, 10, 0, 10}, {10.5f, 10, -3, 0}, {11, 11, -3, 0}, {-0.5f, 0, -3, 0}, {NAN, 0, -3, 0},
    };
    for (const Case &c : cases) {
        r = Load(Shakes(c.count, c.primitives), &image);
        EXPECT_EQ(r.code, c.code) << c.count;
        if (c.code == -3)
            EXPECT_EQ(r.text, "more than 10 primitives");
        else
            EXPECT_EQ(image.count, c.read) << c.count;
    }

    EftWriter w;
    // There is no trailer after this header, yet the version error is the one reported, so the
    // version is judged before the rest is read.
    EftHeader(w, 3.5f, 0, 0, 0, 0);
    r = Load(w.bytes, &image);
    EXPECT_EQ(r.code, -2);
    EXPECT_EQ(r.text, "file version above 3");

    std::string extra = Shakes(1, 1) + "x";
    r = Load(extra, &image);
    EXPECT_EQ(r.code, -7);
    EXPECT_EQ(r.text, "bytes left after the trailer");
    EXPECT_EQ(r.left, 1);
}

TEST(FxFile, NewestFileReadsEveryField)
{
    static FxEffectImage image;
    EftVersions v;
    ASSERT_EQ(Load(BuildEft(v, 1, 2, 0.5f, 3), &image).code, 0);
    EXPECT_EQ(image.count, 5);
    EXPECT_EQ(image.mode, 1);
    EXPECT_FLOAT_EQ(image.restartMin, 0.5f);  // the trailer's smaller minimum
    // The two ends are chosen separately: the header has 1 to 2 and the trailer 0.5 to 3, so the
    // minimum comes from the trailer and the maximum from the header.
    EXPECT_FLOAT_EQ(image.restartMax, 2);
    const FxEmitterRecord &e = image.primitives[0].emitter;
    EXPECT_EQ(e.version, 3);
    EXPECT_FLOAT_EQ(e.interval.min, 1.25f);  // the smaller of the two interval pairs
    EXPECT_FLOAT_EQ(e.interval.max, 1.75f);
    EXPECT_FLOAT_EQ(e.duration.min, 0.005f);  // clamped
    EXPECT_FLOAT_EQ(e.duration.max, 99999);
    EXPECT_FLOAT_EQ(e.spacing, 12);
    EXPECT_FLOAT_EQ(e.offsetMin[2], -10);
    EXPECT_STREQ(e.particle.graphic, "smoke");  // smoke.M32
    EXPECT_EQ(e.particle.flags, 0x000FFFFF);
    EXPECT_EQ(e.particle.alphaStyle, 2);
    EXPECT_EQ(e.particle.colourStyle, 3);
    EXPECT_STREQ(e.particle.hitEffect, "hit_smoke.M32");  // only graphics lose the suffix
    EXPECT_FLOAT_EQ(image.primitives[0].delay.max, 0.2f);
    EXPECT_STREQ(image.primitives[1].sound.name, "weapons/boom.wav");
    EXPECT_FLOAT_EQ(image.primitives[2].light.life.max, 48);
    EXPECT_STREQ(image.primitives[3].decal.sprite, "dent");
    EXPECT_EQ(image.primitives[3].decal.directionMode, 2);
    EXPECT_EQ(image.primitives[4].shake.reservedInt[0], 77);
    EXPECT_EQ(image.primitives[4].shake.reservedInt[1], -78);
    EXPECT_FLOAT_EQ(image.primitives[4].shake.strength.max, 10);
    int size = 0;
    for (int i = 0; i < image.count; i++)
        size += image.primitives[i].fileSize;
    // A primitive's size includes its delay pair; without it the sum would fall short by 8 bytes
    // for each of the five.
    EXPECT_EQ(size, (int)BuildEft(v).size() - 20 - 8);  // all but header and trailer

    EftWriter w;
    EftHeader(w, 3, 0, 0, 0, 1);
    // A near miss of the .M32 suffix must stay in the name.
    EftEmitter(w, v, 0, "x.m3");
    EftDelay(w, v, 0, 0);
    w.Pair(0, 0);
    ASSERT_EQ(Load(w.bytes, &image).code, 0);
    EXPECT_STREQ(image.primitives[0].emitter.particle.graphic, "x.m3");
}

TEST(FxFile, OlderVersionsGetTheirDefaults)
{
    static FxEffectImage image;
    EftVersions v;
    v.file = v.emitter = v.particle = 1;
    ASSERT_EQ(Load(BuildEft(v, 1, 2), &image).code, 0);
    EXPECT_FLOAT_EQ(image.trailerRestartMin, 1);  // the header pair: no trailer
    EXPECT_FLOAT_EQ(image.trailerRestartMax, 2);
    for (int i = 0; i < image.count; i++) {
        // Version 1 files hold no delays, and the image is reused from one load to the next, so
        // the reader has to write the zeros itself.
        EXPECT_EQ(image.primitives[i].delay.min, 0);
        EXPECT_EQ(image.primitives[i].delay.max, 0);
    }
    const FxEmitterRecord &e = image.primitives[0].emitter;
    EXPECT_EQ(e.spacing, 0);
    EXPECT_EQ(e.offsetMin[0], 0);  // style 3: offsets cleared
    EXPECT_FLOAT_EQ(e.interval.min, 1.5f);
    const FxParticleRecord &p = e.particle;
    EXPECT_FLOAT_EQ(p.bounce, 0.7f);
    EXPECT_FLOAT_EQ(p.trailRate, 60);
    EXPECT_STREQ(p.hitEffect, "");
    // The same builder gives 0xFFFFF in a version 7 record. Version 1 keeps the low 14 bits, so
    // flags that a record's version did not have cannot switch anything on.
    EXPECT_EQ(p.flags, 0x3FFF);
    EXPECT_EQ(p.colourStyle, 0);  // flag bit 5 set

    v.file = 2.5f;  // a trailer, no start delays
    v.emitter = 3;
    v.particle = 6.5f;  // read as 6: bits 18 and 19 go
    ASSERT_EQ(Load(BuildEft(v, 1, 2, 4, 1), &image).code, 0);
    // Header 1 to 2 against trailer 4 to 1: the smaller minimum is 1 and the smaller maximum is 1,
    // both from different pairs.
    EXPECT_FLOAT_EQ(image.restartMin, 1);
    EXPECT_FLOAT_EQ(image.restartMax, 1);
    EXPECT_EQ(image.primitives[0].emitter.particle.version, 6);
    EXPECT_EQ(image.primitives[0].emitter.particle.flags, 0x0003FFFF);
    EXPECT_FLOAT_EQ(image.primitives[0].emitter.offsetMin[0], -8);  // kept from version 3 on

    v.particle = 5;  // bits 15..17 go too
    ASSERT_EQ(Load(BuildEft(v), &image).code, 0);
    // The masks add up: bits 18 and 19 go as for version 6, then 15 to 17, which leaves the low
    // 15.
    EXPECT_EQ(image.primitives[0].emitter.particle.flags, 0x00007FFF);
}

TEST(FxFile, RecordErrorsAndCutFiles)
{
    static FxEffectImage image;
    struct Case {
        float emitter, particle;
        int32_t decal;
        int code;
        const char *text;
    };
    // Fractions count here: 7.5 is refused, while 6.5 in the test above passes and is cut to 6.
    // -3e9 lies below the range of a 32-bit int, so it has to be caught while still a float, and
    // it gets the same message as a version that is too high.
    const Case cases[] = {
        {3.5f, 7, 1, -11, "emitter record version above 3"},
        {NAN, 7, 1, -11, "emitter record version above 3"},
        {-3e9f, 7, 1, -11, "emitter record version above 3"},
        {3, 7.5f, 1, -10, "particle record version above 7"},
        {3, NAN, 1, -10, "particle record version above 7"},
        {3, 7, 2, -12, "decal record version above 1"},
    };
    for (const Case &c : cases) {
        EftVersions v;
        v.emitter = c.emitter;
        v.particle = c.particle;
        v.decal = c.decal;
        Result r = Load(BuildEft(v), &image);
        EXPECT_EQ(r.code, c.code) << c.emitter << " " << c.particle << " " << c.decal;
        EXPECT_EQ(r.text, c.text);
    }
    // 5 is the first number past the known kinds. NaN and 1e30 have no integer value to switch on,
    // so they must be refused before conversion.
    for (float type : {5.0f, -1.0f, NAN, 1e30f}) {
        EftWriter w;
        EftHeader(w, 3, 0, 0, 0, 1);
        w.F(type);
        // Padding, so that an unknown type cannot be confused with a file that ends too soon.
        w.bytes.append(64, '\0');
        Result r = Load(w.bytes, &image);
        EXPECT_EQ(r.code, -4) << type;
        EXPECT_EQ(r.text, "unknown primitive type");
    }
    std::string whole = BuildEft(EftVersions());
    // The trailer takes 8 bytes, so cutting 12 also removes the last 4 of the final primitive's
    // delay. Cutting 4, as below, leaves half a trailer.
    Result r = Load(whole.substr(0, whole.size() - 12), &image);
    EXPECT_EQ(r.code, -5);
    EXPECT_EQ(r.text, "file ends inside a primitive");
    r = Load(whole.substr(0, whole.size() - 4), &image);
    EXPECT_EQ(r.code, -6);
    EXPECT_EQ(r.text, "file ends inside the trailer");
}

// A value that is not a number, infinite or huge is refused wherever it stands: the effect's
// arithmetic and its conversions to integers take only what the reader let through.
TEST(FxFile, ValuesNotFiniteOrOutOfRangeAreRefused)
{
    static FxEffectImage image;
    const EftVersions v;
    // One primitive of the given kind: 0 emitter, 2 light, 4 shake; with the delay pair's minimum.
    auto one = [&v](int kind, float value, float delay) {
        EftWriter w;
        EftHeader(w, 3, 0, 1, 2, 1);
        if (kind == 0)
            EftEmitter(w, v, value);
        else if (kind == 2)
            EftLight(w, value);
        else
            EftShake(w, value, 0, 0);
        EftDelay(w, v, delay, 0);
        w.Pair(1, 2);
        return w.bytes;
    };
    struct Case {
        std::string bytes;
        int code;
        const char *what;
    };
    // The bound itself is allowed: -1e6 passes while -2e6 fails, although both are finite. The
    // restart pairs and the delays are held to the same rule as the fields inside a primitive.
    const Case cases[] = {
        {BuildEft(v, NAN, 2, 0.5f, 3), -13, "restart NaN"},
        {BuildEft(v, 1, 2, 0.5f, INFINITY), -13, "trailer infinite"},
        {one(0, NAN, 0), -13, "emitter NaN"},
        {one(2, 1e30f, 0), -13, "light 1e30"},
        {one(2, -2e6f, 0), -13, "light -2e6"},
        {one(4, -INFINITY, 0), -13, "shake strength"},
        {one(2, 1, NAN), -13, "delay NaN"},
        {one(2, -1e6f, 0), 0, "light at the bound"},
        {one(0, 1000, 0), 0, "emitter seed 1000"},
    };
    for (const Case &c : cases) {
        Result r = Load(c.bytes, &image);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.text, c.code ? "a value that is not a number or out of range" : "") << c.what;
    }
}

// Writing what any older version read and reading it back gives the same image, the versions
// raised to the newest.
TEST(FxFile, RoundTripFromEveryOlderVersion)
{
    static FxEffectImage first, second;
    static uint8_t out[FX_FILE_MAX];
    // 4 x 3 x 7 = 84 combinations, since the three versions are independent and each brings its
    // own defaults.
    for (float file : {1.0f, 2.0f, 2.5f, 3.0f})
        for (float emitter : {1.0f, 2.0f, 3.0f})
            for (float particle : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f}) {
                EftVersions v;
                v.file = file;
                v.emitter = emitter;
                v.particle = particle;
                // Ties the decal version to the particle loop so that both decal versions are
                // covered without a fourth loop.
                v.decal = particle < 4 ? 0 : 1;
                ASSERT_EQ(Load(BuildEft(v), &first).code, 0);
                int n = FX_WriteEffectFile(&first, out, sizeof(out));
                ASSERT_GT(n, 0);
                // Passes no message buffer and no count pointer, which the reader has to accept.
                ASSERT_EQ(FX_LoadEffectFile(out, n, &second, nullptr, 0, nullptr), 0);
                EXPECT_EQ(second.version, 3.0f);
                first.version = 3;
                for (int i = 0; i < first.count; i++) {
                    FxPrimitive &p = first.primitives[i];
                    // Sizes differ because the writer emits the newest, longer records. Sizes and
                    // versions are the only differences allowed, so they are evened out before the
                    // comparison.
                    p.fileSize = second.primitives[i].fileSize;
                    if (p.type == FX_PRIM_EMITTER) {
                        EXPECT_EQ(second.primitives[i].emitter.version, 3);
                        EXPECT_EQ(second.primitives[i].emitter.particle.version, 7);
                        p.emitter.version = 3;
                        p.emitter.particle.version = 7;
                    } else if (p.type == FX_PRIM_DECAL) {
                        EXPECT_EQ(second.primitives[i].decal.version, 1);
                        p.decal.version = 1;
                    }
                }
                // Compares whole images, including primitives past the count and padding. Both are
                // static and so start zeroed; a field the writer dropped would show up here.
                EXPECT_EQ(memcmp(&first, &second, sizeof(first)), 0) << file << " " << emitter << " " << particle;
            }
}

TEST(FxFile, WriterRefusesSmallBuffersAndUnknownTypes)
{
    static FxEffectImage image;
    ASSERT_EQ(Load(BuildEft(EftVersions()), &image).code, 0);
    static uint8_t out[FX_FILE_MAX];
    int n = FX_WriteEffectFile(&image, out, sizeof(out));
    ASSERT_GT(n, 0);
    // The size check is exact: one byte less than needed is refused, and the next line shows that
    // a buffer of just n bytes is enough.
    EXPECT_EQ(FX_WriteEffectFile(&image, out, n - 1), -1);
    EXPECT_EQ(FX_WriteEffectFile(&image, out, n), n);
    // The bad type sits in the middle, after two valid primitives, and the whole write must still
    // fail.
    image.primitives[2].type = 5;
    EXPECT_EQ(FX_WriteEffectFile(&image, out, sizeof(out)), -1);
    // Ten emitters, the largest kind, fit the editor's buffer.
    static FxEffectImage ten;
    // Static storage leaves type 0, the emitter, in the ten primitives, so the count is all that
    // needs setting.
    ten.count = FX_MAX_PRIMITIVES;
    EXPECT_GT(FX_WriteEffectFile(&ten, out, FX_FILE_MAX), 0);
}
