// ISO 9660 images and installer cabinet pairs for the import's tests.
#include "builders/iso_builder.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>

// Lays out two binary formats as in-memory strings: a disc image of 2048-byte sectors, and a
// cabinet split into a header and a data part. The image builder turns the collected paths into a
// tree, gives the nodes their sizes and first sectors, and only then writes records, because a
// directory's records hold the positions of its children. Both cabinet parts derive from the same
// stored bytes, so the header's offsets match the data part unless a file overrides them.
static const size_t SECTOR = 2048;

// Writes in place, low byte first, so the string must already reach past the field; bits above the
// 16th are dropped.
static void PutU16(std::string &s, size_t at, uint32_t v)
{
    s[at] = (char)(v & 0xFF);
    s[at + 1] = (char)((v >> 8) & 0xFF);
}

static void PutU32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = (char)((v >> (8 * i)) & 0xFF);
}

// Takes eight bytes: 18 becomes 12 00 00 00 00 00 00 12 in hex.
static void PutBoth32(std::string &s, size_t at, uint32_t v)  // little- then big-endian
{
    PutU32(s, at, v);
    for (int i = 0; i < 4; i++)
        s[at + 4 + i] = (char)((v >> (24 - 8 * i)) & 0xFF);
}

IsoBuilder &IsoBuilder::Add(const std::string &path, const std::string &data)
{
    files_.push_back({path, data});
    return *this;
}

namespace {
// One entry of the directory tree that lives only during Build(). Children are held by pointer, so
// a node's address stays put while its parent's list grows, and the raw parent pointers stay
// valid.
struct Node {
    std::string stored;  // the record's name
    bool directory = true;
    const std::string *data = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    Node *parent = nullptr;
    uint32_t extent = 0, size = 0;
};

// 33 fixed bytes plus the name, padded to an even length: a name of 1 byte gives 34, one of 8
// gives 42. The result is stored in a single byte, which limits names to 221 bytes.
size_t RecordLength(size_t nameLength) { return 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0); }

// The directory's size: records never cross a sector.
uint32_t DirectorySize(const Node &dir)
{
    // Must place records exactly as WriteDirectory() does, or the sectors reserved here would not
    // match those written. The two 34-byte entries for the directory itself and its parent are
    // counted first.
    size_t sectors = 1, used = 0;
    auto add = [&](size_t length) {
        if (used + length > SECTOR) {
            sectors++;
            used = 0;
        }
        used += length;
    };
    add(RecordLength(1));
    add(RecordLength(1));
    for (const auto &c : dir.children)
        add(RecordLength(c->stored.size()));
    return (uint32_t)(sectors * SECTOR);
}

void WriteRecord(std::string &img, size_t at, const Node &n, const std::string &name)
{
    // The node's extent and size must be final by now. The name is passed separately because the
    // same node is also written as its own "self" entry and as its children's "parent" entry.
    size_t length = RecordLength(name.size());
    img[at] = (char)length;
    PutBoth32(img, at + 2, n.extent);
    PutBoth32(img, at + 10, n.size);
    img[at + 25] = n.directory ? 2 : 0;
    PutU16(img, at + 28, 1);
    img[at + 32] = (char)name.size();
    memcpy(&img[at + 33], name.data(), name.size());
}

void WriteDirectory(std::string &img, const Node &dir)
{
    size_t at = (size_t)dir.extent * SECTOR, used = 0;
    auto put = [&](const Node &n, const std::string &name) {
        size_t length = RecordLength(name.size());
        // A record that would cross the boundary starts the next sector instead: with 2030 bytes
        // used and a 42-byte record, the last 18 bytes stay zero.
        if (used + length > SECTOR) {
            at += SECTOR - used;
            used = 0;
        }
        WriteRecord(img, at, n, name);
        at += length;
        used += length;
    };
    // The first two entries have one-byte names, 0 for the directory itself and 1 for its parent;
    // the root stands in as its own parent.
    put(dir, std::string(1, '\0'));
    put(dir.parent ? *dir.parent : dir, std::string(1, '\1'));
    for (const auto &c : dir.children)
        put(*c, c->stored);
}
}  // namespace

