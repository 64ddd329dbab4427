// One complete power crust reconstruction over the process-wide run state: the Delaunay
// hull of the input points and eight corner sites, the poles, the power diagram of the
// weighted poles, the labelling, the crust and the medial surface. The caller binds the
// run first (runState().input, .output, .medialSurface, .filter, .samplingRatio; the
// output and medial surface with empty points and polygons, the medial surface with
// empty one-component scalars). One run at a time in the whole process.
#pragma once

#include <string>

namespace kvtk::powercrust {

// The whole run. Returns false with the reason in `failure` when the input cannot be
// reconstructed (fewer than four points, points spanning no volume, unusable
// coordinates, a failed hull); the output then holds nothing. The state is released
// either way, the bindings with it.
bool runPowerCrust(std::string* failure = nullptr);

// The run in two halves, so that the labelled poles can be looked at in between:
// reset, both hull passes and the labelling (false as above, state released), then the
// crust, the medial triangles and the release.
bool runPowerCrustUntilLabelled(std::string* failure = nullptr);
void finishPowerCrust();

// Releases what a run holds (pools, sites, pole records, arrays) and clears the bindings.
void releasePowerCrust();

}  // namespace kvtk::powercrust
