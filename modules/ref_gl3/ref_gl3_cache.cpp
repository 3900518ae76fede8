// ref_gl3's pictures and models by name: loading a picture from the first of its files that
// decodes, who named each entry and the registration it belongs to, the end of a registration
// that frees what it did not name, and the server's bound on what it names during a level.
#include "modules/ref_gl3/ref_gl3_cache.h"

#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "modules/ref_gl3/ref_gl3_image.h"
#include "ui/menu/m_files.h"

#define REF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Who named an entry, which decides how long it stays.
enum class Namer : uint8_t {
    Own,     // the program (menus, HUD, console): until the renderer's context goes
    Level,   // a registration, or the level's world and effects: until a registration names it no more
    Server,  // a server during a level: within the server's bound, until the next registration ends
};

struct Picture {
    Image image;          // texture 0: not found (remembered until the next registration), or waiting
    Namer namer = Namer::Own;
    int registration = 0;  // the last registration that named it
    uint64_t drawn = 0;    // the frame it was last named or drawn in
    uintptr_t handle = 0;
    bool waiting = false;  // a server's picture that found no room: its sides known, no texture
};

struct Model {
    uintptr_t handle = 0;  // 0: not found, remembered until the next registration
    Namer namer = Namer::Own;
    int registration = 0;
    uint64_t used = 0;  // the frame it was last named or drawn in
};

std::map<std::string, Picture> pictures;  // by the name the client used
std::map<std::string, Model> models;
std::unordered_map<uintptr_t, const std::string *> model_names;  // handle -> key of models
uintptr_t last_handle;  // handles are numbers, never given twice, so a freed one finds nothing

bool server_names;      // DV_SetNameSource: the names handed on now are a server's
bool registering;       // between BeginRegistration and EndRegistration
int registration;       // the registration begun last
uint64_t frame = 1;
uint64_t server_bytes;  // texture memory of the server's pictures
int server_pictures, server_models;
uint64_t decoded_this_frame;  // bytes of the server's pictures decoded in this frame
uint64_t server_changes;      // raised whenever a server's picture comes, goes or becomes another's
uint64_t refused_frame, refused_change, refused_bytes;  // the last size no room was found for
bool refused_counted;
bool told_pictures, told_models;

const int OWN_REFUSALS_MAX = 4096;
int own_refusals;  // names kept as not found

void Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    ri.Print(0, fmt, args);
    va_end(args);
}

Namer NamerOf(Gl3Road road)
{
    switch (road) {
    case Gl3Road::Own:
        return Namer::Own;
    case Gl3Road::Level:
        return Namer::Level;
    case Gl3Road::Register:
        if (registering)
            return Namer::Level;
        return server_names ? Namer::Server : Namer::Own;
    case Gl3Road::Draw:
        break;
    }
    return !server_names ? Namer::Own : registering ? Namer::Level : Namer::Server;
}

uint64_t Bytes(const Image &image) { return (uint64_t)image.width * (uint64_t)image.height * 4; }

// An entry named again: drawn now, and the level's once a registration or the level names it
// (a server's no longer); the program's own roads make it the program's.
template <typename Entry> void Rename(Entry &entry, Namer namer, Gl3Road road, uint64_t *bytes, int *count)
{
    if (namer == Namer::Server || entry.namer == Namer::Own || (namer == Namer::Own && road != Gl3Road::Own))
        return;
    if (entry.namer == Namer::Server) {
        (*count)--;
        server_changes++;
        if (bytes)
            server_bytes -= *bytes;
    }
    entry.namer = namer;
    entry.registration = registration;
}

void DeleteTexture(Picture &picture)
{
    if (picture.image.texture && context)
        glDeleteTextures(1, &picture.image.texture);
    picture.image.texture = 0;
}

