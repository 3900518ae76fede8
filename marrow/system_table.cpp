// The table of the three systems and the factory through which the system core fills it.
#include "marrow/system_table.h"

#include "marrow/system.h"

namespace marrow {

static IMarrowSystem *CreateSystem(int index) { return new System(index); }

static void DeleteSystem(IMarrowSystem *system) { delete static_cast<System *>(system); }

// marrow::System unless a test installs another factory.
static const SystemFactory kDefaultFactory = {CreateSystem, DeleteSystem};

static IMarrowSystem *g_systems[kSystemCount];
static SystemFactory g_factory = kDefaultFactory;

void SetSystemFactory(const SystemFactory *factory)
{
    g_factory = factory ? *factory : kDefaultFactory;
}

IMarrowSystem *ExistingSystem(int index)
{
    return (unsigned)index < (unsigned)kSystemCount ? g_systems[index] : nullptr;
}

IMarrowSystem *SystemInstance(int index)
{
    if ((unsigned)index >= (unsigned)kSystemCount)
        return nullptr;
    if (!g_systems[index] && g_factory.create)
        g_systems[index] = g_factory.create(index);
    return g_systems[index];
}

void DestroyAllSystems()
{
    for (IMarrowSystem *&system : g_systems) {
        if (!system)
            continue;
        IMarrowSystem *doomed = system;
        doomed->Reset();
        system = nullptr;  // nulled before the free so a reentrant lookup cannot see it
        if (g_factory.destroy)
            g_factory.destroy(doomed);
    }
}

}  // namespace marrow
