// Effect messages and entity effects: svc_effect, the culled event, the effect-state records
// kept beside the entity states, per-entity restarts and the frame's events.
#include <cstring>

#include "abi/cvar.h"
#include "client/client.h"
#include "client/effects/fx.h"
#include "client/effects/fx_local.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/shared.h"

// Keeps an effect-state record beside each entity state and turns those records, along with
// svc_effect messages, into running effects. GetState is the one place that maps an entity state
// to its record; the setters, copies, angle spin, event dispatch and slot restarts all go through
// it. A message is read into an FxStartParams and started at once. Entity slots are polled by
// FX_EntityEffects, which remembers in fx_restarts what each slot last started and when it may
// start again.
static const int FX_EFFECT_SHORTS = 12;
static const int FX_EVENT_SLOTS = 3;
static const int FX_ENTITY_SLOTS = 4;
static const int FX_MAX_ENTITY_NUMBER = 1024;
static const int FX_EF_ROTATE = 0x1;
// Tested as a mask, so either bit is enough. Bit 0x1 is also FX_EF_ROTATE: a spinning entity uses
// its shorts as turn rates, and FX_EntityEffects must not read them as effect ids.
static const int FX_EF_NO_EFFECTS = 0x8001;
static const float FX_SCALE_SHORT = 1.0f / 16;
static const float FX_MSG_SCALE = 1.0f / 128;
static const float FX_MSG_DIR_SCALE = 1.0f / 2048;

struct EntityEffectState {
    uint8_t events[FX_EVENT_SLOTS];
    uint8_t params[FX_EVENT_SLOTS];
    int16_t shorts[FX_EFFECT_SHORTS];
};

static EntityEffectState fx_ringStates[CL_MAX_PARSE_ENTITIES];
// One record per entity number, shared by that entity's baseline, current and prev states.
static EntityEffectState fx_entityStates[FX_MAX_ENTITY_NUMBER];

struct EntityRestart {
    float next;
    // Pool slot plus one, so a zeroed record means that no effect was started.
    uint16_t slotPlusOne;
    // Serial of the started effect. It tells that effect from a later one that took over the same
    // pool slot.
    int32_t serial;
};
static EntityRestart fx_restarts[FX_MAX_ENTITY_NUMBER][FX_ENTITY_SLOTS];

bool FX_Enabled(void)
{
    FX_Init();
    return fx_cvars.fx->value != 0;
}

// ---- the records beside the entity states

static EntityEffectState *GetState(const ParseEntity *s)
{
    if (!s)
        return nullptr;
    // States inside the parse ring have a record at the same index. Any other pointer must be one
    // of the three states held by its client entity; a temporary copy of a state has no record.
    if (s >= cl_parse_entities && s < cl_parse_entities + CL_MAX_PARSE_ENTITIES)
        return &fx_ringStates[s - cl_parse_entities];
    int n = s->number;
    if (n < 1 || n >= FX_MAX_ENTITY_NUMBER || n >= CL_ClientEntityCount())
        return nullptr;
    const ClientEntity *c = CL_GetClientEntity(n);
    if (c && (s == &c->baseline || s == &c->current || s == &c->prev))
        return &fx_entityStates[n];
    return nullptr;
}

const int16_t *FX_EntityEffectState(const ParseEntity *s)
{
    EntityEffectState *st = GetState(s);
    return st ? st->shorts : nullptr;
}

// Carries the effect state along when an entity state is copied. A source without a record clears
// the target, so old ring contents do not show through.
void FX_EntityEffectCopy(const ParseEntity *from, ParseEntity *to)
{
    EntityEffectState *dst = GetState(to);
    if (!dst)
        return;
    const EntityEffectState *src = GetState(from);
    if (src != dst) {
        if (src)
            *dst = *src;
        else
            memset(dst, 0, sizeof(*dst));
    }
    // Events are one-shot: they are dropped even when both states share a record, or a copied
    // state would fire them again. The params may stay, as they are read only beside a nonzero
    // event.
    memset(dst->events, 0, sizeof(dst->events));
}

void FX_EntitySetEffectByte(ParseEntity *to, int index, int code, int param)
{
    EntityEffectState *st = GetState(to);
    if (!st || index < 0 || index >= FX_EVENT_SLOTS)
        return;
    // Only seven bits are kept, so 0x85 is stored as 5 and 0x80 as 0, which means no event.
    st->events[index] = (uint8_t)(code & 0x7f);
    st->params[index] = (uint8_t)param;
}

void FX_EntitySetEffectShort(ParseEntity *to, int index, int value)
{
    EntityEffectState *st = GetState(to);
    if (st && index >= 0 && index < FX_EFFECT_SHORTS)
        st->shorts[index] = (int16_t)value;
}

