// The client's glue to the marrow model system: the client system, its renderer attachment, the
// replication feed, the model clock, entities, the view weapon, bolt-on spins and menu models.
#pragma once
#include <cstdint>

#include "abi/refdef.h"
#include "abi/types.h"

class IMarrowSystem;
class IMarrowInst;
struct ParseEntity;
namespace marrow {
struct Matrix;
}

void CL_MarrowInit(void);
IMarrowSystem *CL_MarrowSystem(void);     // the client system, made on first use
bool CL_MarrowActive(void);               // attached and dv_clmarrow non-zero
IMarrowInst *CL_MarrowInstance(int handle);  // null for 0 or an unknown handle
void CL_MarrowResetClock(void);           // the client state was cleared
// The connection ended: its objects go, and so do the model files, skins and textures only they
// held, and the file notes its loads made.
void CL_MarrowEndConnection(void);
void CL_MarrowSetClock(int frame, float gametime);  // every server frame
void CL_MarrowAdvanceClock(float seconds);          // every render frame, uncapped
float CL_MarrowTime(void);                // the model clock in seconds
void CL_MarrowGetClock(float *previous, float *delta, float *current);
void CL_MarrowAttachRenderer(void);       // after a renderer loaded
void CL_MarrowDetachRenderer(void);       // before the renderer is freed
void CL_MarrowForgetRenderer(void);       // shutdown: drop the attachment without calling the renderer
void CL_MarrowBeginLevel(void);           // the precache request: accept replication from now on

// The Tal parser's replication feed (svc 26 and 27); the parser moves past the payload itself.
void CL_ParseMarrowReliable(const byte *data, int length);
void CL_ParseMarrowFrame(const byte *data, int length);

// The scene's entity adding.
void CL_MarrowFrameRecord(void);  // once per scene, before the entities
void CL_MarrowViewWeapon(void);   // after the packet entities
bool CL_MarrowViewWeaponShown(void);  // the view weapon is drawn through the model system
bool CL_ViewWeaponAllowed(void);       // the own view may show a view weapon (alive, cl_gun, not zoomed)
void CL_MarrowFrameCount(void);   // a frame in which packet entities are added
void CL_MarrowLerpEntity(SceneEntity *ent, const ParseEntity *s);
bool CL_MarrowAddEntity(SceneEntity *ent, const ParseEntity *s, bool ownPlayer);
void CL_MarrowAddBoltOns(const int16_t *effectShorts);  // the entity's eight effect shorts

// Menu models.
void CL_MarrowDrawMenuModel(IMarrowInst *inst, float x, float y, float time, int bolt);
void CL_MarrowDrawMenuModel2(IMarrowInst *inst, float x, float y, float time, float light);

// The identity with its flag set.
void Matrix4_Identity(marrow::Matrix *m);