std::map<std::string, Picture>::iterator Erase(std::map<std::string, Picture>::iterator it)
{
    if (it->second.namer == Namer::Server) {
        server_pictures--;
        server_changes++;
        server_bytes -= it->second.image.texture ? Bytes(it->second.image) : 0;
    }
    DeleteTexture(it->second);
    return pictures.erase(it);
}

// Whether a server's picture of so many bytes fits, once what may give way has: the least
// recently drawn of the server's pictures first, those drawn in this frame or the one before
// excepted (a server drawing more than its bound each frame keeps showing those it has), and of
// those holding no texture only when a place in the table is all that is wanted. With let_go
// they go, else nothing changes; the first time a picture finds the bound full is told, once a
// registration. counted: the entry holds its place in the table already.
bool RoomForServerPicture(uint64_t bytes, bool counted, const std::string &key, bool let_go)
{
    uint64_t held = server_bytes;
    int entries = server_pictures + (counted ? 0 : 1);
    auto fit = [&] { return held + bytes <= GL3_SERVER_PICTURE_BYTES && entries <= GL3_SERVER_PICTURES_MAX; };
    if (fit())
        return true;
    // Within a frame, pictures only become less free to go: a size refused once stays refused
    // until the server's pictures change.
    if (refused_frame == frame && refused_change == server_changes && bytes >= refused_bytes &&
        (refused_counted || !counted) && !let_go)
        return false;
    std::vector<std::pair<uint64_t, std::map<std::string, Picture>::iterator>> order;
    for (auto it = pictures.begin(); it != pictures.end(); ++it)
        if (it->second.namer == Namer::Server && it->first != key)
            order.emplace_back(it->second.drawn, it);
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::map<std::string, Picture>::iterator> going;
    for (auto &[drawn, it] : order) {
        if (fit())
            break;
        const Image &image = it->second.image;
        if (image.texture ? drawn + 1 >= frame : held + bytes > GL3_SERVER_PICTURE_BYTES)
            continue;
        held -= image.texture ? Bytes(image) : 0;
        entries--;
        going.push_back(it);
    }
    bool fits = fit();
    if (!fits) {
        refused_frame = frame;
        refused_change = server_changes;
        refused_bytes = bytes;
        refused_counted = counted;
    }
    if ((!fits || (let_go && !going.empty())) && !told_pictures) {
        told_pictures = true;
        Printf("ref_gl3: the server's pictures fill the %llu MB they may take; the least recently drawn "
               "give way\n",
               (unsigned long long)(GL3_SERVER_PICTURE_BYTES >> 20));
    }
    if (fits && let_go)
        for (auto it : going)
            Erase(it);
    return fits;
}

std::map<std::string, Model>::iterator EraseModel(std::map<std::string, Model>::iterator it)
{
    if (it->second.namer == Namer::Server && it->second.handle)
        server_models--;
    model_names.erase(it->second.handle);
    return models.erase(it);
}

// ---------------------------------------------------------------- files

// The file's picture by its extension; a file there that does not decode is refused with a line.
bool LoadImageFile(const std::string &path, std::vector<byte> &rgba, int &width, int &height)
{
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char &c : ext)
        c = (char)tolower((unsigned char)c);
    if (ext != "pcx" && ext != "tga" && ext != "png" && ext != "m32")
        return false;
    // Bounded from its looked-up length before it is read, and decoded from the loader's buffer.
    int length = 0;
    std::string error;
    void *file = GL3_LoadWithin(path.c_str(), GL3_FileBound(ext), ri.LoadFile, ri.FreeFile, length, error);
    bool ok = file && GL3_DecodeImage(ext, (const byte *)file, (size_t)length, rgba, width, height, error);
    if (file)
        ri.FreeFile(file);
    if (!ok && !error.empty())
        Printf("ref_gl3: %s: %s\n", path.c_str(), error.c_str());
    return ok;
}

DV_FileRankFn file_rank;  // the engine's search order, when it gives it

