// Channels: pending starts on the painted clock, channel choice, spatialization and voices.
#include "sound/snd_local.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Turns sound starts into OpenAL playback over a fixed array of channels, each tied by its index
// to one source. S_StartChannel puts a record into a list sorted by painted time; once it is due,
// the record gets a channel, the sound is placed and its voice started. Loop voices skip the list:
// S_AddLoopVoice is called for them again each frame and matches them by sound and key.
// S_StopAllSounds has to run before the first start, since it builds the pending and free lists.
static const int SND_MAX_PENDING = 128;
static const int SND_MAX_AHEAD = 6615;           // 0.3 s of painted clock: a start further on is pulled in
static const int SND_PULL_IN = 2205;             // ... to 0.1 s ahead
static const float SND_PROTECT_DIST_SQ = 2304;   // 48 units: sounds this close never move
static const float SND_FULL_VOLUME_DIST = 80;    // units heard at full volume
static const float SND_NO_CHANNEL_RATING = 1e30f;
static const float SND_MAX_GAIN = 4.0f;
static const uint32_t SND_SPREAD_GAIN_BITS = 0x3F7F3BFB;  // 0.997009: equal power across a spread

struct sndpending_t {
    sndpending_t *prev, *next;
    sfx_t *sfx;
    float volume;
    float attenuation;
    int entnum, entchannel;
    int fixedOrigin;
    float origin[3];
    int begin;  // painted clock
};

sndchannel_t s_channels[SND_VOICES];
SndStats s_stats;
static sndpending_t s_pendingPool[SND_MAX_PENDING];
static sndpending_t s_pending, s_freePending;  // sentinels of the two circular lists
// What each source was last given, so that S_UpdateVoice touches the send and the filter only on a
// change. S_ResetVoiceMemory has to go with any renewal of the sources, or a new one would be
// taken to hold the old values.
static unsigned s_voiceSlot[SND_VOICES], s_voiceFilter[SND_VOICES];

static void Unlink(sndpending_t *p)
{
    p->prev->next = p->next;
    p->next->prev = p->prev;
}

static void LinkBefore(sndpending_t *p, sndpending_t *at)
{
    p->next = at;
    p->prev = at->prev;
    at->prev->next = p;
    at->prev = p;
}

static unsigned SourceOf(const sndchannel_t *ch)
{
    return S_VoiceSource((int)(ch - s_channels));
}

void S_ResetVoiceMemory(void)
{
    memset(s_voiceSlot, 0, sizeof(s_voiceSlot));
    memset(s_voiceFilter, 0, sizeof(s_voiceFilter));
}

void S_VoiceSends(int voice, unsigned *slot, unsigned *filter)
{
    bool ok = voice >= 0 && voice < SND_VOICES;
    *slot = ok ? s_voiceSlot[voice] : 0;
    *filter = ok ? s_voiceFilter[voice] : 0;
}

int S_BusyChannels(void)
{
    int n = 0;
    for (const sndchannel_t &ch : s_channels)
        n += ch.sfx != nullptr;
    return n;
}

void S_ClearChannel(sndchannel_t *ch)
{
    *ch = sndchannel_t{};
}

// ---- voices

void S_StopVoice(sndchannel_t *ch)
{
    unsigned source = SourceOf(ch);
    if (!source)
        return;
    alSourceStop(source);
    // OpenAL refuses a buffer change on a playing or paused source, so the stop comes first; a
    // buffer still attached could not be deleted.
    alSourcei(source, AL_BUFFER, 0);
}

bool S_VoiceStopped(const sndchannel_t *ch)
{
    unsigned source = SourceOf(ch);
    if (!source)
        return true;
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state == AL_STOPPED;
}

void S_PauseVoice(sndchannel_t *ch, int pause)
{
    unsigned source = SourceOf(ch);
    ch->paused = pause;
    if (!source)
        return;
    if (pause)
        alSourcePause(source);
    else
        alSourcePlay(source);
}

