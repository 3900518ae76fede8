// What the server-message parsers hand to the other client parts: sound, screen overlays,
// string packages, the marrow glue, the player module, demos and the view.
#pragma once

#include "client/cl_marrow.h"
#include "client/cl_player.h"
#include "client/cl_record.h"
#include "client/cl_sound.h"
#include "client/cl_strings.h"
#include "client/screen.h"
#include "client/view.h"
