// Unpacking a disc image: the ISO 9660 lookup, the installer cabinet's file table and extraction.
#include <zlib.h>

#include <cerrno>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/platform/import.h"
#include "core/common.h"
#include "core/platform/sys.h"
#include "core/shared.h"

static const int ISO_SECTOR = 2048;
static const int ISO_PVD_SECTOR = 16;
static const int ISO_ROOT_RECORD = 156;    // within the primary volume descriptor
static const int ISO_RECORD_MIN = 34;      // a shorter record ends a sector's records
static const int ISO_COMPONENT_MAX = 255;
static const uint32_t CAB_SIGNATURE = 0x28635349;  // "ISc("
static const uint32_t CAB_HEADER_MIN = 64;
static const uint32_t CAB_HEADER_MAX = 64u << 20;  // real headers are a few hundred KB
static const uint32_t CAB_DESCRIPTOR_SIZE = 48;
static const uint32_t CAB_FILE_DESC_SIZE = 42;
static const unsigned CAB_MAJOR_LIMIT = 6;
// Must hold the longest compressed chunk, 65535 bytes by its 16-bit length, and one stored piece
// of 65536.
static const int CAB_IN_BUFFER = 65552;
static const int CAB_OUT_BUFFER = 262144;  // what one compressed chunk inflates to at most
static const int CAB_STORED_PIECE = 65536;

enum { CABF_SPLIT = 1, CABF_OBFUSCATED = 2, CABF_COMPRESSED = 4, CABF_INVALID = 8 };

static bool listMode;

void Import_SetListMode(bool list) { listMode = list; }

struct IsoEntry {
    // Counted in sectors of 2048 bytes from the start of the image, while size is in bytes.
    uint32_t extent;
    uint32_t size;
    bool directory;
};

// Little-endian, put together byte by byte, so p needs no alignment. The top byte is cast first
// because shifting it by 24 as an int could reach the sign bit.
static uint32_t GetU32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t GetU16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

static bool ReadAt(FILE *f, uint64_t offset, void *buffer, size_t length)
{
    // The range check comes before the cast, so a huge offset cannot turn negative. A read that
    // comes up short counts as a failure too.
    if (offset > (uint64_t)INT64_MAX || fseeko(f, (off_t)offset, SEEK_SET) != 0)
        return false;
    return fread(buffer, 1, length, f) == length;
}

// An ISO name without its ";version" and trailing dot, compared ignoring case.
static bool IsoNameMatches(const uint8_t *name, int length, const char *want)
{
    // "DATA1.HDR;1" is cut to its first 9 characters, and "README.;1" to "README".
    int n = 0;
    while (n < length && name[n] != ';')
        n++;
    if (n > 0 && name[n - 1] == '.')
        n--;
    // With equal lengths settled here, the loop below cannot run past the end of want.
    if ((int)strlen(want) != n)
        return false;
    for (int i = 0; i < n; i++)
        if (tolower(name[i]) != tolower((unsigned char)want[i]))
            return false;
    return n > 0;
}

static bool Import_FindIsoDirEntry(FILE *f, const IsoEntry &dir, const char *want, IsoEntry *out)
{
    // Returns the first match. The caller passes one object as both dir and out, which works
    // because out is written only on a match, right before returning.
    uint8_t sector[ISO_SECTOR];
    for (uint64_t done = 0, s = 0; done < dir.size; done += ISO_SECTOR, s++) {
        if (!ReadAt(f, ((uint64_t)dir.extent + s) * ISO_SECTOR, sector, sizeof(sector)))
            return false;
        int pos = 0;
        while (pos + ISO_RECORD_MIN <= ISO_SECTOR) {
            int length = sector[pos];
            // Records do not cross sectors; the rest of a sector is zero padding. A length of 0
            // therefore means going on to the next sector, not the end of the directory.
            if (length < ISO_RECORD_MIN || pos + length > ISO_SECTOR)
                break;
            const uint8_t *r = sector + pos;
            // The name starts at byte 33 of the record. Its stated length is clamped to the
            // record's own, so a damaged length cannot lead outside the sector buffer.
            int nameLength = r[32] < length - 33 ? r[32] : length - 33;
            if (IsoNameMatches(r + 33, nameLength, want)) {
                // ISO 9660 stores these numbers twice, little-endian first, so GetU32 reads the
                // first copy. Bit 2 of the flags byte marks a directory.
                out->extent = GetU32(r + 2);
                out->size = GetU32(r + 10);
                out->directory = (r[25] & 2) != 0;
                return true;
            }
            pos += length;
        }
    }
    return false;
}