std::string IsoBuilder::Build() const
{
    Node root;
    for (const auto &[path, data] : files_) {
        Node *cur = &root;
        size_t start = 0;
        for (;;) {
            size_t slash = path.find('/', start);
            std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            bool last = slash == std::string::npos;
            std::string stored = part;
            // Folders get the dot whatever their name, files only when they have none: with both
            // options on, "README" is stored as "README.;1".
            if (trailingDots_ && (!last || part.find('.') == std::string::npos))
                stored += ".";
            if (last && versions_)
                stored += ";1";
            Node *next = nullptr;
            // Looks for the name as stored, so paths with a common folder share one node. A file
            // path added twice also finds its node again, and the later data wins.
            for (auto &c : cur->children)
                if (c->stored == stored)
                    next = c.get();
            if (!next) {
                cur->children.push_back(std::make_unique<Node>());
                next = cur->children.back().get();
                next->stored = stored;
                next->parent = cur;
                next->directory = !last;
            }
            if (last) {
                // Points into files_, which outlives the tree, so contents are not copied until
                // the image is filled.
                next->data = &data;
                break;
            }
            cur = next;
            start = slash + 1;
        }
    }
    // Directories first (breadth first), then the files' data.
    std::vector<Node *> dirs = {&root}, fileNodes;
    // The list grows while it is walked, hence the index. The inner loop refers to the node's own
    // children, not to the list, so a reallocation does not disturb it.
    for (size_t i = 0; i < dirs.size(); i++)
        for (auto &c : dirs[i]->children)
            (c->directory ? dirs : fileNodes).push_back(c.get());
    // Sectors 16 and 17 hold the two descriptors, so the directories start at 18.
    uint32_t next = 18;
    for (Node *d : dirs) {
        d->size = DirectorySize(*d);
        d->extent = next;
        next += d->size / SECTOR;
    }
    for (Node *f : fileNodes) {
        f->size = (uint32_t)f->data->size();
        f->extent = next;
        // Rounds up to whole sectors: 5000 bytes take 3. An empty file takes none and shares its
        // extent with whatever follows.
        next += (uint32_t)((f->size + SECTOR - 1) / SECTOR);
    }
    // Zero-filled, so fields and gaps that are not written below read as zero.
    std::string img((size_t)next * SECTOR, '\0');
    size_t pvd = 16 * SECTOR;
    img[pvd] = 1;
    memcpy(&img[pvd + 1], "CD001", 5);
    img[pvd + 6] = 1;
    PutBoth32(img, pvd + 80, next);  // volume space size
    // A reader enters the tree through this copy of the root's record.
    WriteRecord(img, pvd + 156, root, std::string(1, '\0'));
    img[17 * SECTOR] = (char)255;  // set terminator
    memcpy(&img[17 * SECTOR + 1], "CD001", 5);
    for (Node *d : dirs)
        WriteDirectory(img, *d);
    for (Node *f : fileNodes)
        if (f->size)
            memcpy(&img[(size_t)f->extent * SECTOR], f->data->data(), f->size);
    return img;
}

// ---------------------------------------------------------------- cabinet

uint32_t CabBuilder::Dir(const std::string &name)
{
    dirs_.push_back(name);
    // The index is the count before the push, so the first directory is 0.
    return (uint32_t)dirs_.size() - 1;
}

CabBuilder &CabBuilder::Add(const File &file)
{
    files_.push_back(file);
    return *this;
}

CabBuilder &CabBuilder::Counts(std::optional<uint32_t> dirs, std::optional<uint32_t> files)
{
    // An empty optional restores the real count for that field.
    dirCount_ = dirs;
    fileCount_ = files;
    return *this;
}

