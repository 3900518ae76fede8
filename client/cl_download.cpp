// Downloads of the level's missing files from a protocol-34 server: the name filter, resumed
// ".tmp" files, the chunks of svc_download and the walk over everything a level needs.
#include "client/cl_parse.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/cl_conn.h"
#include "client/client.h"
#include "client/screen.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/download_bounds.h"
#include "core/files/files.h"
#include "core/net/msg.h"
#include "core/net/net.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"

// Fetches the files a level names and the player lacks, one at a time, then enters the level.
// CL_RequestDownloads starts the walk and CL_RequestNextDownload carries it on; the position is
// kept in the precache statics, because the call returns after each request and the walk resumes
// once the answer is in. CL_CheckOrDownloadFile queues a request, and CL_ParseDownload gathers the
// chunks in a .tmp file, renames it after the last one and calls the walk again. When nothing is
// left to ask for, the sounds and the renderer are prepared and "begin" is queued.
static const int CS_SKY = 2;
static const int CS_MAPCHECKSUM = 31;
static const int CS_SOUNDS = 288;
static const int CS_IMAGES = 544;
static const int PLAYER_STEPS = 5;
// Each client slot takes PLAYER_STEPS positions, one per file, so this range is wider than the
// config strings it reads: CS_PLAYERSKINS + 7 is slot 1, step 2.
static const int ENV_CNT = CS_PLAYERSKINS + CL_MAX_CLIENTS * PLAYER_STEPS;  // 2592: the map check
// ENV_CNT + 1 to ENV_CNT + 12 are the sky files, six sides in two formats; ENV_CNT + 13 is the
// first position after them.
static const int TEXTURE_CNT = ENV_CNT + 13;                                // 2605
// Lies beyond TEXTURE_CNT + 1, so no stage matches it and the walk falls through to its end.
static const int WALK_END = TEXTURE_CNT + 999;                              // 3604

// Where the walk stands: a config string index up to CS_PLAYERSKINS, a step number above it. A
// stage moves this, or its own counter below, past a file before it waits, so the next call goes
// on with the file after it.
static int precache_check;
static int precache_spawncount;
// The model whose skins are being asked for. It stays loaded while the walk waits for a skin, and
// FreeModel releases it.
static byte *precache_model;
static int precache_model_length;
// 0 while the model file itself is still to be asked for, then the next skin's index plus one: 1
// is skin 0, 2 is skin 1.
static int precache_model_skin;
// The next map surface whose texture is looked at; precache_check stands still at TEXTURE_CNT + 1
// meanwhile.
static int precache_tex;
// Set by a first refusal and cleared by any valid chunk, so only two refusals in a row count as
// the second.
static int refused_once;
static int skip_sky_and_textures;
static int64_t download_received;  // bytes of the file being downloaded, a resumed part's included

// Matched with case and anywhere in the path, not just at its end: "pics/x.abc.pcx" is refused
// because of ".a".
static const char *const download_refused_patterns[] = {".dll", ".dylib", ".lib", ".so", ".a"};
// Only game content comes from a server: never a config the engine would run or a library.
static const char *const download_allowed_extensions[] = {"bsp", "md2", "sp2", "pcx", "tga", "wal", "wav"};

static bool CvarOn(const char *name) { return Cvar_VariableValue(name) != 0; }

// Player files go under the base game, the rest under the current game directory.
static std::string DownloadPath(const char *name)
{
    // With the game directory "/games/mod", "players/male/tris.md2" goes to
    // "/games/base/players/male/tris.md2" and "maps/a.bsp" to "/games/mod/maps/a.bsp". A directory
    // without a slash gives plain "base".
    std::string dir = FS_Gamedir();
    if (!strncmp(name, "players", 7)) {
        size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? std::string("base") : dir.substr(0, slash + 1) + "base";
    }
    return dir + "/" + name;
}

// The name with its extension (after the last '.' of the last path part) replaced by ".tmp".
static void TempName(const char *name, char *out, size_t size)
{
    Com_strlcpy(out, name, size);
    char *dot = strrchr(out, '.');
    char *slash = strrchr(out, '/');
    if (dot && (!slash || dot > slash))
        *dot = 0;
    Com_strlcat(out, ".tmp", size);
}

