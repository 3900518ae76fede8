// Records of the marrow model system that cross into loaded modules (game, renderer, menus).
#pragma once
#include <cstdint>

namespace marrow {

// A 4x4 transform; points are row vectors, translation in elements 12..14, A*B applies A first.
struct Matrix {
    float m[16];
    int32_t identity;  // 1 when the caller knows (or MarkIdentity found) the matrix is the identity

    // Sets the identity flag from the elements, with a tolerance of 0.0001 per element.
    void MarkIdentity();
    // a·b (a applied first) into out; an operand flagged identity gives the other one whole.
    static Matrix &Multiply(Matrix &out, const Matrix &a, const Matrix &b);
    // The inverse of an affine matrix; a singular 3x3 part gives the identity.
    static void Invert(const Matrix &source, Matrix &out);
};
static_assert(sizeof(Matrix) == 68, "Matrix layout");

// One light: position, radius, colour.
struct Light {
    float origin[3];
    float radius;
    float color[3];
};
static_assert(sizeof(Light) == 28, "Light layout");

// Records of a player-model description, handed out whole.
struct PlayerModelSkin {
    char material[50];
    char skin[100];
    char part[50];  // empty when the file gave a token beginning with "0"
};
static_assert(sizeof(PlayerModelSkin) == 200, "PlayerModelSkin layout");

struct PlayerModelBolton {
    float scale;
    char parentBolt[50];
    char childBolt[50];
    char name[100];  // another player-model description
};
static_assert(sizeof(PlayerModelBolton) == 204, "PlayerModelBolton layout");

#pragma pack(push, 1)
struct PlayerModelPart {
    char part[48];
    int16_t value;  // always 0 as loaded
    uint8_t on;
};
#pragma pack(pop)
static_assert(sizeof(PlayerModelPart) == 51, "PlayerModelPart layout");

// Declared by the drawing, trace and replication code.
struct GLTable;
struct TraceHit;
struct BitBuffer;

}  // namespace marrow

struct MarrowRenderParams;

// The one-operation callback through which note and matrix events reach the client and menus.
class IMarrowCallback {
public:
    // kind is always 0 from the library; payload is a note text or a marrow::Matrix.
    // The library ignores the result.
    virtual bool Notify(intptr_t kind, intptr_t user, float time, const void *payload) = 0;

protected:
    ~IMarrowCallback() = default;
};
