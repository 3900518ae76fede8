// A stand-in for the OpenAL library's device queries, loaded by the platform tests.
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

static const char all_devices[] = "Speakers\0Наушники ёЁ\0€ 日\0Bad \xff name\0";
static const char basic_devices[] = "Basic\0";

EXPORT const char *alcGetString(void *device, int param)
{
    if (device)
        return nullptr;
    if (param == 0x1013)
        return all_devices;
    return param == 0x1005 ? basic_devices : nullptr;
}

EXPORT char alcIsExtensionPresent(void *device, const char *name)
{
    return !device && !strcmp(name, "ALC_ENUMERATE_ALL_EXT");
}
