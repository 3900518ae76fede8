// The move writer: finishing a movement command and writing the move message.
#pragma once
#include <cstdint>

struct ClientCmd;
struct CmdExtras;
struct SizeBuf;

// The bit writer over a zeroed area: values go lowest bit first; writing past the end sets overflow.
struct ClBitWriter {
    uint8_t *data;
    int sizeBits;
    int posBits;
    int overflowed;
};

void CL_Tal_FinishCmd(ClientCmd *cmd, int lean, int f1, int f2, int f3, int f4);
void CL_Tal_WriteMove(SizeBuf *buf, int nodelta);
void CL_Tal_WriteUsercmdBits(ClBitWriter *w, const ClientCmd *from, const CmdExtras *fromx, const ClientCmd *to,
                             const CmdExtras *tox);
