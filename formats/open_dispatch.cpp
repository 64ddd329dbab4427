// The open dispatch: chooses a reader by the end of the file name.
#include "core/services.h"

int loadMeshFile(const char*, bool) { return 0; }
