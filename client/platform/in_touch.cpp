// Touch controls: the finger slots, the on-screen buttons and their commands, the floating stick,
// looking, aim assist and auto-fire, the overlay with its crosshair and the throw preview.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/keys.h"
#include "client/platform/in_local.h"
#include "client/platform/input_sdl.h"
#include "client/platform/vid.h"
#include "client/view.h"
#include "core/cmd.h"
#include "core/collision/cmodel.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/shared.h"
#include "ui/hud.h"

// Turns finger events into console commands, view turns and walking moves, and draws the controls.
// IN_TouchInit has to run first, because it registers the cvars the rest reads. IN_TouchEvent
// gives a new finger a slot and a kind from where it lands, and sends press and release commands
// at once; IN_TouchMove then reads the slots once per movement command for looking, aim assist,
// the stick, long presses and auto-fire. IN_TouchDraw shows the same slots and layout. Fire
// buttons and auto-fire share one count, so attack is held until the last of them lets go.
static const int TOUCH_SLOTS = 10;
static const int HOLD_MS = 450;               // a press on a HUD box this long is a long press
static const int USE_TAP_MS = 350;            // a tap in a special view acts as use
static const float USE_TAP_MOVE = 0.04f;      // screen heights a use tap may wander
static const float STICK_DEAD = 0.12f;        // of the stick radius
static const float CANCEL_REACH = 0.075f;     // screen heights around the CANCEL place
static const int AUTOFIRE_LINGER_MS = 150;    // auto-fire keeps going this long off target
static const float AIM_STEP_PER_S = 90;       // degrees the aim assist turns at most per second
static const float AIM_MAX_JUMP_SQ = 4096;    // a target that moved farther is not followed
static const float RAD2DEG = 57.2957763671875f;
static const float TWO_PI = 6.28318530717958647692f;
static const int RING_SEGMENTS = 28;
static const int PREVIEW_RING_POINTS = 33;
static const int HUD_FONT = 2;
static const int HIT_MARK_MS = 200, KILL_MARK_MS = 400;

// Finger kinds.
enum {
    // The same values name a slot's role and a button in the layout. TK_FREE must stay 0, because
    // clearing a slot to zeroes is what frees it.
    TK_FREE = 0, TK_STICK = 1, TK_LOOK = 2, TK_FIRE = 3, TK_ALT = 4, TK_JUMP = 5, TK_DUCK = 6, TK_RELOAD = 7,
    TK_HUD_ITEM = 8, TK_HUD_WEAPON = 9, TK_PAUSE = 10, TK_USE = 11, TK_THROW = 12, TK_LEFT_FIRE = 13,
    TK_CANCEL = 14, TK_ITEM = 15,
};

// Player-state stats read here.
enum { STAT_ITEM = 0, STAT_CROSSHAIR = 6, STAT_ITEM_COUNT = 7, STAT_FLAGS = 8, STAT_GRENADES = 13, STAT_TARGET = 14 };
// FLAG_HIDE holds two bits, 0x800 and 0x1; either one hides the crosshair.
static const int FLAG_ON_TARGET = 0x1000, FLAG_HIT = 0x2000, FLAG_KILL = 0x4000, FLAG_HIDE = 0x801;
static const int ITEM_FLASH = 1, ITEM_GREN = 6;
// Indexed by item number minus one, so item 1 is FLASH and item 6 is GREN.
static const char *const item_names[] = {"FLASH", "C4", "GOGGLES", "MINE", "MEDKIT", "GREN", "FLAG"};

// Positions are in pixels. start is where the finger landed or the stick's centre, cur the newest
// event, and last the point up to which looking has been applied. held marks a long press that has
// already acted, and cancelled a throw that must not happen on release.
struct TouchFinger {
    int64_t id;
    int32_t kind;
    float startX, startY, curX, curY, lastX, lastY;
    int32_t downTime, held, cancelled, throwItem;
};

struct Colour {
    int r, g, b, a;
};

static TouchFinger fingers[TOUCH_SLOTS];
static TouchButton layout[IN_TOUCH_BUTTONS];
static int layout_count;
// How many sources hold attack down: fingers on either fire button, plus auto-fire.
static int fire_count;
static bool firing, duck_toggle, autofire_on, touch_was_active, gamepad_active;
static int last_on_target_time, last_aim_time;
// spread is the crosshair gap in pixels; heat runs from 0 to 1 and widens that gap while firing.
static float spread, heat;
static int hit_time, kill_time, prev_stat8;

static Cvar *in_touch, *touch_sens, *touch_joyradius, *touch_alpha, *touch_size, *touch_invert, *touch_crosshair;
static Cvar *touch_aimslow, *touch_autofire, *touch_leftfire, *touch_leftitem, *touch_autoaim;

static const InTouchHud hud_calls = {HUD_ElementRect, HUD_FillRect, HUD_DrawLine,
                                     HUD_DrawString, HUD_StringWidth, HUD_FontHeightByType};
static InTouchHud hud = hud_calls;

void IN_TouchSetHud(const InTouchHud *calls) { hud = calls ? *calls : hud_calls; }

// A value outside the range, or not a number (a cvar set to "nan"), is brought into it.
static float Clamp(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }
// Limits the value before conversion, as turning a huge or not-a-number float into an int is
// undefined.
static int Pixel(float v) { return (int)Clamp(v, -1e6f, 1e6f); }
static float Width(void) { return (float)vid_size.width; }
static float Height(void) { return (float)vid_size.height; }