std::string CabBuilder::Compress(const std::string &data, size_t chunk, bool zlibWrapped)
{
    std::string out;
    // Each chunk is deflated on its own: 45000 bytes in chunks of 20000 give 20000, 20000 and
    // 5000. Empty data still makes one pass and yields one chunk. The chunk size must not be zero,
    // or the loop would not advance.
    for (size_t at = 0; at < data.size() || (at == 0 && data.empty()); at += chunk) {
        size_t n = std::min(chunk, data.size() - at);
        z_stream z = {};
        // Negative window bits make zlib leave out its header and checksum.
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, zlibWrapped ? MAX_WBITS : -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case, so that a single deflate call can finish the stream; the string
        // is trimmed to the real size afterwards.
        std::string packed(deflateBound(&z, (uLong)n), '\0');
        z.next_in = (Bytef *)data.data() + at;
        z.avail_in = (uInt)n;
        z.next_out = (Bytef *)packed.data();
        z.avail_out = (uInt)packed.size();
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        // The length prefix is two bytes, low byte first, so a packed chunk has to stay below
        // 65536 bytes.
        out += (char)(packed.size() & 0xFF);
        out += (char)(packed.size() >> 8);
        out += packed;
        if (data.empty())
            break;
    }
    return out;
}

// The stored bytes of each file, in order.
static std::vector<std::string> StoredData(const std::vector<CabBuilder::File> &files)
{
    std::vector<std::string> out;
    for (const auto &f : files) {
        // Raw chunks win over the flags, and are used as they are.
        if (f.rawChunks)
            out.push_back(*f.rawChunks);
        else if (f.flags & CabBuilder::COMPRESSED)
            out.push_back(CabBuilder::Compress(f.data, f.chunk, f.zlibWrapped));
        else
            out.push_back(f.data);
    }
    return out;
}

std::string CabBuilder::Cabinet() const
{
    std::string cab;
    for (const std::string &s : StoredData(files_))
        cab += s;
    return cab;
}

std::string CabBuilder::Header() const
{
    const uint32_t D = 32, tableRel = 64;
    const uint32_t T = D + tableRel;
    // The offset table has four bytes per entry, directories first, then files. Offsets in it
    // count from T: with two directories and one file it takes 12 bytes, so the first name is at
    // 12.
    std::string h(T + 4 * (dirs_.size() + files_.size()), '\0');
    PutU32(h, 0, 0x28635349);
    PutU32(h, 4, version_);
    PutU32(h, 12, D);
    PutU32(h, D + 12, tableRel);
    // A replaced count changes only this field, not the table's real size.
    PutU32(h, D + 28, dirCount_.value_or((uint32_t)dirs_.size()));
    PutU32(h, D + 40, fileCount_.value_or((uint32_t)files_.size()));
    for (size_t i = 0; i < dirs_.size(); i++) {
        PutU32(h, T + 4 * i, (uint32_t)(h.size() - T));
        h += dirs_[i];
        h += '\0';
    }
    std::vector<std::string> stored = StoredData(files_);
    uint32_t offset = 0;
    for (size_t i = 0; i < files_.size(); i++) {
        const File &f = files_[i];
        uint32_t nameAt = (uint32_t)(h.size() - T);
        h += f.name;
        h += '\0';
        // The table entry leads to the 42-byte record, which in turn holds the offset of the name
        // just before it.
        PutU32(h, T + 4 * (dirs_.size() + i), (uint32_t)(h.size() - T));
        std::string d(42, '\0');
        PutU32(d, 0, nameAt);
        PutU32(d, 4, f.dir);
        PutU16(d, 8, f.flags);
        PutU32(d, 10, f.expandedSize.value_or((uint32_t)f.data.size()));
        PutU32(d, 14, (uint32_t)stored[i].size());
        PutU32(d, 38, f.offset.value_or(offset));
        h += d;
        // Advances by the real stored size even when the record's own offset was replaced, so
        // later files still point at their data.
        offset += (uint32_t)stored[i].size();
    }
    return h;
}

std::string CabBuilder::Image() const
{
    // Uses the default name style, so the records hold these names without ";1" or an added dot.
    return IsoBuilder().Add("SETUP/DATA1.HDR", Header()).Add("SETUP/DATA1.CAB", Cabinet()).Add("README.TXT", "x").Build();
}
