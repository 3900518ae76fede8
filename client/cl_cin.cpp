// Cinematics: Huffman-coded 8-bit videos played at 14 frames a second, and still pictures,
// both drawn letterboxed; the server is told "nextserver" when a video ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_conn.h"
#include "client/platform/input_sdl.h"
#include "client/platform/vid.h"
#include "client/screen.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"

// Plays a video by reading one compressed frame at a time from an open file, or shows a single
// picture until something replaces it. SCR_PlayCinematic opens the source and fills cin,
// SCR_RunCinematic moves to the next frame when the clock calls for it, and SCR_DrawCinematic
// paints the current one. Their shared state is cin for buffers and file, and cl for timing and
// palette: a positive cinematic_time means playing, and a cinematic_frame of -1 marks a still.
// CinematicError tears everything down before raising the error.
static const int CIN_FPS = 14;
static const int CIN_MAX_COMPRESSED = 0x20000;
static const int CIN_MAX_SIDE = 2048;        // far above any video made for this format
static const int CIN_MAX_RATE = 192000;
static const int CIN_MAX_SAMPLE_BYTES = 4;
static const int CIN_MAX_CHANNELS = 8;
static const int CIN_LEAVES = 256;
// A full binary tree with 256 leaves has 255 inner nodes: 0 to 255 are pixel values, 256 to 510
// inner nodes.
static const int CIN_NODES = 511;

// The buffers picture and pending are owned here and must not point to the same block when
// FreeCinematic runs. A handle of 0 means no open file.
static struct {
    int handle;
    int width, height, bits;
    byte *picture, *pending;
    int sound_rate, sound_width, sound_channels;
    int last_sound_samples;
    CinHuffman *huffman;
} cin;

const byte *SCR_CinematicPicture(int *width, int *height, int *bits)
{
    *width = cin.width;
    *height = cin.height;
    *bits = cin.bits;
    return cin.picture;
}

int SCR_CinematicSoundSamples(void) { return cin.last_sound_samples; }

// ---------------------------------------------------------------- Huffman trees

// The lowest non-zero count among the nodes not taken yet, the lower number on a tie.
static int SmallestNode(int numNodes, int *counts, bool *used)
{
    // Marks the node it returns as used, and returns -1 when no counted node is left. The strict
    // comparison below settles ties, on which the decoded result depends.
    int best = 0x7fffffff, bestNode = -1;
    for (int i = 0; i < numNodes; i++) {
        if (used[i] || !counts[i])
            continue;
        if (counts[i] < best) {
            best = counts[i];
            bestNode = i;
        }
    }
    if (bestNode >= 0)
        used[bestNode] = true;
    return bestNode;
}

// Builds 256 trees, one for each value the previous pixel can have, from a table of 256 counts per
// tree. The two smallest nodes are joined repeatedly: with counts of 3 for value 7 and 1 each for
// 9 and 12, node 256 joins 9 and 12, and node 257 joins 256 and 7 and is the root.
void CIN_BuildHuffman(CinHuffman *h, const byte *counts)
{
    for (int ctx = 0; ctx < 256; ctx++) {
        int nodeCounts[CIN_NODES * 2] = {};
        bool used[CIN_NODES * 2] = {};
        for (int i = 0; i < CIN_LEAVES; i++)
            nodeCounts[i] = counts[ctx * 256 + i];
        int numNodes = CIN_LEAVES;
        while (numNodes < CIN_NODES) {
            int32_t *node = h->nodes[ctx][numNodes - CIN_LEAVES];
            node[0] = SmallestNode(numNodes, nodeCounts, used);
            if (node[0] < 0)
                break;
            node[1] = SmallestNode(numNodes, nodeCounts, used);
            if (node[1] < 0)
                break;
            nodeCounts[numNodes] = nodeCounts[node[0]] + nodeCounts[node[1]];
            numNodes++;
        }
        // The last node made is the root. With fewer than two non-zero counts none is made and the
        // root is 255, a leaf, which CIN_DecodeFrame refuses.
        h->roots[ctx] = numNodes - 1;
    }
}

