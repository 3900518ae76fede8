// The model-file cache: one record per model key, shared through reference counts.
#include "marrow/model_cache.h"

#include <memory>

#include "core/files/files.h"

#include "marrow/library_state.h"
#include "marrow/model_data.h"
#include "marrow/runtime.h"

namespace marrow {

static std::string ModelKey(const char *path) { return StripExtension(NormalizePath(path)); }

ModelData *ModelCache::Acquire(const char *path)
{
    if (!path)
        return nullptr;
    LibraryState &state = LibraryState::Get();
    std::string key = ModelKey(path);
    auto found = state.modelFiles.find(key);
    if (found != state.modelFiles.end()) {
        found->second->refCount++;
        return found->second.get();
    }
    // A refused model file is kept in the file system's memory of refusals: read and told once,
    // until a file comes for it (a download, the watch), with no list here that a peer's names grow.
    if (FS_Refused(path))
        return nullptr;
    auto model = std::make_shared<ModelData>();
    if (!model->Load(path)) {
        FS_NoteRefused(path, 0);
        return nullptr;
    }
    model->refCount = 1;
    state.modelFiles[key] = model;  // replaces a record that appeared meanwhile
    return model.get();
}

void ModelCache::Release(ModelData *model)
{
    if (!model)
        return;
    LibraryState &state = LibraryState::Get();
    if (--model->refCount > 0 || state.cacheModelFiles)
        return;
    auto found = state.modelFiles.find(model->baseName);
    if (found != state.modelFiles.end() && found->second.get() == model)
        state.modelFiles.erase(found);
}

void ModelCache::PurgeUnused()
{
    auto &files = LibraryState::Get().modelFiles;
    for (auto it = files.begin(); it != files.end();)
        it = it->second->refCount <= 0 ? files.erase(it) : std::next(it);
}

}  // namespace marrow
