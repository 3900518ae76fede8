// The search path: start-up order, game directories, the base marker and "path".
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd.h"
#include "core/com_args.h"
#include "core/com_cmds.h"
#include "core/com_init.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/files/files_local.h"
#include "core/platform/sys.h"
#include "core/shared.h"
#include "core/zone.h"

SearchPath *fs_searchpaths;
SearchPath *fs_base_marker;
char fs_gamedir[FS_PATH_MAX];
char fs_userdir[FS_PATH_MAX];
Cvar *fs_basedir;
Cvar *fs_createpak;
Cvar *fs_hdtextures;

static char fs_program_folder[FS_PATH_MAX];  // "<exe dir>dravik" when it exists
static char fs_program_base[FS_PATH_MAX];    // "<exe dir>base"
static bool fs_switching;

static const char *GAMEDIR_REFUSED = "Gamedir should be a single filename, not a path\n";

const char *FS_Gamedir(void) { return fs_gamedir; }
const char *FS_Userdir(void) { return fs_userdir; }
SearchPath *FS_SearchPaths(void) { return fs_searchpaths; }
SearchPath *FS_BaseMarker(void) { return fs_base_marker; }

bool FS_HdSearched(void) { return !fs_hdtextures || fs_hdtextures->value != 0; }

// Folder switches keep the path as given: only the separators are made uniform.
static std::string NormalisedPath(const char *path)
{
    std::string s = path;
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

void FS_SetCvarFromArg(const char *sw, const char *cvarName)
{
    for (int i = 1; i < Com_Argc() - 1; i++)
        if (!strcmp(Com_Argv(i), sw))
            Cvar_FullSet(cvarName, NormalisedPath(Com_Argv(i + 1)).c_str(), 0);
}

static SearchPath *PushNode(const char *dir, PackFile *pack)
{
    SearchPath *s = (SearchPath *)Z_MallocInternal(sizeof(SearchPath));
    if (dir)
        FS_CopyString(s->directory, dir, sizeof(s->directory));
    s->pack = pack;
    s->next = fs_searchpaths;
    fs_searchpaths = s;
    return s;
}

// "pak" + one digit + ".pak" in any case: already taken by the numbered pass.
static bool IsNumberedPak(const char *name)
{
    size_t n = strlen(name);
    if (n < 8)
        return false;
    const char *t = name + n - 8;
    return !strncasecmp(t, "pak", 3) && t[3] >= '0' && t[3] <= '9' && !strcasecmp(t + 4, ".pak");
}

struct PakScan {
    const char *dir;
    std::vector<std::string> names;
};

static void CollectPak(const FsDirEntry *e, void *context)
{
    PakScan *scan = (PakScan *)context;
    size_t n = strlen(e->name);
    if (e->isDir || e->hidden || IsNumberedPak(e->name) || n < 4 || strcasecmp(e->name + n - 4, ".pak") != 0)
        return;
    if (!e->isFile) {
        FS_ReportNotRegularOnce((std::string(scan->dir) + "/" + e->name).c_str());  // a FIFO would hang the load
        return;
    }
    scan->names.push_back(e->name);
}

// Which pak overrides which must not depend on the folder's on-disk order.
static bool PakNameBefore(const std::string &a, const std::string &b)
{
    int c = strcasecmp(a.c_str(), b.c_str());
    return c ? c < 0 : a < b;
}

void FS_AddGameDirectory(const char *dir)
{
    FS_NoteFilesChanged();
    FS_CopyString(fs_gamedir, dir, sizeof(fs_gamedir));
    PushNode(dir, nullptr);
    char path[FS_PATH_MAX * 2];
    for (int i = 0; i < PAK_NUMBERED; i++) {
        snprintf(path, sizeof(path), "%s/pak%i.pak", dir, i);
        if (PackFile *pak = FS_LoadPackFile(path))
            PushNode(nullptr, pak);
    }
    PakScan scan{dir, {}};
    char real[SYS_PATH_MAX];
    if (FS_ResolveCase(dir, real, sizeof(real)))
        FS_ScanDir(real, CollectPak, &scan);
    std::sort(scan.names.begin(), scan.names.end(), PakNameBefore);
    for (const std::string &name : scan.names) {
        snprintf(path, sizeof(path), "%s/%s", dir, name.c_str());
        if (PackFile *pak = FS_LoadPackFile(path))
            PushNode(nullptr, pak);
    }
}

SearchPath *FS_FreeSearchPaths(SearchPath *list, SearchPath *stop)
{
    while (list && list != stop) {
        SearchPath *next = list->next;
        if (PackFile *pack = list->pack) {
            for (FileHandle &h : fs_handles)
                if (h.inUse && h.pack == pack)
                    h.pack = nullptr;  // its stream is then closed, not pooled
            FS_FreePackFile(pack);
        }
        FS_DirCacheFree(&list->cache);
        Z_FreeInternal(list);
        list = next;
    }
    return stop;
}

static bool SingleName(const char *name)
{
    return !strstr(name, "..") && !strchr(name, '/') && !strchr(name, '\\') && !strchr(name, ':');
}

// The first candidate folder holding base/pak0.pak is the second data folder, unless it is basedir.
static void DetectCdDir(const char *exeDir)
{
    std::string candidates[4] = {fs_basedir->string, std::string(fs_basedir->string) + "/.."};
    int count = 2;
    if (exeDir && *exeDir) {
        candidates[count++] = std::string(exeDir) + ".";
        candidates[count++] = std::string(exeDir) + "..";
    }
    char absBase[SYS_PATH_MAX], abs[SYS_PATH_MAX], pak[SYS_PATH_MAX + 32];
    if (!Sys_FullPath(fs_basedir->string, absBase, sizeof(absBase)))
        absBase[0] = 0;
    for (int i = 0; i < count; i++) {
        if (!Sys_FullPath(candidates[i].c_str(), abs, sizeof(abs)))
            continue;
        snprintf(pak, sizeof(pak), "%s/%s/pak0.pak", abs, "base");
        if (!FS_IsRegularFile(pak))
            continue;
        if (strcasecmp(abs, absBase) != 0) {
            std::string found = NormalisedPath(abs);
            while (found.size() > 1 && found.back() == '/')
                found.pop_back();  // the folder is joined with "/base"
            Cvar_FullSet("cddir", found.c_str(), CVAR_NOSET);
            Com_Printf("Game data: %s\n", found.c_str());
        }
        return;
    }
}

static void AddHdPack(void)
{
    char hd[FS_PATH_MAX + 8];
    snprintf(hd, sizeof(hd), "%s/hd", fs_program_folder);
    if (!FS_IsDirectory(hd))
        return;
    SearchPath *before = fs_searchpaths;
    FS_AddGameDirectory(hd);
    int paks = 0;
    for (SearchPath *s = fs_searchpaths; s != before; s = s->next) {
        s->hd = true;
        paks += s->pack != nullptr;
    }
    if (paks) {
        char count[16];
        snprintf(count, sizeof(count), "%i", paks);
        Cvar_GetInternal("dv_hdpack", count, CVAR_NOSET);
    }
}

static void AddBaseDirectory(const char *root)
{
    char dir[FS_PATH_MAX];
    snprintf(dir, sizeof(dir), "%s/%s", root, "base");
    FS_AddGameDirectory(dir);
}

static void AddGameOf(const char *game)
{
    char dir[FS_PATH_MAX];
    Cvar_FullSet("gamedir", game, CVAR_SERVERINFO | CVAR_NOSET);
    snprintf(dir, sizeof(dir), "%s/%s", fs_basedir->string, game);
    FS_AddGameDirectory(dir);
}

// Finds folders and registers the folder cvars (first steps of start-up).
static void InitFolders(bool *userHadValue, const char **exeDir)
{
    FS_SetCvarFromArg("-basedir", "basedir");
    FS_SetCvarFromArg("-cddir", "cddir");
    FS_SetCvarFromArg("-game", "game");
    FS_SetCvarFromArg("-user", "user");
    if (Com_DataDirOverride()[0])
        Cvar_FullSet("basedir", NormalisedPath(Com_DataDirOverride()).c_str(), 0);
    Cvar *user = Cvar_FindVar("user");
    *userHadValue = user && user->string[0];

    fs_basedir = Cvar_GetInternal("basedir", ".", CVAR_NOSET);
    Cvar_GetInternal("cddir", "", CVAR_NOSET);
    Cvar *game = Cvar_GetInternal("game", "", CVAR_SERVERINFO | CVAR_LATCH);
    // A local path: not serverinfo, which every status reply and server browser would show.
    Cvar_GetInternal("user", "./user", CVAR_NOSET);
    fs_createpak = Cvar_GetInternal("fs_createpak", "0", 0);
    if (!strcasecmp(game->string, "base"))
        Cvar_FullSet("game", "", CVAR_SERVERINFO | CVAR_LATCH);

    *exeDir = Sys_ExeDirectory();
    fs_program_folder[0] = fs_program_base[0] = 0;
    if (*exeDir && **exeDir) {
        snprintf(fs_program_base, sizeof(fs_program_base), "%s%s", *exeDir, "base");
        char folder[FS_PATH_MAX];
        snprintf(folder, sizeof(folder), "%s%s", *exeDir, "dravik");
        if (FS_IsDirectory(folder)) {
            FS_CopyString(fs_program_folder, folder, sizeof(fs_program_folder));
            if (!*userHadValue)
                Cvar_FullSet("user", "dravik/user", CVAR_NOSET);
        }
    }
}

void FS_InitFilesystem(void)
{
    Sys_SetFOpenWriteHook(FS_DirCacheNoteWrite);
    Sys_SetDiskChangeHook(FS_WatchNoteOwnChange);
    Sys_SetFOpenFolderResolver(FS_ResolveCase);
    Cmd_AddCommand("path", FS_Path_f);
    Cmd_AddCommand("link", FS_Link_f);
    Cmd_AddCommand("dir", FS_Dir_f);
    Cvar_SetGamedirHandler(FS_SetGamedir);
    Cmd_SetFileLoader(FS_LoadFileEx, FS_FreeFile);

    bool userHadValue;
    const char *exeDir;
    InitFolders(&userHadValue, &exeDir);

    Cvar *cddir = Cvar_FindVar("cddir");
    if (!cddir->string[0])
        DetectCdDir(exeDir);
    if (cddir->string[0])
        AddBaseDirectory(cddir->string);
    AddBaseDirectory(fs_basedir->string);
    if (fs_program_folder[0])
        FS_AddGameDirectory(fs_program_folder);
    fs_hdtextures = Cvar_GetInternal("dv_hdtextures", "1", CVAR_ARCHIVE);
    if (fs_program_folder[0])
        AddHdPack();
    fs_base_marker = fs_searchpaths;

    const char *game = Cvar_VariableString("game");
    if (game[0]) {
        if (!SingleName(game))
            Com_Printf("%s", GAMEDIR_REFUSED);
        else
            AddGameOf(game);
    }
    if (!fs_program_folder[0] || userHadValue)
        FS_CopyString(fs_userdir, Cvar_VariableString("user"), sizeof(fs_userdir));
    else
        FS_CopyString(fs_userdir, (std::string(fs_program_folder) + "/user").c_str(), sizeof(fs_userdir));
    FS_AddGameDirectory(fs_userdir);
}

void FS_SetGamedir(const char *name)
{
    if (!name)
        name = "";
    if (!SingleName(name)) {
        Com_Printf("%s", GAMEDIR_REFUSED);
        return;
    }
    if (fs_switching || !fs_basedir)
        return;  // our own reset of the cvar game, or no file system yet
    fs_switching = true;
    fs_searchpaths = FS_FreeSearchPaths(fs_searchpaths, fs_base_marker);
    Cvar *dedicated = Cvar_FindVar("dedicated");
    if (dedicated && dedicated->value == 0)
        Cbuf_AddText("vid_restart\nsnd_restart\n");
    if (name[0] && strcasecmp(name, "base") != 0) {
        AddGameOf(name);
    } else {
        Cvar_FullSet("gamedir", "", CVAR_SERVERINFO | CVAR_NOSET);
        Cvar_FullSet("game", "", CVAR_SERVERINFO | CVAR_LATCH);
    }
    // Configs and saves stay on top, as at start-up.
    if (fs_userdir[0])
        FS_AddGameDirectory(fs_userdir);
    fs_gamedir[0] = 0;
    for (SearchPath *s = fs_searchpaths; s; s = s->next)
        if (!s->pack) {
            FS_CopyString(fs_gamedir, s->directory, sizeof(fs_gamedir));
            break;
        }
    fs_switching = false;
    FS_ExecGameConfig();
}

static bool SameGame(const char *a, const char *b)
{
    auto base = [](const char *n) { return !*n || strcasecmp(n, "base") == 0; };
    return (base(a) && base(b)) || strcasecmp(a, b) == 0;
}

bool FS_ServersGame(void)
{
    return !SameGame(Cvar_VariableString("game"), Cvar_UserGameName());
}

// The autoexec.cfg of the game folder a server named, read from that folder itself: "exec" would
// find the user folder's first, the player's own, which must not run as the server's text.
static void QueueServersFolderConfig(void)
{
    if (!fs_basedir)
        return;  // no file system (shut down, or a client part run on its own): no folder to read
    const char *gamedir = Cvar_VariableString("gamedir");
    std::string folder = *gamedir ? gamedir : "base";
    std::string shown = folder + "/autoexec.cfg";
    int64_t size = 0;
    FILE *f = FS_OpenReadIn((std::string(fs_basedir->string) + "/" + folder).c_str(), "autoexec.cfg", &size);
    if (!f)
        return;
    // Run as "exec" runs a script from the server's text: up to a script's bound, its lines spread
    // over passes by the server's share of each.
    if (!Cmd_ScriptSizeFits(shown.c_str(), (long long)size)) {
        fclose(f);
        return;
    }
    std::string text((size_t)size, '\0');
    text.resize(fread(text.data(), 1, text.size(), f));
    fclose(f);
    text.resize(strnlen(text.c_str(), text.size()));
    if (text.empty() || text.back() != '\n')
        text += '\n';  // the last line must not run into the text queued after it
    Com_Printf("execing %s\n", shown.c_str());
    Cbuf_AddScriptText(text.c_str());
}

void FS_ExecGameConfig(void)
{
    if (FS_ServersGame())
        Cbuf_AddAsServerText(QueueServersFolderConfig);
    else
        Com_ExecAutoexec();
}

const char *FS_NextPath(const char *previous)
{
    bool take = !previous;
    for (SearchPath *s = fs_searchpaths; s; s = s->next) {
        if (s->pack)
            continue;
        if (take)
            return s->directory;
        if (s->directory == previous)
            take = true;
    }
    if (previous == fs_program_base)
        return nullptr;
    return fs_program_base[0] ? fs_program_base : nullptr;
}

// Inside the folder, by real paths: links and ".." cannot lead around the test.
static bool LiesInside(const char *real, const char *folder)
{
    char realFolder[PATH_MAX];
    if (!folder[0] || !realpath(folder, realFolder))
        return false;  // a folder that does not exist holds nothing
    size_t n = strlen(realFolder);
    if (n == 1 && realFolder[0] == '/')
        return true;
    return !strncmp(real, realFolder, n) && (real[n] == '/' || real[n] == 0);
}

bool FS_ModulePath(const char *path, char *real, int size)
{
    char resolved[PATH_MAX];
    struct stat st;
    if (!path || !realpath(path, resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Downloads and everything the engine writes land in the user folder: code from there
    // would run whatever a server or another player put in place.
    if (LiesInside(resolved, fs_userdir)) {
        Com_Printf("%s: not loaded, modules never come from the user folder\n", resolved);
        return false;
    }
    if ((int)strlen(resolved) >= size)
        return false;
    FS_CopyString(real, resolved, size);
    return true;
}

const char *FS_ExeDirIfNull(const char *path)
{
    return path ? nullptr : Sys_ExeDirectory();
}

void FS_Shutdown(void)
{
    for (int i = 1; i <= FS_MAX_HANDLES; i++)
        FS_CloseFile(i);
    fs_searchpaths = FS_FreeSearchPaths(fs_searchpaths, nullptr);
    FS_WatchStop();
    fs_base_marker = nullptr;
    FS_ClearLinks();
    FS_ClearPakList();
    fs_gamedir[0] = fs_userdir[0] = 0;
    fs_basedir = fs_createpak = fs_hdtextures = nullptr;  // the cvars may go before a restart
    Cvar_SetGamedirHandler(nullptr);
}

void FS_Path_f(void)
{
    Com_Printf("Current search path:\n");
    for (SearchPath *s = fs_searchpaths; s; s = s->next) {
        if (s == fs_base_marker)
            Com_Printf("----------\n");
        if (s->pack)
            Com_Printf("%s\n", s->pack->path);  // a blank line told nothing about the archive
        else
            Com_Printf("%s\n", s->directory);
    }
    Com_Printf("\nLinks:\n");
    for (FsLink *l = fs_links; l; l = l->next)
        Com_Printf("%s : %s\n", l->from, l->to);
}
