// The reads stb_truetype makes of a font, made first with every offset checked. The walk follows
// the library's own arithmetic (its field widths, its binary searches, its vertex array), so that
// a font passing here is read by the library only where this walk read it.
#include "ui/menu/m_ttf_check.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "ui/menu/m_files.h"

namespace {

const int MAX_COMPONENT_DEPTH = 16;             // real fonts nest components two or three deep
const size_t MAX_GLYPH_VERTICES = 1u << 17;     // a simple glyph's own limit; no real glyph nears it
const int64_t MAX_KERNING_STEPS = 100000000;    // a damaged lookup list must not hold the menus up
const int MAX_SHAPE_CALLS = 1 << 16;            // components of a glyph, counted as the library walks them

enum { V_MOVE = 1, V_LINE = 2, V_CURVE = 3 };

// Serves two stages of SimpleShape: first a point of the file, with its flag byte in type, then an
// outline vertex, with one of the V_ values there. cx and cy are the control point of a V_CURVE.
struct Vertex {
    int16_t x, y, cx, cy;
    uint8_t type;
};

// Checks one font in one call of Walk. Init finds the tables, FindGlyph maps the characters,
// CheckGlyph goes through metrics and outlines, and GposAdvance or KernAdvance through the kerning
// of each pair. The later steps need the offsets Init stores. Two things stop a walk: Fail, which
// records a reason, and past_, which the readers set and the methods test after a group of reads.
// past_ is never cleared, so an object must not be used again for another font. The data is
// borrowed and has to outlive the object.
class FontWalk {
public:
    FontWalk(const uint8_t *data, size_t length) : data_(data), length_(length) {}

    bool Walk(const int *codepoints, int count);
    const char *Why() const { return why_; }

private:
    // Reads at a file offset; one outside the file reads 0 and marks the walk.
    uint32_t U8(int64_t at)
    {
        // Offsets are 64 bits wide so that sums of 32-bit fields from the file reach this
        // comparison without wrapping.
        if (at < 0 || at + 1 > (int64_t)length_)
            return Past();
        return data_[at];
    }
    uint32_t U16(int64_t at)
    {
        if (at < 0 || at + 2 > (int64_t)length_)
            return Past();
        return (uint32_t)data_[at] << 8 | data_[at + 1];
    }
    int32_t S16(int64_t at) { return (int16_t)U16(at); }
    uint32_t U32(int64_t at)
    {
        if (at < 0 || at + 4 > (int64_t)length_)
            return Past();
        return (uint32_t)data_[at] << 24 | (uint32_t)data_[at + 1] << 16 | (uint32_t)data_[at + 2] << 8 | data_[at + 3];
    }
    // Returning 0 lets the caller finish its arithmetic and test past_ once. Loops whose length
    // depends on such values test it on each round.
    uint32_t Past()
    {
        past_ = true;
        return 0;
    }
    // Keeps the first reason given, which is the nearest to the cause, and returns false so that
    // callers can return its result directly.
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!why_[0]) {
            va_list args;
            va_start(args, format);
            vsnprintf(why_, sizeof(why_), format, args);
            va_end(args);
        }
        return false;
    }

    uint32_t FindTable(const char *tag);
    bool Init();
    int FindGlyph(int codepoint);
    int64_t GlyphOffset(int glyph);
    bool Shape(int glyph, int depth, std::vector<Vertex> &out);
    bool SimpleShape(int glyph, int64_t g, int contours, std::vector<Vertex> &out);
    bool CompoundShape(int glyph, int64_t g, int depth, std::vector<Vertex> &out);
    bool CheckGlyph(int glyph);
    void HMetrics(int glyph);
    int64_t RangeRecord(int64_t table, int glyph);
    int32_t CoverageIndex(int64_t table, int glyph);
    int32_t GlyphClass(int64_t table, int glyph);
    void GposAdvance(int glyph1, int glyph2);
    void KernAdvance(int glyph1, int glyph2);

    const uint8_t *data_;
    size_t length_;
    bool past_ = false;
    char why_[160] = "";
    // File offsets of the tables, 0 for one the font does not have.
    uint32_t cmap_ = 0, loca_ = 0, head_ = 0, glyf_ = 0, hhea_ = 0, hmtx_ = 0, kern_ = 0, gpos_ = 0;
    int numGlyphs_ = 0, locFormat_ = 0, unitsPerEm_ = 0;
    uint32_t indexMap_ = 0;
    // Counts over all glyph pairs of the walk, while shapeCalls_ starts again for each glyph of
    // the menus.
    int64_t kerningSteps_ = 0;
    int shapeCalls_ = 0;
};