// Has to be called before the voice is stopped, because the position is read from the live source.
// Loop voices are not counted.
void S_CountCut(sndchannel_t *ch, const char *reason)
{
    if (!ch->sfx || ch->looping)
        return;
    s_stats.cuts++;
    if (!S_DebugBit(SND_DEBUG_MIX) || S_VoiceStopped(ch) || !ch->sfx->sample)
        return;
    const sndsample_t *s = ch->sfx->sample;
    ALint offset = 0;
    alGetSourcei(SourceOf(ch), AL_SAMPLE_OFFSET, &offset);
    int position = (int)((int64_t)offset * 1000 / s->rate);
    int length = (int)((int64_t)s->samples * 1000 / s->rate);
    if (length - position >= 30)
        S_Printf("DVsnd: [p=%d] cut (%s) %s ent %d ch %d%s at %d of %d ms\n", snd.paintedTime, reason, ch->sfx->name,
                 ch->entnum, ch->entchannel, s->adpcm ? " adp" : "", position, length);
}

void S_UpdateVoice(sndchannel_t *ch)
{
    unsigned source = SourceOf(ch);
    const sndsample_t *s = ch->sfx ? ch->sfx->sample : nullptr;
    if (!source || !s)
        return;
    float volume = S_CvarValue(s_cvar.volume, 0.7f);
    float c;
    if (s->adpcm) {
        float v = s->voice ? S_CvarValue(s_cvar.voicevolume, volume) : volume;
        c = (float)S_ClampToInt((double)v * ch->spatial.volume) / 256.0f;
    } else {
        c = ch->spatial.volume / 256.0f * volume;
        if (s->width == 2)
            c *= snd.processingGain;
    }
    float k;
    memcpy(&k, &SND_SPREAD_GAIN_BITS, sizeof(k));
    float gain;
    bool spatialize = S_SpatializeAvailable();
    bool radius = S_SourceRadiusAvailable();
    if (ch->spatial.is3d) {
        if (spatialize)
            alSourcei(source, AL_SOURCE_SPATIALIZE_SOFT, AL_TRUE);
        alSource3f(source, AL_POSITION, ch->spatial.direction[0], ch->spatial.direction[1], ch->spatial.direction[2]);
        // At spread 0 this is k * c and at 1 it is 2 * k * c, the same as the branch without
        // direction, so the gain does not jump when a sound becomes fully spread.
        gain = (ch->spatial.spread * k + k) * c;
        if (radius)
            alSourcef(source, AL_SOURCE_RADIUS, ch->spatial.spread);
    } else {
        if (spatialize)
            alSourcei(source, AL_SOURCE_SPATIALIZE_SOFT, AL_FALSE);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        gain = c * 2 * k;
        if (radius)
            alSourcef(source, AL_SOURCE_RADIUS, 0);
    }
    // The stored gain leaves out the sample's normalization; PickChannel compares it to find the
    // quietest voice. The cap is applied again to the final value.
    ch->gain = std::clamp(gain, 0.0f, SND_MAX_GAIN);
    alSourcef(source, AL_GAIN, std::min(SND_MAX_GAIN, S_NormalizeGain(s) * ch->gain));

    int voice = (int)(ch - s_channels);
    bool active = S_ClientActive();
    unsigned slot = active ? S_ReverbSlot() : 0;
    if (slot != s_voiceSlot[voice]) {
        alSource3i(source, AL_AUXILIARY_SEND_FILTER, (ALint)slot, 0, AL_FILTER_NULL);
        s_voiceSlot[voice] = slot;
    }
    unsigned filter = S_Underwater() && active ? S_UnderwaterFilter() : 0;
    if (filter != s_voiceFilter[voice]) {
        alSourcei(source, AL_DIRECT_FILTER, (ALint)filter);
        s_voiceFilter[voice] = filter;
    }
}