// The part stays on disk, where CL_CheckOrDownloadFile can resume it. A null cls.download also
// tells CL_ParseDownload to create the file anew at the next chunk.
static void CloseDownload(void)
{
    if (cls.download) {
        fclose(cls.download);
        cls.download = nullptr;
    }
}

// Returns 1 when there is nothing to ask for, either because the name is refused or because the
// file is already there, and 0 only when it should be requested.
int CL_DownloadFilter(const char *name)
{
    if (name[0] == '.' || name[0] == '/' || strchr(name, ':') || strstr(name, "..")) {
        Com_Printf("Refusing to download a path containing '..' or ':' or starting with '.' or '/': %s\n", name);
        return 1;
    }
    for (const char *pattern : download_refused_patterns) {
        if (strstr(name, pattern)) {
            Com_Printf("Refusing to download a path containing '%s': %s\n", pattern, name);
            return 1;
        }
    }
    // A dot in a directory name is no extension: "maps.bsp/x" has none and is refused with an
    // empty one in the message.
    const char *dot = strrchr(name, '.');
    const char *slash = strrchr(name, '/');
    bool allowed = false;
    if (dot && (!slash || dot > slash))
        for (const char *ext : download_allowed_extensions)
            if (!Com_stricmp(dot + 1, ext))
                allowed = true;
    if (!allowed) {
        Com_Printf("Refusing to download a path containing '%s': %s\n", dot && (!slash || dot > slash) ? dot : "",
                   name);
        return 1;
    }
    // strtok writes into the string it splits, so it works on a copy and not on the cvar's own
    // text.
    char list[1024];
    Com_strlcpy(list, Cvar_VariableString("cl_nodownload_list"), sizeof(list));
    for (char *token = strtok(list, " \t"); token; token = strtok(nullptr, " \t")) {
        Com_Printf("Token: %s\n", token);
        if (Com_stristr(name, token)) {
            Com_Printf("Filename is filtered by cl_nodownload_list: %s\n", name);
            return 1;
        }
    }
    // Without a buffer this only asks whether the file system finds the file; a negative length
    // means it does not.
    return FS_LoadFileEx(name, nullptr) >= 0 ? 1 : 0;
}

// Returns 0 when a request was queued and the caller must wait for CL_ParseDownload, 1 when the
// caller can go on to its next file.
int CL_CheckOrDownloadFile(const char *original)
{
    char name[CL_NAME_LEN];
    Com_strlcpy(name, original, sizeof(name));
    // Done before the filter, whose tests for a leading slash and for the last path part know only
    // '/'.
    for (char *p = name; *p; p++)
        if (*p == '\\')
            *p = '/';
    if (CL_DownloadFilter(name))
        return 1;
    Com_strlcpy(cls.download_name, name, sizeof(cls.download_name));
    TempName(name, cls.download_tempname, sizeof(cls.download_tempname));

    CloseDownload();
    std::string path = DownloadPath(cls.download_tempname);
    // "r+b" opens only an existing file and keeps its contents. The seek to the end both measures
    // the part and leaves the write position where the next chunk belongs.
    FILE *fp = fopen(path.c_str(), "r+b");
    long length = 0;
    if (fp && (fseek(fp, 0, SEEK_END) != 0 || (length = ftell(fp)) < 0 || length > FS_DownloadBound(name))) {
        fclose(fp);  // a part already past the file's bound cannot be resumed
        fp = nullptr;
        remove(path.c_str());
    }
    // Starts at the resumed length so that the size bound covers the whole file, not just the
    // bytes still to come.
    download_received = fp ? length : 0;
    if (fp) {
        cls.download = fp;
        Com_Printf("Resuming %s\n", cls.download_name);
        // The number is the offset to go on from: a part of 5000 bytes asks for "download <name>
        // 5000".
        CL_QueueProtocolCmd(Com_FormatTemp("download %s %i", cls.download_name, (int)length));
    } else {
        Com_Printf("Downloading %s\n", cls.download_name);
        CL_QueueProtocolCmd(Com_FormatTemp("download %s", cls.download_name));
    }
    cls.download_number++;
    cls.force_packet = 1;
    return 0;
}

