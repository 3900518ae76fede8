// The game's prints by string id: the server-side formatter, the packed arguments the clients
// format from their own packages, the choice of message, and the release of the game's packages.
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/net/msg.h"
#include "core/shared.h"
#include "core/sp.h"
#include "server/sv_local.h"
#include "server/sv_send.h"

static const int SP_IDS = 65536;
static const int SP_FLAG_CHARS_MAX = 11;  // flags, width and precision the formatter keeps
static const int SP_PIECE_MAX = 1024;
static const int SP_PACK_MAX = 1024;
static const int SP_PACK_OBITUARY_MAX = 255;
static const int SP_MESSAGE_MAX = SP_PACK_MAX + 5;  // svc, id, length
static const char *const SP_FLAG_CHARS = "-+ #0123456789.";
static const char *const SP_NO_CLIENT_NAME = "!@#$%^&*()";

static uint8_t warned[SP_IDS / 8];  // ids whose missing text was reported

static const char *LookUp(unsigned id)
{
    id &= 0xffff;
    const char *text = SP_GetText(id);
    if (text && text[0])
        return text;
    if (!(warned[id >> 3] & (1 << (id & 7)))) {
        warned[id >> 3] |= (uint8_t)(1 << (id & 7));
        Com_Printf("WARNING: String ID %04x not defined (printed as empty text)\n", id);
    }
    return "";
}

namespace {
// One conversion of a text: its flags, its size mark and its letter.
struct Conversion {
    char flags[SP_FLAG_CHARS_MAX + 1];
    bool half;  // 'h': a 16-bit argument
    char letter;
};

// Reads the conversion after a '%'; false when the text ends inside it.
bool ParseConversion(const char *&p, Conversion &c)
{
    int n = 0;
    while (*p && strchr(SP_FLAG_CHARS, *p)) {
        if (n < SP_FLAG_CHARS_MAX)
            c.flags[n++] = *p;
        p++;
    }
    c.flags[n] = 0;
    c.half = false;
    if (*p == 'h') {
        c.half = true;
        p++;
    } else if (*p == 'l') {
        p++;
    }
    if (!*p)
        return false;
    c.letter = *p++;
    return true;
}

bool IsInteger(char letter) { return letter && strchr("Xcdiux", letter); }

int HalfValue(const Conversion &c, int v) { return c.letter == 'u' ? (int)(uint16_t)v : (int)(int16_t)v; }
}  // namespace

// The argument of %p: an entity of the game's array gives its number, anything else is a number.
static int EntityArgument(void *word)
{
    int n = word ? SV_EntityNumber((const GameEntity *)word) : -1;
    return n >= 0 ? n : (int)(intptr_t)word;
}

int SP_FormatText(char *buffer, int size, unsigned id, va_list args)
{
    if (size <= 0)
        return 0;
    const char *p = LookUp(id);
    int n = 0;
    auto put = [&](const char *piece) {
        for (; *piece && n < size - 1; piece++)
            buffer[n++] = *piece;
    };
    while (*p) {
        if (*p != '%') {
            if (n < size - 1)
                buffer[n++] = *p;
            p++;
            continue;
        }
        p++;
        if (*p == '%') {
            put("%");
            p++;
            continue;
        }
        Conversion c;
        if (!ParseConversion(p, c))
            break;
        char format[SP_FLAG_CHARS_MAX + 3];
        char piece[SP_PIECE_MAX];
        if (IsInteger(c.letter)) {
            int v = va_arg(args, int);
            if (c.half)
                v = HalfValue(c, v);
            Com_sprintf(format, sizeof(format), "%%%s%c", c.flags, c.letter);
            Com_sprintf(piece, sizeof(piece), format, v);
            put(piece);
        } else if (c.letter == 'p') {
            int number = EntityArgument(va_arg(args, void *));
            put(number >= 1 && number <= svs.clientCount ? svs.clients[number - 1].name : SP_NO_CLIENT_NAME);
        } else if (c.letter == 's') {
            const char *s = va_arg(args, const char *);
            Com_sprintf(format, sizeof(format), "%%%ss", c.flags);
            Com_sprintf(piece, sizeof(piece), format, s ? s : "");
            put(piece);
        }
    }
    buffer[n] = 0;
    return n;
}

