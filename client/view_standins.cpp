// Stand-ins for what the view and prediction call in code that has not landed yet: the model
// glue's frame and view weapon. Each is replaced by its own code.
#include "client/view.h"

// Model glue.
void CL_MarrowFrameRecord(void) {}
void CL_MarrowViewWeapon(void) {}
