// Lobby chat client: one IRC connection, its channel and request state, and the gsc_* commands.
#include "core/online/chat.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <utility>

#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/online/gamespy.h"
#include "core/platform/sys.h"

// Runs the player's side of one IRC session: console commands queue protocol lines, and a
// per-frame call moves bytes between the socket and the state in gsc. GSC_Frame waits for the
// connect, then reads, splits off lines, hands them to HandleLine, expires unanswered requests and
// flushes the send buffer last. Entering a channel takes several replies, so users, topic and
// early messages gather in the join fields until the mode reply makes that channel current. What
// the player sees goes through the M_Chat functions into the lists at the end, which the menus
// read.
static const int RECV_SIZE = 8192;
static const int RECV_FRAME_MAX = 4 * RECV_SIZE;  // read per frame: a flood waits for later frames
static const int SEND_SIZE = 32768;
static const int SEND_CHUNK = 1024;
static const int MAX_OUT_LINE = 1021;  // before CR LF
static const int MAX_SERVER = 255;
static const int MAX_NAME = 63;        // nicks and channels
static const int MAX_TEXT = 1023;      // topics and message texts
static const int MAX_MENU_TOPIC = 63;
static const int MAX_JOIN_LINES = 64;
static const int MAX_LIST_REQUESTS = 8;
static const int MAX_USER_REQUESTS = 8;
static const int REQUEST_TIMEOUT = 30000;  // ms
// First size of a user array; AddUser doubles it from there, so 33 users take 64 entries and 65
// take 128.
static const int USER_LIST_CAPACITY = 32;

static const char *const SERVER_DEFAULT = "irc.dravik.invalid";  // no lobby server is known; operators set gsc_server
static const char *const SERVER_RETIRED = "peerchat.gamespy.com";

// Colour bytes at the start of chat log lines.
static const char COLOUR_OP = 1, COLOUR_ALERT = 2, COLOUR_INFO = 4, COLOUR_ACTION = 6,
                  COLOUR_TEXT = 28;

// KIND_ACTION has no protocol command of its own: it is a message with a marked text, recognised
// by HandleMessage on the way in and by OutgoingKind on the way out. KIND_UTM is displayed like a
// plain message.
enum MessageKind { KIND_MESSAGE = 0, KIND_ACTION = 1, KIND_NOTICE = 2, KIND_UTM = 3 };

// One LIST still waiting for its end. The replies carry no id, so they are credited to the oldest
// entry, lists[0]; time is when that entry last heard something and count is the number of channel
// replies so far.
struct ListRequest {
    int time;
    int count;
};

// One NAMES asked for a channel other than the current one. The names collect in users until the
// end-of-names reply shows and frees them; sequence tells which of two requests for the same
// channel was made first, since slots are reused in any order.
struct UserRequest {
    bool inUse;
    char channel[MAX_NAME + 1];
    int time;
    int sequence;
    ChatUserList users;
};

// The whole session. sock is -1 when there is no connection, and recvFill and sendFill count the
// bytes waiting at the front of their buffers. The join fields describe a channel being entered
// and stay apart from the current channel's fields until JoinComplete moves them over. Channel
// names are stored without '#'.
static struct ChatClient {
    int state;
    int sock = -1;
    int connectTime;
    char server[MAX_SERVER + 1];
    int port;
    char nick[MAX_NAME + 1];
    char recv[RECV_SIZE];
    int recvFill;
    char send[SEND_SIZE];
    int sendFill;
    // current channel
    char channel[MAX_NAME + 1];
    bool inChannel;
    ChatUserList users;
    bool usersDirty;  // the menus' view waits for the end of the frame
    char topic[MAX_TEXT + 1];
    // join in progress
    char joinTarget[MAX_NAME + 1];
    bool joining;
    // Set when the server echoes our own JOIN. Until then replies about the target are not taken
    // as belonging to the join.
    bool joinConfirmed;
    // Start of the join's time-out. The JOIN echo, the topic reply and the name replies restart
    // it, so the limit measures silence and not the whole join.
    int joinTime;
    ChatUserList joinUsers;
    char joinTopic[MAX_TEXT + 1];
    std::vector<std::string> joinLines;
    // requests
    ListRequest lists[MAX_LIST_REQUESTS];
    int listCount;
    UserRequest userRequests[MAX_USER_REQUESTS];
    int sequence;
    bool shuttingDown;
    bool dedicated;
} gsc;

static int (*gsc_clock)(void);

// Times come from here alone, so a clock installed with GSC_SetClock drives each time-out in this
// module.
static int Now(void) { return gsc_clock ? gsc_clock() : Sys_TimeMillis(); }
// The engine clock wraps after about 25 days; unsigned arithmetic keeps the difference defined.
static int Since(int then) { return (int)((unsigned)Now() - (unsigned)then); }
// Tells whether the menu lists may be written. A dedicated server and a client shutting down keep
// the protocol state but leave the lists alone.
static bool StoresOn(void) { return !gsc.dedicated && !gsc.shuttingDown; }

static void CopyText(char *dest, const char *src, size_t size)
{
    snprintf(dest, size, "%s", src ? src : "");
}

// Channels are kept without their '#'; IRC compares them without regard to case.
static const char *Bare(const char *channel) { return channel[0] == '#' ? channel + 1 : channel; }
static bool SameChannel(const char *a, const char *b) { return strcasecmp(Bare(a), Bare(b)) == 0; }
static bool IsOurs(const char *nick) { return strcasecmp(nick, gsc.nick) == 0; }
// True only between our JOIN echo and the end of the join, which is when replies about the target
// channel belong in the join fields.
static bool ConfirmedJoinOn(const char *channel)
{
    return gsc.joining && gsc.joinConfirmed && SameChannel(channel, gsc.joinTarget);
}
static bool IsCurrent(const char *channel) { return gsc.inChannel && SameChannel(channel, gsc.channel); }

// The colour goes into the first byte and the text is formatted behind it, with one byte less
// room, so an overlong text is cut and still ends in a NUL.
static void Log(char colour, const char *fmt, ...) DV_PRINTF(2, 3);
static void Log(char colour, const char *fmt, ...)
{
    if (!StoresOn())
        return;
    char line[2048];
    line[0] = colour;
    va_list args;
    va_start(args, fmt);
    vsnprintf(line + 1, sizeof(line) - 1, fmt, args);
    va_end(args);
    M_ChatAddLine(line);
}

/*
==================== user lists ====================
*/

void GSC_FreeUsers(ChatUserList *list)
{
    free(list->users);
    *list = ChatUserList{};
}

// The index must treat nicks as IsOurs does, or "Bob" joining and "bob" leaving would be two
// people.
static std::string NickKey(const char *nick)
{
    std::string key = nick;
    for (char &c : key)
        c = (char)tolower((unsigned char)c);  // the same folding as strcasecmp
    return key;
}

// The pointer leads into the growing array: it holds only until the next AddUser or RemoveUser on
// this list, either of which may move entries.
static ChatUser *FindUser(ChatUserList *list, const char *nick)
{
    auto it = list->index.find(NickKey(nick));
    return it == list->index.end() ? nullptr : &list->users[it->second];
}

// Returns the existing entry when the nick is known, so a repeated JOIN or NAMES makes no
// duplicate and keeps the flags. Null means that memory ran out; the list is then unchanged.
static ChatUser *AddUser(ChatUserList *list, const char *nick)
{
    ChatUser *user = FindUser(list, nick);
    if (user)
        return user;
    if (list->count == list->capacity) {
        int capacity = list->capacity ? list->capacity * 2 : USER_LIST_CAPACITY;
        // The result goes into its own variable first: on failure realloc leaves the old array in
        // place, and list->users must still point to it.
        ChatUser *grown = (ChatUser *)realloc(list->users, sizeof(ChatUser) * (size_t)capacity);
        if (!grown)
            return nullptr;
        list->users = grown;
        list->capacity = capacity;
    }
    // The slot behind the last entry is only borrowed here. It becomes part of the list when count
    // goes up below, so returning early for a cut nick leaves nothing behind.
    user = &list->users[list->count];
    *user = ChatUser{};
    CopyText(user->nick, nick, sizeof(user->nick));
    if (FindUser(list, user->nick))
        return FindUser(list, user->nick);  // the same nick once cut to length
    list->index[NickKey(user->nick)] = list->count++;
    return user;
}