// Table records are 16 bytes long and start at byte 12, with the table's offset 8 bytes in: record
// 2 lies at 44 and its offset at 52. The first record with the tag wins; 0 means there is none.
uint32_t FontWalk::FindTable(const char *tag)
{
    int tables = (int)U16(4);
    for (int i = 0; i < tables; i++) {
        int64_t at = 12 + 16 * (int64_t)i;
        if (U8(at) == (uint8_t)tag[0] && U8(at + 1) == (uint8_t)tag[1] && U8(at + 2) == (uint8_t)tag[2] &&
            U8(at + 3) == (uint8_t)tag[3])
            return U32(at + 8);
    }
    return 0;
}

bool FontWalk::Init()
{
    if (!TTF_TablesFit(data_, length_))
        return Fail("its table directory reaches past the end of the file");
    // The kinds the library takes as a single font at the start of the file; anything else it
    // reads as a font collection, whose offsets this walk does not follow.
    static const char *const kinds[] = {"1\0\0\0", "typ1", "OTTO", "\0\1\0\0", "true"};
    // The kinds hold zero bytes, so they are compared as four raw bytes and not as strings.
    if (std::none_of(std::begin(kinds), std::end(kinds), [&](const char *k) { return !memcmp(data_, k, 4); }))
        return Fail("it is not a single TrueType font");
    cmap_ = FindTable("cmap");
    loca_ = FindTable("loca");
    head_ = FindTable("head");
    glyf_ = FindTable("glyf");
    hhea_ = FindTable("hhea");
    hmtx_ = FindTable("hmtx");
    kern_ = FindTable("kern");
    gpos_ = FindTable("GPOS");
    if (!cmap_ || !head_ || !hhea_ || !hmtx_)
        return Fail("it lacks one of the cmap, head, hhea and hmtx tables");
    // Told apart from the case above because an OpenType font with outlines of another kind has
    // the other tables but not these two.
    if (!glyf_ || !loca_)
        return Fail("it has no TrueType outlines (glyf and loca tables)");
    uint32_t maxp = FindTable("maxp");
    // Without a maxp table the glyph count is taken as the highest a 16-bit number can give.
    numGlyphs_ = maxp ? (int)U16((int64_t)maxp + 4) : 0xffff;
    int encodings = (int)U16((int64_t)cmap_ + 2);
    for (int i = 0; i < encodings; i++) {
        uint32_t record = cmap_ + 4 + 8 * (uint32_t)i;
        uint32_t platform = U16(record);
        uint32_t encoding = U16((int64_t)record + 2);
        // Platform 3 with encoding 1 or 10 and any encoding of platform 0 are Unicode maps. The
        // loop does not stop at a match, so the last suitable record is the one used.
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0)
            indexMap_ = cmap_ + U32((int64_t)record + 4);
    }
    locFormat_ = (int)U16((int64_t)head_ + 50);
    unitsPerEm_ = (int)U16((int64_t)head_ + 18);
    // The values are dropped; the reads are there to set past_ if ascent, descent, line gap or the
    // count of long metrics lies outside the file.
    for (int at : {4, 6, 8, 34})
        U16((int64_t)hhea_ + at);
    // Tested before the two checks below, since a read outside the file gives 0 and would be
    // reported as a missing map or an empty em.
    if (past_)
        return Fail("its header tables reach past the end of the file");
    if (!indexMap_)
        return Fail("its character map has no Unicode table");
    // The library divides by this number to scale the font.
    if (!unitsPerEm_)
        return Fail("its em square is 0 units");
    return true;
}