static void StartVoice(sndchannel_t *ch, sndsample_t *s, int start)
{
    unsigned source = SourceOf(ch);
    if (!source)
        return;
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    unsigned buffer;
    int looping;
    // An ordinary start loops only if the sample has a loop point within its length. A loop voice
    // repeats the whole sample, so a loop point past the start calls for the other buffer.
    if (!ch->looping) {
        looping = s->loopStart >= 0 && s->loopStart < s->samples;
        buffer = s->buffer;
    } else {
        looping = 1;
        buffer = s->loopStart > 0 ? S_NoLoopBuffer(s) : s->buffer;
    }
    if (!buffer) {
        ch->sfx = nullptr;
        return;
    }
    alSourcei(source, AL_BUFFER, (ALint)buffer);
    alSourcei(source, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
    // The offset is converted from painted samples to the sample's own: paintedLength 22050,
    // samples 44100 and start 33075 give 11025 * 44100 / 22050 = 22050.
    if (start > 0 && s->paintedLength > 0)
        alSourcei(source, AL_SAMPLE_OFFSET,
                  (ALint)((int64_t)(start % s->paintedLength) * s->samples / s->paintedLength));
    ch->paused = 0;
    S_UpdateVoice(ch);
    alSourcePlay(source);
}

// ---- placing sounds

SndSpatial S_Spatialize(const float *origin, int masterVolume, float distMult, float radius)
{
    SndSpatial r = {};
    // While the client is not active nothing is placed: origin and master volume are ignored and
    // the sound plays at 255 without direction.
    if (S_ClientState() != SOUND_STATE_ACTIVE) {
        r.volume = 255;
        return r;
    }
    const float *listener = S_ListenerOrigin();
    float d[3] = {origin[0] - listener[0], origin[1] - listener[1], origin[2] - listener[2]};
    float dist = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (dist != 0)
        for (float &v : d)
            v /= dist;
    dist -= SND_FULL_VOLUME_DIST;
    float m;
    if (radius <= 0) {
        m = std::max(0.0f, dist);
    } else {
        // For radius 1000 and a dist of 750 at this point, spread is 250 / 500 = 0.5 and m is 0;
        // below 500 spread is 1, and only past 1000 does the volume fall.
        m = std::max(0.0f, dist - radius);
        r.spread = dist < radius * 0.5f ? 1.0f : dist < radius ? (radius - dist) / (radius * 0.5f) : 0.0f;
    }
    r.volume = (float)std::max(0, S_ClampToInt((1 - (double)m * distMult) * masterVolume));
    if (distMult == 0 || r.spread == 1)
        return r;
    const float *forward, *right, *up;
    S_ListenerAxes(&forward, &right, &up);
    r.is3d = 1;
    // The axes are right, up and back: OpenAL's default listener looks along -z, hence the sign on
    // forward.
    r.direction[0] = d[0] * right[0] + d[1] * right[1] + d[2] * right[2];
    r.direction[1] = d[0] * up[0] + d[1] * up[1] + d[2] * up[2];
    r.direction[2] = -(d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2]);
    // A sound at the listener's own position has no direction and is put straight ahead.
    if (r.direction[0] == 0 && r.direction[1] == 0 && r.direction[2] == 0)
        r.direction[2] = -1;
    return r;
}

void S_SpatializeChannel(sndchannel_t *ch)
{
    if (ch->isProtected) {
        ch->spatial = SndSpatial{};
        ch->spatial.volume = (float)ch->masterVolume;
        return;
    }
    float origin[3];
    // Without the engine's hook, or with an entity number out of range, the listener's own
    // position is used, which leaves the master volume undiminished.
    if (ch->fixedOrigin)
        memcpy(origin, ch->origin, sizeof(origin));
    else if (snd_engine.CL_GetEntitySoundOrigin && ch->entnum >= 0 && ch->entnum < SOUND_RING_ENTRIES)
        snd_engine.CL_GetEntitySoundOrigin(ch->entnum, origin);
    else
        memcpy(origin, S_ListenerOrigin(), sizeof(origin));
    ch->spatial = S_Spatialize(origin, ch->masterVolume, ch->distMult, ch->radius);
}

