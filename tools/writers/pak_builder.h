// Builds pak archives and temporary folder trees for tests, fuzz seeds and benchmarks.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A pak archive in memory: header, file data, then the directory.
class PakBuilder {
public:
    // Adds a file; the name is stored as given (at most 56 bytes, no terminator when full).
    PakBuilder &Add(const std::string &name, const std::string &data);
    // Adds a directory entry with the given position and length and no data of its own.
    PakBuilder &AddRawEntry(const std::string &name, int32_t position, int32_t length);
    // Replaces header fields when built: for damaged archives.
    PakBuilder &SetMagic(uint32_t magic);
    PakBuilder &SetDirectory(int32_t offset, int32_t length);
    // The archive's bytes.
    std::string Build() const;
    // Writes the archive; false on failure.
    bool Write(const std::string &path) const;

private:
    struct Entry {
        std::string name;
        std::string data;
        bool raw;
        int32_t position;
        int32_t length;
    };
    std::vector<Entry> entries_;
    uint32_t magic_ = 0x4b434150;  // "PACK"
    bool directoryOverride_ = false;
    int32_t directoryOffset_ = 0;
    int32_t directoryLength_ = 0;
};

// The files of an archive's bytes in directory order, name and data; entries reaching past the
// end are left out.
std::vector<std::pair<std::string, std::string>> PakFiles(const std::string &pak);
// One file of an archive's bytes; "" when it holds none of that name.
std::string PakFileData(const std::string &pak, const std::string &name);

// A uniquely named folder under the system's temporary folder, removed with its contents.
class TempTree {
public:
    explicit TempTree(const std::string &tag = "dv");
    ~TempTree();
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;
    // The folder's path, without a trailing separator.
    const std::string &root() const { return root_; }
    // root + "/" + relative.
    std::string Path(const std::string &relative) const;
    // Writes a file, creating its folders; returns its full path.
    std::string WriteFile(const std::string &relative, const std::string &data) const;
    // Writes a built pak; returns its full path.
    std::string WritePak(const std::string &relative, const PakBuilder &pak) const;
    // Creates a folder and its parents; returns its full path.
    std::string MakeDir(const std::string &relative) const;
    // A file's whole contents; "" when it is missing.
    std::string ReadFile(const std::string &relative) const;
    bool Exists(const std::string &relative) const;

private:
    std::string root_;
};

// A file of the machine's own (a system font, say) whole; "" when it is missing.
std::string ReadHostFile(const std::string &path);

// Starts the file system on the tree: basedir = the tree, user = tree/user (created), plus the
// extra switches. The switches are kept until the next call, since the engine keeps pointers
// into them.
void StartFilesystemOn(const TempTree &tree, const std::vector<std::string> &extra = {});

