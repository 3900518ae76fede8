// The wire's direction table, the compact angle and coordinate writers and the move checksum.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/checksum.h"
#include "core/net/msg.h"
#include "server/server.h"

static const int DIR_FLOATS = NUM_DIRECTIONS * 3;
static const int GEODESIC_POINTS = 252;        // the frequency-5 geodesic sphere, both poles included
static const int GEODESIC_POLES = 2;           // the list starts with both poles, which the table leaves out
static const int GEODESIC_FREQUENCY = 5;
static const double DUPLICATE_DISTANCE = 0.000001;
static const double DEGREES = 0.017453292519943295;
static const int CHECKSUM_BLOCK_MAX = 60;      // bytes of the move covered at most
static const int CHECKSUM_TABLE_BYTES = 4;     // appended from the table
static const float ANGLE_TO_BYTE = 0.7111111f;   // 256 / 360
static const float ANGLE_TO_SHORT = 182.04445f;  // 65536 / 360
static const float COORD_TO_SHORT = 8.0f;

static uint8_t dir_bytes[DIRECTION_TABLE_BYTES];
static bool dir_bytes_built;
static float dir_floats[DIR_FLOATS];  // what DirToByte searches, read back from the byte form
static bool dir_floats_copied;

namespace {
struct Point {
    double x, y, z;
};
}  // namespace

static Point Slerp(const Point &a, const Point &b, double t)
{
    double d = a.x * b.x + a.y * b.y + a.z * b.z;
    d = d < -1.0 ? -1.0 : (d > 1.0 ? 1.0 : d);
    double angle = std::acos(d);
    if (angle < 1e-12)
        return a;
    double wb = std::sin(t * angle), wa = std::sin((1.0 - t) * angle), s = std::sin(angle);
    return {(b.x * wb + a.x * wa) / s, (b.y * wb + a.y * wa) / s, (b.z * wb + a.z * wa) / s};
}

static void AddPoint(std::vector<Point> &list, const Point &v)
{
    if ((int)list.size() >= GEODESIC_POINTS)
        return;
    for (const Point &q : list)
        if (std::fabs(v.x - q.x) < DUPLICATE_DISTANCE && std::fabs(v.y - q.y) < DUPLICATE_DISTANCE &&
            std::fabs(v.z - q.z) < DUPLICATE_DISTANCE)
            return;
    list.push_back(v);
}

static void SubdivideFace(std::vector<Point> &list, const Point &a, const Point &b, const Point &c)
{
    for (int r = 0; r <= GEODESIC_FREQUENCY; r++) {
        Point p = Slerp(a, b, (double)r / GEODESIC_FREQUENCY);
        Point q = Slerp(a, c, (double)r / GEODESIC_FREQUENCY);
        for (int col = 0; col <= r; col++)
            AddPoint(list, r == 0 ? a : Slerp(p, q, (double)col / r));
    }
}

static float RoundSixDecimals(double v) { return (float)(std::floor(v * 1000000.0 + 0.5) / 1000000.0); }

// Client and server build the table separately and must agree bit for bit: the order of the
// faces and the arithmetic below are the protocol.
void SV_BuildDirTable(float out[DIR_FLOATS])
{
    const double h = 1.0 / std::sqrt(5.0), r = 2.0 / std::sqrt(5.0);
    const Point north{0, 0, 1}, south{0, 0, -1};
    Point upper[5], lower[5];
    for (int i = 0; i < 5; i++) {
        double u = 72.0 * i * DEGREES, l = (72.0 * i + 36.0) * DEGREES;
        upper[i] = {r * std::cos(u), r * std::sin(u), h};
        lower[i] = {r * std::cos(l), r * std::sin(l), -h};
    }
    std::vector<Point> list = {north, south};
    list.reserve(GEODESIC_POINTS);
    for (int k = 0; k < 5; k++)
        SubdivideFace(list, north, upper[k], upper[(k + 1) % 5]);
    for (int k = 0; k < 5; k++) {
        int t = (k + 4) % 5;  // 4, 0, 1, 2, 3
        SubdivideFace(list, upper[(t + 1) % 5], lower[t], lower[(t + 1) % 5]);
    }
    for (int k = 0; k < 5; k++)
        SubdivideFace(list, lower[k], upper[(k + 1) % 5], upper[k]);
    for (int k = 0; k < 5; k++)
        SubdivideFace(list, south, lower[(k + 1) % 5], lower[k]);
    for (int i = 0; i < NUM_DIRECTIONS; i++) {
        size_t from = (size_t)i + GEODESIC_POLES;
        Point p = from < list.size() ? list[from] : Point{0, 0, 0};
        out[i * 3] = RoundSixDecimals(p.x);
        out[i * 3 + 1] = RoundSixDecimals(p.y);
        out[i * 3 + 2] = RoundSixDecimals(p.z);
    }
}

