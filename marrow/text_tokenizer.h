// marrow::TextTokenizer: the token reader of player-model descriptions: blanks and "{" are
// skipped, "//" comments run to the line end, "}" ends a list, quotes group.
#pragma once
#include <cstddef>
#include <string>

namespace marrow {

class TextTokenizer {
public:
    TextTokenizer(const char *text, size_t length) : text_(text), length_(length) {}

    // The next token into token; false (and an empty token) at a "}" or the end of the text.
    bool Next(std::string &token);
    // Skips one "}" when it is the next non-blank character ("{" does not count as blank).
    void SkipClosingBrace();

private:
    const char *text_;
    size_t length_;
    size_t at_ = 0;
};

}  // namespace marrow
