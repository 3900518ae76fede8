// The per-frame scene lists the renderer reads: single quads (decals, loose particles) and one
// chain of quads per emitter primitive of each running effect, built before the steps and
// relinked after them.
#include "client/effects/fx_local.h"
#include "client/effects/fx_model.h"
#include "client/effects/fx_particle.h"
#include "core/shared.h"

#include <cstring>

static const float FX_WEIGHT_MIN_LIFE = 0.05f;  // s; particles about to die add no weight
static const float FX_LINE_WEIGHT = 5;
static const uint32_t FX_REC_KEEP_DONE = 0x10;  // the record keeps particles the renderer marked done

static FxSceneQuad *fx_quads[FX_SCENE_MAX_QUADS];
static FxSceneChain *fx_chains[FX_SCENE_MAX_CHAINS];
static int fx_chainFirst[FX_SCENE_MAX_CHAINS];  // the first particle of each listed chain
static int fx_quadCount, fx_chainCount;
static int fx_statChains, fx_statChainQuads;

void FX_ClearScene(void) { fx_quadCount = fx_chainCount = 0; }

int FX_AddSceneQuad(FxSceneQuad *quad)
{
    if (fx_quadCount >= FX_SCENE_MAX_QUADS)
        return 0;
    fx_quads[fx_quadCount++] = quad;
    return 1;
}

int FX_GetSceneQuads(FxSceneQuad ***out)
{
    *out = fx_quads;
    return fx_quadCount;
}

int FX_GetSceneChains(FxSceneChain ***out)
{
    *out = fx_chains;
    return fx_chainCount;
}

int FX_SceneQuadCount(void) { return fx_quadCount; }
int FX_SceneChainCount(void) { return fx_chainCount; }

void FX_TakeSceneCounters(int out[2])
{
    out[0] = fx_statChains;
    out[1] = fx_statChainQuads;
    fx_statChains = fx_statChainQuads = 0;
}

void FX_AddModelParticles(void)
{
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
        FxParticle *p = FX_ParticleAt(i);
        if (!FX_ParticleMarked(p))
            continue;
        FX_MarkParticle(p, false);
        if (p->oneFrame)
            FX_FreeParticle(p);
    }
    float now = FX_Clock();
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
        FxParticle *p = FX_ParticleAt(i);
        if (p->slot != -1 || p->kind == FXP_TIMER || !(now < p->death) || (p->noSprite && p->kind != FXP_MODEL))
            continue;
        if (p->kind == FXP_MODEL) {
            FX_AddModelParticleEntity(p);
            continue;
        }
        FX_FillParticleQuad(p);
        if (!FX_AddSceneQuad(&p->quad))
            continue;
        if (p->oneFrame)
            FX_MarkParticle(p, true);
    }
}

static void GrowBox(FxSceneChain *chain, const float *point)
{
    for (int i = 0; i < 3; i++) {
        if (point[i] < chain->mins[i])
            chain->mins[i] = point[i];
        if (point[i] > chain->maxs[i])
            chain->maxs[i] = point[i];
    }
}

static float DrawnArea(const FxParticle *p)
{
    if (p->kind == FXP_LINE)
        return p->width * FX_LINE_WEIGHT;
    float area = p->width * p->height;
    return p->quad.flags & FXQ_ORIENTED ? area / 2 : area;
}

// One primitive's particle list into its chain; the chain is listed when it drew sprites.
static void BuildChain(int slot, int primitive, float now)
{
    int *first = FX_SlotFirstParticle(slot, primitive);
    FxSceneChain *chain = FX_SlotChain(slot, primitive);
    if (!first || *first < 0 || !chain)
        return;
    memset(chain, 0, sizeof(*chain));
    chain->effect = FX_SlotRecord(slot);
    FxParticle *head = nullptr, *prev = nullptr;
    int firstIndex = -1, next;
    for (int i = *first, guard = 0; i >= 0 && guard < FX_MAX_PARTICLES; i = next, guard++) {
        FxParticle *p = FX_ParticleAt(i);
        if (!p)
            break;
        next = p->nextInPrimitive;  // read first: freeing unlinks
        if ((p->oneFrame && FX_ParticleMarked(p)) || now >= p->death ||
            ((p->quad.flags & FXQ_RENDERER_DONE) && !(p->recordFlags & FX_REC_KEEP_DONE))) {
            FX_FreeParticle(p);
            continue;
        }
        if (p->kind == FXP_MODEL) {
            FX_AddModelParticleEntity(p);
            if (!head)
                head = p;
            continue;
        }
        if (p->noSprite)
            continue;
        FX_FillParticleQuad(p);
        if (!head) {
            head = p;
            VectorCopy(p->position, chain->mins);
            VectorCopy(p->position, chain->maxs);
        }
        if (p->oneFrame)
            FX_MarkParticle(p, true);
        if (head->kind == FXP_MODEL)
            continue;  // a chain led by a model draws no quads
        GrowBox(chain, p->position);
        if (p->kind == FXP_LINE)
            GrowBox(chain, p->lineEnd);
        if (prev)
            prev->quad.next = &p->quad;
        else {
            chain->first = &p->quad;
            firstIndex = i;
        }
        prev = p;
        chain->count++;
        if (p->death - now >= FX_WEIGHT_MIN_LIFE && !(p->quad.flags & FXQ_RENDERER_DONE))
            chain->weight += DrawnArea(p);
    }
    if (!chain->first || !head || head->kind == FXP_MODEL)
        return;
    fx_statChains++;
    fx_statChainQuads += chain->count;
    if (fx_chainCount < FX_SCENE_MAX_CHAINS) {
        fx_chainFirst[fx_chainCount] = firstIndex;
        fx_chains[fx_chainCount++] = chain;
    }
}

void FX_AddParticlesToScene(void)
{
    float now = FX_Clock();
    for (int slot = 0; slot < FX_POOL_SLOTS; slot++) {
        if (!FX_PoolSlotActive(slot) || !FX_SlotDefinition(slot))
            continue;
        for (int primitive = 0; primitive < FX_MAX_PRIMITIVES; primitive++)
            BuildChain(slot, primitive, now);
    }
}

// The steps moved the particles: their quads follow, and the links skip those that died. The
// chain keeps the first pointer, box, weight and count of the build.
void FX_RefreshSceneParticles(void)
{
    float now = FX_Clock();
    for (int c = 0; c < fx_chainCount; c++) {
        FxSceneChain *chain = fx_chains[c];
        FxSceneQuad *prev = nullptr;
        for (int i = fx_chainFirst[c], guard = 0; i >= 0 && guard < FX_MAX_PARTICLES; guard++) {
            FxParticle *p = FX_ParticleAt(i);
            if (!p)
                break;
            i = p->nextInPrimitive;
            if (!(now < p->death) || p->kind == FXP_MODEL || p->noSprite)
                continue;
            FX_FillParticleQuad(p);
            if (prev)
                prev->next = &p->quad;
            else if (&p->quad != chain->first)
                chain->first->next = &p->quad;  // the listed first died: keep the chain whole
            prev = &p->quad;
        }
        if (!prev)
            chain->first->next = nullptr;
    }
    // Loose particles are listed quad by quad: theirs follow the steps too, or they would be
    // drawn where they were before the steps.
    for (int i = FX_NextLiveParticle(-1); i >= 0; i = FX_NextLiveParticle(i)) {
        FxParticle *p = FX_ParticleAt(i);
        if (p->slot == -1 && p->kind != FXP_TIMER && p->kind != FXP_MODEL && !p->noSprite && now < p->death)
            FX_FillParticleQuad(p);
    }
}
