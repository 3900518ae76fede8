// Movement commands from input: the twenty buttons with their held time, the keyboard move, the
// command ring and sending the move.
#include "client/cl_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_conn.h"
#include "client/cl_move.h"
#include "client/cl_parse.h"
#include "client/cl_record.h"
#include "client/keys.h"
#include "client/client.h"
#include "client/view.h"
#include "client/platform/input_sdl.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/net/msg.h"
#include "core/net/netchan.h"
#include "core/platform/sys.h"


// Turns key events and pointer movement into one ClientCmd per call of CL_SendCmd. The +/- console
// commands update the KeyButton records as keys change, and CL_InputFrame gathers other movement
// into pendingMove. CL_CreateCmd then reads and drains both, adds buttons, lean and angles, and
// stores the result in the ring slot of the next outgoing packet. Reading a button consumes its
// held time and its press mark, so order matters and a button must be read once per command.
// During an in-game cinematic movement is withheld, and Escape or the console key can become a
// request to skip.
static const int CLC_USERINFO = 3;
static const int KEEPALIVE_MS = 1000;  // a signing-on channel sends at least this often
static const int FRAME_MSEC_MAX = 200;
// A frame above 250 ms is sent as 100 ms; the limit also keeps the value within the command's
// single byte.
static const int MSEC_LONG_FRAME = 250, MSEC_LONG_FRAME_SENT = 100;
static const int MOVE_BUFFER = 128;
static const int UNPRESSED_DOWN_MS = 100;  // a press without a time counts from this long ago
static const int UNTIMED_RELEASE_MS = 10;
static const int BTN_ATTACK = 1, BTN_USE = 2, BTN_ALTATTACK = 4, BTN_EXTRA1 = 8, BTN_EXTRA2 = 16, BTN_RUN = 32,
                 BTN_ACTION = 64, BTN_ANYKEY = 128;
static const int FF_SPRING_MAX = 10000, FF_TENSION_MAX = 3;

// KS_DOWN lasts as long as the button is held. KS_IMPULSE_DOWN marks a press until a command has
// read it, so a tap that begins and ends between two commands still counts.
enum { KS_DOWN = 1, KS_IMPULSE_DOWN = 2, KS_IMPULSE_UP = 4 };

// One button can be held by two keys at a time; a 0 in keys is a free slot. heldMsec collects
// finished presses since the last read, and downTime is where the running press starts counting.
struct KeyButton {
    int32_t keys[2];
    int32_t downTime;
    int32_t heldMsec;
    int32_t state;
    int32_t held;
};

static KeyButton in_moveup, in_movedown, in_left, in_right, in_forward, in_back, in_lookup, in_lookdown, in_strafe,
    in_moveleft, in_moveright, in_speed, in_leanleft, in_leanright, in_attack, in_altattack, in_extra1, in_extra2,
    in_use, in_klook;

static const int MOVETYPE_ACTION = 3;  // a movement type in which use and attack act

// Set by CL_CreateCmd to a value from 1 to 200 before the buttons are read, so CL_KeyState can
// divide by it.
static int frameMsec = 1;
static int lastCommandTime;
// Filled by CL_InputFrame and emptied by each CL_CreateCmd, so movement gathered over several
// frames goes into one command.
static ClientCmd pendingMove;
static bool cinematicSkip;
// The player's request to skip an in-game cinematic, by Escape or the console key: a cinematic
// holds those keys for one request only. A server that lets it stand a second (or the player's
// next press) gives the keys back: the key then does what it does without a cinematic.
static const int CINEMATIC_HOLD_MS = 1000;
static int skipAskedBy;  // CIN_KEY_MENU or CIN_KEY_CONSOLE; 0 = no request stands
static int skipAskedAt;  // the engine clock's millisecond at the request

static int InputClock(void) { return Sys_TimeMillis(); }

static bool DownOrImpulse(const KeyButton &b) { return (b.state & (KS_DOWN | KS_IMPULSE_DOWN)) != 0; }

static void IN_KeyDown(KeyButton *b)
{
    const char *arg = Cmd_Argv(1);
    // A command typed without a key number takes a slot as key -1 and stays down until the
    // matching release command.
    int k = arg[0] ? atoi(arg) : -1;
    // Key repeat ends here, so it neither takes the second slot nor restarts the timer.
    if (k == b->keys[0] || k == b->keys[1])
        return;
    if (!b->keys[0]) {
        b->keys[0] = k;
    } else if (!b->keys[1]) {
        b->keys[1] = k;
    } else {
        Com_Printf("Three keys down for a button!\n");
        return;
    }
    b->held = 1;
    // A second key joining a held button must not reset downTime, or the time already held would
    // be lost.
    if (b->state & KS_DOWN)
        return;
    b->downTime = atoi(Cmd_Argv(2));
    if (!b->downTime)
        b->downTime = InputClock() - UNPRESSED_DOWN_MS;
    b->state |= KS_DOWN | KS_IMPULSE_DOWN;
}

