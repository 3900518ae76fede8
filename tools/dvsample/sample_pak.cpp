// The sample's pak on disk: recognising dvsample's own pak before replacing it, and the replacing
// write through a temporary name.
#include "sample_pak.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "core/files/files.h"

namespace sample {

const char *const OWNER_ENTRY = "dvsample.txt";
static const char *const LEGACY_MAP = "maps/sample.bsp";  // in every pak dvsample wrote before its mark

void AddOwnerMark(Files &files)
{
    files.emplace_back(OWNER_ENTRY, "This archive was written by dvsample, which replaces it when run again.\n");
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

// The names in the pak's directory; false when the file is no pak. Only the header and the
// directory are read: a game's main archive may be large.
static bool PakNames(int fd, int64_t size, std::vector<std::string> &names)
{
    unsigned char header[PAK_HEADER_SIZE];
    if (!ReadAt(fd, 0, header, sizeof(header)) || (int32_t)LE32(header) != PAK_MAGIC)
        return false;
    int64_t offset = LE32(header + 4), length = LE32(header + 8);
    if (offset > size || length > size - offset || length / PAK_DIR_ENTRY_SIZE > PAK_MAX_FILES)
        return false;
    std::vector<unsigned char> dir((size_t)length);
    if (length && !ReadAt(fd, offset, dir.data(), dir.size()))
        return false;
    for (size_t at = 0; at + PAK_DIR_ENTRY_SIZE <= dir.size(); at += PAK_DIR_ENTRY_SIZE)
        names.emplace_back((const char *)&dir[at], strnlen((const char *)&dir[at], PAK_NAME_LEN));
    return true;
}

bool MayReplacePak(const std::string &path, const Files &files, std::string &why)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        why = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "it is not a plain file";
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    bool pak = PakNames(fd, (int64_t)st.st_size, names);
    close(fd);
    if (!pak) {
        why = "it is not a pak archive";
        return false;
    }
    std::set<std::string> ours;
    for (const auto &file : files)
        ours.insert(file.first);
    bool all_ours = true, sample_map = false;
    for (const std::string &name : names) {
        if (!strcasecmp(name.c_str(), OWNER_ENTRY))
            return true;
        all_ours = all_ours && ours.count(name);
        sample_map = sample_map || name == LEGACY_MAP;
    }
    if (all_ours && sample_map)
        return true;
    why = "it holds files that dvsample does not write";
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
