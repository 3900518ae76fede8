// Windows-1251 and UTF-8 conversions shared by the console, the chat line, the menus' fields and
// the device list.
#pragma once
#include <cstdint>

int Cp1251ToUnicode(uint8_t c);       // -1 for the one undefined byte
int UnicodeToCp1251(uint32_t cp);     // -1 when the character has no byte
// The byte a typed character goes in as wherever a person types: the console, the chat line and
// the menus show text as Windows-1251, so a character without a byte there (most Latin-1 letters)
// is refused rather than kept as a byte that shows as another letter. -1 then, and for control
// characters.
int Cp1251Typed(uint32_t cp);
// The UTF-8 form of one Windows-1251 byte, 1 to 3 bytes written; the one byte without a character
// (0x98) gives U+FFFD, so that what any byte becomes is valid UTF-8.
int Cp1251ByteToUtf8(uint8_t c, char *out);
// Decodes one UTF-8 character at *p and advances; false on a malformed sequence.
bool Utf8Next(const char **p, uint32_t *cp);
int Utf8Encode(uint32_t cp, char *out);  // bytes written (1..4)
// Whole texts, into out of size bytes: false when a character has no form on the other side, the
// text is not UTF-8, or it does not fit.
bool Cp1251ToUtf8(const char *text, char *out, unsigned size);
bool Utf8ToCp1251(const char *text, char *out, unsigned size);
