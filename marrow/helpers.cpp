// Small helpers shared by the marrow files.
#include "marrow/helpers.h"

#include <cstring>

namespace marrow {

// Cuts names out of paths, measures bit widths, turns speed steps into factors and reads toggle
// texts. The functions keep no state and can be called in any order.
std::string BaseName(const char *path)
{
    std::string text = path ? path : "";
    size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos)
        text.erase(0, slash + 1);
    size_t dot = text.rfind('.');
    if (dot != std::string::npos)
        text.erase(dot);
    return text;
}

// 5 (binary 101) gives 3; a value with bit 31 set still gives 31.
int BitLength(uint32_t value)
{
    int i = 0;
    while (i < 31 && (value >> i) != 0)
        i++;
    return i;
}

// Step 4 is the neutral factor 1.0; the ends give 0.5 and 2.0.
float SpeedFactor(int step)
{
    step = step < 0 ? 0 : (step > kSpeedSteps ? kSpeedSteps : step);
    return 0.5f + 0.125f * (float)step;
}

}  // namespace marrow

extern "C" bool Marrow_ParseToggle(const char *text, uint8_t *flag)
{
    if (!text)
        return false;
    if (flag) {
        if (strcmp(text, "!") == 0)
            *flag = !*flag;
        else if (strcmp(text, "1") == 0)
            *flag = 1;
        else if (strcmp(text, "0") == 0)
            *flag = 0;
    }
    return true;
}