// The last entry fills the hole: the list is shown sorted, so its order carries nothing.
static void RemoveUser(ChatUserList *list, const char *nick)
{
    auto it = list->index.find(NickKey(nick));
    if (it == list->index.end())
        return;
    // With users A, B, C and B leaving, at is 1 and last is 2: C moves to position 1 and its index
    // entry changes from 2 to 1. Without that update a lookup of C would read past the end of the
    // list.
    int at = it->second, last = list->count - 1;
    list->index.erase(it);
    if (at != last) {
        list->users[at] = list->users[last];
        list->index[NickKey(list->users[at].nick)] = at;
    }
    list->count--;
}

static void RenameUser(ChatUserList *list, ChatUser *user, const char *renamed)
{
    // When another entry already has the new nick, two entries would share one index key, so the
    // old one goes and the other keeps its own flags. A change of case alone finds the same entry
    // and falls through to the rename.
    if (ChatUser *other = FindUser(list, renamed); other && other != user) {
        RemoveUser(list, user->nick);  // already listed under the new name
        return;
    }
    // The position is taken and the old key erased before the nick is overwritten, because the key
    // is computed from the stored nick.
    int at = (int)(user - list->users);
    list->index.erase(NickKey(user->nick));
    CopyText(user->nick, renamed, sizeof(user->nick));
    list->index[NickKey(user->nick)] = at;
}

// Adds the nicks of one names reply to the list, which may already hold those of earlier replies.
// "@bob +amy carl" gives bob op, amy voice and carl neither; both marks may precede one nick, and
// a mark with no nick behind it adds nothing.
void GSC_ParseNames(ChatUserList *list, const char *text)
{
    const char *p = text;
    while (*p) {
        while (*p == ' ')
            p++;
        int op = 0, voice = 0;
        for (; *p == '@' || *p == '+'; p++)
            (*p == '@' ? op : voice) = 1;
        size_t length = strcspn(p, " ");
        if (length) {
            char nick[MAX_NAME + 1];
            size_t n = length < (size_t)MAX_NAME ? length : (size_t)MAX_NAME;
            memcpy(nick, p, n);
            nick[n] = 0;
            // An entry made earlier by a JOIN has no flags yet; the names reply overwrites them
            // with the server's view.
            if (ChatUser *user = AddUser(list, nick)) {
                user->op = op;
                user->voice = voice;
            }
        }
        p += length;
    }
}

static bool EntryBefore(const std::string &a, const std::string &b)
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Replaces the menus' user list and prints the users to the console. The menu part is skipped when
// the stores are off, while the console output still comes.
static void ShowUserList(const char *channel, const ChatUserList *list)
{
    if (StoresOn()) {
        std::vector<std::string> entries;
        entries.reserve((size_t)list->count);
        for (int i = 0; i < list->count; i++) {
            const ChatUser &u = list->users[i];
            // Exactly enough: colour byte, mark, 63 characters of nick and the NUL make 66. The
            // colour bytes 1, 4 and 28 also order the entries, so ops come first, then voiced
            // users, then the rest.
            char entry[MAX_NAME + 3];
            if (u.op)
                snprintf(entry, sizeof(entry), "%c@%s", COLOUR_OP, u.nick);
            else if (u.voice)
                snprintf(entry, sizeof(entry), "%c+%s", COLOUR_INFO, u.nick);
            else
                snprintf(entry, sizeof(entry), "%c %s", COLOUR_TEXT, u.nick);
            entries.emplace_back(entry);
        }
        std::sort(entries.begin(), entries.end(), EntryBefore);  // each add then lands at the end
        M_ChatClearUsers();
        for (const std::string &entry : entries)
            M_ChatAddUser(entry.c_str());
    }
    Com_Printf("%i users found in #%s\n", list->count, Bare(channel));
    for (int i = 0; i < list->count; i++) {
        const ChatUser &u = list->users[i];
        Com_DPrintf("%s%s\n", u.op ? "@" : u.voice ? "+" : " ", u.nick);
    }
}

// The current channel's list changed: shown once at the end of the frame, however many
// joins and parts the frame brought.
static void RefreshUsers(void)
{
    gsc.usersDirty = true;
}

// Clears the mark first, so that GSC_Frame does not show the same list a second time.
static void ShowCurrentUsers(void)
{
    gsc.usersDirty = false;
    ShowUserList(gsc.channel, &gsc.users);
}

/*
==================== line parsing ====================
*/

const char *GSC_Param(const ChatLine *line, int n)
{
    return n >= 0 && n < line->paramCount ? line->params[n] : "";
}

// Splits one line in place inside out->text, so the params pointers live as long as *out.
// ":bob!u@h PRIVMSG #room :hi there" gives prefixNick "bob", fromUser 1, command "PRIVMSG" and the
// params "#room" and "hi there". Returns false when no command is left.
bool GSC_ParseLine(const char *text, ChatLine *out)
{
    out->prefixNick[0] = out->command[0] = out->raw[0] = 0;
    out->fromUser = 0;
    out->paramCount = 0;
    CopyText(out->text, text, sizeof(out->text));
    char *p = out->text;
    while (*p == ' ')
        p++;
    if (*p == ':') {
        char *end = p + strcspn(p, " ");
        size_t nickLength = strcspn(p + 1, "! ");
        // A user's prefix has '!' behind the nick and a server's has not. The test uses the full
        // length, before the cut below, or a long nick would look like a server.
        out->fromUser = p[1 + nickLength] == '!';
        if (nickLength > (size_t)MAX_NAME)
            nickLength = MAX_NAME;
        memcpy(out->prefixNick, p + 1, nickLength);
        out->prefixNick[nickLength] = 0;
        p = end;
        while (*p == ' ')
            p++;
    }
    size_t commandLength = strcspn(p, " ");
    if (!commandLength)
        return false;
    snprintf(out->command, sizeof(out->command), "%.*s", (int)commandLength, p);
    p += commandLength;
    while (*p == ' ')
        p++;
    // Copied before the loop below writes NULs between the parameters; the PONG answer needs this
    // part of the line whole.
    CopyText(out->raw, p, sizeof(out->raw));
    while (*p && out->paramCount < CHAT_MAX_PARAMS) {
        // A parameter that starts with ':' is the last one and takes the rest of the line, spaces
        // included.
        if (*p == ':') {
            out->params[out->paramCount++] = p + 1;
            break;
        }
        out->params[out->paramCount++] = p;
        p += strcspn(p, " ");
        if (*p)
            *p++ = 0;
        while (*p == ' ')
            p++;
    }
    return true;
}

/*
==================== sending and the connection ====================
*/

static void SendLine(const char *fmt, ...) DV_PRINTF(1, 2);
// Queues one protocol line; nothing goes out until Flush, so this can be called in any state. Text
// beyond 1021 characters is cut.
static void SendLine(const char *fmt, ...)
{
    // Room for 1021 characters, CR, LF and the NUL that the 3-byte copy below brings along, 1024
    // bytes in all.
    char line[MAX_OUT_LINE + 3];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, MAX_OUT_LINE + 1, fmt, args);
    va_end(args);
    // A line break inside a text would start a second protocol command.
    for (char *c = line; *c; c++)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
    size_t length = strlen(line);
    memcpy(line + length, "\r\n", 3);
    length += 2;
    // A line is queued whole or not at all: half a line would merge with the next one into a
    // command nobody wrote.
    if (gsc.sendFill + (int)length > SEND_SIZE) {
        Com_DPrintf("GameSpy chat: send buffer full, line dropped\n");
        return;
    }
    memcpy(gsc.send + gsc.sendFill, line, length);
    gsc.sendFill += (int)length;
}

