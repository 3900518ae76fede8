// The timed screenshot capture of effect bursts: dv_fxshot names the triggers, each burst is
// captured as a row of dvshot pictures.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "abi/cvar.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/shared.h"

static const int FX_SHOT_LIST = 256;
static const int FX_SHOT_TOKEN = 64;
static const int FX_SHOT_NEVER = -100000;  // last-picture time of a new capture: the first is at once

static char fx_shotList[FX_SHOT_LIST];
static int fx_shotStart = -1;  // client real time in ms; -1 idle
static int fx_shotCount;
static int fx_shotLast;
static char fx_shotKind;
static int fx_shotNumber;

// Whether one list token names the trigger: "*" all, a number one temp-entity type, "e..." every effect.
static bool TokenMatches(const char *token, int kind, int number)
{
    if (!strcmp(token, "*"))
        return true;
    if (isdigit((unsigned char)token[0]))
        return kind == 't' && atoi(token) == number;
    return token[0] == 'e' && kind == 'e';
}

static bool ListMatches(const char *list, int kind, int number)
{
    const char *p = list;
    while (*p) {
        while (*p == ' ' || *p == ',')
            p++;
        char token[FX_SHOT_TOKEN];
        int n = 0;
        for (; *p && *p != ' ' && *p != ','; p++)
            if (n < FX_SHOT_TOKEN - 1)
                token[n++] = *p;
        token[n] = 0;
        if (n && TokenMatches(token, kind, number))
            return true;
    }
    return false;
}

void FX_ShotTrigger(int kind, int number)
{
    FX_Init();
    const char *list = fx_cvars.shot->string;
    if (!list[0])
        return;
    if (strncmp(list, fx_shotList, sizeof(fx_shotList) - 1) != 0) {
        Com_strlcpy(fx_shotList, list, sizeof(fx_shotList));
        fx_shotStart = -1;
        fx_shotCount = 0;
    } else if (fx_shotStart >= 0) {
        return;
    }
    if (fx_shotCount >= Cvar_ToInt(fx_cvars.shotmax->value) || !ListMatches(list, kind, number))
        return;
    fx_shotStart = cls.realtime;
    fx_shotCount++;
    Com_Printf("DVFXSHOT burst %d %c%d\n", fx_shotCount, kind, number);
    fx_shotLast = FX_SHOT_NEVER;
    fx_shotKind = (char)kind;
    fx_shotNumber = number;
}

void FX_ShotFrame(void)
{
    FX_Init();
    if (fx_shotStart < 0)
        return;
    int elapsed = cls.realtime - fx_shotStart;
    if (elapsed > Cvar_ToInt(fx_cvars.shotdur->value) || cls.state != ca_active) {
        fx_shotStart = -1;
        return;
    }
    if (elapsed - fx_shotLast < Cvar_ToInt(fx_cvars.shotstep->value))
        return;
    fx_shotLast = elapsed;
    char command[FX_SHOT_TOKEN];
    snprintf(command, sizeof(command), "dvshot fx%02d_%c%d_%04d\n", fx_shotCount, fx_shotKind, fx_shotNumber,
             elapsed);
    Cbuf_InsertText(command);
}
