// Output: the lighting hash, the composed lighting lump, the ".dvl" file, the rewritten map and debug dumps.
#include "tools/dvlight/dvlight.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Turns the rendered faces into files and checks beforehand that this destroys nothing the run
// reads. LT_ComposeLighting encodes colours into the lighting lump inside lt.file and directions
// into lt.dirblock; LT_WriteDvl and LT_WriteBsp then save them through WriteReplacing, which
// leaves an existing target alone until the new file is complete. LT_HashLighting has to run
// before the composing, while the lump is still as loaded. The dump functions write raw terms,
// fitted light and rendered texels under the "-debug" prefix.
static const uint64_t FNV_PRIME = 0x100000001b3ULL;
static const uint32_t DVL_VERSION = 2;
static const size_t MAX_TMP_PATH = 1099;
static const size_t DUMP_PATH_SIZE = 1024;
// The same byte that LT_EncodeDirection gives for 0, so untouched bytes read as no direction.
static const uint8_t DIR_NEUTRAL = 128;

// 64-bit FNV-1a: the byte is mixed in before the multiplication, which wraps modulo 2^64. Empty
// data gives LT_HASH_START.
uint64_t LT_HashBytes(const uint8_t *data, size_t len)
{
    uint64_t h = LT_HASH_START;
    for (size_t i = 0; i < len; i++)
        h = (h ^ data[i]) * FNV_PRIME;
    return h;
}

void LT_HashLighting(void) { lt.lighting_hash = LT_HashBytes(lt.file.data() + lt.lightofs, lt.lightlen); }

// Adding a half before the cut rounds to the nearest value: 99.6 becomes 100. Negative values end
// at 0 and large ones at 255.
uint8_t LT_EncodeColour(float v)
{
    float x = v + 0.5f;
    return (uint8_t)(x > 255 ? 255 : x >= 0 ? x : 0);  // NaN ends at 0
}

// Maps -1, 0 and 1 to 1, 128 and 255, so byte 0 is never produced. NaN fails both comparisons and
// ends at 1.
uint8_t LT_EncodeDirection(float v)
{
    float x = v > 1 ? 1 : v >= -1 ? v : -1;
    return (uint8_t)(x * 127 + 128.5f);
}

// Needs the results of LT_HiresPass, whose arrays run parallel to lit_faces. Returns the number of
// light-emitting faces left as they were, which LT_WriteDvl reports.
int LT_ComposeLighting(void)
{
    const int64_t N = (int64_t)lt.lightlen;
    uint8_t *lighting = lt.file.data() + lt.lightofs;
    // As long as the lighting lump, so one offset serves both. Bytes no face writes, those of lamp
    // faces included, stay neutral.
    lt.dirblock.assign((size_t)N, DIR_NEUTRAL);
    int lamps = 0;
    for (size_t k = 0; k < lt.lit_faces.size(); k++) {
        const lt_face_t &f = lt.faces[(size_t)lt.lit_faces[k]];
        // A face rendered at another size would not line up with its luxels in the lump, so it
        // keeps its original light.
        if (lt.hires_w[k] != f.width || lt.hires_h[k] != f.height)
            continue;
        if (lt.texinfo[(size_t)f.texinfo].flags & LT_SURF_LIGHT) {
            lamps++;
            continue;
        }
        const std::vector<float> &colour = lt.hires_color[k], &dir = lt.hires_dir[k];
        for (size_t i = 0; i < colour.size(); i++) {
            // Only width x height x 3 bytes from the face's offset are replaced; whatever the lump
            // holds after them stays. The sum is 64-bit, so a large offset cannot wrap.
            int64_t o = (int64_t)f.lightofs + (int64_t)i;
            // A negative offset skips the whole face at its first byte, and a face running past
            // the end of the lump is cut there.
            if (o < 0 || o >= N)
                break;
            lighting[o] = LT_EncodeColour(colour[i]);
            lt.dirblock[(size_t)o] = LT_EncodeDirection(dir[i]);
        }
    }
    return lamps;
}

// An empty piece counts as written, so its data pointer is not used and may be null.
static bool Put(FILE *f, const void *data, size_t len) { return len == 0 || fwrite(data, 1, len, f) == len; }

// Lowest byte first on any host: 0x01020304 is written as 04 03 02 01.
static bool PutU32(FILE *f, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return Put(f, b, 4);
}