bool CIN_DecodeFrame(const CinHuffman *h, const byte *block, int size, byte *out, int length, int *consumed,
                     const char **error)
{
    *consumed = 0;
    *error = nullptr;
    if (size < 4) {
        *error = "block too short";
        return false;
    }
    // The first four bytes hold the decoded length, which the caller checks, so the bits start at
    // byte 4. The first pixel is decoded in context 0.
    int pos = 4, produced = 0, bitsLeft = 0, ctx = 0;
    unsigned in = 0;
    int node = h->roots[0];
    if (length <= 0) {
        *consumed = pos;
        return true;
    }
    if (node < CIN_LEAVES) {
        *error = "context without a tree";
        return false;
    }
    for (;;) {
        if (node < CIN_LEAVES) {
            out[produced++] = (byte)node;
            // Tested before the next context is looked up, because the last pixel may be a value
            // that has no tree of its own.
            if (produced == length)
                break;
            ctx = node;
            node = h->roots[ctx];
            // A context with fewer than two counts has a leaf for a root: nothing can follow it.
            if (node < CIN_LEAVES) {
                *error = "context without a tree";
                *consumed = pos;
                return false;
            }
        }
        if (!bitsLeft) {
            if (pos >= size) {
                *error = "bits ran out";
                *consumed = pos;
                return false;
            }
            in = block[pos++];
            bitsLeft = 8;
        }
        // Bits are taken from the lowest upwards.
        int next = h->nodes[ctx][node - CIN_LEAVES][in & 1];
        in >>= 1;
        bitsLeft--;
        // Children are made before their parent and so have lower numbers. Insisting on that keeps
        // the index in range and makes each walk down the tree end.
        if (next < 0 || next >= node) {
            *error = "bad child";
            *consumed = pos;
            return false;
        }
        node = next;
    }
    *consumed = pos;
    return true;
}

// ---------------------------------------------------------------- reading frames

DV_NORETURN static void CinematicError(const char *message)
{
    // Com_Error does not return here, so the file and buffers in cin are released first. Callers
    // must free their own temporary blocks before calling.
    SCR_StopCinematic();
    Com_Error(ERR_DROP, "%s", message);
}

static bool ReadExact(void *buffer, int length)
{
    return FS_Read(buffer, length, cin.handle) == length;
}

static void SkipBytes(int64_t count)
{
    // Skips by reading, in pieces of up to 4096 bytes, so that a file ending early is noticed.
    byte scratch[4096];
    while (count > 0) {
        int n = (int)std::min<int64_t>(count, sizeof(scratch));
        if (!ReadExact(scratch, n))
            CinematicError("Truncated cinematic sound block");
        count -= n;
    }
}

// Reads the next frame and returns its pixels in a zone block the caller owns, or null at the end
// of the video. Damaged data does not return but goes through CinematicError.
static byte *ReadNextFrame(void)
{
    if (!cin.handle)
        return nullptr;
    int32_t command = 0;
    if (FS_Read(&command, 4, cin.handle) != 4 && FS_Read(&command, 4, cin.handle) != 4)
        return nullptr;
    command = LittleLong(command);
    // Command 2 ends the video, and command 1 puts a new palette before the frame.
    if (command == 2)
        return nullptr;
    if (command == 1) {
        if (!ReadExact(cl.cinematic_palette, sizeof(cl.cinematic_palette)))
            CinematicError("Truncated cinematic palette");
        // Makes the next draw hand the new palette to the renderer.
        cl.cinematic_palette_active = 0;
    }
    int32_t size = 0;
    if (!ReadExact(&size, 4))
        CinematicError("Truncated cinematic frame");
    size = LittleLong(size);
    if (size < 1 || size > CIN_MAX_COMPRESSED)
        CinematicError("Bad compressed frame size");
    byte *compressed = (byte *)Z_Malloc(size);
    if (!ReadExact(compressed, size)) {
        Z_Free(compressed);
        CinematicError("Truncated cinematic frame");
    }
    // The sound is not played; its block is skipped by its length.
    int64_t n = cl.cinematic_frame;
    // Subtracting two rounded-down totals keeps the sum exact over time. At 11025 Hz a frame is
    // 787.5 samples, so frame 0 has 787 and frame 1 has 788.
    int64_t samples = (int64_t)cin.sound_rate * (n + 1) / CIN_FPS - (int64_t)cin.sound_rate * n / CIN_FPS;
    cin.last_sound_samples = (int)samples;
    int64_t soundBytes = samples * cin.sound_width * cin.sound_channels;
    // A block too short to hold its length yields -1, which cannot equal the picture size.
    int length = size >= 4 ? (int)(compressed[0] | compressed[1] << 8 | compressed[2] << 16 | (uint32_t)compressed[3] << 24) : -1;
    if (length != cin.width * cin.height) {
        Z_Free(compressed);
        CinematicError("Bad cinematic frame length");
    }
    byte *out = (byte *)Z_Malloc(length);
    int consumed = 0;
    const char *error = nullptr;
    bool ok = CIN_DecodeFrame(cin.huffman, compressed, size, out, length, &consumed, &error);
    Z_Free(compressed);
    if (!ok) {
        Z_Free(out);
        CinematicError(Com_FormatTemp("Bad cinematic frame: %s", error));
    }
    if (consumed != size && consumed != size + 1)
        Com_Printf("Decompression overread by %i\n", consumed - size);
    // Leaves the file at the next frame's command.
    SkipBytes(soundBytes);
    cl.cinematic_frame++;
    return out;
}

// ---------------------------------------------------------------- start, run, stop