static const ClientPlayerState *State(void) { return CL_CurrentPlayerState(); }
static int Stat(int i) { return State()->stats[i]; }
static int Mode(void) { return State()->remoteViewActive; }

static bool SlotHasKind(int kind)
{
    for (const TouchFinger &f : fingers)
        if (f.kind == kind)
            return true;
    return false;
}

// A cancelled throw keeps its slot until the finger lifts, but no longer counts as aiming.
static bool ThrowAimed(void)
{
    for (const TouchFinger &f : fingers)
        if (f.kind == TK_THROW && !f.cancelled)
            return true;
    return false;
}

// ---------------------------------------------------------------- predicates

int IN_TouchEnabled(void) { return in_touch && in_touch->value != 0; }
int IN_TouchOverlayShown(void) { return IN_TouchEnabled() && !gamepad_active; }
// The overlay test comes first and fails before IN_TouchInit, so touch_crosshair is not read while
// it is still null.
int IN_TouchDrawsCrosshair(void) { return IN_TouchOverlayShown() && touch_crosshair->value != 0; }

int IN_TouchActive(void)
{
    return IN_TouchOverlayShown() && cls.state == ca_active && cls.key_dest == key_game;
}

// ---------------------------------------------------------------- layout

int IN_TouchLayout(TouchButton *out)
{
    // Sizes and offsets are fractions of the screen height, mostly measured from the right edge,
    // so buttons stay round and within thumb's reach on wide screens.
    float W = Width(), H = Height(), s = Clamp(touch_size->value, 0.7f, 1.5f);
    bool aimed = ThrowAimed();
    int mode = Mode(), n = 0;
    // The centre moves inwards as the button grows, which keeps its right edge 0.012 of the height
    // from the screen's edge at any size.
    out[n++] = {TK_FIRE, W - (0.09f * s + 0.012f) * H, H - 0.4f * H, 0.09f * H * s, "FIRE"};
    out[n++] = {TK_ALT, W - 0.1f * H, H - 0.64f * H, 0.055f * H * s, "ALT"};
    out[n++] = {TK_JUMP, W - 0.1f * H, H - 0.12f * H, 0.065f * H * s, "JUMP"};
    out[n++] = {TK_DUCK, W - 0.29f * H, H - 0.09f * H, 0.06f * H * s, "DUCK"};
    out[n++] = {TK_RELOAD, W - 0.46f * H, H - 0.08f * H, 0.05f * H * s, "R"};
    // CANCEL takes the place of USE while a throw is aimed. FingerUp repeats this centre in its
    // own test, so the two must change together.
    if (aimed)
        out[n++] = {TK_CANCEL, W - 0.31f * H, H - 0.62f * H, 0.06f * H * s, "CANCEL"};
    else
        out[n++] = {TK_USE, W - 0.31f * H, H - 0.62f * H, 0.05f * H * s, mode ? "EXIT" : "USE"};
    if (touch_leftitem->value != 0) {
        int item = Stat(STAT_ITEM);
        // The button also stays while a finger is using it, so it does not vanish mid-press when
        // the count reaches zero. It shares one place with the left fire button, which keeps the
        // total within IN_TOUCH_BUTTONS: five fixed, one of CANCEL or USE, one here, and pause.
        if ((item > 0 && Stat(STAT_ITEM_COUNT) > 0 && mode == 0) || SlotHasKind(TK_THROW) || SlotHasKind(TK_ITEM))
            out[n++] = {TK_ITEM, 0.14f * H, H - 0.62f * H, 0.065f * H * s,
                        item >= 1 && item <= 7 ? item_names[item - 1] : "ITEM"};
    } else if (touch_leftfire->value != 0 && mode == 0) {
        out[n++] = {TK_LEFT_FIRE, 0.14f * H, H - 0.62f * H, 0.065f * H * s, "FIRE"};
    }
    out[n++] = {TK_PAUSE, 0.5f * W - 0.36f * H, 0.06f * H, 0.045f * H, "II"};
    return n;
}

static void RebuildLayout(void) { layout_count = IN_TouchLayout(layout); }

// ---------------------------------------------------------------- actions

static void FirePress(void)
{
    // The command goes out just for the first holder; a second finger or auto-fire merely raises
    // the count.
    if (fire_count++ == 0)
        Cbuf_AddText("+attack\n");
    firing = fire_count > 0;
}

static void FireRelease(void)
{
    // The test for a positive count ignores a release that arrives after IN_TouchReleaseAll has
    // already zeroed it.
    if (fire_count > 0 && --fire_count == 0)
        Cbuf_AddText("-attack\n");
    firing = fire_count > 0;
}

