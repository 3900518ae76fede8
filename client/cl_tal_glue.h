// What the server-message parsers hand to the other client parts: sound, screen overlays,
// string packages, the marrow glue, the player module, demos and the view. Each part takes
// its lines over when it lands (cl_tal_standins.cpp holds the stand-ins until then).
#pragma once
#include <cstdint>

#include "abi/refdef.h"
#include "abi/types.h"
#include "client/cl_sound.h"
#include "client/cl_strings.h"
#include "client/screen.h"
#include "client/view.h"

struct ParseEntity;
struct ClientFrame;
struct ClientPlayerState;

// Sound glue: client/cl_sound.h.

// Screen overlays and string packages: client/screen.h, client/cl_strings.h.

// Marrow glue.
void CL_ParseMarrowReliable(const byte *data, int length);
void CL_ParseMarrowFrame(const byte *data, int length);
void CL_MarrowBeginLevel(void);
void CL_MarrowFrameCount(void);
bool CL_MarrowActive(void);
void CL_MarrowLerpEntity(SceneEntity *ent, const ParseEntity *s);
void CL_MarrowAddBoltOns(const int16_t *effectShorts);
bool CL_MarrowAddEntity(SceneEntity *ent, const ParseEntity *s, bool ownPlayer);

// Player module.
void CL_Player_ParseRic(void);
void CL_Player_RestartPrediction(void);
void CL_Player_ParseRebuild(void);

// View and prediction: client/view.h.
