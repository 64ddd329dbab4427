// Pattern switching controls and window (see pattern_window.h).
#include "app/pattern_window.h"

#include "app/scanning_session.h"
#include "core/console.h"
#include "core/model_changes.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "scanning/frame_source.h"
#include "scanning/image_files.h"
#include "scanning/image_reads.h"
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/reference_import.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_patches.h"
#include "scanning/scan_step.h"
#include "scanning/scanning_state.h"
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Input.H>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <memory>

// Shows the switching fringe patterns in a window and turns captured sequences into points and
// patches. loadPatternFiles reads a numbered set of pictures, gives it to the shared
// PatternSwitcher and opens the window. From then on, each call of servicePatternSwitching brings
// the window up to the switcher's current picture and processes at most one finished sequence.
// destroyPatternWindowCb undoes the loading: a new set can be loaded through loadPatternsCb only
// after it.
Fl_Double_Window* gPatternWindow = nullptr;

namespace {

Fl_Box* gPatternBox = nullptr;
// Fl_RGB_Image does not copy the pixels it is given, so gPatternPixels has to live as long as this
// picture is drawn. The box only borrows the picture; this pointer owns it.
std::unique_ptr<Fl_RGB_Image> gPatternPicture;
cv::Mat gPatternPixels;
// Index of the picture in the window. -2 means none: it differs from every index of 0 or more, so
// the first valid one is always drawn.
int gPictureShown = -2;
// A one-time request: savePsImagesCb sets it, and the next sequence that is reconstructed consumes
// it. Sequences rejected earlier leave it pending.
bool gSavePsImagesRequested = false;
// These two flags limit each complaint to once per run of rejected sequences; without them a
// running loop would repeat it for every capture. Passing the matching check resets the flag.
bool gToldNotProcessed = false;
bool gToldSizeMismatch = false;

const char* const kRunningText = "Live Cam is already in running mode. First stop it then try again.";

void showPicture(int index) {
  if (!gPatternBox) return;
  // The clone gives the window its own copy, independent of the switcher's buffers, with rows
  // stored without gaps, which Fl_RGB_Image assumes when no line size is passed.
  gPatternPixels = patternSwitcher().picture(index).clone();
  if (gPatternPixels.empty()) return;
  gPatternPicture = std::make_unique<Fl_RGB_Image>(gPatternPixels.data, gPatternPixels.cols, gPatternPixels.rows,
                                                   gPatternPixels.channels());
  gPatternBox->image(gPatternPicture.get());
  gPatternBox->redraw();
  gPictureShown = index;
}

void showPatternWindow(int w, int h) {
  if (gPatternWindow) return;
  gPatternWindow = newPictureWindow(w, h, "Switching PS Patterns - KELMAR Image Viewer", &gPatternBox);
  gPatternWindow->callback(destroyPatternWindowCb);
  gPatternWindow->set_non_modal();
  gPatternWindow->show();
}

const char* missingText(int steps) {
  switch (steps) {
    case 3:
      return "One of the three patterns is missing!\n\nNote: The image name must end with a digit like 0.bmp, 1.bmp, "
             "2.bmp...";
    case 4:
      return "One of the four patterns is missing!\n\nNote: The image name must end with a digit like 0.bmp, 1.bmp, "
             "2.bmp, 3.bmp...";
    default:
      return "One of the five patterns is missing!\n\nNote: The image name must end with a digit like 0.bmp, 1.bmp, "
             "2.bmp, 3.bmp...";
  }
}

// Takes one sequence through fixed stages: check that rendering was started, check the size,
// reconstruct the phase, convert it to points, save the images if asked, add a patch. A failure in
// the first three drops the sequence before the point data is converted.
void processSequence(CapturedSequence& seq) {
  if (!gPointsWithReference && !gPointsWithoutReference) {
    if (!gToldNotProcessed)
      consoleLine("A captured pattern sequence was not processed: press 'Start Point Cloud Rendering' in the "
                  "scanning module first.");
    gToldNotProcessed = true;
    return;
  }
  gToldNotProcessed = false;
  // A sequence without grey images counts as 0 x 0 instead of reading a first element that does
  // not exist.
  const cv::Size size = seq.grey.empty() ? cv::Size() : seq.grey[0].size();
  // The reference matters only when points are made with it. For example, a 640 x 480 capture that
  // fits the scan grid is still refused if the reference phase is 1280 x 960, and the warning then
  // names the reference size.
  const bool referenceDiffers = gPointsWithReference && gReferencePhase.size() != size;
  if (size != cv::Size(gScanGridWidth, gScanGridHeight) || referenceDiffers) {
    if (!gToldSizeMismatch)
      platform::showMessage("Warning",
                            "The captured images are " + std::to_string(size.width) + "x" +
                                std::to_string(size.height) + " but the scan was set up for " +
                                (referenceDiffers ? std::to_string(gReferencePhase.cols) + "x" +
                                                        std::to_string(gReferencePhase.rows) + " reference images"
                                                  : std::to_string(gScanGridWidth) + "x" +
                                                        std::to_string(gScanGridHeight) + " pixels") +
                                ". The sequence was not reconstructed: start the camera with the scan's ROI, or "
                                "press 'Start Point Cloud Rendering' again.",
                            platform::MessageIcon::Exclamation);
    gToldSizeMismatch = true;
    return;
  }
  gToldSizeMismatch = false;
  const ScanModuleReadings readings = scanModuleReadings();
  const ReadResult r = reconstructCapturedSequence(seq, readings.colorDivisor, readings.rangeThreshold);
  if (!r.ok) {
    consoleLine("The captured pattern sequence could not be reconstructed: %s", r.message.c_str());
    return;
  }
  convertCapturedSequence();
  if (gSavePsImagesRequested) {
    std::string folder = platform::installPath("C:\\KELMAR\\CapturedImages\\");
    std::error_code ec;
    // The error_code form does not throw; a folder that could not be created shows up as failed
    // writes below.
    std::filesystem::create_directories(folder, ec);
    const int n = static_cast<int>(seq.grey.size());
    bool ok = true;
    // Cleared first, so that an error reported below comes from this batch and not from an earlier
    // write.
    platform::clearLastWriteError();
    // Colour images first, then grey ones: a 3-step sequence gives six files. The write stands
    // before "&& ok" so that one failure does not skip the files after it.
    for (int colour = 1; colour >= 0; --colour)
      for (int j = 0; j < n; ++j)
        ok = writeImageFile(folder + "/" + phaseStepImageName(n, colour, j), colour ? seq.colour[j] : seq.grey[j]) &&
             ok;
    if (!ok)
      platform::showMessage(
          "Error",
          platform::withWriteError("The phase-shifting images could not all be written to " + folder + ".",
                                   platform::lastWriteError()),
          platform::MessageIcon::Error);
    // Cleared after a failed save as well, so one press leads to one attempt rather than an error
    // for each later sequence.
    gSavePsImagesRequested = false;
  }
  addCapturedScanPatch();
  consoleLine("Captured sequence of %d steps: %d points, %d triangles%s.", static_cast<int>(seq.grey.size()),
              gScannedPointCount, gScannedTriangleCount,
              gScanPatchesOn ? (", patch " + std::to_string(scanPatchCount())).c_str() : "");
}

}  // namespace

