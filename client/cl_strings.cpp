// The client's string packages: the packages it keeps registered, the expansion of a text with
// the arguments a server packed for it, and where each text is shown.
#include "client/cl_strings.h"

#include <cstdio>
#include <cstring>

#include "client/cl_parse.h"
#include "client/screen.h"
#include "client/view.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "core/sp.h"
#include "ui/hud.h"

static const int CS_TAL_PLAYERNAMES = 1414;  // + slot: the client info of slot - 1
static const int CS_TAL_PACKAGES = 1464;
static const int TAL_PACKAGE_SLOTS = 29;
static const int CONVERSION_MAX = 28;  // "%" included
static const int PIECE_MAX = 256;
static const int STRING_ARG_MAX = 1023;
static const long WIDTH_MAX = 1024;  // above a piece and a %s argument
static const char *const NO_PLAYER_NAME = "!@#$%^&*()";
static const char *const DEFAULT_PACKAGES[] = {"items", "weapons", "general", "dm_generic"};

static struct {
    int defaultsRegistered;
    int known[SP_MAX_PACKAGES];
    char configNames[TAL_PACKAGE_SLOTS][SP_NAME_MAX];
    int configIds[TAL_PACKAGE_SLOTS];  // the ID each slot's name registered, + 1; 0 none
} sp_client;

// ---------------------------------------------------------------- registering

static void MarkKnown(int id)
{
    if (id >= 0)
        sp_client.known[id & 255] = 1;
}

void CL_RegisterDefaultStringPackages(void)
{
    if (sp_client.defaultsRegistered)
        return;
    sp_client.defaultsRegistered = 1;
    for (const char *name : DEFAULT_PACKAGES)
        MarkKnown(SP_Register(name, SP_OWNER_ENGINE));
}

// A package no slot names any more is let go: a server renaming its slots holds at most one
// package a slot, not every package it ever named.
static void ReleaseUnnamed(int id)
{
    if (id < 0)
        return;
    for (int slot : sp_client.configIds)
        if (slot - 1 == id)
            return;
    SP_Release(id, SP_OWNER_CLIENT);
    if (!SP_GetPackage(id))
        sp_client.known[id & 255] = 0;
}

void CL_RegisterConfigStringPackages(void)
{
    if (!CL_TalProtocol())
        return;
    for (int i = 0; i < TAL_PACKAGE_SLOTS; i++) {
        const char *name = CL_GetConfigString(CS_TAL_PACKAGES + i);
        if (!name[0] || !strncmp(name, sp_client.configNames[i], SP_NAME_MAX))
            continue;
        Com_strlcpy(sp_client.configNames[i], name, SP_NAME_MAX);
        int before = sp_client.configIds[i] - 1;
        int id = SP_Register(sp_client.configNames[i], SP_OWNER_CLIENT);
        MarkKnown(id);
        sp_client.configIds[i] = id + 1;
        ReleaseUnnamed(before);
    }
}

void CL_ClearStringPackages(void)
{
    SP_Unregister(SP_OWNER_CLIENT);
    memset(&sp_client, 0, sizeof(sp_client));
}

void CL_ResetStringPackages(void)
{
    memset(sp_client.configNames, 0, sizeof(sp_client.configNames));
    CL_RegisterDefaultStringPackages();
    CL_RegisterConfigStringPackages();
}

// ---------------------------------------------------------------- expansion

namespace {
// The output of one expansion, cut at its size.
struct Output {
    char *out;
    int size, n;
    void Put(const char *text)
    {
        for (; *text && n < size - 1; text++)
            out[n++] = *text;
        out[n] = 0;
    }
};
}  // namespace

// Formats one value with the conversion text kept so far and its letter.
template <typename T>
static void PutFormatted(Output &o, const char *conversion, char letter, T value)
{
    char format[CONVERSION_MAX + 2];
    snprintf(format, sizeof(format), "%s%c", conversion, letter);
    char piece[PIECE_MAX] = "";
    if (snprintf(piece, sizeof(piece), format, value) < 0)
        piece[0] = 0;
    o.Put(piece);
}

// The name of a player slot: its client info up to the first backslash.
static void PutPlayer(Output &o, int slot)
{
    char name[CL_CONFIGSTRING_LEN] = "";
    if (slot > 0) {
        Com_strlcpy(name, CL_GetConfigString(CS_TAL_PLAYERNAMES + slot), sizeof(name));
        if (char *cut = strchr(name, '\\'))
            *cut = 0;
    }
    o.Put(name[0] ? name : NO_PLAYER_NAME);
}