// Asks for the whole file without looking for a part to resume. In an active level the walk does
// not go on afterwards, since CL_RequestNextDownload returns at once there.
void CL_Download_f(void)
{
    if (Cmd_Argc() != 2) {
        Com_Printf("Usage: download <filename>\n");
        return;
    }
    // Before the connection is set up there is no channel to queue the request on.
    if (cls.state != ca_connected && cls.state != ca_active) {
        Com_Printf("Can't \"download\", not connected\n");
        return;
    }
    char name[CL_NAME_LEN];
    Com_strlcpy(name, Cmd_Argv(1), sizeof(name));
    if (CL_DownloadFilter(name))
        return;
    Com_strlcpy(cls.download_name, name, sizeof(cls.download_name));
    Com_Printf("Downloading %s\n", cls.download_name);
    TempName(name, cls.download_tempname, sizeof(cls.download_tempname));
    // Within the server's share: its text may run this, and a request flood cannot overflow the channel.
    CL_QueueStringCmd(Com_FormatTemp("download %s", cls.download_name));
    cls.download_number++;
}

// Reads a short size, a percent byte and then size bytes of file data. The data is taken straight
// from net_message, so each path that goes on parsing must move readcount past it, or file bytes
// would be read as server commands.
void CL_ParseDownload(void)
{
    int size = MSG_ReadShort(&net_message);
    int percent = MSG_ReadByte(&net_message);
    if (size == -1) {
        Com_Printf("Server does not have this file.\n");
        CloseDownload();
        // A first refusal just goes on to the next file. A second in a row also steps the position
        // once more and has the sky and textures passed over; during the texture stage that step
        // leaves the last stage, so the walk ends.
        if (refused_once) {
            precache_check++;
            skip_sky_and_textures = 1;
            refused_once = 0;
        } else {
            refused_once = 1;
        }
        CL_RequestNextDownload();
        return;
    }
    // A chunk never reaches past the message: such a size is a broken or hostile server.
    int left = net_message.cursize - net_message.readcount;
    // Checked before the size is used for the write or for readcount. Zero is allowed, and a size
    // equal to what is left fits exactly.
    if (size < 0 || size > left)
        Com_Error(ERR_DROP, "%s: bad chunk size %d", "CL_ParseDownload", size);
    refused_once = 0;
    if (!cls.download)
        download_received = 0;  // the file is made anew below
    int64_t bound = FS_DownloadBound(cls.download_name);
    // Tested before the file is opened or written, so the part on disk never grows past the bound:
    // with 900 bytes received and a bound of 1000, a chunk of 101 is refused.
    if (download_received + size > bound) {
        net_message.readcount += size;
        CloseDownload();
        std::string part = DownloadPath(cls.download_tempname);
        remove(part.c_str());
        Com_Printf("%s: %lld bytes, more than the %lld it may have; download refused, its part removed\n",
                   cls.download_name, (long long)(download_received + size), (long long)bound);
        download_received = 0;
        cls.download_percent = 0;
        CL_RequestNextDownload();
        return;
    }
    if (!cls.download) {
        std::string path = DownloadPath(cls.download_tempname);
        FS_CreatePath(path.c_str());
        cls.download = fopen(path.c_str(), "wb");
        if (!cls.download) {
            net_message.readcount += size;
            Com_Printf("Failed to open %s\n", cls.download_tempname);
            CL_RequestNextDownload();
            return;
        }
    }
    fwrite(net_message.data + net_message.readcount, 1, (size_t)size, cls.download);
    net_message.readcount += size;
    download_received += size;
    // The server's percent, not a byte count, marks the last chunk. Anything but 100 asks for the
    // next one with "nextdl".
    if (percent != 100) {
        cls.download_percent = percent;
        CL_QueueProtocolCmd("nextdl");
        cls.force_packet = 1;
        return;
    }
    CloseDownload();
    std::string from = DownloadPath(cls.download_tempname);
    std::string to = DownloadPath(cls.download_name);
    // The real name appears only after the last chunk, so a broken-off download is never taken for
    // the finished file by the presence test in CL_DownloadFilter.
    if (Sys_RenameFile(from.c_str(), to.c_str()) != 0)
        Com_Printf("failed to rename.\n");
    else
        FS_ForgetRefused(cls.download_name);  // the file came: whatever refused it looks again
    cls.download_percent = 0;
    CL_RequestNextDownload();
}

