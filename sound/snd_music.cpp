// Dynamic music sets: pieces decoded at load, five tracks with level ramps, queued streams.
#include "sound/snd_local.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound/snd_bounds.h"
#include "sound/snd_sets.h"
#include "sound/snd_wav.h"

// Plays sets of stereo pieces on five tracks, where every track feeds its own OpenAL source
// through a queue of short chunks. A request for a set goes to UseSet, which restarts the set it
// holds or frees it and loads another; the tracks then get random pieces at level 0. S_MusicUpdate
// drives the rest in a fixed order: a change of mode starts fades, the fades give levels, and the
// levels decide which streams are filled and heard. The state is shared in mus, and tracks refer
// to pieces by index, so the piece list must not change without the tracks being reset. Fades are
// timed in snd.paintedTime, not in wall time.
static const int SND_TRACKS = 5;
// At the usual 125 ms a chunk, 16 buffers hold about two seconds of music, which is how long
// updates may stall before a track runs dry.
static const int SND_STREAM_BUFFERS = 16;
// Bounds the passes of FillStream in one update, so very short pieces cannot keep it looping.
static const int SND_CHUNKS_PER_UPDATE = 32;
static const int SND_CHUNK_MIN = 256;     // frames
static const int SND_CHUNK_MAX = 6000;
static const int SND_MUSIC_SET_NAME = 64;
static const int SND_LEVEL_MAX = 255;
static const int SND_FADE_QUICK = 150;    // painted samples
static const int SND_FADE_IN = 10000;
static const int SND_FADE_OUT = 15000;
static const int SND_FADE_SLOW = 100000;

// The order carries meaning: a regular track t plays pieces of type t + 1, and
// S_SetMusicDesignerInfo uses an intensity of 0 to 3 directly as a track number.
enum { TRACK_CALM, TRACK_MIDDLE, TRACK_ACTION, TRACK_UNUSED, TRACK_DESIGNER };
// In MUSIC_NONE the regular tracks follow the mode, in MUSIC_PLAYING a designer piece has taken
// over, and MUSIC_SILENCED follows a stop or a reset. The values index s_stateNames.
enum { MUSIC_NONE, MUSIC_PLAYING, MUSIC_SILENCED };
static const char *const s_trackNames[SND_TRACKS] = {"calm", "middle", "action", "unused", "designer"};
static const char *const s_stateNames[] = {"none", "playing", "silenced"};

// A piece that could not be loaded stays in the list with playable 0, so the indexes of the others
// still match the set file.
struct musicpiece_t {
    MusicPieceInfo info;
    std::vector<int16_t> left, right;
    int length;  // samples
    int rate;
    int playable;
};

// A negative piece means an empty track, which must be checked before the piece list is indexed.
// The level is worked out anew by UpdateLevels from the fade fields and the volume of the piece.
struct sndtrack_t {
    int piece;  // -1 none
    int stopped;
    int level;
    int position;
    // When this differs from the serial of the stream, what is queued belongs to an earlier piece
    // and StreamTrack throws it away.
    int serial;
    int fadeStart, fadeEnd;
    int fadeFrom, fadeTarget;
};

// freeBuffers is a stack with freeCount entries; a buffer is either there or queued on the source.
struct sndstream_t {
    ALuint source;  // 0 when it could not be made
    ALuint buffers[SND_STREAM_BUFFERS];
    ALuint freeBuffers[SND_STREAM_BUFFERS];
    int freeCount;
    int serial;
    // Set when the last update left something queued to play. It tells a source that ran dry from
    // one that was paused or not yet started.
    int playing;
};

static struct {
    int loaded;
    bool servers;  // the connection's server named the set
    char name[SND_MUSIC_SET_NAME];
    // Kept whole so that UseSet can see that another name leads to the same contents.
    std::vector<uint8_t> file;  // the set file the pieces came from
    std::vector<musicpiece_t> pieces;
    int state;
    // The trigger of the designer's piece, 0 when there is none. While it is set, the regular
    // tracks repeat their pieces instead of drawing new ones.
    int designer;
    int mode;
    int intensity;
    // Raised for every designer piece started and not set back with the set, so a new piece cannot
    // match a serial a stream has already seen.
    int serial;
    int dry;
    sndtrack_t tracks[SND_TRACKS];
    sndstream_t streams[SND_TRACKS];
    int streamsCreated;
} mus;