// Returns the glyph for a character, or 0, the font's missing glyph, when the map does not have
// it. Walk checks glyph 0 like the others. A result counts only while past_ is clear.
int FontWalk::FindGlyph(int codepoint)
{
    int64_t map = indexMap_;
    uint32_t format = U16(map);
    if (format == 0) {
        // The length includes 6 bytes of header: a table of 262 bytes maps the characters 0..255.
        int32_t bytes = (int32_t)U16(map + 2);
        if (codepoint < bytes - 6)
            return (int)U8(map + 6 + codepoint);
        return 0;
    }
    if (format == 6) {
        uint32_t first = U16(map + 6), count = U16(map + 8);
        // With first 32 and count 95 the table holds 32..126, and character 65 is read at map + 10
        // + 66.
        if ((uint32_t)codepoint >= first && (uint32_t)codepoint < first + count)
            return (int)U16(map + 10 + ((int64_t)codepoint - first) * 2);
        return 0;
    }
    if (format == 4) {
        // The file stores these numbers doubled, as byte counts; halved they count segments.
        uint16_t segments = (uint16_t)(U16(map + 6) >> 1);
        uint16_t searchRange = (uint16_t)(U16(map + 8) >> 1);
        uint16_t entrySelector = (uint16_t)U16(map + 10);
        uint16_t rangeShift = (uint16_t)(U16(map + 12) >> 1);
        uint32_t endCount = (uint32_t)map + 14;
        uint32_t search = endCount;
        if (codepoint > 0xffff)
            return 0;
        // The search steps over a power of two of segments. The part left over at the end is tried
        // first, by starting rangeShift segments further on if the character lies there.
        if ((uint32_t)codepoint >= U16((int64_t)search + rangeShift * 2))
            search += rangeShift * 2;
        // One entry back, so that the loop can add whole steps; the 2 added after it leads to the
        // first segment whose end is not below the character.
        search -= 2;
        while (entrySelector && !past_) {
            searchRange >>= 1;
            uint32_t end = U16((int64_t)search + searchRange * 2);
            if ((uint32_t)codepoint > end)
                search += searchRange * 2;
            --entrySelector;
        }
        search += 2;
        uint16_t item = (uint16_t)((search - endCount) >> 1);
        // Four arrays of one word per segment follow each other: ends, starts, deltas and range
        // offsets. The extra 2 is a padding word after the ends.
        int64_t table = map + 14 + segments * 2 + 2;
        uint32_t start = U16(table + 2 * item);
        uint32_t last = U16((int64_t)endCount + 2 * item);
        if ((uint32_t)codepoint < start || (uint32_t)codepoint > last)
            return 0;
        uint32_t offset = U16(map + 14 + segments * 6 + 2 + 2 * item);
        // The sum wraps at 16 bits, as the format asks: character 65 with delta -29 is glyph 36.
        if (offset == 0)
            return (uint16_t)(codepoint + S16(map + 14 + segments * 4 + 2 + 2 * item));
        // The offset counts from the place where it is itself stored, hence the address of that
        // word in the sum.
        return (int)U16(offset + ((int64_t)codepoint - start) * 2 + map + 14 + segments * 6 + 2 + 2 * item);
    }
    if (format == 12 || format == 13) {
        uint32_t groups = U32(map + 12);
        // A count above INT_MAX turns negative here, and the loop then does not run.
        int32_t low = 0, high = (int32_t)groups;
        while (low < high && !past_) {
            int32_t mid = low + ((high - low) >> 1);
            uint32_t first = U32(map + 16 + (int64_t)mid * 12);
            uint32_t last = U32(map + 16 + (int64_t)mid * 12 + 4);
            if ((uint32_t)codepoint < first)
                high = mid;
            else if ((uint32_t)codepoint > last)
                low = mid + 1;
            else {
                uint32_t glyph = U32(map + 16 + (int64_t)mid * 12 + 8);
                // In format 12 glyphs count up through the group, in 13 the whole group shares
                // one. For a group 0x410..0x44F with glyph 500, character 0x412 gives 502 or 500.
                return (int)(format == 12 ? glyph + (uint32_t)codepoint - first : glyph);
            }
        }
        return 0;
    }
    Fail("its character map has format %u, which is not read", format);
    // Makes Walk stop at this character. The reason it then gives is dropped, because Fail keeps
    // the one from the line above.
    past_ = true;
    return 0;
}

// The glyph's data in the file, -1 for none (an empty glyph).
int64_t FontWalk::GlyphOffset(int glyph)
{
    if (glyph >= numGlyphs_ || locFormat_ >= 2)
        return -1;
    int64_t g1, g2;
    // The short format stores half the offset: an entry of 100 means 200 bytes into glyf. The next
    // entry is where the glyph ends, so two equal entries mean it has no data.
    if (locFormat_ == 0) {
        g1 = (int64_t)glyf_ + U16((int64_t)loca_ + (int64_t)glyph * 2) * 2;
        g2 = (int64_t)glyf_ + U16((int64_t)loca_ + (int64_t)glyph * 2 + 2) * 2;
    } else {
        g1 = (int64_t)glyf_ + U32((int64_t)loca_ + (int64_t)glyph * 4);
        g2 = (int64_t)glyf_ + U32((int64_t)loca_ + (int64_t)glyph * 4 + 4);
    }
    if (g1 > INT_MAX || g2 > INT_MAX)
        past_ = true;  // the library's int would wrap
    return g1 == g2 ? -1 : g1;
}

