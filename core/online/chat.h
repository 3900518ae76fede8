// Lobby chat: an IRC client driven by the gsc_* commands, and the chat stores the menus show.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ChatUser {
    char nick[64];
    int32_t op;
    int32_t voice;
};

// Growable list of users, searched without regard to case. Channels hold thousands of users
// and floods of joins and parts: lookups go through an index of lower-cased nicks.
struct ChatUserList {
    ChatUser *users = nullptr;
    int count = 0;
    int capacity = 0;
    std::unordered_map<std::string, int> index;  // lower-cased nick -> position
};

static const int CHAT_MAX_PARAMS = 16;
static const int CHAT_LINE_SIZE = 8192;

// One received IRC line, split up.
struct ChatLine {
    char prefixNick[64];   // prefix up to its first '!'
    int fromUser;          // the prefix held a '!'
    char command[32];
    char raw[1024];        // the text after the command
    int paramCount;
    const char *params[CHAT_MAX_PARAMS];  // point into text
    char text[CHAT_LINE_SIZE];
};

// Connection states.
enum ChatState {
    CHAT_IDLE = 0,
    CHAT_CONNECTING = 1,
    CHAT_REGISTERING = 2,
    CHAT_ONLINE = 3,
    CHAT_REGISTER_ERROR = 4,
    CHAT_ENDED = 5,
};

void GSC_Init(void);
void GSC_Frame(void);
void GSC_Shutdown(void);
void GSC_ParseNames(ChatUserList *list, const char *text);
const char *GSC_Param(const ChatLine *line, int n);
// Splits one line; false for an empty one.
bool GSC_ParseLine(const char *text, ChatLine *out);
void GSC_FreeUsers(ChatUserList *list);

// Dravik-ded keeps the chat stores untouched.
void GSC_SetDedicated(bool dedicated);
// Tests drive the client's clock; null restores the engine clock.
void GSC_SetClock(int (*millis)(void));
int GSC_State(void);
const char *GSC_Nick(void);
// The current channel without '#', "" when in none.
const char *GSC_Channel(void);
const ChatUserList *GSC_ChannelUsers(void);

// Chat stores (filled by the client, read by the menus).
void M_ChatAddLine(const char *text);
void M_ChatAddPrivateLine(const char *text);
const char *M_ChatPrivateTarget(void);
void M_ChatSetPrivateTarget(const char *nick);
void M_ChatAddRoom(const char *channel);
void M_ChatAddUser(const char *entry);
void M_ChatClearRooms(void);
void M_ChatClearUsers(void);
void M_ChatClearAll(void);
void M_ChatClearPrivate(void);  // a private chat page starts afresh
// The stores record only while open() returns nonzero; null records always.
void M_ChatSetGate(int (*open)(void));
// Newest first.
const std::vector<std::string> &M_ChatLog(void);
const std::vector<std::string> &M_ChatPrivateLog(void);
// Sorted.
const std::vector<std::string> &M_ChatRooms(void);
const std::vector<std::string> &M_ChatUsers(void);