// One chunk of interleaved left and right samples. ChunkFrames clamps to SND_CHUNK_MAX, which is
// what keeps FillStream inside it.
static int16_t s_scratch[SND_CHUNK_MAX * 2];

// Reading the count also clears it, so a caller gets the dry runs since its last call.
int S_MusicDryCount(void)
{
    int n = mus.dry;
    mus.dry = 0;
    return n;
}

unsigned S_MusicSource(int track)
{
    return mus.streamsCreated && track >= 0 && track < SND_TRACKS ? mus.streams[track].source : 0;
}

// ---- streams

static void FlushStream(sndstream_t *st)
{
    st->playing = 0;
    if (!st->source)
        return;
    // A source must be stopped before its buffer can be set, and setting buffer 0 takes the whole
    // queue off at once. After that no buffer is in use, so the full list of names becomes free
    // again.
    alSourceStop(st->source);
    alSourcei(st->source, AL_BUFFER, 0);
    memcpy(st->freeBuffers, st->buffers, sizeof(st->buffers));
    st->freeCount = SND_STREAM_BUFFERS;
}

// Tracks fail one by one: a track without a source or buffers keeps source 0 and is skipped from
// then on, while the others play.
static void CreateStreams(void)
{
    for (sndstream_t &st : mus.streams) {
        st = sndstream_t{};
        // Clears an older error, which would otherwise be taken for a failure of the calls below.
        alGetError();
        alGenSources(1, &st.source);
        if (alGetError() != AL_NO_ERROR) {
            st.source = 0;
            continue;
        }
        alGenBuffers(SND_STREAM_BUFFERS, st.buffers);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteSources(1, &st.source);
            st.source = 0;
            memset(st.buffers, 0, sizeof(st.buffers));
            continue;
        }
        // Relative to the listener, at its position and without rolloff, the music stays equally
        // loud wherever the player goes.
        alSourcei(st.source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(st.source, AL_ROLLOFF_FACTOR, 0.0f);
        alSource3f(st.source, AL_POSITION, 0, 0, 0);
        alSourcei(st.source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        alSourcef(st.source, AL_GAIN, 0.0f);
        alGetError();  // an OpenAL without direct channels still streams
        memcpy(st.freeBuffers, st.buffers, sizeof(st.buffers));
        st.freeCount = SND_STREAM_BUFFERS;
    }
    // Set even when tracks failed, so that creation is not tried again at the next update.
    mus.streamsCreated = 1;
}

static void DeleteStreams(void)
{
    if (!mus.streamsCreated)
        return;
    for (sndstream_t &st : mus.streams) {
        // Buffers that are still queued cannot be deleted, so the stream is flushed first. With no
        // current context there is nothing to call, and the names are just forgotten.
        if (st.source && alcGetCurrentContext()) {
            FlushStream(&st);
            alDeleteSources(1, &st.source);
            alDeleteBuffers(SND_STREAM_BUFFERS, st.buffers);
        }
        st = sndstream_t{};
    }
    mus.streamsCreated = 0;
}

// ---- the set

static void ResetState(void)
{
    // Mode 1 with MUSIC_SILENCED is the resting state: the next update that finds another mode
    // calls ModeChange, and for modes 2 and 3 the state sends it to LeaveDesigner, which fades the
    // wanted track in. Intensity 3 names the unused track, which has no piece and so stays silent.
    mus.state = MUSIC_SILENCED;
    mus.designer = 0;
    mus.mode = 1;
    mus.intensity = 3;
}

// Leaves state, mode and intensity alone; S_ResetMusic clears those as well. The tracks are
// emptied together with the pieces because they hold indexes into them.
static void FreeSet(void)
{
    mus.loaded = 0;
    mus.name[0] = 0;
    mus.file.clear();
    mus.pieces.clear();
    for (sndtrack_t &t : mus.tracks)
        t = sndtrack_t{-1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Queued chunks of the old set would otherwise play on into the next level.
    if (mus.streamsCreated)
        for (sndstream_t &st : mus.streams)
            FlushStream(&st);
}

// Counts the pieces of the type, then walks to the one drawn. With types 1, 2, 1 and k = 1, index
// 0 takes k to 0, index 1 is passed over, and index 2 is returned. The type test must come first,
// so that k counts down on matching pieces alone.
static int RandomPiece(int type)
{
    int count = 0;
    for (const musicpiece_t &p : mus.pieces)
        count += p.info.type == type;
    if (!count)
        return -1;
    int k = S_RandomInt(0, count - 1);
    for (size_t i = 0; i < mus.pieces.size(); i++)
        if (mus.pieces[i].info.type == type && k-- == 0)
            return (int)i;
    return -1;
}

// The rate and codes of one ".adp" file; null with the line when it cannot be used.
static uint8_t *LoadPieceFile(const char *name, int *len)
{
    void *data = nullptr;
    // Piece files are named by the set: a name that leaves the game folders is not read.
    *len = S_GamePathSafe(name) ? S_LoadFileWithin(name, SND_MUSIC_PIECE_FILE_MAX, &data) : -1;
    // The rate is read from the first four bytes, so a shorter file is refused here before they
    // are touched.
    if (*len < 4 || !data) {
        S_FreeFile(data);
        if (*len <= SND_MUSIC_PIECE_FILE_MAX)  // a longer one was told already
            S_Printf("Couldn't load %s\n", name);
        return nullptr;
    }
    // Both files of a piece carry its rate; four bytes that give none a piece plays at are damage.
    const uint8_t *bytes = (const uint8_t *)data;
    if (!S_MusicPieceRate(bytes, (size_t)*len)) {
        // The rate is stored low byte first: 0x22 0x56 0 0 gives 0x5622, which is 22050. The top
        // byte is made unsigned before the shift because 128 and above would not fit an int.
        S_Printf("DVsnd: %s is damaged (a rate of %u Hz) - its piece will not play\n", name,
                 bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (unsigned)bytes[3] << 24);
        S_FreeFile(data);
        return nullptr;
    }
    return (uint8_t *)data;
}

// A set may name one file for many pieces, and sets load again and again: a piece file that
// could not be used is read and told once, until a file comes for it. A name that leaves the game
// folders names no file: it is refused by its name alone, and kept out of the memory of files.
static uint8_t *UsablePieceFile(const char *name, int *len)
{
    bool file = S_GamePathSafe(name);
    // On this way out *len is not written, so callers may use the length only when they got data.
    if (file && S_FileRefused(name))
        return nullptr;
    uint8_t *data = LoadPieceFile(name, len);
    if (!data && file)
        S_NoteFileRefused(name, *len);
    return data;
}

static void LoadPiece(musicpiece_t *p)
{
    // Cleared first, so that each early return below leaves a piece that FillStream will not play.
    p->length = p->rate = p->playable = 0;
    int leftLen, rightLen;
    uint8_t *left = UsablePieceFile(p->info.left, &leftLen);
    if (!left)
        return;
    uint8_t *right = UsablePieceFile(p->info.right, &rightLen);
    if (!right) {
        // The left file is already owned here and must be released when the right one fails.
        S_FreeFile(left);
        return;
    }
    p->rate = S_DecodeMusicPiece(left, (size_t)leftLen, right, (size_t)rightLen, p->left, p->right);
    S_FreeFile(left);
    S_FreeFile(right);
    // The length is one less than the samples decoded on the left: 1001 samples give 1000, and an
    // empty result gives -1, which is not playable. The cast comes before the subtraction, as an
    // unsigned size of 0 would wrap. FillStream reads the right channel by the same index, so it
    // must hold at least as many samples.
    int n = (int)p->left.size() - 1;
    p->length = n;
    p->playable = n > 0 && p->rate > 0;
}

// Needs the pieces in place, since it draws from them. The tracks start at level 0 and are not
// heard until a mode or a designer call fades them in; a type with no piece leaves its track at
// -1.
static void StartMusicSet(void)
{
    for (sndtrack_t &t : mus.tracks)
        t = sndtrack_t{-1, 0, 0, 0, 0, 0, 0, 0, 0};
    mus.tracks[TRACK_CALM].piece = RandomPiece(1);
    mus.tracks[TRACK_MIDDLE].piece = RandomPiece(2);
    mus.tracks[TRACK_ACTION].piece = RandomPiece(3);
    ResetState();
}

// The bytes of the set file a name finds; false, with its line, when there is none to use. A set
// file that could not be used is read and told once, however often a server names it, until a
// file comes for it.
static bool ReadSetFile(const char *name, std::vector<uint8_t> &file)
{
    char path[SND_MAX_PATH];
    int n = snprintf(path, sizeof(path), "sound/music/%s.dms", name);
    // The name must fit both the path and mus.name with its terminator, so at most 63 characters.
    // A longer one would be cut, and a cut name could find another set or match the wrong one
    // later.
    bool named = n > 0 && n < (int)sizeof(path) && strlen(name) < (size_t)SND_MUSIC_SET_NAME;
    if (named && S_FileRefused(path))
        return false;
    void *data = nullptr;
    int len = named ? S_LoadFileWithin(path, SND_MUSIC_SET_FILE_MAX, &data) : -1;
    if (len < 0 || !data) {
        if (len < 0)
            S_Printf("%s isn't a valid music set name\n", name);
        if (named)
            S_NoteFileRefused(path, len);
        return false;
    }
    const uint8_t *bytes = (const uint8_t *)data;
    // An empty file has no version byte to read and is reported as version -1.
    int version = len > 0 ? bytes[0] : -1;
    if (version != SND_SET_VERSION) {
        S_Printf("Invalid version for Dynamic Music Set %s (%d should be %d)\n", name, version, SND_SET_VERSION);
        S_FreeFile(data);
        S_NoteFileRefused(path, len);
        return false;
    }
    file.assign(bytes, bytes + len);
    S_FreeFile(data);
    return true;
}

static void TellSet(void)
{
    if (S_DebugBit(SND_DEBUG_STATE)) {
        S_Printf("DVsnd: [p=%d] music set %s: %d pieces\n", snd.paintedTime, mus.name, (int)mus.pieces.size());
        for (size_t i = 0; i < mus.pieces.size(); i++) {
            const musicpiece_t &p = mus.pieces[i];
            S_Printf("DVsnd:   %d: %s type %d trigger %d flag %d volume %d length %d%s\n", (int)i, p.info.left,
                     p.info.type, p.info.trigger, p.info.flag, p.info.volume, p.length,
                     p.playable ? "" : " (not playable)");
        }
    }
}

// Expects FreeSet to have run. The file is parsed before the swap, because the swap takes its
// bytes away from the caller's vector.
static void LoadSet(const char *name, std::vector<uint8_t> &file)
{
    std::vector<MusicPieceInfo> infos = S_ParseMusicFile(file.data(), file.size());
    mus.file.swap(file);
    snprintf(mus.name, sizeof(mus.name), "%s", name);
    mus.pieces.resize(infos.size());
    for (size_t i = 0; i < infos.size(); i++) {
        mus.pieces[i].info = infos[i];
        LoadPiece(&mus.pieces[i]);
    }
    mus.loaded = 1;
    // Comes after the loop because the tracks are given pieces from the finished list.
    StartMusicSet();
    TellSet();
}

// The set that plays, named again, starts over as a load would (its tracks from the start of
// fresh pieces, the state reset) from the pieces it holds: a server naming it line after line
// would otherwise have its piece files read and decoded again each time.
static void RestartSet(const char *name)
{
    snprintf(mus.name, sizeof(mus.name), "%s", name);
    // The serials do not do this: regular tracks keep serial 0 through a restart, so StreamTrack
    // would see no change and play out the chunks of the old pieces.
    if (mus.streamsCreated)
        for (sndstream_t &st : mus.streams)
            FlushStream(&st);
    StartMusicSet();
    TellSet();
}

// The names a file's look-up takes as one: case and the separator do not matter.
static bool SameSetName(const char *a, const char *b)
{
    for (;; a++, b++) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 can be in a plain char.
        char x = *a == '\\' ? '/' : (char)tolower((unsigned char)*a);
        char y = *b == '\\' ? '/' : (char)tolower((unsigned char)*b);
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

// The set a request names: none, the one that plays (kept, reading nothing), another name that
// finds the same set file (kept, its small file read), or another set.
static void UseSet(const char *name)
{
    // An empty name and the literal text "(null)" both ask for no music.
    if (!name[0] || strcmp(name, "(null)") == 0) {
        FreeSet();
        return;
    }
    if (mus.loaded && SameSetName(name, mus.name)) {
        RestartSet(name);
        return;
    }
    std::vector<uint8_t> file;
    // Read before anything is freed, so the set that plays can still be compared with it and kept.
    bool found = ReadSetFile(name, file);
    if (found && mus.loaded && file == mus.file) {
        RestartSet(name);
        return;
    }
    // Also reached when no usable file was found: a bad name ends the music that was playing.
    FreeSet();
    if (found)
        LoadSet(name, file);
}

static bool Playing(void)
{
    return mus.loaded && !mus.pieces.empty();
}

// ---- tracks

static void FadeTrack(int t, int target, int duration)
{
    sndtrack_t &tr = mus.tracks[t];
    tr.fadeFrom = tr.level;
    tr.fadeStart = snd.paintedTime;
    // Added in double, since paintedTime plus a long fade could pass the range of an int.
    tr.fadeEnd = S_Truncate((double)snd.paintedTime + duration);
    tr.fadeTarget = target;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] music %s -> %d over %d (from %d)\n", snd.paintedTime, s_trackNames[t], target,
                 duration, tr.fadeFrom);
}

// A mode change ends the designer's piece: its track fades out and the mode's own track in.
static void LeaveDesigner(int track)
{
    // ModeChange comes here from MUSIC_SILENCED too, not just from a designer piece. With the
    // state at MUSIC_NONE, the next mode change takes the cross-fade branches instead.
    mus.state = MUSIC_NONE;
    mus.designer = 0;
    FadeTrack(track, SND_LEVEL_MAX, SND_FADE_IN);
    FadeTrack(TRACK_DESIGNER, 0, SND_FADE_OUT);
}

// Fades the tracks without stopping them: at level 0 StreamTrack pauses the source, and a later
// fade in goes on from where the piece was.
static void StopMusic(int duration)
{
    for (int t : {TRACK_ACTION, TRACK_CALM, TRACK_MIDDLE, TRACK_DESIGNER})
        FadeTrack(t, 0, duration);
    mus.designer = 0;
    mus.state = MUSIC_SILENCED;
}

static void FadeOutRegularTracks(void)
{
    for (int t : {TRACK_ACTION, TRACK_CALM, TRACK_MIDDLE})
        FadeTrack(t, 0, SND_FADE_OUT);
}

// The first piece with the trigger wins. When none has it, the designer and state stay as they
// were, though the callers have already begun to fade the regular tracks out.
static void StartDesignerPiece(int trigger)
{
    int piece = -1;
    for (size_t i = 0; i < mus.pieces.size() && piece < 0; i++)
        if (mus.pieces[i].info.trigger == trigger)
            piece = (int)i;
    if (piece < 0)
        return;
    // The new serial makes StreamTrack drop what the designer track had queued, so the piece
    // starts at once and not after up to two seconds of the old one.
    mus.serial++;
    mus.designer = trigger;
    sndtrack_t &tr = mus.tracks[TRACK_DESIGNER];
    tr.serial = mus.serial;
    tr.piece = piece;
    tr.position = 0;
    tr.stopped = 0;
    FadeTrack(TRACK_DESIGNER, SND_LEVEL_MAX, SND_FADE_IN);
    mus.state = MUSIC_PLAYING;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] music designer piece %d (%s, flag %d)\n", snd.paintedTime, piece,
                 mus.pieces[(size_t)piece].info.left, mus.pieces[(size_t)piece].info.flag);
}

