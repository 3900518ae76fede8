// marrow::TextTokenizer: tokens of player-model descriptions.
#include "marrow/text_tokenizer.h"

namespace marrow {

// Walks one text with a single position that both methods advance, handing out a token per call. A
// caller reads a list by calling Next until it gives false.
static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
static bool EndsComment(char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool TextTokenizer::Next(std::string &token)
{
    token.clear();
    for (;;) {
        while (at_ < length_ && (IsBlank(text_[at_]) || text_[at_] == '{'))
            at_++;
        if (at_ + 1 < length_ && text_[at_] == '/' && text_[at_ + 1] == '/') {
            while (at_ < length_ && !EndsComment(text_[at_]))
                at_++;
            // Blanks, an opening brace or another comment may follow, so the skipping starts over.
            continue;
        }
        break;
    }
    if (at_ >= length_)
        return false;
    if (text_[at_] == '}') {
        at_++;
        return false;
    }
    if (text_[at_] == '"') {
        size_t start = ++at_;
        while (at_ < length_ && text_[at_] != '"')
            at_++;
        token.assign(text_ + start, at_ - start);
        if (at_ < length_)
            at_++;  // the closing quote
        // An empty pair of quotes gives true with an empty token, so the result, not the token,
        // tells the end.
        return true;
    }
    size_t start = at_;
    while (at_ < length_) {
        char c = text_[at_];
        if (IsBlank(c) || c == '{' || c == '}' || (c == '/' && at_ + 1 < length_ && text_[at_ + 1] == '/'))
            break;
        at_++;
    }
    token.assign(text_ + start, at_ - start);
    return true;
}

void TextTokenizer::SkipClosingBrace()
{
    // Looks ahead on a copy, so at_ stays put unless a brace is found.
    size_t at = at_;
    while (at < length_ && IsBlank(text_[at]))
        at++;
    if (at < length_ && text_[at] == '}')
        at_ = at + 1;
}

}  // namespace marrow