// The engine's memory of refused files, when it gives it: a picture or model not found or not
// decoded is remembered there, read and told once and looked for again once a file comes for it.
// Without it the renderer remembers names not found itself, until its next registration, at most
// OWN_REFUSALS_MAX of them (past it that memory starts anew).
DV_FileRefusedFn file_refused;
DV_NoteFileRefusedFn note_file_refused;

void ForgetOwnRefusals(void)
{
    for (auto it = pictures.begin(); it != pictures.end();)
        it = it->second.image.texture || it->second.waiting ? std::next(it) : Erase(it);
    for (auto it = models.begin(); it != models.end();)
        it = it->second.handle ? std::next(it) : EraseModel(it);
    own_refusals = 0;
}

// One more name kept as not found in the renderer's own memory.
void CountOwnRefusal(void)
{
    if (++own_refusals > OWN_REFUSALS_MAX)
        ForgetOwnRefusals();
}

// The paths in the order they are tried: with the engine's search order the places of the search
// path in turn, each with every path in the order given, so a mod's PNG wins over the base game's
// TGA of that name; without it the order given is all. Paths remembered as refused are left out.
void OrderPaths(std::vector<std::string> &paths)
{
    if (file_refused)
        paths.erase(std::remove_if(paths.begin(), paths.end(),
                                   [](const std::string &path) { return file_refused(path.c_str()) != 0; }),
                    paths.end());
    if (!file_rank || paths.empty())
        return;
    std::vector<std::pair<int, std::string>> ranked;
    for (const std::string &path : paths)
        if (int rank = file_rank(path.c_str()); rank >= 0)
            ranked.emplace_back(rank, path);
        else if (note_file_refused)
            note_file_refused(path.c_str(), -1);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    paths.clear();
    for (auto &entry : ranked)
        paths.push_back(std::move(entry.second));
}

// The first of the paths that decodes, cached under key.
Picture *FindAmong(const std::string &key, std::vector<std::string> paths, Gl3Road road)
{
    if (!context)
        return nullptr;
    Namer namer = NamerOf(road);
    auto found = pictures.find(key);
    bool counted = false;
    if (found != pictures.end()) {
        Picture &p = found->second;
        p.drawn = frame;
        if (p.image.texture) {
            uint64_t bytes = Bytes(p.image);
            Rename(p, namer, road, &bytes, &server_pictures);
            return &p;
        }
        if (!p.waiting)
            return nullptr;  // not found, looked for again at the next registration
        // A server's picture that found no room is decoded again only once it would fit.
        if (namer == Namer::Server &&
            (decoded_this_frame >= GL3_SERVER_DECODE_BYTES_PER_FRAME ||
             !RoomForServerPicture(Bytes(p.image), true, key, false)))
            return nullptr;
        counted = namer == Namer::Server;
        if (!counted)
            Erase(found);
    }
    if (namer == Namer::Server && !counted &&
        (decoded_this_frame >= GL3_SERVER_DECODE_BYTES_PER_FRAME || !RoomForServerPicture(1, false, key, false)))
        return nullptr;  // nothing would give way: not even read
    OrderPaths(paths);
    std::vector<byte> rgba;
    int width = 0, height = 0;
    bool loaded = false;
    for (const std::string &path : paths) {
        if ((loaded = LoadImageFile(path, rgba, width, height)))
            break;
        if (note_file_refused)
            note_file_refused(path.c_str(), 0);
    }
    if (!loaded) {
        if (counted)
            Erase(pictures.find(key));
        if (file_refused)
            return nullptr;  // the engine remembers each path: nothing is kept here
        Picture &refused = pictures[key];
        refused.namer = namer;
        refused.registration = registration;
        if (namer == Namer::Server)
            server_pictures++, server_changes++;
        CountOwnRefusal();
        return nullptr;
    }
    Image sides;
    sides.width = width;
    sides.height = height;
    if (namer == Namer::Server) {
        decoded_this_frame += Bytes(sides);
        if (!RoomForServerPicture(Bytes(sides), counted, key, true)) {
            // Kept as waiting, with its sides, when a place in the table can be had.
            if (counted || RoomForServerPicture(0, false, key, true)) {
                Picture &p = pictures[key];
                p.image = sides;
                p.namer = Namer::Server;
                p.registration = registration;
                p.drawn = frame;
                p.waiting = true;
                server_pictures += counted ? 0 : 1;
                server_changes++;
            }
            return nullptr;
        }
    }
    Picture &p = pictures[key];
    p.image = sides;
    p.image.texture = Upload(rgba.data(), width, height);
    p.namer = namer;
    p.registration = registration;
    p.drawn = frame;
    p.waiting = false;
    p.handle = ++last_handle;
    if (namer == Namer::Server) {
        server_pictures += counted ? 0 : 1;
        server_bytes += Bytes(p.image);
        server_changes++;
    }
    return &p;
}