// A piece ran out: the track stops, repeats it or takes another.
static void PieceEnd(int t)
{
    sndtrack_t &tr = mus.tracks[t];
    const musicpiece_t &cur = mus.pieces[(size_t)tr.piece];
    if (t == TRACK_DESIGNER) {
        // Flag 0 plays a piece once. With another flag and the designer still set, neither branch
        // runs, and the piece repeats because FillStream puts the position back to 0.
        if (cur.info.flag == 0) {
            tr.stopped = 1;
        } else if (mus.designer == 0) {
            int n = S_RandomInt(0, 32767);
            int next = -1;
            for (size_t i = 0; i < mus.pieces.size() && next < 0; i++)
                if (mus.pieces[i].info.type == 0 && n-- == 0)
                    next = (int)i;
            if (next >= 0)
                tr.piece = next;
            else
                tr.stopped = 1;
        }
    } else if (mus.designer == 0) {
        // Track numbers are one below piece types, so the calm track 0 draws from type 1. The draw
        // may give the same piece again.
        int next = RandomPiece(t + 1);
        if (next >= 0)
            tr.piece = next;
    }
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] music %s piece end -> %s%s\n", snd.paintedTime, s_trackNames[t],
                 tr.stopped ? "stopped" : mus.pieces[(size_t)tr.piece].info.left, "");
}

