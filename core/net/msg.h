// Size buffers and the byte forms of message items on the wire.
#pragma once
#include "abi/module_sizebuf.h"
#include "abi/types.h"

struct SizeBuf {
    int allowoverflow;  // nonzero: a reservation that does not fit clears the buffer
    int overflowed;     // set when a reservation cleared the buffer
    byte *data;         // owned by whoever set the buffer up
    int maxsize;
    int cursize;
    int readcount;
};

static const int NUM_MSG_NORMALS = 162;
static const int MSG_STRING_MAX = 2048;  // the string readers' result buffers
extern const vec3_t msg_normals[NUM_MSG_NORMALS];

void SZ_Init(SizeBuf *buf, byte *data, int length);
void SZ_Clear(SizeBuf *buf);
void *SZ_GetSpace(SizeBuf *buf, int length);
void SZ_Write(SizeBuf *buf, const void *data, int length);
void SZ_Print(SizeBuf *buf, const char *text);  // consecutive prints form one string

void MSG_WriteByte(SizeBuf *buf, int c);  // also writes chars: the low 8 bits
void MSG_WriteShort(SizeBuf *buf, int c);
void MSG_WriteLong(SizeBuf *buf, int c);
void MSG_WriteFloat(SizeBuf *buf, float f);
void MSG_WriteString(SizeBuf *buf, const char *s);  // null writes a single NUL
void MSG_WritePos(SizeBuf *buf, const vec3_t pos);
void MSG_WriteDir(SizeBuf *buf, const vec3_t dir);  // null writes 0

// Readers past the end return the wire table's value and still advance readcount,
// so the caller sees the overrun as readcount > cursize.
void MSG_BeginReading(SizeBuf *buf);
int MSG_ReadByte(SizeBuf *buf);
int MSG_ReadChar(SizeBuf *buf);
int MSG_ReadShort(SizeBuf *buf);
int MSG_ReadLong(SizeBuf *buf);
float MSG_ReadFloat(SizeBuf *buf);
char *MSG_ReadString(SizeBuf *buf);      // static result, overwritten by the next call
char *MSG_ReadStringLine(SizeBuf *buf);  // stops at a line feed too
int MSG_ReadData(SizeBuf *buf, void *dest, int length);
float MSG_ReadCoord(SizeBuf *buf);
void MSG_ReadPos(SizeBuf *buf, vec3_t pos);
float MSG_ReadAngle(SizeBuf *buf);
float MSG_ReadAngle16(SizeBuf *buf);
void MSG_ReadDir(SizeBuf *buf, vec3_t dir);  // drop error at the end or on a bad index

// The family handed to the outside modules; their readers leave readcount at the end.
int ModSZ_ReadByte(ModuleSizeBuf *buf);
int ModSZ_ReadShort(ModuleSizeBuf *buf);
int ModSZ_ReadLong(ModuleSizeBuf *buf);
int ModSZ_ReadData(ModuleSizeBuf *buf, void *dest, int length);
void ModSZ_WriteByte(ModuleSizeBuf *buf, int c);
void ModSZ_WriteShort(ModuleSizeBuf *buf, int c);
void ModSZ_WriteLong(ModuleSizeBuf *buf, int c);
void ModSZ_Init(ModuleSizeBuf *buf, uint8_t *data, int length);
void ModSZ_Clear(ModuleSizeBuf *buf);
void ModSZ_Write(ModuleSizeBuf *buf, const void *data, int length);
void *ModSZ_GetSpace(ModuleSizeBuf *buf, int length);