// The extent and size of a file given by its "/"-separated path.
static bool Import_FindIsoFile(FILE *f, const char *path, IsoEntry *out)
{
    uint8_t pvd[ISO_SECTOR];
    if (!ReadAt(f, (uint64_t)ISO_PVD_SECTOR * ISO_SECTOR, pvd, sizeof(pvd)))
        return false;
    if (pvd[0] != 1 || memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    // The root directory's record sits inside the volume descriptor and has the same layout as any
    // other record, so the walk starts from it.
    IsoEntry cur = {GetU32(pvd + ISO_ROOT_RECORD + 2), GetU32(pvd + ISO_ROOT_RECORD + 10), true};
    const char *p = path;
    while (*p) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? (size_t)(slash - p) : strlen(p);
        // Refuses a leading or doubled slash, a component too long for the buffer below, and a
        // path that goes on below a plain file.
        if (n == 0 || n > ISO_COMPONENT_MAX || !cur.directory)
            return false;
        char component[ISO_COMPONENT_MAX + 1];
        memcpy(component, p, n);
        component[n] = 0;
        if (!Import_FindIsoDirEntry(f, cur, component, &cur))
            return false;
        p += n;
        if (*p == '/')
            p++;
    }
    // The path must end at a file. An empty path stays at the root and fails here as well.
    if (cur.directory)
        return false;
    *out = cur;
    return true;
}

// ---------------------------------------------------------------- cabinet header

struct CabHeader {
    std::vector<uint8_t> bytes;
    // Name, directory and descriptor offsets in the header count from here, not from the start of
    // the header.
    uint64_t table;  // T: the file table's offset
    uint32_t dirs, files;
};

struct CabFile {
    std::string dir;   // as stored, backslashes and all
    std::string name;
    std::string sub;   // below base/, no trailing slash
    uint16_t flags;
    uint32_t expanded, packed, offset;
};

// A terminated string at T + rel inside the header, or false.
static bool CabString(const CabHeader &h, uint32_t rel, std::string *out)
{
    uint64_t at = h.table + rel;
    if (at >= h.bytes.size())
        return false;
    // The search ends with the header bytes, so a string missing its terminator is refused instead
    // of being read past the end.
    const void *end = memchr(h.bytes.data() + at, 0, h.bytes.size() - at);
    if (!end)
        return false;
    out->assign((const char *)h.bytes.data() + at, (const char *)end);
    return true;
}

