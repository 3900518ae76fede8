// The program, home and portable folders, and standard output moved into the home folder.
#include "core/platform/sys.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/common.h"

static const char *const CONFIG_FOLDER_DEFAULT = "DRAVIK";
static const char *const OLD_CONFIG_FOLDER = "Corvane";  // an older port's folder, migrated once

int sys_portableMode;

static char exe_dir[SYS_PATH_MAX];
static bool exe_dir_known;
static char home_dir[SYS_HOME_MAX];
static char portable_dir[SYS_PATH_MAX];
static char config_folder[SYS_HOME_MAX] = "DRAVIK";
static bool config_from_command_line;
static bool migration_done;

void Sys_SetConfigFolder(const char *name, bool from_command_line)
{
    snprintf(config_folder, sizeof(config_folder), "%s", name);
    config_from_command_line = from_command_line;
}

const char *Sys_ConfigFolder(void) { return config_folder; }

void Sys_ResetFolders(void)
{
    exe_dir_known = false;
    migration_done = false;
    home_dir[0] = portable_dir[0] = 0;
}

void Sys_ExePath(char *out)
{
    ssize_t n = readlink("/proc/self/exe", out, SYS_PATH_MAX);
    if (n <= 0 || n >= SYS_PATH_MAX)
        n = 0;  // unknown, or cut by the buffer
    out[n] = 0;
}

bool Sys_CurrentDirectory(char *out, int size)
{
    if (size < 2 || !getcwd(out, size - 1))
        return false;
    strcat(out, "/");
    return true;
}

const char *Sys_ExeDirectory(void)
{
    if (exe_dir_known)
        return exe_dir;
    exe_dir_known = true;
    Sys_ExePath(exe_dir);
    if (char *slash = strrchr(exe_dir, '/')) {
        slash[1] = 0;
        return exe_dir;
    }
    if (!Sys_CurrentDirectory(exe_dir, sizeof(exe_dir)))
        strcpy(exe_dir, "./");
    Com_Printf("Couldn't determine executable path. Using %s instead.\n", exe_dir);
    return exe_dir;
}

// Where the home folder lives: $XDG_DATA_HOME, else ~/.local/share. Empty when unknown.
static std::string DataHome(void)
{
    const char *xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')  // relative values are to be ignored
        return xdg;
    const char *home = getenv("HOME");
    if (!home || !home[0])
        return "";
    return std::string(home) + "/.local/share";
}

// Creates the folder and any missing parents; the data home may not exist on a new account.
static void CreatePath(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/')
            Sys_CreateDir(path.substr(0, i).c_str());
}

// Once per run: carry the older port's settings and saves over when ours do not exist yet.
static void MigrateOldFolder(const std::string &data)
{
    if (migration_done)
        return;
    migration_done = true;
    if (config_from_command_line || strcmp(config_folder, CONFIG_FOLDER_DEFAULT) != 0)
        return;
    std::string ours = data + "/" + CONFIG_FOLDER_DEFAULT;
    std::string old = data + "/" + OLD_CONFIG_FOLDER;
    if (Sys_DirExists(ours.c_str()) || !Sys_DirExists(old.c_str()))
        return;
    std::string temp = ours + ".migrating";
    if (!Sys_CopyTree(old.c_str(), temp.c_str(), 0) || Sys_RenameFile(temp.c_str(), ours.c_str()) != 0)
        return;
    Com_Printf("Home folder: copied the settings and saves of %s/%s to %s/%s (the old folder is kept)\n",
               data.c_str(), OLD_CONFIG_FOLDER, data.c_str(), CONFIG_FOLDER_DEFAULT);
}

const char *Sys_UserDirectory(void)
{
    std::string data = DataHome();
    if (data.empty())
        return nullptr;
    MigrateOldFolder(data);
    int n = snprintf(home_dir, sizeof(home_dir), "%s/%s/", data.c_str(), config_folder);
    if (n <= 0 || n >= (int)sizeof(home_dir))
        return nullptr;  // a cut path would name another folder
    if (!Sys_DirExists(home_dir))
        CreatePath(std::string(home_dir, n - 1));
    return home_dir;
}

const char *Sys_PortableUserDirectory(void)
{
    const char *exe = Sys_ExeDirectory();
    char probe[SYS_PATH_MAX];
    snprintf(probe, sizeof(probe), "%sdravik", exe);
    if (Sys_DirExists(probe)) {
        snprintf(portable_dir, sizeof(portable_dir), "%sdravik/user/", exe);
        snprintf(probe, sizeof(probe), "%sdravik/user", exe);
        Sys_CreateDir(probe);
        return portable_dir;
    }
    snprintf(probe, sizeof(probe), "%suser", exe);
    if (Sys_DirExists(probe)) {
        snprintf(portable_dir, sizeof(portable_dir), "%suser/", exe);
        return portable_dir;
    }
    snprintf(portable_dir, sizeof(portable_dir), "%s", exe);
    return portable_dir;
}

static void Reopen(FILE *stream, const char *home, const char *name)
{
    std::string path = home;
    if (path.back() != '/')
        path += '/';
    path += name;
    // A failed reopen closes the stream: try the file first, so output that cannot go
    // there stays where it was rather than being lost.
    FILE *probe = fopen(path.c_str(), "w");
    if (!probe)
        return;
    fclose(probe);
    if (freopen(path.c_str(), "w", stream))
        setvbuf(stream, nullptr, _IONBF, 0);
}

void Sys_OpenLogFiles(void)
{
    const char *home = sys_portableMode ? Sys_PortableUserDirectory() : Sys_UserDirectory();
    if (!home || !home[0])
        return;
    Reopen(stdout, home, "stdout.txt");
    Reopen(stderr, home, "stderr.txt");
}

// Scaling on high-density screens is the video layer's business here.
void Sys_EnableDpiAwareness(void)
{
}