static void FreeCinematic(void)
{
    Z_Free(cin.picture);
    Z_Free(cin.pending);
    cin.picture = cin.pending = nullptr;
    if (cin.handle)
        FS_FCloseFile(cin.handle);
    cin.handle = 0;
    Z_Free(cin.huffman);
    cin.huffman = nullptr;
}

void SCR_StopCinematic(void)
{
    cl.cinematic_time = 0;
    FreeCinematic();
    // Restores the default palette if the video's own was in use.
    if (cl.cinematic_palette_active) {
        R_SetPalette(nullptr);
        cl.cinematic_palette_active = 0;
    }
}

void SCR_FinishCinematic(void)
{
    CL_QueueProtocolCmd(Com_FormatTemp("nextserver %i\n", cl.servercount));
}

static bool LoadCinematicPic(const char *base, const char *extension)
{
    char path[MAX_QPATH * 2];
    snprintf(path, sizeof(path), "%s.%s", base, extension);
    byte *pixels = nullptr, *palette = nullptr;
    int width = 0, height = 0, bits = 8;
    SCR_LoadImageWithPalette(path, &pixels, &palette, &width, &height, &bits);
    if (!pixels) {
        free(palette);
        return false;
    }
    size_t bytes = (size_t)width * height * (bits / 8);
    cin.picture = (byte *)Z_Malloc((int)bytes);
    // The loader's pixels are released with free, while cin.picture is released with Z_Free, so
    // they are copied into a zone block.
    memcpy(cin.picture, pixels, bytes);
    cin.width = width;
    cin.height = height;
    cin.bits = bits;
    if (palette)
        memcpy(cl.cinematic_palette, palette, sizeof(cl.cinematic_palette));
    cl.cinematic_palette_active = 0;
    free(pixels);
    free(palette);
    return true;
}

static bool IsPictureExtension(const char *dot)
{
    return dot && (!strcmp(dot, ".pcx") || !strcmp(dot, ".tga") || !strcmp(dot, ".jpg") || !strcmp(dot, ".png"));
}

static void PlayStill(const char *name, const char *dot)
{
    char path[MAX_QPATH * 2], base[MAX_QPATH * 2];
    snprintf(path, sizeof(path), "pics/%s", name);
    snprintf(base, sizeof(base), "pics/%.*s", (int)(dot - name), name);
    const char *extension = dot + 1;
    bool loaded = false;
    // With retexturing on, a tga, png or jpg of the same base name is preferred in that order; the
    // file actually named is the fallback.
    if (Cvar_VariableValue("r_retexturing")) {
        cin.bits = 32;
        for (const char *ext : {"tga", "png", "jpg"})
            if (!loaded)
                loaded = LoadCinematicPic(base, ext);
    }
    if (!loaded)
        loaded = LoadCinematicPic(base, extension);
    // The frame number -1 keeps SCR_RunCinematic from advancing, and the positive time lets the
    // picture be drawn.
    cl.cinematic_frame = -1;
    cl.cinematic_time = 1;
    SCR_EndLoadingPlaque();
    cls.state = ca_active;
    if (!loaded) {
        // A still that is there but refused has had its line naming it.
        if (FS_LoadFile(path, nullptr) < 0)
            Com_Printf("%s not found.\n", path);
        // With the time at 0, the next SCR_RunCinematic cleans up.
        cl.cinematic_time = 0;
    }
}

static bool ReadHeader(void)
{
    int32_t header[5];
    if (!ReadExact(header, sizeof(header)))
        return false;
    for (int32_t &v : header)
        v = LittleLong(v);
    cin.width = header[0];
    cin.height = header[1];
    cin.sound_rate = header[2];
    cin.sound_width = header[3];
    cin.sound_channels = header[4];
    // These bounds keep width * height at or below 4194304, so the frame length fits an int.
    return cin.width >= 1 && cin.width <= CIN_MAX_SIDE && cin.height >= 1 && cin.height <= CIN_MAX_SIDE &&
           cin.sound_rate >= 0 && cin.sound_rate <= CIN_MAX_RATE && cin.sound_width >= 0 &&
           cin.sound_width <= CIN_MAX_SAMPLE_BYTES && cin.sound_channels >= 0 &&
           cin.sound_channels <= CIN_MAX_CHANNELS;
}

