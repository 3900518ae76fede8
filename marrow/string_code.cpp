// The fixed Huffman code of wire strings: weights, tree construction and the code table.
// Peers decode with the same tree, so the tie rules below are part of the format.
#include "marrow/string_code.h"

#include <cstring>

namespace marrow {

float StringCode::Weight(uint8_t byte)
{
    if (byte != 0 && strchr("eaotinsrlhdc", byte))
        return 100;
    if (byte == '_')
        return 90;
    if (byte >= 'a' && byte <= 'z')
        return 50;
    if (byte == '.' || byte == '/')
        return 30;
    if (byte >= '0' && byte <= '9')
        return 20;
    if (byte >= 'A' && byte <= 'Z')
        return 10;
    if (byte == ' ' || byte == '-')
        return 5;
    return 1;
}

// The lightest active slot other than skip; the lowest slot wins a tie.
static int Lightest(const std::vector<StringCode::Node> &nodes, const int *slots, int skip)
{
    int best = -1;
    for (int s = 0; s < StringCode::kLeaves; s++) {
        if (slots[s] < 0 || s == skip)
            continue;
        if (best < 0 || nodes[slots[s]].weight < nodes[slots[best]].weight)
            best = s;
    }
    return best;
}

void StringCode::Build()
{
    nodes_.clear();
    nodes_.reserve(kNodes);
    int slots[kLeaves];  // node held by each slot, -1 once inactive
    for (int i = 0; i < kLeaves; i++) {
        nodes_.push_back({{-1, -1}, i, Weight((uint8_t)i)});
        slots[i] = i;
    }
    for (int step = 0; step < kLeaves - 1; step++) {
        int a = Lightest(nodes_, slots, -1);
        int b = Lightest(nodes_, slots, a);
        float weight = nodes_[slots[b]].weight + nodes_[slots[a]].weight;
        nodes_.push_back({{slots[b], slots[a]}, -1, weight});
        slots[a] = (int)nodes_.size() - 1;
        slots[b] = -1;
    }
    root_ = slots[Lightest(nodes_, slots, -1)];
    std::vector<uint8_t> path;
    AssignCodes(root_, path);
}

void StringCode::AssignCodes(int node, std::vector<uint8_t> &path)
{
    const Node &n = nodes_[node];
    if (n.symbol >= 0) {
        codes_[n.symbol] = path;
        return;
    }
    for (int side = 0; side < 2; side++) {
        path.push_back((uint8_t)side);
        AssignCodes(n.child[side], path);
        path.pop_back();
    }
}

int StringCode::CodedBits(std::string_view text) const
{
    int total = 0;
    for (unsigned char c : text)
        total += (int)codes_[c].size();
    return total;
}

const StringCode &StringCode::Instance()
{
    static const StringCode code = [] {
        StringCode built;
        built.Build();
        return built;
    }();
    return code;
}

}  // namespace marrow
