// Writes the sample game folder: base/pak0.pak with generated maps, textures, console font and
// pictures, sounds and music, string packages, default.cfg and the deathmatch map list.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tools/writers/pak_builder.h"
#include "sample.h"
#include "sample_pak.h"

// The text as one word of a shell's command line.
static std::string ShellWord(const std::string &text)
{
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./+-=:,@") ==
                             std::string::npos)
        return text;
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

static const char USAGE[] =
    "usage: dvsample [--force | --replace-older] <folder>\n"
    "  writes <folder>/base/pak0.pak, the sample game data;\n"
    "  --force also writes over a pak0.pak that dvsample cannot prove it wrote, keeping it as\n"
    "  pak0.pak.earlier (or .earlier-2, ...);\n"
    "  --replace-older does so only for the pak0.pak an earlier dvsample wrote, before its mark\n"
    "  held a digest (scripts/run.sh asks for it in the folder it keeps)\n";

int main(int argc, char **argv)
{
    // Help asked for is answered, not refused.
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(USAGE, stdout);
        return 0;
    }
    // A switch is no folder name ("-x" would become a folder); "./-x" still names one.
    bool force = argc == 3 && !strcmp(argv[1], "--force");
    bool older = argc == 3 && !strcmp(argv[1], "--replace-older");
    const char *folder = argv[argc - 1];
    if (argc != 2 + (force || older) || folder[0] == '-') {
        fputs(USAGE, stderr);
        return 2;
    }
    sample::Files files;
    sample::AddMaps(files);
    sample::AddArt(files);
    sample::AddHudPictures(files);
    sample::AddSounds(files);
    sample::AddTexts(files);
    sample::AddFonts(files);
    sample::AddMenus(files);
    sample::AddEffects(files);
    sample::AddOwnerMark(files);

    std::filesystem::path base = std::filesystem::path(folder) / "base";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) {
        fprintf(stderr, "dvsample: cannot create %s: %s\n", base.c_str(), ec.message().c_str());
        return 1;
    }
    // Pointed at a person's game folder, the game's own main archive stays theirs.
    std::string path = (base / "pak0.pak").string(), why;
    sample::PakFate fate = sample::JudgePak(path, older || force ? &files : nullptr, why);
    if (fate == sample::PakFate::Folder) {
        fprintf(stderr,
                "dvsample: %s is left as it is: %s, which dvsample neither replaces nor moves (rename or remove it, "
                "and run dvsample again)\n",
                path.c_str(), why.c_str());
        return 1;
    }
    // What dvsample cannot prove it wrote is kept under a name of its own before it is replaced;
    // where that cannot be done, no --force is offered (it would fail).
    std::string kept, keptWhy;
    if (fate != sample::PakFate::Replace && !sample::CanKeepAside(path, keptWhy)) {
        fprintf(stderr,
                "dvsample: %s is left as it is: %s, and it cannot be kept under another name here (%s): move it "
                "away, and run dvsample again\n",
                path.c_str(), why.c_str(), keptWhy.c_str());
        return 1;
    }
    if (fate == sample::PakFate::Keep && !force) {
        // The command as this one was run: it works from where this one was started.
        fprintf(stderr,
                "dvsample: %s is left as it is: %s (%s --force %s keeps it as pak0.pak.earlier, or the next free "
                "name, and writes the sample)\n",
                path.c_str(), why.c_str(), ShellWord(argv[0]).c_str(), ShellWord(folder).c_str());
        return 1;
    }
    if (fate != sample::PakFate::Replace) {
        if (!sample::KeepAside(path, kept, keptWhy)) {
            fprintf(stderr, "dvsample: %s is left as it is: it cannot be kept under another name: %s\n", path.c_str(),
                    keptWhy.c_str());
            return 1;
        }
        if (fate == sample::PakFate::Earlier)
            printf("dvsample: %s was written by an earlier dvsample, whose mark proves nothing of its bytes: it is "
                   "kept as %s\n",
                   path.c_str(), kept.c_str());
        else
            printf("dvsample: %s is kept as %s: %s\n", path.c_str(), kept.c_str(), why.c_str());
    }
    PakBuilder pak;
    for (const auto &[name, data] : files)
        pak.Add(name, data);
    std::string bytes = pak.Build();
    if (!sample::SealPak(bytes)) {
        fprintf(stderr, "dvsample: cannot mark %s as dvsample's own\n", path.c_str());
        return 1;
    }
    if (!sample::WriteReplacing(path, bytes, why)) {
        fprintf(stderr, "dvsample: cannot write %s: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    std::string maps;
    for (int i = 0; i < sample::MAP_COUNT; i++)
        maps += std::string(i ? ", " : "") + sample::MAP_NAMES[i];
    printf("wrote %s (%zu files; levels %s)\n", path.c_str(), files.size(), maps.c_str());
    return 0;
}