// Sends until the buffer is empty or the socket takes no more; the rest moves to the front and
// waits for the next frame. During the connect nothing is sent, so the NICK and USER lines queued
// by Connect stay until the connection stands.
static void Flush(void)
{
    while (gsc.sendFill > 0 && gsc.sock != -1 && gsc.state != CHAT_CONNECTING) {
        int n = Sock_Send(gsc.sock, gsc.send, gsc.sendFill < SEND_CHUNK ? gsc.sendFill : SEND_CHUNK);
        if (n <= 0)
            break;
        memmove(gsc.send, gsc.send + n, (size_t)(gsc.sendFill - n));
        gsc.sendFill -= n;
    }
}

// Drops unread and unsent bytes too, so they cannot leak into the next session. Whatever must
// still go out has to be flushed before this.
static void CloseSocket(void)
{
    Sock_Close(gsc.sock);
    gsc.sock = -1;
    gsc.recvFill = gsc.sendFill = 0;
}

// Forgets the current channel without telling the server. It blanks gsc.channel, so callers that
// name the channel in a message print it first or use a copy.
static void LeaveChannel(void)
{
    gsc.inChannel = false;
    gsc.channel[0] = 0;
    gsc.topic[0] = 0;
    GSC_FreeUsers(&gsc.users);
}

// Abandons a join in progress. It blanks joinTarget, joinTopic and joinLines, so JoinComplete and
// JoinFailed take out what they need beforehand.
static void ClearJoin(void)
{
    gsc.joining = gsc.joinConfirmed = false;
    gsc.joinTarget[0] = gsc.joinTopic[0] = 0;
    GSC_FreeUsers(&gsc.joinUsers);
    gsc.joinLines.clear();
}

// Called whenever the session ends, since replies still awaited will not come and must not be
// matched with those of the next one.
static void ClearRequests(void)
{
    gsc.listCount = 0;
    ClearJoin();
    for (UserRequest &r : gsc.userRequests) {
        GSC_FreeUsers(&r.users);
        r = UserRequest{};
    }
}

static void DisconnectedPath(const char *reason)
{
    Log(COLOUR_INFO, "Disconnected %s", reason);
    Com_DPrintf("Disconnected %s\n", reason);
    LeaveChannel();
    if (StoresOn())
        M_ChatClearUsers();
}

// Ends the session from any state; when already idle it prints nothing. The QUIT is flushed at
// once because CloseSocket empties the send buffer.
static void Disconnect(void)
{
    if (gsc.state == CHAT_IDLE)
        return;
    if (gsc.state == CHAT_ONLINE && gsc.sock != -1) {
        SendLine("QUIT :Later!");
        Flush();
    }
    CloseSocket();
    ClearRequests();
    gsc.state = CHAT_IDLE;
    DisconnectedPath("");
}

// Back to idle without the "Disconnected" messages, for a session that never got as far as being
// welcomed.
static void ConnectFailed(void)
{
    CloseSocket();
    ClearRequests();
    gsc.state = CHAT_IDLE;
    Log(COLOUR_ALERT, "Failed to connect to %s:%i", gsc.server, gsc.port);
    Com_Printf("Failed to connect to %s:%i\n", gsc.server, gsc.port);
}

// Accepts letters, digits and the listed signs, with no digit in front. An empty nick fails.
// Connect applies this to the player's cvar, and HandleNick to a name from the server before it
// reaches the cvar.
static bool IsValidNick(const char *nick)
{
    if (!*nick || isdigit((unsigned char)*nick))
        return false;
    for (const char *c = nick; *c; c++)
        if (!isalnum((unsigned char)*c) && !strchr("[]\\`_^{}|-", *c))
            return false;
    return true;
}

// Starts a session and returns without waiting for the connection, which GSC_Frame polls. The
// caller must have ended the old session first, because gsc.sock is overwritten here.
static void Connect(void)
{
    CopyText(gsc.server, Cvar_VariableString("gsc_server"), sizeof(gsc.server));
    // Read wide, so that a huge value fails the range check instead of wrapping into a valid port.
    long long port = strtoll(Cvar_VariableString("gsc_port"), nullptr, 10);
    // 4294973963 is 2^32 + 6667 and a plain cast could turn it into 6667. Here it becomes 0, which
    // the check below refuses.
    gsc.port = port < INT_MIN || port > INT_MAX ? 0 : (int)port;
    Com_Printf("Connecting to \x07%s:%i\x01 with nickname \x07%s\x01 and username \x07%s\x01\n", gsc.server,
               gsc.port, Cvar_VariableString("gsc_nick"), Cvar_VariableString("gsc_user"));
    Log(COLOUR_INFO, "Connecting to: %s", gsc.server);
    gsc.recvFill = gsc.sendFill = 0;

    NetAdrV4 address;
    // The order counts: the port is checked before the name is resolved, and a socket is opened
    // only for a resolved address.
    if (gsc.port < 1 || gsc.port > 65535 || !NetAdr_Resolve(gsc.server, gsc.port, &address) ||
        (gsc.sock = Sock_ConnectTcp(&address)) == -1) {
        ConnectFailed();
        return;
    }
    gsc.state = CHAT_CONNECTING;
    gsc.connectTime = Now();
    const char *nick = Cvar_VariableString("gsc_nick");
    // A nick that fails the check is sent as "1". When the server refuses the nick with 432 or
    // 433, NickRefused names the cvar's value, so the player sees what was typed.
    CopyText(gsc.nick, IsValidNick(nick) ? nick : "1", sizeof(gsc.nick));
    SendLine("NICK %s", gsc.nick);
    SendLine("USER %s 127.0.0.1 %s :%s", Cvar_VariableString("gsc_user"), gsc.server, "TalonReach");
}

// Empties the menus' room list even when offline, then asks for a new one. The entry added at the
// end is what HandleList credits the replies to.
static void RequestChannelList(void)
{
    if (StoresOn())
        M_ChatClearRooms();
    if (gsc.state != CHAT_ONLINE)
        return;
    SendLine("LIST");
    // With eight requests waiting the oldest makes room, which keeps the index below inside the
    // array.
    if (gsc.listCount == MAX_LIST_REQUESTS) {
        memmove(gsc.lists, gsc.lists + 1, sizeof(ListRequest) * (MAX_LIST_REQUESTS - 1));
        gsc.listCount--;
    }
    gsc.lists[gsc.listCount++] = ListRequest{Now(), 0};
}

// Needs listCount of at least 1: with 0 the size passed to memmove would wrap to a huge value.
static void DropOldestList(void)
{
    memmove(gsc.lists, gsc.lists + 1, sizeof(ListRequest) * (size_t)(gsc.listCount - 1));
    gsc.listCount--;
}

/*
==================== channels and topics ====================
*/

static void SetMenuTopic(void)
{
    // Fits the longest case exactly: '#', 63 characters of channel, ": ", 1023 of topic and the
    // NUL make 1090 bytes.
    char text[MAX_TEXT + MAX_NAME + 4];
    snprintf(text, sizeof(text), "#%s: %s", gsc.channel, gsc.topic);
    char clean[MAX_MENU_TOPIC + 1];
    int n = 0;
    for (const char *c = text; *c && n < MAX_MENU_TOPIC; c++)
        if ((unsigned char)*c >= 32)
            clean[n++] = *c;
    clean[n] = 0;
    Cvar_SetFromServer("menu_topic", clean);  // the chat server's words
}

