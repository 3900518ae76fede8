// Pak archives of the "-base" directories: the search list and file lookups by name.
#include "tools/dvlight/dvlight.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static void AppendPath(char *list, size_t capacity, const char *path)
{
    if (capacity == 0)
        return;
    size_t len = strlen(list);
    if (len && len + 1 < capacity) {
        list[len++] = ';';
        list[len] = 0;
    }
    size_t room = capacity - 1 - len;
    size_t n = std::min(room, strlen(path));
    memcpy(list + len, path, n);
    list[len + n] = 0;
}

static bool EndsWithPak(const char *name)
{
    size_t n = strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".pak") == 0;
}

// pak0.pak to pak9.pak, exactly: the names the numbered step opens (another case is an ordinary archive).
static bool NumberedPak(const char *name)
{
    return strncmp(name, "pak", 3) == 0 && name[3] >= '0' && name[3] <= '9' && strcmp(name + 4, ".pak") == 0;
}

// Opens an archive for reading without blocking; anything but a regular file is refused (a FIFO would
// hang the tool), with a line when asked.
static FILE *OpenArchive(const char *path, bool report)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (report)
            LT_Error("%s: not a regular file\n", path);
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

static bool Usable(const std::string &path)
{
    FILE *f = OpenArchive(path.c_str(), true);
    if (!f)
        return false;
    fclose(f);
    return true;
}

void LT_AddBaseDir(const char *dir, char *list, size_t capacity)
{
    if (capacity)
        list[0] = 0;
    for (int n = 0; n <= 9; n++) {
        char path[1024];
        if (snprintf(path, sizeof(path), "%s/pak%d.pak", dir, n) < (int)sizeof(path) && Usable(path))
            AppendPath(list, capacity, path);
    }
    // The listing is cut in the order the directory gives, then sorted.
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (struct dirent *e = readdir(d)) {
            if (names.size() >= (size_t)LT_MAX_LISTED_PAKS)
                break;
            if (strlen(e->d_name) <= (size_t)LT_MAX_PAK_NAME && EndsWithPak(e->d_name))
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        if (NumberedPak(name.c_str()))
            continue;
        std::string path = std::string(dir) + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            LT_Error("%s: not a regular file\n", path.c_str());
            continue;
        }
        AppendPath(list, capacity, path.c_str());
    }
}

void LT_AppendSearch(std::string &searchlist, const char *list)
{
    if (!*list)
        return;
    if (!searchlist.empty())
        searchlist += ';';
    searchlist += list;
    if (searchlist.size() > (size_t)LT_SEARCH_LIST_SIZE - 1)
        searchlist.resize(LT_SEARCH_LIST_SIZE - 1);
}

static uint32_t LE32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Where an entry lies: the newest archive's entry wins, and only it is read.
struct PakEntry {
    std::string pak;
    uint64_t pos = 0, len = 0;
    bool any = false;
};

// Looks the name up in one archive; the last matching entry replaces anything found before.
static void SearchPak(const char *path, const char *name, PakEntry *found)
{
    FILE *f = OpenArchive(path, false);
    if (!f)
        return;
    uint8_t header[12];
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size < 12 || fseek(f, 0, SEEK_SET) != 0 || fread(header, 1, 12, f) != 12 || memcmp(header, "PACK", 4) != 0) {
        fclose(f);
        return;
    }
    uint64_t dirofs = LE32(header + 4), dirlen = LE32(header + 8);
    if (dirofs + dirlen > (uint64_t)size) {  // a directory past the end is refused before any allocation
        fclose(f);
        return;
    }
    uint8_t *dir = (uint8_t *)LT_Calloc(dirlen ? dirlen : 1);
    if (fseek(f, (long)dirofs, SEEK_SET) != 0 || fread(dir, 1, dirlen, f) != dirlen) {
        free(dir);
        fclose(f);
        return;
    }
    for (uint64_t at = 0; at + LT_PAK_ENTRY_SIZE <= dirlen; at += LT_PAK_ENTRY_SIZE) {
        const uint8_t *e = dir + at;
        char entry[LT_PAK_NAME_SIZE + 1];
        memcpy(entry, e, LT_PAK_NAME_SIZE);
        entry[LT_PAK_NAME_SIZE] = 0;
        if (strcasecmp(entry, name) != 0)
            continue;
        uint64_t pos = LE32(e + 56), len = LE32(e + 60);
        if (pos + len > (uint64_t)size)
            continue;  // an entry past the end of the archive is ignored
        found->pak = path;
        found->pos = pos;
        found->len = len;
        found->any = true;
    }
    free(dir);
    fclose(f);
}

int LT_ReadFile(const char *searchlist, const char *name, uint8_t **out, size_t *outlen, uint64_t max)
{
    if (strlen(name) > (size_t)LT_PAK_NAME_SIZE)
        return 0;
    char work[LT_SEARCH_WORK_SIZE];
    snprintf(work, sizeof(work), "%s", searchlist);
    PakEntry found;
    for (char *p = work; *p;) {
        char *end = strchr(p, ';');
        if (end)
            *end = 0;
        if (*p)
            SearchPak(p, name, &found);
        if (!end)
            break;
        p = end + 1;
    }
    if (!found.any)
        return 0;
    if (found.len > max) {
        LT_Error("%s in %s: %llu bytes, more than the %llu it may have; not read\n", name, found.pak.c_str(),
                 (unsigned long long)found.len, (unsigned long long)max);
        return -1;
    }
    FILE *f = OpenArchive(found.pak.c_str(), false);
    if (!f)
        return 0;
    uint8_t *data = (uint8_t *)LT_Calloc(found.len ? found.len : 1);
    bool read = !found.len || (fseek(f, (long)found.pos, SEEK_SET) == 0 && fread(data, 1, found.len, f) == found.len);
    fclose(f);
    if (!read) {
        free(data);
        return 0;
    }
    *out = data;
    *outlen = found.len;
    return 1;
}
