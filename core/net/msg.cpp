// Size buffers and the message readers and writers that fix the wire forms.
#include "core/net/msg.h"

#include <cmath>
#include <cstring>

#include "core/common.h"

// Direction bytes index this table; the order is part of the wire format.
const vec3_t msg_normals[NUM_MSG_NORMALS] = {
    {-0.525731f, 0.000000f, 0.850651f},
    {-0.442863f, 0.238856f, 0.864188f},
    {-0.295242f, 0.000000f, 0.955423f},
    {-0.309017f, 0.500000f, 0.809017f},
    {-0.162460f, 0.262866f, 0.951056f},
    {0.000000f, 0.000000f, 1.000000f},
    {0.000000f, 0.850651f, 0.525731f},
    {-0.147621f, 0.716567f, 0.681718f},
    {0.147621f, 0.716567f, 0.681718f},
    {0.000000f, 0.525731f, 0.850651f},
    {0.309017f, 0.500000f, 0.809017f},
    {0.525731f, 0.000000f, 0.850651f},
    {0.295242f, 0.000000f, 0.955423f},
    {0.442863f, 0.238856f, 0.864188f},
    {0.162460f, 0.262866f, 0.951056f},
    {-0.681718f, 0.147621f, 0.716567f},
    {-0.809017f, 0.309017f, 0.500000f},
    {-0.587785f, 0.425325f, 0.688191f},
    {-0.850651f, 0.525731f, 0.000000f},
    {-0.864188f, 0.442863f, 0.238856f},
    {-0.716567f, 0.681718f, 0.147621f},
    {-0.688191f, 0.587785f, 0.425325f},
    {-0.500000f, 0.809017f, 0.309017f},
    {-0.238856f, 0.864188f, 0.442863f},
    {-0.425325f, 0.688191f, 0.587785f},
    {-0.716567f, 0.681718f, -0.147621f},
    {-0.500000f, 0.809017f, -0.309017f},
    {-0.525731f, 0.850651f, 0.000000f},
    {0.000000f, 0.850651f, -0.525731f},
    {-0.238856f, 0.864188f, -0.442863f},
    {0.000000f, 0.955423f, -0.295242f},
    {-0.262866f, 0.951056f, -0.162460f},
    {0.000000f, 1.000000f, 0.000000f},
    {0.000000f, 0.955423f, 0.295242f},
    {-0.262866f, 0.951056f, 0.162460f},
    {0.238856f, 0.864188f, 0.442863f},
    {0.262866f, 0.951056f, 0.162460f},
    {0.500000f, 0.809017f, 0.309017f},
    {0.238856f, 0.864188f, -0.442863f},
    {0.262866f, 0.951056f, -0.162460f},
    {0.500000f, 0.809017f, -0.309017f},
    {0.850651f, 0.525731f, 0.000000f},
    {0.716567f, 0.681718f, 0.147621f},
    {0.716567f, 0.681718f, -0.147621f},
    {0.525731f, 0.850651f, 0.000000f},
    {0.425325f, 0.688191f, 0.587785f},
    {0.864188f, 0.442863f, 0.238856f},
    {0.688191f, 0.587785f, 0.425325f},
    {0.809017f, 0.309017f, 0.500000f},
    {0.681718f, 0.147621f, 0.716567f},
    {0.587785f, 0.425325f, 0.688191f},
    {0.955423f, 0.295242f, 0.000000f},
    {1.000000f, 0.000000f, 0.000000f},
    {0.951056f, 0.162460f, 0.262866f},
    {0.850651f, -0.525731f, 0.000000f},
    {0.955423f, -0.295242f, 0.000000f},
    {0.864188f, -0.442863f, 0.238856f},
    {0.951056f, -0.162460f, 0.262866f},
    {0.809017f, -0.309017f, 0.500000f},
    {0.681718f, -0.147621f, 0.716567f},
    {0.850651f, 0.000000f, 0.525731f},
    {0.864188f, 0.442863f, -0.238856f},
    {0.809017f, 0.309017f, -0.500000f},
    {0.951056f, 0.162460f, -0.262866f},
    {0.525731f, 0.000000f, -0.850651f},
    {0.681718f, 0.147621f, -0.716567f},
    {0.681718f, -0.147621f, -0.716567f},
    {0.850651f, 0.000000f, -0.525731f},
    {0.809017f, -0.309017f, -0.500000f},
    {0.864188f, -0.442863f, -0.238856f},
    {0.951056f, -0.162460f, -0.262866f},
    {0.147621f, 0.716567f, -0.681718f},
    {0.309017f, 0.500000f, -0.809017f},
    {0.425325f, 0.688191f, -0.587785f},
    {0.442863f, 0.238856f, -0.864188f},
    {0.587785f, 0.425325f, -0.688191f},
    {0.688191f, 0.587785f, -0.425325f},
    {-0.147621f, 0.716567f, -0.681718f},
    {-0.309017f, 0.500000f, -0.809017f},
    {0.000000f, 0.525731f, -0.850651f},
    {-0.525731f, 0.000000f, -0.850651f},
    {-0.442863f, 0.238856f, -0.864188f},
    {-0.295242f, 0.000000f, -0.955423f},
    {-0.162460f, 0.262866f, -0.951056f},
    {0.000000f, 0.000000f, -1.000000f},
    {0.295242f, 0.000000f, -0.955423f},
    {0.162460f, 0.262866f, -0.951056f},
    {-0.442863f, -0.238856f, -0.864188f},
    {-0.309017f, -0.500000f, -0.809017f},
    {-0.162460f, -0.262866f, -0.951056f},
    {0.000000f, -0.850651f, -0.525731f},
    {-0.147621f, -0.716567f, -0.681718f},
    {0.147621f, -0.716567f, -0.681718f},
    {0.000000f, -0.525731f, -0.850651f},
    {0.309017f, -0.500000f, -0.809017f},
    {0.442863f, -0.238856f, -0.864188f},
    {0.162460f, -0.262866f, -0.951056f},
    {0.238856f, -0.864188f, -0.442863f},
    {0.500000f, -0.809017f, -0.309017f},
    {0.425325f, -0.688191f, -0.587785f},
    {0.716567f, -0.681718f, -0.147621f},
    {0.688191f, -0.587785f, -0.425325f},
    {0.587785f, -0.425325f, -0.688191f},
    {0.000000f, -0.955423f, -0.295242f},
    {0.000000f, -1.000000f, 0.000000f},
    {0.262866f, -0.951056f, -0.162460f},
    {0.000000f, -0.850651f, 0.525731f},
    {0.000000f, -0.955423f, 0.295242f},
    {0.238856f, -0.864188f, 0.442863f},
    {0.262866f, -0.951056f, 0.162460f},
    {0.500000f, -0.809017f, 0.309017f},
    {0.716567f, -0.681718f, 0.147621f},
    {0.525731f, -0.850651f, 0.000000f},
    {-0.238856f, -0.864188f, -0.442863f},
    {-0.500000f, -0.809017f, -0.309017f},
    {-0.262866f, -0.951056f, -0.162460f},
    {-0.850651f, -0.525731f, 0.000000f},
    {-0.716567f, -0.681718f, -0.147621f},
    {-0.716567f, -0.681718f, 0.147621f},
    {-0.525731f, -0.850651f, 0.000000f},
    {-0.500000f, -0.809017f, 0.309017f},
    {-0.238856f, -0.864188f, 0.442863f},
    {-0.262866f, -0.951056f, 0.162460f},
    {-0.864188f, -0.442863f, 0.238856f},
    {-0.809017f, -0.309017f, 0.500000f},
    {-0.688191f, -0.587785f, 0.425325f},
    {-0.681718f, -0.147621f, 0.716567f},
    {-0.442863f, -0.238856f, 0.864188f},
    {-0.587785f, -0.425325f, 0.688191f},
    {-0.309017f, -0.500000f, 0.809017f},
    {-0.147621f, -0.716567f, 0.681718f},
    {-0.425325f, -0.688191f, 0.587785f},
    {-0.162460f, -0.262866f, 0.951056f},
    {0.442863f, -0.238856f, 0.864188f},
    {0.162460f, -0.262866f, 0.951056f},
    {0.309017f, -0.500000f, 0.809017f},
    {0.147621f, -0.716567f, 0.681718f},
    {0.000000f, -0.525731f, 0.850651f},
    {0.425325f, -0.688191f, 0.587785f},
    {0.587785f, -0.425325f, 0.688191f},
    {0.688191f, -0.587785f, 0.425325f},
    {-0.955423f, 0.295242f, 0.000000f},
    {-0.951056f, 0.162460f, 0.262866f},
    {-1.000000f, 0.000000f, 0.000000f},
    {-0.850651f, 0.000000f, 0.525731f},
    {-0.955423f, -0.295242f, 0.000000f},
    {-0.951056f, -0.162460f, 0.262866f},
    {-0.864188f, 0.442863f, -0.238856f},
    {-0.951056f, 0.162460f, -0.262866f},
    {-0.809017f, 0.309017f, -0.500000f},
    {-0.864188f, -0.442863f, -0.238856f},
    {-0.951056f, -0.162460f, -0.262866f},
    {-0.809017f, -0.309017f, -0.500000f},
    {-0.681718f, 0.147621f, -0.716567f},
    {-0.681718f, -0.147621f, -0.716567f},
    {-0.850651f, 0.000000f, -0.525731f},
    {-0.688191f, 0.587785f, -0.425325f},
    {-0.587785f, 0.425325f, -0.688191f},
    {-0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, -0.688191f, -0.587785f},
    {-0.587785f, -0.425325f, -0.688191f},
    {-0.688191f, -0.587785f, -0.425325f},
};

