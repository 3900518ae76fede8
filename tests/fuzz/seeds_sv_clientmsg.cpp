// Seeds for fuzz_sv_clientmsg: moves with good checksums after losses, text commands of the
// sign-on chain, a userinfo change and bad command bytes.
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "support/scripted_client.h"

// Each seed is a state byte, a dropped byte and a payload of client commands joined end to end.
// Move makes the binary move commands and Text the string ones, so one message can hold both.
static std::string Message(int state, int dropped, const std::string &payload)
{
    return std::string(1, (char)state) + std::string(1, (char)dropped) + payload;
}

static std::string Move(int sequence, int lastFrame)
{
    UserCmd cmds[3]{};
    // Varies the fields with i so the three commands differ: for i = 2, msec is 52, forwardMove
    // 200, the angle 0x2460 and lean 1.
    for (int i = 0; i < 3; i++) {
        cmds[i].msec = (uint8_t)(50 + i);
        cmds[i].forwardMove = (int16_t)(100 * i);
        cmds[i].angles[1] = (int16_t)(0x1230 * i);
        cmds[i].lean = (int8_t)(i - 1);
        cmds[i].buttons = (uint8_t)i;
    }
    std::vector<uint8_t> m = ScriptedMoveMessage(cmds, lastFrame, sequence);
    return std::string(m.begin(), m.end());
}

// Keeping \x04 in its own literal stops the escape from swallowing a following hex letter, such as
// the b of "begin".
static std::string Text(const std::string &s) { return "\x04" + s + std::string(1, '\0'); }

// In the last seed, 22 counts the 0x03 byte and 21 text characters; the ending zero is added
// separately.
DV_FUZZ_SEEDS(sv_clientmsg)
{
    return {
        Message(0x01, 0, Move(0, 3)),
        Message(0x31, 2, Move(3, 7) + Text("say hi")),
        Message(0x35, 5, Move(3, -1)),
        Message(0x00, 0, Text("new") + Text("configstrings 5 0") + Text("marrowstrings 5 0") + Text("baselines 5 0")),
        Message(0x00, 0, Text("sv_precache 5") + Text("begin 5") + Text("info") + Text("nextserver 5")),
        Message(0x01, 0, Text("download maps/x.bsp 10") + Text("nextdl") + Text("disconnect")),
        Message(0x01, 0, std::string("\x03\\name\\x\\rate\\50\\msg\\2", 22) + std::string(1, '\0') + "\x01\x09"),
    };
}