// Writes the pieces to "<path>.tmp" with every write checked, then moves it over path in one step.
// Returns 0 after printing the error and removing the temporary file.
static int WriteReplacing(const std::string &path, const std::vector<std::pair<const uint8_t *, size_t>> &pieces,
                          bool renameMessage)
{
    // Next to the target, thus normally on the same file system, where rename can replace a file
    // in one step.
    std::string tmp = path + ".tmp";
    if (tmp.size() > MAX_TMP_PATH) {
        LT_Error("cannot write %s\n", path.c_str());
        return 0;
    }
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) {
        LT_Error("cannot write %s\n", path.c_str());
        return 0;
    }
    bool ok = true;
    for (const auto &[data, len] : pieces)
        ok = ok && Put(f, data, len);
    // Buffered data may fail only when it is flushed or closed, so both results count. The calls
    // stand before "&& ok" so that the file is closed even after an earlier error.
    ok = fflush(f) == 0 && ok && !ferror(f);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        LT_Error("cannot write %s\n", path.c_str());
        remove(tmp.c_str());
        return 0;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        // The flag only selects the wording; the temporary file is removed either way.
        if (renameMessage)
            LT_Error("cannot rename %s\n", tmp.c_str());
        else
            LT_Error("cannot write %s\n", path.c_str());
        remove(tmp.c_str());
        return 0;
    }
    return 1;
}

// Creates missing parent folders. A bare file name has an empty parent, meaning the current
// directory, and needs nothing. Returns 0 after printing the error.
int LT_MakeOutputFolder(const char *path)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec))
        return 1;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        LT_Error("cannot write %s\n", path);
        return 0;
    }
    return 1;
}

// Returns the reason why the map has no lighting to fit to, or nullptr when it has some. The tests
// go from the lump's length to the world faces to the bytes themselves.
const char *LT_MissingLighting(void)
{
    if (lt.lightlen == 0)
        return "its lighting lump is empty";
    bool lightmaps = false;
    for (int i = lt.world_firstface; i < lt.world_firstface + lt.world_numfaces && !lightmaps; i++)
        lightmaps = lt.faces[(size_t)i].numstyles != 0;
    if (!lightmaps)
        return "none of its faces has a lightmap";
    const uint8_t *lighting = lt.file.data() + lt.lightofs;
    // One non-zero byte anywhere in the lump is enough.
    for (size_t i = 0; i < lt.lightlen; i++)
        if (lighting[i])
            return nullptr;
    return "its lightmap is black";
}

// Whether two paths, which need not exist yet, name one file: alike once the links and ".." of
// the part that exists are resolved (the rest is made as plain folders), or one file through hard links.
static bool SameFile(const std::string &a, const std::string &b)
{
    std::error_code ec, ec2;
    // This finds hard links and other names of existing files. It reports an error when a path
    // does not exist, and then the resolved names below decide.
    if (std::filesystem::equivalent(a, b, ec) && !ec)
        return true;
    auto full = [](const std::string &p, std::error_code &e) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(p, e), e);
    };
    // Two error codes, so that success on the second path cannot hide a failure on the first.
    auto full_a = full(a, ec), full_b = full(b, ec2);
    return !ec && !ec2 && full_a == full_b;
}

int LT_CheckOutputsAreNotInputs(void)
{
    std::vector<std::string> inputs = {lt.set.map};  // a map name looked up in the archives is no file here
    // Splits the list at ';'. Each archive in it counts as an input, because lookups may open it
    // later in the run.
    for (size_t at = 0, end; at < lt.searchlist.size(); at = end + 1) {
        end = lt.searchlist.find(';', at);
        if (end == std::string::npos)
            end = lt.searchlist.size();
        inputs.push_back(lt.searchlist.substr(at, end - at));
    }
    std::error_code ec;
    // What does not exist cannot be overwritten, so it is dropped before the comparison.
    std::erase_if(inputs, [&](const std::string &in) { return !std::filesystem::exists(in, ec); });
    for (const std::string *out : {&lt.set.out, &lt.set.outbsp}) {
        if (out->empty())
            continue;
        // The temporary file the output goes through is written over as well.
        for (const std::string &written : {*out, *out + ".tmp"})
            for (const std::string &in : inputs)
                if (SameFile(written, in)) {
                    LT_Error("dvlight: the output %s would write over %s, which this run reads; nothing written\n",
                             out->c_str(), in.c_str());
                    return 0;
                }
    }
    if (!lt.set.out.empty() && !lt.set.outbsp.empty() && SameFile(lt.set.out, lt.set.outbsp)) {
        LT_Error("dvlight: -out and -outbsp name the same file (%s); nothing written\n", lt.set.out.c_str());
        return 0;
    }
    return 1;
}

// Layout: "DVLT", version, lump length, then the low and high half of the hash, all lowest byte
// first. The lighting and the direction block follow, both of the lump's length, so a reader needs
// just the one size.
int LT_WriteDvl(const char *path, int lamps)
{
    // The header field by field: a struct of these fields would be padded.
    uint8_t header[LT_DVL_HEADER_SIZE];
    uint32_t words[3] = {DVL_VERSION, (uint32_t)lt.lightlen, (uint32_t)lt.lighting_hash};
    memcpy(header, "DVLT", 4);
    for (int w = 0; w < 3; w++)
        for (int b = 0; b < 4; b++)
            header[4 + 4 * w + b] = (uint8_t)(words[w] >> (8 * b));
    uint32_t high = (uint32_t)(lt.lighting_hash >> 32);
    for (int b = 0; b < 4; b++)
        header[16 + b] = (uint8_t)(high >> (8 * b));
    if (!WriteReplacing(path, {{header, sizeof(header)}, {lt.file.data() + lt.lightofs, lt.lightlen},
                               {lt.dirblock.data(), lt.dirblock.size()}},
                        true))
        return 0;
    printf("wrote %s (%d bytes of lighting, %d lamp faces kept original)\n", path, (int)lt.lightlen, lamps);
    return 1;
}

