// The view and its scene lists (stand-in until the view code lands).
#include "client/view.h"

void V_Init(void) {}