static void IN_KeyUp(KeyButton *b)
{
    const char *arg = Cmd_Argv(1);
    // Typed by hand without a key number: the button is released whatever holds it, and a pending
    // press mark is wiped too.
    if (!arg[0]) {
        b->keys[0] = b->keys[1] = 0;
        b->held = 0;
        b->state = KS_IMPULSE_UP;
        return;
    }
    int k = atoi(arg);
    if (b->keys[0] == k)
        b->keys[0] = 0;
    else if (b->keys[1] == k)
        b->keys[1] = 0;
    else
        return;
    // The other key still holds the button, so the press goes on.
    if (b->keys[0] || b->keys[1])
        return;
    b->held = 0;
    if (!(b->state & KS_DOWN))
        return;
    int t = atoi(Cmd_Argv(2));
    // Pressed at 5000 and released at 5030 adds 30 ms; without a release time a flat 10 ms is
    // counted.
    b->heldMsec += t ? t - b->downTime : UNTIMED_RELEASE_MS;
    // KS_IMPULSE_DOWN is kept on purpose, so that the next command still sees a press that is
    // already over.
    b->state = (b->state & ~KS_DOWN) | KS_IMPULSE_UP;
}

// The share of the frame the button was held; consumes its held time.
static float CL_KeyState(KeyButton *b)
{
    // Drops both impulse marks; code that needs DownOrImpulse for the same button has to look
    // before this call or rely on held.
    b->state &= KS_DOWN;
    int m = b->heldMsec;
    b->heldMsec = 0;
    if (b->state & KS_DOWN) {
        int now = InputClock();
        // A press still running is counted up to now and its start moved there, so the next
        // command counts just the new part. Pressed 5 ms ago in a 20 ms frame gives 0.25.
        m += now - b->downTime;
        b->downTime = now;
    }
    // The clamp covers a press time later than the clock, which would give a negative share, and
    // held time longer than the capped frame.
    float v = (float)m / (float)frameMsec;
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

int IN_StrafeHeld(void) { return (in_strafe.state & KS_DOWN) != 0; }

static float DeltaPitch(void)
{
    // Converts a 16-bit angle to degrees: 16384 becomes 90.
    return (float)((double)cl.frame.playerstate.pmove.delta_angles[0] * 360.0 / 65536.0);
}

// Cancels the server's pitch offset, so that the sum of the two is level.
void IN_CenterView(void) { cl.viewangles[0] = -DeltaPitch(); }

static void IN_KLookUp(void)
{
    IN_KeyUp(&in_klook);
    // Springs back to level only when the last key of the button is up, with lookspring on and
    // freelook off.
    if (!(in_klook.state & KS_DOWN) && !Cvar_VariableValue("freelook") && Cvar_VariableValue("lookspring"))
        IN_CenterView();
}

void CL_CinSkip_f(void) { cinematicSkip = true; }

// The fields of the current Tal player state that a command reads: the movement type, the mode
// (the first byte of the camera pair) and the in-game cinematic; the null state's zeros otherwise.
static void CurrentFacts(int *movementType, int *mode, int *cinematic)
{
    const ClientPlayerState *ps = CL_CurrentPlayerState();
    *movementType = ps->pmTypeRaw;
    *mode = ps->remoteViewActive;
    *cinematic = ps->cinematicFreeze;
}

// The cinematic flag counts only in the active state, so one left over from a session no longer
// active has no effect.
int CL_InGameCinematic(void)
{
    int movementType, mode, cinematic;
    CurrentFacts(&movementType, &mode, &cinematic);
    return cls.state == ca_active && cinematic != 0;
}

// True means the key press is swallowed. The first press in a cinematic asks for a skip and is
// held back; a second one while the request stands cancels it and lets the key do its usual work.
bool CL_CinematicHoldsKey(int key)
{
    if (cls.key_dest != key_game || !CL_InGameCinematic())
        return false;
    if (skipAskedBy) {  // the second press: the request went unanswered
        skipAskedBy = 0;
        return false;
    }
    cinematicSkip = true;
    skipAskedBy = key;
    skipAskedAt = Sys_TimeMillis();
    return true;
}

// Returns the withheld key once the request has stood for 1000 ms, and 0 until then. It goes on
// returning that key until CL_CinematicForgetKey is called or the cinematic or game focus ends.
int CL_CinematicKeyDue(void)
{
    if (!skipAskedBy)
        return 0;
    if (cls.key_dest != key_game || !CL_InGameCinematic()) {
        skipAskedBy = 0;  // answered, or the player went elsewhere
        return 0;
    }
    if ((int)((unsigned)Sys_TimeMillis() - (unsigned)skipAskedAt) < CINEMATIC_HOLD_MS)  // the clock wraps
        return 0;
    return skipAskedBy;
}

void CL_CinematicForgetKey(void) { skipAskedBy = 0; }

int CL_LocalAttractLoop(void)
{
    return cl.attractloop && cls.netchan.remote_address.type == NA_LOOPBACK;
}

// Not a plain query: during a cinematic the call itself counts as a press of the console key and
// may start or end a skip request. Call it once per actual toggle.
int CL_ConsoleAllowed(void)
{
    Cvar *console = Cvar_FindVar("console");
    if (!console)
        console = Cvar_GetInternal("console", "1", CVAR_NOSET);
    if (!console || console->value == 0)
        return 0;
    if (cls.key_dest == key_game && CL_InGameCinematic()) {
        if (Cmd_ServerTextRunning()) {  // the server's own toggle asks it to skip, and is no press
            cinematicSkip = true;
            return 0;
        }
        return !CL_CinematicHoldsKey(CIN_KEY_CONSOLE);
    }
    return 1;
}

// move := integer part of (move + v), one step at a time, held in the short's range (a speed
// cvar may hold any number).
static void AddMove(int16_t *move, float v)
{
    *move = (int16_t)std::clamp(Cvar_ToInt((float)*move + v), -32768, 32767);
}

// Expects frameMsec to be up to date. Key shares scale the speed settings: a full share gives the
// whole cl_forwardspeed, a quarter share a quarter of it. Every branch decides which meaning a key
// has before its time is consumed.
static void CL_BaseMove(ClientCmd *cmd)
{
    // Turning is per second of frame time, so the angle covered does not depend on the frame rate;
    // the speed key scales turning here, not walking.
    float speed = cls.nframetime;
    if (in_speed.state & KS_DOWN)
        speed *= Cvar_VariableValue("cl_anglespeedkey");
    float pitchspeed = Cvar_VariableValue("cl_pitchspeed"), yawspeed = Cvar_VariableValue("cl_yawspeed");
    float side = Cvar_VariableValue("cl_sidespeed"), up = Cvar_VariableValue("cl_upspeed");
    float fwd = Cvar_VariableValue("cl_forwardspeed");
    cl.viewangles[0] -= speed * pitchspeed * CL_KeyState(&in_lookup);
    cl.viewangles[0] += speed * pitchspeed * CL_KeyState(&in_lookdown);

    bool turnKeyDown = (in_left.state & KS_DOWN) || (in_right.state & KS_DOWN);
    // Left unread so that CL_Lean can use the turn keys; neither the yaw nor the side move
    // changes.
    if ((in_use.state & KS_DOWN) && (in_strafe.state & KS_DOWN) && turnKeyDown) {
        // the turn keys lean this frame
    } else if ((in_strafe.state & KS_DOWN) || (Cvar_VariableValue("lookstrafe") && (in_klook.state & KS_DOWN))) {
        AddMove(&cmd->sidemove, side * CL_KeyState(&in_right));
        AddMove(&cmd->sidemove, -side * CL_KeyState(&in_left));
    } else {
        cl.viewangles[1] -= speed * yawspeed * CL_KeyState(&in_right);
        cl.viewangles[1] += speed * yawspeed * CL_KeyState(&in_left);
    }
    // While use is held the side-step keys lean instead, see CL_Lean.
    if (!(in_use.state & KS_DOWN)) {
        AddMove(&cmd->sidemove, side * CL_KeyState(&in_moveright));
        AddMove(&cmd->sidemove, -side * CL_KeyState(&in_moveleft));
    }
    AddMove(&cmd->upmove, up * CL_KeyState(&in_moveup));
    AddMove(&cmd->upmove, -up * CL_KeyState(&in_movedown));
    // With klook held, forward and back tilt the view and add no forward movement.
    if (in_klook.state & KS_DOWN) {
        cl.viewangles[0] -= speed * pitchspeed * CL_KeyState(&in_forward);
        cl.viewangles[0] += speed * pitchspeed * CL_KeyState(&in_back);
    } else {
        AddMove(&cmd->forwardmove, fwd * CL_KeyState(&in_forward));
        AddMove(&cmd->forwardmove, -fwd * CL_KeyState(&in_back));
    }
}

// Returns -1 for right, 1 for left and 0 for upright. Left is tested after right and wins when
// both are pressed, and the dedicated lean keys override the combinations with use. It has to run
// before CL_CreateCmd clears the press marks.
static int CL_Lean(void)
{
    int lean = 0;
    if (DownOrImpulse(in_use)) {
        if (DownOrImpulse(in_moveright) || in_moveright.held || (in_right.held && in_strafe.held))
            lean = -1;
        if (DownOrImpulse(in_moveleft) || in_moveleft.held || (in_left.held && in_strafe.held))
            lean = 1;
    }
    if (DownOrImpulse(in_leanright))
        lean = -1;
    if (DownOrImpulse(in_leanleft))
        lean = 1;
    return lean;
}

// Limits the sum of the local pitch and the server's offset, not the local pitch alone. With an
// offset of 10 and a pitch of 85 the sum is 95, so the pitch becomes 79.
static void ClampPitch(void)
{
    float d = DeltaPitch();
    if (d > 180)
        d -= 360;
    float &p = cl.viewangles[0];
    // Brings a sum beyond a full turn back by one turn first, so that the limit to 89 degrees does
    // not throw the view to the opposite end.
    if (p + d < -360)
        p += 360;
    if (p + d > 360)
        p -= 360;
    if (p + d > 89)
        p = 89 - d;
    if (p + d < -89)
        p = -89 - d;
    if (Cvar_VariableValue("cl_pitchdebug"))
        Com_Printf("cl.viewangles[PITCH]=%f, delta_angles[PITCH]=%f\n", p, d);
}

void CL_CreateCmd(ClientCmd *cmd)
{
    bool inCinematic = CL_InGameCinematic() != 0;
    memset(cmd, 0, sizeof(*cmd));
    int now = InputClock();
    // Measured before the buttons are read, since their shares are relative to this length.
    frameMsec = now - lastCommandTime;
    frameMsec = frameMsec < 1 ? 1 : (frameMsec > FRAME_MSEC_MAX ? FRAME_MSEC_MAX : frameMsec);
    lastCommandTime = now;
    if (!inCinematic) {
        CL_BaseMove(cmd);
        cmd->sidemove = (int16_t)(cmd->sidemove + pendingMove.sidemove);
        cmd->forwardmove = (int16_t)(cmd->forwardmove + pendingMove.forwardmove);
        cmd->upmove = (int16_t)(cmd->upmove + pendingMove.upmove);
    } else if (cinematicSkip) {
        // In a cinematic the command carries no movement; a skip request is sent as the action
        // button.
        cmd->buttons = BTN_ACTION;
    }
    memset(&pendingMove, 0, sizeof(pendingMove));
    // Both are cleared even when unused, so an old skip request or old movement cannot surface in
    // a later command.
    cinematicSkip = false;
    // KS_DOWN is bit 0, so the exclusive or makes the speed key invert cl_run: with cl_run 1,
    // holding the key walks. The value of KS_DOWN must stay 1 for this.
    if ((Cvar_ToInt(Cvar_VariableValue("cl_run")) ^ in_speed.state) & 1)
        cmd->buttons |= BTN_RUN;
    int movementType, mode, cinematic;
    CurrentFacts(&movementType, &mode, &cinematic);
    if ((movementType == MOVETYPE_ACTION && (DownOrImpulse(in_use) || DownOrImpulse(in_attack))) ||
        (inCinematic && DownOrImpulse(in_use)))
        cmd->buttons |= BTN_ACTION;
    if (mode == 0 || mode == 1) {  // other modes hold the weapon
        if (DownOrImpulse(in_attack))
            cmd->buttons |= BTN_ATTACK;
        if (DownOrImpulse(in_altattack))
            cmd->buttons |= BTN_ALTATTACK;
        if (DownOrImpulse(in_extra1))
            cmd->buttons |= BTN_EXTRA1;
        if (DownOrImpulse(in_extra2))
            cmd->buttons |= BTN_EXTRA2;
    }
    if (DownOrImpulse(in_use))
        cmd->buttons |= BTN_USE;
    int lean = CL_Lean();
    // Cleared after every reader above and CL_Lean have run, so a tap reaches exactly one command.
    // A new button tested with DownOrImpulse belongs in this list unless CL_KeyState reads it.
    for (KeyButton *b : {&in_attack, &in_altattack, &in_leanleft, &in_extra1, &in_leanright, &in_extra2, &in_use})
        b->state &= ~KS_IMPULSE_DOWN;
    if (key_anyKeyDown && cls.key_dest == key_game)
        cmd->buttons |= BTN_ANYKEY;
    int msec = (int)(cls.nframetime * 1000);
    cmd->msec = (uint8_t)(msec > MSEC_LONG_FRAME ? MSEC_LONG_FRAME_SENT : msec);
    // A turn or look speed that is not a number would leave the view so for good: it starts over.
    for (float &angle : cl.viewangles)
        if (!std::isfinite(angle))
            angle = 0;
    // Needs the finite angles ensured just above, and must come before the angles are packed.
    ClampPitch();
    // 90 degrees becomes 16384, and 270 becomes 49152, which wraps to -16384, the same direction
    // in 16 bits.
    for (int i = 0; i < 3; i++)  // whole turns first: a huge angle must not leave the int range
        cmd->angles[i] = (int16_t)(int)(fmodf(cl.viewangles[i], 360) * 65536 / 360);
    cmd->lightlevel = (uint8_t)Cvar_ToInt(Cvar_VariableValue("r_lightlevel"));
    // Keeps a diagonal from being faster than a straight move: 200 and 200 have a length of 282.8
    // and are scaled to 141 each, so the combined speed is about that of the larger part.
    if (cmd->forwardmove && cmd->sidemove) {
        double f = cmd->forwardmove, s = cmd->sidemove;
        double len = sqrt(f * f + s * s), m = fabs(f) > fabs(s) ? fabs(f) : fabs(s);
        cmd->forwardmove = (int16_t)(int)(f / len * m);
        cmd->sidemove = (int16_t)(int)(s / len * m);
    }
    CL_Tal_FinishCmd(cmd, lean, 0, 0, 0, 0);
}

// Movement during menus, cinematics and demos is not gathered, so it cannot burst out in the first
// command afterwards.
void CL_InputFrame(void)
{
    if (cls.key_dest != key_game || CL_InGameCinematic() || CL_DemoPlaying())
        return;
    IN_ApplyMovement(&pendingMove);
}

void CL_SendCmd(void)
{
    if (CL_DemoPlaying()) {
        // No command is sent during a demo, so queued reliable data is discarded rather than left
        // to pile up; the command is still built into cl.cmd.
        SZ_Clear(&cls.netchan.message);
        CL_CreateCmd(&cl.cmd);
        return;
    }
    // A command lives in the slot of the packet that will carry it, so the index must be taken
    // before Netchan_Transmit.
    int i = cls.netchan.outgoing_sequence & CL_CMD_MASK;
    cl.cmd_time[i] = cls.realtime;
    if (cls.state >= ca_connected) {
        CL_CreateCmd(&cl.cmds[i]);
    } else {
        memset(&cl.cmds[i], 0, sizeof(cl.cmds[i]));
        // Keeps the clock current while not connected, so the first real command does not measure
        // the whole wait as its frame.
        lastCommandTime = InputClock();
    }
    cl.cmd = cl.cmds[i];
    if (cls.state == ca_disconnected || cls.state == ca_connecting)
        return;
    if (cls.state == ca_connected) {
        // Signing on sends no moves, just pending reliable data or, after a second of silence, an
        // empty packet.
        if (cls.netchan.message.cursize || cls.realtime - cls.netchan.last_sent > KEEPALIVE_MS)
            Netchan_Transmit(&cls.netchan, 0, nullptr);
        CL_DropOnOverflow();
        return;
    }
    // A changed userinfo waits while the message is half full: a server setting a userinfo value
    // every frame then costs one userinfo per reliable block, never an overflow.
    if (Cvar_UserinfoModified() &&
        cls.netchan.message.cursize + (int)strlen(Cvar_Userinfo()) + 2 <= cls.netchan.message.maxsize / 2) {
        // Cleared only once there is room, so a change that had to wait is tried again on the next
        // call.
        Cvar_ClearUserinfoModified();
        MSG_WriteByte(&cls.netchan.message, CLC_USERINFO);
        MSG_WriteString(&cls.netchan.message, Cvar_Userinfo());
    }
    byte data[MOVE_BUFFER];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof(data));
    CL_Tal_WriteMove(&buf, Cvar_VariableValue("cl_nodelta") != 0);
    Netchan_Transmit(&cls.netchan, buf.cursize, data);
    if (CL_DropOnOverflow())
        return;
    // The sequence is read again after the transmit, so this empties the slot of the next command
    // and not the one just sent.
    memset(&cl.cmds[cls.netchan.outgoing_sequence & CL_CMD_MASK], 0, sizeof(ClientCmd));
}

