// Reconstruction of a sequence captured by the pattern switching (see pattern_switching.h).
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_wrapping.h"

// Turns a captured step sequence into the unwrapped object phase, sizing the maps by the first
// grey image. Maps of another size are released before new ones are made, so old and new never
// fill memory together, but a failed allocation leaves the old ones gone. Unwrapping runs only
// after wrapping succeeded.
bool preparePatternScanMaps(int width, int height) {
  if (width < 1 || height < 1) return false;
  // One map stands for its whole set here, because each set is allocated all or nothing.
  if (gObjectPhase.rows == height && gObjectPhase.cols == width && gWrappedObjectPhase.size() == gObjectPhase.size())
    return true;
  releaseObjectPhaseMaps();
  releaseWrappedCopies();
  return allocateObjectPhaseMaps(height, width) && allocateWrappedCopies(height, width);
}

ReadResult reconstructCapturedSequence(const CapturedSequence& sequence, float colorDivisor, float rangeThreshold) {
  if (sequence.grey.empty() || sequence.grey[0].empty()) return ReadResult::failure("The captured sequence is empty.");
  if (!preparePatternScanMaps(sequence.grey[0].cols, sequence.grey[0].rows))
    return ReadResult::failure("There is not enough memory for the phase maps of the captured sequence.");
  WrapSettings settings;
  settings.colorDivisor = colorDivisor;
  settings.modulationThreshold = 0.5f;
  settings.rangeThreshold = rangeThreshold;
  ReadResult wrapped = wrapPhaseSequence(sequence.grey, sequence.colour, settings, objectWrapOutputs());
  if (!wrapped.ok) return wrapped;
  return unwrapPhase(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap);
}
