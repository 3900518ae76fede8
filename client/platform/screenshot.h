// Screenshots: the renderer hands its frame to the program, which writes it to a file.
#pragma once
#include "abi/types.h"

static const int SCREENSHOT_MAX_NUMBER = 10000;
static const int SCREENSHOT_JPEG_QUALITY = 85;
static const int SCREENSHOT_PNG_LEVEL = 7;

// The renderer's WriteScreenshot: format and quality come from the running command's arguments.
void SCR_ScreenShot_f(int width, int height, int components, const byte *pixels);