// Turns mode letters into words in the order of the table, so "+tn" gives "NoExternalMessages
// OnlyOpsChangeTopic ". The result is a static buffer that the next call overwrites.
static const char *ModeWords(const char *modes)
{
    static char words[128];
    static const struct {
        char letter;
        const char *word;
    } table[] = {{'i', "InviteOnly"}, {'p', "Private"}, {'s', "Secret"}, {'m', "Moderated"},
                 {'n', "NoExternalMessages"}, {'t', "OnlyOpsChangeTopic"}};
    // Each table entry is appended at most once, so the longest result is 74 characters and the
    // NUL, well within 128.
    words[0] = 0;
    for (const auto &entry : table)
        if (strchr(modes, entry.letter)) {
            strcat(words, entry.word);
            strcat(words, " ");
        }
    return words;
}

// reply is true for the numeric answers and false for a TOPIC command. An answer about the channel
// being entered goes to the join fields; otherwise only the current channel's topic is kept.
static void HandleTopic(const char *channel, const char *text, bool reply)
{
    if (reply && ConfirmedJoinOn(channel)) {
        CopyText(gsc.joinTopic, text, sizeof(gsc.joinTopic));
        gsc.joinTime = Now();
        return;
    }
    if (!IsCurrent(channel))
        return;
    CopyText(gsc.topic, text, sizeof(gsc.topic));
    Com_DPrintf("Topic for #%s is \"%s\"\n", gsc.channel, gsc.topic);
    SetMenuTopic();
}

static void HandleLine(const char *text);

// Runs on the mode reply to the request HandleJoin sent. It relies on the server having answered
// the JOIN with topic and names before that reply, so the join fields are complete by now.
static void JoinComplete(const char *modes)
{
    CopyText(gsc.channel, gsc.joinTarget, sizeof(gsc.channel));
    gsc.inChannel = true;
    GSC_FreeUsers(&gsc.users);
    // The move copies the raw array pointer, so both lists would own one array. Resetting
    // joinUsers hands it over; without that, ClearJoin below would free the users just taken.
    gsc.users = std::move(gsc.joinUsers);
    gsc.joinUsers = ChatUserList{};
    std::vector<std::string> lines = std::move(gsc.joinLines);
    std::string topic = gsc.joinTopic;
    std::string modeText = modes;
    // Must come before the lines are replayed: while the join is still marked confirmed, replies
    // about this channel would go into the join fields again.
    ClearJoin();
    Com_Printf("Successfully entered/created channel #%s!\n", gsc.channel);
    Log(COLOUR_INFO, "Successfully entered/created channel #%s!", gsc.channel);
    ShowCurrentUsers();
    // The held lines run through the normal handler now that the channel is current. One of them
    // may end the session or kick us, hence the check of the socket on each round and of inChannel
    // after the loop.
    for (const std::string &line : lines)
        if (gsc.sock != -1)
            HandleLine(line.c_str());
    if (!gsc.inChannel)
        return;  // a buffered line took us out again
    CopyText(gsc.topic, topic.c_str(), sizeof(gsc.topic));
    Com_DPrintf("Topic for #%s is \"%s\"\n", gsc.channel, gsc.topic);
    SetMenuTopic();
    Com_DPrintf("Channel #%s modechange: %s\n", gsc.channel, ModeWords(modeText.c_str()));
}

static void JoinFailed(void)
{
    std::string target = gsc.joinTarget;
    ClearJoin();
    LeaveChannel();
    Com_Printf("Failed to enter/create channel #%s\n", target.c_str());
    Log(COLOUR_ALERT, "Failed to enter/create channel #%s", target.c_str());
}

// Beyond 64 held lines further ones are dropped, so a busy channel cannot grow the list without
// bound while we enter it.
static void JoinBuffer(const char *text)
{
    if ((int)gsc.joinLines.size() < MAX_JOIN_LINES)
        gsc.joinLines.emplace_back(text);
}

// Finds the request that the next names reply for this channel answers. If slot 0 was reused and
// holds sequence 9 while slot 1 holds 5, slot 1 is the older and gets the reply. Null when nobody
// asked.
static UserRequest *OldestUserRequest(const char *channel)
{
    UserRequest *best = nullptr;
    for (UserRequest &r : gsc.userRequests)
        if (r.inUse && SameChannel(r.channel, channel) && (!best || r.sequence < best->sequence))
            best = &r;
    return best;
}

static void FreeUserRequest(UserRequest *r)
{
    GSC_FreeUsers(&r->users);
    *r = UserRequest{};
}

/*
==================== messages ====================
*/

static void StripControls(char *text)
{
    // Compacts in place: the write position never passes the read position. This also removes the
    // 0x01 marks and any colour bytes a sender put into the text.
    char *out = text;
    for (const char *c = text; *c; c++)
        if ((unsigned char)*c >= 32)
            *out++ = *c;
    *out = 0;
}

// Changes text in place, so callers pass a buffer of their own.
static void ShowChannelLine(const char *channel, const char *sender, int kind, char *text)
{
    StripControls(text);
    Com_DPrintf("%s: %s: %i: %s\n", channel, sender, kind, text);
    if (kind == KIND_ACTION)
        Log(COLOUR_ACTION, "* %s %s", sender, text);
    else if (kind == KIND_NOTICE)
        Log(COLOUR_ALERT, "-%s: %s- %s", sender, channel, text);
    else
        Log(COLOUR_TEXT, "%s: %s", sender, text);
}

static void FormatPrivate(char *out, size_t size, const char *sender, int kind, const char *text)
{
    if (kind == KIND_ACTION)
        snprintf(out, size, "%c* %s %s", COLOUR_ACTION, sender, text);
    else if (kind == KIND_NOTICE)
        snprintf(out, size, "%c-%s: %s-", COLOUR_ALERT, sender, text);
    else
        snprintf(out, size, "%c%s: %s", COLOUR_TEXT, sender, text);
}

// Shows a message, notice or UTM from a user; those from a server are ignored. A target that is
// neither our nick nor the current channel is dropped.
static void HandleMessage(const ChatLine *line, int kind)
{
    if (!line->fromUser)
        return;
    const char *sender = line->prefixNick;
    const char *target = GSC_Param(line, 0);
    char text[MAX_TEXT + 1];
    CopyText(text, GSC_Param(line, 1), sizeof(text));
    size_t length = strlen(text);
    // Text between two 0x01 bytes is a client command and not talk. "\x01ACTION waves\x01" has 14
    // characters: the mark at 13 becomes the NUL, the space splits it, and word is "ACTION" with
    // data "waves". Only messages are examined, so the NOTICE that answers a PING cannot set off
    // another answer.
    if (kind == KIND_MESSAGE && length > 2 && text[0] == 1 && text[length - 1] == 1 &&
        isalpha((unsigned char)text[1])) {
        text[length - 1] = 0;
        char *space = strchr(text + 1, ' ');
        if (!space) {
            text[length - 1] = 1;  // shown as it came
        } else {
            *space = 0;
            const char *word = text + 1;
            // A copy, because text is overwritten from it below and source and destination of that
            // copy must not overlap.
            std::string data = space + 1;
            if (strcasecmp(word, "PING") == 0) {
                if (gsc.state == CHAT_ONLINE)
                    SendLine("NOTICE %s :\x01PING %s\x01", sender, data.c_str());
                return;
            }
            if (strcasecmp(word, "ACTION") != 0)
                return;
            kind = KIND_ACTION;
            CopyText(text, data.c_str(), sizeof(text));
        }
    }
    if (!IsOurs(target)) {
        if (IsCurrent(target))
            ShowChannelLine(target, sender, kind, text);
        return;
    }
    Com_DPrintf("%s: %i: %s\n", sender, kind, text);
    char formatted[MAX_TEXT + MAX_NAME + 16];
    FormatPrivate(formatted, sizeof(formatted), sender, kind, text);
    if (!StoresOn())
        return;
    // The line goes to the private conversation if that is with this sender, else into the general
    // log in brackets, where the player still notices it.
    if (strcasecmp(M_ChatPrivateTarget(), sender) == 0) {
        M_ChatAddPrivateLine(formatted);
    } else {
        std::string wrapped = std::string("\x03[") + formatted + "\x03]";
        M_ChatAddLine(wrapped.c_str());
    }
}

/*
==================== received lines ====================
*/

