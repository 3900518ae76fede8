// The library's C entry points that belong to no other marrow file: set-up, the system
// table, line reading and the library-wide settings.
#include "marrow/marrow_api.h"

#include "marrow/chunk_codec.h"
#include "marrow/library_state.h"
#include "marrow/model_cache.h"
#include "marrow/runtime.h"
#include "marrow/shadow_map.h"
#include "marrow/system_table.h"
#include "marrow/texture_cache.h"

extern "C" IMarrowSystem *Marrow_Init(const marrow::HostServices *host)
{
    marrow::SetHost(host);
    for (int i = 0; i < marrow::kSystemCount; i++)
        marrow::SystemInstance(i);
    return marrow::ExistingSystem(2);
}

extern "C" IMarrowSystem *Marrow_GetSystem(int index) { return marrow::SystemInstance(index); }

extern "C" int Marrow_ReadLine(int *remaining, const char **cursor, char *out, int capacity)
{
    if (!remaining || !cursor || !*cursor || !out || capacity < 1)
        return 0;
    const char *text = *cursor;
    int length = 0;
    bool storedCR = false;  // the character just taken was a carriage return and was stored
    while (*remaining > 0) {
        char c = *text++;
        (*remaining)--;
        if (c == '\n') {
            if (storedCR)
                length--;  // a CR LF pair ends the line; a bare LF keeps the last character
            out[length] = '\0';
            *cursor = text;
            return 1;
        }
        storedCR = false;
        if (length < capacity - 1) {
            out[length++] = c;  // an overlong line is cut; its rest is still consumed
            storedCR = c == '\r';
        }
    }
    out[length] = '\0';
    *cursor = text;
    return 0;
}

extern "C" void Marrow_SetBlendTime(float seconds)
{
    marrow::LibraryState &state = marrow::LibraryState::Get();
    if (seconds < 0.0f)
        state.blendTime = 0.0f;
    else
        state.blendTime = seconds < marrow::kBlendTimeMax ? seconds : marrow::kBlendTimeMax;
}

extern "C" float Marrow_GlobalScale(void) { return marrow::LibraryState::Get().globalScale; }

extern "C" marrow::LibraryState *Marrow_SetTextureLimit(int size)
{
    marrow::LibraryState &state = marrow::LibraryState::Get();
    int limit = marrow::kTextureLimitMin;
    while (limit < size && limit < marrow::kTextureLimitMax)
        limit *= 2;
    state.textureLimit = limit;
    return &state;
}

extern "C" void Marrow_PurgeUnheld(void)
{
    marrow::ChunkCache::Clear();
    marrow::ModelCache::PurgeUnused();
    marrow::TextureCache::PurgeUnheld();
}

extern "C" void Marrow_PurgeAll(void)
{
    marrow::DestroyAllSystems();
    marrow::TextureCache::ReleaseAll();
    marrow::ForgetShadowTextures();
    marrow::LibraryState &state = marrow::LibraryState::Get();
    for (int &stat : state.frameStats)
        stat = 0;
    marrow::ChunkCache::Clear();
    marrow::ModelCache::PurgeUnused();
    state.materialTextures.clear();
    state.textures.clear();
    state.dataTexts.clear();
    state.descriptionTexts.clear();
}
