// The scanning module window.
#include "app/scanning_window.h"
#include "app/menu_text.h"

#include "app/live_camera_window.h"
#include "app/offline_scan_commands.h"
#include "app/pattern_dialog.h"
#include "app/scanning_session.h"
#include "app/spinner_rows.h"
#include "core/bounds.h"
#include "core/console.h"
#include "core/model_changes.h"
#include "core/refusal_caption.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "scanning/live_camera.h"
#include "scanning/offline_reconstruction.h"
#include "scanning/pattern_switching.h"
#include "scanning/phase_maps.h"
#include "scanning/phase_to_points.h"
#include "scanning/reference_import.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_parameters.h"
#include "scanning/scan_patches.h"
#include "scanning/scanning_module.h"
#include "scanning/scanning_state.h"
#include "view/phase_view_commands.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Radio_Round_Button.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#include <cstring>
#include <vector>

// Builds the scanning module window and translates its controls into calls and settings of the
// scanning layer. Tables of rows become FLTK widgets, whose pointers are stored in the globals
// below, and the callbacks then copy values out or grey and enable groups of controls. Closing
// only hides the window: the globals keep pointing at its widgets until the next opening replaces
// them. Other windows and the scanning layer get in through the hooks and session calls installed
// at the end of showScanningModuleCb, so these must cope with a closed window.
Fl_Double_Window* gScanningModuleWindow = nullptr;
// The control pointers from here on are null until the first window is built, and after a close
// they point into the hidden window. A non-null pointer therefore means that a value can be read,
// not that the window is open; gScanningModuleWindow tells that.
Fl_Value_Input* gGaussianSizeInput = nullptr;
Fl_Spinner *gResidueSpinner = nullptr, *gRangeSpinner = nullptr;
Fl_Button *gOffline3StepButton = nullptr, *gOffline4StepButton = nullptr, *gOffline5StepButton = nullptr;
Fl_Button *gQualityGButton = nullptr, *gFloodFillButton = nullptr, *gMultiLevelButton = nullptr,
          *gLinearButton = nullptr;
Fl_Choice* gPhaseViewChoice = nullptr;
Fl_Spinner *gPlaneWidthSpinner = nullptr, *gPlaneHeightSpinner = nullptr;
Fl_Button* gStartRenderingButton = nullptr;
Fl_Value_Slider *gSkewSlider = nullptr, *gScaleSlider = nullptr;
Fl_Spinner *gRotXSpinner = nullptr, *gRotYSpinner = nullptr, *gRotZSpinner = nullptr;
Fl_Choice *gRefPhaseShiftChoice = nullptr, *gRefUnwrapChoice = nullptr;
Fl_Spinner *gRefResidueSpinner = nullptr, *gRefRangeSpinner = nullptr;
Fl_Spinner *gPitchMmSpinner = nullptr, *gDistanceLSpinner = nullptr, *gDistanceDSpinner = nullptr,
           *gAxisOffsetSpinner = nullptr, *gFocalLengthSpinner = nullptr, *gRefPlaneWidthSpinner = nullptr,
           *gRefPlaneHeightSpinner = nullptr, *gScaleXSpinner = nullptr, *gScaleYSpinner = nullptr,
           *gScaleZSpinner = nullptr;
Fl_Choice* gPhaseModelChoice = nullptr;
Fl_Button* gStartRefRenderingButton = nullptr;
Fl_Choice* gRefPhaseViewChoice = nullptr;
Fl_Multiline_Output* gScannedSizeOutput = nullptr;
Fl_Value_Slider* gRenderStepSlider = nullptr;
Fl_Check_Button *gStopStartCheck = nullptr, *gBarycenterCheck = nullptr, *gRemoveReferenceCheck = nullptr;
Fl_Spinner* gColorIntensitySpinner = nullptr;
Fl_Light_Button *gEnableRtsButton = nullptr, *gRtsWithoutRefButton = nullptr, *gRtsWithRefButton = nullptr;
Fl_Choice* gRtsPhaseShiftChoice = nullptr;
Fl_Button *gGenPatternsButton = nullptr, *gLiveScanButton = nullptr;
Fl_Light_Button *gMultiPatchesButton = nullptr, *gAlignPatchesButton = nullptr, *gOptimizedAlignButton = nullptr;
Fl_Spinner *gAlignRadiusSpinner = nullptr, *gAlignIterationsSpinner = nullptr;
Fl_Button *gRunScanButton = nullptr, *gRemoveLastPatchButton = nullptr;