// Puts the outline of a glyph in out, calling itself through CompoundShape for glyphs made of
// others. An empty glyph succeeds with an empty outline. out is cleared first, so a buffer can be
// used again.
bool FontWalk::Shape(int glyph, int depth, std::vector<Vertex> &out)
{
    out.clear();
    // The depth limit alone does not bound the work: sixteen levels that each name two components
    // already lead to 65536 simple glyphs.
    if (++shapeCalls_ > MAX_SHAPE_CALLS)
        return Fail("glyph %d is made of more than %d components", glyph, MAX_SHAPE_CALLS);
    int64_t g = GlyphOffset(glyph);
    if (past_)
        return Fail("glyph %d lies past the end of the file", glyph);
    if (g < 0)
        return true;
    int contours = S16(g);
    if (contours > 0)
        return SimpleShape(glyph, g, contours, out);
    if (contours < 0)
        return CompoundShape(glyph, g, depth, out);
    return true;
}

// Reads a glyph made of its own points. They are decoded into the tail of v and then turned into
// vertices from its front, in one array of fixed size m; the outline is refused if the vertices
// would not fit.
bool FontWalk::SimpleShape(int glyph, int64_t g, int contours, std::vector<Vertex> &out)
{
    int64_t endPts = g + 10;
    int64_t instructions = U16(g + 10 + contours * 2);
    int64_t points = g + 10 + contours * 2 + 2 + instructions;
    // The last contour's end point is the highest point number. One contour ending at point 3
    // gives n = 4, m = 6 and the points from v[2] on.
    int n = 1 + (int)U16(endPts + contours * 2 - 2);
    size_t m = (size_t)n + 2 * (size_t)contours;
    // Tested before v gets its size from n.
    if (past_)
        return Fail("glyph %d's contours lie past the end of the file", glyph);
    std::vector<Vertex> v(m);
    size_t off = m - (size_t)n;
    uint32_t flags = 0, repeat = 0;
    for (int i = 0; i < n; i++) {
        if (repeat == 0) {
            flags = U8(points++);
            // Bit 3 says that a count follows: with a count of 3 the same flag holds for four
            // points in all.
            if (flags & 8)
                repeat = U8(points++);
        } else {
            --repeat;
        }
        v[off + (size_t)i].type = (uint8_t)flags;
    }
    // The x coordinates, then the y ones: a short delta (its sign in the "same" bit) or a word,
    // or none when the long form's "same" bit repeats the previous coordinate.
    auto coordinates = [&](uint32_t shortBit, uint32_t sameBit, int16_t Vertex::*field) {
        int32_t c = 0;
        for (int i = 0; i < n; i++) {
            uint32_t f = v[off + (size_t)i].type;
            if (f & shortBit) {
                // A short delta is a byte without sign: 5 with the "same" bit adds 5, without it
                // subtracts 5.
                int16_t d = (int16_t)U8(points++);
                c += (f & sameBit) ? d : -d;
            } else if (!(f & sameBit)) {
                c = c + (int16_t)(U8(points) * 256 + U8(points + 1));
                points += 2;
            }
            v[off + (size_t)i].*field = (int16_t)c;
        }
    };
    // Both calls move the same cursor, and the file has all x values before the first y, so the
    // order cannot be changed.
    coordinates(2, 16, &Vertex::x);
    coordinates(4, 32, &Vertex::y);
    if (past_)
        return Fail("glyph %d's points lie past the end of the file", glyph);

    // The library turns the points into vertices in the same array, from its front.
    size_t count = 0;
    bool overrun = false;
    auto put = [&](uint8_t type, int32_t px, int32_t py, int32_t pcx, int32_t pcy) {
        if (count >= m) {
            overrun = true;
            return;
        }
        v[count++] = {(int16_t)px, (int16_t)py, (int16_t)pcx, (int16_t)pcy, type};
    };
    // Draws the contour back to its start. If both the last point and the first were control
    // points, the curve between them ends halfway: control points at 10 and 20 meet at 15.
    auto close = [&](bool wasOff, bool startOff, int32_t sx, int32_t sy, int32_t scx, int32_t scy, int32_t cx,
                     int32_t cy) {
        if (startOff) {
            if (wasOff)
                put(V_CURVE, (cx + scx) >> 1, (cy + scy) >> 1, cx, cy);
            put(V_CURVE, sx, sy, scx, scy);
        } else if (wasOff) {
            put(V_CURVE, sx, sy, cx, cy);
        } else {
            put(V_LINE, sx, sy, 0, 0);
        }
    };
    // 0 makes the very first point open a contour.
    int nextMove = 0, j = 0;
    int32_t x = 0, y = 0;
    bool wasOff = false, startOff = false;
    int32_t sx = 0, sy = 0, cx = 0, cy = 0, scx = 0, scy = 0;
    for (int i = 0; i < n && !overrun; i++) {
        // Copied out before put is called, since put writes into the same array.
        flags = v[off + (size_t)i].type;
        x = v[off + (size_t)i].x;
        y = v[off + (size_t)i].y;
        if (nextMove == i) {
            if (i != 0)
                close(wasOff, startOff, sx, sy, scx, scy, cx, cy);
            startOff = !(flags & 1);
            if (startOff) {
                // The next point is needed to find where the contour starts, and there is none
                // after the last.
                if (off + (size_t)i + 1 >= m)
                    return Fail("glyph %d's last contour is a lone control point", glyph);
                scx = x;
                scy = y;
                const Vertex &next = v[off + (size_t)i + 1];
                // Two control points in a row imply a point on the curve halfway between them,
                // which becomes the start. Otherwise the next point is the start and is used up by
                // the step of i.
                if (!(next.type & 1)) {
                    sx = (x + (int32_t)next.x) >> 1;
                    sy = (y + (int32_t)next.y) >> 1;
                } else {
                    sx = next.x;
                    sy = next.y;
                    ++i;
                }
            } else {
                sx = x;
                sy = y;
            }
            put(V_MOVE, sx, sy, 0, 0);
            wasOff = false;
            // The file's end points need not rise or stop at the last point, so j can pass the
            // number of contours; past_ is tested for that after the loop.
            nextMove = 1 + (int)U16(endPts + (int64_t)j * 2);
            ++j;
        } else if (!(flags & 1)) {
            if (wasOff)
                put(V_CURVE, (cx + x) >> 1, (cy + y) >> 1, cx, cy);
            cx = x;
            cy = y;
            wasOff = true;
        } else {
            if (wasOff)
                put(V_CURVE, x, y, cx, cy);
            else
                put(V_LINE, x, y, 0, 0);
            wasOff = false;
        }
    }
    // The loop closes a contour when the next one opens, which leaves the last one to close here.
    if (!overrun)
        close(wasOff, startOff, sx, sy, scx, scy, cx, cy);
    if (overrun)
        return Fail("glyph %d's contours make more vertices than its points allow", glyph);
    if (past_)
        return Fail("glyph %d's contour ends lie past the end of the file", glyph);
    // Drops the points left behind the vertices before the array goes to the caller.
    v.resize(count);
    out.swap(v);
    return true;
}

