// The tokenizer, bounded formatting, string helpers, file-name pieces and info strings.
#include "core/shared.h"
#include <cstdarg>
#include <cstring>

// ---------------------------------------------------------------- tokenizer

static char com_token[MAX_TOKEN_CHARS];

// Counts every character up to the limit but stores only what fits with the terminator.
static void Token_Add(int *len, unsigned char c)
{
    // Up to 1023 characters are stored, leaving the last byte for the terminator.
    if (*len < MAX_TOKEN_CHARS - 1)
        com_token[*len] = (char)c;
    // Stopping at 1024 makes that length the mark for an overlong token, which Com_Parse tests
    // for.
    if (*len < MAX_TOKEN_CHARS)
        (*len)++;
}

// Callers must copy a token they want to keep, since the next call overwrites it. An empty token
// does not mean the end, as \"\" yields one too; the end shows in *data_p becoming null.
char *Com_Parse(const char **data_p)
{
    com_token[0] = 0;
    if (!data_p)
        return com_token;
    const unsigned char *data = reinterpret_cast<const unsigned char *>(*data_p);
    if (!data)
        return com_token;

    for (;;) {
        // Control characters count as blanks. The bytes are unsigned, so those from 0x80 up are
        // text.
        while (*data >= 1 && *data <= ' ')
            data++;
        if (!*data) {
            *data_p = nullptr;
            return com_token;
        }
        if (data[0] == '/' && data[1] == '/') {
            while (*data && *data != '\n')
                data++;
            // The newline that ended the comment, and further blanks or comments, are skipped by
            // another round.
            continue;
        }
        break;
    }

    int len = 0;
    if (*data == '"') {
        data++;
        // Blanks, newlines and // are kept inside quotes. There is no escape, so a token cannot
        // hold a quote this way.
        while (*data && *data != '"') {
            Token_Add(&len, *data);
            data++;
        }
        if (*data == '"')
            data++;  // an unclosed quote leaves the position at the end
    } else {
        // Only a blank, a control character or the end stops an unquoted token, so a//b and a\"b
        // each stay whole.
        while (*data > ' ') {
            Token_Add(&len, *data);
            data++;
        }
    }
    if (len >= MAX_TOKEN_CHARS)  // too long to keep: the caller sees an empty token
        len = 0;
    com_token[len] = 0;
    *data_p = reinterpret_cast<const char *>(data);
    return com_token;
}

// ---------------------------------------------------------------- formatting

extern "C" int Com_sprintf(char *dest, int size, const char *fmt, ...)
{
    if (!dest || size <= 0)
        return 0;
    va_list args;
    va_start(args, fmt);
    // Returns the length the full text would have, which is how an overflow is noticed below.
    int len = vsnprintf(dest, (size_t)size, fmt, args);
    va_end(args);
    if (len < 0) {
        dest[0] = 0;
        return 0;
    }
    // A length equal to size is already too long because of the terminator: with a size of 8, 7
    // characters are kept and 7 is returned.
    if (len >= size) {
        Com_Printf("Com_sprintf: overflow of %i in %i\n", len, size);
        return size - 1;
    }
    return len;
}

// Longer text is cut silently to 1023 characters. The result must not be passed back in as an
// argument, since it would be read while being overwritten.
char *Com_FormatTemp(const char *fmt, ...)
{
    static char text[FORMAT_TEMP_SIZE];
    va_list args;
    va_start(args, fmt);
    if (vsnprintf(text, sizeof(text), fmt, args) < 0)
        text[0] = 0;
    va_end(args);
    return text;
}

// ---------------------------------------------------------------- strings

size_t Com_strlcpy(char *dest, const char *src, size_t size)
{
    size_t srclen = strlen(src);
    if (size > 0) {
        size_t n = srclen < size - 1 ? srclen : size - 1;
        // memmove allows dest and src to overlap.
        memmove(dest, src, n);
        dest[n] = 0;
    }
    // A result of size or more tells the caller that the text was cut.
    return srclen;
}

size_t Com_strlcat(char *dest, const char *src, size_t size)
{
    size_t destlen = strnlen(dest, size);
    if (destlen == size)  // no terminator within size: nothing can be appended
        return size + strlen(src);
    // Appending \"defg\" to \"abc\" with a size of 6 stores \"abcde\" and returns 7; as with
    // Com_strlcpy, a result of size or more means a cut.
    return destlen + Com_strlcpy(dest + destlen, src, size - destlen);
}

