// Pak archives and temporary folder trees for tests.
#include "tools/writers/pak_builder.h"
#include "core/files/files.h"
#include "core/com_args.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

// Builds pak archives in memory, reads them back, and manages temporary folders that hold them on
// disk. PakBuilder collects entries and overrides, and Build lays them out as a 12-byte header,
// the file data and then the directory. PakFiles walks such a directory in the other direction.
// TempTree owns one folder for its lifetime, and StartFilesystemOn points the game's file system
// at it, so the tree must outlive that use.
static const int PAK_ENTRY_BYTES = 64;
static const int PAK_NAME_BYTES = 56;

// Overwrites in place and does not grow the string, so the four bytes must exist already.
static void PutLE32(std::string &out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out[at + i] = (char)(v >> (8 * i));
}

PakBuilder &PakBuilder::Add(const std::string &name, const std::string &data)
{
    entries_.push_back({name, data, false, 0, 0});
    return *this;
}

// The entry adds no data, and its position and length reach the directory unchanged, so they may
// point anywhere.
PakBuilder &PakBuilder::AddRawEntry(const std::string &name, int32_t position, int32_t length)
{
    entries_.push_back({name, "", true, position, length});
    return *this;
}

PakBuilder &PakBuilder::SetMagic(uint32_t magic)
{
    magic_ = magic;
    return *this;
}

PakBuilder &PakBuilder::SetDirectory(int32_t offset, int32_t length)
{
    directoryOverride_ = true;
    directoryOffset_ = offset;
    directoryLength_ = length;
    return *this;
}

std::string PakBuilder::Build() const
{
    std::string out(12, '\0');
    std::vector<uint32_t> positions;
    for (const Entry &e : entries_) {
        // Raw entries record a position too, though it goes unused, to keep this list in step with
        // entries_.
        positions.push_back((uint32_t)out.size());
        out += e.data;
    }
    size_t dirofs = out.size();
    for (size_t i = 0; i < entries_.size(); i++) {
        const Entry &e = entries_[i];
        size_t at = out.size();
        out.append(PAK_ENTRY_BYTES, '\0');
        // A name may fill all 56 bytes and then has no terminator; a longer one is cut.
        memcpy(&out[at], e.name.data(), e.name.size() < (size_t)PAK_NAME_BYTES ? e.name.size() : PAK_NAME_BYTES);
        PutLE32(out, at + 56, e.raw ? (uint32_t)e.position : positions[i]);
        PutLE32(out, at + 60, e.raw ? (uint32_t)e.length : (uint32_t)e.data.size());
    }
    // The header is filled last, once the directory's place is known. A single 5-byte file lies at
    // 12, its directory at 17 with length 64, and the archive is 81 bytes long.
    PutLE32(out, 0, magic_);
    PutLE32(out, 4, directoryOverride_ ? (uint32_t)directoryOffset_ : (uint32_t)dirofs);
    PutLE32(out, 8, directoryOverride_ ? (uint32_t)directoryLength_ : (uint32_t)(entries_.size() * PAK_ENTRY_BYTES));
    return out;
}

bool PakBuilder::Write(const std::string &path) const
{
    std::ofstream f(path, std::ios::binary);
    std::string bytes = Build();
    f.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)f;
}

static uint32_t GetLE32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)(unsigned char)s[at + i] << (8 * i);
    return v;
}

std::vector<std::pair<std::string, std::string>> PakFiles(const std::string &pak)
{
    std::vector<std::pair<std::string, std::string>> files;
    if (pak.size() < 12)
        return files;
    size_t dir = GetLE32(pak, 4), len = GetLE32(pak, 8);
    // The walk ends at the directory's stated length or the end of the data, whichever comes
    // first, and ignores a partial record.
    for (size_t e = dir; e + PAK_ENTRY_BYTES <= dir + len && e + PAK_ENTRY_BYTES <= pak.size(); e += PAK_ENTRY_BYTES) {
        size_t at = GetLE32(pak, e + 56), size = GetLE32(pak, e + 60);
        // Comparing size with what remains after at avoids a sum that could overflow. An entry
        // reaching past the end is left out of the result.
        if (at <= pak.size() && size <= pak.size() - at)
            files.emplace_back(std::string(pak.data() + e, strnlen(pak.data() + e, PAK_NAME_BYTES)), pak.substr(at, size));
    }
    return files;
}

// The first entry of that name wins. A missing name and an empty file both give an empty string.
std::string PakFileData(const std::string &pak, const std::string &name)
{
    for (auto &[file, data] : PakFiles(pak))
        if (file == name)
            return data;
    return "";
}

TempTree::TempTree(const std::string &tag)
{
    // The process id separates test programs running at once, and the counter separates trees
    // within one process.
    static std::atomic<int> counter;
    fs::path p = fs::temp_directory_path() /
                 (tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(p);
    fs::create_directories(p);
    root_ = p.string();
}

TempTree::~TempTree()
{
    // The error code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string TempTree::Path(const std::string &relative) const { return root_ + "/" + relative; }

std::string TempTree::MakeDir(const std::string &relative) const
{
    std::string p = Path(relative);
    fs::create_directories(p);
    return p;
}

std::string TempTree::WriteFile(const std::string &relative, const std::string &data) const
{
    std::string p = Path(relative);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(data.data(), (std::streamsize)data.size());
    // The stream is closed as the function returns, so the caller can open the path at once.
    return p;
}

std::string TempTree::ReadFile(const std::string &relative) const { return ReadHostFile(Path(relative)); }

std::string ReadHostFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    // A read can fail after the open: a /proc file of a process that ended in between (ESRCH),
    // which the stream's buffer throws as an error. Such a file is as good as gone.
    try {
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure &) {
        return "";
    }
}

bool TempTree::Exists(const std::string &relative) const { return fs::exists(Path(relative)); }

std::string TempTree::WritePak(const std::string &relative, const PakBuilder &pak) const
{
    return WriteFile(relative, pak.Build());
}

void StartFilesystemOn(const TempTree &tree, const std::vector<std::string> &extra)
{
    // Both lists are static so that the argument pointers stay valid after this function returns.
    // A later call overwrites them.
    static std::vector<std::string> args;
    static std::vector<char *> argv;
    tree.MakeDir("user");
    args = {"dravik", "-basedir", tree.root(), "-user", tree.Path("user")};
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers are taken only after args is complete, since inserting could move its strings.
    argv.clear();
    for (std::string &a : args)
        argv.push_back(a.data());
    Com_InitArgv((int)argv.size(), argv.data());
    FS_InitFilesystem();
}
