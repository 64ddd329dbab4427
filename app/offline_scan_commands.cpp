// Offline reconstruction buttons of the scanning module window.
#include "app/offline_scan_commands.h"

#include "app/scanning_window.h"
#include "platform/platform.h"
#include "scanning/live_camera.h"
#include "scanning/offline_reconstruction.h"
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/scanning_state.h"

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
namespace {

const char* const kNothingToRenderText =
    "There is no phase to render yet. Reconstruct a sequence of images first (\"3-Step\", \"4-Step\" or "
    "\"5-Step\"), or load the patterns and start the camera for a live scan.";

void startRendering(bool withReference) {
  // A live scan with patterns: the phase maps are made for the camera's grid now, so the
  // scan is ready before its first sequence arrives.
  if (liveCamera().isOpen() && patternSwitcher().steps() > 0)
    preparePatternScanMaps(gScanGridWidth, gScanGridHeight);
  const bool phaseReady = !gObjectPhase.empty() && gObjectPhase.cols == gScanGridWidth &&
                          gObjectPhase.rows == gScanGridHeight;
  if (!startOfflinePointCloudRendering(withReference) && !phaseReady)
    platform::showMessage("Information", kNothingToRenderText, platform::MessageIcon::Information);
}

}  // namespace

void startPointCloudRenderingCb(Fl_Widget*, void*) { startRendering(false); }
void startReferencedPointCloudRenderingCb(Fl_Widget*, void*) { startRendering(true); }