// The library converts each transformed coordinate to 16 bits; one that does not fit is refused.
static bool Transform(float scale, float a, float b, float c, int16_t p, int16_t q, int16_t &to)
{
    float value = scale * (a * p + b * q + c);
    // Written as a negated range test so that a NaN is refused as well.
    if (!(value >= -32768.0f && value < 32768.0f))
        return false;
    to = (int16_t)value;
    return true;
}

// Joins the outlines of a glyph's components, each moved and scaled by its own record. The records
// follow the 10 bytes of the glyph's header and vary in length with their flags, so comp has to
// advance past exactly the fields present.
bool FontWalk::CompoundShape(int glyph, int64_t g, int depth, std::vector<Vertex> &out)
{
    if (depth >= MAX_COMPONENT_DEPTH)
        return Fail("glyph %d's components nest deeper than %d (or refer back to it)", glyph, MAX_COMPONENT_DEPTH);
    int64_t comp = g + 10;
    std::vector<Vertex> part;
    for (bool more = true; more;) {
        uint32_t flags = U16(comp);
        int glyphIndex = (int)U16(comp + 2);
        comp += 4;
        float mtx[6] = {1, 0, 0, 1, 0, 0};
        if (!(flags & 2)) {
            // flags of 0 may come from a read outside the file; that case goes on to the past_
            // test below and gets its proper reason.
            if (!past_)
                return Fail("glyph %d places a component by matching points, which is not read", glyph);
        } else if (flags & 1) {
            mtx[4] = (float)S16(comp);
            mtx[5] = (float)S16(comp + 2);
            comp += 4;
        } else {
            mtx[4] = (float)(int8_t)U8(comp);
            mtx[5] = (float)(int8_t)U8(comp + 1);
            comp += 2;
        }
        if (flags & (1 << 3)) {
            // Scales are fixed point numbers with 14 bits of fraction: 16384 is 1.0 and 8192 is
            // 0.5.
            mtx[0] = mtx[3] = S16(comp) / 16384.0f;
            mtx[1] = mtx[2] = 0;
            comp += 2;
        } else if (flags & (1 << 6)) {
            mtx[0] = S16(comp) / 16384.0f;
            mtx[1] = mtx[2] = 0;
            mtx[3] = S16(comp + 2) / 16384.0f;
            comp += 4;
        } else if (flags & (1 << 7)) {
            for (int k = 0; k < 4; k++)
                mtx[k] = S16(comp + 2 * k) / 16384.0f;
            comp += 8;
        }
        if (past_)
            return Fail("glyph %d's components lie past the end of the file", glyph);
        // The lengths of the matrix's two rows, by which the results are multiplied; both are 1
        // for a component without scaling.
        float sm = std::sqrt(mtx[0] * mtx[0] + mtx[1] * mtx[1]);
        float sn = std::sqrt(mtx[2] * mtx[2] + mtx[3] * mtx[3]);
        if (!Shape(glyphIndex, depth + 1, part))
            return false;
        for (Vertex &p : part) {
            Vertex t = p;
            // Reads from p and writes to t, because y is worked out from the x before the change.
            bool fits = Transform(sm, mtx[0], mtx[2], mtx[4], p.x, p.y, t.x) &&
                        Transform(sn, mtx[1], mtx[3], mtx[5], p.x, p.y, t.y);
            if (fits && p.type == V_CURVE)
                fits = Transform(sm, mtx[0], mtx[2], mtx[4], p.cx, p.cy, t.cx) &&
                       Transform(sn, mtx[1], mtx[3], mtx[5], p.cx, p.cy, t.cy);
            if (!fits)
                return Fail("glyph %d places a component outside the coordinate range", glyph);
            out.push_back(t);
        }
        // Tested after each component, so out exceeds the limit by one component's vertices at
        // most before the glyph is refused.
        if (out.size() > MAX_GLYPH_VERTICES)
            return Fail("glyph %d's components add up to more than %zu vertices", glyph, MAX_GLYPH_VERTICES);
        more = (flags & (1 << 5)) != 0;
    }
    return true;
}