static void HandleJoin(const ChatLine *line, const char *full)
{
    const char *channel = GSC_Param(line, 0);
    const char *nick = line->prefixNick;
    if (IsOurs(nick)) {
        // An echo we did not ask for, or a second one, changes nothing.
        if (gsc.joining && !gsc.joinConfirmed && SameChannel(channel, gsc.joinTarget)) {
            gsc.joinConfirmed = true;
            gsc.joinTime = Now();
            GSC_FreeUsers(&gsc.joinUsers);
            gsc.joinTopic[0] = 0;
            // The answer to this request, numeric 324, is the signal that completes the join in
            // HandleNumeric.
            SendLine("MODE %s", channel);
        }
        return;
    }
    if (ConfirmedJoinOn(channel)) {
        AddUser(&gsc.joinUsers, nick);
    } else if (IsCurrent(channel)) {
        Log(COLOUR_INFO, "%s joined channel #%s", nick, gsc.channel);
        AddUser(&gsc.users, nick);
        Com_DPrintf("%s\n", full);
        RefreshUsers();
    }
}

static void SomeoneLeft(const char *nick)
{
    Log(COLOUR_INFO, "%s left channel #%s", nick, gsc.channel);
    RemoveUser(&gsc.users, nick);
    RefreshUsers();
}

// A QUIT names no channel, so it concerns the user wherever listed. channel is null then, and both
// conditions below test quit first so that it is never compared.
static void HandlePartOrQuit(const ChatLine *line, bool quit)
{
    const char *nick = line->prefixNick;
    if (IsOurs(nick))
        return;
    const char *channel = quit ? nullptr : GSC_Param(line, 0);
    if (gsc.joining && gsc.joinConfirmed && (quit || ConfirmedJoinOn(channel)))
        RemoveUser(&gsc.joinUsers, nick);
    // A quit is reported only if the user is in the current list, since the person may have shared
    // another channel with us.
    if (quit ? (gsc.inChannel && FindUser(&gsc.users, nick)) : IsCurrent(channel))
        SomeoneLeft(nick);
}

// Being kicked while entering fails the join; being kicked from the current channel leaves it but
// keeps the connection.
static void HandleKick(const ChatLine *line)
{
    const char *channel = GSC_Param(line, 0);
    const char *kicked = GSC_Param(line, 1);
    if (ConfirmedJoinOn(channel)) {
        if (IsOurs(kicked)) {
            JoinFailed();  // thrown out before the join completed
            return;
        }
        RemoveUser(&gsc.joinUsers, kicked);
    }
    if (!IsCurrent(channel))
        return;
    if (IsOurs(kicked)) {
        Log(COLOUR_INFO, "%s was kicked from %s because %s", gsc.nick, channel, GSC_Param(line, 2));
        Com_DPrintf("%s was kicked from %s because %s\n", gsc.nick, channel, GSC_Param(line, 2));
        LeaveChannel();
    } else {
        SomeoneLeft(kicked);
    }
}

static void HandleNick(const ChatLine *line)
{
    const char *old = line->prefixNick;
    const char *renamed = GSC_Param(line, 0);
    if (!*renamed)
        return;
    Log(COLOUR_INFO, "%s is now known as %s", old, renamed);
    Com_DPrintf("%s is now known as %s\n", old, renamed);
    // Our nick is updated even when the new one would fail the check, because IsOurs must match
    // what the server calls us from now on.
    if (IsOurs(old)) {
        CopyText(gsc.nick, renamed, sizeof(gsc.nick));
        // The server's text reaches the archived config only when it is a plain nick.
        if (IsValidNick(gsc.nick))
            Cvar_Set("gsc_nick", gsc.nick);
    }
    if (gsc.inChannel) {
        if (ChatUser *user = FindUser(&gsc.users, old)) {
            RenameUser(&gsc.users, user, renamed);
            RefreshUsers();
        }
    }
}

static void HandleMode(const ChatLine *line)
{
    if (!IsCurrent(GSC_Param(line, 0)))
        return;
    // Walks the mode letters and takes arguments from parameter 2 on. In "#room +ov-l bob amy" the
    // o takes bob, the v takes amy and the l, being removed, takes none.
    bool adding = true;
    int next = 2;
    for (const char *m = GSC_Param(line, 1); *m; m++) {
        if (*m == '+' || *m == '-') {
            adding = *m == '+';
            continue;
        }
        // These letters carry an argument. Those this client does not show still have to consume
        // theirs, or in "+bo mask bob" the o would be applied to "mask".
        if (!strchr("Ibehkov", *m) && !(*m == 'l' && adding))
            continue;
        const char *arg = GSC_Param(line, next++);
        if (*m != 'o' && *m != 'v')
            continue;
        ChatUser *user = FindUser(&gsc.users, arg);
        if (!user)
            continue;
        (*m == 'o' ? user->op : user->voice) = adding;
        // Describes what the user is after the change and not the change itself: an op who loses
        // only voice is still reported as opped.
        const char *word = user->op ? "opped" : user->voice ? "voiced" : "peoned";
        Log(COLOUR_INFO, "%s %s in #%s", user->nick, word, gsc.channel);
        Com_DPrintf("%s %s in #%s\n", user->nick, word, gsc.channel);
        RefreshUsers();
    }
}

// Replies that refuse a JOIN. 472 is not among them, so it does not end a join.
static bool IsJoinFailure(int code)
{
    return code == 403 || code == 405 || code == 471 || (code >= 473 && code <= 476);
}

// 321 opens the list and only restarts the time-out; 322 brings one channel. The final count is
// printed on 323 by HandleNumeric.
static void HandleList(const ChatLine *line, int code)
{
    if (!gsc.listCount)
        return;
    ListRequest &request = gsc.lists[0];
    request.time = Now();
    if (code != 322)
        return;
    request.count++;
    const char *channel = GSC_Param(line, 1);
    // Names that start with '*' stay out of the room list, though they are counted. The +1 below
    // skips the channel's leading mark.
    if (line->paramCount == 4 && *channel && *channel != '*') {
        if (StoresOn())
            M_ChatAddRoom(channel + 1);
        Com_DPrintf("Channel %i: %s - \"%s\" with %s users\n", request.count, channel, GSC_Param(line, 3),
                    GSC_Param(line, 2));
    }
}

// 353 brings names and 366 ends them. A channel being entered has priority over a gsc_getusers
// request for the same channel.
static void HandleNames(const ChatLine *line, int code)
{
    if (code == 353) {
        if (line->paramCount < 3)
            return;
        // Channel and names are counted from the end. In "me = #room :@bob +amy" there are four
        // parameters and the channel is number 2; a server that omits the sign in front of the
        // channel still works.
        const char *channel = line->params[line->paramCount - 2];
        const char *names = line->params[line->paramCount - 1];
        if (ConfirmedJoinOn(channel)) {
            GSC_ParseNames(&gsc.joinUsers, names);
            gsc.joinTime = Now();
        } else if (UserRequest *r = OldestUserRequest(channel)) {
            GSC_ParseNames(&r->users, names);
            r->time = Now();
        }
        return;
    }
    const char *channel = GSC_Param(line, 1);
    if (ConfirmedJoinOn(channel)) {
        gsc.joinTime = Now();
    } else if (UserRequest *r = OldestUserRequest(channel)) {
        if (line->paramCount == 3) {
            ShowUserList(r->channel, &r->users);
            FreeUserRequest(r);
        }
    }
}

// The server did not take our nick during registration. The connection is closed, so the player
// changes gsc_nick and connects again.
static void NickRefused(int code)
{
    const char *nick = Cvar_VariableString("gsc_nick");
    if (code == 433) {
        Log(COLOUR_ALERT, "Nick %s is already in use - please change", nick);
        Com_DPrintf("Nick already in use - please change\n");
    } else {
        Log(COLOUR_ALERT, "Nick %s is invalid - please change", nick);
        Com_DPrintf("Nick is invalid - please change\n");
    }
    CloseSocket();
    ClearRequests();
    gsc.state = CHAT_IDLE;
    DisconnectedPath("");
}