// The buffer borrows data and only stores the pointer, so the storage must outlive every use of
// buf. The memset also leaves allowoverflow at 0; a caller that wants SZ_GetSpace to restart a
// full buffer has to set the flag after this call.
void SZ_Init(SizeBuf *buf, byte *data, int length)
{
    memset(buf, 0, sizeof(*buf));
    buf->data = data;
    buf->maxsize = length;
}

// Resets only the fill level and the overflow mark. The old bytes, maxsize, allowoverflow and
// readcount stay, so reading a refilled buffer from its start also needs MSG_BeginReading.
void SZ_Clear(SizeBuf *buf)
{
    buf->cursize = 0;
    buf->overflowed = 0;
}

// All engine writers reserve their bytes here. The result points at the old end of the contents,
// and the caller must fill all length bytes, since they still hold whatever was there before.
void *SZ_GetSpace(SizeBuf *buf, int length)
{
    if (length < 0)
        length = 0;  // a negative reservation would move the fill level backwards
    // The sum is taken in 64 bits so that a large length cannot wrap to a negative number and pass
    // the test. Filling the buffer exactly is allowed: 1396 used plus 4 fits a maxsize of 1400.
    if ((int64_t)buf->cursize + length > buf->maxsize) {
        if (!buf->allowoverflow)
            Com_Error(ERR_FATAL, "SZ_GetSpace: overflow without allowoverflow set");
        // Emptying the buffer cannot make room for a request larger than the whole of it, so this
        // case is an error even with allowoverflow set.
        if (length > buf->maxsize)
            Com_Error(ERR_FATAL, "SZ_GetSpace: %i is > full buffer size", length);
        Com_DPrintf("SZ_GetSpace: overflow\n");
        SZ_Clear(buf);
        // Must follow SZ_Clear, which zeroes the mark. Everything written before is dropped and
        // the new piece lands at offset 0, so a caller checks overflowed after its last write to
        // learn that the message is incomplete.
        buf->overflowed = 1;
    }
    void *space = buf->data + buf->cursize;
    buf->cursize += length;
    return space;
}