// Kinds without a case, such as the stick, looking and an aimed throw, send nothing when pressed.
static void PressAction(int kind)
{
    switch (kind) {
    case TK_FIRE:
    case TK_LEFT_FIRE: FirePress(); break;
    case TK_ALT: Cbuf_AddText("+altattack\n"); break;
    case TK_JUMP: Cbuf_AddText("+moveup\n"); break;
    case TK_DUCK:
        // Duck flips on each press and stays down after the finger lifts, which is why
        // ReleaseAction has no case for it.
        duck_toggle = !duck_toggle;
        Cbuf_AddText(duck_toggle ? "+movedown\n" : "-movedown\n");
        break;
    case TK_RELOAD: Cbuf_AddText("reload\n"); break;
    case TK_PAUSE:
        // Press and release go out together, so escape is not left held if the controls turn
        // inactive before the finger lifts.
        Key_EventNow(K_ESCAPE, true);
        Key_EventNow(K_ESCAPE, false);
        break;
    case TK_USE: Cbuf_AddText("+use\n"); break;
    case TK_ITEM: Cbuf_AddText("itemuse\n"); break;
    default: break;
    }
}

static void ReleaseAction(int kind)
{
    switch (kind) {
    case TK_FIRE:
    case TK_LEFT_FIRE: FireRelease(); break;
    case TK_ALT: Cbuf_AddText("-altattack\n"); break;
    case TK_JUMP: Cbuf_AddText("-moveup\n"); break;
    case TK_USE: Cbuf_AddText("-use\n"); break;
    default: break;
    }
}

// Lets go of everything the fingers, the duck toggle and auto-fire hold. Clearing the slots means
// later move or up events for those fingers find no match and do nothing.
void IN_TouchReleaseAll(void)
{
    for (TouchFinger &f : fingers) {
        if (f.kind == TK_FIRE || f.kind == TK_LEFT_FIRE || f.kind == TK_ALT || f.kind == TK_JUMP || f.kind == TK_USE)
            ReleaseAction(f.kind);
        f = {};
    }
    if (duck_toggle)
        Cbuf_AddText("-movedown\n");
    duck_toggle = false;
    // After the loop a remaining count belongs to auto-fire, which has no slot of its own.
    if (fire_count > 0)
        Cbuf_AddText("-attack\n");
    fire_count = 0;
    firing = autofire_on = false;
}

void IN_SetGamepadActive(int active)
{
    bool now = active != 0;
    // Acts on the change alone, so repeated calls from a gamepad in use do not release again.
    if (now && !gamepad_active)
        IN_TouchReleaseAll();
    gamepad_active = now;
}

// ---------------------------------------------------------------- finger events

static TouchFinger *Tracked(int64_t id)
{
    // The kind test matters because a cleared slot has id 0, which could otherwise match a real
    // finger.
    for (TouchFinger &f : fingers)
        if (f.kind != TK_FREE && f.id == id)
            return &f;
    return nullptr;
}

// Buttons win over the HUD boxes, and those over the open screen, where the left half is the stick
// and the right half looks. Where two circles overlap, the earlier one in the layout is taken.
static int KindAt(float X, float Y)
{
    for (int i = 0; i < layout_count; i++) {
        const TouchButton &b = layout[i];
        if ((X - b.x) * (X - b.x) + (Y - b.y) * (Y - b.y) <= b.radius * b.radius)
            return b.kind;
    }
    for (int element = 0; element < 2; element++) {
        int x, y, w, h;
        if (hud.ElementRect(element, &x, &y, &w, &h) && X >= (float)x && X < (float)(x + w) && Y >= (float)y &&
            Y < (float)(y + h))
            return element ? TK_HUD_WEAPON : TK_HUD_ITEM;
    }
    return X < Width() / 2 ? TK_STICK : TK_LOOK;
}

static void FingerDown(int64_t id, float X, float Y)
{
    // A second down for a finger already held is ignored, so its press command is not sent twice.
    if (Tracked(id))
        return;
    TouchFinger *slot = nullptr;
    for (TouchFinger &f : fingers)
        if (f.kind == TK_FREE) {
            slot = &f;
            break;
        }
    // With all ten slots taken, a further finger is ignored until one lifts.
    if (!slot)
        return;
    // The buttons depend on the item, the view mode and any aimed throw, so they are rebuilt
    // before the hit test.
    RebuildLayout();
    int kind = KindAt(X, Y);
    // There is one stick at a time; a second finger on the left half looks instead.
    if (kind == TK_STICK && SlotHasKind(TK_STICK))
        kind = TK_LOOK;
    *slot = {id, kind, X, Y, X, Y, X, Y, cls.realtime, 0, 0, 0};
    // Grenades and flashes are aimed while held and thrown by FingerUp. The kind changes before
    // PressAction, so the plain itemuse command is not sent for them.
    if (kind == TK_ITEM && (Stat(STAT_ITEM) == ITEM_GREN || Stat(STAT_ITEM) == ITEM_FLASH)) {
        slot->kind = kind = TK_THROW;
        slot->throwItem = Stat(STAT_ITEM);
    }
    // The throwing finger is still down, so it is marked rather than freed, and its later release
    // throws nothing.
    if (kind == TK_CANCEL)
        for (TouchFinger &f : fingers)
            if (f.kind == TK_THROW)
                f.cancelled = 1;
    PressAction(kind);
}