// ---------------------------------------------------------------- force feedback: no device exists

static void IN_InitForceFeedback(void)
{
    // The variables are registered before the early return, so they exist whether or not use_ff is
    // on.
    Cvar *use = Cvar_GetInternal("use_ff", "1", CVAR_ARCHIVE);
    Cvar_GetInternal("cl_ffmult", "3.0", CVAR_ARCHIVE);
    Com_Printf("\n\a------- Force Feedback Initialization -------\n");
    if (!use->value) {
        Com_Printf("...inhibited, not initializing\n");
        return;
    }
    Com_Printf("Creating feedback device:\n");
    Com_Printf("...no feedback devices found\n");
}

static void FF_Restart_f(void)
{
    Com_Printf("\n\a------- Force Feedback Shutdown -------\n");
    IN_InitForceFeedback();
}

static bool IntArgInRange(int max)
{
    if (Cmd_Argc() != 2)
        return false;
    char *end;
    long v = strtol(Cmd_Argv(1), &end, 10);
    // The entire argument must be a number: "12x", an empty argument and "-1" all fail, and so
    // does an overflowing number, which strtol pins to the end of its range.
    return *Cmd_Argv(1) && !*end && v >= 0 && v <= max;
}

static void FF_Spring_f(void)
{
    Com_Printf(IntArgInRange(FF_SPRING_MAX) ? "No spring device\n" : "ff_spring <0..10000>\n");
}