namespace {

// The last window built: kept hidden after a close so its controls stay readable, deleted
// when the next one is built.
Fl_Double_Window* gLastScanningWindow = nullptr;

// The casts make the narrowing to FLTK's byte-sized components explicit. Components must lie in 0
// to 255, since 256 would wrap to 0.
Fl_Color rgb(int r, int g, int b) { return fl_rgb_color(static_cast<uchar>(r), static_cast<uchar>(g), static_cast<uchar>(b)); }
// Defined above the button tables on purpose: objects in one source file are initialised in order
// of definition, and kLeftButtons copies this colour into its rows at start-up.
const Fl_Color kGrey240 = fl_rgb_color(240, 240, 240);
const Fl_Color kGrey230 = fl_rgb_color(230, 230, 230);

// Copies the whole geometry whichever control was edited, so spinners, check boxes and the render
// slider can share this one callback.
void geometryChangedCb(Fl_Widget*, void*) { copyScanGeometryFromWindow(); }

// ---- Rows of the spinners, buttons and choices. A row whose action is null is filled by
// the code that brings that command (offline reconstruction, scan patches, reference
// import, live camera); until then the control does nothing.


const char* const kResidueTip =
    "It is a residues removal threshold value. If you see any discontinuities in the scanned mesh/pointcloud then "
    "adjust this value, all those pixel that create problems in unwrapping will be discarded. Most effective values "
    "are from 0.04 to 0.20. Try with 0.04 and see the result.";
const char* const kRangeTip =
    "Range threshold removes the background noise and it is very important parameter for scanning. Test with 0.001 "
    "value and see the result. (Higher the value higher the removal rate and vice versa.)";
// A printf format rather than a finished tip: buildLeftGroup fills in the axis for each of the
// three rotation spinners, whose rows therefore have a null tooltip. A literal percent sign in the
// text would have to be doubled.
const char* const kRotTip =
    "Once the point cloud or surface is extracted from the images, it might be noticed that the scanned object is "
    "little bit tilted along Y-axis or X or Z. If you want to set the tilted shape then specify the rotation angle "
    "along %s in degrees otherwise leave it zero.";
// Takes the axis letter four times. The snprintf call in buildMiddleGroup passes exactly four
// arguments, so a placeholder added or removed here needs the same change there.
const char* const kScaleTip =
    "This is the tolerance value of the scanned point cloud's %s-coordinate. Sometime we need to adjust the scanned "
    "model in %s-axis for the exact measurement. In order to do so, this value will be multiplied with the %s "
    "coordinate of each vertex of the scanned point cloud. If you don't want to adjust the scanned point cloud in "
    "%s-axis, just leave it to 1.";

// None of the three includes FL_ALIGN_INSIDE, so FLTK draws the label outside the widget's
// rectangle. A row needs free space on that side: above for kTop, to the left for kLeft,
// underneath for kBelow.
constexpr Fl_Align kTop = FL_ALIGN_TOP_LEFT;
constexpr Fl_Align kLeft = FL_ALIGN_LEFT;
constexpr Fl_Align kBelow = FL_ALIGN_BOTTOM_LEFT;

// Range has no callback because currentReadings fetches its value when needed, while the size and
// rotation rows push each edit into gScanGeometry. xRot starts at 180, so merely opening the
// window sets rotX to 180 through copyScanGeometryFromWindow.
const SpinnerRow kLeftSpinners[] = {
    {&gResidueSpinner, "Residue", 20, 50, 60, 24, 0, 1, 0.001, 0.1, SpinnerInput::Decimal, 10, kTop, setResidueThresholdCb,
     kResidueTip},
    {&gRangeSpinner, "Range", 85, 50, 60, 24, 0.00001, 1, 0.001, 0.02, SpinnerInput::Decimal, 10, kTop, nullptr, kRangeTip},
    {&gPlaneWidthSpinner, "Width", 20, 210, 75, 24, 0, 100000, 0.1, 140, SpinnerInput::Decimal, 10, kTop, geometryChangedCb,
     "Width of the reference plane in millimeters. (pixels into millimeters factor)"},
    {&gPlaneHeightSpinner, "Height", 105, 210, 75, 24, 0, 100000, 0.1, 140, SpinnerInput::Decimal, 10, kTop,
     geometryChangedCb, "Height of the reference plane in millimeters. (pixels into millimeters factor)"},
    {&gRotXSpinner, "xRot", 20, 327, 50, 18, -360, 360, 0.1, 180, SpinnerInput::Decimal, 10, kBelow, geometryChangedCb,
     nullptr},
    {&gRotYSpinner, "yRot", 75, 327, 50, 18, -360, 360, 0.1, 0, SpinnerInput::Decimal, 10, kBelow, geometryChangedCb, nullptr},
    {&gRotZSpinner, "zRot", 130, 327, 50, 18, -360, 360, 0.1, 0, SpinnerInput::Decimal, 10, kBelow, geometryChangedCb,
     nullptr},
};

// W= and H= are separate settings from Width and Height of the left group: these go to planeWidth
// and planeHeight, the left ones to plateWidth and plateHeight. The three scales start at 1, which
// leaves a multiplied coordinate unchanged.
const SpinnerRow kMiddleSpinners[] = {
    {&gRefResidueSpinner, "Residue", 270, 90, 50, 24, 0, 1, 0.001, 0.1, SpinnerInput::Decimal, 10, kTop,
     setResidueThresholdCb, kResidueTip},
    {&gRefRangeSpinner, "Range", 420, 90, 50, 24, 0.00001, 1, 0.001, 0.02, SpinnerInput::Decimal, 10, kTop, nullptr,
     kRangeTip},
    {&gPitchMmSpinner, "P=", 270, 120, 50, 24, 0, 360, 0.1, 32, SpinnerInput::Decimal, 10, kLeft, geometryChangedCb,
     "P (Pitch) is the spatial period of the fringe pattern projected on the reference plane."},
    {&gDistanceLSpinner, "L=", 420, 120, 50, 24, 0, 100000, 0.1, 200, SpinnerInput::Decimal, 10, kLeft,
     geometryChangedCb,
     "L is the working distance between the reference plane and the origins of camera\tand projector."},
    {&gDistanceDSpinner, "D=", 270, 150, 50, 24, 0, 100000, 0.1, 60, SpinnerInput::Decimal, 10, kLeft,
     geometryChangedCb,
     "D represents the distance between the entrance pupil of the camera and the exit pupil of the projector."},
    {&gAxisOffsetSpinner, "Do=", 420, 150, 50, 24, 0, 100000, 0.1, 0, SpinnerInput::Decimal, 10, kLeft,
     geometryChangedCb,
     "Do is the distance between the optical axes of camera and projector on the reference plane. It should be "
     "zero."},
    {&gFocalLengthSpinner, "f=", 270, 180, 50, 24, 0, 100000, 0.1, 30, SpinnerInput::Decimal, 10, kLeft, nullptr,
     "f is the focal length of the camera lens."},
    {&gRefPlaneWidthSpinner, "W=", 420, 180, 50, 24, 0, 100000, 0.1, 140, SpinnerInput::Decimal, 10, kLeft,
     geometryChangedCb, "W is the width of the reference plane in millimeters. (pixels into millimeters factor)"},
    {&gRefPlaneHeightSpinner, "H=", 420, 210, 50, 24, 0, 100000, 0.1, 140, SpinnerInput::Decimal, 10, kLeft,
     geometryChangedCb, "H is the height of the reference plane in millimeters. (pixels into millimeters factor)"},
    {&gScaleXSpinner, "X=", 270, 210, 50, 24, 0, 1000, 0.001, 1, SpinnerInput::Decimal, 10, kLeft, geometryChangedCb,
     nullptr},
    {&gScaleYSpinner, "Y=", 270, 240, 50, 24, 0, 1000, 0.001, 1, SpinnerInput::Decimal, 10, kLeft, geometryChangedCb,
     nullptr},
    {&gScaleZSpinner, "Z=", 420, 240, 50, 24, 0, 1000, 0.001, 1, SpinnerInput::Decimal, 10, kLeft, geometryChangedCb,
     nullptr},
};

// The range starts at 1, so the spinner does not offer zero for a value that is passed on as
// colorDivisor. It needs no callback, because currentReadings takes the value at the time of a
// reconstruction.
const SpinnerRow kBottomSpinners[] = {
    {&gColorIntensitySpinner, "C Intensity", 200, 375, 50, 24, 1, 255, 1, 128, SpinnerInput::IntegerShownDecimal, 10, kTop,
     nullptr,
     "Change the color intensity of the scanned object. Lower the value brighter the colors and vice versa.\n\nNote: "
     "This parameter will only work before the wrapping/unwrapping process."},
};

// These two rows have no label, so scanningModuleControl cannot find them; code that needs them
// has to use the globals. Their callbacks store edits in gAlignRadius and gAlignIterations.
const SpinnerRow k360Spinners[] = {
    {&gAlignRadiusSpinner, nullptr, 570, 340, 80, 20, 0, 100000, 0.1, 5, SpinnerInput::Decimal, 8, kTop,
     alignRadiusCb,
     "Specify the radius around a point for optimization. If the minimum distance between two patches is more than "
     "this value, then alignment may not occur. This value must be bigger than the minimum distance between two "
     "patches."},
    {&gAlignIterationsSpinner, nullptr, 660, 340, 80, 20, 0, 10000, 1, 100, SpinnerInput::Integer, 8, kTop,
     alignIterationsCb,
     "Specify the number of iterations you want to run for alignment/registration process. Higher the number higher "
     "the accuracy but will take more time and vice versa."},
};

// Selects the FLTK class that makeButton creates. Light and Check keep an on or off state between
// clicks, Radio also switches off its siblings, and Push returns to off when released.
enum class Kind { Push, Radio, Light, Check };
// Describes one button completely, so that adding a control means adding a row. The tables are
// initialised by position: a field inserted in the middle would shift the values of each row after
// it.
struct ButtonRow {
  Fl_Button** global;  // null: a control nothing else reads
  Kind kind;
  const char* label;
  int x, y, w, h;
  Fl_Color color;
  int size;
  // Handed to value(), which does not run the action. A control that starts at 1 therefore has to
  // get its state to the scanning layer some other way, as Barycenter does through
  // copyScanGeometryFromWindow.
  int initial;
  Fl_Callback* action;
  // Null leaves the tooltip unset, for instance where the text is composed after the button
  // exists.
  const char* tooltip;
};

// A printf format taking the step count twice and then the example file names, in that order.
// buildLeftGroup prints it once for each of the three step buttons.
const char* const kStepTip =
    "Wrap and Unwrapped phases using %d-step phase shifted patterns. It will import %d phase-shifted images.\nNote: "
    "patterns should shift/switch from right to left.\n\nImage name must end with a digit, like %s...";

// The four Radio rows exclude each other because FLTK switches off the other radio buttons of the
// same parent, here the window itself. Another radio button placed directly in the window would
// join this set. None of the four starts ticked.
const ButtonRow kLeftButtons[] = {
    {&gOffline3StepButton, Kind::Push, "3-Step", 20, 80, 75, 24, kGrey240, 11, 0, offline3StepCb,
     nullptr},
    {&gOffline4StepButton, Kind::Push, "4-Step", 20, 110, 75, 24, kGrey240, 11, 0, offline4StepCb,
     nullptr},
    {&gOffline5StepButton, Kind::Push, "5-Step", 20, 140, 75, 24, kGrey240, 11, 0, offline5StepCb,
     nullptr},
    {&gQualityGButton, Kind::Radio, "Quality-G", 105, 74, 75, 23, FL_BACKGROUND_COLOR, 11, 0, unwrapMethodRadioCb,
     "The most efficient Quality guided phase unwrapping algorithm. (It is set as default.)"},
    {&gFloodFillButton, Kind::Radio, "Flood-Fill", 105, 98, 75, 23, FL_BACKGROUND_COLOR, 11, 0, unwrapMethodRadioCb,
     "Flood-fill phase unwrapping algorithm. It is faster than Quality-G and gives approx similar results.\nNote: If "
     "you see any discontinuities in the scanned mesh/pointcloud, then decrease the value of 'Residue' parameter."},
    {&gMultiLevelButton, Kind::Radio, "MultiLevel", 105, 122, 75, 23, FL_BACKGROUND_COLOR, 11, 0,
     unwrapMethodRadioCb,
     "Multi-level Quality Guided phase unwrapping algorithm. It is faster than all other algorithms and gives nice "
     "results, verified by Virtual 3D Scanner."},
    {&gLinearButton, Kind::Radio, "Linear", 105, 146, 75, 23, FL_BACKGROUND_COLOR, 11, 0, unwrapMethodRadioCb,
     "Simple linear phase unwrapping algorithm."},
    {&gStartRenderingButton, Kind::Push, "Start Point Cloud Rendering", 20, 240, 160, 24, kGrey240, 11, 0,
     startPointCloudRenderingCb, "Press to start the Point Cloud rendering."},
};

const ButtonRow kMiddleButtons[] = {
    {&gStartRefRenderingButton, Kind::Push, "Start Point Cloud Rendering", 210, 305, 325, 25, kGrey240, 11, 0,
     startReferencedPointCloudRenderingCb, "Press to start the Point Cloud rendering."},
};

// Filled in at run time (the colours are not constant expressions).
std::vector<ButtonRow> bottomButtons() {
  // A null first field means that nothing in the window reads the button back, so its callback
  // alone carries the state onward. Barycenter is the only one of these that starts ticked.
  return {
      {reinterpret_cast<Fl_Button**>(&gStopStartCheck), Kind::Check, "Stop/Start", 115, 372, 80, 15,
       FL_BACKGROUND_COLOR, 11, 0, renderStopStartCb,
       "If it is checked the real-time rendering will be stopped. After that, all parameters will not work in "
       "real-time point cloud rendering."},
      {reinterpret_cast<Fl_Button**>(&gBarycenterCheck), Kind::Check, "Barycenter", 115, 387, 80, 15,
       FL_BACKGROUND_COLOR, 10, 1, geometryChangedCb, "If it is checked the centroid of the scanned model will be computed."},
      {reinterpret_cast<Fl_Button**>(&gRemoveReferenceCheck), Kind::Check, "Remove Ref.", 115, 402, 90, 15,
       FL_BACKGROUND_COLOR, 10, 0, geometryChangedCb,
       "If it is checked, points with Z=0.0 (Reference Plane) will be removed."},
      {nullptr, Kind::Check, "Mesh Filter", 115, 417, 75, 16, FL_BACKGROUND_COLOR, 10, 0, meshFilterToggleCb,
       "If it is checked, a fast mesh filter (can also be accessed from 'Menu->Rendering->Data Reduction->Fast Mesh "
       "Filter' for post-processing) will be applied to the scanned mesh that will remove the un-necessary "
       "triangles, it may little reduce the speed of real-time scanning."},
      {nullptr, Kind::Push, "ON\nTriangulation", 253, 365, 72, 29, rgb(240, 245, 240), 10, 0, scanTriangulationOnCb,
       "Press this button, if you want to render triangular mesh in real-time. By pressing this button, scanned "
       "point cloud will be converted into triangular mesh and updated at every single frame. If you are done, then "
       "press the ''OFF Scanning'' button."},
      {nullptr, Kind::Push, "OFF\nScanning", 253, 400, 72, 29, rgb(240, 240, 245), 10, 0, scanOffCb,
       "By pressing this button, scanned point cloud will be converted into triangular mesh and real-time scanning "
       "will be stopped."},
  };
}

std::vector<ButtonRow> realTimeButtons() {
  // These buttons are created active; showScanningModuleCb then greys all but Enable RTS, whose
  // callback opens up the others.
  const Fl_Color blueish = rgb(240, 240, 245);
  return {
      {reinterpret_cast<Fl_Button**>(&gEnableRtsButton), Kind::Light, "Enable RTS", 565, 30, 180, 30, kGrey240, 11, 0,
       enableRtsCb, "Enable the Real-time Scanning module."},
      {reinterpret_cast<Fl_Button**>(&gRtsWithoutRefButton), Kind::Light, "Without Ref", 565, 65, 180, 30, kGrey240,
       11, 0, rtsWithoutReferenceCb, "Enable the real-time scanning parameters (Without any reference plane phase)."},
      {reinterpret_cast<Fl_Button**>(&gRtsWithRefButton), Kind::Light, "With Ref", 565, 100, 180, 30, kGrey240, 11, 0,
       rtsWithReferenceCb,
       "Enable the real-time scanning parameters (With reference plane phase). The reference image resolution should "
       "be same as the selected real-time camera image resolution."},
      {&gGenPatternsButton, Kind::Push, "Gen Patterns", 565, 170, 180, 30, blueish, 11, 0, showPatternDialogCb,
       "Open the Fringe Patterns Generation module. Generate phase-shifted fringe patterns and save to the disk. "
       "(4-step method is recommended.)"},
      {&gLiveScanButton, Kind::Push, "Live Scan", 565, 205, 180, 30, blueish, 11, 0, showLiveCameraModuleCb,
       "Open the Camera Module for switching and capturing the phase-shifted fringe patterns."},
  };
}

std::vector<ButtonRow> patchButtons() {
  // The controls open in stages. Enable RTS activates Multi-Patches, switching that on activates
  // Align Patches, Run Scan and Rmv Last Patch, and Align Patches in turn activates Optimized
  // Align and the two alignment spinners. Optimized Align is already lit at the start, though
  // greyed.
  return {
      {reinterpret_cast<Fl_Button**>(&gMultiPatchesButton), Kind::Light, "Multi-Patches", 570, 260, 170, 25, kGrey240,
       11, 0, scanPatchesToggleCb,
       "If it is checked, real-time scanning will be stopped and manual scanning will be enabled (means that more "
       "than one scans can be acquired at a time). The current scanned patch (a patch means a scanned triangular "
       "surface element, it can be called a view or a image) will be considered as the first patch. Then second "
       "patch of the object can be acquired, auto-aligned, and appended by pressing 'Run Scan' button. The process "
       "will continue until all views of the object are obtained. After that, manual align/register and merging may "
       "be performed and constructed a complete shape of the object. If it is unchecked, a normal real-time scanning "
       "of only one patch at a time will be continued."},
      {reinterpret_cast<Fl_Button**>(&gAlignPatchesButton), Kind::Light, "Align Patches", 570, 290, 170, 25, kGrey240,
       10, 0, alignPatchesToggleCb,
       "If it is checked, alignment of scanned patches will be performed automatically. If it is unchecked, scanned "
       "patches will be appended according to camera coordinate system, there will be no processing on the scanned "
       "patches in this case."},
      {reinterpret_cast<Fl_Button**>(&gOptimizedAlignButton), Kind::Light, "Optimized Align", 570, 315, 170, 20,
       kGrey240, 9, 1, optimizedAlignToggleCb,
       "If it is checked, optimized and improved alignment will be performed. (Take it as optional feature.)"},
      {&gRunScanButton, Kind::Push, "Run Scan", 570, 365, 170, 25, rgb(220, 220, 220), 11, 0, runScanCb,
       "Press to start one scan at a time."},
      {&gRemoveLastPatchButton, Kind::Push, "Rmv Last Patch", 570, 395, 170, 25, kGrey240, 10, 0, removeLastPatchCb,
       "Press to remove the last scanned patch."},
  };
}

// One entry of a choice. The first entry of each list is a heading, shown until the user picks
// something else.
struct ChoiceItem {
  const char* label;
  Fl_Callback* action;  // null: the choice's own callback (or nothing)
};

// Creates the widget in FLTK's current group, so it has to run after the window is constructed and
// before window->end(). Storing the result through row.global also replaces the pointer left from
// the previous window.
Fl_Button* makeButton(const ButtonRow& row) {
  Fl_Button* b = nullptr;
  // Each Kind needs its own case, because b is used straight after the switch without a null test.
  switch (row.kind) {
    case Kind::Push: b = new Fl_Button(row.x, row.y, row.w, row.h, row.label); break;
    case Kind::Radio: b = new Fl_Radio_Round_Button(row.x, row.y, row.w, row.h, row.label); break;
    case Kind::Light: b = new Fl_Light_Button(row.x, row.y, row.w, row.h, row.label); break;
    case Kind::Check: b = new Fl_Check_Button(row.x, row.y, row.w, row.h, row.label); break;
  }
  b->color(row.color);
  b->labelsize(row.size);
  b->value(row.initial);
  if (row.action) b->callback(row.action);
  if (row.tooltip) b->tooltip(row.tooltip);
  if (row.global) *row.global = b;
  return b;
}

void makeButtons(const ButtonRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) makeButton(rows[i]);
}
// Accepts a temporary vector. FLTK stores label and tooltip pointers without copying the text,
// which works here because the rows refer to string literals that outlive the vector.
void makeButtons(const std::vector<ButtonRow>& rows) { makeButtons(rows.data(), rows.size()); }