// Makes the reads of advance and side bearing and drops the values. Glyphs past the long records
// share the last advance and have just a bearing: with 3 long records, glyph 5 reads at 8 and at
// 16.
void FontWalk::HMetrics(int glyph)
{
    int32_t longMetrics = (int32_t)U16((int64_t)hhea_ + 34);
    if (glyph < longMetrics) {
        U16((int64_t)hmtx_ + 4 * (int64_t)glyph);
        U16((int64_t)hmtx_ + 4 * (int64_t)glyph + 2);
    } else {
        U16((int64_t)hmtx_ + 4 * ((int64_t)longMetrics - 1));
        U16((int64_t)hmtx_ + 4 * (int64_t)longMetrics + 2 * ((int64_t)glyph - longMetrics));
    }
}

// A glyph the menus draw: its header, metrics and outline, and the outline inside the box its
// header declares (the bitmap is made that size; a point far outside would have the rasterizer
// flatten curves across the whole coordinate range). An em of slack keeps rounding in real fonts.
bool FontWalk::CheckGlyph(int glyph)
{
    // A format 12 or 13 map can name a number of up to 32 bits, which may be negative as an int.
    if (glyph < 0 || glyph >= numGlyphs_)
        return Fail("its character map names glyph %d of %d", glyph, numGlyphs_);
    HMetrics(glyph);
    if (past_)
        return Fail("glyph %d's metrics lie past the end of the file", glyph);
    int64_t g = GlyphOffset(glyph);
    if (past_)
        return Fail("glyph %d lies past the end of the file", glyph);
    // An empty glyph, such as a space, needs metrics but no outline.
    if (g < 0)
        return true;
    int x0 = S16(g + 2), y0 = S16(g + 4), x1 = S16(g + 6), y1 = S16(g + 8);
    if (past_)
        return Fail("glyph %d's header lies past the end of the file", glyph);
    // Width and height of the bitmap come from these differences, which must not be negative.
    if (x0 > x1 || y0 > y1)
        return Fail("glyph %d's box is turned inside out", glyph);
    std::vector<Vertex> shape;
    shapeCalls_ = 0;
    if (!Shape(glyph, 0, shape))
        return false;
    // CompoundShape limits its own sum; this test covers an outline that came straight from
    // SimpleShape as well.
    if (shape.size() > MAX_GLYPH_VERTICES)
        return Fail("glyph %d has more than %zu vertices", glyph, MAX_GLYPH_VERTICES);
    // With an em of 1000 units and a box from 0 to 600, points from -1000 to 1600 pass.
    int slack = unitsPerEm_;
    auto inside = [&](int px, int py) {
        return px >= x0 - slack && px <= x1 + slack && py >= y0 - slack && py <= y1 + slack;
    };
    for (const Vertex &p : shape)
        if (!inside(p.x, p.y) || (p.type == V_CURVE && !inside(p.cx, p.cy)))
            return Fail("glyph %d's outline leaves the box its header declares", glyph);
    return true;
}

