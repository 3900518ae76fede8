// The client's effect entries that the effects system does not fill yet: the protocol-34
// effects, the Tal messages and the entity effects.
#include "client/cl_parse.h"
#include "client/effects/fx.h"

#include "client/platform/vid.h"
#include "core/common.h"
#include "core/net/msg.h"
#include "core/net/net.h"

int cl_sparksounds;
float fx_viewShake;




