// Definitions of the object list.
#include "core/object_list.h"

ObjectRecord* gObjects = nullptr;
int gObjectCount = 0;