// Items keep the order of the list, so the position in the list is the menu index. Selecting index
// 0 shows the heading and does not run the callback, so building a choice triggers no command.
Fl_Choice* makeChoice(int x, int y, int w, int h, const char* label, const std::vector<ChoiceItem>& items,
                      Fl_Color color, int size, Fl_Callback* action, const char* tooltip) {
  auto* c = new Fl_Choice(x, y, w, h, label);
  c->color(color);
  c->labelsize(size);
  c->textsize(size);
  c->align(FL_ALIGN_TOP_LEFT);
  for (const ChoiceItem& item : items) addLiteralItem(c, item.label, item.action);
  c->value(0);
  if (action) c->callback(action);
  if (tooltip) c->tooltip(tooltip);
  return c;
}

// Makes a plain box, not an Fl_Group: the controls drawn over it are its siblings in the window.
// Each box must be created before its controls, because FLTK draws children in order of creation
// and a later box would paint over them. Greying the box would not grey the controls either, hence
// the control lists further down.
void makeGroupBox(Fl_Boxtype type, int x, int y, int w, int h, const char* label, Fl_Color color, int size) {
  auto* box = new Fl_Box(type, x, y, w, h, label);
  box->color(color);
  box->labelfont(FL_HELVETICA_BOLD);
  box->labelsize(size);
  box->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
}