// A zero or negative length writes nothing; passed on to memcpy, a negative one would turn into a
// huge unsigned size.
void SZ_Write(SizeBuf *buf, const void *data, int length)
{
    if (length > 0)
        memcpy(SZ_GetSpace(buf, length), data, length);
}

// Successive prints join into one terminated string. Any 0 as the last byte counts as the old
// terminator, even one written by MSG_WriteByte.
void SZ_Print(SizeBuf *buf, const char *text)
{
    int len = (int)strlen(text);
    bool merge = buf->cursize > 0 && buf->data[buf->cursize - 1] == 0;
    // Room is checked before reserving because a reset inside SZ_GetSpace would return the start
    // of data, and space - 1 would then lie in front of the buffer. Only len new bytes are needed,
    // as the old terminator's place is reused.
    if (merge && (int64_t)buf->cursize + len <= buf->maxsize) {
        byte *space = (byte *)SZ_GetSpace(buf, len);
        // With "ab" stored, cursize is 3. Printing "cd" reserves offsets 3 and 4 but copies three
        // bytes to offsets 2 to 4, so the new terminator is the last byte and cursize becomes 5.
        memcpy(space - 1, text, len + 1);  // over the old terminator
        return;
    }
    // A merge that would overflow empties the buffer; the text then starts it afresh.
    memcpy(SZ_GetSpace(buf, len + 1), text, len + 1);
}