static void FingerUp(TouchFinger *f, float X, float Y)
{
    float W = Width(), H = Height();
    f->curX = X;
    f->curY = Y;
    // A tap steps to the next item or weapon; if held is set, IN_TouchMove has already done the
    // long-press action.
    if (f->kind == TK_HUD_ITEM && !f->held)
        Cbuf_AddText("itemnext\n");
    else if (f->kind == TK_HUD_WEAPON && !f->held)
        Cbuf_AddText("weapnext\n");
    if (f->kind == TK_THROW && !f->cancelled) {
        // Dragging onto CANCEL also calls off the throw. The reach ignores touch_size: on a screen
        // 1080 high it is 81 pixels around the button's centre.
        float dx = X - (W - 0.31f * H), dy = Y - (H - 0.62f * H), reach = CANCEL_REACH * H;
        if (dx * dx + dy * dy > reach * reach) {
            if (f->throwItem == ITEM_FLASH)
                Cbuf_AddText("itemuse fpak\n");
            else if (Stat(STAT_GRENADES) > 0)
                Cbuf_AddText("itemuse grenade\n");
        }
    }
    // While the remote view is on, a short, still tap on open screen acts as use. At a height of
    // 1080 the horizontal and vertical travel together must stay under 43.2 pixels.
    if ((f->kind == TK_STICK || f->kind == TK_LOOK) && Mode() != 0 && cls.realtime - f->downTime < USE_TAP_MS &&
        fabsf(X - f->startX) + fabsf(Y - f->startY) < USE_TAP_MOVE * H)
        Cbuf_AddText("+use\n-use\n");
    // Clearing the slot wipes its kind, so the kind is copied first for the release command.
    int kind = f->kind;
    *f = {};
    ReleaseAction(kind);
}

void IN_TouchEvent(int64_t finger, int phase, float x, float y)
{
    // Events are dropped while the controls are inactive, even an up; IN_TouchMove frees the slots
    // when it next finds them inactive. Coordinates that are not finite would spoil the view
    // angles, so they are refused.
    if (!IN_TouchActive() || !std::isfinite(x) || !std::isfinite(y))
        return;
    // Incoming positions are fractions of the screen and become pixels here.
    float X = Width() * x, Y = Height() * y;
    if (phase == 0) {
        FingerDown(finger, X, Y);
        return;
    }
    TouchFinger *f = Tracked(finger);
    if (!f)
        return;
    if (phase == 1) {
        f->curX = X;
        f->curY = Y;
    } else if (phase == 2) {
        FingerUp(f, X, Y);
    }
}

// ---------------------------------------------------------------- per-frame movement

// Pulls the view toward the entity the game marks as the target while a finger steers.
static void AutoAim(void)
{
    // Time is capped at 0.1 s, and the clock advances before the tests below, so a spell without a
    // target does not build up into one large turn.
    float dt = Clamp((float)(cls.realtime - last_aim_time) / 1000.0f, 0, 0.1f);
    last_aim_time = cls.realtime;
    // The low 11 bits name the target and the high 5 bits carry a height offset, unpacked further
    // down.
    int target = Stat(STAT_TARGET) & 0x7ff;
    if (target < 2 || target > 1024 || touch_autoaim->value <= 0 || Mode() != 0 || ThrowAimed())
        return;
    // The assist works just while a finger walks, looks or fires, so an untouched view stays
    // still.
    if (!SlotHasKind(TK_STICK) && !SlotHasKind(TK_LOOK) && !SlotHasKind(TK_FIRE))
        return;
    if (target - 1 >= CL_ClientEntityCount())
        return;
    const ClientEntity *ent = CL_GetClientEntity(target - 1);
    // An entity not updated in the current server frame has an old position and is not aimed at.
    if (!ent || ent->serverframe != cl.frame.serverframe)
        return;
    vec3_t d, moved;
    for (int i = 0; i < 3; i++) {
        // Interpolates between the two known positions with cl.lerpfrac, then takes the vector
        // from the eye.
        d[i] = ent->prev.origin[i] + cl.lerpfrac * (ent->current.origin[i] - ent->prev.origin[i]) -
               cl.refdef.view_origin[i];
        moved[i] = ent->current.origin[i] - ent->prev.origin[i];
    }
    // Five bits give -32 to 30 in steps of 2; a stored 16 means no offset.
    d[2] += (float)((((uint16_t)Stat(STAT_TARGET) >> 11) & 31) * 2 - 32);
    float wanted[2] = {-atan2f(d[2], sqrtf(d[0] * d[0] + d[1] * d[1])) * RAD2DEG, atan2f(d[1], d[0]) * RAD2DEG};
    // An exponential share keeps the pull much the same at any frame rate. At 16 ms and strength
    // 0.5 it is 1 - exp(-0.08), about 7.7% of the remaining angle.
    float f = 1 - expf(-dt * 10 * Clamp(touch_autoaim->value, 0, 1));
    float cone = 1.5f * Clamp(Cvar_VariableValue("dv_autoaim_angle"), 1, 45);
    // Compares squares: a move of more than 64 units between the two positions counts as a jump.
    if (VectorLengthSquared(moved) > AIM_MAX_JUMP_SQ)
        return;
    float delta[2];
    // Both angles are checked before either is applied, so a target outside the cone on one axis
    // moves neither. The default angle of 12 gives a cone of 18 degrees.
    for (int i = 0; i < 2; i++) {
        // Wraps the difference into half a turn either way: from a view of -170 to a wanted 170,
        // 340 + 540 leaves 160, and minus 180 is -20.
        delta[i] = fmodf(wanted[i] - cl.refdef.view_angles[i] + 540, 360) - 180;
        if (fabsf(delta[i]) > cone)
            return;
    }
    // Caps the turn at 90 degrees per second, which is 1.44 degrees in 16 ms.
    float g = AIM_STEP_PER_S * dt;
    cl.viewangles[PITCH] += Clamp(delta[0] * f, -g, g);
    cl.viewangles[YAW] += Clamp(delta[1] * f, -g, g);
}

