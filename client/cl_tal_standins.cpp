// Stand-ins for what the server-message parsers hand on, until each receiving part lands:
// they take the values and do nothing; those that read the message read exactly their payload,
// so that the commands after them still parse.
#include "client/cl_tal_glue.h"

void CL_WriteDemoMessage(void) {}
void CL_DemoClearStore(void) {}
void CL_DemoStoreBaseline(int number, const byte *data, int length) {}
void CL_DemoStoreMarrow(const byte *data, int length) {}
