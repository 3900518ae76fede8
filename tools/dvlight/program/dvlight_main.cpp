// dvlight: relights one map and writes its lighting file.
#include "tools/dvlight/dvlight.h"

int main(int argc, char **argv) { return LT_Main(argc, argv); }
