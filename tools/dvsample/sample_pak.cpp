// The sample's pak on disk: recognising dvsample's own pak by the digest its mark holds before
// replacing it, keeping an earlier dvsample's pak under another name, and the replacing write
// through a temporary name.
#include "sample_pak.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/files/files.h"

namespace sample {

const char *const OWNER_ENTRY = "dvsample.txt";
static const char MARK_TEXT[] = "This archive was written by dvsample, which replaces it when run again.\ndigest ";
static const size_t DIGEST_HEX = 2 * MD4_DIGEST_SIZE;
// The mark of the dvsample before the digest: the whole entry, always the pak's last.
static const char OLDER_MARK[] = "This archive was written by dvsample, which replaces it when run again.\n";
static const char *const SAMPLE_MAP = "maps/sample.bsp";

void AddOwnerMark(Files &files)
{
    files.emplace_back(OWNER_ENTRY, MARK_TEXT + std::string(DIGEST_HEX, '0') + "\n");
}

static uint32_t LE32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Reads exactly len bytes at offset; false on a short read.
static bool ReadAt(int fd, int64_t offset, void *out, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, (char *)out + got, len - got, (off_t)(offset + (int64_t)got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    return true;
}

struct Entry {
    std::string name;
    int64_t position, length;
    bool padded;  // the name field holds only zeros after the name, as dvsample writes it
};

// Reads exactly len bytes at offset of a pak on disk or in memory; false on a short read.
using Reader = std::function<bool(int64_t offset, void *out, size_t len)>;

// The pak's directory; false when the file is no pak. Only the header and the directory are
// read: a game's main archive may be large.
static bool PakDirectory(const Reader &read, int64_t size, std::vector<Entry> &entries)
{
    unsigned char header[PAK_HEADER_SIZE];
    if (!read(0, header, sizeof(header)) || (int32_t)LE32(header) != PAK_MAGIC)
        return false;
    int64_t offset = LE32(header + 4), length = LE32(header + 8);
    if (offset > size || length > size - offset || length / PAK_DIR_ENTRY_SIZE > PAK_MAX_FILES)
        return false;
    std::vector<unsigned char> dir((size_t)length);
    if (length && !read(offset, dir.data(), dir.size()))
        return false;
    for (size_t at = 0; at + PAK_DIR_ENTRY_SIZE <= dir.size(); at += PAK_DIR_ENTRY_SIZE) {
        size_t len = strnlen((const char *)&dir[at], PAK_NAME_LEN);
        bool padded = len < PAK_NAME_LEN;
        for (size_t i = len; i < PAK_NAME_LEN; i++)
            padded = padded && dir[at + i] == 0;
        entries.push_back({std::string((const char *)&dir[at], len), LE32(&dir[at + PAK_NAME_LEN]),
                           LE32(&dir[at + PAK_NAME_LEN + 4]), padded});
    }
    return true;
}

// The digest of the pak's bytes with the mark's digest field zeroed, as hexadecimal.
static std::string Digest(std::string bytes, size_t field)
{
    bytes.replace(field, DIGEST_HEX, DIGEST_HEX, '0');
    uint8_t md[MD4_DIGEST_SIZE];
    MD4_Digest(bytes.data(), bytes.size(), md);
    std::string hex;
    for (uint8_t b : md) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

// Where the mark's digest field lies in a pak's bytes; false when the mark is missing or is not
// dvsample's text.
static bool DigestField(const std::vector<Entry> &entries, int64_t size, size_t &field)
{
    const size_t markLength = sizeof(MARK_TEXT) - 1 + DIGEST_HEX + 1;
    for (const Entry &e : entries)
        if (e.name == OWNER_ENTRY) {
            if (e.length != (int64_t)markLength || e.position < 0 || e.position > size - e.length)
                return false;
            field = (size_t)e.position + sizeof(MARK_TEXT) - 1;
            return true;
        }
    return false;
}

bool SealPak(std::string &bytes)
{
    std::vector<Entry> entries;
    size_t field;
    auto read = [&](int64_t offset, void *out, size_t len) {
        if (offset < 0 || (uint64_t)offset > bytes.size() || len > bytes.size() - (size_t)offset)
            return false;
        memcpy(out, bytes.data() + offset, len);
        return true;
    };
    if (!PakDirectory(read, (int64_t)bytes.size(), entries) || !DigestField(entries, (int64_t)bytes.size(), field))
        return false;
    std::string hex = Digest(bytes, field);
    bytes.replace(field, DIGEST_HEX, hex);
    return true;
}

// Whether the pak is the one a dvsample before the digest wrote: laid out as dvsample lays out
// its pak (the files back to back after the header in directory order, the directory right after
// them, nothing beyond), holding the sample level and only names dvsample writes, in the order it
// writes them (later versions only added files), and ending with that dvsample's mark, word for
// word. Only the mark's bytes are read beyond the directory.
static bool OlderOwnPak(const Reader &read, int64_t size, const std::vector<Entry> &entries, const Files &files)
{
    const int64_t markLength = sizeof(OLDER_MARK) - 1;
    if (entries.empty() || entries.back().name != OWNER_ENTRY || entries.back().length != markLength)
        return false;
    int64_t at = PAK_HEADER_SIZE;
    size_t next = 0;  // where the next name may lie in the files dvsample writes now
    bool map = false;
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        if (!e.padded || e.position != at || e.length > size - at)
            return false;
        at += e.length;
        map = map || e.name == SAMPLE_MAP;
        if (i + 1 == entries.size())
            break;
        while (next < files.size() && files[next].first != e.name)
            next++;
        if (next++ == files.size())
            return false;
    }
    if (!map || size - at != (int64_t)entries.size() * PAK_DIR_ENTRY_SIZE)
        return false;
    char mark[sizeof(OLDER_MARK) - 1];
    return read(entries.back().position, mark, sizeof(mark)) && !memcmp(mark, OLDER_MARK, sizeof(mark));
}

// What the name is when it is no plain file: said as the person would look for it.
static std::string NotAFile(const std::string &path, const struct stat &st)
{
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target((size_t)st.st_size + 2);  // a link's size is its target's length
        ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || (size_t)n >= target.size())
            return "it is a symbolic link";
        return "it is a symbolic link to " + std::string(target.data(), (size_t)n);
    }
    if (S_ISDIR(st.st_mode))
        return "it is a folder";
    if (S_ISFIFO(st.st_mode))
        return "it is a named pipe";
    if (S_ISSOCK(st.st_mode))
        return "it is a socket";
    return "it is a device";
}

