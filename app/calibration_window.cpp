// The "Camera Calibration" window and its "Pick Images" command.
#include "app/calibration_window.h"

#include "app/spinner_rows.h"
#include "formats/import_commands.h"

#include "platform/platform.h"
#include "platform/save_notes.h"
#include "platform/shown_bytes.h"
#include "scanning/camera_calibration.h"
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>

// Lets the user enter the image size, the board and the image count, pick one picture, and then
// runs the camera calibration and reports its result. showCameraCalibrationCb builds the window
// from kSpinnerRows, which refers to the spinner pointers below. pickCalibrationImagesCb reads
// them, derives the image names from the picked file and calls calibrateCameraFromImages with
// showCalibrationPreview as its callback. reportCalibration turns the outcome into message boxes.
// gCalibrationWindow is set while the window is open and so keeps it single.
Fl_Double_Window* gCalibrationWindow = nullptr;
Fl_Spinner* gCalibImageWidthSpinner = nullptr;
Fl_Spinner* gCalibImageHeightSpinner = nullptr;
Fl_Spinner* gCalibSquaresXSpinner = nullptr;
Fl_Spinner* gCalibSquaresYSpinner = nullptr;
Fl_Spinner* gCalibSquareSizeSpinner = nullptr;
Fl_Spinner* gCalibImageCountSpinner = nullptr;
Fl_Spinner* gCalibExtrinsicsImageSpinner = nullptr;

namespace {

// The starting values, such as 640, 480 and 16, are repeated as fallbacks in
// pickCalibrationImagesCb, so a change here belongs there too.
const SpinnerRow kSpinnerRows[] = {
    {&gCalibImageWidthSpinner, "Image Width", 70, 30, 120, 24, 0, 10000, 1, 640, SpinnerInput::Integer, 11,
     FL_ALIGN_TOP, nullptr, "Specify the width of image (total number of horizontal pixels).", 10},
    {&gCalibImageHeightSpinner, "Image Height", 210, 30, 120, 24, 0, 10000, 1, 480, SpinnerInput::Integer, 11,
     FL_ALIGN_TOP, nullptr, "Specify the height of image (total number of vertical pixels).", 10},
    {&gCalibSquaresXSpinner, "N Squares in Horizontal", 70, 80, 120, 24, 0, 10000, 1, 16, SpinnerInput::Integer, 11,
     FL_ALIGN_TOP, nullptr,
     "Specify the total number of squares in horizontal direction (all white + black squares). Wrong input may "
     "create system unstable.",
     10},
    {&gCalibSquaresYSpinner, "N Squares in Vertical", 210, 80, 120, 24, 12, 10000, 1, 13, SpinnerInput::Integer, 11,
     FL_ALIGN_TOP, nullptr,
     "Specify the total number of squares in vertical direction (all white + black squares). Wrong input may "
     "create system unstable.",
     10},
    {&gCalibSquareSizeSpinner, "Size of One Square", 70, 130, 120, 24, 0, 10000, 0.1, 14, SpinnerInput::Decimal, 11,
     FL_ALIGN_TOP, nullptr, "Specify the size of one square in millimeter.", 10},
    {&gCalibImageCountSpinner, "Total Images", 210, 130, 120, 24, 1, 1000, 1, 15, SpinnerInput::Integer, 11,
     FL_ALIGN_TOP, nullptr, "Specify the number of total images that you have captured for the camera calibration.",
     10},
    {&gCalibExtrinsicsImageSpinner, "Image for Extrinsics", 70, 180, 120, 24, 1, 1000, 1, 3, SpinnerInput::Integer,
     11, FL_ALIGN_TOP, nullptr,
     "Specify the number of that image, you want to compute the Extrinsics. Which image you want to process for "
     "Extrinsics calculations ?",
     10},
};

int spinnerInt(Fl_Spinner* s, int fallback) { return s ? static_cast<int>(s->value()) : fallback; }

// Shows a preview at once and lets the window system draw it while the work goes on.
void showCalibrationPreview(const std::string& title, const cv::Mat& picture, int x) {
  // OpenCV keeps colour pixels as BGR, so three channels are swapped into a separate Mat and the
  // caller's picture stays as it is. Other pictures are passed on unconverted.
  cv::Mat rgb;
  if (picture.channels() == 3)
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
  else
    rgb = picture;
  showImageWindow(phaseMapWindowName(title), rgb, x, 200);
  Fl::check();
}

void reportCalibration(const CalibrationOutcome& outcome) {
  using platform::MessageIcon;
  // A picture that is there but refused gets the box File > Import gives it, naming it.
  if (!outcome.refusedPicture.empty()) {
    showPictureRefusal(outcome.refusedPicture, outcome.errorText, "the calibration is not made");
    return;
  }
  if (!outcome.calibrated) {
    platform::showMessage("Error", outcome.errorText, MessageIcon::Information);
    return;
  }
  // From here on the intrinsics exist, so trouble with the extrinsics shows its own box but does
  // not return: the write error or the "Done" text still follows.
  if (!outcome.extrinsicsRefusal.empty())
    showPictureRefusal(outcome.extrinsicsPicture, outcome.extrinsicsRefusal,
                       "the intrinsics are saved, the extrinsics are not made");
  else if (outcome.extrinsicsStatus == ExtrinsicsStatus::ImageNotOpened)
    platform::showMessage("Error", kExtrinsicsImageNotOpenedText, MessageIcon::Information);
  else if (outcome.extrinsicsStatus == ExtrinsicsStatus::BoardNotFound)
    platform::showMessage("Error", kExtrinsicsBoardNotFoundText, MessageIcon::Information);
  // A failed write ends the report here, so that no "Done" box follows it.
  if (!outcome.filesNotWritten.empty()) {
    std::string text = "The calibration results could not be written to:";
    for (const std::string& path : outcome.filesNotWritten) text += "\n" + platform::shownPath(path);
    const std::string reason = platform::writeErrorText(outcome.writeError);
    if (!reason.empty()) text += "\n\n" + reason;
    platform::showMessage("Error", text, MessageIcon::Error);
    return;
  }
  if (outcome.extrinsicsStatus == ExtrinsicsStatus::Computed)
    platform::showMessage("Done", platform::withSaveNotes(calibrationDoneText(), outcome.saveNote),
                          MessageIcon::Information);
  else
    platform::showMessage(
        "Done",
        platform::withSaveNotes("Output file of Intrinsics has been saved at " + calibrationFolder(), outcome.saveNote),
        MessageIcon::Information);
}

}  // namespace

