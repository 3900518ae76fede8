// A TrueType font measured before stb_truetype reads it. stb_truetype follows every offset and
// count inside the font's tables as it stands, so a damaged font read as given reaches outside
// the file. The check walks exactly the reads the menus will have it make (the character map
// for the code points they draw, those glyphs' outlines and metrics, the kerning between them),
// each one against the file, and the outlines against the boxes their headers declare.
#pragma once
#include <cstddef>
#include <cstdint>

// True when every read the menus make of the font for these code points lies inside the data
// and its outlines stay within bounds; otherwise false with the reason in why.
bool TTF_FontReadable(const uint8_t *data, size_t length, const int *codepoints, int count, char *why,
                      size_t whySize);
