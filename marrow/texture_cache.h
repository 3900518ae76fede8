// The texture map of the library state: lookups, the parallel preload, purges and the list
// of names that get the round render flag.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace marrow {

class SkinList;
class Texture;

class TextureCache {
public:
    // The texture of the name (normalised), made empty when absent.
    static std::shared_ptr<Texture> Find(const std::string &name);
    // Drops the record of a key that did not load and that no skin slot holds.
    static void Forget(const std::string &key);
    // Drops pixels and GL data of textures unused since the last purge; frees skin lists
    // without users.
    static void PurgeUnused();
    // Frees the skin lists without users, then every texture no skin list holds (its GL texture
    // included): what only ended objects named is let go at once, not at the next level.
    static void PurgeUnheld();
    // Deletes every GL texture (pixels stay) and forgets the GL table.
    static void ReleaseAll();
};

// Decodes the not yet loaded textures of the entries on up to eight threads.
void TexturePreload(const std::vector<std::pair<SkinList *, int>> &entries);

class RoundList {
public:
    // True when an entry of "Marrow/dv_round.txt" occurs in the name; the file is read once.
    static bool Contains(const std::string &name);
};

// Worker threads a preload may use at most, and the pixel total below which it decodes alone.
inline constexpr int kPreloadMaxThreads = 8;
inline constexpr long kPreloadParallelPixels = 0x20000;

}  // namespace marrow