Fl_Value_Slider* makeSlider(int x, int y, int w, int h, const char* label, double minimum, double maximum,
                            double step, double initial, const char* tooltip) {
  auto* s = new Fl_Value_Slider(x, y, w, h, label);
  s->type(FL_HOR_NICE_SLIDER);
  s->box(FL_FLAT_BOX);
  s->color(kGrey230);
  s->selection_color(FL_RED);
  s->labelsize(10);
  s->align(FL_ALIGN_TOP_LEFT);
  s->range(minimum, maximum);
  s->step(step);
  // Setting the value does not run a callback. Callers whose slider drives a setting must pass the
  // starting value on themselves, as buildLeftGroup does for Skew and Scale.
  s->value(initial);
  s->tooltip(tooltip);
  return s;
}

const char* const kPhaseViewTip = "Show or Save the wrapped and unwrapped Phases.";
// Used both as menu labels and as the keys that chooseRtsPhaseShiftCb compares with, so the
// leading spaces count. The entry at index i stands for i + 3 steps, which ties the order to that
// arithmetic.
const char* const kStepItems[] = {"   3-Step", "   4-Step", "   5-Step"};

void buildLeftGroup() {
  makeGroupBox(FL_FLAT_BOX, 10, 10, 180, 350, "Offline - Without Ref. Images", kGrey230, 10);
  gGaussianSizeInput = new Fl_Value_Input(155, 50, 25, 24, "GN=");
  gGaussianSizeInput->align(FL_ALIGN_TOP_LEFT);
  gGaussianSizeInput->labelsize(10);
  gGaussianSizeInput->textsize(10);
  gGaussianSizeInput->range(0, 99);
  gGaussianSizeInput->step(1);
  gGaussianSizeInput->value(0);
  gGaussianSizeInput->tooltip(
      "Specify the value of N (NxN matrix) of the Gaussian smooth filter for reducing the noise in the fringe pattern "
      "images. N should be odd number. N=0 means you don't want to apply the filter.\n\nNote: While real-time 3D "
      "scanning, this parameter will not work, you can apply various Smoothing filters from the camera module.");
  // Spinners and buttons must be made before the pointer arrays below copy their globals; earlier,
  // those would be null or belong to the previous window.
  makeSpinners(kLeftSpinners);
  makeButtons(kLeftButtons, sizeof kLeftButtons / sizeof kLeftButtons[0]);
  // Step buttons' tooltips name their own image counts.
  static char tips[3][400];
  const char* const examples[] = {"a0.jpg, a1.jpg, a2.jpg", "a0.jpg, a1.jpg, a2.jpg, a3.jpg",
                                  "a0.jpg, a1.jpg, a2.jpg, a3.jpg, a4.jpg"};
  Fl_Button* const steps[] = {gOffline3StepButton, gOffline4StepButton, gOffline5StepButton};
  for (int i = 0; i < 3; ++i) {
    // The text goes into a static buffer because tooltip() keeps the pointer and does not copy.
    // For i = 0 it names 3-step patterns, 3 images and the files a0.jpg to a2.jpg; for i = 2 it
    // names 5 steps and ends at a4.jpg.
    std::snprintf(tips[i], sizeof tips[i], kStepTip, i + 3, i + 3, examples[i]);
    steps[i]->tooltip(tips[i]);
  }
  gPhaseViewChoice = makeChoice(20, 170, 160, 24, nullptr,
                                {{"Display and Save Phases", nullptr},
                                 {" Object Color Map", showColorMapCb},
                                 {" Show Wrapped Phase", showWrappedObjectPhaseCb},
                                 {" Show Unwrapped Phase", showUnwrappedObjectPhaseCb},
                                 {" Save All", saveAllPhasesCb}},
                                kGrey230, 10, nullptr, kPhaseViewTip);
  gSkewSlider = makeSlider(20, 277, 160, 16, "Skew", -100, 100, 0.01, 14.67, "Skew factor of the scanned Point Cloud.");
  gSkewSlider->callback([](Fl_Widget* w, void*) { setPhaseOffsetScale(static_cast<Fl_Valuator*>(w)->value()); });
  gScaleSlider = makeSlider(20, 306, 160, 16, "Scale", -100, 100, 0.01, -30.48, "Scale factor of the scanned Point Cloud.");
  gScaleSlider->callback([](Fl_Widget* w, void*) { setPhaseDepthScale(static_cast<Fl_Valuator*>(w)->value()); });
  // The sliders' callbacks have not run yet, so the starting values 14.67 and -30.48 are handed
  // over here. Without this the scanning layer could go on using values from an earlier window
  // while the new sliders show others.
  setPhaseOffsetScale(gSkewSlider->value());
  setPhaseDepthScale(gScaleSlider->value());
  static char rotTips[3][600];
  const char* const axes[] = {"X-axis", "Y-axis", "Z-axis"};
  Fl_Spinner* const rots[] = {gRotXSpinner, gRotYSpinner, gRotZSpinner};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(rotTips[i], sizeof rotTips[i], kRotTip, axes[i]);
    rots[i]->tooltip(rotTips[i]);
  }
}

