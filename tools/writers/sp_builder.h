// Writes string-package files (".sp"/".spe") for tests, fuzz seeds and benchmarks.
#pragma once
#include <string>
#include <vector>

// A package file built line by line: the header first, then entries. Texts are written
// quoted unless asked otherwise, so they may hold line breaks.
class SpBuilder {
public:
    SpBuilder &Version(const std::string &value);  // "1" unless set
    SpBuilder &Id(int id);
    SpBuilder &Reference(const std::string &reference);
    SpBuilder &Count(int count);  // overrides the number of entries written
    SpBuilder &LineEnd(const std::string &eol);  // "\n" unless set, e.g. "\r\n"

    // Starts an entry: "INDEX n" and "{"; the entry closes with "}" at the next Entry or Build.
    SpBuilder &Entry(int index);
    SpBuilder &EntryRef(const std::string &reference);
    SpBuilder &Flags(const std::string &names);  // written as given, e.g. "SP_FLAG_BLINK BOGUS"
    // language: "ENGLISH", "GERMAN", "FRENCH", "BRITISH" or "RUSSIAN".
    SpBuilder &Text(const std::string &language, const std::string &text, bool quoted = true);
    SpBuilder &Unclosed();  // the current entry gets no "}"

    // A line written as given at the current place (header or entry), for damaged files.
    SpBuilder &Raw(const std::string &line);

    std::string Build() const;

private:
    struct Item {
        std::vector<std::string> lines;
        bool closed = true;
    };
    std::string version_ = "1";
    std::vector<std::string> header_;
    std::vector<Item> entries_;
    int count_ = -1;
    std::string eol_ = "\n";
};

// UTF-8 Cyrillic (and ASCII) text in Windows-1251, as the game's Russian texts are stored.
std::string ToCp1251(const std::string &utf8);
