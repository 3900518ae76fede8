// marrow::SkinList: the image set of a material or skin (one name or the frames of an
// ".IFL" list), shared by the objects that registered it.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace marrow {

class Texture;

class SkinList {
public:
    // Appends a name with an empty texture slot; its slot, -1 for a null list.
    static int Add(SkinList *list, const std::string &name);
    // The texture of the slot (clamped), found on first use; with load set and a GL table,
    // loaded, or replaced for good by the default texture when it cannot be.
    static std::shared_ptr<marrow::Texture> Texture(SkinList *list, int slot, bool load);
    // One user fewer (null ignored).
    static void Release(SkinList *list);
    // Fills the names from directory + name + ".IFL", else the single ".TGA"; false when neither.
    bool LoadImages(const std::string &directory, const std::string &name);

    std::string key;
    std::string directory;
    uint8_t found = 0;
    std::vector<std::string> names;
    std::vector<std::shared_ptr<marrow::Texture>> textures;
    int users = 0;
};

// The skin-list lookup of the material-texture map.
class MaterialCache {
public:
    // The list of directory + name (extension dropped), made on first request; null when no
    // image was found here or in the common skins folder. Counts one user either way.
    static std::shared_ptr<SkinList> Find(const std::string &directory, const std::string &name);
};

// The common skins folder for a directory under the data root.
std::string CommonSkinPath(const std::string &directory);

}  // namespace marrow