static bool EndsWithNoCase(const std::string &s, const char *tail)
{
    size_t n = strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// Names from the cabinet stay inside the base folder.
static bool UnsafeName(const std::string &s)
{
    // Refuses parent steps, drive letters or streams, and absolute paths. The test is broad: a
    // name like "a..b" fails too. An empty string passes, which a file directly in base/ needs for
    // its sub.
    return s.find("..") != std::string::npos || s.find(':') != std::string::npos ||
           (!s.empty() && (s[0] == '/' || s[0] == '\\'));
}

// What follows the last path component "base" of the directory; false when there is none.
static bool BaseSubfolder(std::string dir, std::string *sub)
{
    // dir is a copy, so the caller's string keeps its backslashes for the log lines.
    for (char &c : dir)
        if (c == '\\')
            c = '/';
    // Runs from the end so that the last "base" wins. "Game\Base\maps\" matches at i = 5 and gives
    // "maps"; "database" does not match, as a component has to start and end at a slash.
    for (size_t i = dir.size(); i-- > 0;) {
        if (i + 4 > dir.size() || strncasecmp(dir.c_str() + i, "base", 4) != 0)
            continue;
        if ((i > 0 && dir[i - 1] != '/') || (i + 4 < dir.size() && dir[i + 4] != '/'))
            continue;
        std::string rest = i + 4 < dir.size() ? dir.substr(i + 5) : "";
        while (!rest.empty() && rest.back() == '/')
            rest.pop_back();
        *sub = rest;
        return true;
    }
    return false;
}

// Reads descriptor i; false when it is to be skipped.
static bool CabReadFile(const CabHeader &h, uint32_t i, CabFile *file)
{
    const uint8_t *b = h.bytes.data();
    // The table opens with one 4-byte offset per directory, then one per file: with 3 directories,
    // file 2 has its slot at table + 20. CabLoadHeader has checked that the whole array lies in
    // the header, so any i below h.files can be read unchecked.
    uint64_t slot = h.table + 4ull * h.dirs + 4ull * i;
    uint64_t at = h.table + GetU32(b + slot);
    // Covers all the descriptor reads below; the last one, at 38, ends exactly at byte 42.
    if (at + CAB_FILE_DESC_SIZE > h.bytes.size())
        return false;
    const uint8_t *d = b + at;
    file->flags = GetU16(d + 8);
    file->expanded = GetU32(d + 10);
    file->packed = GetU32(d + 14);
    file->offset = GetU32(d + 38);
    uint32_t dirIndex = GetU32(d + 4);
    // The index must be checked before the next step uses it to look up the directory's name
    // offset.
    if ((file->flags & CABF_INVALID) || dirIndex >= h.dirs)
        return false;
    if (!CabString(h, GetU32(d), &file->name) || !CabString(h, GetU32(b + h.table + 4ull * dirIndex), &file->dir))
        return false;
    if (file->name.empty() || UnsafeName(file->name))
        return false;
    if (file->name.size() >= 5 &&
        (EndsWithNoCase(file->name, ".exe") || EndsWithNoCase(file->name, ".dll") || EndsWithNoCase(file->name, ".ico")))
        return false;  // program files never come from the image
    // Files under a "base" folder keep their subfolder. Elsewhere only .pak files are taken, and
    // they go straight into base/; anything else is skipped.
    if (!BaseSubfolder(file->dir, &file->sub)) {
        if (file->name.size() < 5 || !EndsWithNoCase(file->name, ".pak"))
            return false;
        file->sub.clear();
    }
    // The earlier check saw only the file name; this one catches a directory such as "base\..\x",
    // whose subfolder would be "../x".
    return !UnsafeName(file->sub);
}

// Reads and checks the header; false with the error text set.
static bool CabLoadHeader(FILE *f, const IsoEntry &e, CabHeader *h, char *error, int errorSize)
{
    // Checked before the resize, so a damaged size field cannot ask for gigabytes of memory. The
    // minimum also covers the fixed reads of the first 16 bytes.
    if (e.size < CAB_HEADER_MIN || e.size > CAB_HEADER_MAX) {
        Com_sprintf(error, errorSize, "DATA1.HDR is damaged");
        return false;
    }
    h->bytes.resize(e.size);
    if (!ReadAt(f, (uint64_t)e.extent * ISO_SECTOR, h->bytes.data(), e.size)) {
        Com_sprintf(error, errorSize, "DATA1.HDR is damaged");
        return false;
    }
    const uint8_t *b = h->bytes.data();
    const uint64_t size = h->bytes.size();
    if (GetU32(b) != CAB_SIGNATURE) {
        Com_sprintf(error, errorSize, "DATA1.HDR is not an InstallShield header");
        return false;
    }
    uint32_t version = GetU32(b + 4);
    // The top byte selects how the major version is stored. 0x01005000 gives 5 from bits 12 to 15;
    // 0x020001F4 gives 500 / 100 = 5, and 0x02000258 gives 6 and is refused. Any other top byte
    // leaves 0 and is let through.
    unsigned top = version >> 24, major = 0;
    if (top == 1)
        major = (version >> 12) & 0xF;
    else if (top == 2 || top == 4)
        major = (version & 0xFFFF) / 100;
    if (major >= CAB_MAJOR_LIMIT) {
        Com_sprintf(error, errorSize, "InstallShield %u cabinets are not supported", major);
        return false;
    }
    uint64_t desc = GetU32(b + 12);
    // Makes the descriptor reads at 12, 28 and 40 below stay inside the header.
    if (desc + CAB_DESCRIPTOR_SIZE > size) {
        Com_sprintf(error, errorSize, "DATA1.HDR is damaged");
        return false;
    }
    h->table = desc + GetU32(b + desc + 12);
    h->dirs = GetU32(b + desc + 28);
    h->files = GetU32(b + desc + 40);
    // 64-bit sums: counts near 2^30 must not wrap back inside the header.
    if (h->table + 4ull * ((uint64_t)h->dirs + h->files) > size) {
        Com_sprintf(error, errorSize, "DATA1.HDR is damaged");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- extraction

struct CabContext {
    // Borrowed: Import_UnpackImage opens and closes it.
    FILE *image;
    uint64_t start;     // the cabinet's byte offset in the image
    uint32_t size;      // the cabinet's size
    // Counts packed bytes, chunk length prefixes included, the same unit as expected, which sums
    // the packed sizes.
    int64_t done;       // progress bytes
    int64_t expected;
};

static void ReportProgress(CabContext &cab)
{
    // The -1 keeps the total that Import_UnpackImage has set. With no expected bytes the fraction
    // is 0 instead of a division by zero.
    Import_ProgressBytes(cab.done, -1);
    Import_Progress(cab.expected > 0 ? (double)cab.done / (double)cab.expected : 0.0);
}

// Inflates one chunk whole: raw deflate, else zlib-wrapped; the inflated length or -1.
static int InflateChunk(const uint8_t *in, int length, uint8_t *out, int outSize)
{
    // Negative window bits tell zlib to expect raw deflate without a header. The second try starts
    // again with a fresh stream, overwriting whatever the first one left in out.
    for (int bits : {-MAX_WBITS, MAX_WBITS}) {
        z_stream z = {};
        if (inflateInit2(&z, bits) != Z_OK)
            return -1;
        z.next_in = const_cast<uint8_t *>(in);
        z.avail_in = (uInt)length;
        z.next_out = out;
        z.avail_out = (uInt)outSize;
        // Z_FINISH wants the whole chunk done in one call. If the output buffer fills up first,
        // the result is not Z_STREAM_END and the chunk counts as failed.
        int rc = inflate(&z, Z_FINISH);
        int produced = outSize - (int)z.avail_out;
        inflateEnd(&z);
        if (rc == Z_STREAM_END)
            return produced;
    }
    return -1;
}

static bool InCabinet(const CabContext &cab, const CabFile &file)
{
    // Added in 64 bits, so a large offset plus a large size cannot wrap round to a small sum.
    return (uint64_t)file.offset + file.packed <= cab.size;
}

static bool Import_ExtractCabFile(CabContext &cab, const CabFile &file, const char *outPath)
{
    // Decided before the output is opened, so a refused file leaves nothing on disk.
    if (!InCabinet(cab, file) || (file.flags & (CABF_SPLIT | CABF_OBFUSCATED))) {
        Com_Printf("import: %s: split or obfuscated file not supported\n", file.name.c_str());
        return false;
    }
    FILE *out = Sys_FOpen(outPath, "wb");
    if (!out) {
        Com_Printf("import: cannot write %s\n", outPath);
        return false;
    }
    std::vector<uint8_t> in(CAB_IN_BUFFER), inflated(CAB_OUT_BUFFER);
    uint64_t at = cab.start + file.offset;
    uint64_t remaining = file.packed;
    uint64_t written = 0;
    bool ok = true;
    if (file.flags & CABF_COMPRESSED) {
        // A compressed file is a row of chunks, each a 2-byte little-endian length followed by
        // that many bytes. A single byte left over ends the loop, and the size check at the end
        // then decides.
        while (ok && remaining >= 2) {
            uint8_t prefix[2];
            ok = ReadAt(cab.image, at, prefix, 2);
            uint32_t length = ok ? GetU16(prefix) : 0;
            // The length must fit in what is left of this file, or the read would run into its
            // neighbour's data.
            if (!ok || length > remaining - 2 || !ReadAt(cab.image, at + 2, in.data(), length)) {
                ok = false;
                break;
            }
            at += 2 + length;
            remaining -= 2 + length;
            cab.done += 2 + length;
            int n = InflateChunk(in.data(), (int)length, inflated.data(), CAB_OUT_BUFFER);
            // Output past the expanded size can only be damage: stop before it fills the disk.
            ok = n >= 0 && written + n <= file.expanded && fwrite(inflated.data(), 1, n, out) == (size_t)n;
            // A failed chunk returns -1, which must not be added to the unsigned total.
            written += n > 0 ? n : 0;
            ReportProgress(cab);
        }
    } else {
        // Stored data is copied as it is, so written ends up equal to packed and the final check
        // passes only if the expanded size is the same.
        while (ok && remaining > 0) {
            size_t piece = remaining < (uint64_t)CAB_STORED_PIECE ? (size_t)remaining : CAB_STORED_PIECE;
            ok = ReadAt(cab.image, at, in.data(), piece) && fwrite(in.data(), 1, piece, out) == piece;
            at += piece;
            remaining -= piece;
            written += piece;
            cab.done += piece;
            ReportProgress(cab);
        }
    }
    // Buffered data may reach the disk only now, so a full disk can show up first in fclose.
    // Closing also has to come before the deletes below.
    if (fclose(out) != 0)
        ok = false;
    if (!ok) {
        Com_Printf("import: %s: the data is damaged or could not be written\n", file.name.c_str());
        Sys_DeleteFile(outPath);
        return false;
    }
    // Catches data that ended early without any chunk failing.
    if (written != file.expanded) {
        Com_Printf("import: %s: %u bytes, expected %u\n", file.name.c_str(), (unsigned)written, file.expanded);
        Sys_DeleteFile(outPath);
        return false;
    }
    return true;
}

// Creates the folders along the path (not its last component); false when one cannot be made.
static bool MakeFoldersAlong(const std::string &path)
{
    // Starts at 1 so that a leading slash does not give an empty folder name. "/a/base/x.pak"
    // makes "/a", then "/a/base", parents first; folders already there are left alone.
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/')
            continue;
        std::string folder = path.substr(0, i);
        if (!Sys_DirExists(folder.c_str()) && !Sys_MakeDir(folder.c_str())) {
            Com_Printf("Couldn't create dir %s\n", folder.c_str());
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- the whole image

int Import_UnpackImage(const char *image, const char *folder, char *error, int errorSize)
{
    // Cleared so that the message cannot show an older error. A null path, or a failed open that
    // sets no errno, is reported as a missing file.
    errno = 0;
    FILE *f = image ? Sys_FOpen(image, "rb") : nullptr;
    if (!f) {
        Com_sprintf(error, errorSize, "cannot open the image: %s", strerror(errno ? errno : ENOENT));
        return -1;
    }
    IsoEntry hdr, cabEntry;
    if (!Import_FindIsoFile(f, "SETUP/DATA1.HDR", &hdr) || !Import_FindIsoFile(f, "SETUP/DATA1.CAB", &cabEntry)) {
        fclose(f);
        Com_sprintf(error, errorSize, "not a Talon Reach disc image (no SETUP/DATA1.HDR and DATA1.CAB)");
        return -1;
    }
    CabHeader h;
    if (!CabLoadHeader(f, hdr, &h, error, errorSize)) {
        fclose(f);
        return -1;
    }
    CabContext cab = {f, (uint64_t)cabEntry.extent * ISO_SECTOR, cabEntry.size, 0, 0};
    CabFile file;
    // A first pass adds up the packed sizes, so the bar knows its total before any file is
    // written. It skips the same entries as the second pass, as both go through CabReadFile.
    for (uint32_t i = 0; i < h.files; i++)
        if (CabReadFile(h, i, &file))
            cab.expected += file.packed;
    Import_ProgressBytes(0, cab.expected);

    int count = 0, failures = 0;
    for (uint32_t i = 0; i < h.files; i++) {
        if (!CabReadFile(h, i, &file))
            continue;
        const char *slash = file.sub.empty() ? "" : "/";
        // List mode prints each entry and writes nothing. An entry reaching past the end of the
        // cabinet counts as a failure, so the listing then returns -1.
        if (listMode) {
            Com_Printf("import list: %s/%s -> base/%s%s%s (%u bytes, packed %u, flags %d, at %u)\n", file.dir.c_str(),
                       file.name.c_str(), file.sub.c_str(), slash, file.name.c_str(), file.expanded, file.packed,
                       file.flags, file.offset);
            count++;
            if (!InCabinet(cab, file))
                failures++;
            continue;
        }
        // An empty sub also empties slash, giving "base/x.pak" rather than "base//x.pak".
        std::string out = std::string(folder) + "/base/" + file.sub + slash + file.name;
        if (!MakeFoldersAlong(out)) {
            // One bad file does not stop the rest, so a single run logs every failure.
            failures++;
            continue;
        }
        Com_Printf("import: %s/%s -> %s (%u bytes)\n", file.dir.c_str(), file.name.c_str(), out.c_str(), file.expanded);
        if (Import_ExtractCabFile(cab, file, out.c_str()))
            count++;
        else
            failures++;
    }
    fclose(f);
    // The count is returned only if nothing failed. After a partial failure the result is -1,
    // though the files that did unpack stay in the folder.
    if (failures == 0 && count > 0)
        return count;
    if (failures)
        Com_sprintf(error, errorSize, "%d files could not be unpacked (see the console log)", failures);
    else
        Com_sprintf(error, errorSize, "no game files on the image");
    return -1;
}