const uint8_t *SV_DirTable(void)
{
    if (dir_bytes_built)
        return dir_bytes;
    float table[DIR_FLOATS];
    SV_BuildDirTable(table);
    for (int i = 0; i < DIR_FLOATS; i++) {
        uint32_t bits;
        memcpy(&bits, &table[i], sizeof(bits));
        for (int b = 0; b < 4; b++)
            dir_bytes[i * 4 + b] = (uint8_t)(bits >> (8 * b));
    }
    dir_bytes_built = true;
    return dir_bytes;
}

void SV_InitDirTable(void)
{
    if (dir_floats_copied)
        return;
    const uint8_t *bytes = SV_DirTable();
    for (int i = 0; i < DIR_FLOATS; i++) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; b++)
            bits |= (uint32_t)bytes[i * 4 + b] << (8 * b);
        memcpy(&dir_floats[i], &bits, sizeof(bits));
    }
    dir_floats_copied = true;
}

int DirToByte(const vec_t *dir)
{
    SV_InitDirTable();
    if (!dir)
        return 0;
    float best = 0.0f;
    int index = 0;
    for (int i = 0; i < NUM_DIRECTIONS; i++) {
        const float *t = &dir_floats[i * 3];
        float dot = dir[1] * t[1] + dir[0] * t[0];
        dot += dir[2] * t[2];
        if (dot > best) {  // strictly: the lower index keeps a tie
            best = dot;
            index = i;
        }
    }
    return index;
}

// Converting a float outside int's range is undefined in C++; the processors the protocol grew
// up on give INT32_MIN for it (and for NaN), so the wire gets those bits: low bytes of 0.
static int TruncToInt(float v)
{
    if (!(v > -2147483648.0f && v < 2147483648.0f))
        return INT32_MIN;
    return (int)v;
}

void MSF_WriteAngle(SizeBuf *sb, float angle)
{
    MSG_WriteByte(sb, TruncToInt(angle * ANGLE_TO_BYTE) & 0xff);
}

void MSF_WriteAngle16(SizeBuf *sb, float angle)
{
    MSG_WriteShort(sb, TruncToInt(angle * ANGLE_TO_SHORT) & 0xffff);
}

void MSF_WriteCoord(SizeBuf *sb, float value)
{
    MSG_WriteShort(sb, TruncToInt(value * COORD_TO_SHORT));
}

void MSF_WritePos(SizeBuf *sb, const vec_t *pos)
{
    MSF_WriteCoord(sb, pos[0]);
    MSF_WriteCoord(sb, pos[1]);
    MSF_WriteCoord(sb, pos[2]);
}

void MSF_WriteDir(SizeBuf *sb, const vec_t *dir)
{
    MSG_WriteByte(sb, DirToByte(dir));
}

void MSF_WriteConfigstring(SizeBuf *sb, int index, const char *text)
{
    MSG_WriteByte(sb, svc_configstring);
    MSG_WriteShort(sb, index);
    MSG_WriteShort(sb, -1);
    MSG_WriteString(sb, text);
}

// The client's move writer uses this same function, so the rule below is the protocol's:
// four table bytes at sequence mod (table size - 4), the first and third mixed with the low
// and second byte of the sequence.
int SV_BlockSequenceChecksum(const uint8_t *base, int length, int sequence)
{
    uint8_t block[CHECKSUM_BLOCK_MAX + CHECKSUM_TABLE_BYTES];
    int n = length < 0 ? 0 : (length > CHECKSUM_BLOCK_MAX ? CHECKSUM_BLOCK_MAX : length);
    if (n > 0)
        memcpy(block, base, n);
    uint32_t seq = (uint32_t)sequence;
    const uint8_t *p = SV_DirTable() + seq % (uint32_t)(DIRECTION_TABLE_BYTES - CHECKSUM_TABLE_BYTES);
    block[n] = (uint8_t)(p[0] ^ (seq & 0xff));
    block[n + 1] = p[1];
    block[n + 2] = (uint8_t)(p[2] ^ ((seq >> 8) & 0xff));
    block[n + 3] = p[3];
    return (int)(Com_Md4Checksum(block, n + CHECKSUM_TABLE_BYTES) & 0xff);
}