static sndchannel_t *PickChannel(int entnum, int entchannel, bool allowProtected)
{
    if (entchannel < 0)
        snd_engine.Com_Error(1, "S_PickChannel: entchannel<0");
    sndchannel_t *best = nullptr;
    float bestRating = SND_NO_CHANNEL_RATING;
    bool override = false;
    for (sndchannel_t &ch : s_channels) {
        // Channel 0 never overrides. Another number replaces the same entity's sound on it, even a
        // protected one and even when other channels are free.
        if (entchannel != 0 && ch.sfx && ch.entnum == entnum && ch.entchannel == entchannel) {
            best = &ch;
            override = true;
            break;
        }
        float rating;
        // Gains are clamped to 0 or more, so a free channel beats a busy one; among busy ones the
        // quietest goes, and on a tie the first.
        if (!ch.sfx)
            rating = -1;
        else if (!ch.isProtected || allowProtected)
            rating = ch.gain;
        else
            continue;
        if (rating < bestRating) {
            bestRating = rating;
            best = &ch;
        }
    }
    if (!best)
        return nullptr;
    if (best->sfx) {
        if (S_DebugBit(SND_DEBUG_STARTS))
            S_Printf("DVsnd: [p=%d] %s %s (ent %d ch %d) for ent %d ch %d\n", snd.paintedTime,
                     override ? "override" : "steal", best->sfx->name, best->entnum, best->entchannel, entnum,
                     entchannel);
        S_CountCut(best, override ? "override" : "stolen");
        S_StopVoice(best);
    }
    S_ClearChannel(best);
    return best;
}

static void IssuePending(sndpending_t *p)
{
    // Back on the free list first: a drop error from the channel choice loses no record.
    sndpending_t job = *p;
    Unlink(p);
    LinkBefore(p, &s_freePending);
    if (S_CvarValue(s_cvar.show, 0) != 0)
        S_Printf("Issue %i\n", job.begin);

    const float *listener = S_ListenerOrigin();
    // Protected sounds are the player's own, those without attenuation, those of entity 0 or below
    // with no origin, and those starting close to the listener. They keep their master volume,
    // have no direction and, overrides aside, are taken only by other protected starts.
    bool isProtected = job.entnum == S_PlayerNumber() + 1 || job.attenuation == 0;
    if (!job.fixedOrigin && job.entnum <= 0)
        isProtected = true;
    if (job.fixedOrigin) {
        float dx = job.origin[0] - listener[0], dy = job.origin[1] - listener[1], dz = job.origin[2] - listener[2];
        if (dx * dx + dy * dy + dz * dz < SND_PROTECT_DIST_SQ)
            isProtected = true;
    }
    sndchannel_t *ch = PickChannel(job.entnum, job.entchannel, isProtected);
    if (!ch) {
        if (S_DebugBit(SND_DEBUG_STARTS))
            S_Printf("DVsnd: [p=%d] no voice for %s (ent %d ch %d)\n", snd.paintedTime, job.sfx->name, job.entnum,
                     job.entchannel);
        return;
    }
    ch->isProtected = isProtected;
    // Attenuation 1 gives 0.0005, silent about 2080 units away; 2 gives 0.001; 3 is the exception
    // with 0.003, silent at about 413.
    ch->distMult = job.attenuation == 3 ? job.attenuation * 0.001f : job.attenuation * 0.0005f;
    ch->masterVolume = S_ClampToInt(job.volume);
    ch->entnum = job.entnum;
    ch->entchannel = job.entchannel;
    ch->sfx = job.sfx;
    memcpy(ch->origin, job.origin, sizeof(ch->origin));
    ch->fixedOrigin = job.fixedOrigin;
    // S_StartChannel loaded it already, but the start may have waited in the list since; if the
    // sample no longer loads, the channel is freed.
    sndsample_t *s = S_LoadSample(ch->sfx);
    if (!s) {
        S_ClearChannel(ch);
        return;
    }
    if (s->adpcm)
        ch->distMult = 0;  // speech is heard at full volume everywhere
    S_SpatializeChannel(ch);
    StartVoice(ch, s, 0);
    if (S_DebugBit(SND_DEBUG_STARTS) && ch->sfx)
        S_Printf("DVsnd: [p=%d] voice %d: %s vol %.0f%s gain %.3f\n", snd.paintedTime, (int)(ch - s_channels),
                 ch->sfx->name, ch->spatial.volume, isProtected ? " local" : ch->spatial.is3d ? " 3d" : "", ch->gain);
}