static void HandleNumeric(const ChatLine *line, int code)
{
    if (code == 1) {
        // Only the first welcome counts: a repeated one must not rename us or ask for the list
        // again.
        if (gsc.state != CHAT_REGISTERING)
            return;
        // The server may have cut or changed the nick; its form is the one later lines will carry.
        if (*GSC_Param(line, 0))
            CopyText(gsc.nick, GSC_Param(line, 0), sizeof(gsc.nick));
        gsc.state = CHAT_ONLINE;
        Com_Printf("Connected to %s:%i!\n", gsc.server, gsc.port);
        Log(COLOUR_INFO, "Connected to %s:%i!", gsc.server, gsc.port);
        RequestChannelList();
    } else if (code == 321 || code == 322) {
        HandleList(line, code);
    } else if (code == 323) {
        if (gsc.listCount) {
            Com_Printf("%i channels found.\n", gsc.lists[0].count);
            DropOldestList();
        }
    } else if (code == 324) {
        if (ConfirmedJoinOn(GSC_Param(line, 1)))
            JoinComplete(GSC_Param(line, 2));
        else
            Com_DPrintf("Channel %s modechange: %s\n", GSC_Param(line, 1), ModeWords(GSC_Param(line, 2)));
    } else if (code == 331 || code == 332) {
        HandleTopic(GSC_Param(line, 1), code == 332 ? GSC_Param(line, 2) : "", true);
    } else if (code == 353 || code == 366) {
        HandleNames(line, code);
    } else if (IsJoinFailure(code)) {
        // The reply names the channel, so a refusal for some other channel leaves the join
        // running.
        if (gsc.joining && SameChannel(GSC_Param(line, 1), gsc.joinTarget))
            JoinFailed();
    } else if (code == 432 || code == 433) {
        if (gsc.state == CHAT_REGISTERING)
            NickRefused(code);
    }
}

static void HandleError(const ChatLine *line)
{
    if (gsc.state == CHAT_REGISTERING) {
        // The server refused us before the welcome: a failed connect, not a session.
        Com_DPrintf("GameSpy chat: server refused the connection: %s\n", GSC_Param(line, 0));
        ConnectFailed();
    } else if (gsc.state == CHAT_ONLINE) {
        // After the welcome an ERROR ends the session at once. CHAT_ENDED differs from idle, so a
        // later Disconnect still cleans up the socket.
        gsc.state = CHAT_ENDED;
        ClearRequests();
        DisconnectedPath(GSC_Param(line, 0));
    }
}

// Lines about the channel we are entering wait until the join completes.
static bool Buffered(const ChatLine *line, const char *full)
{
    static const char *const kinds[] = {"PRIVMSG", "NOTICE", "UTM", "MODE", "TOPIC"};
    // The channel is the first parameter in each of the commands listed above. When it is already
    // current the line can be handled at once.
    const char *channel = GSC_Param(line, 0);
    if (!ConfirmedJoinOn(channel) || IsCurrent(channel))
        return false;
    for (const char *kind : kinds)
        if (strcasecmp(line->command, kind) == 0) {
            JoinBuffer(full);
            return true;
        }
    return false;
}

// Dispatches one line without its line end. It can call itself through JoinComplete, so each level
// has its own ChatLine, kept on the heap and freed on every return.
static void HandleLine(const char *text)
{
    ChatLine *line = new ChatLine;
    std::unique_ptr<ChatLine> owner(line);
    if (!GSC_ParseLine(text, line))
        return;
    const char *cmd = line->command;
    // Answered before any check of the state, since a server may ping during registration and drop
    // a client that stays silent.
    if (strcasecmp(cmd, "PING") == 0) {
        SendLine("PONG %s", line->raw);
        return;
    }
    if (isdigit((unsigned char)cmd[0]) && isdigit((unsigned char)cmd[1]) && isdigit((unsigned char)cmd[2]) &&
        !cmd[3]) {
        HandleNumeric(line, atoi(cmd));
        return;
    }
    if (strcasecmp(cmd, "ERROR") == 0) {
        HandleError(line);
        return;
    }
    // PING, numerics and ERROR were handled above because registration needs them; the commands
    // below make sense only in a running session.
    if (gsc.state != CHAT_ONLINE || Buffered(line, text))
        return;
    if (strcasecmp(cmd, "PRIVMSG") == 0)
        HandleMessage(line, KIND_MESSAGE);
    else if (strcasecmp(cmd, "NOTICE") == 0)
        HandleMessage(line, KIND_NOTICE);
    else if (strcasecmp(cmd, "UTM") == 0)
        HandleMessage(line, KIND_UTM);
    else if (strcasecmp(cmd, "JOIN") == 0)
        HandleJoin(line, text);
    else if (strcasecmp(cmd, "PART") == 0)
        HandlePartOrQuit(line, false);
    else if (strcasecmp(cmd, "QUIT") == 0)
        HandlePartOrQuit(line, true);
    else if (strcasecmp(cmd, "KICK") == 0)
        HandleKick(line);
    else if (strcasecmp(cmd, "NICK") == 0)
        HandleNick(line);
    else if (strcasecmp(cmd, "MODE") == 0)
        HandleMode(line);
    else if (strcasecmp(cmd, "TOPIC") == 0)
        HandleTopic(GSC_Param(line, 0), GSC_Param(line, 1), false);
}

/*
==================== the frame ====================
*/

static void ConnectionLost(void)
{
    // Read before the clean-up to choose the ending: a connect that breaks off goes back to idle
    // quietly, and a session is reported as disconnected.
    bool connecting = gsc.state == CHAT_CONNECTING;
    CloseSocket();
    ClearRequests();
    if (connecting) {
        gsc.state = CHAT_IDLE;
    } else {
        gsc.state = CHAT_ENDED;
        DisconnectedPath("Disconnected");
    }
}

// Hands every finished line in the receive buffer to the line handler.
static void SplitLines(void)
{
    static char line[RECV_SIZE];
    // With "PING :x\r\nAB" in the buffer, 11 bytes, the first round takes 7 and leaves "\nAB". The
    // second finds an empty line and skips it, and the third returns with "AB" kept for the next
    // read.
    for (;;) {
        int end = 0;
        while (end < gsc.recvFill && gsc.recv[end] != '\r' && gsc.recv[end] != '\n')
            end++;
        if (end == gsc.recvFill) {
            if (gsc.recvFill < RECV_SIZE - 1)
                return;
            memcpy(line, gsc.recv, (size_t)end);  // a full buffer without a line end is one line
            line[end] = 0;
            gsc.recvFill = 0;
        } else {
            memcpy(line, gsc.recv, (size_t)end);
            line[end] = 0;
            // The line leaves the buffer before it is handled, because the handler may close the
            // socket and set recvFill to 0.
            memmove(gsc.recv, gsc.recv + end + 1, (size_t)(gsc.recvFill - end - 1));
            gsc.recvFill -= end + 1;
        }
        if (line[0]) {
            std::string copy = line;  // the handler may come back here through a completed join
            HandleLine(copy.c_str());
        }
    }
}

// Reads at most RECV_FRAME_MAX bytes: what a flooding server sends beyond that waits in the
// socket for the next frames, so the console keeps running.
static void Receive(void)
{
    // The socket is checked on each round because a handled line can close it, as a refused nick
    // does.
    for (int taken = 0; gsc.sock != -1 && taken < RECV_FRAME_MAX;) {
        // SplitLines leaves at most 8190 bytes, so there is room for at least one here and a
        // result of 0 means nothing is pending.
        int n = Sock_Recv(gsc.sock, gsc.recv + gsc.recvFill, RECV_SIZE - 1 - gsc.recvFill);
        if (n < 0) {
            ConnectionLost();
            return;
        }
        if (n == 0)
            return;
        taken += n;
        gsc.recvFill += n;
        SplitLines();
    }
}