static void UpdateLevels(void)
{
    for (sndtrack_t &tr : mus.tracks) {
        double f = tr.piece >= 0 ? mus.pieces[(size_t)tr.piece].info.volume : 0;
        // Only a running fade interpolates: a cleared track (start = end) holds its target.
        if (tr.fadeEnd > tr.fadeStart && snd.paintedTime < tr.fadeEnd) {
            double x = (double)(snd.paintedTime - tr.fadeStart) / (tr.fadeEnd - tr.fadeStart);
            // The faded value is scaled by the volume of the piece. A fade from 0 to 255 over
            // 10000 samples stands at 51 after 2000; with volume 200 the level is 51 * 200 / 255 =
            // 40.
            tr.level = S_Truncate(S_Truncate(tr.fadeFrom * (1 - x) + tr.fadeTarget * x) * f / SND_LEVEL_MAX);
        } else {
            tr.level = S_Truncate(f * tr.fadeTarget / SND_LEVEL_MAX);
        }
    }
}

// An eighth of a second in frames: 22050 Hz gives 2756, 1000 Hz gives 125 and is raised to 256,
// 96000 Hz gives 12000 and is cut to 6000. The product is made in 64 bits so a large rate cannot
// overflow.
static int ChunkFrames(int rate)
{
    return (int)std::clamp<int64_t>((int64_t)rate * 125 / 1000, SND_CHUNK_MIN, SND_CHUNK_MAX);
}

