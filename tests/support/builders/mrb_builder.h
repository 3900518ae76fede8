// Builds model files (".mrb") for tests, fuzz seeds and benchmarks: the header, part A's
// records and part B (packed node frames, the static mesh block and the animation chunks).
// Every field has a plain default, so a test sets only what it is about.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mrb {

using Vec3 = std::array<float, 3>;

// A track as written: one value when constant, else the counted values (possibly none).
template <class T>
struct Track {
    bool constant = true;
    std::vector<T> values = std::vector<T>(1, T{});

    static Track Constant(const T &v) { return Track{true, {v}}; }
    static Track Counted(std::vector<T> vs) { return Track{false, std::move(vs)}; }
};

struct MatrixValue {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint32_t identity = 1;
};

struct BitTrack {
    bool constant = true;
    uint8_t value = 1;  // the constant byte
    uint32_t count = 0;  // bits of the counted form
    std::vector<uint32_t> words;
};

struct Box {
    uint8_t infinite = 0, empty = 0;
    Vec3 mins{}, maxs{};
};

struct Event {
    float time = 0;
    uint32_t word = 0;
    std::string token, argument;
};

struct Sequence {
    std::string name = "idle";
    float frameTime = 100;
    std::vector<Event> events;
    uint32_t firstFrame = 0, frameCount = 1;
};

struct Layer {
    std::string texture, secondName;
    uint8_t textured = 0, sphereMap = 0, wrapS = 1, wrapT = 1;
    Track<uint8_t> skinFrame;
    Track<MatrixValue> textureMatrix;
    uint8_t noTextureMatrix = 1;
};

struct Material {
    std::string name = "skin";
    uint8_t twoSided = 0, forceBlend = 0;
    uint32_t blendMode = 0;
    Layer layers[2];
    Track<Vec3> color = Track<Vec3>::Constant({1, 1, 1}), specularColor;
    Track<float> gloss, specularLevel, emission, alpha = Track<float>::Constant(1);
};

struct PackedFrame {
    uint32_t rotation = 0;
    uint32_t position = 0;  // x bits 0-9, y 10-19, z 20-31
};

struct Node {
    std::string name = "node", parent;
    BitTrack visibility;
    uint8_t billboard = 0, billboardPitch = 0, third = 0;
    Box box;
    Track<MatrixValue> transform;  // used when packed is empty
    std::vector<PackedFrame> packed;  // placed in part B
    Vec3 positionScale{1, 1, 1}, positionOffset{};
    std::optional<uint32_t> packedCountOverride, packedOffsetOverride;
};

struct Camera {
    Node node;
    Track<Vec3> tracks[4];
};

struct MeshNode {
    Node node;
    uint8_t flags[2] = {};
    uint32_t words[6] = {};
};

struct Light {
    Node node;
    uint8_t world = 0;
    uint32_t type = 0;
    Track<Vec3> position, color = Track<Vec3>::Constant({1, 1, 1});
    Track<float> level = Track<float>::Constant(1);
    Track<float> intensity = Track<float>::Constant(1), inner, outer = Track<float>::Constant(100);
};

struct Surface {
    int16_t mesh = 0;
    uint16_t firstIndex = 0, indexCount = 0;
};

struct Chunk {
    uint32_t firstFrame = 0, frameCount = 1;
    Vec3 scale{1, 1, 1}, offset{};
    uint8_t widths[3] = {};
    std::vector<uint8_t> positions, normals;  // the two streams, placed in the chunk data
    std::optional<uint32_t> dataStartOverride, dataMiddleOverride;
};

// The mesh section; counts and section offsets follow from the contents unless overridden.
struct Mesh {
    uint32_t mode = 0;  // 1 = chunked (written with the 0xFFFFFFFF marker)
    bool marker = false;  // write the marker even in mode 0
    uint32_t headerValue = 0;
    std::vector<std::array<uint32_t, 3>> ranges;  // material, first surface, surface count
    std::vector<Vec3> positions;
    std::vector<std::array<float, 2>> texCoords;
    std::vector<Vec3> normals;
    std::vector<Surface> surfaces;
    std::vector<uint16_t> indexes;
    std::vector<std::array<int16_t, 3>> corners;  // position, normal, texture coordinate
    uint32_t animated[3] = {};  // per frame: positions, texture coordinates, normals
    std::vector<int16_t> animatedPositions;  // 3 per element
    std::vector<int16_t> animatedTexCoords;  // 2 per element
    std::vector<uint8_t> animatedNormals;
    Box box;
    Vec3 positionScale{1, 1, 1}, positionOffset{}, texCoordScale{1, 1, 0};
    bool chunkFlag = true;  // mode 1 only
    uint32_t codecParams[2] = {};
    std::vector<uint32_t> frameChunks;
    std::vector<Chunk> chunks;
    std::optional<std::array<uint32_t, 10>> countsOverride;
    std::optional<std::array<uint32_t, 10>> sectionOffsetsOverride;
    std::optional<uint32_t> staticOffsetOverride, staticSizeOverride;
    std::optional<uint32_t> chunkDataOffsetOverride, chunkDataSizeOverride;
};

// A whole file. Build() lays part B out as: packed node frames, static block, chunk data.
struct File {
    uint32_t magic = 0x198237FE, magic2 = 0x033FB1A3, version = 74, thunk = 0;
    std::string name = "model";
    uint32_t frameCount = 1;
    std::vector<Sequence> sequences{Sequence{}};
    std::vector<Material> materials;
    Box box;
    std::vector<Node> nodes;
    std::vector<Camera> cameras;
    std::vector<MeshNode> meshes;
    Mesh mesh;
    std::vector<Light> lights;
    std::optional<uint32_t> partASizeOverride, partBSizeOverride;

    std::string Build() const;
};

// A file of one mesh node with one triangle over static corners: the smallest mesh model.
File TriangleModel();

// Writes least-significant-bit-first fields, as the chunk streams are read.
class BitWriter {
public:
    void Write(uint32_t value, int bits);
    std::vector<uint8_t> bytes;

private:
    uint64_t position_ = 0;
};

// A fatal error of the library, thrown by HostFiles' fatal callback so tests can see it.
struct HostFatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Installs marrow host services over in-memory files while alive (one at a time): loads copy
// the bytes into a buffer that the library must free, prints are collected, fatal throws.
class HostFiles {
public:
    HostFiles();
    ~HostFiles();
    HostFiles(const HostFiles &) = delete;
    HostFiles &operator=(const HostFiles &) = delete;

    std::map<std::string, std::string> files;  // by the exact path asked for
    std::string printed;
    int loads = 0, frees = 0;
};

// Packs a node position (10, 10 and 12 bits).
uint32_t PackPosition(uint32_t x, uint32_t y, uint32_t z);

}  // namespace mrb