int SP_PackArguments(unsigned id, va_list args, uint8_t *buffer, int capacity)
{
    const char *p = LookUp(id);
    int n = 0;
    auto put = [&](const void *data, int length) {
        if (length <= capacity - n) {  // an item that does not fit is left out whole
            memcpy(buffer + n, data, (size_t)length);
            n += length;
        }
    };
    while (*p) {
        if (*p++ != '%')
            continue;
        if (*p == '%') {
            p++;
            continue;
        }
        Conversion c;
        if (!ParseConversion(p, c))
            break;
        if (IsInteger(c.letter)) {
            uint32_t v = (uint32_t)va_arg(args, int);
            uint8_t bytes[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
            put(bytes, c.half ? 2 : 4);
        } else if (c.letter == 'p') {
            uint8_t number = (uint8_t)EntityArgument(va_arg(args, void *));
            put(&number, 1);
        } else if (c.letter == 's') {
            const char *s = va_arg(args, const char *);
            if (!s)
                s = "";
            put(s, (int)strlen(s) + 1);
        }
    }
    return n;
}

void SV_SP_WriteMessage(SizeBuf *msg, unsigned id, const uint8_t *bytes, int length, bool obituary)
{
    if (obituary) {
        MSG_WriteByte(msg, svc_sp_print_obit);
        MSG_WriteShort(msg, (int)id);
        MSG_WriteByte(msg, length);
    } else if (length == 0) {
        MSG_WriteByte(msg, svc_sp_print);
        MSG_WriteShort(msg, (int)id);
        return;
    } else if (length < 256) {
        MSG_WriteByte(msg, svc_sp_print_data_1);
        MSG_WriteShort(msg, (int)id);
        MSG_WriteByte(msg, length);
    } else {
        MSG_WriteByte(msg, svc_sp_print_data_2);
        MSG_WriteShort(msg, (int)id);
        MSG_WriteShort(msg, length);
    }
    SZ_Write(msg, bytes, length);
}

void SV_SP_Print(GameEntity *ent, unsigned id, va_list args, bool obituary)
{
    uint8_t packed[SP_PACK_MAX];
    int length = SP_PackArguments(id, args, packed, obituary ? SP_PACK_OBITUARY_MAX : SP_PACK_MAX);
    uint8_t data[SP_MESSAGE_MAX];
    SizeBuf msg;
    SZ_Init(&msg, data, sizeof(data));
    SV_SP_WriteMessage(&msg, id, packed, length, obituary);
    if (ent) {
        int n = SV_EntityNumber(ent);
        if (n < 1 || n > svs.clientCount)
            return;
        ServerClient *cl = &svs.clients[n - 1];
        if (cl->state == CS_CONNECTED || cl->state == CS_SPAWNED)
            SV_AppendMessage(&cl->netchan.message, msg.data, msg.cursize);
        return;
    }
    for (int i = 0; i < svs.clientCount; i++)
        if (svs.clients[i].state == CS_SPAWNED)
            SV_AppendMessage(&svs.clients[i].netchan.message, msg.data, msg.cursize);
}

void SV_SP_Reset(void) { SP_Unregister(SP_OWNER_SERVER); }

// ---------------------------------------------------------------- the game's import slots 48 to 50

// The module contract fixes an unsigned short before the "...": the standard leaves va_start
// after a promoted type undefined, but the compilers we build with take the arguments from the
// calling convention's save area whatever that type is.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

void SV_SP_PrintImport(GameEntity *ent, unsigned short id, ...)
{
    va_list args;
    va_start(args, id);
    SV_SP_Print(ent, id, args, false);
    va_end(args);
}

void SV_SP_PrintObitImport(GameEntity *ent, unsigned short id, ...)
{
    va_list args;
    va_start(args, id);
    SV_SP_Print(ent, id, args, true);
    va_end(args);
}

const char *SV_SP_SPrintImport(char *buffer, int size, unsigned short id, ...)
{
    va_list args;
    va_start(args, id);
    SP_FormatText(buffer, size, id, args);
    va_end(args);
    return buffer;
}