static void FillStream(int t, sndstream_t &st)
{
    sndtrack_t &tr = mus.tracks[t];
    for (int chunks = 0; chunks < SND_CHUNKS_PER_UPDATE && st.freeCount > 0 && !tr.stopped; chunks++) {
        // Looked up again on each pass because PieceEnd may have changed the piece. StreamTrack
        // has checked that the track has one.
        const musicpiece_t &p = mus.pieces[(size_t)tr.piece];
        if (!p.playable)
            break;
        int count = std::min(ChunkFrames(p.rate), p.length - tr.position);
        if (count > 0) {
            for (int i = 0; i < count; i++) {
                s_scratch[2 * i] = p.left[(size_t)(tr.position + i)];
                s_scratch[2 * i + 1] = p.right[(size_t)(tr.position + i)];
            }
            ALuint buffer = st.freeBuffers[--st.freeCount];
            // Four bytes a frame: two channels of 16 bits. OpenAL copies the data, so the scratch
            // array can be reused for the next chunk.
            alBufferData(buffer, AL_FORMAT_STEREO16, s_scratch, count * 4, p.rate);
            alSourceQueueBuffers(st.source, 1, &buffer);
            tr.position += count;
        }
        if (tr.position >= p.length) {
            // The loop goes on with the next piece in the same queue, which joins the two without
            // a gap. If the track was stopped instead, the loop ends and the queued chunks still
            // play out.
            PieceEnd(t);
            tr.position = 0;
        }
    }
}