// The change is limited before its fraction is dropped, and the sum saturates at the 16-bit ends
// instead of wrapping.
static int16_t AddMove(int16_t move, float delta)
{
    float sum = (float)move + truncf(Clamp(delta, -65536.0f, 65536.0f));
    return (int16_t)Clamp(sum, -32768.0f, 32767.0f);
}

static void MoveSticks(ClientCmd *cmd)
{
    float R = Height() * touch_joyradius->value;
    // A radius that is zero, negative or not a number would make the divisions below meaningless,
    // so the stick is skipped.
    if (!(R > 0))
        return;
    for (TouchFinger &f : fingers) {
        if (f.kind != TK_STICK)
            continue;
        float dx = (f.curX - f.startX) / R, dy = (f.curY - f.startY) / R, L = sqrtf(dx * dx + dy * dy);
        if (L > 1) {  // the centre follows a finger that leaves the stick
            dx /= L;
            dy /= L;
            f.startX = f.curX - dx * R;
            f.startY = f.curY - dy * R;
        }
        // L keeps its length from before the centre moved, so a finger that left the stick still
        // passes and gives a full push.
        if (L > STICK_DEAD) {
            // Screen y grows downwards, so pushing up is negative and is negated to walk forward.
            // A full push adds twice cl_forwardspeed.
            cmd->forwardmove = AddMove(cmd->forwardmove, -(2 * dy * Cvar_VariableValue("cl_forwardspeed")));
            cmd->sidemove = AddMove(cmd->sidemove, 2 * dx * Cvar_VariableValue("cl_sidespeed"));
        }
    }
}

static void AutoFire(void)
{
    bool on = false;
    if (touch_autofire->value != 0 && Stat(STAT_CROSSHAIR) != 0 && Mode() == 0 && !ThrowAimed()) {
        if (Stat(STAT_FLAGS) & FLAG_ON_TARGET) {
            last_on_target_time = cls.realtime;
            on = true;
        } else {
            // Keeps firing for 150 ms after the target is lost, so a brief slip does not interrupt
            // it. A zero time means no target has been seen yet.
            on = last_on_target_time != 0 && cls.realtime - last_on_target_time < AUTOFIRE_LINGER_MS;
        }
    }
    // Just a change presses or releases, which keeps auto-fire to a single share of fire_count.
    if (on == autofire_on)
        return;
    autofire_on = on;
    if (on)
        FirePress();
    else
        FireRelease();
}

void IN_TouchMove(ClientCmd *cmd)
{
    if (!IN_TouchActive()) {
        // The first command after the controls turn inactive lets everything go; later ones have
        // nothing to do.
        if (touch_was_active) {
            IN_TouchReleaseAll();
            touch_was_active = false;
        }
        return;
    }
    touch_was_active = true;
    RebuildLayout();
    // Dragging across the full screen width turns the view 180 degrees at touch_sens 1; at 1920
    // pixels that is 0.09375 degrees per pixel.
    float k = 180.0f / Width() * (touch_sens ? touch_sens->value : 1);
    if (Stat(STAT_FLAGS) & FLAG_ON_TARGET)
        k *= Clamp(touch_aimslow->value, 0.2f, 1);
    // Fingers on the fire button or aiming a throw steer the view too. Moving last up to cur
    // afterwards makes sure travel is applied once.
    for (TouchFinger &f : fingers) {
        if (f.kind != TK_LOOK && f.kind != TK_FIRE && f.kind != TK_THROW)
            continue;
        float pitch = (f.curY - f.lastY) * k;
        cl.viewangles[YAW] -= (f.curX - f.lastX) * k;
        cl.viewangles[PITCH] += touch_invert->value != 0 ? -pitch : pitch;
        f.lastX = f.curX;
        f.lastY = f.curY;
    }
    cl.viewangles[PITCH] = Clamp(cl.viewangles[PITCH], -89, 89);
    AutoAim();
    MoveSticks(cmd);
    for (TouchFinger &f : fingers) {
        // Fires once, after more than 450 ms; setting held stops a repeat and tells FingerUp to
        // skip its tap action.
        if ((f.kind == TK_HUD_ITEM || f.kind == TK_HUD_WEAPON) && !f.held && cls.realtime - f.downTime > HOLD_MS) {
            f.held = 1;
            Cbuf_AddText(f.kind == TK_HUD_ITEM ? "itemuse\n" : "weapprev\n");
        }
    }
    AutoFire();
}

// ---------------------------------------------------------------- throw preview

