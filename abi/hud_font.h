// The HUD's font records, handed by address to the renderer's font slots, which read the name.
#pragma once
#include <cstddef>
#include <cstdint>

static const int32_t HUD_FONT_RECORD_FLAGS = 15;

// { 0, name, name length, 15 }: the renderer keys its fonts on the name it points at.
struct HudFontRecord {
    int32_t reserved;  // 0
    const char *name;
    int32_t name_length;
    int32_t flags;  // HUD_FONT_RECORD_FLAGS
};

enum HudFontType { HUD_FONT_SMALL = 0, HUD_FONT_MEDIUM = 1, HUD_FONT_TITLE = 2 };

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(HudFontRecord) == 16);
static_assert(offsetof(HudFontRecord, name) == 4);
static_assert(offsetof(HudFontRecord, name_length) == 8);
static_assert(offsetof(HudFontRecord, flags) == 12);
#endif
