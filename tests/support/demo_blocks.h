// The blocks of a demo file for the demo tests and fuzz seeds: a length word and the message,
// the end mark, and the server data message a demo starts with.
#pragma once
#include <cstdint>
#include <string>

#include "core/net/msg.h"

namespace demo {

inline std::string Length(int32_t n) { return std::string((const char *)&n, 4); }
inline std::string Block(const std::string &body) { return Length((int32_t)body.size()) + body; }

inline std::string ServerDataBody()
{
    byte data[256];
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

}  // namespace demo