// A name without an extension is the menus' "<name>.m32" from the game folder, or, under pics/
// for a bare name and from the game folder for a name with a folder (the HUD's
// "pics/interface2/..."), a PCX, TGA or PNG. "/name" is a path as given.
Picture *Find(const char *name, Gl3Road road)
{
    if (!name || !*name)
        return nullptr;
    std::vector<std::string> paths;
    if (name[0] == '/' || name[0] == '\\')
        paths.push_back(name + 1);
    else if (strchr(name, '.'))
        paths.push_back(name);
    else {
        paths.push_back(std::string(name) + ".m32");
        for (const char *ext : {".pcx", ".tga", ".png"})
            paths.push_back((strchr(name, '/') ? "" : "pics/") + std::string(name) + ext);
    }
    return FindAmong(name, std::move(paths), road);
}

// Room for one more of the server's models: the least recently named or drawn gives way, none
// drawn in this frame or the one before; false when none may.
bool RoomForServerModel(void)
{
    while (server_models >= GL3_SERVER_MODELS_MAX) {
        auto best = models.end();
        for (auto it = models.begin(); it != models.end(); ++it)
            if (it->second.namer == Namer::Server && it->second.used + 1 < frame &&
                (best == models.end() || it->second.used < best->second.used))
                best = it;
        if (!told_models) {
            told_models = true;
            Printf("ref_gl3: the server's models fill the %d entries they may take; the least recently drawn "
                   "give way\n",
                   GL3_SERVER_MODELS_MAX);
        }
        if (best == models.end())
            return false;
        EraseModel(best);
    }
    return true;
}

}  // namespace

REF_EXPORT void DV_SetFileRank(DV_FileRankFn rank) { file_rank = rank; }

REF_EXPORT void DV_SetRefusalMemory(DV_FileRefusedFn refused, DV_NoteFileRefusedFn note)
{
    file_refused = refused && note ? refused : nullptr;
    note_file_refused = refused && note ? note : nullptr;
}

REF_EXPORT void DV_SetNameSource(int server) { server_names = server != 0; }

REF_EXPORT void DV_ForgetServerNames(void)
{
    for (auto it = pictures.begin(); it != pictures.end();)
        it = it->second.namer == Namer::Server ? Erase(it) : std::next(it);
    for (auto it = models.begin(); it != models.end();)
        it = it->second.namer == Namer::Server ? EraseModel(it) : std::next(it);
}

Image *GL3_FindImage(const char *name, Gl3Road road)
{
    Picture *p = Find(name, road);
    return p ? &p->image : nullptr;
}

Image *GL3_FindImageWithExtensions(const std::string &stem, std::initializer_list<const char *> extensions,
                                   Gl3Road road)
{
    std::vector<std::string> paths;
    std::string key = "/" + stem + ".";
    for (const char *ext : extensions) {
        paths.push_back(stem + ext);
        key += ext + 1;
        key += '|';
    }
    Picture *p = FindAmong(key, std::move(paths), road);
    return p ? &p->image : nullptr;
}

