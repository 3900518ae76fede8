// Writes protocol-34 server messages for tests: the commands, entity headers and deltas, and
// player-state deltas, field by field as the client reads them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Msg34 {
    std::vector<uint8_t> data;

    Msg34 &b(int v);
    Msg34 &s(int v);
    Msg34 &l(int v);
    Msg34 &str(const std::string &v);
    Msg34 &raw(const std::vector<uint8_t> &bytes);

    // Entity header: the bits in as many bytes as they need, then the number.
    Msg34 &entityBits(uint32_t bits, int number);
    Msg34 &serverData(int protocol, int servercount, const std::string &gamedir, int playernum,
                      const std::string &level);
    Msg34 &configString(int index, const std::string &text);
    Msg34 &stuffText(const std::string &text);
    Msg34 &download(int size, int percent, const std::vector<uint8_t> &chunk = {});
    // A frame header through its area bytes; suppress false leaves out the suppress count.
    Msg34 &frameHeader(int number, int delta, bool suppress = true, int areaBytes = 0);
    // An empty player-state delta after svc_playerinfo, and an empty entity list.
    Msg34 &emptyPlayerState();
    Msg34 &emptyEntities();
};