// ---------------------------------------------------------------- model skins

static int32_t LongAt(const byte *data, int at)
{
    // Little-endian whatever the machine. The bytes are widened to unsigned first, because a high
    // byte shifted by 24 may not fit an int. The caller makes sure that at + 3 lies within the
    // data.
    return (int32_t)((uint32_t)data[at] | (uint32_t)data[at + 1] << 8 | (uint32_t)data[at + 2] << 16 |
                     (uint32_t)data[at + 3] << 24);
}

// Returns -1 for anything that is not a whole MD2 header with its skin table inside the file, so a
// count of zero or more means every name can be read.
int CL_Md2SkinCount(const byte *data, int length)
{
    if (!data || length < MD2_HEADER || memcmp(data, "IDP2", 4) || LongAt(data, 4) != MD2_VERSION)
        return -1;
    int32_t count = LongAt(data, 20);
    int32_t offset = LongAt(data, 44);
    // Computed in 64 bits: a huge count times the name size would wrap in 32 and could pass the
    // test.
    if (count < 0 || offset < 0 || (int64_t)offset + (int64_t)MD2_SKIN_NAME * count > length)
        return -1;
    return count;
}

// Checks nothing itself: the data must have passed CL_Md2SkinCount, and k must be below the count
// it gave. The last byte is overwritten because a name may fill its field without a terminator.
void CL_Md2SkinName(const byte *data, int k, char out[64])
{
    memcpy(out, data + LongAt(data, 44) + MD2_SKIN_NAME * k, MD2_SKIN_NAME);
    out[MD2_SKIN_NAME - 1] = 0;
}

static void FreeModel(void)
{
    if (precache_model)
        FS_FreeFile(precache_model);
    precache_model = nullptr;
    precache_model_length = 0;
}

// ---------------------------------------------------------------- the walk

// Each stage returns false when a download was queued: the walk waits for it.
static bool WalkModels(void)
{
    if (!CvarOn("allow_download_models"))
        return true;
    while (precache_check < CS_MODELS + CL_MAX_MODELS && cl.configstrings[precache_check][0]) {
        const char *name = cl.configstrings[precache_check];
        if (name[0] == '*' || name[0] == '#') {
            precache_check++;
            continue;
        }
        // The counter moves on before the request, so the call after the wait goes straight to
        // loading the model, whether the file came or was refused.
        if (precache_model_skin == 0) {
            precache_model_skin = 1;
            if (!CL_CheckOrDownloadFile(name))
                return false;
        }
        if (!precache_model) {
            void *buffer = nullptr;
            int length = FS_LoadFileWithin(name, MD2_FILE_MAX, &buffer);
            precache_model = (byte *)buffer;
            precache_model_length = length;
            // A model that was refused, is missing or is no valid MD2 has no skins to ask for; the
            // walk passes to the next one.
            if (!precache_model || CL_Md2SkinCount(precache_model, length) < 0) {
                FreeModel();
                precache_model_skin = 0;
                precache_check++;
                continue;
            }
        }
        int count = CL_Md2SkinCount(precache_model, precache_model_length);
        // With two skins the counter runs 1, 2 and stops at 3. It is raised before the request, so
        // a resumed walk takes the following skin.
        while (precache_model_skin - 1 < count) {
            char skin[MD2_SKIN_NAME];
            CL_Md2SkinName(precache_model, precache_model_skin - 1, skin);
            precache_model_skin++;
            if (skin[0] && !CL_CheckOrDownloadFile(skin))
                return false;
        }
        FreeModel();
        precache_model_skin = 0;
        precache_check++;
    }
    return true;
}

