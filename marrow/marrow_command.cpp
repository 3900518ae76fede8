// The model system's text commands, typed after "gserver": cache control, scale and light
// settings, toggles and the listings of loaded textures, files and systems.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "marrow/chunk_codec.h"
#include "marrow/helpers.h"
#include "marrow/library_state.h"
#include "marrow/marrow_api.h"
#include "marrow/model_cache.h"
#include "marrow/model_data.h"
#include "marrow/runtime.h"
#include "marrow/system.h"
#include "marrow/system_table.h"

namespace {

// Runs one typed command against the shared LibraryState. Marrow_Command upper-cases the command
// word and its optional value, so matching ignores case, then a single if-chain picks the branch.
// Settings branches write the state only when a value was typed, and the on/off ones go through
// Toggle; the other branches list what is loaded or empty a cache. A word that matches nothing is
// ignored without a message.
constexpr float kScaleMin = 0.01f, kScaleMax = 100.0f;
constexpr float kSmoothingMax = 6.0f;

std::string Upper(const char *text)
{
    std::string out = text ? text : "";
    // toupper is undefined for negative arguments other than EOF, and a plain char above 127 may
    // be negative, hence the cast through unsigned char.
    for (char &c : out)
        c = (char)toupper((unsigned char)c);
    return out;
}

float Clamp(float value, float low, float high) { return value < low ? low : (value > high ? high : value); }

// "!", "1" or "0" change the flag; the message reports it in every case.
void Toggle(uint8_t &flag, const std::string *value, const char *name)
{
    // Without a value the flag keeps its state and is only reported.
    if (value)
        Marrow_ParseToggle(value->c_str(), &flag);
    marrow::Print("%s is %s\n", name, flag ? "On" : "Off");
}

}  // namespace

extern "C" void Marrow_Command(int argc, const char *const *argv)
{
    if (argc < 2 || !argv)
        return;
    // argv[0] is the command name itself, so the word is argv[1] and its value, if there is one,
    // argv[2]; further arguments are not read.
    std::string word = Upper(argv[1]);
    std::string valueText;
    const std::string *value = nullptr;
    if (argc >= 3) {
        valueText = Upper(argv[2]);
        // A non-null pointer is the sign that a value was typed; valueText alone could not tell a
        // missing value from an empty one.
        value = &valueText;
    }
    marrow::LibraryState &state = marrow::LibraryState::Get();
    // strtod gives 0 for text that is not a number, so a mistyped value ends up as 0 moved into
    // the setting's range.
    auto number = [&] { return (float)strtod(valueText.c_str(), nullptr); };
    if (word == "RELOAD") {
        marrow::ModelCache::PurgeUnused();
    } else if (word == "SIZEMATTERS") {
        // A scale of 0 is stored as 0.01 and one of 500 as 100; this branch prints nothing.
        if (value)
            state.globalScale = Clamp(number(), kScaleMin, kScaleMax);
    } else if (word == "IMAGELIST") {
        marrow::Print("Loaded Maps\n");
        for (const auto &entry : state.materialTextures)
            marrow::Print("%s\n", entry.first.c_str());
        marrow::Print("Loaded Textures\n");
        for (const auto &entry : state.textures)
            marrow::Print("%s\n", entry.first.c_str());
        marrow::Print("%d Maps, %d Textures\n", (int)state.materialTextures.size(), (int)state.textures.size());
    } else if (word == "USEAGE" || word == "USAGE") {
        for (const auto &entry : state.modelFiles) {
            const marrow::ModelData &model = *entry.second;
            marrow::Print("Usage Report For: %s\n", model.modelName.c_str());
            // Lists the nodes that have not been drawn: DrawMeshes sets a node's entry to 1, and a
            // node beyond the end of nodeUsage counts as not drawn.
            for (size_t i = 0; i < model.nodes.size(); i++)
                if (i >= model.nodeUsage.size() || model.nodeUsage[i] == 0)
                    marrow::Print("%s\n", model.nodes[i].name.c_str());
            marrow::Print("End of Usage Report For: %s\n", model.modelName.c_str());
        }
    } else if (word == "TEST") {
        Toggle(state.test, value, "Test");
    } else if (word == "LIGHT_SMOOTH" || word == "LIGHTSMOOTH") {
        if (value)
            state.lightSmoothing = Clamp(number(), 0.0f, kSmoothingMax);
        marrow::Print("LIGHT_SMOOTH = %4.2f\n", state.lightSmoothing);
    } else if (word == "LIGHT_AMBIENT" || word == "LIGHTAMBIENT") {
        if (value)
            state.lightAmbient = Clamp(number(), 0.0f, 1.0f);
        marrow::Print("LIGHT_AMBIENT = %4.2f\n", state.lightAmbient);
    } else if (word == "PRECACHE_ALL" || word == "PRECACHEALL") {
        Toggle(state.precacheAll, value, "PreCacheAll");
    } else if (word == "AUTOPREP" || word == "AUTO_PREP") {
        Toggle(state.autoPrepare, value, "AutoPrep");
    } else if (word == "CACHEMRB" || word == "CACHE_MRB") {
        Toggle(state.cacheModelFiles, value, "CacheMRB");
        // This tests the flag and not the typed value, so the bare command also purges while
        // caching is off.
        if (!state.cacheModelFiles)
            marrow::ModelCache::PurgeUnused();
    } else if (word == "FLUSHMESHCACHE" || word == "FLUSH_MESH_CACHE") {
        marrow::ChunkCache::Clear();
        marrow::Print("Mesh Cache Flushed\n");
    } else if (word == "LISTFILES" || word == "LIST_FILES") {
        marrow::Print("%d total marrow files have been loaded.\n", (int)state.modelFiles.size());
        for (const auto &entry : state.modelFiles)
            marrow::Print("%s\n", entry.second->path.c_str());
    } else if (word == "SUMMARY") {
        for (int i = 0; i < marrow::kSystemCount; i++) {
            marrow::System *system = marrow::System::Instance(i);
            if (system)
                marrow::Print("%s  %d obj   %d inst\n", marrow::kSystemNames[i], (int)system->Objects().size(),
                              (int)system->Instances().size());
        }
    }
}
