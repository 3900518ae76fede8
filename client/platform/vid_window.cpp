// The window and display modes (stand-in until the window code lands: no window is open).
#include "client/platform/vid.h"

#include "core/cvar.h"

float Window_RefreshRate(void)
{
    float rate = Cvar_VariableValue("vid_rate");
    return rate > 0 ? rate : 0;
}