int IN_TouchSimulateThrow(int flash, vec3_t *points, int max)
{
    static const vec3_t mins = {-2, -2, -3}, maxs = {2, 2, 3};
    const float step_time = 0.1f;
    vec3_t forward, right, up, pos, vel;
    AngleVectors(cl.refdef.view_angles, forward, right, up);
    VectorCopy(cl.refdef.view_origin, pos);
    const PmState &pm = cl.frame.playerstate.pmove;
    float gravity = pm.gravity > 0 ? (float)pm.gravity : 800;
    float bounce = flash ? 0.7f : 0.5f;
    // At 0.1 s a step this covers 1.5 seconds of flight for a flash and 2 for a grenade.
    int steps = flash ? 15 : 20;
    if (flash) {
        for (int i = 0; i < 3; i++)
            vel[i] = forward[i] * 400 + up[i] * 300;
    } else {
        pos[2] -= 20;
        // A grenade also takes on the thrower's speed, which pmove stores in eighths of a unit; a
        // flash does not.
        for (int i = 0; i < 3; i++)
            vel[i] = forward[i] * 475 + up[i] * 325 + pm.velocity[i] * 0.125f;
    }
    int n = 0;
    auto Record = [&](const vec3_t p) {
        if (n < max)
            VectorCopy(p, points[n++]);
    };
    Record(pos);
    bool on_ground = false;
    for (int s = 0; s < steps && n < max; s++) {
        if (!on_ground)
            vel[2] -= gravity * step_time;
        float remaining = step_time;
        // Up to four contacts are handled within one step, each using the time the previous one
        // left over.
        for (int t = 0; t < 4 && remaining > 0; t++) {
            vec3_t end;
            VectorMA(pos, remaining, vel, end);
            Trace tr;
            CM_BoxTrace(&tr, pos, end, mins, maxs, 0, 3);
            // Starting inside solid gives no usable surface to bounce from, so the flight stops
            // where it is.
            if (tr.allsolid) {
                VectorClear(vel);
                break;
            }
            if (tr.fraction >= 1) {
                VectorCopy(end, pos);
                break;
            }
            VectorCopy(tr.endpos, pos);
            // An upward normal component above 0.7 counts as ground, meaning slopes of up to about
            // 45 degrees.
            if (tr.plane.normal[2] > 0.7f)
                on_ground = true;
            float into = DotProduct(vel, tr.plane.normal);
            // Reverses the speed into the surface at 0.8 of its size, then damps the whole
            // velocity. A grenade falling at 400 onto a flat floor goes to 320 and then 160
            // upwards.
            VectorMA(vel, -1.8f * into, tr.plane.normal, vel);
            VectorScale(vel, bounce, vel);
            if (fabsf(vel[0]) < 1)
                vel[0] = 0;
            if (fabsf(vel[1]) < 1)
                vel[1] = 0;
            // Small vertical speeds are dropped so that the path settles instead of bouncing ever
            // lower.
            if (fabsf(vel[2]) < 100)
                vel[2] = 0;
            remaining *= 1 - tr.fraction;
            Record(pos);
        }
        Record(pos);
        if (on_ground) {
            // Probes half a unit down to see whether the ground is still there. If it has ended,
            // or the throw is still rising, gravity applies again from the next step.
            vec3_t below = {pos[0], pos[1], pos[2] - 0.5f};
            Trace tr;
            CM_BoxTrace(&tr, pos, below, mins, maxs, 0, 3);
            if (tr.fraction < 1 && tr.plane.normal[2] > 0.7f && vel[2] <= 0) {
                for (float &v : vel)  // ground friction
                    v = v > 42 ? v - 42 : v < -42 ? v + 42 : 0;
            } else {
                on_ground = false;
            }
        }
    }
    return n;
}

int IN_TouchProject(const vec3_t point, float *sx, float *sy)
{
    vec3_t forward, right, up, d;
    AngleVectors(cl.refdef.view_angles, forward, right, up);
    VectorSubtract(point, cl.refdef.view_origin, d);
    float depth = DotProduct(d, forward);
    // Points nearer than 4 units ahead are refused, which also keeps the divisions below well
    // behaved. The outputs are left unset, so callers must check the result.
    if (depth < 4)
        return 0;
    float tx = tanf(cl.refdef.fov_x * 0.5f / RAD2DEG), ty = tanf(cl.refdef.fov_y * 0.5f / RAD2DEG);
    if (!(tx > 0) || !(ty > 0))
        return 0;
    *sx = (0.5f + DotProduct(d, right) * 0.5f / depth / tx) * Width();
    *sy = (0.5f - DotProduct(d, up) * 0.5f / depth / ty) * Height();
    return 1;
}

// ---------------------------------------------------------------- drawing

static void Line(float x1, float y1, float x2, float y2, float width, Colour c)
{
    hud.DrawLine(Pixel(x1), Pixel(y1), Pixel(x2), Pixel(y2), Pixel(width), c.r, c.g, c.b, c.a);
}

static void Fill(float x, float y, float w, float h, Colour c)
{
    const byte rgba[4] = {(byte)c.r, (byte)c.g, (byte)c.b, (byte)c.a};
    hud.FillRect(Pixel(x), Pixel(y), Pixel(w), Pixel(h), rgba);
}

static void Disc(float x, float y, float r, Colour c)
{
    // Drawn as strips two pixels high. The half width is measured at a strip's middle, d + 1, and
    // strips where the circle has no width there are skipped.
    for (float d = -r; d <= r; d += 2) {
        float q = r * r - (d + 1) * (d + 1);
        if (q <= 0)
            continue;
        float half = sqrtf(q);
        Fill(x - half, y + d, 2 * half, 2, c);
    }
}