PakFate JudgePak(const std::string &path, const Files *older, std::string &why)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return PakFate::Replace;
        why = std::string("it cannot be looked at (") + strerror(errno) + ")";
        return PakFate::Keep;
    }
    if (S_ISDIR(st.st_mode)) {
        why = NotAFile(path, st);
        return PakFate::Folder;
    }
    if (!S_ISREG(st.st_mode)) {  // a link is never followed: dvsample wrote no link, whatever it points to
        why = NotAFile(path, st);
        return PakFate::Keep;
    }
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        why = std::string("it cannot be read (") + strerror(errno) + "), so nothing shows dvsample wrote it";
        return PakFate::Keep;
    }
    std::vector<Entry> entries;
    size_t field = 0;
    int readError = 0;
    auto read = [fd, &readError](int64_t offset, void *out, size_t len) {
        errno = 0;
        bool done = ReadAt(fd, offset, out, len);
        if (!done && errno)
            readError = errno;
        return done;
    };
    bool pak = PakDirectory(read, (int64_t)st.st_size, entries);
    bool olderOwn = pak && older && OlderOwnPak(read, (int64_t)st.st_size, entries, *older);
    bool marked = pak && DigestField(entries, (int64_t)st.st_size, field);
    // Only a pak that carries dvsample's mark is read whole, to compare its digest.
    std::string bytes;
    if (marked) {
        bytes.resize((size_t)st.st_size);
        marked = read(0, bytes.data(), bytes.size());
    }
    close(fd);
    if (readError) {  // a file that opens but fails to read is not judged by what little was read
        why = std::string("it cannot be read (") + strerror(readError) + "), so nothing shows dvsample wrote it";
        return PakFate::Keep;
    }
    if (!pak) {
        why = "it is not a pak archive";
        return PakFate::Keep;
    }
    if (marked && bytes.compare(field, DIGEST_HEX, Digest(bytes, field)) == 0)
        return PakFate::Replace;
    if (olderOwn) {
        why = "it was written by an earlier dvsample, whose mark proves nothing of its bytes";
        return PakFate::Earlier;
    }
    why = "it is not the pak dvsample wrote (no mark of dvsample's whose digest matches its content)";
    return PakFate::Keep;
}

bool CanKeepAside(const std::string &path, std::string &why)
{
    // A second link under a name no one uses, taken away at once: the same call KeepAside makes,
    // on the same file system, with the same rights.
    std::string probe = path + ".dvsample-" + std::to_string(getpid()) + ".probe";
    if (link(path.c_str(), probe.c_str()) != 0) {
        why = strerror(errno);
        return false;
    }
    unlink(probe.c_str());
    return true;
}

bool KeepAside(const std::string &path, std::string &kept, std::string &why)
{
    static const int KEPT_NAMES = 100;
    for (int i = 1; i <= KEPT_NAMES; i++) {
        kept = path + ".earlier" + (i > 1 ? "-" + std::to_string(i) : "");
        if (link(path.c_str(), kept.c_str()) == 0)
            return true;  // a name taken is never written over
        if (errno != EEXIST) {
            why = kept + ": " + strerror(errno);
            return false;
        }
    }
    why = "every name from " + path + ".earlier to .earlier-" + std::to_string(KEPT_NAMES) + " is taken";
    return false;
}

bool WriteReplacing(const std::string &path, const std::string &bytes, std::string &why)
{
    std::string tmp = path + ".dvsample-" + std::to_string(getpid()) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);  // never a file of someone else's
    if (fd < 0) {
        why = tmp + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    errno = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    int err = done == bytes.size() ? 0 : errno ? errno : EIO;
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        why = strerror(err);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace sample
