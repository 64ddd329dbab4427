// Reconstruction of a sequence captured by the pattern switching (see pattern_switching.h).
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_unwrapping.h"
#include "scanning/phase_wrapping.h"

ReadResult reconstructCapturedSequence(const CapturedSequence& sequence, float colorDivisor, float rangeThreshold) {
  if (sequence.grey.empty() || sequence.grey[0].empty()) return ReadResult::failure("The captured sequence is empty.");
  const int rows = sequence.grey[0].rows, cols = sequence.grey[0].cols;
  if (gObjectPhase.rows != rows || gObjectPhase.cols != cols) {
    releaseObjectPhaseMaps();
    releaseWrappedCopies();
    if (!allocateObjectPhaseMaps(rows, cols) || !allocateWrappedCopies(rows, cols))
      return ReadResult::failure("There is not enough memory for the phase maps of the captured sequence.");
  }
  WrapSettings settings;
  settings.colorDivisor = colorDivisor;
  settings.modulationThreshold = 0.5f;
  settings.rangeThreshold = rangeThreshold;
  ReadResult wrapped = wrapPhaseSequence(sequence.grey, sequence.colour, settings, objectWrapOutputs());
  if (!wrapped.ok) return wrapped;
  return unwrapPhase(gObjectPhase, gObjectRangeMask, gObjectModulationMask, &gUnwrapMap);
}
