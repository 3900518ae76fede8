// What the server-message parsers hand to the other client parts: sound, screen overlays,
// string packages, the marrow glue, the player module, demos and the view. Each part takes
// its lines over when it lands (cl_tal_standins.cpp holds the stand-ins until then).
#pragma once
#include <cstdint>

#include "abi/refdef.h"
#include "abi/types.h"
#include "client/cl_marrow.h"
#include "client/cl_player.h"
#include "client/cl_sound.h"
#include "client/cl_strings.h"
#include "client/screen.h"
#include "client/view.h"

struct ParseEntity;
struct ClientFrame;
struct ClientPlayerState;

// Sound glue: client/cl_sound.h.

// Screen overlays and string packages: client/screen.h, client/cl_strings.h.

// Marrow glue and player module: client/cl_marrow.h, client/cl_player.h.

// Demo store and writer.
void CL_WriteDemoMessage(void);
void CL_DemoClearStore(void);  // baselines and marrow log, at every serverdata
void CL_DemoStoreBaseline(int number, const byte *data, int length);
void CL_DemoStoreMarrow(const byte *data, int length);

// View and prediction: client/view.h.