static inline int AsciiLower(int c)
{
    // Only A to Z change, whatever the locale, so bytes of UTF-8 text pass through untouched.
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

int Com_strnicmp(const char *a, const char *b, int n)
{
    for (int i = 0; i < n; i++) {
        int ca = AsciiLower((unsigned char)a[i]);
        int cb = AsciiLower((unsigned char)b[i]);
        // The result has no order, just equal or different, so it cannot serve for sorting.
        if (ca != cb)
            return -1;
        // Both texts end here: had only one ended, the test above would have returned.
        if (!ca)
            return 0;
    }
    return 0;
}

int Com_stricmp(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = AsciiLower((unsigned char)*a);
        int cb = AsciiLower((unsigned char)*b);
        if (ca != cb)
            return -1;
        if (!ca)
            return 0;
    }
}

const char *Com_stristr(const char *text, const char *part)
{
    if (!text || !part || !*text)
        return nullptr;
    size_t n = strlen(part);
    // An empty part matches at once, as comparing 0 characters finds no difference.
    for (const char *p = text; *p; p++)
        if (Com_strnicmp(p, part, (int)n) == 0)
            return p;
    return nullptr;
}

const char *Com_strpbrk(const char *text, const char *set)
{
    // Testing *text first matters: strchr would also find the terminator of set.
    for (; *text; text++)
        if (strchr(set, *text))
            return text;
    return nullptr;
}

char *Com_strlwr(char *text)
{
    for (char *p = text; *p; p++)
        *p = (char)AsciiLower((unsigned char)*p);
    return text;
}

// ---------------------------------------------------------------- file names

const char *Com_FileExtension(const char *name)
{
    const char *dot = strrchr(name, '.');
    // A name whose only dot is its first character, such as \".cfg\", has no extension.
    if (!dot || dot == name)
        return "";
    return dot + 1;
}

static void CopyPrefix(const char *name, size_t len, char *out, size_t outsize)
{
    if (outsize == 0)
        return;
    if (len > outsize - 1)
        len = outsize - 1;
    // memmove lets out be the same buffer as name, so a name can be shortened in place.
    memmove(out, name, len);
    out[len] = 0;
}

void Com_StripExtension(const char *name, char *out, size_t outsize)
{
    // Cuts at the first dot while Com_FileExtension looks for the last: \"a.tar.gz\" gives \"a\"
    // here and \"gz\" there.
    CopyPrefix(name, strcspn(name, "."), out, outsize);
}

void Com_FilePath(const char *name, char *out, size_t outsize)
{
    const char *slash = strrchr(name, '/');
    CopyPrefix(name, slash ? (size_t)(slash - name) : 0, out, outsize);
}

// ---------------------------------------------------------------- info strings

// Copies the run of text up to the next backslash (or the end) into out, cut to outsize.
static const char *Info_ReadField(const char *s, char *out, int outsize)
{
    int len = 0;
    while (*s && *s != '\\') {
        if (len < outsize - 1)
            out[len++] = *s;
        // Moves on even when out is full, so a field that is too long is cut but the caller still
        // lands on the next backslash.
        s++;
    }
    if (outsize > 0)
        out[len] = 0;
    return s;
}

const char *Info_NextPair(const char *text, char *key, int keysize, char *value, int valuesize)
{
    // Also ends a walk through the string: feeding the result back in reaches the terminator,
    // which yields null.
    if (!text || *text != '\\')
        return nullptr;
    const char *s = Info_ReadField(text + 1, key, keysize);
    if (*s == '\\')
        s = Info_ReadField(s + 1, value, valuesize);
    else if (valuesize > 0)
        value[0] = 0;
    return s;
}

// Does the key run starting at s (ending at a backslash or the end) equal key exactly?
static bool Info_KeyMatches(const char *s, const char *key)
{
    size_t n = strlen(key);
    // s[n] is read only after n characters matched, so it lies within the string. The check on it
    // keeps \"na\" from matching \"name\".
    return strncmp(s, key, n) == 0 && (s[n] == '\\' || s[n] == 0);
}

