// Disc images for the game-data import: a whole image, or a cabinet pair the target wraps into a
// well-formed image so that the cabinet's reader is reached at once. The first byte chooses:
// bit 0 the wrapped form, bit 1 list mode.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "builders/iso_builder.h"
#include "client/platform/import.h"
#include "core/common.h"

static int Quiet(const char *) { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string base = "/tmp/dv-fuzz-import-" + std::to_string(getpid());
    static bool once = [] {
        Com_SetPrintHook(Quiet);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    std::string rest((const char *)data + 1, size - 1);
    std::string image = rest;
    if (mode & 1) {
        if (rest.size() < 2)
            return 0;
        size_t headerLength = (uint8_t)rest[0] | (size_t)(uint8_t)rest[1] << 8;
        rest.erase(0, 2);
        headerLength = std::min(headerLength, rest.size());
        image = IsoBuilder().Add("SETUP/DATA1.HDR", rest.substr(0, headerLength)).Add("SETUP/DATA1.CAB", rest.substr(headerLength)).Build();
    }
    std::string path = base + ".iso", folder = base + "-game";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
    char error[1024];
    Import_SetListMode((mode & 2) != 0);
    int n = Import_UnpackImage(path.c_str(), folder.c_str(), error, sizeof(error));
    Import_SetListMode(false);
    if (n == 0 || n < -1)
        __builtin_trap();  // a count above 0, or -1 with an error
    std::error_code ec;
    // Whatever was written stays inside the game folder.
    if (std::filesystem::exists(folder, ec))
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
            std::string p = entry.path().lexically_normal().string();
            if (p.rfind(folder + "/base", 0) != 0)
                __builtin_trap();
        }
    std::filesystem::remove_all(folder, ec);
    unlink(path.c_str());
    return 0;
}
