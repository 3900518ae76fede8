// Stand-ins for the protocol-34 particle generators and sustain thinks the temporary entities
// start; they draw nothing until the generators are written.
#include "client/effects/classic/classic_local.h"

void CL_DirectedSparks(const vec3_t, const vec3_t) {}
void CL_DirectedSparksColour(const vec3_t, const vec3_t, int) {}
void CL_CoilTrail(const vec3_t, const vec3_t) {}
void CL_YellowBurst(const vec3_t) {}
void CL_RisingTrail(const vec3_t, const vec3_t) {}
void CL_RisingTrail2(const vec3_t, const vec3_t, int) {}
void CL_GreenBurst(const vec3_t) {}
void CL_RingSplash(const vec3_t) {}
void CL_DotLine(const vec3_t, const vec3_t) {}
void CL_WhiteFlash(int, const vec3_t) {}
void CL_DripTrail(const vec3_t, const vec3_t, int) {}
void CL_DirectedPuff(const vec3_t, const vec3_t, int, int, int) {}
void CL_DirectedPuff2(const vec3_t, const vec3_t, int, int, int) {}
void CL_TimedLight(const vec3_t, int, float, float, float, float) {}
void CL_ColourBurst(const vec3_t, int, int) {}
void CL_GridBurst(const vec3_t) {}
void CL_SphereShell(const vec3_t) {}
void CL_RingBeam(const vec3_t, const vec3_t) {}
void CL_SparkSphere(const vec3_t) {}
void CL_SpawnBurst(const vec3_t, int) {}
void CL_SteamThink(ClassicSustain *self) { self->nextThink += self->interval; }
void CL_GrowingShellThink(ClassicSustain *self) { self->nextThink += self->interval; }
void CL_GrowingSphereThink(ClassicSustain *self) { self->nextThink += self->interval; }
