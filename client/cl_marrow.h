// The client's glue to the marrow model system: its clock and its renderer attachment.
#pragma once

void CL_MarrowInit(void);
void CL_MarrowResetClock(void);           // the client state was cleared
void CL_MarrowSetClock(int frame, float gametime);  // every server frame
void CL_MarrowAdvanceClock(float seconds);          // every render frame, uncapped
float CL_MarrowTime(void);                // the model clock in seconds
void CL_MarrowAttachRenderer(void);       // after a renderer loaded
void CL_MarrowDetachRenderer(void);       // before the renderer is freed
void CL_MarrowForgetRenderer(void);       // shutdown: drop the attachment without calling the renderer