void buildMiddleGroup() {
  makeGroupBox(FL_FLAT_BOX, 200, 10, 345, 350, "Offline - With Ref. Images", kGrey230, 11);
  makeGroupBox(FL_ENGRAVED_BOX, 210, 52, 325, 223, "Setup Parameters (mm)", kGrey230, 11);
  // The heading choices, each as wide as its longest item.
  gRefPhaseShiftChoice = makeChoice(
      210, 30, 155, 20, nullptr,
      {{"Phase-Shifting Algorithms", nullptr},
       {kStepItems[0], referenced3StepCb},
       {kStepItems[1], referenced4StepCb},
       {kStepItems[2], referenced5StepCb}},
      kGrey230, 10, nullptr,
      "Wrap and Unwrapped phases using 3, 4, or 5-step phase shifted patterns.\n3-step will try to import 6 "
      "phase-shifted images (3 with object and 3 without object).\n4-step will try to import 8 phase-shifted images "
      "(4 with object and 4 without object).\n5-step will try to import 10 phase-shifted images (5 with object and 5 "
      "without object).\n\nImage name must end with a digit, like a0.jpg, a1.jpg, a2.jpg, a3.jpg, a4.jpg, a5.jpg...");
  // Only the choice has a callback, the items have none, so FLTK runs unwrapMethodMenuCb for
  // whichever item is picked, the heading included.
  gRefUnwrapChoice = makeChoice(
      367, 30, 168, 20, nullptr,
      {{"Phase Unwrapping Algorithm", nullptr},
       {"Quality-G", nullptr},
       {"Flood-Fill", nullptr},
       {"MultiLevel", nullptr},
       {"Linear", nullptr}},
      kGrey230, 10, unwrapMethodMenuCb,
      "Select any phase unwrapping algorithm. (default is Quality-G.).\nLinear is less efficient than Flood-Fill is "
      "less efficient than MultiLevel is less efficient than Quality-G.\nNote: If you see any discontinuities in the "
      "scanned mesh/pointcloud, then change the value of 'Residue' parameter.");
  // Has to precede the scales array, which copies the spinner pointers that this call fills.
  makeSpinners(kMiddleSpinners);
  static char scaleTips[3][700];
  const char* const axes[] = {"X", "Y", "Z"};
  Fl_Spinner* const scales[] = {gScaleXSpinner, gScaleYSpinner, gScaleZSpinner};
  for (int i = 0; i < 3; ++i) {
    // The axis letter is passed once for each placeholder. As with the other composed tips, the
    // buffer is static because the spinner keeps only a pointer to it.
    std::snprintf(scaleTips[i], sizeof scaleTips[i], kScaleTip, axes[i], axes[i], axes[i], axes[i]);
    scales[i]->tooltip(scaleTips[i]);
  }
  // The heading takes index 0, so model m sits at menu index m. The loops and the mark below
  // depend on this.
  std::vector<ChoiceItem> models = {{"Phase-to-Coordinates Conv. Algorithms", nullptr}};
  for (int m = 1; m <= 5; ++m) models.push_back({phaseModelItemText(m), nullptr});
  gPhaseModelChoice = makeChoice(
      210, 280, 325, 20, nullptr, models, kGrey230, 10, phaseModelChoiceCb,
      "Phase-to-coordinate conversion algorithms based on perspective and collimating projections. Four kinds of "
      "setups are defined, first one is when the camera is aligned with the axis of the object and the projector is "
      "making some angle with the optical axis of the camera. second third and so on.");
  // The models are radio items; model 2 carries the mark.
  auto* items = const_cast<Fl_Menu_Item*>(gPhaseModelChoice->menu());
  for (int m = 1; m <= 5; ++m) items[m].flags |= FL_MENU_RADIO;
  // Sets only the radio mark inside the menu. The closed choice still shows the heading at index
  // 0, and phaseModelChoiceCb is not run.
  items[2].set();
  makeButtons(kMiddleButtons, sizeof kMiddleButtons / sizeof kMiddleButtons[0]);
  gRefPhaseViewChoice = makeChoice(210, 335, 325, 20, nullptr,
                                   {{"Display and Save Phases", nullptr},
                                    {" Object Color Map", showColorMapCb},
                                    {" Wrapped Object Phase", showWrappedObjectPhaseCb},
                                    {" Wrapped Reference Phase", showWrappedReferencePhaseCb},
                                    {" Unwrapped Object Phase", showUnwrappedObjectPhaseCb},
                                    {" Unwrapped Reference Phase", showUnwrappedReferencePhaseCb},
                                    {" Depth Map = (Obj - Ref)", showDepthMapCb},
                                    {" Save All", saveAllPhasesCb}},
                                   kGrey230, 10, nullptr, kPhaseViewTip);
}

void buildBottomRow() {
  gScannedSizeOutput = new Fl_Multiline_Output(330, 375, 60, 55, "Scanned");
  gScannedSizeOutput->labelsize(11);
  gScannedSizeOutput->textsize(10);
  gScannedSizeOutput->align(FL_ALIGN_TOP_LEFT);
  gScannedSizeOutput->tooltip("W=Width, H=Height, D=Depth, of the scanned point cloud.");
  // A copy is passed, so nothing that showScannedSize does to its array can reach gModelExtent. It
  // makes a newly opened window show the size of the current model at once.
  float size[3] = {gModelExtent[0], gModelExtent[1], gModelExtent[2]};
  showScannedSize(gScannedSizeOutput, size);
  gRenderStepSlider = new Fl_Value_Slider(10, 375, 100, 20, "Render");
  gRenderStepSlider->type(FL_HOR_SLIDER);
  gRenderStepSlider->color(kGrey240);
  gRenderStepSlider->labelsize(11);
  gRenderStepSlider->range(1, 40);
  // Whole steps, so the conversion to int in copyScanGeometryFromWindow loses nothing. The lower
  // end of 1 keeps zero away from a value that serves as an increment.
  gRenderStepSlider->step(1);
  gRenderStepSlider->value(3);
  gRenderStepSlider->callback(geometryChangedCb);
  gRenderStepSlider->tooltip(
      "Adjust the value of rendering details. It is the increment value of the point data array. For example, if "
      "the value is 5, it means 4 points are skipped for rendering, only the 5th point is considered for the "
      "rendering on the screen.");
  makeButtons(bottomButtons());
  makeSpinners(kBottomSpinners);
  // Right of the scanned size, where its title item fits whole.
  Fl_Choice* exportChoice =
      makeChoice(390, 410, 162, 22, nullptr, {{"Export", nullptr}, {" - CCW Triangles (*.ply)", exportScanPlyCb}},
                 FL_BACKGROUND2_COLOR, 11, nullptr, "Export the scanned mesh in *.ply file format.");
  // The label is set although it is not drawn: findByLabel still sees it, so
  // scanningModuleControl("Export") finds this choice.
  exportChoice->copy_label("Export");
  exportChoice->labeltype(FL_NO_LABEL);  // the title item says it
}

