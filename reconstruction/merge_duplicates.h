// Merge of coincident points for any mesh arrays (the STL import, the STL append and the
// duplicate-points command use it). Declared with the other cross-folder services in
// core/services.h; this header only gathers what the reconstruction folder offers.
#pragma once

#include "core/services.h"
