// Screenshots: the first free "scrnshot/k7_NNNN.<format>" in the game directory, written with
// stb_image_write.
#include "client/platform/screenshot.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb_image_write.h>

// Part of the library's interface, though its header declares it only with the implementation.
extern "C" unsigned char *stbi_write_png_to_mem(const unsigned char *pixels, int stride_bytes, int x, int y, int n,
                                                int *out_len);

#include "core/cmd.h"
#include "core/common.h"
#include "core/files/files.h"
#include "core/shared.h"

// The values index shot_extensions, so both lists must keep the same order and length; the loop in
// SCR_ScreenShot_f also counts to 4.
enum ShotFormat { SHOT_TGA, SHOT_BMP, SHOT_PNG, SHOT_JPG };
static const char *const shot_extensions[] = {"tga", "bmp", "png", "jpg"};
static const int SHOT_SHORT_NAME = 80;

static void SCR_ScreenShotWrite(void *context, void *data, int size)
{
    fwrite(data, 1, (size_t)size, (FILE *)context);
}

static bool AllDigits(const char *text)
{
    for (const char *p = text; *p; p++)
        if (!isdigit((unsigned char)*p))
            return false;
    return true;
}

// Encodes the pixels and writes them to path, replacing what is there. PNG is encoded in memory
// first, so a failed encoding leaves no file behind; the other formats stream through
// SCR_ScreenShotWrite into an open file. Only PNG and JPG use value.
static bool WriteImage(const char *path, int format, int value, int width, int height, int components,
                       const byte *pixels)
{
    if (format == SHOT_PNG) {
        // The JPEG default of 85 doubles as "no level given": 85 is not below 10, so level 7 is
        // used, while a typed 3 stays 3.
        stbi_write_png_compression_level = value < 10 ? value : SCREENSHOT_PNG_LEVEL;
        int length = 0;
        // A stride of 0 tells the library that rows are tightly packed, width * components bytes
        // each.
        unsigned char *png = stbi_write_png_to_mem(pixels, 0, width, height, components, &length);
        if (!png)
            return false;
        FILE *f = Sys_FOpen(path, "wb");
        bool ok = f && fwrite(png, 1, (size_t)length, f) == (size_t)length;
        if (f)
            fclose(f);
        // The library allocated this buffer and the caller owns it, so it is freed whether or not
        // the file opened.
        free(png);
        return ok;
    }
    FILE *f = Sys_FOpen(path, "wb");
    if (!f)
        return false;
    int ok = 0;
    if (format == SHOT_TGA)
        ok = stbi_write_tga_to_func(SCR_ScreenShotWrite, f, width, height, components, pixels);
    else if (format == SHOT_BMP)
        ok = stbi_write_bmp_to_func(SCR_ScreenShotWrite, f, width, height, components, pixels);
    else
        ok = stbi_write_jpg_to_func(SCR_ScreenShotWrite, f, width, height, components, pixels, value);
    fclose(f);
    return ok != 0;
}

// Checks the frame, reads format and quality from the running command, finds a free number and
// hands over to WriteImage. A bad argument prints help and writes nothing.
void SCR_ScreenShot_f(int width, int height, int components, const byte *pixels)
{
    if (!pixels || width <= 0 || height <= 0 || (components != 3 && components != 4))
        return;
    int format = SHOT_TGA;
    if (Cmd_Argc() > 1) {
        format = -1;
        for (int i = 0; i < 4; i++)
            if (!Com_stricmp(Cmd_Argv(1), shot_extensions[i]))
                format = i;
        if (format < 0) {
            Com_Printf("the (optional) second argument to 'screenshot' is the format, one of \"tga\", \"bmp\", "
                       "\"png\", \"jpg\"\n");
            return;
        }
    }
    int value = SCREENSHOT_JPEG_QUALITY;
    if (Cmd_Argc() > 2) {
        const char *arg = Cmd_Argv(2);
        if (!AllDigits(arg)) {
            Com_Printf("The (optional!) third argument to 'screenshot' is jpg quality, a number between 1 and 100\n");
            Com_Printf("  or png compression level, between 0 and 9!\n");
            return;
        }
        // AllDigits has ruled out a minus sign, and the length test keeps atol from overflowing.
        // For JPG, 0 becomes 1 and 250 becomes 100; for PNG, 12 becomes 9.
        long n = strlen(arg) > 6 ? 1000000 : atol(arg);  // a long digit run is simply large
        if (format == SHOT_PNG)
            value = n > 9 ? 9 : (int)n;
        else
            value = n < 1 ? 1 : n > 100 ? 100 : (int)n;
    }
    const char *ext = shot_extensions[format];
    char path[MAX_OSPATH * 2], name[SHOT_SHORT_NAME];
    int number = 0;
    // The first name that can't be opened for reading counts as free, so gaps are filled: with
    // 0000 and 0002 present, the next shot is 0001.
    for (; number < SCREENSHOT_MAX_NUMBER; number++) {
        snprintf(path, sizeof(path), "%s/scrnshot/k7_%04d.%s", FS_Gamedir(), number, ext);
        FILE *f = Sys_FOpen(path, "rb");
        if (!f)
            break;
        fclose(f);
    }
    if (number == SCREENSHOT_MAX_NUMBER) {
        Com_Printf("SCR_ScreenShot_f: Couldn't create a file\n");
        return;
    }
    snprintf(name, sizeof(name), "k7_%04d.%s", number, ext);
    if (WriteImage(path, format, value, width, height, components, pixels))
        Com_Printf("Wrote %s\n", name);
    else
        Com_Printf("SCR_ScreenShot_f: Couldn't write %s\n", name);
}
