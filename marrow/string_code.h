// The fixed Huffman code of the byte strings in the model system's bit streams.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace marrow {

class StringCode {
public:
    static constexpr int kLeaves = 256;
    static constexpr int kNodes = 2 * kLeaves - 1;

    struct Node {
        int32_t child[2];  // -1 for a leaf
        int32_t symbol;    // byte value of a leaf, -1 for an inner node
        float weight;
    };

    // The process-wide code, built on the first call.
    static const StringCode &Instance();
    // The fixed weight of a byte value.
    static float Weight(uint8_t byte);

    // Builds the nodes, the root and the codes.
    void Build();

    int Root() const { return root_; }
    const Node &At(int node) const { return nodes_[node]; }
    // The code of a byte, root bit first.
    const std::vector<uint8_t> &Code(uint8_t byte) const { return codes_[byte]; }
    // Sum of the code lengths of the text's bytes.
    int CodedBits(std::string_view text) const;

private:
    void AssignCodes(int node, std::vector<uint8_t> &path);

    std::vector<Node> nodes_;
    int root_ = -1;
    std::vector<uint8_t> codes_[kLeaves];
};

}  // namespace marrow
