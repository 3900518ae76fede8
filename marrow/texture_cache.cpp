// The texture map: lookups, the parallel preload, purges and the round-flag list.
#include "marrow/texture_cache.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "abi/marrow_gl.h"
#include "core/files/files.h"
#include "core/platform/sys_thread.h"
#include "marrow/data_files.h"
#include "marrow/file_bounds.h"
#include "marrow/host.h"
#include "marrow/library_state.h"
#include "marrow/runtime.h"
#include "marrow/shadow_map.h"
#include "marrow/skin_list.h"
#include "marrow/texture.h"

namespace marrow {

// Keeps one record per normalised texture name in LibraryState, shared between the map and its
// holders, so a use count of 1 means the map alone has it. Find loads nothing; a new record stays
// empty until a decode fills it. Texture::Bind marks a record used: PurgeUnused empties the
// unmarked ones but leaves them in the map, while PurgeUnheld removes records outright.
// TexturePreload reads files on the calling thread and shares out the decoding, and RoundList
// answers from a list read on the first call.
std::shared_ptr<Texture> TextureCache::Find(const std::string &name)
{
    std::string key = NormalizePath(name.c_str());
    auto &map = LibraryState::Get().textures;
    auto found = map.find(key);
    if (found != map.end())
        return found->second;
    auto texture = std::make_shared<Texture>();
    texture->name = key;
    map[key] = texture;
    return texture;
}

// The key is looked up as it stands, so it must already be in the normalised form that Find
// stores.
void TextureCache::Forget(const std::string &key)
{
    auto &map = LibraryState::Get().textures;
    auto found = map.find(key);
    if (found != map.end() && found->second.use_count() == 1 && !found->second->loaded)
        map.erase(found);  // no slot holds it
}

// Resets the name and the flag even without a GL table, so a later Bind uploads again under a new
// name, provided the pixels are still there.
static void DeleteGLTexture(GLTable *gl, Texture &texture)
{
    if (texture.uploaded && gl && gl->DeleteTextures && texture.glName != 0)
        gl->DeleteTextures(1, &texture.glName);
    texture.glName = 0;
    texture.uploaded = 0;
}

void TextureCache::PurgeUnused()
{
    LibraryState &state = LibraryState::Get();
    for (auto &entry : state.textures) {
        Texture &texture = *entry.second;
        // The record itself stays, so pointers held elsewhere remain valid, but Bind refuses it
        // until it is loaded again. Clearing the mark below means a texture must be bound again
        // before the next purge to survive it.
        if (!texture.used) {
            DeleteGLTexture(state.glTable, texture);
            texture.loaded = 0;
            texture.pixels.clear();
            texture.pixels.shrink_to_fit();
        }
        texture.used = 0;
    }
    auto &lists = state.materialTextures;
    for (auto it = lists.begin(); it != lists.end();)
        it = it->second->users <= 0 ? lists.erase(it) : std::next(it);
}

void TextureCache::PurgeUnheld()
{
    LibraryState &state = LibraryState::Get();
    // The lists go first: the textures they held drop to a use count of 1 and can be erased in the
    // same call.
    auto &lists = state.materialTextures;
    for (auto it = lists.begin(); it != lists.end();)
        it = it->second->users <= 0 ? lists.erase(it) : std::next(it);
    auto &map = state.textures;
    for (auto it = map.begin(); it != map.end();) {
        if (it->second.use_count() > 1) {  // a skin slot still holds it
            ++it;
            continue;
        }
        DeleteGLTexture(state.glTable, *it->second);
        it = map.erase(it);
    }
}

void TextureCache::ReleaseAll()
{
    LibraryState &state = LibraryState::Get();
    for (auto &entry : state.textures)
        DeleteGLTexture(state.glTable, *entry.second);
    ReleaseShadowTextures(state.glTable);
    // Cleared last, because the deletions above still go through it.
    state.glTable = nullptr;
}

void TexturePreload(const std::vector<std::pair<SkinList *, int>> &entries)
{
    const HostServices *host = Host();
    if (!LibraryState::Get().glTable || !host->loadFile)
        return;
    struct File {
        Texture *texture;
        void *buffer;
        int length;
    };
    std::vector<File> files;
    long pixels = 0;
    for (const auto &entry : entries) {
        std::shared_ptr<Texture> texture = SkinList::Texture(entry.first, entry.second, false);
        if (!texture || texture->loaded || FS_Refused((texture->name + ".TGA").c_str()))
            continue;
        // Two entries may name the same texture; listing it twice would let two threads write one
        // object.
        bool collected = std::any_of(files.begin(), files.end(),
                                     [&](const File &f) { return f.texture == texture.get(); });
        if (collected)
            continue;
        int length = -1;
        void *buffer = LoadWithin((texture->name + ".TGA").c_str(), kTextureFileMax, &length);
        int width = 0, height = 0;
        // With the header checked here, LoadTGA has no bad header to print about from a worker
        // thread.
        if (buffer && length > 17 && TgaHeaderValid((const uint8_t *)buffer, (size_t)length, &width, &height)) {
            files.push_back({texture.get(), buffer, length});
            pixels += (long)width * height;
        } else if (buffer && host->freeFile) {
            host->freeFile(host->context, buffer);  // loaded on demand, with its message
        }
    }
    if (files.empty())
        return;
    int workers = (int)std::thread::hardware_concurrency();
    workers = std::clamp(workers, 1, kPreloadMaxThreads);
    workers = std::min(workers, (int)files.size());
    // Starting threads costs more than a small decode gains. One 256x256 texture is 65536 pixels
    // and stays on this thread; two reach 0x20000 and may be split.
    if (pixels < kPreloadParallelPixels)
        workers = 1;
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic counter hands each index to one thread, so no file is decoded twice.
        for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
            File &f = files[i];
            f.texture->loaded = LoadTGA((const uint8_t *)f.buffer, (size_t)f.length, f.texture->name,
                                        *f.texture) ? 1 : 0;
        }
    };
    // A worker the system cannot give leaves its share to the others; this thread works too.
    std::atomic<size_t> ended{0};
    std::vector<std::thread> threads;
    threads.reserve((size_t)workers);
    for (int i = 1; i < workers; i++) {
        std::thread t;
        if (!Sys_StartThread(t, [&] {
                work();
                ended++;
            }))
            break;
        threads.push_back(std::move(t));
    }
    work();
    bool joined = true;
    // The join comes before the && so that it is called for each thread, even after an earlier one
    // failed. The buffers below may be freed only when no worker is left.
    for (std::thread &t : threads)
        joined = Sys_JoinThread(t) && joined;
    while (!joined && ended.load() < threads.size())
        std::this_thread::yield();  // a worker let go may still read the list above
    for (File &f : files)
        if (host->freeFile)
            host->freeFile(host->context, f.buffer);
}

bool RoundList::Contains(const std::string &name)
{
    static std::vector<std::string> entries;
    static bool read = false;
    if (!read) {
        // Set before the read, so a missing file is not tried again on each lookup.
        read = true;
        std::vector<uint8_t> bytes;
        if (ReadWholeFile("Marrow/dv_round.txt", bytes)) {
            std::string line;
            auto finish = [&] {
                size_t hash = line.find('#');
                if (hash != std::string::npos)
                    line.erase(hash);
                size_t first = line.find_first_not_of(" \t");
                size_t last = line.find_last_not_of(" \t");
                // Blank and comment-only lines are dropped, as is the empty line between \r and
                // \n; an empty entry would match every name.
                if (first != std::string::npos)
                    entries.push_back(UpperCase(line.substr(first, last - first + 1)));
                line.clear();
            };
            for (uint8_t c : bytes) {
                if (c == '\n' || c == '\r')
                    finish();
                else
                    line.push_back(c == '\\' ? '/' : (char)c);
            }
            // The last line may lack a line end.
            finish();
        }
    }
    for (const std::string &entry : entries)
        if (name.find(entry) != std::string::npos)
            return true;
    return false;
}

}  // namespace marrow