void closeCalibrationWindowCb(Fl_Widget*, void*) {
  if (!gCalibrationWindow) return;
  gCalibrationWindow->hide();
  // Left set, this pointer would make showCameraCalibrationCb return at once and the window could
  // not be opened again.
  gCalibrationWindow = nullptr;
}

void showCameraCalibrationCb(Fl_Widget*, void*) {
  if (gCalibrationWindow) return;
  auto* w = new Fl_Double_Window(400, 330, "Camera Calibration");
  w->color(fl_rgb_color(240, 240, 240));
  new Fl_Box(FL_DOWN_FRAME, 10, 10, 380, 310, nullptr);
  makeSpinners(kSpinnerRows);
  auto* pick = new Fl_Button(70, 230, 120, 30, "Pick Images");
  pick->labelsize(12);
  pick->callback(pickCalibrationImagesCb);
  // Fl_Widget::tooltip keeps the pointer and makes no copy, so the text has to outlive the button.
  // Being static, it is built once, when the window is first opened.
  static const std::string pickTip =
      "Pick images for the calibration computation. The output files of Intrinsics and Extrinsics can be found at " +
      calibrationFolder();
  pick->tooltip(pickTip.c_str());
  w->end();
  w->resizable(w);
  // Replaces FLTK's default, which would hide the window but leave gCalibrationWindow set.
  w->callback(closeCalibrationWindowCb);
  // 200 and 165 are half of the 400 by 330 size, which centres the window: a work area of 1920 by
  // 1080 at 0, 0 gives 760, 375.
  w->position(Fl::x() + Fl::w() / 2 - 200, Fl::y() + Fl::h() / 2 - 165);
  w->set_non_modal();
  gCalibrationWindow = w;
  w->show();
}

void pickCalibrationImagesCb(Fl_Widget*, void*) {
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = "Pick Images";
  const auto& extensions = calibrationImageExtensions();
  // An extension such as png becomes one filter line with the pattern *.png, so the position of
  // the chosen filter is also that of the extension in the list.
  for (const std::string& e : extensions) request.filter += e + " (*." + e + ")\t*." + e + "\n";
  const platform::FileChooserResult chosen = platform::showFileChooser(request);
  if (!chosen.ok || chosen.files.empty() || chosen.files.front().empty()) return;

  const CalibrationSettings s = calibrationSettingsFromWindow(
      spinnerInt(gCalibImageWidthSpinner, 640), spinnerInt(gCalibImageHeightSpinner, 480),
      spinnerInt(gCalibSquaresXSpinner, 16), spinnerInt(gCalibSquaresYSpinner, 13),
      gCalibSquareSizeSpinner ? gCalibSquareSizeSpinner->value() : 14.0, spinnerInt(gCalibImageCountSpinner, 15),
      spinnerInt(gCalibExtrinsicsImageSpinner, 3));
  // Only one file is picked, and the names of the series are derived from it. The filter position
  // counts from 0 and is passed on counted from 1.
  const std::vector<std::string> names =
      calibrationImageNames(chosen.files.front(), chosen.filterIndex + 1, s.imageCount);
  const CalibrationOutcome outcome = calibrateCameraFromImages(names, s, intrinsicParametersPath(),
                                                               extrinsicParametersPath(), showCalibrationPreview);
  reportCalibration(outcome);
}