static void StreamTrack(int t)
{
    sndstream_t &st = mus.streams[t];
    sndtrack_t &tr = mus.tracks[t];
    if (!st.source)
        return;
    // Done before the source state is read: the flush clears playing, so a deliberate change of
    // piece is not counted as running dry.
    if (tr.serial != st.serial) {
        FlushStream(&st);
        st.serial = tr.serial;
    }
    ALint state = AL_STOPPED;
    alGetSourcei(st.source, AL_SOURCE_STATE, &state);
    // A source that was playing stops by itself once its queue is used up, which means the updates
    // came too late. A stopped track ends that way normally and is left out.
    if (st.playing && state == AL_STOPPED && !tr.stopped) {
        mus.dry++;
        if (S_DebugBit(SND_DEBUG_MIX))
            S_Printf("DVsnd: [p=%d] music %s ran dry\n", snd.paintedTime, s_trackNames[t]);
    }
    ALint processed = 0;
    alGetSourcei(st.source, AL_BUFFERS_PROCESSED, &processed);
    // Played buffers go back to the free stack first, since FillStream can queue no more than it
    // finds there.
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(st.source, 1, &buffer);
        if (st.freeCount < SND_STREAM_BUFFERS)
            st.freeBuffers[st.freeCount++] = buffer;
    }
    // A track that is not heard queues nothing and keeps its position.
    if (S_CvarValue(s_cvar.musicenabled, 1) != 0 && S_ClientActive() && tr.level > 0 && tr.piece >= 0) {
        int scaled = S_Truncate(tr.level * (double)S_CvarValue(s_cvar.musicvolume, 0.7f));
        // Level 200 at volume 0.5 gives 100 / 256, about 0.39. A negative volume is held at 0, as
        // OpenAL rejects negative gains.
        alSourcef(st.source, AL_GAIN, std::max(0.0f, (float)scaled / 256.0f));
        FillStream(t, st);
        ALint queued = 0;
        alGetSourcei(st.source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(st.source, AL_SOURCE_STATE, &state);
        // Starts a source that is new, paused or ran dry; the state was read again after filling
        // for this test.
        if (state != AL_PLAYING && queued > 0)
            alSourcePlay(st.source);
        // With nothing queued, as for a piece that is not playable, the next update must not count
        // a dry run.
        st.playing = queued > 0;
    } else {
        alSourcef(st.source, AL_GAIN, 0.0f);
        if (st.playing) {
            // A pause keeps the queue, so the music later resumes at the same sample.
            alSourcePause(st.source);
            st.playing = 0;
        }
    }
}

