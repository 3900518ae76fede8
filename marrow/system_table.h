// The three systems of the library: 0 server, 1 client, 2 menu.
#pragma once
#include "marrow/interfaces.h"

namespace marrow {

inline constexpr int kSystemCount = 3;
inline constexpr const char *kSystemNames[kSystemCount] = {"Server", "Client", "Menu"};

// How the table makes and frees a system (marrow::System by default).
struct SystemFactory {
    IMarrowSystem *(*create)(int index);
    void (*destroy)(IMarrowSystem *system);  // after Reset; frees the concrete object
};

// Installs the factory (null restores the one that makes marrow::System); existing entries stay.
void SetSystemFactory(const SystemFactory *factory);
// The system of index 0..2, created on first use; null for any other index (compared unsigned).
IMarrowSystem *SystemInstance(int index);
// The existing entry or null; creates nothing.
IMarrowSystem *ExistingSystem(int index);
// Resets, frees and nulls every existing entry.
void DestroyAllSystems();

}  // namespace marrow
