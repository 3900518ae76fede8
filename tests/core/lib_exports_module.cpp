// A loaded module that binds the engine's exports by name, as the sound module does.
#include <dlfcn.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

// Binds each name on the main program; returns the index of the first missing one, or -1.
EXPORT int BindEngineExports(const char *const *names, int count, void **out)
{
    void *engine = dlopen(nullptr, RTLD_NOW);
    for (int i = 0; i < count; i++) {
        out[i] = dlsym(engine, names[i]);
        if (!out[i])
            return i;
    }
    return -1;
}

// Allocates, touches and frees through the engine's own zone entries.
EXPORT int UseEngineZone(void)
{
    void *engine = dlopen(nullptr, RTLD_NOW);
    auto zmalloc = (void *(*)(int))dlsym(engine, "Z_Malloc");
    auto ztouch = (void (*)(void *))dlsym(engine, "Z_Touch");
    auto zfree = (void (*)(void *))dlsym(engine, "Z_Free");
    if (!zmalloc || !ztouch || !zfree)
        return 0;
    char *p = (char *)zmalloc(32);
    if (!p || p[31] != 0)
        return 0;
    ztouch(p);
    zfree(p);
    return 1;
}
