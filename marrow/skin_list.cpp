// marrow::SkinList and the material-texture map: image names of materials and skins, the
// ".IFL" frame lists, the common-skin fallback and the default texture.
#include "marrow/skin_list.h"

#include <cstring>

#include "core/files/files.h"
#include "marrow/data_files.h"
#include "marrow/host.h"
#include "marrow/library_state.h"
#include "marrow/runtime.h"
#include "marrow/texture.h"
#include "marrow/texture_cache.h"

namespace marrow {

// Resolves material and skin names to shared lists of image names, and slots of those lists to
// textures. MaterialCache::Find keys each list by normalised directory plus name in LibraryState,
// fills a new one through LoadImages and counts a user. SkinList::Texture later turns a slot into
// a TextureCache entry, reading the file when asked to and a GL table exists. The names and
// textures vectors run in parallel, a null texture meaning the slot is not resolved yet.
static constexpr const char *kDataRoot = "MARROW/";
static constexpr const char *kCustomPrefix = "CUSTOM/";

std::string CommonSkinPath(const std::string &directory)
{
    // The root is cut by length and not compared, so a longer directory must already start with
    // it: "MARROW/MODELS/A/" gives "MARROW/COMSKIN/".
    size_t root = strlen(kDataRoot);
    if (directory.size() < root)
        return std::string(kDataRoot) + "COMSKIN/";
    return directory.substr(0, root) + "COMSKIN/";
}

// Normalised, with the extension cut when the last '.' follows the last '/'.
static std::string ImageName(const std::string &text)
{
    std::string name = NormalizePath(text.c_str());
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    // A dot inside a folder name must not cut the path: "A.B/C" stays whole, while "A/C.TGA"
    // becomes "A/C".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.erase(dot);
    return name;
}

bool SkinList::LoadImages(const std::string &dir, const std::string &name)
{
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(dir + name + ".IFL", bytes)) {
        std::vector<std::string> frames;
        std::string line;
        auto finish = [&] {
            while (!line.empty() && strchr(" \t\f\v", line.back()))
                line.pop_back();
            // Blank lines give no frame, which also absorbs the empty line between the '\r' and
            // '\n' of one line break.
            if (!line.empty())
                frames.push_back(ImageName(line));
            line.clear();
        };
        for (uint8_t c : bytes) {
            if (c == 0 || c == '\n' || c == '\r')
                finish();
            else
                line.push_back((char)c);
        }
        // The last line may end with the file instead of a line break.
        finish();
        // A list file without a single frame counts as absent, and the single image is tried next.
        if (!frames.empty()) {
            names = std::move(frames);
            directory = dir;
            return true;
        }
    }
    const HostServices *host = Host();
    std::string single = dir + name + ".TGA";
    bool present = false;
    // Asking for the size spares reading the image here; without that service, a successful read
    // is the proof that it exists.
    if (host->fileSize)
        present = host->fileSize(host->context, single.c_str()) >= 0;
    else
        present = ReadWholeFile(single, bytes);
    if (!present)
        return false;
    names = {name};
    directory = dir;
    return true;
}

std::shared_ptr<SkinList> MaterialCache::Find(const std::string &dir, const std::string &name)
{
    if (name.empty())
        return nullptr;
    std::string n = NormalizePath(name.c_str());
    // Five characters leave at least one before the dot: "A.TGA" becomes "A", while ".TGA" stays
    // as it is.
    if (n.size() >= 5 && n[n.size() - 4] == '.')
        n.resize(n.size() - 4);
    std::string d = NormalizePath(dir.c_str());
    if (!d.empty() && d.back() != '/')
        d += '/';
    std::string key = d + n;
    auto &map = LibraryState::Get().materialTextures;
    auto found = map.find(key);
    std::shared_ptr<SkinList> list;
    if (found != map.end()) {
        list = found->second;
    } else {
        list = std::make_shared<SkinList>();
        list->key = key;
        // LoadImages changes the list only on success, so the second try starts from a blank one.
        // The directory then names the folder that matched, while the key keeps the requested one.
        if (list->LoadImages(d, n) || list->LoadImages(CommonSkinPath(d), n))
            list->found = 1;
        else
            Print("Marrow :%s%s not found\n", CommonSkinPath(d).c_str(), n.c_str());
        list->textures.assign(list->names.size(), nullptr);
        // Misses are stored too, so asking again neither searches the files nor prints a second
        // time.
        map[key] = list;
    }
    list->users++;
    return list->found ? list : nullptr;
}

int SkinList::Add(SkinList *list, const std::string &name)
{
    if (!list)
        return -1;
    list->names.push_back(name);
    list->textures.push_back(nullptr);
    return (int)list->names.size() - 1;
}

void SkinList::Release(SkinList *list)
{
    // Lowers the count and nothing else; the list and its textures are not freed here.
    if (list)
        list->users--;
}

// The default texture, loaded; its absence ends the program (the game's own data is broken).
static std::shared_ptr<marrow::Texture> DefaultTexture()
{
    std::shared_ptr<marrow::Texture> fallback = TextureCache::Find(kDefaultTexture);
    if (!fallback->loaded && !LoadTexture(*fallback))
        Fatal("Default Texture Not Found");
    fallback->loaded = 1;
    fallback->used = 1;
    return fallback;
}

// The file a texture is read from.
static std::string TextureFile(const std::string &name) { return name + ".TGA"; }

std::shared_ptr<marrow::Texture> SkinList::Texture(SkinList *list, int slot, bool load)
{
    if (!list || list->names.empty())
        return nullptr;
    int last = (int)list->names.size() - 1;
    // With three names, slot -1 becomes 0 and slot 7 becomes 2.
    slot = slot < 0 ? 0 : (slot > last ? last : slot);
    if ((int)list->textures.size() <= last)
        list->textures.resize(list->names.size());
    std::shared_ptr<marrow::Texture> &texture = list->textures[slot];
    if (!texture) {
        const std::string &name = list->names[slot];
        // Custom names start at the data root instead of the list's directory: "CUSTOM/A" becomes
        // "MARROW/CUSTOM/A".
        std::string path = name.compare(0, strlen(kCustomPrefix), kCustomPrefix) == 0
                               ? std::string(kDataRoot) + name
                               : list->directory + name;
        // A texture the memory of refused files keeps takes no record of the map: a peer's skin
        // names cannot grow it, and each is read and told once until a file comes for it.
        if (FS_Refused(TextureFile(NormalizePath(path.c_str())).c_str())) {
            // Without load or a GL table the slot stays null, so a later call tries again.
            if (load && LibraryState::Get().glTable)
                texture = DefaultTexture();
            return texture;
        }
        texture = TextureCache::Find(path);
        if (texture->requestCount < 1)
            texture->requestCount = 1;
    }
    texture->used = 1;
    if (load && LibraryState::Get().glTable && !texture->loaded) {
        const std::string file = TextureFile(texture->name);
        // A slot resolved earlier can have its file refused since; the read and the message are
        // then skipped.
        bool refused = FS_Refused(file.c_str());
        if (refused || !LoadTexture(*texture)) {
            if (texture->name == kDefaultTexture)
                Fatal("Default Texture Not Found");
            if (!refused) {
                Print("Marrow :%s not found\n", texture->name.c_str());
                FS_NoteRefused(file.c_str(), -1);
            }
            // Copied first, because the next assignment drops this slot's hold on the texture that
            // owns the name.
            std::string key = texture->name;
            texture = DefaultTexture();  // replaces this slot's texture for good
            TextureCache::Forget(key);
        } else {
            texture->loaded = 1;
        }
    }
    return texture;
}

}  // namespace marrow
