// Offline reconstruction buttons of the scanning module window.
#include "app/offline_scan_commands.h"

#include "app/scanning_window.h"
#include "scanning/offline_reconstruction.h"

#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Input.H>

#include <cmath>

namespace {

// The settings of one run from the window's controls: "GN=" truncated, the given group's
// "Range", "C Intensity", the modulation threshold 0.5.
OfflineSettings settingsFromWindow(int steps, bool withReference) {
  OfflineSettings s;
  s.steps = steps;
  s.withReference = withReference;
  if (gGaussianSizeInput) {
    const double g = gGaussianSizeInput->value();
    s.gaussianSize = std::isfinite(g) && g > 0 && g < 1000 ? static_cast<int>(g) : 0;
  }
  Fl_Spinner* range = withReference ? gRefRangeSpinner : gRangeSpinner;
  if (range) s.wrap.rangeThreshold = static_cast<float>(range->value());
  if (gColorIntensitySpinner) s.wrap.colorDivisor = static_cast<float>(gColorIntensitySpinner->value());
  s.wrap.modulationThreshold = 0.5f;
  return s;
}

void reconstruct(int steps, bool withReference) { runOfflineReconstruction(settingsFromWindow(steps, withReference)); }

}  // namespace

void offline3StepCb(Fl_Widget*, void*) { reconstruct(3, false); }
void offline4StepCb(Fl_Widget*, void*) { reconstruct(4, false); }
void offline5StepCb(Fl_Widget*, void*) { reconstruct(5, false); }
void referenced3StepCb(Fl_Widget*, void*) { reconstruct(3, true); }
void referenced4StepCb(Fl_Widget*, void*) { reconstruct(4, true); }
void referenced5StepCb(Fl_Widget*, void*) { reconstruct(5, true); }
void startPointCloudRenderingCb(Fl_Widget*, void*) { startOfflinePointCloudRendering(false); }
void startReferencedPointCloudRenderingCb(Fl_Widget*, void*) { startOfflinePointCloudRendering(true); }