void *GL3_PictureHandle(const char *name, Gl3Road road)
{
    Picture *p = Find(name, road);
    return p ? reinterpret_cast<void *>(p->handle) : nullptr;
}

bool GL3_StoreImage(const char *name, int width, int height, const byte *rgba)
{
    if (!context || !name || !*name || !rgba || width < 1 || height < 1 || width > M32_MAX_SIDE || height > M32_MAX_SIDE)
        return false;
    auto found = pictures.find(name);
    if (found != pictures.end() && (found->second.namer == Namer::Server || !found->second.image.texture))
        Erase(found);  // the program's own from now on, with its own room
    Picture &p = pictures[name];
    p.image.texture = Upload(rgba, width, height, p.image.texture);
    p.image.width = width;
    p.image.height = height;
    p.namer = Namer::Own;
    p.drawn = frame;
    if (!p.handle)
        p.handle = ++last_handle;
    return true;
}

Image *GL3_KnownImage(const char *name)
{
    auto found = pictures.find(name ? name : "");
    return found != pictures.end() && found->second.image.texture ? &found->second.image : nullptr;
}

void GL3_ReleaseImage(const char *name)
{
    auto found = pictures.find(name ? name : "");
    if (found != pictures.end())
        Erase(found);
}

void *GL3_RegisterModel(const char *name)
{
    if (!name || !*name)
        return nullptr;
    Namer namer = NamerOf(Gl3Road::Register);
    auto found = models.find(name);
    if (found != models.end()) {
        found->second.used = frame;
        if (found->second.handle)
            Rename(found->second, namer, Gl3Road::Register, nullptr, &server_models);
        return reinterpret_cast<void *>(found->second.handle);
    }
    if (name[0] != '*') {
        if (file_refused && file_refused(name))
            return nullptr;
        if (ri.LoadFile(name, nullptr) < 0) {
            if (note_file_refused) {
                note_file_refused(name, -1);  // looked for again once a file comes for it
                return nullptr;
            }
            CountOwnRefusal();
            Model &refused = models[name];  // looked for once a registration, as pictures are
            refused.namer = namer;
            refused.registration = registration;
            return nullptr;
        }
    }
    if (namer == Namer::Server && !RoomForServerModel())
        return nullptr;
    auto [it, added] = models.emplace(name, Model{});
    it->second = {++last_handle, namer, registration, frame};
    model_names[it->second.handle] = &it->first;
    server_models += namer == Namer::Server ? 1 : 0;
    return reinterpret_cast<void *>(it->second.handle);
}

const std::string *GL3_ModelName(const void *handle)
{
    auto found = model_names.find(reinterpret_cast<uintptr_t>(handle));
    if (found == model_names.end())
        return nullptr;
    auto model = models.find(*found->second);
    if (model != models.end())
        model->second.used = frame;
    return found->second;
}

void GL3_CacheBeginRegistration(void)
{
    // Files may have arrived since (downloads): names not found before are looked up again.
    ForgetOwnRefusals();
    registering = true;
    registration++;
    told_pictures = told_models = false;
}

void GL3_CacheEndRegistration(void)
{
    registering = false;
    for (auto it = pictures.begin(); it != pictures.end();)
        it = it->second.namer != Namer::Own && it->second.registration != registration ? Erase(it) : std::next(it);
    for (auto it = models.begin(); it != models.end();)
        it = it->second.namer != Namer::Own && it->second.registration != registration ? EraseModel(it) : std::next(it);
}

void GL3_CacheBeginFrame(void)
{
    frame++;
    decoded_this_frame = 0;
}

void GL3_FreeImages(void)
{
    for (auto &entry : pictures)
        DeleteTexture(entry.second);
    pictures.clear();
    server_bytes = 0;
    server_pictures = 0;
    own_refusals = 0;
}

void GL3_FreeModels(void)
{
    models.clear();
    model_names.clear();
    server_models = 0;
}