static void Ring(float x, float y, float r, float width, Colour c)
{
    for (int i = 0; i < RING_SEGMENTS; i++) {
        float a0 = TWO_PI * (float)i / RING_SEGMENTS, a1 = TWO_PI * (float)(i + 1) / RING_SEGMENTS;
        Line(x + r * cosf(a0), y + r * sinf(a0), x + r * cosf(a1), y + r * sinf(a1), width, c);
    }
}

static void CentredString(float x, float top, const char *text, Colour c)
{
    hud.DrawString(Pixel(x - (float)hud.StringWidth(text, HUD_FONT) / 2), Pixel(top), text, c.r, c.g, c.b, c.a,
                   HUD_FONT, 0);
}

// A horizontal circle on the ground, drawn where it is in view.
static void GroundCircle(const vec3_t centre, float radius, float width, Colour c)
{
    float px = 0, py = 0;
    bool prev = false;
    // The 33rd point falls on the first again, so 32 segments close the circle. A segment needs
    // both its ends in view.
    for (int i = 0; i < PREVIEW_RING_POINTS; i++) {
        float a = TWO_PI * (float)i / (PREVIEW_RING_POINTS - 1);
        vec3_t p = {centre[0] + radius * cosf(a), centre[1] + radius * sinf(a), centre[2]};
        float sx, sy;
        bool seen = IN_TouchProject(p, &sx, &sy);
        if (seen && prev)
            Line(px, py, sx, sy, width, c);
        prev = seen;
        px = sx;
        py = sy;
    }
}

static void DrawThrowPreview(void)
{
    // -1 means no throw is being aimed; otherwise 1 is a flash and 0 a grenade.
    int flash = -1;
    for (const TouchFinger &f : fingers)
        if (f.kind == TK_THROW && !f.cancelled)
            flash = f.throwItem == ITEM_FLASH;
    if (flash < 0)
        return;
    vec3_t points[IN_THROW_POINTS];
    int n = IN_TouchSimulateThrow(flash, points, IN_THROW_POINTS);
    float width = fmaxf(2, Height() / 300);
    float px = 0, py = 0;
    bool prev = false;
    for (int i = 0; i < n; i++) {
        float sx, sy;
        bool seen = IN_TouchProject(points[i], &sx, &sy);
        if (seen && prev)
            Line(px, py, sx, sy, width, {255, 255, 255, 220});
        prev = seen;
        px = sx;
        py = sy;
    }
    if (n == 0)
        return;
    vec3_t ground = {points[n - 1][0], points[n - 1][1], points[n - 1][2] - 2};
    // The wide circle is 100 units for a flash and 200 for a grenade, around the last simulated
    // point; the small one marks that point.
    GroundCircle(ground, flash ? 100.0f : 200.0f, width, {255, 120, 60, 120});
    GroundCircle(ground, 24, 1.5f * width, {255, 60, 40, 255});
}

static void DrawCrosshair(void)
{
    const ClientPlayerState *ps = State();
    if (touch_crosshair->value == 0 || !ps->valid)
        return;
    int stat8 = (uint16_t)ps->stats[STAT_FLAGS];
    // Keeps the bits that were clear at the last draw, so a flag that stays set does not restart
    // its mark.
    int fresh = stat8 & ~prev_stat8;
    prev_stat8 = stat8;
    if (fresh & FLAG_HIT)
        hit_time = cls.realtime;
    if (fresh & FLAG_KILL)
        kill_time = cls.realtime;
    if ((stat8 & FLAG_HIDE) || ps->stats[STAT_CROSSHAIR] == 0 || ps->remoteViewActive != 0)
        return;

    float W = Width(), H = Height();
    float dt = Clamp(cls.rframetime, 0, 0.1f);
    // Heat fills in a third of a second of firing and drains in 0.4 seconds.
    heat = firing ? fminf(1, heat + 3 * dt) : fmaxf(0, heat - 2.5f * dt);
    const int16_t *v = cl.frame.playerstate.pmove.velocity;
    float speed = sqrtf((float)v[0] * v[0] + (float)v[1] * v[1]) * 0.125f;
    // The gap is 0.01 of the height at rest and up to 0.044 when running at 300 or more at full
    // heat: 10.8 to about 47.5 pixels at 1080.
    float target = (Clamp(speed / 300, 0, 1) * 0.016f + 0.01f + 0.018f * heat) * H;
    // Moves a share of the way per frame, capped at 1 so that a long frame lands on the target
    // instead of overshooting.
    spread += (target - spread) * fminf(1, 14 * dt);

    Colour colour = (stat8 & FLAG_ON_TARGET) ? Colour{255, 50, 40, 255} : Colour{255, 255, 255, 230};
    const Colour outline = {0, 0, 0, 150};
    float w = fmaxf(2, H / 360), cx = W / 2, cy = H / 2;
    // A crosshair value of 1 leaves out the four arms and keeps just the centre dot.
    if (ps->stats[STAT_CROSSHAIR] != 1) {
        static const int dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto &d : dirs) {
            float a = spread, b = spread + 0.016f * H;
            Line(cx + d[0] * a, cy + d[1] * a, cx + d[0] * b, cy + d[1] * b, w + 2, outline);
            Line(cx + d[0] * a, cy + d[1] * a, cx + d[0] * b, cy + d[1] * b, w, colour);
        }
    }
    Fill(cx - (w + 2) / 2, cy - (w + 2) / 2, w + 2, w + 2, outline);
    Fill(cx - w / 2, cy - w / 2, w, w, colour);

    float from, to, mark_w;
    Colour mark;
    // A recent kill replaces the hit mark. A zero time means none has happened yet.
    if (kill_time && cls.realtime - kill_time < KILL_MARK_MS) {
        from = 0.016f * H, to = 0.036f * H, mark_w = 1.5f * w, mark = {255, 50, 40, 255};
    } else if (hit_time && cls.realtime - hit_time < HIT_MARK_MS) {
        from = 0.012f * H, to = 0.026f * H, mark_w = w, mark = {255, 255, 255, 255};
    } else {
        return;
    }
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2) {
            Line(cx + sx * from, cy + sy * from, cx + sx * to, cy + sy * to, w + 2, outline);
            Line(cx + sx * from, cy + sy * from, cx + sx * to, cy + sy * to, mark_w, mark);
        }
}

