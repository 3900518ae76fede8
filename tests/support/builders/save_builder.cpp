// Savegame writer for the menu tests: the comment and thumbnail chunks, the map command, and the
// chunks that mark which modules made the save.
#include "builders/save_builder.h"

#include <cstring>

#include "core/checksum.h"
#include "server/sv_save.h"

namespace savefile {

static void PutWord(std::string &out, uint32_t v)
{
    // Shifting writes the low byte first whatever the host's byte order: 0x01020304 gives 04 03 02
    // 01.
    for (int i = 0; i < 4; i++)
        out.push_back((char)(v >> (8 * i)));
}

// The size and the checksum cover the data alone, not the id or the closing marker.
static void Chunk(std::string &out, uint32_t id, const std::string &data)
{
    PutWord(out, id);
    PutWord(out, (uint32_t)data.size());
    PutWord(out, Com_Md4Checksum(data.data(), data.size()));
    out += data;
    PutWord(out, SG_CHUNK_MARKER);
}

static std::string Pixels(uint32_t rgba)
{
    std::string out;
    out.reserve(SG_THUMBNAIL_SIZE);
    for (int i = 0; i < SG_THUMBNAIL_SIZE / 4; i++)
        PutWord(out, rgba);
    return out;
}

std::string Save::Build() const
{
    std::string out;
    // The field starts as all zeros at full size, so a short comment is padded and a long one, cut
    // to one byte less, still ends in a zero.
    std::string text(SG_COMMENT_SIZE, '\0');
    memcpy(&text[0], comment.data(), comment.size() < SG_COMMENT_SIZE ? comment.size() : SG_COMMENT_SIZE - 1);
    Chunk(out, SG_Id("COMM"), text);
    Chunk(out, SG_Id("SHOT"), Pixels(thumbnail));
    // "sample" is 6 characters, so the padding brings the chunk to exactly SG_MAPCMD_SIZE bytes.
    Chunk(out, SG_Id("MPCM"), std::string("sample") + std::string(SG_MAPCMD_SIZE - 6, '\0'));
    switch (mode) {
    case Mode::A:
    case Mode::B:
        // The length 12 takes in the zero after the 11 letters; the value below gets its zero
        // appended instead.
        Chunk(out, SG_Id("CVAR"), std::string("dv_savegame", 12));
        Chunk(out, SG_Id("VALU"), std::string(mode == Mode::A ? "DRAVIK 1 A" : "DRAVIK 1 B") + '\0');
        break;
    case Mode::Original:
        Chunk(out, SG_Id("FTSZ"), std::string(4, '\0'));
        break;
    case Mode::None:
        break;
    }
    Chunk(out, SG_Id("FRAM"), std::string(4, '\0'));
    return out;
}

std::string LevelShot(uint32_t rgba) { return Pixels(rgba); }

}  // namespace savefile