//
// writers
//

void MSG_WriteByte(SizeBuf *buf, int c)
{
    byte *p = (byte *)SZ_GetSpace(buf, 1);
    // Only the low 8 bits survive: -1 is stored as 0xFF, which MSG_ReadByte returns as 255 and
    // MSG_ReadChar as -1.
    p[0] = (byte)c;
}

// The low byte goes first whatever the host's byte order, so 0x1234 is sent as 34 12. Signed and
// unsigned values share the same bytes; the reader decides the sign.
void MSG_WriteShort(SizeBuf *buf, int c)
{
    byte *p = (byte *)SZ_GetSpace(buf, 2);
    p[0] = (byte)c;
    p[1] = (byte)(c >> 8);
}

void MSG_WriteLong(SizeBuf *buf, int c)
{
    // All four bytes are reserved in one call, so an overflow reset cannot split the value between
    // the old and the new contents.
    byte *p = (byte *)SZ_GetSpace(buf, 4);
    p[0] = (byte)c;
    p[1] = (byte)(c >> 8);
    p[2] = (byte)(c >> 16);
    p[3] = (byte)(c >> 24);
}

void MSG_WriteFloat(SizeBuf *buf, float f)
{
    int32_t bits;
    // Copies the bit pattern without an aliasing cast. Sending it through MSG_WriteLong gives
    // floats the same byte order as integers: 1.0f has the bits 0x3F800000 and goes out as 00 00
    // 80 3F.
    memcpy(&bits, &f, 4);
    MSG_WriteLong(buf, bits);
}

void MSG_WriteString(SizeBuf *buf, const char *s)
{
    // A null pointer still takes up one byte in the message, so a string field is present either
    // way.
    if (!s)
        SZ_Write(buf, "", 1);
    else
        SZ_Write(buf, s, (int)strlen(s) + 1);
}

// Eighths of a unit, truncated, kept to 16 bits; any float gives a defined result.
static int CoordToShort(float v)
{
    // The product is formed in double, where scaling even the largest float by 8 stays finite.
    // Truncation goes toward zero on both sides: 10.3 gives 82, read back as 10.25, and -10.3
    // gives -82.
    double t = std::trunc((double)v * 8.0);
    // NaN and infinities come through trunc unchanged and have no defined integer conversion.
    if (!std::isfinite(t))
        return 0;
    // fmod brings the value inside the int64_t range before the cast, and the mask then gives the
    // 16-bit two's complement form: -82 becomes 0xFFAE. Positions outside -4096 to 4095.875 wrap,
    // so 4096 is read back as -4096.
    return (int)((int64_t)std::fmod(t, 65536.0) & 0xffff);
}

