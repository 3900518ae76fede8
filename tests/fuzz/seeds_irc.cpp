// Seeds for fuzz_irc: the kinds of line and dialogue the chat server sends.
#include "fuzz/seeds.h"

DV_FUZZ_SEEDS(irc)
{
    return std::vector<std::string>{
        "PING :12345",
        ":irc.test 001 Tester :Welcome",
        ":irc.test 322 Tester #room 5 :topic text",
        ":irc.test 353 Tester = #room :@op +voice plain @+both",
        ":nick!user@host PRIVMSG #room :\x01" "ACTION waves\x01",
        ":nick!user@host MODE #room +ov-l a b",
        "CMD a b c d e f g h i j k l m n o p q r s t",
        "ERROR :Closing link",
        // multi-line dialogues for the running client (online in #room)
        ":bob!b@h NICK robert\r\n:robert!b@h PART #room\r\n:Fuzzer!f@h NICK F2",
        ":boss!b@h MODE #room +vo-l+k bob amy key\r\n:boss!b@h KICK #room Fuzzer :out",
        ":irc 321 F\r\n:irc 322 F #a 1 :x\r\n:irc 322 F * 1 :y\r\n:irc 323 F :end",
        ":irc 353 F = #other :@a +b c\r\n:irc 366 F #other :end\r\n:irc 332 F #room :topic",
    };
}
