// The OpenGL enumerant values the drawing passes through the GL function table, and the two
// values of the table's renderer that are not OpenGL enumerants.
#pragma once
#include <cstdint>

namespace marrow::gl {

// Gives names to the numbers that the drawing code passes through the function table, so that it
// needs no system OpenGL header. The values are part of the OpenGL interface and must match it
// exactly. Each constant has the type of the parameter it is meant for.
inline constexpr uint32_t kTriangles = 0x0004;
inline constexpr uint32_t kGreater = 0x0204;
inline constexpr uint32_t kZero = 0, kOne = 1;
inline constexpr uint32_t kSrcAlpha = 0x0302, kOneMinusSrcAlpha = 0x0303;
inline constexpr uint32_t kFront = 0x0404, kBack = 0x0405, kFrontAndBack = 0x0408;
inline constexpr uint32_t kCullFace = 0x0B44, kLighting = 0x0B50, kFog = 0x0B60;
inline constexpr uint32_t kAlphaTest = 0x0BC0, kBlend = 0x0BE2;
inline constexpr uint32_t kTexture2D = 0x0DE1, kPolygonOffsetFill = 0x8037;
inline constexpr uint32_t kTextureGenS = 0x0C60, kTextureGenT = 0x0C61;
inline constexpr uint32_t kLight0 = 0x4000;
// Light i is addressed as kLight0 + i, so the eight lights run from 0x4000 to 0x4007.
inline constexpr int kGlLights = 8;
inline constexpr uint32_t kLightModelAmbient = 0x0B53;
inline constexpr uint32_t kAmbientAndDiffuse = 0x1602, kEmission = 0x1600, kShininess = 0x1601;
inline constexpr uint32_t kDiffuse = 0x1201, kSpecular = 0x1202, kPosition = 0x1203;
inline constexpr uint32_t kLinearAttenuation = 0x1208, kQuadraticAttenuation = 0x1209;
inline constexpr uint32_t kModelView = 0x1700, kTexture = 0x1702;
inline constexpr uint32_t kFlat = 0x1D00, kSmooth = 0x1D01;
inline constexpr uint32_t kTextureEnv = 0x2300, kTextureEnvMode = 0x2200;
// A float because the texture environment mode is set through TexEnvf, which takes its value as
// one.
inline constexpr float kModulate = (float)0x2100;
inline constexpr uint32_t kS = 0x2000, kT = 0x2001, kTextureGenMode = 0x2500;
inline constexpr int kSphereMap = 0x2402;
inline constexpr uint32_t kAlpha = 0x1906, kUnsignedByte = 0x1401;
inline constexpr uint32_t kMinFilter = 0x2801, kMagFilter = 0x2800, kWrapS = 0x2802, kWrapT = 0x2803;
// Signed, as TexParameteri takes its value as an int.
inline constexpr int kLinear = 0x2601, kClamp = 0x2900;

// Not OpenGL: the renderer's emissive-strength material parameter.
inline constexpr uint32_t kEmissiveStrength = 0x7F10;

}  // namespace marrow::gl