void MSG_WritePos(SizeBuf *buf, const vec3_t pos)
{
    for (int i = 0; i < 3; i++)
        MSG_WriteShort(buf, CoordToShort(pos[i]));
}

// Sends the index of the table normal with the largest dot product, so the direction is rounded to
// the nearest entry. The length of dir is not sent, and scaling dir does not change which entry is
// largest.
void MSG_WriteDir(SizeBuf *buf, const vec3_t dir)
{
    // Index 0 is a real direction, so the reader gets the first table entry for a null dir, not a
    // zero vector.
    if (!dir) {
        MSG_WriteByte(buf, 0);
        return;
    }
    int best = 0;
    float bestd = 0;
    for (int i = 0; i < NUM_MSG_NORMALS; i++) {
        float d = dir[0] * msg_normals[i][0] + dir[1] * msg_normals[i][1] + dir[2] * msg_normals[i][2];
        // The strict comparison keeps the first of equal entries, and a zero or NaN vector never
        // beats the starting 0, which leaves index 0. For (0, 0, 1) the winner is entry 5 with a
        // dot product of 1.
        if (d > bestd) {
            bestd = d;
            best = i;
        }
    }
    MSG_WriteByte(buf, best);
}

//
// readers
//

void MSG_BeginReading(SizeBuf *buf)
{
    // Only rewinds. The readers stop at cursize, so that must already hold the length of the
    // message.
    buf->readcount = 0;
}

// True when width bytes remain; readcount advances either way.
static bool Take(SizeBuf *buf, int width, const byte **p)
{
    // The limit is cursize, not maxsize, which keeps stale bytes behind the message from being
    // read. A negative readcount is refused as well.
    bool fits = buf->readcount >= 0 && (int64_t)buf->readcount + width <= buf->cursize;
    *p = fits ? buf->data + buf->readcount : nullptr;
    // Moving on after a failure makes the later reads fail too, and readcount > cursize then shows
    // that the message was too short. With cursize 10 and readcount 8, MSG_ReadLong returns -1 and
    // leaves 12.
    buf->readcount += width;
    return fits;
}

// Real bytes come back as 0 to 255, so -1 can only mean the end of the message.
int MSG_ReadByte(SizeBuf *buf)
{
    const byte *p;
    return Take(buf, 1, &p) ? p[0] : -1;
}

// Here -1 is ambiguous, as the byte 0xFF gives it too. A caller that must tell them apart compares
// readcount with cursize; the same goes for MSG_ReadShort and MSG_ReadLong.
int MSG_ReadChar(SizeBuf *buf)
{
    const byte *p;
    return Take(buf, 1, &p) ? (int)(int8_t)p[0] : -1;
}

int MSG_ReadShort(SizeBuf *buf)
{
    const byte *p;
    // The two bytes combine to 0 to 65535, and the int16_t cast restores the sign: AE FF becomes
    // 0xFFAE, then -82.
    return Take(buf, 2, &p) ? (int)(int16_t)(p[0] | p[1] << 8) : -1;
}

