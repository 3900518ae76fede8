// TrueType fonts measured before stb_truetype reads them: sound fonts pass with their kerning, and
// each kind of damage that would have the library read outside the file, recurse without end or
// rasterize far outside a glyph's box is refused with its reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ui/menu/m_draw_local.h"
#include "ui/menu/m_ttf_check.h"

namespace {

// These tests read the fonts installed on the system. Where they are missing the tests fail at
// their size checks and are not skipped.
const char DEJAVU[] = "/usr/share/fonts/truetype/dejavu/";

// A file that cannot be opened gives an empty string and no error, so callers check the size
// before they use the bytes.
std::string ReadFont(const std::string &name)
{
    std::ifstream in(std::string(DEJAVU) + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The font as the menus ask for it: the code points of bytes 32..255.
bool Readable(const std::string &font, std::string &why)
{
    // Bytes 32 to 255 are 255 - 32 + 1 = 224 points, the same count that is passed on below.
    int points[224];
    for (int i = 0; i < 224; i++)
        points[i] = M_TTFCodePoint(32 + i);
    char text[160];
    bool ok = TTF_FontReadable((const uint8_t *)font.data(), font.size(), points, 224, text, sizeof(text));
    // The buffer is read on success as well, so the check has to leave a terminated string either
    // way; the sound fonts expect it to be empty.
    why = text;
    return ok;
}

// A font held as bytes that a test can search and damage. Offsets count from the start of the file
// and numbers are big-endian. The readers do no range checks, so the finders are meant for a whole
// font, before any damage is done to it.
struct Font {
    std::string bytes;
    // The casts matter where char is signed: a byte such as 0x8a would otherwise turn negative and
    // spoil the upper bits of the result.
    uint32_t U16(uint32_t at) const { return (uint8_t)bytes[at] << 8 | (uint8_t)bytes[at + 1]; }
    uint32_t U32(uint32_t at) const { return U16(at) << 16 | U16(at + 2); }
    // Keeps the low 16 bits of the value, so a negative number is passed as its two's complement.
    void Put16(uint32_t at, uint32_t v)
    {
        bytes[at] = (char)(v >> 8);
        bytes[at + 1] = (char)v;
    }
    void Put32(uint32_t at, uint32_t v)
    {
        Put16(at, v >> 16);
        Put16(at + 2, v & 0xffff);
    }
    // Looks a table up by its tag in the directory, whose records of 16 bytes start at byte 12.
    // Record 2, for example, starts at 44 and keeps its table's offset at 52. Returns 0 if the tag
    // is absent.
    uint32_t Table(const char *tag) const
    {
        for (uint32_t i = 0; i < U16(4); i++)
            if (!bytes.compare(12 + 16 * i, 4, tag))
                return U32(12 + 16 * i + 8);
        return 0;
    }
    // The Windows Unicode subtable of the character map (format 4 in these fonts).
    uint32_t UnicodeMap() const
    {
        uint32_t cmap = Table("cmap");
        for (uint32_t i = 0; i < U16(cmap + 2); i++) {
            uint32_t rec = cmap + 4 + 8 * i;
            // The offset in the record counts from the start of cmap, not of the file, so cmap is
            // added back.
            if (U16(rec) == 3 && U16(rec + 2) == 1)
                return cmap + U32(rec + 4);
        }
        return 0;
    }
    // The subtable stb_truetype reads: the last Unicode one (format 12 in these fonts).
    uint32_t ChosenMap() const
    {
        uint32_t cmap = Table("cmap"), chosen = 0;
        for (uint32_t i = 0; i < U16(cmap + 2); i++) {
            uint32_t rec = cmap + 4 + 8 * i;
            // There is no early return, because a later match must replace an earlier one.
            // Stopping at the first could damage a subtable that the check never looks at.
            if (U16(rec) == 0 || (U16(rec) == 3 && (U16(rec + 2) == 1 || U16(rec + 2) == 10)))
                chosen = cmap + U32(rec + 4);
        }
        return chosen;
    }
    // The glyph of a code point through a format-4 map whose segments keep idRangeOffset 0.
    uint32_t Glyph(uint32_t cp) const
    {
        // The map stores twice the number of segments, hence the halving. The four arrays of
        // 2-byte entries follow one another, with 2 spare bytes after the first: with 2 segments
        // the ends start at 14 and the starts at 20.
        uint32_t map = UnicodeMap(), segs = U16(map + 6) / 2;
        for (uint32_t s = 0; s < segs; s++) {
            uint32_t end = U16(map + 14 + 2 * s), start = U16(map + 16 + 2 * segs + 2 * s);
            if (cp >= start && cp <= end) {
                uint32_t range = U16(map + 16 + 6 * segs + 2 * s);
                // A range offset counts from the place of its own entry, which is why that entry's
                // address appears again in the sum.
                if (range)
                    return U16(map + 16 + 6 * segs + 2 * s + range + 2 * (cp - start));
                // The sum wraps at 65536, which lets the delta act as a negative number: 65 +
                // 65507 = 65572, and the mask leaves 36.
                return (cp + U16(map + 16 + 4 * segs + 2 * s)) & 0xffff;
            }
        }
        return 0;
    }
    // Four bytes for each glyph holds only for fonts with long offsets, which the damage test
    // asserts before it uses this.
    uint32_t LocaEntry(uint32_t glyph) const { return Table("loca") + 4 * glyph; }  // long offsets here
    uint32_t GlyphData(uint32_t glyph) const { return Table("glyf") + U32(LocaEntry(glyph)); }
    // The first pair-adjustment subtable by classes in GPOS.
    uint32_t ClassKerning() const
    {
        // Each level of this table stores offsets from its own parent, so the start of the parent
        // is added at every step down.
        uint32_t gpos = Table("GPOS"), list = gpos + U16(gpos + 8);
        for (uint32_t i = 0; i < U16(list); i++) {
            uint32_t lookup = list + U16(list + 2 + 2 * i);
            if (U16(lookup) != 2)
                continue;
            for (uint32_t s = 0; s < U16(lookup + 4); s++) {
                uint32_t table = lookup + U16(lookup + 6 + 2 * s);
                // Takes a subtable of format 2, by classes, whose pairs hold a single 2-byte
                // advance for the first glyph and nothing for the second.
                if (U16(table) == 2 && U16(table + 4) == 4 && U16(table + 6) == 0)
                    return table;
            }
        }
        return 0;
    }
};

TEST(TtfCheck, SoundFontsPassWithTheirKerning)
{
    for (const char *name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"}) {
        SCOPED_TRACE(name);
        std::string font = ReadFont(name), why;
        // Catches a font that is not installed, which would otherwise look like a refusal by the
        // check.
        ASSERT_GT(font.size(), 1000u);
        EXPECT_TRUE(Readable(font, why)) << why;
        EXPECT_EQ(why, "");
    }
}

TEST(TtfCheck, DamagedFontsAreRefusedWithTheReason)
{
    Font base{ReadFont("DejaVuSans.ttf")};
    ASSERT_GT(base.bytes.size(), 1000u);
    ASSERT_EQ(base.U16(base.Table("head") + 50), 1u) << "long glyph offsets";
    const uint32_t A = base.Glyph('A');
    ASSERT_NE(A, 0u);
    // The case that searches past the map overwrites the group count at byte 12 of this subtable,
    // and that field is there only in format 12.
    ASSERT_EQ(base.U16(base.ChosenMap()), 12u);
    uint32_t composite = 0;  // a glyph the menus draw that is made of others (a letter with an accent)
    for (int c = 128; c < 256 && !composite; c++) {
        uint32_t glyph = base.Glyph((uint32_t)M_TTFCodePoint(c));
        // A negative contour count marks a glyph made of others. U16 gives an unsigned number, so
        // 0xffff becomes -1 only through the cast. Glyph 0 stands for a missing character and is
        // passed over.
        if (glyph && (int16_t)base.U16(base.GlyphData(glyph)) < 0)
            composite = glyph;
    }
    ASSERT_NE(composite, 0u);
    ASSERT_NE(base.ClassKerning(), 0u);

    struct Case {
        const char *what;
        std::function<void(Font &)> damage;
        const char *reason;
    };
    // The composite case writes at byte 12 of the glyph: 10 bytes of header and 2 of flags come
    // before the number of the first component, which then names the glyph itself.
    const Case cases[] = {
        {"cut in half", [](Font &f) { f.bytes.resize(f.bytes.size() / 2); }, "table directory reaches past"},
        {"a font collection", [](Font &f) { f.bytes.replace(0, 4, "ttcf"); }, "not a single TrueType font"},
        {"no outlines", [](Font &f) { f.bytes.replace(f.bytes.find("glyf"), 4, "glyx"); }, "no TrueType outlines"},
        {"an em of 0 units", [](Font &f) { f.Put16(f.Table("head") + 18, 0); }, "em square is 0 units"},
        {"a search past the map", [](Font &f) { f.Put32(f.ChosenMap() + 12, 0x7fffffff); },
         "character map reaches past the end"},
        {"a map format not read", [](Font &f) { f.Put16(f.ChosenMap(), 2); }, "format 2, which is not read"},
        {"a glyph past the file", [&](Font &f) { f.Put32(f.LocaEntry(A), 0x7ffff000); }, "past the end of the file"},
        {"a glyph outside its box",
         [&](Font &f) {
             uint32_t g = f.GlyphData(A);
             // The outline keeps its points while the declared box shrinks to no width at all far
             // to the left, so the points fall outside it.
             f.Put16(g + 2, 0x8ad0);  // xMin = xMax = -30000
             f.Put16(g + 6, 0x8ad0);
         },
         "leaves the box its header declares"},
        {"a box inside out",
         [&](Font &f) {
             uint32_t g = f.GlyphData(A);
             // The left edge is now 100 and the right edge 0.
             f.Put16(g + 2, 100);
             f.Put16(g + 6, 0);
         },
         "box is turned inside out"},
        {"a composite made of itself", [&](Font &f) { f.Put16(f.GlyphData(composite) + 12, composite); },
         "components nest deeper"},
        {"a lone control point ends the glyph",
         [&](Font &f) {
             uint32_t g = f.GlyphData(A), contours = f.U16(g);
             uint32_t last = f.U16(g + 10 + 2 * (contours - 1));
             // With 2 contours and last = 10, the first contour now ends at point 9 and the second
             // holds point 10 alone. This needs a glyph with at least two contours, which the
             // letter A has in this font.
             f.Put16(g + 10 + 2 * (contours - 2), last - 1);  // the last contour: one point
             // That point off the curve: its flag byte, found through the runs of repeated flags.
             uint32_t at = g + 10 + 2 * contours + 2 + f.U16(g + 10 + 2 * contours);
             // Flags are packed: bit 8 says that the next byte counts further repeats, so a repeat
             // count of 3 covers 4 points. The walk adds up runs until one includes the last
             // point.
             for (uint32_t point = 0;;) {
                 uint32_t run = 1 + ((f.bytes[at] & 8) ? (uint8_t)f.bytes[at + 1] : 0);
                 if (point + run > last) {
                     // Clearing bit 1 makes the point a control point. If the flag is repeated,
                     // the whole run changes with it.
                     f.bytes[at] = (char)(f.bytes[at] & ~1);
                     break;
                 }
                 point += run;
                 // A repeated flag takes two bytes, the flag and its count.
                 at += (f.bytes[at] & 8) ? 2 : 1;
             }
         },
         "lone control point"},
        {"kerning classes past the file",
         [](Font &f) {
             uint32_t t = f.ClassKerning();
             // 65535 by 65535 classes with 2 bytes each would need more than 8 GB, far more than
             // the file holds.
             f.Put16(t + 12, 0xffff);
             f.Put16(t + 14, 0xffff);
         },
         "kerning reaches past the end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so the cases do not add up and their order does not
        // matter.
        Font f = base;
        c.damage(f);
        std::string why;
        EXPECT_FALSE(Readable(f.bytes, why));
        // A refusal alone is not enough: the reason must match too, or another check may have
        // caught the font first.
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

}  // namespace
