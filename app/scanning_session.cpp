// The calls between the scanning windows (see scanning_session.h).
#include "app/scanning_session.h"

#include "app/startup.h"
#include "platform/platform.h"
#include "scanning/phase_to_points.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scanning_module.h"

// Routes calls between the scanning windows through one shared table of function pointers, created
// on first use. The functions here test an entry before calling it, so an unanswered call does
// nothing or yields default readings. connectScanningSession hands several of them to the scanning
// layer, whose events then reach the windows by the same path.
ScanningSessionCalls& scanningSession() {
  static ScanningSessionCalls calls;
  return calls;
}

ScanModuleReadings scanModuleReadings() {
  return scanningSession().readings ? scanningSession().readings() : ScanModuleReadings();
}

void closeLiveCameraModule() {
  if (scanningSession().closeLiveCamera) scanningSession().closeLiveCamera();
}

void showPatternControls(bool switchOn) {
  if (scanningSession().showPatternControls) scanningSession().showPatternControls(switchOn);
}

void scanEnded() {
  const ScanningSessionCalls& calls = scanningSession();
  if (calls.resetRealTimeControls) calls.resetRealTimeControls();
  closeLiveCameraModule();
  if (calls.resetVirtualScanControls) calls.resetVirtualScanControls();
}

const char* const kNoScanMeshText =
    "There is no scanned mesh to keep yet. Press \"ON Triangulation\" while the scan runs, then \"OFF "
    "Scanning\".";

void offScanningCb(Fl_Widget*, void*) {
  stopScanningKeepMesh();
  // Asked after the stop request, because only then does a pending stop show that there was a mesh
  // to keep.
  if (!scanStopPending()) platform::showMessage("Information", kNoScanMeshText, platform::MessageIcon::Information);
}

std::string pickOneFile(const std::string& title, const std::string& filter, int* filterIndex) {
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = title;
  request.filter = filter;
  const platform::FileChooserResult picked = platform::showFileChooser(request);
  // Cancelling leaves *filterIndex untouched, so callers must test the returned path before using
  // the index.
  if (!picked.ok || picked.files.empty()) return {};
  if (filterIndex) *filterIndex = picked.filterIndex;
  return picked.files[0];
}

namespace {

void showScannedExtent(const float extent[3]) {
  if (scanningSession().showScannedExtent) scanningSession().showScannedExtent(extent);
}

}  // namespace

void connectScanningSession() {
  gOnScanEnded = scanEnded;
  gShowScannedExtent = showScannedExtent;
  gCloseLiveCameraModule = closeLiveCameraModule;
  gStopScanningKeepMeshHook = [] { stopRunningScanNow(); };
}
