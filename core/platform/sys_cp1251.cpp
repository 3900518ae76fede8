// Windows-1251 and UTF-8 conversions.
#include "core/platform/cp1251.h"

// Bytes 0x80..0xBF; 0xC0..0xFF map to U+0410..U+044F in order.
static const uint16_t cp1251_high[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Gives -1 for a byte without a character: 0x98, whose table entry (index 24) is 0.
int Cp1251ToUnicode(uint8_t c)
{
    if (c < 0x80)
        return c;
    if (c >= 0xC0)
        return 0x0410 + (c - 0xC0);
    int u = cp1251_high[c - 0x80];
    return u ? u : -1;
}

int UnicodeToCp1251(uint32_t cp)
{
    if (cp < 0x80)
        return (int)cp;
    if (cp >= 0x0410 && cp <= 0x044F)
        return 0xC0 + (int)(cp - 0x0410);
    // A linear search gives the byte back from the index: U+20AC sits at index 8, so it returns
    // 0x88.
    for (int i = 0; i < 64; i++)
        if (cp1251_high[i] && cp1251_high[i] == cp)
            return 0x80 + i;
    return -1;
}

// Control characters and DEL are refused before the lookup, which would pass them through as
// ASCII, so no line feed or terminator can enter a console line this way.
int Cp1251Typed(uint32_t cp)
{
    if (cp < 32 || cp == 127)
        return -1;
    return UnicodeToCp1251(cp);
}

// On failure neither *p nor *cp changes, so a caller that wants to go on must step over the bad
// byte itself. The terminator decodes as a valid character 0 and *p moves past it, so callers test
// for the end of the text first.
bool Utf8Next(const char **p, uint32_t *cp)
{
    const uint8_t *s = (const uint8_t *)*p;
    uint32_t c = s[0];
    int extra;
    uint32_t min;
    if (c < 0x80) {
        extra = 0, min = 0;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, min = 0x10000, c &= 0x07;
    } else {
        return false;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    for (int i = 1; i <= extra; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return false;  // also stops at the terminator
        c = c << 6 | (s[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;  // overlong forms and surrogates are not UTF-8
    *cp = c;
    *p += extra + 1;
    return true;
}

// Needs room for up to 4 bytes in out, writes no terminator and returns the byte count. The caller
// keeps cp within U+10FFFF.
int Utf8Encode(uint32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | cp >> 6);
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | cp >> 12);
        out[1] = (char)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | cp >> 18);
    out[1] = (char)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (char)(0x80 | (cp >> 6 & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// The byte without a character becomes U+FFFD, so one byte never gives more than 3; Sys_PutsUtf8
// sizes its buffer by that.
int Cp1251ByteToUtf8(uint8_t c, char *out)
{
    int cp = Cp1251ToUnicode(c);
    return Utf8Encode(cp < 0 ? 0xFFFD : (uint32_t)cp, out);
}

// On false, out may hold a converted beginning without a terminator, so callers must not use it as
// a string.
bool Cp1251ToUtf8(const char *text, char *out, unsigned size)
{
    unsigned used = 0;
    for (const uint8_t *p = (const uint8_t *)text; *p; p++) {
        int cp = Cp1251ToUnicode(*p);
        char bytes[4];
        int n = cp < 0 ? 0 : Utf8Encode((uint32_t)cp, bytes);
        // The >= keeps a byte for the terminator: a 3-byte character needs a size of at least 4.
        if (!n || used + (unsigned)n >= size)
            return false;
        for (int i = 0; i < n; i++)
            out[used++] = bytes[i];
    }
    // Only empty text gets here with size 0, as the loop refuses any character then.
    if (!size)
        return false;
    out[used] = 0;
    return true;
}

bool Utf8ToCp1251(const char *text, char *out, unsigned size)
{
    unsigned used = 0;
    uint32_t cp;
    while (*text) {
        // A failed decode leaves text where it was; returning at once on -1 keeps the loop from
        // spinning on that byte.
        int b = Utf8Next(&text, &cp) ? UnicodeToCp1251(cp) : -1;
        if (b < 0 || used + 1 >= size)
            return false;
        out[used++] = (char)b;
    }
    if (!size)
        return false;
    out[used] = 0;
    return true;
}