void FX_EntityEffectAngles(const ParseEntity *s, const vec3_t angles, vec3_t out)
{
    vec3_t in;
    // The input is copied first so that angles and out may be the same array.
    VectorCopy(angles, in);
    VectorCopy(in, out);
    const EntityEffectState *st = GetState(s);
    if (!st || !(s->effects & FX_EF_ROTATE) || st->shorts[4])
        return;
    // Shorts 1 to 3 are turn rates for the three angles: a rate of 2 at cl.time 256 adds 1 degree
    // before quantizing. A nonzero short 4 switches the spin off.
    for (int i = 0; i < 3; i++)
        out[i] = AngleQuantize(in[i] + (float)st->shorts[1 + i] * (float)cl.time / 512.0f);
}

// ---- messages

// Reads the source fields of an svc_effect into the record.
static void ReadSource(int flags, FxStartParams *p)
{
    // The lowest set bit among 0x01, 0x02 and 0x04 picks the source, and the others are then
    // ignored. Numbers are widened as unsigned, so 0xffff becomes 65535 and not -1.
    if (flags & 0x01) {
        FX_ReadPos(p->origin);
        p->sourceMode = 0;
    } else if (flags & 0x02) {
        p->entity = (uint16_t)MSG_ReadShort(&net_message);
        p->sourceMode = 1;
    } else if (flags & 0x04) {
        p->entity = (uint16_t)MSG_ReadShort(&net_message);
        // The optional instance id comes before the bolt on the wire, so these reads cannot change
        // places.
        if (flags & 0x08)
            p->instanceId = (uint16_t)MSG_ReadShort(&net_message);
        p->bolt = (uint16_t)MSG_ReadShort(&net_message);
        p->sourceMode = 2;
        p->altAxes = (flags & 0x40) != 0;
    }
}

static void ReadExtension(int ext, FxStartParams *p)
{
    // The fields follow in bit order without lengths, so each set bit must consume its bytes even
    // if the value is unused. A scale short of 256 gives 2.0.
    if (ext & 0x01)
        p->scale = (float)MSG_ReadShort(&net_message) * FX_MSG_SCALE;
    if (ext & 0x02)
        p->count = MSG_ReadByte(&net_message);
    if (ext & 0x04) {
        FX_ReadPos(p->aim);
        p->hasAim = 1;
    }
    if (ext & 0x08) {
        vec3_t dir;
        FX_ReadDirScaled(dir, FX_MSG_DIR_SCALE);
        FX_DirToAxes(dir, p->forward, p->right, p->up);
    }
    if (ext & 0x10) {
        FX_ReadPos(p->pos3);
        p->hasPos3 = 1;
    }
    if (ext & 0x20) {
        FX_ReadPos(p->pos4);
        p->hasPos4 = 1;
    }
    // These last two fields are read and dropped to keep the read position right for what follows.
    if (ext & 0x40)
        MSG_ReadShort(&net_message);
    if (ext & 0x80)
        MSG_ReadByte(&net_message);
}

void FX_ParseEffect(void)
{
    FxStartParams p;
    FX_InitStartParams(&p);
    // The whole message is read before the id is judged, so an unknown effect still leaves the
    // stream at the next message.
    int id = MSG_ReadByte(&net_message);
    int flags = MSG_ReadByte(&net_message) & 0xff;
    ReadSource(flags, &p);
    if (flags & 0x20)
        p.aimTrace = 1;
    int ext = 0;
    if (flags & 0x80) {
        ext = MSG_ReadByte(&net_message) & 0xff;
        ReadExtension(ext, &p);
    }
    // A payload cut short leaves the read position past the end: its fields are not trusted.
    bool whole = net_message.readcount <= net_message.cursize;
    FxEffectDef *def = whole && id >= 1 && id < FX_CONFIG_EFFECTS ? FX_EffectById(id) : nullptr;
    FX_Trace("svc_effect %d '%s' flags 0x%02x mode %d ent %d bolt %d scale %.2f count %d\n", id,
             def ? def->name : "?", flags, p.sourceMode, p.entity, p.bolt, p.scale, p.count);
    if (fx_cvars.trace->value >= 2)
        FX_Trace("  ext 0x%02x origin (%.1f %.1f %.1f) fwd (%.3f %.3f %.3f)%s pos2 (%.1f %.1f %.1f)\n", ext,
                 p.origin[0], p.origin[1], p.origin[2], p.forward[0], p.forward[1], p.forward[2],
                 p.hasAim ? "" : " no", p.aim[0], p.aim[1], p.aim[2]);
    if (!whole)
        return;
    // The trigger runs for every complete message, even when the id has no definition.
    FX_ShotTrigger('e', id);
    if (def)
        FX_StartEffect(def, &p, 2);
}

void FX_CulledEvent(int event, int param, int distance, const vec3_t dir)
{
    FX_Trace("culledEvent %d parm %d dist %d dir (%.2f %.2f %.2f): nothing\n", event, param, distance * 4, dir[0],
             dir[1], dir[2]);
}

