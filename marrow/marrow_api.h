// The C entry points of the model system: everything outside the four interfaces.
#pragma once
#include "marrow/host.h"
#include "marrow/interfaces.h"

namespace marrow {
struct LibraryState;
}

extern "C" {
// Installs the host services and creates the three systems; returns the menu system.
IMarrowSystem *Marrow_Init(const marrow::HostServices *host);
// The system of index 0..2 (created on first use) or null.
IMarrowSystem *Marrow_GetSystem(int index);
// Copies one line from *cursor into out (at most capacity - 1 characters, the rest of an
// overlong line is skipped), advancing *cursor and *remaining over the line and its line
// feed. Returns 1 at a line feed, 0 when the text ran out (or an argument is missing).
int Marrow_ReadLine(int *remaining, const char **cursor, char *out, int capacity);
// Loads "Marrow/" + directory + "/" + name into a cached text; length or -1.
int Marrow_LoadFile(const char *directory, const char *name, char **text);
IMarrowPlayerModel *Marrow_NewPlayerModel(const char *name);
void Marrow_TurnOffParts(const char *directory, const char *name, IMarrowObject *object,
                         IMarrowInst *instance);
void Marrow_PreloadSequenceFile(const char *directory, const char *name);
int Marrow_RegisterSequences(const char *directory, const char *name, IMarrowObject *object);
// The "gserver" text commands.
void Marrow_Command(int argc, const char *const *argv);
// Sequence-change blend time: below 0 gives 0, at most 0.5.
void Marrow_SetBlendTime(float seconds);
float Marrow_GlobalScale(void);
// Texture size limit: 256 below 256, else the next power of two from 256, at most 8192.
marrow::LibraryState *Marrow_SetTextureLimit(int size);
// Frees the systems, textures, caches and unused model files (client shutdown).
void Marrow_PurgeAll(void);
// Frees the model files, skin lists and textures no object holds, and the decoded chunks: once a
// connection's objects are gone, what they alone named goes with them.
void Marrow_PurgeUnheld(void);
}
