// The stand-in game module's readers of outside text: the map's entity string and the userinfo.
#include <cstddef>
#include <cstdint>
#include <string>

// The module's sources are built in here: the fuzzer reaches its readers without loading it.
#include "modules/game/g_main.cpp"
#include "modules/game/g_score.cpp"
#include "modules/game/g_spawn.cpp"
#include "modules/game/g_weapon.cpp"

static void Quiet(const char *, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static GameImports imports = [] {
        GameImports i{};
        i.dprintf = Quiet;
        return i;
    }();
    static GameExports *exports = [] {
        GameExports *e = GetGameAPI(&imports);
        e->Init();
        return e;
    }();

    // A zero byte separates the entity string from a userinfo string.
    std::string input((const char *)data, size);
    size_t cut = input.find('\0');
    std::string entities = input.substr(0, cut);
    std::string info = cut == std::string::npos ? "" : input.substr(cut + 1);
    exports->SpawnEntities("fuzz", entities.c_str(), "start");

    char userinfo[G_INFO_MAX];
    snprintf(userinfo, sizeof(userinfo), "%s", info.c_str());
    char value[G_INFO_MAX];
    G_InfoValue(userinfo, "name", value, sizeof(value));
    G_InfoSet(userinfo, sizeof(userinfo), "rejmsg", value);
    exports->ClientConnect(exports->edicts, userinfo);
    return 0;
}
