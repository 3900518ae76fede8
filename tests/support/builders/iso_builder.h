// Builds ISO 9660 images and installer cabinet pairs (DATA1.HDR and DATA1.CAB) for the import's
// tests, fuzz seeds and process tests.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An ISO 9660 image: a primary volume descriptor and a directory tree of files.
class IsoBuilder {
public:
    // Adds a file by its "/"-separated path; folders appear as needed.
    IsoBuilder &Add(const std::string &path, const std::string &data);
    // How names are stored: with ";1" after file names, and with a trailing dot on names
    // without an extension ("NAME.;1" for files, "NAME." for folders).
    IsoBuilder &Versions(bool on) { versions_ = on; return *this; }
    IsoBuilder &TrailingDots(bool on) { trailingDots_ = on; return *this; }
    std::string Build() const;

private:
    std::vector<std::pair<std::string, std::string>> files_;
    bool versions_ = false;
    bool trailingDots_ = false;
};

// An installer cabinet: the header with its file table and the data file.
class CabBuilder {
public:
    enum { SPLIT = 1, OBFUSCATED = 2, COMPRESSED = 4, INVALID = 8 };
    struct File {
        std::string name;
        uint32_t dir;        // index into the directories
        std::string data;    // the expanded contents
        uint16_t flags = COMPRESSED;
        bool zlibWrapped = false;                 // chunks with the zlib wrapper
        size_t chunk = 20000;                     // expanded bytes per chunk
        std::optional<uint32_t> expandedSize;     // stored in place of data.size()
        std::optional<uint32_t> offset;           // stored in place of the real data offset
        std::optional<std::string> rawChunks;     // stored in place of the compressed data
    };
    // Adds a directory name (backslashes as the installer writes them); returns its index.
    uint32_t Dir(const std::string &name);
    CabBuilder &Add(const File &file);
    // The version word (default: top byte 1, major 5).
    CabBuilder &Version(uint32_t word) { version_ = word; return *this; }
    // Replaces the counts stored in the descriptor.
    CabBuilder &Counts(std::optional<uint32_t> dirs, std::optional<uint32_t> files);
    std::string Header() const;
    std::string Cabinet() const;
    // The pair in an image at SETUP/DATA1.HDR and SETUP/DATA1.CAB.
    std::string Image() const;

    // A compressed stream of length-prefixed raw deflate chunks.
    static std::string Compress(const std::string &data, size_t chunk, bool zlibWrapped);

private:
    std::vector<std::string> dirs_;
    std::vector<File> files_;
    uint32_t version_ = 0x01005000;
    std::optional<uint32_t> dirCount_, fileCount_;
};