const char *Info_ValueForKey(const char *info, const char *key)
{
    static char results[2][MAX_INFO_VALUE];
    static int which;
    char *out = results[which];
    // Switching buffers lets two results be used together, for instance to compare them; a third
    // call overwrites the first.
    which ^= 1;
    out[0] = 0;
    if (!info || !key)
        return out;

    const char *s = info;
    if (*s == '\\')
        s++;
    for (;;) {
        const char *keystart = s;
        while (*s && *s != '\\')
            s++;
        if (!*s)
            return out;  // a key without a value
        s++;
        bool match = Info_KeyMatches(keystart, key);
        // The value is read for other keys too, as that is what moves s to the next pair.
        s = Info_ReadField(s, out, MAX_INFO_VALUE);
        if (match)
            return out;
        // Drops the value of a key that did not match, so a failed search returns an empty text.
        out[0] = 0;
        if (!*s)
            return out;
        s++;
    }
}

// Removes the pairs whose key equals key exactly: every one, as a string from outside may
// repeat a key and the readers would find the sender's copy before the one set here. Pairs
// are read as Info_ValueForKey reads them (the first may lack its backslash).
static void Info_RemoveKey(char *info, const char *key)
{
    char *s = info;
    while (*s) {
        char *start = s;
        if (*s == '\\')
            s++;
        const char *keystart = s;
        while (*s && *s != '\\')
            s++;
        if (*s == '\\') {
            s++;
            while (*s && *s != '\\')
                s++;
        }
        if (Info_KeyMatches(keystart, key)) {
            // The + 1 moves the terminator along. s goes back to start because the next pair now
            // begins there and may have the same key.
            memmove(start, s, strlen(s) + 1);
            s = start;
        }
    }
}

static char Info_FirstBad(const char *text, const char *bad)
{
    const char *p = strpbrk(text, bad);
    return p ? *p : 0;
}

void Info_SetValueForKey(char *info, const char *key, const char *value)
{
    if (!info || !key || !*key)
        return;
    // A backslash in the key would be read as a separator and shift the pairs after it. The checks
    // all come before Info_RemoveKey, so a refused call leaves info unchanged.
    if (char c = Info_FirstBad(key, "\"\\;")) {
        Com_Printf("Can't use keys with a '%c'\n", c);
        return;
    }
    if (!value)
        value = "";
    // Unlike keys, values may contain a semicolon.
    if (char c = Info_FirstBad(value, "\"\\")) {
        Com_Printf("Can't use values with a '%c'\n", c);
        return;
    }
    if (strlen(key) >= (size_t)MAX_INFO_KEY || strlen(value) >= (size_t)MAX_INFO_KEY) {
        Com_Printf("Keys and values must be < %i characters.\n", MAX_INFO_KEY);
        return;
    }

    Info_RemoveKey(info, key);
    // An empty value has done its work by now: the key is gone.
    if (!*value)
        return;

    char pair[MAX_INFO_STRING];
    // Key and value are below 64 characters each, so the pair always fits.
    Com_sprintf(pair, sizeof(pair), "\\%s\\%s", key, value);
    size_t oldlen = strnlen(info, MAX_INFO_STRING - 1);
    size_t len = oldlen;
    for (const char *p = pair; *p; p++) {
        // The top bit is dropped before the test, so the byte 0xC1 is stored as A, while control
        // characters are left out.
        int c = *p & 127;  // only printable ASCII is stored
        if (c < 32 || c > 126)
            continue;
        if (len >= (size_t)MAX_INFO_STRING - 1) {
            Com_Printf("Info string length exceeded\n");
            // Takes back the half-written pair; the pairs before it stay.
            info[oldlen] = 0;
            return;
        }
        info[len++] = (char)c;
    }
    // The loop has overwritten the old terminator, so a new one is needed.
    info[len] = 0;
}

void Info_Print(const char *info)
{
    char key[MAX_INFO_STRING];
    char value[MAX_INFO_STRING];
    const char *s = info;
    if (*s == '\\')
        s++;
    while (*s) {
        s = Info_ReadField(s, key, sizeof(key));
        // The text ended after a key, with no backslash to start a value.
        if (!*s) {
            Com_Printf("%-20sMISSING VALUE\n", key);
            return;
        }
        s = Info_ReadField(s + 1, value, sizeof(value));
        Com_Printf("%-20s%s\n", key, value);
        if (*s)
            s++;
    }
}