// The list replies restart lists[0].time, so a long channel list does not expire as long as it
// keeps arriving.
static void ExpireRequests(void)
{
    while (gsc.listCount && Since(gsc.lists[0].time) >= REQUEST_TIMEOUT) {
        DropOldestList();
        Com_Printf("%i channels found.\n", 0);
    }
    if (gsc.joining && Since(gsc.joinTime) >= REQUEST_TIMEOUT)
        JoinFailed();
    for (UserRequest &r : gsc.userRequests)
        if (r.inUse && Since(r.time) >= REQUEST_TIMEOUT) {
            FreeUserRequest(&r);
            Com_Printf("Failed to list users for \n");
        }
}

// Called once a frame. A connection made in this frame goes straight on to reading, and the flush
// comes last so that answers to the lines just read leave in the same frame.
void GSC_Frame(void)
{
    if (gsc.state == CHAT_IDLE)
        return;
    if (gsc.state == CHAT_CONNECTING) {
        // Negative means failed, 0 still pending and positive connected.
        int result = Sock_PollConnect(gsc.sock);
        if (result < 0 || (result == 0 && Since(gsc.connectTime) >= REQUEST_TIMEOUT)) {
            ConnectFailed();
            return;
        }
        if (result == 0)
            return;  // nothing can arrive before the connection is made
        int on = 1;
        setsockopt(gsc.sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
        gsc.state = CHAT_REGISTERING;
    }
    Receive();
    ExpireRequests();
    if (gsc.usersDirty && gsc.inChannel)
        ShowCurrentUsers();
    gsc.usersDirty = false;
    Flush();
}

/*
==================== commands ====================
*/

static bool Online(void) { return gsc.state == CHAT_ONLINE; }

// The text of the arguments from index on, joined by spaces.
static std::string ArgsFrom(int index)
{
    std::string text;
    for (int i = index; i < Cmd_Argc(); i++) {
        if (i > index)
            text += ' ';
        text += Cmd_Argv(i);
    }
    return text;
}

// Drops the '#' and cuts to 63 characters as gsc.channel does, so a long name still compares equal
// to the stored one.
static std::string ChannelArg(int index)
{
    std::string channel = Bare(Cmd_Argv(index));
    return channel.substr(0, MAX_NAME);
}

// Arguments not given leave their cvars alone, so "gsc_connect" by itself uses the saved settings.
static void GSC_Connect_f(void)
{
    static const char *const names[] = {"gsc_server", "gsc_port", "gsc_nick", "gsc_user"};
    std::string args[4];
    for (int i = 0; i < 4; i++)
        args[i] = Cmd_Argv(i + 1);  // Disconnect may print, which must not disturb the arguments
    int given = Cmd_Argc() - 1;
    Disconnect();
    for (int i = 0; i < 4 && i < given; i++)
        Cvar_Set(names[i], args[i].c_str());
    Connect();
}

static void GSC_Disconnect_f(void) { Disconnect(); }

static void GSC_GetChannels_f(void)
{
    if (Online())
        RequestChannelList();
}

static void GSC_Join_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: gsc_join <channel> [password]\n");
        return;
    }
    if (gsc.sock == -1)
        return;
    std::string channel = ChannelArg(1);
    if (IsCurrent(channel.c_str())) {
        Log(COLOUR_INFO, "Already in channel: #%s!", gsc.channel);
        return;
    }
    if (gsc.inChannel) {
        Log(COLOUR_INFO, "Leaving channel: #%s", gsc.channel);
        if (Online())
            SendLine("PART #%s", gsc.channel);
        LeaveChannel();
    }
    Log(COLOUR_INFO, "Joining channel: #%s", channel.c_str());
    if (!Online())
        return;
    SendLine("JOIN #%s %s", channel.c_str(), Cmd_Argv(2));
    // Cancels any earlier join first. It has to precede the lines below, because it blanks
    // joinTarget and clears joining.
    ClearJoin();
    CopyText(gsc.joinTarget, channel.c_str(), sizeof(gsc.joinTarget));
    gsc.joining = true;
    gsc.joinTime = Now();
}

static void GSC_Part_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: gsc_part <channelname>\n");
        return;
    }
    if (!Online())
        return;
    std::string channel = ChannelArg(1);
    SendLine("PART #%s", channel.c_str());
    // The channel is left here without waiting for the server's echo, which HandlePartOrQuit
    // ignores for our own nick.
    if (IsCurrent(channel.c_str()))
        LeaveChannel();
    // Leaving a channel we are still entering abandons the join, or its completion would put us back in.
    if (gsc.joining && SameChannel(channel.c_str(), gsc.joinTarget))
        ClearJoin();
    if (StoresOn())
        M_ChatClearUsers();
    Log(COLOUR_INFO, "Left channel: #%s", channel.c_str());
}

// "/me " makes an action and "/notice " a notice; the prefix is taken off the text.
static int OutgoingKind(std::string &text)
{
    if (strncasecmp(text.c_str(), "/me ", 4) == 0) {
        text.erase(0, 4);
        return KIND_ACTION;
    }
    if (strncasecmp(text.c_str(), "/notice ", 8) == 0) {
        text.erase(0, 8);
        return KIND_NOTICE;
    }
    return KIND_MESSAGE;
}

static void SendMessage(const char *target, int kind, const char *text)
{
    if (kind == KIND_ACTION)
        SendLine("PRIVMSG %s :\x01" "ACTION %s\x01", target, text);
    else if (kind == KIND_NOTICE)
        SendLine("NOTICE %s :%s", target, text);
    else
        SendLine("PRIVMSG %s :%s", target, text);
}

static void GSC_Talk_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("Usage: gsc_talk <channel> <text>\n");
        return;
    }
    if (!Online())
        return;
    std::string target = "#" + ChannelArg(1);
    std::string text = ArgsFrom(2);
    int kind = OutgoingKind(text);
    SendMessage(target.c_str(), kind, text.c_str());
    // An IRC server does not send our own channel messages back, so they are shown from here.
    if (IsCurrent(target.c_str())) {
        char shown[MAX_TEXT + 1];
        CopyText(shown, text.c_str(), sizeof(shown));
        ShowChannelLine(target.c_str(), gsc.nick, kind, shown);
    } else if (ConfirmedJoinOn(target.c_str())) {
        char line[MAX_TEXT + 2 * MAX_NAME + 64];
        bool action = kind == KIND_ACTION;
        // While the channel is being entered our text is written as if the server had sent it and
        // held with the others, so it appears in its place among them. The "!me@local" part makes
        // it a user's line; without it HandleMessage would drop it.
        snprintf(line, sizeof(line), ":%s!me@local %s %s :%s%s%s", gsc.nick,
                 kind == KIND_NOTICE ? "NOTICE" : "PRIVMSG", target.c_str(), action ? "\x01" "ACTION " : "",
                 text.c_str(), action ? "\x01" : "");
        JoinBuffer(line);
    }
}

static void GSC_Private_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("Usage: gsc_private <nick> <text>\n");
        return;
    }
    if (!Online())
        return;
    std::string nick = std::string(Cmd_Argv(1)).substr(0, MAX_NAME);
    std::string text = ArgsFrom(2);
    int kind = OutgoingKind(text);
    SendMessage(nick.c_str(), kind, text.c_str());
    // Shown locally at once, under our own nick.
    char formatted[MAX_TEXT + MAX_NAME + 16];
    FormatPrivate(formatted, sizeof(formatted), gsc.nick, kind, text.c_str());
    if (StoresOn())
        M_ChatAddPrivateLine(formatted);
}

