// Internal to ref_gl3: the pictures and models it holds by name (ref_gl3_cache.cpp). Each entry
// knows who named it and the registration it belongs to: a registration frees at its end what it
// did not name, the program's own pictures (menus, HUD, console) stay, and what a server names
// during a level is held within the server's own bound.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "modules/ref_gl3/ref_gl3_2d.h"

// Texture memory a server's pictures named during a level may take together: room for one
// picture of the largest sides (4096 x 4096, 64 MB as RGBA) and a level's worth of players' skins.
const uint64_t GL3_SERVER_PICTURE_BYTES = 128ull << 20;
// Entries a server's names may hold during a level, pictures (with those waiting for room) and
// models each.
const int GL3_SERVER_PICTURES_MAX = 1024;
const int GL3_SERVER_MODELS_MAX = 1024;
// Picture bytes a server's names may have decoded in one frame; the first picture of a frame is
// decoded whatever its size, later ones wait for later frames.
const uint64_t GL3_SERVER_DECODE_BYTES_PER_FRAME = 16ull << 20;

// The road a name comes by, which decides who named it.
enum class Gl3Road {
    Draw,      // a 2D call or a size asked: the program's own, or the server's while it names
    Register,  // FindPic, RegisterSkin, RegisterModel: a registration's, else as Draw
    Level,     // the world's textures and the effects' sprites: the level's
    Own,       // the HUD's precache and the console's font: the program's own
};

// The picture by the client's name (see ref_gl3_cache.cpp for how names become files); null when
// missing, refused or, for a server's, when no room is left for it now.
Image *GL3_FindImage(const char *name, Gl3Road road = Gl3Road::Draw);
// The picture stem + ext for the first of the extensions that loads, cached as one picture.
Image *GL3_FindImageWithExtensions(const std::string &stem, std::initializer_list<const char *> extensions,
                                   Gl3Road road);
// The handle FindPic and RegisterSkin give for the picture: a number never given twice, null when
// the picture is not there. It leads to nothing: a handle of a picture freed since is harmless.
void *GL3_PictureHandle(const char *name, Gl3Road road);
// Stores RGBA pixels under a name as the program's own picture, reusing its texture; false for
// sides beyond the menus' pictures'.
bool GL3_StoreImage(const char *name, int width, int height, const byte *rgba);
// The picture stored or loaded under the name, without loading one; null when there is none.
Image *GL3_KnownImage(const char *name);
// Lets the picture go (the menus' cache when a page no longer shows it).
void GL3_ReleaseImage(const char *name);

// RegisterModel: a handle (a number never given twice) for a model the engine finds, null when
// missing; handles of inline models ("*n") are given whatever the files.
void *GL3_RegisterModel(const char *name);
// The name behind a model handle, null for one freed since (or never given).
const std::string *GL3_ModelName(const void *handle);

void GL3_CacheBeginRegistration(void);  // names not found before are looked for again
void GL3_CacheEndRegistration(void);    // frees what this registration did not name
void GL3_CacheBeginFrame(void);         // a new frame for "least recently drawn"
void GL3_FreeImages(void);              // every picture's texture, before the context goes
void GL3_FreeModels(void);