// Walks a run of config strings whose first slot holds no name and which ends at the first empty
// one. The position moves on as each name is read, so the call after a wait starts at the next.
static bool WalkList(int first, const char *format, bool skipStar)
{
    if (precache_check == first)
        precache_check++;
    while (precache_check < first + CL_MAX_SOUNDS && cl.configstrings[precache_check][0]) {
        const char *name = cl.configstrings[precache_check++];
        if (skipStar && name[0] == '*')
            continue;
        char file[CL_NAME_LEN];
        snprintf(file, sizeof(file), format, name);
        if (!CL_CheckOrDownloadFile(file))
            return false;
    }
    return true;
}

static bool WalkPlayers(void)
{
    if (!CvarOn("allow_download_players"))
        return true;
    while (precache_check < ENV_CNT) {
        // The position is split back into client and file, so a walk that waited in the middle of
        // a player's files goes on with the next of them.
        int slot = (precache_check - CS_PLAYERSKINS) / PLAYER_STEPS;
        int step = (precache_check - CS_PLAYERSKINS) % PLAYER_STEPS;
        const char *info = cl.configstrings[CS_PLAYERSKINS + slot];
        if (!info[0]) {
            precache_check = CS_PLAYERSKINS + (slot + 1) * PLAYER_STEPS;
            continue;
        }
        // "Joe\male/grunt" gives model "male" and skin "grunt", so the last two steps ask for
        // players/male/grunt.pcx and players/male/grunt_i.pcx. Without a backslash the whole
        // string is taken as model and skin.
        const char *rest = strchr(info, '\\');
        rest = rest ? rest + 1 : info;
        char model[CL_CONFIGSTRING_LEN], skin[CL_CONFIGSTRING_LEN] = "";
        Com_strlcpy(model, rest, sizeof(model));
        char *sep = strchr(model, '/');
        if (!sep)
            sep = strchr(model, '\\');
        if (sep) {
            Com_strlcpy(skin, sep + 1, sizeof(skin));
            *sep = 0;
        }
        for (; step < PLAYER_STEPS; step++) {
            char file[CL_NAME_LEN];
            switch (step) {
            case 0: snprintf(file, sizeof(file), "players/%s/tris.md2", model); break;
            case 1: snprintf(file, sizeof(file), "players/%s/weapon.md2", model); break;
            case 2: snprintf(file, sizeof(file), "players/%s/weapon.pcx", model); break;
            case 3: snprintf(file, sizeof(file), "players/%s/%s.pcx", model, skin); break;
            default: snprintf(file, sizeof(file), "players/%s/%s_i.pcx", model, skin); break;
            }
            if (!CL_CheckOrDownloadFile(file)) {
                // After the last step this is already the next slot's step 0.
                precache_check = CS_PLAYERSKINS + slot * PLAYER_STEPS + step + 1;
                return false;
            }
        }
        precache_check = CS_PLAYERSKINS + (slot + 1) * PLAYER_STEPS;
    }
    return true;
}

// Loads the map, whose surfaces the texture stage then walks, and drops the connection when it is
// not the server's. The checksum is compared as a signed int because the server's is decimal text:
// 0xFFFFFFFF matches "-1".
static void MapCheck(void)
{
    const char *map = cl.configstrings[CS_MODELS + 1];
    if (!CL_ServerNameSafe(map))
        Com_Error(ERR_DROP, "Couldn't load %s", map);
    unsigned checksum = 0;
    CM_LoadMap(map, true, &checksum);
    if ((int)checksum != atoi(cl.configstrings[CS_MAPCHECKSUM]))
        Com_Error(ERR_DROP, "Local map version differs from server: %i != '%s'\n", (int)checksum,
                  cl.configstrings[CS_MAPCHECKSUM]);
}

