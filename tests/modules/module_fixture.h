// A game tree with the file system started, the current directory inside it, and import fakes
// for what our stand-in game module calls.
#pragma once
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "abi/game.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "server/sv_game.h"
#include "server/sv_player.h"
#include "tools/writers/bsp_builder.h"
#include "support/capture.h"
#include "support/fs_fixture.h"

namespace modtest {

// Stands in for a save file. Inline variables give one copy however many sources include this
// header, so fakes and tests see the same state; SetUp clears it.
inline std::map<uint32_t, std::string> chunks;
inline int links;
inline int traces;
inline int lastSpPrint = -1;
inline GameSurface noSurface;

inline void Format(char *out, size_t size, const char *fmt, va_list args) { vsnprintf(out, size, fmt, args); }

// The finished text goes on through "%s", so a percent sign in it is not read as a second format.
// Text beyond 1023 characters is cut.
inline void Dprintf(const char *fmt, ...)
{
    char text[1024];
    va_list a;
    va_start(a, fmt);
    Format(text, sizeof(text), fmt, a);
    va_end(a);
    Com_Printf("%s", text);
}

inline void Bprintf(int level, const char *fmt, ...)
{
    char text[1024];
    va_list a;
    va_start(a, fmt);
    Format(text, sizeof(text), fmt, a);
    va_end(a);
    Com_Printf("bprintf %d: %s", level, text);
}

inline void Clprintf(GameEntity *, GameEntity *, int, const char *fmt, ...)
{
    // The host gets the first say: when it captures the message nothing is printed here, which is
    // how a test sees that an answer was swallowed.
    if (SV_GameCaptureClprintf())
        return;
    char text[1024];
    va_list a;
    va_start(a, fmt);
    Format(text, sizeof(text), fmt, a);
    va_end(a);
    Com_Printf("clprintf: %s", text);
}

inline void SpPrint(GameEntity *, unsigned short id, ...) { lastSpPrint = id; }
inline void Link(GameEntity *) { links++; }
inline void Unlink(GameEntity *) {}
// The same index for every name, so a test that finds 5 in an entity knows the game asked for a
// model.
inline int ModelIndex(const char *) { return 5; }
inline Cvar *CvarGet(const char *name, const char *value, int flags, CvarCallback cb)
{
    return Cvar_GetFromModule(name, value, flags, cb);
}

// The world alone, as the server world will answer it.
inline void WorldTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int mask,
                       GameTrace *out)
{
    Trace t;
    // The game's trace takes start, mins, maxs, end, while the collision call takes start, end,
    // mins, maxs. All four have the same type, so the compiler would not notice a mix-up.
    CM_BoxTrace(&t, start, end, mins, maxs, 0, mask);
    *out = GameTrace{};
    out->allsolid = t.allsolid;
    out->startsolid = t.startsolid;
    out->fraction = t.fraction;
    memcpy(out->endpos, t.endpos, sizeof(vec3_t));
    out->plane = t.plane;
    out->surface = &noSurface;
    out->contents = t.contents;
    // The world is named only if something was hit or the start was solid; a clear path has no
    // entity.
    out->ent = (t.fraction < 1 || t.startsolid) ? SV_EntityNum(0) : nullptr;
    out->reserved = -1;
}

inline int GameTraceImport(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, GameEntity *,
                           int mask, GameTrace *out)
{
    // Counted so a test can tell that a move used this import. The entity to pass over is ignored
    // because only the world is traced, and the result is 1 when the path is clear.
    traces++;
    WorldTrace(start, mins, maxs, end, mask, out);
    return out->fraction == 1.0f;
}

inline int WriteChunk(uint32_t id, const void *data, int length)
{
    chunks[id] = std::string(static_cast<const char *>(data), length);
    return 1;
}

// Returns the stored size even when less was copied, and -1 for an unknown id. A 10-byte chunk
// read with capacity 4 copies 4 bytes and returns 10, so the caller can see a size that does not
// fit.
inline int ReadChunk(uint32_t id, void *buffer, int capacity, void **)
{
    auto it = chunks.find(id);
    if (it == chunks.end())
        return -1;
    int n = (int)it->second.size() < capacity ? (int)it->second.size() : capacity;
    memcpy(buffer, it->second.data(), n);
    return (int)it->second.size();
}

