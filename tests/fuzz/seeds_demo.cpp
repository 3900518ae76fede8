// Seeds of fuzz_demo: a demo's server data and a few messages ending in the end mark, one that
// stops without it, one cut inside a block and one with a block past the longest.
#include <string>

#include "core/net/msg.h"
#include "fuzz/seeds.h"

namespace {

std::string Block(const std::string &body)
{
    int32_t n = (int32_t)body.size();
    return std::string((const char *)&n, 4) + body;
}

std::string Word(int32_t n) { return std::string((const char *)&n, 4); }

std::string ServerData()
{
    static byte data[256];
    SizeBuf b;
    SZ_Init(&b, data, sizeof(data));
    MSG_WriteByte(&b, 14);
    MSG_WriteLong(&b, 33);
    MSG_WriteLong(&b, 7);
    MSG_WriteByte(&b, 1);
    MSG_WriteByte(&b, 0);
    MSG_WriteString(&b, "");
    MSG_WriteShort(&b, 0);
    MSG_WriteString(&b, "Demo Level");
    return std::string((const char *)data, b.cursize);
}

}  // namespace

DV_FUZZ_SEEDS(demo)
{
    std::string start = Block(ServerData());
    std::string nops = Block(std::string(40, '\x07'));
    return {start + nops + nops + Word(-1), start + nops, start + Word(100) + std::string(30, '\x07'),
            start + Word(16385) + std::string(16385, '\x07') + Word(-1)};
}