void addCapturedScanPatch() {
  if (!gScanPatchesOn) return;
  // A patch needs at least 11 triangles; a scan with exactly 10 is still turned away.
  if (gScannedTriangleCount <= 10) {
    consoleLine("The scan has %d triangles: too few for a patch.", gScannedTriangleCount);
    return;
  }
  std::string why;
  if (!addScanPatch(why)) {
    platform::showMessage("Warning", why, platform::MessageIcon::Exclamation);
    return;
  }
  // The first patch has nothing to be aligned to. If alignment fails, the patch is kept as it is
  // and still shown below.
  if (gAlignPatches && scanPatchCount() > 1 && !alignLastScanPatch())
    consoleLine("Patch %d could not be aligned to the one before it.", scanPatchCount());
  if (!showScanPatches(why) && !why.empty()) platform::showMessage("Warning", why, platform::MessageIcon::Exclamation);
}

void switchPatternsToggleCb(Fl_Widget* widget, void*) {
  Fl_Light_Button* b = static_cast<Fl_Light_Button*>(widget);
  // FLTK has already flipped the button when the callback runs, so value() is the state being
  // asked for and a refusal has to set the old state back.
  if (liveCamera().isRunning() && b->value()) {
    b->value(0);
    platform::showMessage("Information", kRunningText, platform::MessageIcon::Information);
    return;
  }
  // The controls cannot be switched off while patterns are loaded in an open window; that window
  // has to be destroyed first.
  if (gPatternWindow && patternSwitcher().steps() != 0 && !b->value()) {
    b->value(1);
    return;
  }
  showPatternControls(b->value() != 0);
}