// The record of a table of glyph ranges (start, end, value) that holds the glyph, by the
// library's binary search; -1 when none does.
int64_t FontWalk::RangeRecord(int64_t table, int glyph)
{
    // Records of 6 bytes follow a 4-byte head. A count of 0 makes r -1, and the loop does not run.
    int32_t l = 0, r = (int32_t)U16(table + 2) - 1;
    while (l <= r && !past_) {
        int32_t m = (l + r) >> 1;
        int64_t record = table + 4 + 6 * (int64_t)m;
        int start = (int)U16(record), end = (int)U16(record + 2);
        if (glyph < start)
            r = m - 1;
        else if (glyph > end)
            l = m + 1;
        else
            return record;
    }
    return -1;
}

// Position of the glyph in a coverage table, -1 if it is not listed or the format is neither 1 nor
// 2.
int32_t FontWalk::CoverageIndex(int64_t table, int glyph)
{
    uint32_t format = U16(table);
    if (format == 1) {
        int32_t l = 0, r = (int32_t)U16(table + 2) - 1;
        while (l <= r && !past_) {
            int32_t m = (l + r) >> 1;
            int straw = (int)U16(table + 4 + 2 * (int64_t)m);
            if (glyph < straw)
                r = m - 1;
            else if (glyph > straw)
                l = m + 1;
            else
                return m;
        }
    } else if (format == 2) {
        int64_t record = RangeRecord(table, glyph);
        // The record holds the index of its first glyph: for the range 40..50 with index 7, glyph
        // 43 has index 10.
        if (record >= 0)
            return (int32_t)U16(record + 4) + glyph - (int)U16(record);
    }
    return -1;
}

// A glyph the table does not list belongs to class 0; -1 stands for an unknown format and makes
// the caller give up.
int32_t FontWalk::GlyphClass(int64_t table, int glyph)
{
    uint32_t format = U16(table);
    if (format == 1) {
        int start = (int)U16(table + 2), count = (int)U16(table + 4);
        if (glyph >= start && glyph < start + count)
            return (int32_t)U16(table + 6 + 2 * (int64_t)(glyph - start));
        return 0;
    }
    if (format == 2) {
        int64_t record = RangeRecord(table, glyph);
        return record >= 0 ? (int32_t)U16(record + 4) : 0;
    }
    return -1;
}

// Repeats the lookup of a pair's kerning for the sake of its reads; no value is returned. The
// offsets nest: lookups count from the lookup list, subtables from their lookup, and the tables
// inside from their subtable.
void FontWalk::GposAdvance(int glyph1, int glyph2)
{
    int64_t data = gpos_;
    if (U16(data) != 1 || U16(data + 2) != 0)
        return;
    int64_t lookupList = data + U16(data + 8);
    int lookups = (int)U16(lookupList);
    for (int i = 0; i < lookups && !past_; i++) {
        int64_t lookup = lookupList + U16(lookupList + 2 + 2 * (int64_t)i);
        uint32_t type = U16(lookup);
        int subtables = (int)U16(lookup + 4);
        // Counted before the type test, so that a long list of lookups of other types uses up the
        // limit too.
        kerningSteps_++;
        // Type 2 is pair adjustment, the one that holds kerning.
        if (type != 2)
            continue;
        for (int s = 0; s < subtables && !past_; s++) {
            kerningSteps_++;
            int64_t table = lookup + U16(lookup + 6 + 2 * (int64_t)s);
            uint32_t format = U16(table);
            int32_t coverage = CoverageIndex(table + U16(table + 2), glyph1);
            if (coverage == -1)
                continue;
            if (format == 1) {
                // Value formats 4 and 0 mean one number per pair, the advance of the first glyph.
                // The record sizes below hold for nothing else.
                if (U16(table + 4) != 4 || U16(table + 6) != 0)
                    return;
                int32_t pairSets = (int32_t)U16(table + 8);
                int64_t pairValues = table + U16(table + 10 + 2 * (int64_t)coverage);
                int32_t count = (int32_t)U16(pairValues);
                // Comes after the reads that depend on coverage, since the library makes those
                // before it compares.
                if (coverage >= pairSets)
                    return;
                int32_t l = 0, r = count - 1;
                // If the second glyph is not in the pair set, the loop ends without a return and
                // the next subtable is tried.
                while (l <= r && !past_) {
                    int32_t m = (l + r) >> 1;
                    int64_t value = pairValues + 2 + 4 * (int64_t)m;
                    int straw = (int)U16(value);
                    if (glyph2 < straw)
                        r = m - 1;
                    else if (glyph2 > straw)
                        l = m + 1;
                    else {
                        U16(value + 2);
                        return;
                    }
                }
            } else if (format == 2) {
                if (U16(table + 4) != 4 || U16(table + 6) != 0)
                    return;
                int32_t class1 = GlyphClass(table + U16(table + 8), glyph1);
                int32_t class2 = GlyphClass(table + U16(table + 10), glyph2);
                int32_t class1Count = (int32_t)U16(table + 12), class2Count = (int32_t)U16(table + 14);
                if (class1 < 0 || class1 >= class1Count || class2 < 0 || class2 >= class2Count)
                    return;
                // A table with a row per first class and a column per second: classes 2 and 3 with
                // 10 columns read at 16 + 40 + 6 = 62.
                U16(table + 16 + 2 * ((int64_t)class1 * class2Count) + 2 * (int64_t)class2);
                return;
            } else {
                return;
            }
        }
    }
}