// Saves the whole map image. The lighting was changed in place, so the offsets and sizes of the
// map's lumps still hold.
int LT_WriteBsp(const char *path)
{
    if (!WriteReplacing(path, {{lt.file.data(), lt.file.size()}}, false))
        return 0;
    printf("wrote %s\n", path);
    return 1;
}

// Returns null when the joined name does not fit, instead of opening a file under a shortened one.
static FILE *OpenDump(const char *prefix, const char *suffix)
{
    char path[DUMP_PATH_SIZE];
    int n = snprintf(path, sizeof(path), "%s%s", prefix, suffix);
    if (n < 0 || (size_t)n >= sizeof(path))
        return nullptr;
    return fopen(path, "wb");
}

// After the sample and slot counts comes one record per luxel: face index, valid flag, 3 floats of
// original light and 18 floats of terms, 92 bytes in all.
void LT_DumpTerms(const char *prefix)
{
    FILE *f = OpenDump(prefix, "_terms.bin");
    if (!f)
        return;
    PutU32(f, (uint32_t)lt.num_samples);
    PutU32(f, LT_NUM_SLOTS);
    for (int fi : lt.lit_faces) {
        const lt_face_t &face = lt.faces[(size_t)fi];
        for (int k = 0; k < face.width * face.height; k++) {
            size_t i = (size_t)face.sample_base + (size_t)k;
            PutU32(f, (uint32_t)fi);
            PutU32(f, lt.valid[i]);
            Put(f, &lt.orig[i * 3], 3 * sizeof(float));
            Put(f, &lt.terms[i * 18], 18 * sizeof(float));
        }
    }
    fclose(f);
}

// The fitted light on the native luxels: the weighted sum of the slots, limited per luxel as in
// the final render. Holes are filled last, so they copy finished colours.
void LT_NativeReconstruction(const double w[LT_MAX_COLUMNS], std::vector<float> &out)
{
    const size_t n = (size_t)lt.num_samples;
    out.assign(n * 3, 0.0f);
    for (size_t i = 0; i < n; i++) {
        for (int c = 0; c < 3; c++) {
            float sum = 0;
            for (int s = 0; s < LT_NUM_SLOTS; s++)
                sum += (float)w[s] * lt.terms[i * 18 + (size_t)s * 3 + c];
            out[i * 3 + c] = sum;
        }
        LT_LimitColour(&out[i * 3], lt.set.cap);
    }
    LT_FillFaces(out.data());
}

static void PutFloat(FILE *f, float v) { Put(f, &v, sizeof(v)); }

// Per face: index, width, height, the two steps in units, then the colours. LT_DumpHires uses the
// same layout, so one reader can take both files.
void LT_DumpNative(const char *prefix, const double w[LT_MAX_COLUMNS])
{
    FILE *f = OpenDump(prefix, "_native.bin");
    if (!f)
        return;
    std::vector<float> rec;
    LT_NativeReconstruction(w, rec);
    Put(f, "DVLM", 4);
    PutU32(f, (uint32_t)lt.lit_faces.size());
    for (int fi : lt.lit_faces) {
        const lt_face_t &face = lt.faces[(size_t)fi];
        PutU32(f, (uint32_t)fi);
        PutU32(f, (uint32_t)face.width);
        PutU32(f, (uint32_t)face.height);
        PutFloat(f, 16.0f * (float)face.scale_s);
        PutFloat(f, 16.0f * (float)face.scale_t);
        Put(f, &rec[(size_t)face.sample_base * 3], (size_t)face.width * face.height * 3 * sizeof(float));
    }
    fclose(f);
}

void LT_DumpHires(const char *prefix)
{
    FILE *f = OpenDump(prefix, "_hires.bin");
    if (!f)
        return;
    Put(f, "DVLM", 4);
    PutU32(f, (uint32_t)lt.lit_faces.size());
    for (size_t k = 0; k < lt.lit_faces.size(); k++) {
        const lt_face_t &face = lt.faces[(size_t)lt.lit_faces[k]];
        int w, h;
        float ss, st;
        // Called again only for the steps, which lt does not keep. ls is reduced to 0 exactly as
        // in RenderFace, or the steps would not fit the stored sizes.
        LT_HiresSize(face, lt.set.ls > 0 ? lt.set.ls : 0, &w, &h, &ss, &st);
        PutU32(f, (uint32_t)lt.lit_faces[k]);
        PutU32(f, (uint32_t)lt.hires_w[k]);
        PutU32(f, (uint32_t)lt.hires_h[k]);
        PutFloat(f, ss);
        PutFloat(f, st);
        Put(f, lt.hires_color[k].data(), lt.hires_color[k].size() * sizeof(float));
    }
    fclose(f);
}