void CL_ParseFrameEvents(ClientFrame *frame)
{
    if (!frame)
        return;
    // The mask wraps the index around the ring and needs CL_MAX_PARSE_ENTITIES to be a power of
    // two. Events are not cleared here, so a second call for the same frame would fire them again.
    for (int i = 0; i < frame->num_entities; i++) {
        const ParseEntity *s = &cl_parse_entities[(frame->first_entity + i) & (CL_MAX_PARSE_ENTITIES - 1)];
        const EntityEffectState *st = GetState(s);
        for (int k = 0; k < FX_EVENT_SLOTS; k++)
            if (st->events[k])
                FX_EntityEvent(s->number, st->events[k], st->params[k]);
    }
}

// ---- entity effects

void FX_ClearEntityEffects(void)
{
    memset(fx_restarts, 0, sizeof(fx_restarts));
    fx_poolCounters.restartsSkipped = 0;
}

static float RestartDraw(const FxEffectDef *def)
{
    if (!def || !def->loaded)
        return 0;
    FxPair range = {def->image.restartMin, def->image.restartMax};
    return FX_RandRange(range);
}

// The instance started last for this entity slot is still at work on the same entity.
static bool PreviousRunning(const EntityRestart &r, const FxEffectDef *def, int number)
{
    // Slot -1 means nothing was started. The serial is compared before the slot's details, since
    // the pool may have given the slot to another effect.
    int slot = r.slotPlusOne - 1;
    if (slot < 0 || !FX_PoolSlotActive(slot) || FX_SlotSerial(slot) != r.serial)
        return false;
    const FxStartParams *p = FX_SlotParams(slot);
    return FX_SlotDefinition(slot) == def && !FX_SlotDetached(slot) && p && p->entity == number &&
           FX_SlotStillRunning(slot);
}

static void StartEntityEffect(const ParseEntity *s, const int16_t *sh, int k, FxEffectDef *def, EntityRestart &r)
{
    FxStartParams p;
    FX_InitStartParams(&p);
    vec3_t angles;
    FX_LerpEntityOrigin(s->number, p.origin);
    FX_LerpEntityAngles(s->number, angles);
    AngleVectors(angles, p.forward, p.right, p.up);
    p.entity = s->number;
    // Slot k owns shorts 3k to 3k+2: effect id, bolt and scale. Slot 2, for example, reads shorts
    // 6, 7 and 8.
    p.bolt = (uint16_t)sh[3 * k + 1];
    p.instanceId = s->frame & 0xffff;
    p.sourceMode = p.bolt ? 2 : 1;
    // The scale is in sixteenths, so 24 gives 1.5; zero keeps the default.
    if (sh[3 * k + 2])
        p.scale = (float)sh[3 * k + 2] * FX_SCALE_SHORT;
    int slot = FX_StartEffect(def, &p, 2);
    // A failed start returns -1, which is stored as 0.
    r.slotPlusOne = (uint16_t)(slot + 1);
    r.serial = slot >= 0 ? FX_SlotSerial(slot) : 0;
}

void FX_EntityEffects(void)
{
    float now = FX_Clock();
    for (int i = 0; i < cl.frame.num_entities; i++) {
        const ParseEntity *s = &cl_parse_entities[(cl.frame.first_entity + i) & (CL_MAX_PARSE_ENTITIES - 1)];
        // The number check also guards the index into fx_restarts.
        if ((s->effects & FX_EF_NO_EFFECTS) || s->number < 1 || s->number >= FX_MAX_ENTITY_NUMBER)
            continue;
        const int16_t *sh = GetState(s)->shorts;
        for (int k = 0; k < FX_ENTITY_SLOTS; k++) {
            int id = (uint16_t)sh[3 * k];
            EntityRestart &r = fx_restarts[s->number][k];
            // The wait belongs to the slot and not to the effect, so a new id in the same slot
            // waits for it too.
            if (!id || r.next > now)
                continue;
            FxEffectDef *def = id < FX_CONFIG_EFFECTS ? FX_EffectById(id) : nullptr;
            // Unless slotstack is set, a slot whose last effect still runs is not started twice;
            // it draws a new wait instead. With a restart range of 0.5 to 1 at clock 10, the next
            // look comes between 10.5 and 11.
            if (!fx_cvars.slotstack->value && PreviousRunning(r, def, s->number)) {
                fx_poolCounters.restartsSkipped++;
                r.next = now + RestartDraw(def);
                continue;
            }
            StartEntityEffect(s, sh, k, def, r);
            // Without a loaded definition there is no wait, so the slot is tried again on the next
            // call.
            r.next = def && def->loaded ? now + RestartDraw(def) : now;
        }
    }
}