bool loadPatternFiles(const char* picked, int steps, bool png) {
  // Loading while a loop runs would switch patterns the capture was not started for.
  if (liveCamera().isRunning()) {
    platform::showMessage("Information", kRunningText, platform::MessageIcon::Information);
    return false;
  }
  // Happens before a file is read, so a load that fails afterwards also leaves it at 0.
  gPhaseConversionOn = 0;
  std::vector<cv::Mat> pictures;
  const std::string base(picked);
  for (int i = 0; i < steps; ++i) {
    std::string name = numberedSequenceName(base, i);
    // Replaces the four characters of the extension with the one of the chosen filter: a sequence
    // name of scan2.bmp becomes scan2.png when png is true.
    if (!name.empty()) name = name.substr(0, name.size() - 4) + (png ? ".png" : ".bmp");
    std::string refusal;
    cv::Mat p = name.empty() ? cv::Mat() : readImageFile(name, cv::IMREAD_GRAYSCALE, &refusal);
    // A picture that is not 8-bit with one channel is emptied, so it takes the same refusal path
    // as one that could not be read.
    if (!pictureOfType(p, CV_8UC1, name, &refusal)) p = cv::Mat();
    if (p.empty()) {
      // A picture that is there but refused (too large for the memory left, a size that
      // cannot be read, a pipe) says why; one not there or that no decoder reads is missing.
      if (!refusal.empty() && !refusalIsMissingFile(refusal))
        platform::showMessage(refusalCaption(refusal), refusal, platform::MessageIcon::Error);
      else
        platform::showMessage("Warning", missingText(steps), platform::MessageIcon::Exclamation);
      return false;
    }
    pictures.push_back(p);
  }
  std::string why;
  // Reached only when all the pictures were read, so a missing one leaves the switcher's present
  // set untouched.
  if (!patternSwitcher().load(pictures, why)) {
    platform::showMessage("Warning", why, platform::MessageIcon::Exclamation);
    return false;
  }
  // The window must exist before showPicture, which does nothing without its box. Its size comes
  // from the first picture.
  showPatternWindow(pictures[0].cols, pictures[0].rows);
  showPicture(0);
  return true;
}

void loadPatternsCb(Fl_Widget*, void* data) {
  const int steps = static_cast<int>(reinterpret_cast<long>(data));
  if (gPatternWindow) {
    platform::showMessage("Information",
                          "Patterns are already in running mode. First destroy the pattern's window then try again.",
                          platform::MessageIcon::Information);
    return;
  }
  int filterIndex = 0;
  const std::string picked = pickOneFile("Open the first pattern", "BMP (*.bmp)\t*.bmp\nPNG (*.png)\t*.png\n", &filterIndex);
  // Filter index 1 is the PNG entry, the second in the list given to pickOneFile.
  if (!picked.empty()) loadPatternFiles(picked.c_str(), steps, filterIndex == 1);
}

void patternDelayCb(Fl_Widget* widget, void*) {
  patternSwitcher().setDelay(static_cast<int>(static_cast<Fl_Spinner*>(widget)->value()));
}

void savePsImagesCb(Fl_Widget*, void*) { gSavePsImagesRequested = true; }

void destroyPatternWindowCb(Fl_Widget*, void*) {
  if (!gPatternWindow || patternSwitcher().steps() == 0) return;
  // Safe while the loop runs: a pass in progress finishes before the buffers go.
  patternSwitcher().clear();
  gPatternWindow->hide();
  // With window and box null and the index back at -2, servicePatternSwitching stops drawing, and
  // the next set loaded starts with a fresh window.
  gPatternWindow = nullptr;
  gPatternBox = nullptr;
  gPictureShown = -2;
  showPatternControls(false);
}

void servicePatternSwitching() {
  PatternSwitcher& switcher = patternSwitcher();
  const int shown = switcher.shownIndex();
  // Only the latest index is looked at, so a picture that came and went between two calls is not
  // drawn.
  if (gPatternWindow && shown >= 0 && shown != gPictureShown) showPicture(shown);
  if (const int dropped = switcher.takeDroppedCount())
    consoleLine("%d captured pattern sequence(s) dropped: the previous one was still being processed.", dropped);
  CapturedSequence seq;
  if (switcher.takeSequence(seq)) processSequence(seq);
}