// Mode 2 is calm, 3 is action and 1 is silence; other modes start the designer piece with trigger
// mode - 3, so mode 7 asks for trigger 4. The intensity set for modes 2 and 3 is the number of the
// track that S_SetMusicDesignerInfo(255) brings back.
static void ModeChange(int mode)
{
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d cl=%d] music mode %d -> %d (state %s, designer %d)\n", snd.paintedTime, S_ClientTime(),
                 mus.mode, mode, s_stateNames[mus.state], mus.designer);
    switch (mode) {
    case 2:
        if (mus.state != MUSIC_NONE) {
            LeaveDesigner(TRACK_CALM);
        } else if (mus.mode == 3) {
            FadeTrack(TRACK_CALM, SND_LEVEL_MAX, SND_FADE_SLOW);
            FadeTrack(TRACK_ACTION, 0, SND_FADE_SLOW);
        } else {
            FadeTrack(TRACK_CALM, SND_LEVEL_MAX, SND_FADE_SLOW);
        }
        mus.intensity = 0;
        break;
    case 3:
        if (mus.state != MUSIC_NONE) {
            LeaveDesigner(TRACK_ACTION);
        } else if (mus.mode == 2) {
            FadeTrack(TRACK_ACTION, SND_LEVEL_MAX, SND_FADE_IN);
            FadeTrack(TRACK_CALM, 0, SND_FADE_OUT);
        }
        mus.intensity = 2;
        break;
    case 1:
        StopMusic(SND_FADE_QUICK);
        break;
    default:
        FadeOutRegularTracks();
        StartDesignerPiece(mode - 3);
        break;
    }
    // Stored last, because the branches above compare with the mode being left.
    mus.mode = mode;
}

