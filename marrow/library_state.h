// The one library-wide record of the model system: caches, renderer settings, text-command
// flags and frame statistics.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace marrow {

struct GLTable;
class ModelData;
class SkinList;
class Texture;

// One fetched data text: its bytes, or length -1 for a file that could not be read.
struct DataText {
    int length = -1;
    std::string bytes;
};
// Normalised path -> data-file text (sequence lists and other marrow texts); misses included.
using DataTextCache = std::map<std::string, DataText>;
// Normalised path -> bytes of a player-model description.
using PlayerModelTextCache = std::map<std::string, std::vector<uint8_t>>;

inline constexpr int kTextureLimitMin = 256;
inline constexpr int kTextureLimitMax = 8192;
inline constexpr float kBlendTimeMax = 0.5f;

struct LibraryState {
    std::map<std::string, std::shared_ptr<ModelData>> modelFiles;  // by model key; data holds its reference count
    DataTextCache dataTexts;
    PlayerModelTextCache descriptionTexts;
    std::map<std::string, std::shared_ptr<SkinList>> materialTextures;  // "Loaded Maps"
    std::map<std::string, std::shared_ptr<Texture>> textures;           // "Loaded Textures"
    GLTable *glTable = nullptr;
    uint8_t gamma[256];
    int textureDetail = 0;
    int textureLimit = kTextureLimitMin;
    float polygonOffsetFactor = -0.1f;
    float polygonOffsetUnits = -0.1f;
    uint8_t specular = 0;
    float globalScale = 1.0f;
    float lightSmoothing = 1.0f;  // world-light fade time, seconds
    float lightAmbient = 0.6f;
    uint8_t test = 0;
    uint8_t precacheAll = 0;
    uint8_t autoPrepare = 0;
    uint8_t cacheModelFiles = 1;
    int frameStats[4] = {};  // textures bound, texture bytes, meshes drawn, triangles drawn
    int trianglesTotal = 0;
    int frameCounter = 1;
    void *fullPathCallback = nullptr;
    float blendTime = 0.0f;  // sequence-change blend, set by Marrow_SetBlendTime
    int drawingSystem = 0;   // system index of the last draw; the texture upload reads it

    LibraryState();
    LibraryState(const LibraryState &) = delete;
    LibraryState &operator=(const LibraryState &) = delete;

    // The process-wide record, made on first use.
    static LibraryState &Get();
};

enum FrameStat { STAT_TEXTURES, STAT_TEXTURE_BYTES, STAT_MESHES, STAT_TRIANGLES };

}  // namespace marrow