void SCR_PlayCinematic(const char *name)
{
    // Whatever played before is released first, since the fields of cin are overwritten below.
    FreeCinematic();
    IN_DiscardEvents();
    cl.cinematic_frame = 0;
    cin.last_sound_samples = 0;
    const char *dot = strchr(name, '.');
    if (IsPictureExtension(dot)) {
        PlayStill(name, dot);
        return;
    }
    char path[MAX_QPATH * 2];
    snprintf(path, sizeof(path), "video/%s", name);
    int handle = 0;
    int length = FS_FOpenFile(path, &handle);
    if (!handle || length < 0) {
        // A video that cannot be opened is reported to the server as finished, so that it can move
        // on.
        SCR_FinishCinematic();
        cl.cinematic_time = 0;
        return;
    }
    cin.handle = handle;
    SCR_EndLoadingPlaque();
    cin.bits = 8;
    cls.state = ca_active;
    if (!ReadHeader())
        CinematicError("Bad cinematic header");
    byte *counts = (byte *)Z_Malloc(256 * 256);
    if (!ReadExact(counts, 256 * 256)) {
        Z_Free(counts);
        CinematicError("Truncated cinematic header");
    }
    cin.huffman = (CinHuffman *)Z_Malloc(sizeof(CinHuffman));
    CIN_BuildHuffman(cin.huffman, counts);
    Z_Free(counts);
    cin.picture = ReadNextFrame();
    // At least 2, so that the start time counts as playing even if the clock reads 0.
    cl.cinematic_time = std::max(2, Sys_TimeMillis());
}

void SCR_RunCinematic(void)
{
    if (cl.cinematic_time <= 0) {
        SCR_StopCinematic();
        return;
    }
    if (cl.cinematic_frame == -1)
        return;  // a still picture stays until the server moves on
    int now = cls.realtime;
    if (cls.key_dest != key_game) {
        // Moves the start time along with the clock, so that playback resumes at the same frame:
        // at frame 28 it is set to 2000 ms ago.
        cl.cinematic_time = now - cl.cinematic_frame * 1000 / CIN_FPS;  // wait while a menu or console is up
        return;
    }
    // The frame due by now: 500 ms after the start gives 7. The 64-bit product cannot overflow.
    int f = (int)((int64_t)(now - cl.cinematic_time) * CIN_FPS / 1000);
    if (f <= cl.cinematic_frame)
        return;
    if (cl.cinematic_frame + 1 < f) {
        Com_Printf("Dropped frame: %i > %i\n", f, cl.cinematic_frame + 1);
        // When more than one frame behind, the clock is set back instead of skipping data, as
        // frames must be read in order. At frame 10 the start becomes 714 ms ago.
        cl.cinematic_time = now - cl.cinematic_frame * 1000 / CIN_FPS;
    }
    Z_Free(cin.picture);
    cin.picture = cin.pending;
    // ReadNextFrame can fail through CinematicError, which frees both buffers; without this line
    // the same block would be freed twice.
    cin.pending = nullptr;
    cin.pending = ReadNextFrame();
    if (!cin.pending) {
        // The end of the video: resources go first, then the server is told.
        SCR_StopCinematic();
        SCR_FinishCinematic();
        cl.cinematic_time = 1;
        SCR_BeginLoadingPlaque();
        cl.cinematic_time = 0;
    }
}

// ---------------------------------------------------------------- drawing

int SCR_DrawCinematic(void)
{
    // The result tells the caller whether a cinematic holds the screen; it is 1 even when there is
    // no picture to draw.
    if (cl.cinematic_time < 1)
        return 0;
    if (cls.key_dest == key_menu) {
        // A menu needs the default palette, and clearing the flag makes the video's palette load
        // again afterwards.
        R_SetPalette(nullptr);
        cl.cinematic_palette_active = 0;
        return 1;
    }
    if (!cl.cinematic_palette_active) {
        R_SetPalette(cl.cinematic_palette);
        cl.cinematic_palette_active = 1;
    }
    if (!cin.picture)
        return 1;
    int vw = vid_size.width, vh = vid_size.height;
    int x = 0, y = 0, w = vw, h = vh;
    if (Cvar_VariableValue("cin_force43") && cin.width && cin.height) {
        // Fits the picture to the screen height, limits it to the screen width and rounds down to
        // a multiple of 4. A 320x240 video on 1920x1080 becomes 1440x1080 with x = 240; on
        // 1280x1024 it becomes 1280x960 with y = 32.
        w = (int)std::min<int64_t>(vw, (int64_t)cin.width * vh / cin.height) & ~3;
        h = (int)((int64_t)w * cin.height / cin.width);
        x = (vw - w) / 2;
        y = (vh - h) / 2;
    }
    if (x > 0)
        scr_draw.Fill(0, 0, x, vh, 0);
    // Computed from what is left rather than from x, so an odd pixel from the halving is covered
    // too.
    if (vw - x - w > 0)
        scr_draw.Fill(x + w, 0, vw - x - w, vh, 0);
    if (y > 0)
        scr_draw.Fill(x, 0, w, y, 0);
    if (vh - y - h > 0)
        scr_draw.Fill(x, y + h, w, vh - y - h, 0);
    scr_draw.StretchRaw(x, y, w, h, cin.width, cin.height, cin.picture, cin.bits);
    return 1;
}