void buildRealTimeGroups() {
  makeGroupBox(FL_ENGRAVED_BOX, 555, 10, 200, 420, "Real-time Scanning", kGrey230, 10);
  makeButtons(realTimeButtons());
  gEnableRtsButton->selection_color(FL_GREEN);
  // The items have no action of their own, so each pick goes to chooseRtsPhaseShiftCb, which tells
  // them apart by their text.
  gRtsPhaseShiftChoice = makeChoice(565, 135, 180, 30, nullptr,
                                    {{"Phase-Shifting Algorithms", nullptr},
                                     {kStepItems[0], nullptr},
                                     {kStepItems[1], nullptr},
                                     {kStepItems[2], nullptr}},
                                    FL_BACKGROUND2_COLOR, 11, chooseRtsPhaseShiftCb, "Select phase-shifting method.");
  makeGroupBox(FL_ENGRAVED_BOX, 565, 240, 180, 185, "360 Scanning", rgb(225, 225, 225), 10);
  makeButtons(patchButtons());
  makeSpinners(k360Spinners);
}

// ---- Control groups of the activation rules.

std::vector<Fl_Widget*> offline1() {
  // The list is put together on each call, because the globals change with each new window and a
  // stored list would end up pointing at deleted widgets. The rotation spinners and the bottom row
  // are in none of the control lists, so the activation rules leave them usable throughout.
  return {gGaussianSizeInput, gResidueSpinner,  gRangeSpinner,      gOffline3StepButton,   gOffline4StepButton,
          gOffline5StepButton, gQualityGButton, gFloodFillButton,   gMultiLevelButton,     gLinearButton,
          gPhaseViewChoice,   gPlaneWidthSpinner, gPlaneHeightSpinner, gStartRenderingButton, gSkewSlider,
          gScaleSlider};
}
// "P=" .. "Z=".
std::vector<Fl_Widget*> setupSpinners() {
  // Shared by offline2 and referencedRendering, so a new set-up spinner added here follows both
  // sets of rules.
  return {gPitchMmSpinner,       gDistanceLSpinner,      gDistanceDSpinner, gAxisOffsetSpinner, gFocalLengthSpinner,
          gRefPlaneWidthSpinner, gRefPlaneHeightSpinner, gScaleXSpinner,    gScaleYSpinner,     gScaleZSpinner};
}
std::vector<Fl_Widget*> offline2() {
  std::vector<Fl_Widget*> all = {gRefPhaseShiftChoice, gRefUnwrapChoice, gRefResidueSpinner, gRefRangeSpinner};
  for (Fl_Widget* w : setupSpinners()) all.push_back(w);
  // The casts give the braced list a single element type; with three different widget classes the
  // loop would not compile.
  for (Fl_Widget* w : {static_cast<Fl_Widget*>(gPhaseModelChoice), static_cast<Fl_Widget*>(gStartRefRenderingButton),
                       static_cast<Fl_Widget*>(gRefPhaseViewChoice)})
    all.push_back(w);
  return all;
}
// The with-reference rendering controls: set-up spinners, middle Range and Residue, the
// conversion choice, the middle rendering button and phase display.
std::vector<Fl_Widget*> referencedRendering() {
  // Covers the same controls as offline2 except the phase-shifting and unwrapping choices, which
  // are switched separately in the With Ref sequence.
  std::vector<Fl_Widget*> all = setupSpinners();
  for (Fl_Widget* w : {static_cast<Fl_Widget*>(gRefRangeSpinner), static_cast<Fl_Widget*>(gRefResidueSpinner),
                       static_cast<Fl_Widget*>(gPhaseModelChoice), static_cast<Fl_Widget*>(gStartRefRenderingButton),
                       static_cast<Fl_Widget*>(gRefPhaseViewChoice)})
    all.push_back(w);
  return all;
}
// The without-reference rendering controls (the unwrapping buttons are switched apart).
std::vector<Fl_Widget*> plainRendering() {
  // This is offline1 without GN=, the three step buttons and the four unwrapping buttons: 8 of its
  // 16 controls. The step buttons import files and so stay greyed during real-time work.
  return {gStartRenderingButton, gRangeSpinner, gResidueSpinner, gPlaneWidthSpinner,
          gPlaneHeightSpinner,   gPhaseViewChoice, gSkewSlider,  gScaleSlider};
}
std::vector<Fl_Widget*> unwrapButtons() { return {gQualityGButton, gFloodFillButton, gMultiLevelButton, gLinearButton}; }
std::vector<Fl_Widget*> patchControls() {
  // Includes Multi-Patches itself. scanPatchesToggleCb therefore uses shorter lists of its own,
  // because greying this button would leave the user no way to switch patch mode on or off.
  return {gMultiPatchesButton, gAlignPatchesButton, gOptimizedAlignButton, gAlignRadiusSpinner,
          gAlignIterationsSpinner, gRunScanButton,   gRemoveLastPatchButton};
}

// Skips null entries, so the lists can be used before a window exists. Greying does not change a
// value: a light button that was on stays on and buttonOn still reports it, which is why
// resetRtsControls also clears the buttons.
void setActive(const std::vector<Fl_Widget*>& widgets, bool active) {
  for (Fl_Widget* w : widgets) {
    if (!w) continue;
    if (active)
      w->activate();
    else
      w->deactivate();
  }
}
void setActive(Fl_Widget* w, bool active) { setActive(std::vector<Fl_Widget*>{w}, active); }

bool buttonOn(Fl_Widget* w) {
  // The cast gives null both for a null pointer and for a widget that is not a button, and either
  // counts as off. currentReadings relies on this when no window has been built.
  auto* b = dynamic_cast<Fl_Button*>(w);
  return b && b->value() != 0;
}

// Searches depth first in order of creation and returns the first exact match, testing a widget's
// own label before its children. "Residue" thus gives the left group's spinner, since that group
// is built before the middle one. Line breaks belong to the label, as in "ON\nTriangulation".
Fl_Widget* findByLabel(Fl_Group* group, const char* label) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* w = group->child(i);
    if (w->label() && std::strcmp(w->label(), label) == 0) return w;
    if (Fl_Group* g = w->as_group())
      if (Fl_Widget* found = findByLabel(g, label)) return found;
  }
  return nullptr;
}

// What a captured sequence's reconstruction reads from this window.
ScanModuleReadings currentReadings() {
  // Starts from the defaults in ScanModuleReadings and overwrites only what a widget can supply.
  // With Ref lit selects the middle Range spinner, any other state the left one. It also works
  // after a close, because the hidden window's widgets still exist.
  ScanModuleReadings r;
  if (gColorIntensitySpinner) r.colorDivisor = static_cast<float>(gColorIntensitySpinner->value());
  Fl_Spinner* range = buttonOn(gRtsWithRefButton) ? gRefRangeSpinner : gRangeSpinner;
  if (range) r.rangeThreshold = static_cast<float>(range->value());
  return r;
}

