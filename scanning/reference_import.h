// Reference-plane images for real-time scanning: a numbered sequence of 3, 4 or 5 fringe
// images of the flat plane is wrapped and unwrapped into the reference phase maps.
// Writes gReferencePhase, gReferenceRangeMask, gReferenceModulationMask and
// gWrappedReferencePhase (scanning/phase_maps.h).
#pragma once

#include "core/read_result.h"

#include <string>

// picked: any file of the sequence (its digit before a three-letter extension is replaced by
// 0, 1, ...). steps: 3, 4 or 5 (anything else: the existing maps are only unwrapped again).
// gaussianSize: an odd N smooths every image N x N first. A missing image leaves the maps
// as they were and names which one is missing.
ReadResult importReferenceImages(const std::string& picked, int steps, int gaussianSize, float modulationThreshold,
                                 float rangeThreshold);
