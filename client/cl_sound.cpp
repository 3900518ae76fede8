// The Tal sound messages, configstring changes that name sounds, and the level's sound
// registration, on top of the sound module's binding.
#include "client/cl_sound.h"
#include "client/effects/fx.h"

#include "client/client.h"
#include "client/platform/input_sdl.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/shared.h"

static const int SOUND_ENTITY_LIMIT = 1024;  // the highest entity a start-sound may name
static const int CS_AMBIENT_SET = 12;        // Tal configstrings naming the level's sets
static const int CS_MUSIC_SET = 13;

// A read past the end yields -1s: such a message is cut short, never played.
static void CheckMessageEnd(const char *function)
{
    if (net_message.readcount > net_message.cursize)
        Com_Error(ERR_DROP, "%s: unexpected message end", function);
}

// The configstring a sound index names. The block mirrors every stored configstring below
// 3555; the later ones live only in the parser's table.
static const char *SoundName(int index)
{
    int cs = SoundConfigString(index);
    SoundClientBlock *block = CL_SoundBlock();
    return block && cs < SOUND_CONFIGSTRINGS ? block->configstrings[cs] : CL_GetConfigString(cs);
}

// The sound index a configstring names (1..511), or -1.
static int SoundIndexOf(int cs)
{
    if (cs > SOUND_CS_LOW_BASE && cs < SOUND_CS_LOW_BASE + SOUND_INDEXES_LOW)
        return cs - SOUND_CS_LOW_BASE;
    if (cs >= SOUND_CS_HIGH_BASE + SOUND_INDEXES_LOW && cs <= SOUND_CS_LAST)
        return cs - SOUND_CS_HIGH_BASE;
    return -1;
}

void CL_ParseStartSoundPacket(void)
{
    int flags = MSG_ReadByte(&net_message);
    int index = MSG_ReadByte(&net_message);
    float volume = flags & 1 ? MSG_ReadByte(&net_message) / 255.0f : 1.0f;
    float attenuation = flags & 2 ? MSG_ReadByte(&net_message) / 64.0f : 1.0f;
    float timeofs = flags & 16 ? MSG_ReadByte(&net_message) * 0.001f : 0;
    int entity = 0, channel = 0;
    if (flags & 8) {
        int value = MSG_ReadShort(&net_message);
        channel = value & 7;
        entity = value >> 3;
        CheckMessageEnd("CL_ParseStartSoundPacket");
        if (entity > SOUND_ENTITY_LIMIT || entity < 0)  // a negative short is no entity either
            Com_Error(ERR_DROP, "CL_ParseStartSoundPacket: ent = %i", entity);
    }
    vec3_t position;
    bool positioned = flags & 4;
    if (positioned)
        MSG_ReadPos(&net_message, position);
    CheckMessageEnd("CL_ParseStartSoundPacket");
    if (flags & 32)
        index += 256;

    uint32_t *slot = CL_SoundHandleSlot(index);
    if (!slot || !CL_SoundCanStart()) {
        Com_DPrintf("svc_sound %d dropped (no module or index out of range)\n", index);
        return;
    }
    const char *name = SoundName(index);
    if (*name) {
        ServerSoundNames server;
        CL_SoundKeep(slot, name);
    }
    if (*slot)
        CL_SoundStart(positioned ? position : nullptr, entity, channel, *slot, volume, attenuation, timeofs);
    else
        Com_DPrintf("svc_sound %d \"%s\" dropped: not registered (ent %d ch %d)\n", index, name, entity, channel);
}

void CL_ParseSoundInfo(int flags)
{
    if (flags < 0 || flags > 15)
        Com_Error(ERR_DROP, "Invalid soundinfo type...");
    void (*const setters[4])(int) = {CL_SoundSetMusicIntensity, CL_SoundSetMusicDesignerInfo,
                                     CL_SoundSetGeneralAmbientSet, CL_SoundSetProcType};
    for (int bit = 0; bit < 4; bit++) {
        if (!(flags & (1 << bit)))
            continue;
        int value = MSG_ReadByte(&net_message);
        CheckMessageEnd("CL_ParseSoundInfo");
        setters[bit](value);
    }
}

void CL_SoundConfigStringChanged(int index, const char *text, int unregister)
{
    SoundClientBlock *block = CL_SoundBlock();
    if (!block || index < 0 || index > SOUND_CS_LAST)
        return;
    if (index < SOUND_CONFIGSTRINGS)
        Com_strlcpy(block->configstrings[index], text ? text : "", SOUND_CONFIGSTRING_SIZE);
    int sound = SoundIndexOf(index);
    if (sound < 0 || !CL_SoundCanRegister() || !cl.sound_prepped)
        return;  // before the level's registration the text is all that changes
    uint32_t *slot = CL_SoundHandleSlot(sound);
    if (unregister) {
        if (*slot)
            CL_SoundFree(*slot);
        *slot = SOUND_HANDLE_NONE;
    } else if (text && *text) {
        ServerSoundNames server;
        *slot = CL_SoundRegister(text);
    }
}

void CL_Tal_KeepLoopSound(int index)
{
    uint32_t *slot = CL_SoundHandleSlot(index);
    if (!slot || !*slot || CL_SoundLive(*slot))
        return;  // none (a refused name is not asked for every frame), or still the sound
    ServerSoundNames server;
    *slot = CL_SoundRegister(SoundName(index));
}

void CL_Tal_RegisterSounds(void)
{
    if (!CL_SoundCanBeginRegistration() || !CL_SoundBlock())
        return;
    CL_SoundCopyConfigStrings();
    CL_SoundBeginRegistration();
    // Whatever asked for the registration, the configstrings' names are the server's; the player's
    // keys the pumps read are the player's.
    for (int i = 0; i < SOUND_INDEXES; i++) {
        const char *name = SoundName(i);
        {
            ServerSoundNames server;
            *CL_SoundHandleSlot(i) = *name ? CL_SoundRegister(name) : SOUND_HANDLE_NONE;
        }
        IN_PumpEvents();  // a long registration keeps the window responsive
    }
    {
        ServerSoundNames server;
        CL_SoundRegisterAmbientSet(CL_GetConfigString(CS_AMBIENT_SET));
        CL_SoundRegisterMusicSet(CL_GetConfigString(CS_MUSIC_SET));
    }
    CL_RegisterTEntSounds();  // what the level's effect definitions name
    CL_SoundEndRegistration();
}