static int32_t Long(const byte *p)
{
    // Each byte is widened to unsigned first, because a top byte of 0x80 or more shifted by 24 as
    // a signed int would run into the sign bit.
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

int MSG_ReadLong(SizeBuf *buf)
{
    const byte *p;
    return Take(buf, 4, &p) ? Long(p) : -1;
}

float MSG_ReadFloat(SizeBuf *buf)
{
    const byte *p;
    if (!Take(buf, 4, &p))
        return -1.0f;
    int32_t bits = Long(p);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Reads up to MSG_STRING_MAX - 1 characters; stops at a NUL, the end, or (for lines) a line feed.
static char *ReadText(SizeBuf *buf, char *out, bool line)
{
    int len = 0;
    do {
        int c = MSG_ReadByte(buf);
        // The byte that ends the text has already been consumed, so the next read starts behind
        // it. A 0xFF character arrives as 255 and does not end the text.
        if (c == -1 || c == 0 || (line && c == '\n'))
            break;
        out[len++] = (char)c;
    } while (len < MSG_STRING_MAX - 1);
    // The loop leaves the last array element free for this terminator. If the text was longer, its
    // remaining bytes are still unread and the next read continues in the middle of it.
    out[len] = 0;
    return out;
}

// The result sits in a static array that the next call overwrites, so copy it before reading
// another string.
char *MSG_ReadString(SizeBuf *buf)
{
    static char string[MSG_STRING_MAX];
    return ReadText(buf, string, false);
}

// Uses an array of its own, so a result of MSG_ReadString stays valid across this call.
char *MSG_ReadStringLine(SizeBuf *buf)
{
    static char string[MSG_STRING_MAX];
    return ReadText(buf, string, true);
}

int MSG_ReadData(SizeBuf *buf, void *dest, int length)
{
    byte *out = (byte *)dest;
    for (int i = 0; i < length; i++)
        out[i] = (byte)MSG_ReadByte(buf);  // a missing byte reads as 0xFF
    // The requested length is returned even when the message ran out; only readcount > cursize
    // reveals that.
    return length;
}

// Undoes the scaling of CoordToShort. Past the end, the -1 of MSG_ReadShort turns into -0.125,
// which looks like a normal coordinate.
float MSG_ReadCoord(SizeBuf *buf)
{
    return MSG_ReadShort(buf) * (1.0f / 8);
}

void MSG_ReadPos(SizeBuf *buf, vec3_t pos)
{
    pos[0] = MSG_ReadCoord(buf);
    pos[1] = MSG_ReadCoord(buf);
    pos[2] = MSG_ReadCoord(buf);
}

// One byte covers a full turn in steps of 1.40625 degrees. The signed read gives -180 to about
// 178.6, so 64 is 90 degrees and 0xC0 is -90.
float MSG_ReadAngle(SizeBuf *buf)
{
    return MSG_ReadChar(buf) * (360.0f / 256);
}

float MSG_ReadAngle16(SizeBuf *buf)
{
    // The same signed form with 65536 steps to a turn: 16384 is 90 degrees.
    return MSG_ReadShort(buf) * (360.0f / 65536);
}

void MSG_ReadDir(SizeBuf *buf, vec3_t dir)
{
    int b = MSG_ReadByte(buf);
    // The end of the message needs its own test, since -1 would pass the upper bound check below
    // and index in front of the table.
    if (b == -1)
        Com_Error(ERR_DROP, "%s: unexpected message end", "MSG_ReadDir");
    if (b >= NUM_MSG_NORMALS)
        Com_Error(ERR_DROP, "%s: out of range", "MSG_ReadDir");
    dir[0] = msg_normals[b][0];
    dir[1] = msg_normals[b][1];
    dir[2] = msg_normals[b][2];
}

//
// the modules' family
//

void ModSZ_Init(ModuleSizeBuf *buf, uint8_t *data, int length)
{
    // This family repeats the SZ_ logic on ModuleSizeBuf, so a change to the overflow rules has to
    // be made in both. As in SZ_Init, allowoverflow starts out off and data is only borrowed.
    memset(buf, 0, sizeof(*buf));
    buf->data = data;
    buf->maxsize = length;
}

// readcount is left alone, so a reused buffer needs it set to 0 separately before it is read
// again.
void ModSZ_Clear(ModuleSizeBuf *buf)
{
    buf->cursize = 0;
    buf->overflowed = 0;
}

void *ModSZ_GetSpace(ModuleSizeBuf *buf, int length)
{
    if (length < 0)
        length = 0;
    if ((int64_t)buf->cursize + length > buf->maxsize) {
        if (!buf->allowoverflow)
            Com_Error(ERR_FATAL, "SZ_GetSpace: overflow without allowoverflow set");
        if (length > buf->maxsize)
            Com_Error(ERR_FATAL, "SZ_GetSpace: %i is > full buffer size", length);
        // Goes out through Com_Printf where SZ_GetSpace uses Com_DPrintf. The texts carry the same
        // function name, so they don't tell which family overflowed.
        Com_Printf("SZ_GetSpace: overflow\n");
        ModSZ_Clear(buf);
        buf->overflowed = 1;
    }
    void *space = buf->data + buf->cursize;
    buf->cursize += length;
    return space;
}

void ModSZ_Write(ModuleSizeBuf *buf, const void *data, int length)
{
    if (length > 0)
        memcpy(ModSZ_GetSpace(buf, length), data, length);
}

void ModSZ_WriteByte(ModuleSizeBuf *buf, int c)
{
    byte *p = (byte *)ModSZ_GetSpace(buf, 1);
    p[0] = (byte)c;
}

// The byte order matches MSG_WriteShort, and that of ModSZ_WriteLong matches MSG_WriteLong, so
// both families produce the same bytes for a value.
void ModSZ_WriteShort(ModuleSizeBuf *buf, int c)
{
    byte *p = (byte *)ModSZ_GetSpace(buf, 2);
    p[0] = (byte)c;
    p[1] = (byte)(c >> 8);
}

void ModSZ_WriteLong(ModuleSizeBuf *buf, int c)
{
    byte *p = (byte *)ModSZ_GetSpace(buf, 4);
    p[0] = (byte)c;
    p[1] = (byte)(c >> 8);
    p[2] = (byte)(c >> 16);
    p[3] = (byte)(c >> 24);
}

// Unlike the engine's readers, a read past the end leaves readcount where it was.
static const byte *ModTake(ModuleSizeBuf *buf, int width)
{
    // After a failed read a narrower one can still succeed: with cursize 10 and readcount 8,
    // ModSZ_ReadLong returns -1 and ModSZ_ReadByte then returns the byte at offset 8. These
    // readers never move readcount beyond cursize, so comparing the two does not reveal a short
    // message.
    if (buf->readcount < 0 || (int64_t)buf->readcount + width > buf->cursize)
        return nullptr;
    const byte *p = buf->data + buf->readcount;
    buf->readcount += width;
    return p;
}

int ModSZ_ReadByte(ModuleSizeBuf *buf)
{
    const byte *p = ModTake(buf, 1);
    return p ? p[0] : -1;
}

// A stored -1 and a failed read look the same here and in ModSZ_ReadLong; only a successful read
// moves readcount.
int ModSZ_ReadShort(ModuleSizeBuf *buf)
{
    const byte *p = ModTake(buf, 2);
    return p ? (int)(int16_t)(p[0] | p[1] << 8) : -1;
}

int ModSZ_ReadLong(ModuleSizeBuf *buf)
{
    const byte *p = ModTake(buf, 4);
    return p ? Long(p) : -1;
}

int ModSZ_ReadData(ModuleSizeBuf *buf, void *dest, int length)
{
    // A negative length returns 0 here, whereas MSG_ReadData hands it back unchanged.
    if (length <= 0)
        return 0;
    byte *out = (byte *)dest;
    for (int i = 0; i < length; i++) {
        int c = ModSZ_ReadByte(buf);
        // Missing bytes become 0, not the 0xFF of MSG_ReadData. The test is made on the int before
        // the cast, so a stored 0xFF, read as 255, is kept.
        out[i] = c == -1 ? 0 : (byte)c;
    }
    // Padding is not reported: with two bytes left, a request for four fills the last two with 0
    // and still returns 4.
    return length;
}
