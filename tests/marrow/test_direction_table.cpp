// The byte-coded direction table: model files and replicated rotations index it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "marrow/direction_table.h"

namespace {

using marrow::Direction;
using marrow::DirectionTable;

// Checks the direction table from four sides: picked entries against known values, the generated
// geodesic points for unit length and for repeats, a hash over each float in the table, and the
// address handed out on repeated calls. The first and third tests depend on the order of the
// entries, while the second looks only at the points as a set.
TEST(MarrowDirectionTable, KnownEntries)
{
    struct Case {
        int index;
        Direction want;
    } cases[] = {
        {0, {1, 0, 0}},
        {1, {-1, 0, 0}},
        {2, {0, 1, 0}},
        {3, {0, -1, 0}},
        {4, {0, 0, 1}},
        {5, {0, 0, -1}},
        {6, {0, 0, 1}},  // the construction starts at the top
        {7, {0.219625f, 0, 0.975584f}},
        {8, {0.067868f, 0.208875f, 0.975584f}},
        {255, {0.684038f, 0.234085f, -0.690867f}},
    };
    for (const Case &c : cases) {
        const Direction &d = DirectionTable::At((uint8_t)c.index);
        EXPECT_FLOAT_EQ(d.x, c.want.x) << "entry " << c.index;
        EXPECT_FLOAT_EQ(d.y, c.want.y) << "entry " << c.index;
        EXPECT_FLOAT_EQ(d.z, c.want.z) << "entry " << c.index;
    }
}

TEST(MarrowDirectionTable, GeodesicPointsAreDistinctUnitVectors)
{
    std::vector<marrow::GeodesicPoint> points = marrow::BuildGeodesicDirections();
    ASSERT_EQ(points.size(), (size_t)marrow::kGeodesicPoints);
    for (size_t i = 0; i < points.size(); i++) {
        const auto &p = points[i];
        EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.0, 1e-9) << i;
        // With j below i each pair is compared once.
        for (size_t j = 0; j < i; j++) {
            const auto &q = points[j];
            // A repeat needs all three components within 1e-6; sharing one is normal, as entries 7
            // and 8 above share z = 0.975584.
            EXPECT_FALSE(std::fabs(p.x - q.x) < 1e-6 && std::fabs(p.y - q.y) < 1e-6 &&
                         std::fabs(p.z - q.z) < 1e-6)
                << i << " repeats " << j;
        }
    }
}

// The whole table, bit for bit: catches a changed order or a platform whose double
// arithmetic rounds differently (the 32-bit build).
TEST(MarrowDirectionTable, WholeTableFingerprint)
{
    uint32_t hash = 2166136261u;  // FNV-1a over the little-endian float bits
    const Direction *table = DirectionTable::Get();
    for (int i = 0; i < marrow::kDirectionCount; i++) {
        for (float f : {table[i].x, table[i].y, table[i].z}) {
            uint32_t bits;
            memcpy(&bits, &f, sizeof(bits));
            for (int b = 0; b < 4; b++) {
                // Shifting takes the low byte first on any host, so 1.0f (0x3F800000) feeds 00,
                // 00, 80, 3F.
                hash ^= (bits >> (8 * b)) & 0xFF;
                hash *= 16777619u;
            }
        }
    }
    EXPECT_EQ(hash, 0x0b76f9d1u);
}

TEST(MarrowDirectionTable, BuiltOnceAndKept)
{
    const Direction *first = DirectionTable::Get();
    EXPECT_EQ(DirectionTable::Get(), first);
    // At returns a reference into the same array, so addresses can be compared.
    EXPECT_EQ(&DirectionTable::At(200), first + 200);
}

}  // namespace
