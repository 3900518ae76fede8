// String-package files for tests and seeds.
#include "tools/writers/sp_builder.h"

// Collects a package file as lines and joins them in Build. Id, Reference, EntryRef, Flags and
// Text all go through Raw, which adds to the header until the first Entry and to the newest entry
// afterwards, so the order of calls decides where a line lands. Version, count and line end are
// kept apart and may be set at any time before Build.
SpBuilder &SpBuilder::Version(const std::string &value)
{
    version_ = value;
    return *this;
}

SpBuilder &SpBuilder::Id(int id) { return Raw("ID " + std::to_string(id)); }

SpBuilder &SpBuilder::Reference(const std::string &reference) { return Raw("REFERENCE " + reference); }

SpBuilder &SpBuilder::Count(int count)
{
    count_ = count;
    return *this;
}

SpBuilder &SpBuilder::LineEnd(const std::string &eol)
{
    eol_ = eol;
    return *this;
}

SpBuilder &SpBuilder::Entry(int index)
{
    entries_.push_back(Item{{"INDEX " + std::to_string(index), "{"}, true});
    return *this;
}

SpBuilder &SpBuilder::EntryRef(const std::string &reference) { return Raw("\tREFERENCE " + reference); }

SpBuilder &SpBuilder::Flags(const std::string &names) { return Raw("\tFLAGS " + names); }

SpBuilder &SpBuilder::Text(const std::string &language, const std::string &text, bool quoted)
{
    return Raw("\tTEXT_" + language + " " + (quoted ? "\"" + text + "\"" : text));
}

SpBuilder &SpBuilder::Unclosed()
{
    if (!entries_.empty())
        entries_.back().closed = false;
    return *this;
}

SpBuilder &SpBuilder::Raw(const std::string &line)
{
    if (entries_.empty())
        header_.push_back(line);
    else
        entries_.back().lines.push_back(line);
    return *this;
}

std::string SpBuilder::Build() const
{
    std::string out = "VERSION " + version_ + eol_;
    for (const std::string &line : header_)
        out += line + eol_;
    // A negative count, such as the initial -1, gives way to the number of entries; 0 is written
    // as 0.
    out += "COUNT " + std::to_string(count_ >= 0 ? count_ : (int)entries_.size()) + eol_;
    for (const Item &e : entries_) {
        for (const std::string &line : e.lines)
            out += line + eol_;
        if (e.closed)
            out += "}" + eol_;
    }
    return out;
}

std::string ToCp1251(const std::string &utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); i++) {
        unsigned char c = (unsigned char)utf8[i];
        // A last byte without a partner is copied unchanged, which keeps the read of the next byte
        // inside the string.
        if (c < 0x80 || i + 1 >= utf8.size()) {
            out += (char)c;
            continue;
        }
        // Five bits of the first byte and six of the second: D0 90 gives 0x400 | 0x10 = 0x410,
        // written as 0xC0.
        unsigned cp = ((c & 0x1f) << 6) | ((unsigned char)utf8[++i] & 0x3f);
        if (cp >= 0x410 && cp <= 0x44f)
            out += (char)(0xc0 + (cp - 0x410));  // А..я
        else if (cp == 0x401)
            out += (char)0xa8;  // Ё
        else if (cp == 0x451)
            out += (char)0xb8;  // ё
        else
            out += '?';
    }
    return out;
}