inline void GameError(const char *fmt, ...)
{
    char text[1024];
    va_list a;
    va_start(a, fmt);
    Format(text, sizeof(text), fmt, a);
    va_end(a);
    Com_Error(ERR_DROP, "Game Error: %s", text);
}

// Imports not set here stay null, so a game module that starts to call another one needs its fake
// added here.
inline GameImports Imports(bool withTrace = true)
{
    GameImports gi{};
    gi.dprintf = Dprintf;
    gi.bprintf = Bprintf;
    gi.clprintf = Clprintf;
    gi.SP_Print = SpPrint;
    gi.argc = Cmd_Argc;
    gi.argv = Cmd_Argv;
    gi.args = Cmd_Args;
    gi.cvar = CvarGet;
    gi.modelindex = ModelIndex;
    gi.linkentity = Link;
    gi.unlinkentity = Unlink;
    gi.trace = withTrace ? GameTraceImport : nullptr;
    gi.WriteChunk = WriteChunk;
    gi.ReadChunk = ReadChunk;
    gi.error = GameError;
    return gi;
}

}  // namespace modtest

// Gives each test its own tree, an empty world and fresh import fakes, and undoes the process-wide
// state afterwards. A derived fixture places modules first and then starts the host.
class ModuleFixture : public FsFixture {
protected:
    ModuleFixture() : FsFixture("modhost") {}

    void SetUp() override
    {
        FsFixture::SetUp();
        StartFilesystem();
        Cvar_Set("developer", "1");
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
        // Saved before the change of directory, since TearDown needs it to leave the tree again.
        oldCwd = cwd;
        // Modules are placed under relative names, and the host's search of the current folder
        // must find the tree's files.
        ASSERT_EQ(chdir(tree.root().c_str()), 0);
        unsigned checksum = 0;
        CM_LoadMap("", 0, &checksum);  // an empty world, whatever map an earlier test loaded
        modtest::chunks.clear();
        modtest::links = modtest::traces = 0;
        modtest::lastSpPrint = -1;
        GameImports gi = modtest::Imports();
        SV_SetGameImportSource(&gi);
        SV_SetGameHost(nullptr);
    }

    void TearDown() override
    {
        unsigned sum = 0;
        CM_LoadMap("", 0, &sum);  // the room a test loaded must not stand in the next test's traces
        SV_ShutdownGameProgs(false, false);
        // Cleared before the unloads below, so they do not call a hook that belonged to the
        // finished test.
        SV_SetPlayerUnloadHook(nullptr);
        while (SV_PlayerLibraryLoaded()) {  // sides a test left in use
            UnloadPlayerDLL(1);
            UnloadPlayerDLL(0);
        }
        chdir(oldCwd.c_str());
        FsFixture::TearDown();
    }

    // Copies a built module into the tree under the given relative name (or to an absolute path).
    void Place(const std::string &from, const std::string &relative)
    {
        // An absolute name is used as it is, which lets a test place a module straight into a
        // search path folder.
        std::filesystem::path to = relative[0] == '/' ? relative : tree.Path(relative);
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::remove(to);  // a new file: one still mapped must not change under its user
        std::filesystem::copy_file(from, to);
    }

    static void WriteAbs(const std::string &path, const std::string &data)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }

    // The search path's directories that modules may come from: all but the user folder.
    static std::vector<std::string> ModuleDirs()
    {
        // Each call passes the previous entry to get the next, and null ends the walk. The order
        // is kept, so the first element is the folder searched first.
        std::vector<std::string> dirs;
        for (const char *d = FS_NextPath(nullptr); d; d = FS_NextPath(d))
            if (strcmp(d, FS_Userdir()) != 0)
                dirs.push_back(d);
        return dirs;
    }
    // The first of them.
    std::string SearchDir() { return ModuleDirs().at(0); }

    void LoadRoom()
    {
        // Built in memory, so no map file has to exist in the tree.
        std::string file = bsp::Build(bsp::Room());
        unsigned sum = 0;
        CM_LoadMapFromMemory("maps/room.bsp", file.data(), (int)file.size(), &sum);
    }

    std::string oldCwd;
};