static void FF_Tension_f(void)
{
    Com_Printf(IntArgInRange(FF_TENSION_MAX) ? "No spring device\n" : "ff_tension <tension [0..3]>\n");
}

// The lambdas capture nothing because the buttons are file-level variables, which lets them
// convert to plain function pointers. The macro expands to two statements, so it needs braces
// under an if.
#define BUTTON(name, var)                                        \
    Cmd_AddCommand("+" name, [] { IN_KeyDown(&var); });          \
    Cmd_AddCommand("-" name, [] { IN_KeyUp(&var); })

void CL_InitInput(void)
{
    Cmd_AddCommand("centerview", IN_CenterView);
    Cmd_AddCommand("cinskip", CL_CinSkip_f);
    BUTTON("moveup", in_moveup);
    BUTTON("movedown", in_movedown);
    BUTTON("left", in_left);
    BUTTON("right", in_right);
    BUTTON("forward", in_forward);
    BUTTON("back", in_back);
    BUTTON("lookup", in_lookup);
    BUTTON("lookdown", in_lookdown);
    BUTTON("strafe", in_strafe);
    BUTTON("moveleft", in_moveleft);
    BUTTON("moveright", in_moveright);
    BUTTON("speed", in_speed);
    BUTTON("leanleft", in_leanleft);
    BUTTON("leanright", in_leanright);
    BUTTON("attack", in_attack);
    BUTTON("altattack", in_altattack);
    BUTTON("weaponExtra1", in_extra1);
    BUTTON("weaponExtra2", in_extra2);
    BUTTON("use", in_use);
    // Registered by hand because its release does more than clear the button: it may also centre
    // the view.
    Cmd_AddCommand("+klook", [] { IN_KeyDown(&in_klook); });
    Cmd_AddCommand("-klook", IN_KLookUp);
    Cmd_AddCommand("ff_usemouse", FF_Restart_f);
    Cmd_AddCommand("ff_usejoy", FF_Restart_f);
    Cmd_AddCommand("ff_tension", FF_Tension_f);
    Cmd_AddCommand("ff_spring", FF_Spring_f);
    Cvar_GetInternal("cl_nodelta", "0", 0);
    Cvar_GetInternal("cl_pitchdebug", "0", 0);
    Cvar_GetInternal("lookspring", "0", CVAR_ARCHIVE);
    // Same default and flag as the fallback in CL_ConsoleAllowed; change both together.
    Cvar_GetInternal("console", "1", CVAR_NOSET);
    IN_InitForceFeedback();
}