void IN_TouchDraw(void)
{
    if (!IN_TouchActive())
        return;
    float H = Height();
    float alpha = Clamp(touch_alpha->value, 0.05f, 1);
    const Colour white = {255, 255, 255, (int)(255 * alpha)};
    const Colour green = {120, 255, 120, (int)(255 * fminf(1, 1.6f * alpha))};
    const Colour red = {255, 90, 70, 230}, dark_red = {120, 0, 0, 110};
    const Colour shade = {0, 0, 0, (int)(127.5f * alpha)};
    float w = fmaxf(2, H / 360);

    RebuildLayout();
    DrawCrosshair();
    bool aimed = ThrowAimed();
    int font_h = hud.FontHeight(HUD_FONT);
    for (int i = 0; i < layout_count; i++) {
        const TouchButton &b = layout[i];
        // A toggled duck stays lit without a finger. The item button needs its own test because a
        // finger aiming a throw has the kind TK_THROW, not TK_ITEM.
        bool pressed = SlotHasKind(b.kind) || (b.kind == TK_DUCK && duck_toggle) || (b.kind == TK_ITEM && aimed);
        bool cancel = b.kind == TK_CANCEL;
        Disc(b.x, b.y, b.radius, cancel ? dark_red : shade);
        Colour ring = cancel ? red : pressed ? green : white;
        Ring(b.x, b.y, b.radius, w, ring);
        CentredString(b.x, b.y - (float)font_h / 2, b.label, ring);
        if (b.kind == TK_ITEM) {
            char count[16];
            snprintf(count, sizeof(count), "%d", Stat(STAT_ITEM_COUNT));
            CentredString(b.x, b.y + 0.6f * (float)font_h, count, ring);
        }
    }
    DrawThrowPreview();
    float R = H * touch_joyradius->value;
    for (const TouchFinger &f : fingers) {
        if (f.kind != TK_STICK)
            continue;
        // The ring sits at the stick's centre, which MoveSticks drags along when the finger goes
        // beyond it.
        Ring(f.startX, f.startY, R, w, white);
        Disc(f.curX, f.curY, 0.35f * R, green);
    }
}

// ---------------------------------------------------------------- start-up

static void IN_TouchFake_f(void)
{
    if (Cmd_Argc() < 5) {
        Com_Printf("touch_fake <id> <0 down|1 move|2 up> <x 0..1> <y 0..1>\n");
        return;
    }
    int type = atoi(Cmd_Argv(2));
    if (type == 0)
        gamepad_active = false;  // as a real finger does, without releasing anything
    // The offset is added in unsigned arithmetic, so a parsed id near the largest value wraps
    // instead of overflowing; id 1 becomes 1001.
    int64_t id = (int64_t)((uint64_t)strtoll(Cmd_Argv(1), nullptr, 10) + 1000);
    IN_TouchEvent(id, type, (float)atof(Cmd_Argv(3)), (float)atof(Cmd_Argv(4)));
}

void IN_TouchInit(void)
{
    const int A = CVAR_ARCHIVE;
    in_touch = Cvar_GetInternal("in_touch", "0", A);
    touch_sens = Cvar_GetInternal("touch_sens", "1", A);
    touch_joyradius = Cvar_GetInternal("touch_joyradius", "0.13", A);
    touch_alpha = Cvar_GetInternal("touch_alpha", "0.35", A);
    touch_size = Cvar_GetInternal("touch_size", "1", A);
    touch_invert = Cvar_GetInternal("touch_invert", "0", A);
    touch_crosshair = Cvar_GetInternal("touch_crosshair", "1", A);
    touch_aimslow = Cvar_GetInternal("touch_aimslow", "0.55", A);
    touch_autofire = Cvar_GetInternal("touch_autofire", "0", A);
    touch_leftfire = Cvar_GetInternal("touch_leftfire", "1", A);
    touch_leftitem = Cvar_GetInternal("touch_leftitem", "1", A);
    touch_autoaim = Cvar_GetInternal("touch_autoaim", "0.5", A);
    Cvar_GetInternal("dv_aimassist", "0", A);
    Cvar_GetInternal("dv_aimassist_dist", "28", A);
    Cvar_GetInternal("dv_autoaim_angle", "12", A);
    for (TouchFinger &f : fingers)
        f = {};
    // The test lets this function run again without adding the command twice; the slots are simply
    // cleared anew.
    if (!Cmd_Exists("touch_fake"))
        Cmd_AddCommand("touch_fake", IN_TouchFake_f);
}
