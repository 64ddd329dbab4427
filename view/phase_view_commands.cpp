// Phase map view commands, "Save All" and the scan PLY export command.
#include "view/phase_view_commands.h"

#include "formats/scan_ply_export.h"
#include "platform/platform.h"
#include "platform/save_notes.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_views.h"
#include "view/image_viewer.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <new>

namespace {

// Connects menu callbacks to phase-map pictures, image saving and the scan PLY export. Each view
// callback passes a PhaseView and a flip flag to showView, which makes the picture, opens it under
// the view's title, and turns an exception into a console line and a message box. An empty picture
// opens nothing. Saving goes through chooseImageSaveTarget, which gives a base path and an
// extension that saveAllPhasesCb hands to saveAllPhases.
void showView(PhaseView view, bool upsideDown) {
  try {
    const cv::Mat picture = phaseViewPicture(view, upsideDown);
    if (!picture.empty()) showPhaseMap(phaseViewRow(view).title, picture);
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    platform::showMessage("Error", std::string("The picture could not be made.\n") + e.what(),
                          platform::MessageIcon::Error);
  }
}

}  // namespace

// Returns false, with base and extension untouched, when the chooser is cancelled or gives no file
// name.
bool chooseImageSaveTarget(const char* title, std::string& base, std::string& extension) {
  const std::vector<std::string>& extensions = phaseImageExtensions();
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::Save;
  request.title = title;
  // One line per extension, label and pattern split by a tab: png gives "png (*.png)", a tab, then
  // "*.png". The order must match the extension list, because the chosen filter's index is used to
  // look up the extension.
  for (const std::string& e : extensions) request.filter += e + " (*." + e + ")\t*." + e + "\n";
  const platform::FileChooserResult chosen = platform::showFileChooser(request);
  if (!chosen.ok || chosen.files.empty() || chosen.files.front().empty()) return false;
  // An index outside the list falls back to the first extension, so the list must hold at least
  // one.
  const int index = chosen.filterIndex >= 0 && chosen.filterIndex < static_cast<int>(extensions.size())
                        ? chosen.filterIndex
                        : 0;
  base = chosen.files.front();
  extension = extensions[static_cast<size_t>(index)];
  return true;
}

void showColorMapCb(Fl_Widget*, void*) { showView(PhaseView::ColorMap, false); }
void showWrappedObjectPhaseCb(Fl_Widget*, void*) { showView(PhaseView::WrappedObject, false); }
void showWrappedReferencePhaseCb(Fl_Widget*, void*) { showView(PhaseView::WrappedReference, false); }
void showUnwrappedObjectPhaseCb(Fl_Widget*, void*) { showView(PhaseView::UnwrappedObject, false); }
void showUnwrappedReferencePhaseCb(Fl_Widget*, void*) { showView(PhaseView::UnwrappedReference, false); }
void showDepthMapCb(Fl_Widget*, void*) { showView(PhaseView::Depth, false); }
// The virtual commands ask for the same views as the callbacks above; only the flip flag differs.
void showVirtualWrappedObjectPhaseCb(Fl_Widget*, void*) { showView(PhaseView::WrappedObject, true); }
void showVirtualWrappedReferencePhaseCb(Fl_Widget*, void*) { showView(PhaseView::WrappedReference, true); }
void showVirtualUnwrappedObjectPhaseCb(Fl_Widget*, void*) { showView(PhaseView::UnwrappedObject, true); }
void showVirtualUnwrappedReferencePhaseCb(Fl_Widget*, void*) { showView(PhaseView::UnwrappedReference, true); }
void showVirtualDepthMapCb(Fl_Widget*, void*) { showView(PhaseView::Depth, true); }

// Only the wrapped object phase is checked before asking for a target; any later failure is
// reported through the result of saveAllPhases.
void saveAllPhasesCb(Fl_Widget*, void*) {
  if (gWrappedObjectPhase.empty()) {
    platform::showMessage("Error", "Ops! Wrapping or Unwrapping is required in order to save images!",
                          platform::MessageIcon::Information);
    return;
  }
  std::string base, extension;
  // A cancelled chooser ends the command silently, without an error box.
  if (!chooseImageSaveTarget("Save All", base, extension)) return;
  const ReadResult saved = saveAllPhases(base, extension, nullptr);
  if (saved.ok)
    platform::showMessage("Done", platform::withSaveNotes("All Images have been saved at " + base, saved.note),
                          platform::MessageIcon::Information);
  else
    platform::showMessage("Error", saved.message, platform::MessageIcon::Error);
}

void exportScanPlyCb(Fl_Widget*, void*) { exportScanPly(); }
