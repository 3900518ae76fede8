// The size buffer as the outside game and player modules lay it out.
#pragma once
#include <cstddef>
#include <cstdint>

struct ModuleSizeBuf {
    uint8_t allowoverflow;
    uint8_t overflowed;
    uint8_t pad[2];  // written as 0 by ModSZ_Init
    uint8_t *data;
    int32_t maxsize;
    int32_t cursize;
    int32_t readcount;
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(offsetof(ModuleSizeBuf, allowoverflow) == 0);
static_assert(offsetof(ModuleSizeBuf, overflowed) == 1);
static_assert(offsetof(ModuleSizeBuf, pad) == 2);
static_assert(offsetof(ModuleSizeBuf, data) == 4);
static_assert(offsetof(ModuleSizeBuf, maxsize) == 8);
static_assert(offsetof(ModuleSizeBuf, cursize) == 12);
static_assert(offsetof(ModuleSizeBuf, readcount) == 16);
static_assert(sizeof(ModuleSizeBuf) == 20);
#endif
