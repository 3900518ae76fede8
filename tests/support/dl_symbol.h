// A function of a library the tests open at run time (the X libraries), null when the library or
// the name is missing.
#pragma once
#include <dlfcn.h>

template <typename T> void LoadSymbol(void *lib, const char *name, T &fn)
{
    fn = lib ? reinterpret_cast<T>(dlsym(lib, name)) : nullptr;
}
