/*
 * Turns frames of palette indexes into a cinematic file. Build writes five header words and the
 * count tables, then for each frame a command word, a palette if there is one, the coded block and
 * zeroed sound. EncodeFrame rebuilds its trees from the same tables that go into the file, so a
 * reader can derive the same codes from them. A byte is coded by the tree of the byte before it,
 * starting from 0 in each frame.
 */
#include "cin_writer.h"

#include <algorithm>

namespace cin {

namespace {

void Put32(std::string &s, int32_t v)
{
    for (int i = 0; i < 4; i++)
        s += (char)(v >> (8 * i) & 0xff);
}

// The code of each byte value in one context: bits from the root down.
struct Codes {
    std::vector<std::vector<int>> bits = std::vector<std::vector<int>>(256);
};

// Builds a Huffman tree in flat arrays: nodes 0 to 255 are the byte values, and joined nodes
// follow from 256. Joining 256 leaves takes at most 255 steps, hence 511 nodes.
Codes BuildCodes(const uint8_t *counts)
{
    int count[511] = {}, parent[511], side[511];
    bool used[511] = {};
    for (int i = 0; i < 511; i++)
        parent[i] = -1, side[i] = 0;
    for (int i = 0; i < 256; i++)
        count[i] = counts[i];
    // Takes the unused node with the smallest non-zero count. The strict comparison gives a tie to
    // the lowest index; changing that would change the codes.
    auto smallest = [&](int n) {
        int best = -1;
        for (int i = 0; i < n; i++)
            if (!used[i] && count[i] && (best < 0 || count[i] < count[best]))
                best = i;
        if (best >= 0)
            used[best] = true;
        return best;
    };
    int n = 256;
    while (n < 511) {
        int a = smallest(n);
        if (a < 0)
            break;
        // When a was the last node left it is the root, and n stays one past it.
        int b = smallest(n);
        if (b < 0)
            break;
        parent[a] = n, side[a] = 0;
        parent[b] = n, side[b] = 1;
        count[n] = count[a] + count[b];
        n++;
    }
    Codes codes;
    // With fewer than two counts nothing is joined, and every code stays empty.
    int root = n - 1;
    for (int leaf = 0; leaf < 256; leaf++) {
        std::vector<int> path;
        int node = leaf;
        while (node != root && parent[node] >= 0) {
            path.push_back(side[node]);
            node = parent[node];
        }
        if (node != root)
            continue;  // not in the tree
        // The path was gathered from the leaf up, but a reader walks from the root down.
        std::reverse(path.begin(), path.end());
        codes.bits[leaf] = path;
    }
    return codes;
}

}  // namespace

// The difference of two running totals, so rounding never adds up: at rate 11025, frame 0 gets 787
// samples and frame 1 gets 788, together 1575.
int SoundSamples(int rate, int n) { return (int)((int64_t)rate * (n + 1) / 14 - (int64_t)rate * n / 14); }

std::vector<uint8_t> Counts(const std::vector<Frame> &frames)
{
    std::vector<int64_t> freq(256 * 256, 0);
    for (const Frame &f : frames) {
        int prev = 0;
        for (uint8_t p : f.pixels) {
            freq[prev * 256 + p]++;
            prev = p;
        }
    }
    std::vector<uint8_t> counts(256 * 256, 0);
    for (int ctx = 0; ctx < 256; ctx++) {
        int64_t most = *std::max_element(freq.begin() + ctx * 256, freq.begin() + ctx * 256 + 256);
        if (!most)
            continue;
        int nonzero = 0, only = 0;
        for (int v = 0; v < 256; v++) {
            int64_t f = freq[ctx * 256 + v];
            if (f) {
                // Scales the largest count to 255. A rare byte is held at 1, because a count of 0
                // would leave it without a code: 1 * 255 / 1000 is 0.
                counts[ctx * 256 + v] = (uint8_t)std::max<int64_t>(1, f * 255 / most);
                nonzero++;
                only = v;
            }
        }
        // The added neighbour wraps round, so 255 gets 0 as its partner.
        if (nonzero == 1)
            counts[ctx * 256 + ((only + 1) & 255)] = 1;  // a tree needs two leaves
    }
    return counts;
}

// The counts must cover every byte pair in pixels, since a pair without a code adds no bits.
std::string EncodeFrame(const std::vector<uint8_t> &counts, const std::vector<uint8_t> &pixels)
{
    std::vector<Codes> trees;
    trees.reserve(256);
    for (int ctx = 0; ctx < 256; ctx++)
        trees.push_back(BuildCodes(&counts[ctx * 256]));
    std::string out;
    Put32(out, (int32_t)pixels.size());
    int acc = 0, nbits = 0, prev = 0;
    for (uint8_t p : pixels) {
        for (int bit : trees[prev].bits[p]) {
            // Fills each byte from bit 0 up: the bits 1, 0, 1 give 5.
            acc |= bit << nbits;
            if (++nbits == 8) {
                out += (char)acc;
                acc = nbits = 0;
            }
        }
        prev = p;
    }
    if (nbits)
        out += (char)acc;
    return out;
}

std::string Video::Build() const
{
    std::string out;
    for (int v : {width, height, rate, sampleWidth, channels})
        Put32(out, v);
    std::vector<uint8_t> counts = Counts(frames);
    out.append((const char *)counts.data(), counts.size());
    for (size_t n = 0; n < frames.size(); n++) {
        const Frame &f = frames[n];
        if (f.palette.size() == 768) {
            Put32(out, 1);
            out.append((const char *)f.palette.data(), 768);
        } else {
            Put32(out, 0);
        }
        std::string block = EncodeFrame(counts, f.pixels);
        // This size includes the four-byte length word that EncodeFrame put at the front of the
        // block.
        Put32(out, (int32_t)block.size());
        out += block;
        out.append((size_t)SoundSamples(rate, (int)n) * sampleWidth * channels, '\0');
    }
    if (endCommand)
        Put32(out, 2);
    return out;
}

}  // namespace cin
