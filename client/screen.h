// The screen update, the loading plaque, level preparation, cinematics and the console slide.
#pragma once

// The 3D view inside the screen.
struct ViewRect {
    int x, y, width, height;
};
extern ViewRect scr_vrect;

void SCR_Init(void);
void SCR_CalcVrect(void);
void SCR_UpdateScreen(void);
void SCR_BeginLoadingPlaque(void);
void SCR_EndLoadingPlaque(void);
void SCR_RunConsole(void);  // slides the console toward its wanted height
float SCR_GetConsoleScale(void);
void CL_PrepRefresh(void);  // registers the level with the renderer

// Cinematics.
void SCR_RunCinematic(void);
void SCR_StopCinematic(void);