// Each stage handles the range of positions it owns and then sets the start of the next, so one
// call runs through as many stages as need no download. A return before the end means that a
// request is out and CL_ParseDownload will call again.
void CL_RequestNextDownload(void)
{
    if (cls.state != ca_connected)
        return;
    bool download = CvarOn("allow_download");
    // With downloads off the walk still goes to the map check; the sky and texture stages test the
    // same switch themselves.
    if (!download && precache_check < ENV_CNT)
        precache_check = ENV_CNT;

    if (precache_check == CS_MODELS) {
        // The map is the first model and is asked for here, so the model stage starts at the one
        // after it.
        precache_check = CS_MODELS + 2;
        if (CvarOn("allow_download_maps") && !CL_CheckOrDownloadFile(cl.configstrings[CS_MODELS + 1]))
            return;
    }
    if (precache_check >= CS_MODELS && precache_check < CS_SOUNDS) {
        if (!WalkModels())
            return;
        precache_check = CS_SOUNDS;
    }
    if (precache_check >= CS_SOUNDS && precache_check < CS_IMAGES) {
        if (CvarOn("allow_download_sounds") && !WalkList(CS_SOUNDS, "sound/%s", true))
            return;
        precache_check = CS_IMAGES;
    }
    if (precache_check >= CS_IMAGES && precache_check < CS_IMAGES + CL_MAX_IMAGES) {
        if (!WalkList(CS_IMAGES, "pics/%s.pcx", false))
            return;
        precache_check = CS_PLAYERSKINS;
    }
    // Catches a position that has run past the image range; no later stage would match it, and the
    // walk would go to "begin" without the player files and the map check.
    if (precache_check >= CS_IMAGES + CL_MAX_IMAGES && precache_check < CS_PLAYERSKINS)
        precache_check = CS_PLAYERSKINS;
    if (precache_check >= CS_PLAYERSKINS && precache_check < ENV_CNT) {
        if (!WalkPlayers())
            return;
        precache_check = ENV_CNT;
    }
    if (precache_check == ENV_CNT) {
        // The skip leaves out only the sky and textures; the map is still checked here.
        precache_check = skip_sky_and_textures ? WALK_END : ENV_CNT + 1;
        MapCheck();
    }
    if (precache_check > ENV_CNT && precache_check < TEXTURE_CNT) {
        if (download && CvarOn("allow_download_maps")) {
            static const char *const sides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
            while (precache_check < TEXTURE_CNT) {
                // Even numbers are .tga and odd ones .pcx of the same side: ENV_CNT + 1 gives n =
                // 0, "rt" as .tga, and ENV_CNT + 12 gives n = 11, "dn" as .pcx.
                int n = precache_check++ - ENV_CNT - 1;
                char file[CL_NAME_LEN];
                snprintf(file, sizeof(file), n & 1 ? "env/%s%s.pcx" : "env/%s%s.tga", cl.configstrings[CS_SKY],
                         sides[n / 2]);
                if (!CL_CheckOrDownloadFile(file))
                    return;
            }
        }
        precache_check = TEXTURE_CNT;
    }
    if (precache_check == TEXTURE_CNT) {
        // A position of its own for the waiting, so that the surface index is reset once and not
        // at each resumed call.
        precache_check = TEXTURE_CNT + 1;
        precache_tex = 0;
    }
    if (precache_check == TEXTURE_CNT + 1) {
        if (download && CvarOn("allow_download_maps")) {
            const CmTables &t = CM_Tables();
            // Surfaces may share a texture; one that came for an earlier surface is found by the
            // filter and not asked for again.
            while (precache_tex < t.numSurfaces) {
                const char *texture = t.surfaces[precache_tex++].fullname;
                if (!texture[0])
                    continue;
                char file[CL_NAME_LEN];
                snprintf(file, sizeof(file), "textures/%s.wal", texture);
                if (!CL_CheckOrDownloadFile(file))
                    return;
            }
        }
        precache_check = WALK_END;
    }
    // The walk is complete: the level can be entered.
    refused_once = 0;
    skip_sky_and_textures = 0;
    // Sounds and graphics are loaded only now, when the files just fetched are in place, and
    // before "begin" is queued.
    CL_RegisterSounds();
    CL_PrepRefresh();
    Cvar_SetUserinfoModified();
    CL_QueueProtocolCmd(Com_FormatTemp("begin %i\n", precache_spawncount));
    cls.force_packet = 1;
}

// Starts the walk afresh, dropping a model that a broken-off walk may have left loaded. The spawn
// count is kept for the "begin" at the end, which may be many messages away.
void CL_RequestDownloads(int spawncount)
{
    precache_check = CS_MODELS;
    precache_spawncount = spawncount;
    FreeModel();
    precache_model_skin = 0;
    precache_tex = 0;
    CL_RequestNextDownload();
}
