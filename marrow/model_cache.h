// The process-wide cache of loaded model files, shared by every object of every system.
#pragma once

namespace marrow {

class ModelData;

class ModelCache {
public:
    // The model file of the path, loaded on first use; null when it is missing or malformed.
    static ModelData *Acquire(const char *path);
    // Drops one reference; at 0 the file stays only while the cache-model-files flag is set.
    static void Release(ModelData *model);
    // Frees every model file without references.
    static void PurgeUnused();
};

}  // namespace marrow