int CL_FormatStringPackage(const char *format, const uint8_t *payload, int length, char *out, int outSize,
                           int *playerCount, int slots[2])
{
    *playerCount = 0;
    slots[0] = slots[1] = 0;
    if (outSize <= 0)
        return 0;
    Output o = {out, outSize, 0};
    out[0] = 0;
    if (!payload || length < 0)
        length = 0;
    const uint8_t *arg = payload, *end = payload + length;
    const char *p = format ? format : "";
    while (*p) {
        if (*p != '%') {
            char c[2] = {*p++, 0};
            o.Put(c);
            continue;
        }
        char conversion[CONVERSION_MAX + 1] = "%";
        int kept = 1;
        p++;
        auto keep = [&](char c) {
            if (kept < CONVERSION_MAX)
                conversion[kept++] = c;
            conversion[kept] = 0;
        };
        while (*p && strchr("-+ #0", *p))
            keep(*p++);
        while ((*p >= '0' && *p <= '9') || *p == '.') {
            if (*p == '.') {
                keep(*p++);
                continue;
            }
            // Widths and precisions past what a piece can show are cut: the piece's 255
            // characters come out the same, without padding a billion first.
            long value = 0;
            for (; *p >= '0' && *p <= '9'; p++)
                if (value <= WIDTH_MAX)
                    value = value * 10 + (*p - '0');
            char digits[24];  // any long
            snprintf(digits, sizeof(digits), "%ld", value > WIDTH_MAX ? WIDTH_MAX : value);
            for (const char *d = digits; *d; d++)
                keep(*d);
        }
        bool half = false;
        while (*p && strchr("hlL", *p))
            half |= *p++ == 'h';
        if (!*p)
            break;  // the format ended inside a conversion
        char letter = *p++;
        if (letter == '%') {
            o.Put("%");
        } else if (strchr("diuoxXc", letter)) {
            int size = half ? 2 : 4;
            if (end - arg < size)
                break;
            uint32_t v = arg[0] | (uint32_t)arg[1] << 8;
            if (!half)
                v |= (uint32_t)arg[2] << 16 | (uint32_t)arg[3] << 24;
            arg += size;
            bool isSigned = letter == 'd' || letter == 'i';
            if (half)
                PutFormatted(o, conversion, letter, isSigned ? (int)(int16_t)v : (int)(uint16_t)v);
            else if (isSigned)
                PutFormatted(o, conversion, letter, (int)v);
            else
                PutFormatted(o, conversion, letter, (unsigned)v);
        } else if (letter == 'p') {
            if (arg >= end)
                break;
            int slot = *arg++;
            if (*playerCount < 2)
                slots[*playerCount] = slot;
            (*playerCount)++;
            PutPlayer(o, slot);
        } else if (letter == 's') {
            char text[STRING_ARG_MAX + 1];
            int n = 0;
            while (arg < end && *arg && n < STRING_ARG_MAX)
                text[n++] = (char)*arg++;
            text[n] = 0;
            if (arg < end && !*arg)
                arg++;
            PutFormatted(o, conversion, 's', (const char *)text);
        }
    }
    return o.n;
}

// ---------------------------------------------------------------- printing and lookups

static bool EnsureKnown(int id)
{
    CL_RegisterDefaultStringPackages();
    int pkg = (id >> 8) & 255;
    if (!sp_client.known[pkg])
        CL_RegisterConfigStringPackages();
    return sp_client.known[pkg] != 0;
}

// Obituary filter 1 keeps what names the local player; 2 and above hide every obituary.
static bool ObituaryHidden(int playerCount, const int slots[2])
{
    float filter = Cvar_GetInternal("cl_obit_filter", "0", 0)->value;
    if (filter > 1)
        return true;
    if (filter != 1 || playerCount < 1)
        return false;
    int me = cl.playernum + 1;
    return slots[0] != me && (playerCount == 1 || slots[1] != me);
}

void CL_PrintStringPackage(int id, const uint8_t *payload, int length, int obituary)
{
    if (!EnsureKnown(id))
        return;
    char text[CL_SP_TEXT_MAX];
    int players, slots[2];
    CL_FormatStringPackage(SP_GetText((unsigned)id), payload, length, text, sizeof(text), &players, slots);
    if (obituary && ObituaryHidden(players, slots))
        return;
    int flags = SP_GetStringFlags((unsigned)id);
    if (flags & SP_FLAG_CREDIT) {
        SCR_SetBanner(text);
    } else if (flags & SP_FLAG_CAPTIONED) {
        if (Cvar_GetInternal("cl_subtitles", "1", CVAR_ARCHIVE)->value || (flags & SP_FLAG_ALWAYS_PRINT))
            SCR_CenterPrintSubtitle(text);
    } else if (flags & SP_FLAG_CENTERED) {
        SCR_CenterPrint(text);
    } else if (flags & SP_FLAG_TYPEAMATIC) {
        SCR_SetCinematicText(0, 104, 5, text);
    } else if (flags & SP_FLAG_LAYOUT) {
        HUD_AppendLayout(text);
    } else {
        Com_Printf("%s", text);
        if (cls.state == ca_active && !obituary)
            HUD_SetSubtitle(text);
    }
}

const char *CL_StringPackageText(int id)
{
    return EnsureKnown(id) ? SP_GetText((unsigned)id) : "";
}