// The same for the older kern table. Just its first subtable is used, and only if it is marked as
// plain horizontal kerning.
void FontWalk::KernAdvance(int glyph1, int glyph2)
{
    int64_t data = kern_;
    if (U16(data + 2) < 1 || U16(data + 8) != 1)
        return;
    int32_t l = 0, r = (int32_t)U16(data + 10) - 1;
    // Pairs are sorted by both glyphs as one number: glyphs 36 and 57 make 0x00240039. Each record
    // is 6 bytes, the pair and then its value.
    uint32_t needle = (uint32_t)glyph1 << 16 | (uint32_t)glyph2;
    while (l <= r && !past_) {
        int32_t m = (l + r) >> 1;
        uint32_t straw = U32(data + 18 + 6 * (int64_t)m);
        if (needle < straw)
            r = m - 1;
        else if (needle > straw)
            l = m + 1;
        else {
            U16(data + 22 + 6 * (int64_t)m);
            return;
        }
    }
}

// The steps go from tables to characters to glyphs to pairs, each relying on the one before, and
// the first failure ends the walk.
bool FontWalk::Walk(const int *codepoints, int count)
{
    if (!Init())
        return false;
    std::vector<int> glyphs;
    for (int i = 0; i < count; i++) {
        int glyph = FindGlyph(codepoints[i]);
        if (past_)
            return Fail("its character map reaches past the end of the file (character U+%04X)", codepoints[i]);
        // Characters often share a glyph, above all the missing one. Dropping repeats matters most
        // for the pairs: 224 different glyphs already make 50176.
        if (std::find(glyphs.begin(), glyphs.end(), glyph) == glyphs.end())
            glyphs.push_back(glyph);
    }
    for (int glyph : glyphs)
        if (!CheckGlyph(glyph))
            return false;
    if (!gpos_ && !kern_)
        return true;
    // Both orders of a pair are tried, as "AV" and "VA" have kerning of their own.
    for (int a : glyphs)
        for (int b : glyphs) {
            // The library turns to the kern table only when there is no GPOS one, so a font with
            // both has just the first walked.
            if (gpos_)
                GposAdvance(a, b);
            else
                KernAdvance(a, b);
            if (past_)
                return Fail("its kerning reaches past the end of the file (glyphs %d and %d)", a, b);
            if (kerningSteps_ > MAX_KERNING_STEPS)
                return Fail("its kerning lookups are too many to read");
        }
    return true;
}

}  // namespace

// Returns whether the font may go to stb_truetype. why, if given, is set in either case: empty on
// success, otherwise the reason, cut to whySize. Null data is refused without a walk.
bool TTF_FontReadable(const uint8_t *data, size_t length, const int *codepoints, int count, char *why,
                      size_t whySize)
{
    FontWalk walk(data, length);
    bool ok = data && walk.Walk(codepoints, count);
    if (why && whySize)
        snprintf(why, whySize, "%s", ok ? "" : !data ? "no data" : walk.Why());
    return ok;
}