void showScannedExtent(const float extent[3]) {
  if (!gScannedSizeOutput) return;
  float size[3] = {extent[0], extent[1], extent[2]};
  showScannedSize(gScannedSizeOutput, size);
}

}  // namespace

// Does nothing while the window is open. Otherwise it discards the hidden predecessor, builds
// everything anew with starting values, and publishes the window and its hooks last, once the
// controls they use exist.
void showScanningModuleCb(Fl_Widget*, void*) {
  if (gScanningModuleWindow) return;
  if (gLastScanningWindow) {
    // FLTK postpones this deletion until control is back in its event loop, so no widget vanishes
    // in the middle of a callback. The building below then redirects the globals to the new
    // widgets.
    Fl::delete_widget(gLastScanningWindow);
    gLastScanningWindow = nullptr;
  }
  // The new window becomes FLTK's current group, which is how the widgets made by the four build
  // functions become its children without being added by name.
  auto* window = new Fl_Double_Window(765, 440, "Structured Light 3D Scanning Module");
  window->color(kGrey240);
  // Replaces FLTK's default of merely hiding, so that the title bar's close button also ends the
  // module's session.
  window->callback(closeScanningModuleCb);
  buildLeftGroup();
  buildMiddleGroup();
  buildBottomRow();
  buildRealTimeGroups();
  // With these and the patch controls greyed, Enable RTS is the only usable entry to the real-time
  // side, while the offline groups start active.
  setActive(std::vector<Fl_Widget*>{gRtsWithoutRefButton, gRtsWithRefButton, gRtsPhaseShiftChoice, gGenPatternsButton,
                                    gLiveScanButton},
            false);
  setActive(patchControls(), false);
  // Building the widgets ran no callbacks, so gScanGeometry may still hold older values. This copy
  // makes it agree with the controls, and has to wait until they have all been made.
  copyScanGeometryFromWindow();
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh);
  // Centres the window in the usable screen area. The 220 is half the window height of 440, so a
  // change of height must be repeated here.
  window->position(sx + sw / 2 - window->w() / 2, sy + sh / 2 - 220);
  window->resizable(window);
  // Keeps the window above the application's other windows without blocking them. FLTK needs this
  // set before show().
  window->set_non_modal();
  window->end();
  window->show();
  // Two pointers to one window: the first is cleared on close and means open, the second stays so
  // that the hidden controls remain readable and can be deleted at the next opening.
  gScanningModuleWindow = gLastScanningWindow = window;
  gCloseScanningModuleWindow = [] { closeScanningModuleCb(nullptr, nullptr); };
  gImportReferenceImages = importReferenceImagesFromDialog;
  ScanningSessionCalls& session = scanningSession();
  // These entries are not withdrawn on close. They may be called while the window is hidden, which
  // is why the functions behind them test their widget pointers.
  session.readings = currentReadings;
  session.resetRealTimeControls = resetRtsControls;
  session.showScannedExtent = showScannedExtent;
}

void closeScanningModuleCb(Fl_Widget*, void*) {
  // Makes a repeated close harmless, whether it comes from the window itself or through
  // gCloseScanningModuleWindow.
  if (!gScanningModuleWindow) return;
  gScanningModuleWindow->hide();
  // Cleared before the session ends, so a close request arriving through the hook during that call
  // would return at the test above. gLastScanningWindow keeps its value and with it the widgets.
  gScanningModuleWindow = nullptr;
  endScanningModuleSession(gObjectPipelineCount > 0);
}

// Swaps the two ways of working: on greys both offline groups and opens the real-time buttons, off
// does the reverse. FLTK has already toggled the button when this runs, so buttonOn gives the new
// state.
void enableRtsCb(Fl_Widget* button, void*) {
  const bool on = buttonOn(button);
  setActive(gMultiPatchesButton, on);
  if (gEnableRtsButton) gEnableRtsButton->label(on ? "Disable RTS" : "Enable RTS");
  setActive(std::vector<Fl_Widget*>{gRtsWithoutRefButton, gRtsWithRefButton, gLiveScanButton, gGenPatternsButton}, on);
  // Greyed on the way out but not activated on the way in: the step choice opens only when With
  // Ref is switched on.
  if (!on) setActive(gRtsPhaseShiftChoice, false);
  setActive(offline1(), !on);
  setActive(offline2(), !on);
}

// Without Ref and With Ref exclude each other by greying the partner while one is lit. Switching
// on returns the plain rendering and unwrapping controls that enableRtsCb had greyed; switching
// off greys both offline groups again.
void rtsWithoutReferenceCb(Fl_Widget* button, void*) {
  if (buttonOn(button)) {
    setActive(gRtsWithRefButton, false);
    setActive(plainRendering(), true);
    setActive(unwrapButtons(), true);
    setActive(referencedRendering(), false);
  } else {
    setActive(gRtsWithRefButton, true);
    setActive(offline1(), false);
    setActive(offline2(), false);
  }
}

void rtsWithReferenceCb(Fl_Widget* button, void*) {
  if (buttonOn(button)) {
    setActive(gRtsWithoutRefButton, false);
    // Opens only what is needed before a reference import: the step choice, the thresholds and the
    // unwrapping method. The other reference controls follow in chooseRtsPhaseShiftCb.
    setActive(std::vector<Fl_Widget*>{gRtsPhaseShiftChoice, gRefRangeSpinner, gRefResidueSpinner, gRefUnwrapChoice},
              true);
  } else {
    setActive(gRtsWithoutRefButton, true);
    setActive(gRtsPhaseShiftChoice, false);
    setActive(offline1(), false);
    setActive(offline2(), false);
  }
}

void chooseRtsPhaseShiftCb(Fl_Widget* widget, void*) {
  const char* picked = pickedItemText(widget);
  if (!picked) return;
  setActive(referencedRendering(), true);
  setActive(plainRendering(), false);
  // The menu text decides the step count: "   4-Step" matches at i = 1 and imports for 4 steps.
  // The heading matches nothing and so imports nothing. The fallback range of 0.02 equals the
  // spinner's starting value.
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(picked, kStepItems[i]) == 0 && gImportReferenceImages)
      gImportReferenceImages(i + 3, 0.5f, gRefRangeSpinner ? static_cast<float>(gRefRangeSpinner->value()) : 0.02f);
}

void resetRtsControls() {
  if (gEnableRtsButton) {
    // label() and value() do not run enableRtsCb, so the greying that would otherwise come from it
    // is done explicitly below.
    gEnableRtsButton->label("Enable RTS");
    gEnableRtsButton->value(0);
  }
  setActive(std::vector<Fl_Widget*>{gRtsWithoutRefButton, gRtsWithRefButton, gLiveScanButton, gGenPatternsButton,
                                    gRtsPhaseShiftChoice},
            false);
  setActive(patchControls(), false);
  // Switched off as well as greyed, so that "Enable RTS" starts the next scan from the top;
  // patch mode ended with the scan.
  for (Fl_Light_Button* b : {gRtsWithoutRefButton, gRtsWithRefButton, gMultiPatchesButton, gAlignPatchesButton})
    if (b) b->value(0);
}

void scanTriangulationOnCb(Fl_Widget*, void*) { startScanTriangulationOnUnwrapGrid(); }
void scanOffCb(Fl_Widget* widget, void* data) { offScanningCb(widget, data); }
void renderStopStartCb(Fl_Widget* button, void*) { setRenderingStopped(buttonOn(button)); }
void meshFilterToggleCb(Fl_Widget* button, void*) { setScanMeshFilter(buttonOn(button)); }