void S_IssueDuePending(void)
{
    // The list is sorted, so testing the head is enough; IssuePending unlinks it, which moves the
    // loop on.
    while (s_pending.next != &s_pending && s_pending.next->begin <= snd.paintedTime)
        IssuePending(s_pending.next);
}

void S_StartChannel(const float *origin, int entnum, int entchannel, sfx_t *sfx, int volume, float attenuation,
                    float timeofs)
{
    int cl = S_ClientTime();
    if (!snd.started || !sfx)
        return;
    if (sfx->name[0] == '*' && !(sfx = S_RegisterSexedSound(entnum, sfx)))
        return;
    if (!S_LoadSample(sfx))
        return;
    S_NoteStarted(sfx);
    if (S_DebugBit(SND_DEBUG_STARTS)) {
        char at[64];
        if (origin)
            snprintf(at, sizeof(at), "%.0f %.0f %.0f", origin[0], origin[1], origin[2]);
        else
            snprintf(at, sizeof(at), "(entity)");
        const float *l = S_ListenerOrigin();
        S_Printf("DVsnd: [p=%d cl=%d] start %s ent %d ch %d vol %d attn %.2f ofs %.3f at %s, listener %.0f %.0f %.0f "
                 "(player ent %d)\n",
                 snd.paintedTime, cl, sfx->name, entnum, entchannel, volume, attenuation, timeofs, at, l[0], l[1], l[2],
                 S_PlayerNumber() + 1);
    }
    sndpending_t *p = s_freePending.next;
    if (p == &s_freePending)
        return;  // every pending record is taken: the sound is dropped
    Unlink(p);
    p->fixedOrigin = origin != nullptr;
    if (origin)
        memcpy(p->origin, origin, sizeof(p->origin));
    else
        memset(p->origin, 0, sizeof(p->origin));
    p->attenuation = attenuation;
    p->volume = (float)volume;
    p->entnum = entnum;
    p->entchannel = entchannel;
    p->sfx = sfx;

    // Keep starts with an offset in step with the client's clock.
    double k = cl * 0.001 * SND_PAINT_RATE;
    // Maps client milliseconds to painted samples through pendingTimeBase. For cl = 10000, k is
    // 220500; with a base of -500, s is 220000. If paintedTime is 221000, s is raised to it and
    // the base becomes 500; if it is 212000, s is too far ahead, drops to 214205 and the base
    // becomes -6295.
    int s = S_ClampToInt(snd.pendingTimeBase + k);
    if (s < snd.paintedTime) {
        s = snd.paintedTime;
        snd.pendingTimeBase = S_ClampToInt(s - k);
    } else if (s > snd.paintedTime + SND_MAX_AHEAD) {
        s = snd.paintedTime + SND_PULL_IN;
        snd.pendingTimeBase = S_ClampToInt(s - k);
    } else {
        // Within the limits each start takes 10 samples off, which moves later ones nearer to the
        // painted clock until the lower limit resets the base.
        snd.pendingTimeBase -= 10;
    }
    // With no offset the sound is due now and s is not used; an offset of 0.5 adds 11025 to s.
    p->begin = timeofs == 0 ? snd.paintedTime : S_ClampToInt((double)timeofs * SND_PAINT_RATE + s);

    sndpending_t *at = s_pending.next;
    // The new record goes ahead of those with the same begin, so of equal starts the latest is
    // issued first.
    while (at != &s_pending && at->begin < p->begin)
        at = at->next;
    LinkBefore(p, at);
    if (s_pending.next == p && p->begin <= snd.paintedTime)
        IssuePending(p);
}