static void GSC_GetUsers_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: gsc_getusers <channel>\n");
        return;
    }
    if (!Online())
        return;
    std::string channel = ChannelArg(1);
    // The current channel's list is kept up to date by joins and parts, so it is shown without
    // asking the server.
    if (IsCurrent(channel.c_str())) {
        ShowCurrentUsers();
        return;
    }
    SendLine("NAMES #%s", channel.c_str());
    for (UserRequest &r : gsc.userRequests)
        if (!r.inUse) {
            r.inUse = true;
            CopyText(r.channel, channel.c_str(), sizeof(r.channel));
            r.time = Now();
            // The growing number lets OldestUserRequest give the first answer to the first
            // request.
            r.sequence = ++gsc.sequence;
            return;
        }
}

static void GSC_SetTopic_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("Usage: gsc_settopic <channel> <topic>\n");
        return;
    }
    if (Online())
        SendLine("TOPIC #%s :%s", ChannelArg(1).c_str(), ArgsFrom(2).c_str());
}

static void GSC_GetTopic_f(void)
{
    if (Cmd_Argc() < 2) {
        Com_Printf("Usage: gsc_gettopic <channel>\n");
        return;
    }
    if (!Online())
        return;
    std::string channel = ChannelArg(1);
    // The current topic is already known and is put into the menu again; for other channels the
    // server is asked.
    if (IsCurrent(channel.c_str())) {
        Com_DPrintf("Topic for #%s:%s\n", gsc.channel, gsc.topic);
        SetMenuTopic();
    } else {
        SendLine("TOPIC #%s", channel.c_str());
    }
}

static void GSC_Kick_f(void)
{
    if (Cmd_Argc() < 4) {
        Com_Printf("Usage: gsc_kick <channel> <user> [reason]\n");
        return;
    }
    if (Online())
        SendLine("KICK #%s %s :%s", ChannelArg(1).c_str(), Cmd_Argv(2), ArgsFrom(3).c_str());
}

static void GSC_Ban_f(void)
{
    if (Cmd_Argc() < 3) {
        Com_Printf("Usage: gsc_ban <channel> <user>\n");
        return;
    }
    if (Online())
        SendLine("WHOIS %s", Cmd_Argv(2));
}

static void GSC_SetUserMode_f(void)
{
    if (Cmd_Argc() < 4) {
        Com_Printf("Usage: gsc_setusermode <channel> <user> <mode>\n");
        return;
    }
    if (!Online())
        return;
    std::string channel = ChannelArg(1);
    const char *user = Cmd_Argv(2);
    const char *mode = Cmd_Argv(3);
    if (strcmp(mode, "op") == 0) {
        SendLine("MODE #%s +o %s", channel.c_str(), user);
    } else if (strcmp(mode, "voice") == 0) {
        SendLine("MODE #%s +v %s", channel.c_str(), user);
    } else {
        SendLine("MODE #%s -o %s", channel.c_str(), user);
        SendLine("MODE #%s -v %s", channel.c_str(), user);
    }
}

/*
==================== life cycle ====================
*/

void GSC_Init(void)
{
    gsc.shuttingDown = false;
    Cvar *server = Cvar_GetInternal("gsc_server", SERVER_DEFAULT, CVAR_ARCHIVE);
    if (server && server->string && strcasecmp(server->string, SERVER_RETIRED) == 0)
        Cvar_Set("gsc_server", SERVER_DEFAULT);
    Cvar_GetInternal("gsc_port", "6667", CVAR_ARCHIVE);
    Cvar_GetInternal("gsc_nick", "EvanHarlan", CVAR_ARCHIVE);
    Cvar_GetInternal("gsc_user", "EvanHarlan", CVAR_ARCHIVE);
    Cvar_GetInternal("menu_topic", "", 0);

    static const struct {
        const char *name;
        xcommand_t handler;
    } commands[] = {
        {"gsc_connect", GSC_Connect_f},     {"gsc_disconnect", GSC_Disconnect_f},
        {"gsc_getchannels", GSC_GetChannels_f}, {"gsc_join", GSC_Join_f},
        {"gsc_part", GSC_Part_f},           {"gsc_talk", GSC_Talk_f},
        {"gsc_private", GSC_Private_f},     {"gsc_getusers", GSC_GetUsers_f},
        {"gsc_settopic", GSC_SetTopic_f},   {"gsc_gettopic", GSC_GetTopic_f},
        {"gsc_kick", GSC_Kick_f},           {"gsc_ban", GSC_Ban_f},
        {"gsc_setusermode", GSC_SetUserMode_f},
    };
    // The check lets this run more than once without adding a command twice.
    for (const auto &c : commands)
        if (!Cmd_Exists(c.name))
            Cmd_AddCommand(c.name, c.handler);
}

void GSC_Shutdown(void)
{
    // Set before Disconnect, so the messages of the disconnect no longer reach the menu lists.
    gsc.shuttingDown = true;
    Disconnect();
    GSC_FreeUsers(&gsc.users);
}

void GSC_SetDedicated(bool dedicated) { gsc.dedicated = dedicated; }
// A null pointer goes back to the system clock.
void GSC_SetClock(int (*millis)(void)) { gsc_clock = millis; }
int GSC_State(void) { return gsc.state; }
const char *GSC_Nick(void) { return gsc.nick; }
const char *GSC_Channel(void) { return gsc.inChannel ? gsc.channel : ""; }
// Points at the live list, which changes as lines are handled and is emptied on leaving the
// channel.
const ChatUserList *GSC_ChannelUsers(void) { return &gsc.users; }

/*
==================== chat stores ====================
*/

static const size_t CHAT_LOG_LINES = 100;

// What the menus show. The two logs have the newest line in front; rooms and users are kept
// sorted.
static struct {
    std::vector<std::string> log, privateLog, rooms, users;
    std::string privateTarget;
} stores;

static void AddNewest(std::vector<std::string> &log, const char *text)
{
    // The new line goes to the front, so with 100 lines kept the 101st pushes out the oldest at
    // the back.
    log.insert(log.begin(), text);
    if (log.size() > CHAT_LOG_LINES)
        log.pop_back();
}

// The menus keep what arrives only while they are open; without a gate (tests, tools) every
// line is kept.
static int (*storeGate)(void);
void M_ChatSetGate(int (*open)(void)) { storeGate = open; }
static bool Recording(void) { return !storeGate || storeGate(); }

static void AddSorted(std::vector<std::string> &list, const char *text)
{
    // Byte order, and a name given twice is listed twice, as the server sent it.
    auto at = std::upper_bound(list.begin(), list.end(), std::string(text));
    list.insert(at, text);
}

void M_ChatAddLine(const char *text)
{
    if (Recording())
        AddNewest(stores.log, text);
}
void M_ChatAddPrivateLine(const char *text)
{
    if (Recording())
        AddNewest(stores.privateLog, text);
}
const char *M_ChatPrivateTarget(void) { return stores.privateTarget.c_str(); }
void M_ChatSetPrivateTarget(const char *nick) { stores.privateTarget = nick ? nick : ""; }
void M_ChatAddRoom(const char *channel)
{
    if (Recording())
        AddSorted(stores.rooms, channel);
}
void M_ChatAddUser(const char *entry)
{
    if (Recording())
        AddSorted(stores.users, entry);
}
// Clearing passes the same gate as adding, so a closed menu keeps its last contents and is not
// left half updated.
void M_ChatClearRooms(void)
{
    if (Recording())
        stores.rooms.clear();
}
void M_ChatClearUsers(void)
{
    if (Recording())
        stores.users.clear();
}
void M_ChatClearPrivate(void) { stores.privateLog.clear(); }
// Ignores the gate, unlike the two clears for rooms and users, so it empties everything even while
// recording is off, the private target included.
void M_ChatClearAll(void)
{
    stores.log.clear();
    stores.privateLog.clear();
    stores.rooms.clear();
    stores.users.clear();
    stores.privateTarget.clear();
}
const std::vector<std::string> &M_ChatLog(void) { return stores.log; }
const std::vector<std::string> &M_ChatPrivateLog(void) { return stores.privateLog; }
const std::vector<std::string> &M_ChatRooms(void) { return stores.rooms; }
const std::vector<std::string> &M_ChatUsers(void) { return stores.users; }