// Copies each control that exists into gScanGeometry and leaves the field of a missing one as it
// was, so a call before the first window changes nothing. A new geometry control needs a line here
// as well as geometryChangedCb in its row.
void copyScanGeometryFromWindow() {
  ScanGeometry& g = gScanGeometry;
  // Narrows the spinner's double to the float used by the geometry, and is where a null spinner is
  // skipped.
  auto read = [](Fl_Spinner* s, float& target) {
    if (s) target = static_cast<float>(s->value());
  };
  read(gPlaneWidthSpinner, g.plateWidth);
  read(gPlaneHeightSpinner, g.plateHeight);
  read(gPitchMmSpinner, g.pitch);
  read(gDistanceLSpinner, g.distanceL);
  read(gDistanceDSpinner, g.distanceD);
  read(gAxisOffsetSpinner, g.axisOffset);
  // The size pair of the with-reference group, kept apart from plateWidth and plateHeight above.
  read(gRefPlaneWidthSpinner, g.planeWidth);
  read(gRefPlaneHeightSpinner, g.planeHeight);
  read(gScaleXSpinner, g.scaleX);
  read(gScaleYSpinner, g.scaleY);
  read(gScaleZSpinner, g.scaleZ);
  read(gRotXSpinner, g.rotX);
  read(gRotYSpinner, g.rotY);
  read(gRotZSpinner, g.rotZ);
  if (gRenderStepSlider) g.step = static_cast<int>(gRenderStepSlider->value());
  if (gBarycenterCheck) g.barycenter = gBarycenterCheck->value() != 0;
  if (gRemoveReferenceCheck) g.removeReference = gRemoveReferenceCheck->value() != 0;
}

// Searches the last window built, so controls can still be found after a close. The match is on
// the present label: while real-time scanning is enabled the first light button answers to
// "Disable RTS", not "Enable RTS". A null label or no window gives null.
Fl_Widget* scanningModuleControl(const char* label) {
  return gLastScanningWindow && label ? findByLabel(gLastScanningWindow, label) : nullptr;
}

// ---- The 360 group: patch mode, alignment, "Run Scan", "Rmv Last Patch".

const char* const kNoScanPatchText = "You need to perform at least one scan patch.";

void scanPatchesToggleCb(Fl_Widget* widget, void*) {
  auto* button = static_cast<Fl_Button*>(widget);
  // Patch mode needs an open camera and a chosen number of pattern steps. FLTK has already lit the
  // button by now, so a refusal must switch it off again by hand.
  if (!liveCamera().isOpen() || patternSwitcher().steps() == 0) {
    platform::showMessage("Error", kNoScanPatchText, platform::MessageIcon::Information);
    button->value(0);
    return;
  }
  if (button->value()) {
    // A live point cloud becomes a mesh first, so that the current scan is a surface.
    if (gRealTimeScanActive) scanTriangulationOnCb(nullptr, nullptr);
    // Comes before any control or switching mode is changed, so on failure only the button has to
    // be put back.
    if (!startScanPatches()) {
      platform::showMessage("Error", "There is not enough memory for the patch list.", platform::MessageIcon::Error);
      button->value(0);
      return;
    }
    // Optimized Align and the alignment spinners are left out, because they open only when Align
    // Patches is switched on.
    setActive(std::vector<Fl_Widget*>{gAlignPatchesButton, gRunScanButton, gRemoveLastPatchButton}, true);
    // From now on each "Run Scan" captures one sequence: one shot before (waiting to be
    // taken, or half done) would become a patch the user never asked for.
    patternSwitcher().setOneSequence(true);
    patternSwitcher().setOn(false);
    patternSwitcher().restartSequence(true);
    return;
  }
  // Must come before the runScanCb call at the end, which reads gScanPatchesOn to choose between
  // one sequence per press and continuous switching.
  stopScanPatches();
  // The model waits empty, sized for the scan grid, for the live scan to fill it again.
  if (sizeModelForScanGrid(gScanGridWidth, gScanGridHeight, ColorRGBA(0, 0, 0, 1)))
    markModelChanged(kChangedColors | kShowColors);
  if (gAlignPatchesButton) gAlignPatchesButton->value(0);
  setActive(std::vector<Fl_Widget*>{gAlignPatchesButton, gOptimizedAlignButton, gAlignRadiusSpinner,
                                    gAlignIterationsSpinner, gRunScanButton, gRemoveLastPatchButton},
            false);
  // Called directly, without a press, to set the pattern switching going again for the live scan.
  runScanCb(nullptr, nullptr);
}

void alignPatchesToggleCb(Fl_Widget* widget, void*) {
  const bool on = static_cast<Fl_Button*>(widget)->value() != 0;
  // The three controls only matter to alignment, so they follow this switch. Their values are kept
  // while they are greyed.
  setActive(std::vector<Fl_Widget*>{gOptimizedAlignButton, gAlignRadiusSpinner, gAlignIterationsSpinner}, on);
  gAlignPatches = on ? 1 : 0;
}

void optimizedAlignToggleCb(Fl_Widget* widget, void*) {
  gOptimizedAlign = static_cast<Fl_Button*>(widget)->value() ? 1 : 0;
}

void alignRadiusCb(Fl_Widget* widget, void*) {
  gAlignRadius = static_cast<float>(static_cast<Fl_Spinner*>(widget)->value());
}

void alignIterationsCb(Fl_Widget* widget, void*) {
  // Stored as a float. The spinner goes up to 10000, far below the size at which a float stops
  // holding whole numbers exactly.
  gAlignIterations = static_cast<float>(static_cast<Fl_Spinner*>(widget)->value());
}

// Reached through the gImportReferenceImages hook, with the step count picked in
// chooseRtsPhaseShiftCb. The user points at one image, and the importer gets its path together
// with the number of steps.
void importReferenceImagesFromDialog(int steps, float modulationThreshold, float rangeThreshold) {
  const std::string picked =
      pickOneFile("Open one of the reference images",
                  imageChooserFilter({"bmp", "png", "jpg", "tif", "tiff", "pgm", "ppm", "pbm", "dib", "ras", "sr"}));
  // Cancelling ends here, before anything about the reference or the scan grid has changed.
  if (picked.empty()) return;
  const int gaussian = gGaussianSizeInput ? static_cast<int>(gGaussianSizeInput->value()) : 0;
  const ReadResult r = importReferenceImages(picked, steps, gaussian, modulationThreshold, rangeThreshold);
  if (!r.ok) {
    platform::showMessage(refusalCaption(r.message), r.message, platform::MessageIcon::Information);
    return;
  }
  // The grid takes the size of the reference phase only after a successful import; a refusal keeps
  // the old one. Columns become the width and rows the height, so images of 640 by 480 pixels
  // whose phase has that size give a width of 640 and a height of 480.
  gScanGridWidth = gReferencePhase.cols;
  gScanGridHeight = gReferencePhase.rows;
  platform::showMessage("Done", r.note, platform::MessageIcon::Information);
}

void runScanCb(Fl_Widget*, void*) {
  // In patch mode one sequence per press, shot after the press; otherwise switching goes on.
  patternSwitcher().setOneSequence(gScanPatchesOn != 0);
  if (gScanPatchesOn) patternSwitcher().restartSequence(false);
  // Comes last, so that the mode and the restart are in place before switching begins. With no
  // steps chosen the switcher is set to off instead.
  patternSwitcher().setOn(patternSwitcher().steps() > 0);
}

void removeLastPatchCb(Fl_Widget*, void*) {
  std::string why;
  // A box appears only if the removal failed and gave a reason; a failure with an empty text
  // passes silently.
  if (!removeLastScanPatch(why) && !why.empty()) platform::showMessage("Warning", why, platform::MessageIcon::Exclamation);
}