void S_MusicUpdate(void)
{
    if (!Playing())
        return;
    // The mode is looked at before the levels are worked out, so a fade it starts takes part in
    // this same update.
    if (S_ClientActive() && S_MusicMode() != mus.mode)
        ModeChange(S_MusicMode());
    // Created at the first update that has both music and a context, not at load.
    if (!mus.streamsCreated && alcGetCurrentContext())
        CreateStreams();
    if (!mus.streamsCreated)
        return;
    UpdateLevels();
    for (int t = 0; t < SND_TRACKS; t++)
        StreamTrack(t);
}

// ---- exports and commands

SND_EXPORT void S_RegisterMusicSet(const char *name)
{
    if (!snd.started)
        return;
    if (S_CvarValue(s_cvar.musicenabled, 1) != 0)
        UseSet(name ? name : "");
    else
        FreeSet();
    mus.servers = mus.loaded && S_NamedByServer();
}

// Stores the low byte and changes nothing that is heard; the value is used when
// S_SetMusicDesignerInfo(255) picks a track.
SND_EXPORT void S_SetMusicIntensity(int intensity)
{
    if (!snd.started)
        return;
    intensity &= 0xff;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] S_SetMusicIntensity(%d)\n", snd.paintedTime, intensity);
    mus.intensity = intensity;
}

// 255 hands the music back to the track of the intensity, 0 silences it, and another value starts
// the piece with that trigger. Naming the running trigger again is ignored, so the piece does not
// start over.
SND_EXPORT void S_SetMusicDesignerInfo(int info)
{
    if (!snd.started)
        return;
    int d = info & 0xff;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] S_SetMusicDesignerInfo(%d) (state %s, designer %d, intensity %d)\n", snd.paintedTime,
                 d, s_stateNames[mus.state], mus.designer, mus.intensity);
    if (!Playing())
        return;
    if (d == 255) {
        if (mus.state != MUSIC_NONE) {
            mus.state = MUSIC_NONE;
            mus.designer = 0;
            // Held at 3 because the next track number is the designer's own, which the following
            // line fades out.
            FadeTrack(mus.intensity <= 3 ? mus.intensity : 3, SND_LEVEL_MAX, SND_FADE_IN);
            FadeTrack(TRACK_DESIGNER, 0, SND_FADE_OUT);
        }
    } else if (d == 0) {
        StopMusic(SND_FADE_QUICK);
    } else if (d != mus.designer) {
        FadeOutRegularTracks();
        StartDesignerPiece(d);
    }
}

void S_ResetMusic(void)
{
    FreeSet();
    ResetState();
}

// A set that was not marked as the server's keeps playing after the connection ends.
void S_MusicEndConnection(void)
{
    if (mus.loaded && mus.servers)
        FreeSet();
}

// Must run while the context is still current, or DeleteStreams can release nothing.
void S_FreeMusic(void)
{
    FreeSet();
    DeleteStreams();
}

void S_MusicStatus(void)
{
    if (!mus.loaded) {
        S_Printf("music: no set loaded\n");
        return;
    }
    S_Printf("music: set %s, state %s, designer %d, mode %d, intensity %d\n", mus.name, s_stateNames[mus.state],
             mus.designer, mus.mode, mus.intensity);
    for (int t = 0; t < SND_TRACKS; t++) {
        const sndtrack_t &tr = mus.tracks[t];
        if (tr.piece < 0)
            continue;
        const musicpiece_t &p = mus.pieces[(size_t)tr.piece];
        S_Printf("  %-8s %s level %d pos %d/%d%s\n", s_trackNames[t], p.info.left, tr.level, tr.position, p.length,
                 tr.stopped ? " (stopped)" : "");
    }
}

void S_ForceSong_f(void)
{
    const char *name = snd_engine.Cmd_Argc() > 1 ? snd_engine.Cmd_Argv(1) : "";
    if (s_cvar.musicenabled)
        s_cvar.musicenabled->value = 1;  // the text stays: the player's setting is not rewritten
    if (!snd.started)
        return;
    if (S_DebugBit(SND_DEBUG_STATE))
        S_Printf("DVsnd: [p=%d] forcesong %s\n", snd.paintedTime, name[0] ? name : "(none)");
    UseSet(name);
}