SND_EXPORT void S_StartSound(const float *origin, int entnum, int entchannel, SoundHandle handle, float volume,
                             float attenuation, float timeofs)
{
    if (!snd.started)
        return;
    S_StartChannel(origin, entnum, entchannel, S_SfxFromHandle(handle), S_ClampToInt(volume * 255.0), attenuation,
                   timeofs);
}

SND_EXPORT void S_StopAllSounds(void)
{
    if (!snd.started)
        return;
    // The links are rebuilt from the pool whatever they held before, so the very first call can
    // build the lists too.
    s_pending.next = s_pending.prev = &s_pending;
    s_freePending.next = s_freePending.prev = &s_freePending;
    for (sndpending_t &p : s_pendingPool)
        LinkBefore(&p, &s_freePending);
    for (sndchannel_t &ch : s_channels) {
        if (!ch.sfx)
            continue;
        S_CountCut(&ch, "stopall");
        S_StopVoice(&ch);
    }
    for (sndchannel_t &ch : s_channels)
        S_ClearChannel(&ch);
}

void S_StopSfx(sfx_t *sfx)
{
    for (sndchannel_t &ch : s_channels) {
        if (ch.sfx != sfx)
            continue;
        S_CountCut(&ch, "freed");
        S_StopVoice(&ch);
        S_ClearChannel(&ch);
    }
    if (!s_pending.next)
        return;  // the lists are built by the first S_StopAllSounds
    for (sndpending_t *p = s_pending.next; p != &s_pending;) {
        // Kept before relinking: LinkBefore rewrites p->next, and the walk would go on in the free
        // list and never meet its end.
        sndpending_t *next = p->next;
        if (p->sfx == sfx) {
            Unlink(p);
            LinkBefore(p, &s_freePending);
        }
        p = next;
    }
}

// Only sets entries to true, so the array has to be cleared beforehand. Waiting sounds count as
// well as playing ones.
void S_MarkSfxInUse(bool *inUse)
{
    for (const sndchannel_t &ch : s_channels)
        if (ch.sfx)
            inUse[S_SfxIndex(ch.sfx)] = true;
    if (!s_pending.next)
        return;  // the lists are built by the first S_StopAllSounds
    for (const sndpending_t *p = s_pending.next; p != &s_pending; p = p->next)
        inUse[S_SfxIndex(p->sfx)] = true;
}

void S_AddLoopVoice(sfx_t *sfx, sndsample_t *s, const SndSpatial &spatial, int start, int key)
{
    if (spatial.volume <= 0 || s->paintedLength <= 0)
        return;
    for (sndchannel_t &ch : s_channels) {
        // A voice already renewed this frame is passed over, so a second call with the same sound
        // and key gets a voice of its own. A running voice ignores start and just plays on.
        if (ch.sfx == sfx && ch.looping && ch.loopKey == key && ch.loopFrame != snd.frameCount) {
            ch.spatial = spatial;
            ch.loopFrame = snd.frameCount;
            S_UpdateVoice(&ch);
            return;
        }
    }
    // A loop may take a free channel or the quietest unprotected one, never a protected one. If
    // there is none it is dropped for now and can try again on the next call.
    sndchannel_t *ch = PickChannel(0, 0, false);
    if (!ch)
        return;
    ch->looping = 1;
    ch->sfx = sfx;
    ch->loopKey = key;
    ch->spatial = spatial;
    ch->loopFrame = snd.frameCount;
    StartVoice(ch, s, start < 0 ? 0 : start % s->paintedLength);
}
