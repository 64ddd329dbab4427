// The virtual scanner's parameter window and its callbacks.
#include "app/virtual_scanner_window.h"
#include "app/menu_text.h"

#include "app/scanning_session.h"

#include "app/pattern_dialog.h"

#include "core/bounds.h"
#include "core/app_state.h"
#include "core/choosers.h"
#include "core/mesh_model.h"
#include "core/refusal_caption.h"
#include "platform/platform.h"
#include "scanning/fringe_patterns.h"
#include "scanning/phase_maps.h"
#include "scanning/scan_grid_mesh.h"
#include "scanning/scan_parameters.h"
#include "scanning/scanning_state.h"
#include "scanning/virtual_scan_model.h"
#include "scanning/virtual_scanner.h"
#include "view/phase_view_commands.h"
#include "view/virtual_scanner_view.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Slider.H>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Builds the virtual scanner's parameter window and links its controls to the shared scan state.
// Sliders, spinners and check boxes write through pointers into gVirtualSetup and gVirtualParams,
// while the buttons and menus run commands or set flags for the scan. Results flow back through a
// frame listener, which queues refreshOutputs on the FLTK event loop. Patterns must be generated
// before the scanning view can be created, and that view is added to the right part of the same
// window. Closing hides the window, detaches the listener and ends the scan, but the widget
// pointers are kept.
Fl_Double_Window* gVirtualScannerWindow = nullptr;

namespace {

// The window built last. It is not cleared on closing, where the window is hidden and not deleted,
// so virtualScannerControl can still find its controls afterwards.
Fl_Double_Window* gLastWindow = nullptr;
// Starts as an empty box of size zero; createVirtualScanningWindowCb resizes it to surround the
// scanner's view.
Fl_Box* gViewFrame = nullptr;
// The controls take the window's left part; the scanner's view, once made, sits right of them.
constexpr int kControlsWidth = 600;
constexpr int kChoiceTextSize = 11;
Fl_Multiline_Output* gOriginalOutput = nullptr;
Fl_Multiline_Output* gScannedOutput = nullptr;
// D, L and f are shown from gVirtualParams by refreshOutputs. They have no callback, so a number
// typed there is not stored and the next refresh replaces it.
Fl_Spinner* gSpinnerD = nullptr;
Fl_Spinner* gSpinnerL = nullptr;
Fl_Spinner* gSpinnerF = nullptr;
// P, W and H work both ways: edits go to gVirtualParams through spinnerCb, and a successful set-up
// writes the new parameters back into them.
Fl_Spinner* gSpinnerP = nullptr;
Fl_Spinner* gSpinnerW = nullptr;
Fl_Spinner* gSpinnerH = nullptr;
Fl_Spinner* gSpinnerDelay = nullptr;
// The sliders in the index order of setupField; the window owns them. syncSliders depends on this
// order.
std::vector<Fl_Value_Slider*> gSliders;

// One line of the slider table. The target points into the global set-up, so it stays valid as
// callback data after the local table is gone.
struct SliderRow {
  const char* label;
  int y;
  double lo, hi, step, value;
  float* target;
  const char* tip;
  Fl_Color knob;
};

// Maps a slider's index to its set-up field: 0 to 2 camera, 3 to 5 projector, 6 to 8 model, 9
// light. The index is not checked and must lie in 0 to 9. A change of order here must also be made
// in the slider table and its tips.
float* setupField(int i) {
  VirtualScanSetup& s = gVirtualSetup;
  float* fields[] = {&s.cameraX, &s.cameraY, &s.cameraZ, &s.projectorX, &s.projectorY, &s.projectorZ,
                     &s.modelOffsetX, &s.modelOffsetY, &s.modelDepthSetting, &s.lightIntensity};
  return fields[i];
}

// The user data is the float to write. It must point to a float that outlives the window.
void sliderCb(Fl_Widget* w, void* data) {
  *static_cast<float*>(data) = static_cast<float>(static_cast<Fl_Value_Slider*>(w)->value());
}

// The nine position sliders follow the set-up.
void syncSliders() {
  // Stops at nine, so the light slider at index 9 keeps its place. Setting value() from code does
  // not run sliderCb, so nothing is written back to the set-up.
  for (size_t i = 0; i < gSliders.size() && i < 9; ++i) gSliders[i]->value(*setupField(static_cast<int>(i)));
}

// One spinner's layout, limits and start value. A null target makes a spinner that displays a
// number without storing edits.
struct SpinnerRow {
  const char* label;
  int x, y;
  double lo, hi, step, value;
  float* target;
  const char* tip;
};

// Writes a float through the user data, so a parameter of another type needs its own callback, as
// the delay has.
void spinnerCb(Fl_Widget* w, void* data) {
  *static_cast<float*>(data) = static_cast<float>(static_cast<Fl_Spinner*>(w)->value());
}

// Builds a spinner in the window under construction, because FLTK adds new widgets to the current
// group. The caller can still adjust the returned widget, for example its label position.
Fl_Spinner* addSpinner(const SpinnerRow& r) {
  auto* s = new Fl_Spinner(r.x, r.y, 50, 24, r.label);
  s->type(FL_FLOAT_INPUT);
  s->labelsize(11);
  s->textsize(10);
  s->range(r.lo, r.hi);
  s->step(r.step);
  s->value(r.value);
  s->tooltip(r.tip);
  // Stores the start value at once, since value() does not run the callback. Opening the window
  // therefore sets the residue to 0.1 and the three scales to 1, whatever they were before.
  if (r.target) {
    *r.target = static_cast<float>(r.value);
    s->callback(spinnerCb, r.target);
  }
  return s;
}

// The picked row's text as written (empty when none is picked).
std::string pickedText(Fl_Widget* w) { return writtenText(static_cast<Fl_Choice*>(w)->mvalue()); }

// Shows the imported model's size, or zeros when there is no model. Call it after each change of
// gVirtualModel, because nothing else here refreshes this output.
void showOriginalSize() {
  if (!gOriginalOutput) return;
  float size[3];
  // Adds the distances of both box limits from zero on each axis: a minimum of -20 and a maximum
  // of 30 give 50.
  for (int k = 0; k < 3; ++k)
    size[k] = gVirtualModel.empty() ? 0.0f : std::fabs(gVirtualModel.boxMax[k]) + std::fabs(gVirtualModel.boxMin[k]);
  showScannedSize(gOriginalOutput, size);
}

void resetScanControls();

// Keeps the spinners the display writes, and "Scanned", in step with the scan.
void refreshOutputs(void*) {
  // A queued refresh may find the window closed; the spinner pointers alone would not show that,
  // as closing does not clear them.
  if (!gVirtualScannerWindow) return;
  if (!gVirtualScanStopReason.empty()) {
    // The reason is copied and cleared before the message appears, so a refresh that runs while
    // the message is up finds it empty and does not report the same stop twice.
    const std::string why = gVirtualScanStopReason;
    gVirtualScanStopReason.clear();
    resetScanControls();
    platform::showMessage("Information", why, platform::MessageIcon::Information);
  }
  if (gSpinnerD) gSpinnerD->value(gVirtualParams.distanceD);
  if (gSpinnerL) gSpinnerL->value(gVirtualParams.distanceL);
  if (gSpinnerF) gSpinnerF->value(gVirtualParams.fieldOfView);
  // Written only while scan rendering is on, so the last figures stay readable after a scan has
  // ended.
  if (gScannedOutput && gVirtualScanRenderingOn) showScannedSize(gScannedOutput, gModelExtent);
}

// After each frame of the scanner's view: its results are shown once the frame is done.
void refreshOutputsAfterFrame() { Fl::add_timeout(0.0, refreshOutputs); }

// The user data is the bool behind the box, a member of gVirtualParams.
void checkCb(Fl_Widget* w, void* data) {
  *static_cast<bool*>(data) = static_cast<Fl_Check_Button*>(w)->value() != 0;
  gVirtualFrameDrawn = 1;  // the next idle pass scans the phase again with the new switch
}

// Ticking is accepted only when a scan has been set up; unticking needs no check. Both flags are
// taken from the box after a possible refusal has unticked it, so a refused start leaves them at
// 0.
void startStopCb(Fl_Widget* w, void*) {
  auto* check = static_cast<Fl_Check_Button*>(w);
  if (check->value() && !virtualScanSetUp()) {
    check->value(0);
    platform::showMessage("Information", kVirtualScanNotSetUpText, platform::MessageIcon::Information);
  }
  gVirtualScanRunning = check->value() ? 1 : 0;
  // Triangulation follows the same switch: starting turns both on and stopping turns both off.
  gVirtualScanTriangulationOn = gVirtualScanRunning;
}

// A scan ended: "Start/Stop" unticked, so that ticking it is what starts the next one.
void resetScanControls() {
  // Unticking from code does not run startStopCb, so the running flags are left to the caller. The
  // cast gives null when no window has been built yet, and then nothing happens.
  if (auto* check = dynamic_cast<Fl_Check_Button*>(virtualScannerControl("Start/Stop"))) check->value(0);
}

// Stores the slider's whole step, 1 to 40, as the increment through the point data.
void renderCb(Fl_Widget* w, void*) {
  gVirtualParams.render = static_cast<int>(static_cast<Fl_Value_Slider*>(w)->value());
  // Same flag as in checkCb: without it the new increment would be stored with no new pass
  // requested here.
  gVirtualFrameDrawn = 1;
}

// Has its own callback because the delay is stored as a whole number, which spinnerCb could not
// write.
void delayCb(Fl_Widget* w, void*) { gVirtualParams.delay = static_cast<int>(static_cast<Fl_Spinner*>(w)->value()); }

void triangulationOnCb(Fl_Widget*, void*) {
  // Needs a rendered scan with at least three points, the fewest that can form a triangle; with
  // two points the button does nothing.
  if (!gVirtualScanRenderingOn || gScannedPointCount <= 2) return;
  // A new pass is requested only if triangulation could begin.
  if (beginScanTriangulation(gScannerViewWidth, gScannerViewHeight)) gVirtualFrameDrawn = 1;
}


void scanOffCb(Fl_Widget* w, void* data) { offScanningCb(w, data); }

// The box starts unticked in each new window, and closing sets the flag back to 0, so the two
// agree on reopening.
void meshFilterCb(Fl_Widget* w, void*) { gScanMeshFilterOn = static_cast<Fl_Check_Button*>(w)->value() ? 1 : 0; }

// Passes the item's full text on, leading spaces included, because selectVirtualPhaseModel
// compares whole strings.
void phaseModelCb(Fl_Widget* w, void*) {
  const std::string text = pickedText(w);
  if (text.empty()) {
    std::printf("NULL\n");
    return;
  }
  selectVirtualPhaseModel(text.c_str());
}

void viewpointCb(Fl_Widget* w, void*) {
  // Returns before the pick is looked at, so the set-up keeps its viewpoint while the
  // reconstructed surface is shown.
  if (gScanningOn) {
    platform::showMessage("Warning",
                          "Switch to other views only compatible with point cloud rendering but you are rendering "
                          "the reconstructed surface.",
                          platform::MessageIcon::Information);
    return;
  }
  const std::string text = pickedText(w);
  if (text.empty()) {
    std::printf("NULL\n");
    return;
  }
  selectVirtualViewpoint(text.c_str());
}

// Runs the command that belongs to the picked text. The strings here must match the items added in
// showVirtualScannerWindowCb exactly, including the leading space; otherwise a pick does nothing.
void phaseMenuCb(Fl_Widget* w, void*) {
  const std::string text = pickedText(w);
  if (text.empty()) return;
  struct Row {
    const char* item;
    void (*show)(Fl_Widget*, void*);
  };
  static const Row kRows[] = {{" Object Color Map", showColorMapCb},
                              {" Wrapped Object Phase", showVirtualWrappedObjectPhaseCb},
                              {" Wrapped Reference Phase", showVirtualWrappedReferencePhaseCb},
                              {" Unwrapped Object Phase", showVirtualUnwrappedObjectPhaseCb},
                              {" Unwrapped Reference Phase", showVirtualUnwrappedReferencePhaseCb},
                              {" Depth Map = (Obj - Ref)", showVirtualDepthMapCb}};
  // The item texts differ from each other, so at most one command runs for a pick.
  for (const Row& r : kRows)
    if (text == r.item) r.show(nullptr, nullptr);
  // Kept out of the table because saving has a condition: both the object and the reference phase
  // must exist. With either one empty, the pick is ignored.
  if (text == " Save Phases" && !gObjectPhase.empty() && !gReferencePhase.empty()) saveAllPhasesCb(nullptr, nullptr);
}

void exportCb(Fl_Widget*, void*) { exportScanPlyCb(nullptr, nullptr); }

}  // namespace

// Finds the row with exactly this text and copies its algorithm number, projection flag, pattern
// direction and device positions into the shared state. Null or unknown text returns false and
// changes nothing.
bool selectVirtualPhaseModel(const char* text) {
  struct Row {
    const char* item;
    int model, collimating, horizontal;
    float camera[3], projector[3];
  };
  // The aligned device sits at x = 0 and the other one 60 units to its side, both at z = 200. The
  // horizontal row reuses algorithm 1 but moves the projector along y instead, to (0, -60, 200).
  static const Row kRows[] = {
      {"   1 - Aligned Camera (Perspective)", 1, 0, 0, {0, 0, 200}, {-60, 0, 200}},
      {"   2 - Aligned Camera (Perspective)", 2, 0, 0, {0, 0, 200}, {-60, 0, 200}},
      {"   3 - Aligned Projector (Perspective)", 3, 0, 0, {-60, 0, 200}, {0, 0, 200}},
      {"   4 - Aligned Camera (Collimating)", 4, 1, 0, {0, 0, 200}, {-60, 0, 200}},
      {"   5 - Aligned Laser (Collimating)", 5, 1, 0, {-60, 0, 200}, {0, 0, 200}},
      {"   Horizontal Patterns - Aligned Camera (Perspective)", 1, 0, 1, {0, 0, 200}, {0, -60, 200}},
  };
  if (!text) return false;
  for (const Row& r : kRows) {
    if (std::strcmp(text, r.item) != 0) continue;
    gPhaseModel = r.model;
    gPhaseModelCollimating = r.collimating;
    VirtualScanSetup& s = gVirtualSetup;
    // Written for each row, so picking an ordinary row after the horizontal one turns horizontal
    // patterns off again.
    s.horizontalPatterns = r.horizontal;
    s.cameraX = r.camera[0], s.cameraY = r.camera[1], s.cameraZ = r.camera[2];
    s.projectorX = r.projector[0], s.projectorY = r.projector[1], s.projectorZ = r.projector[2];
    // The positions were just changed behind the sliders' backs, so the sliders must be brought
    // into line. The model offsets and the light keep their values.
    syncSliders();
    return true;
  }
  return false;
}

// Matches the text exactly and stores a viewpoint counted from 1: "Camera - 3" is found at index 2
// and gives 3. Null or unknown text returns false with the viewpoint unchanged.
bool selectVirtualViewpoint(const char* text) {
  static const char* kItems[] = {"Camera - 1", "Camera - 2", "Camera - 3", "Camera - 4"};
  if (!text) return false;
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(text, kItems[i]) == 0) {
      gVirtualSetup.viewpoint = i + 1;
      gVirtualScannerCamera = kItems[i];
      return true;
    }
  return false;
}

namespace {

// The pattern dialog's width, height and pitch; the settings of the last Apply when the
// dialog was never built.
PatternSettings patternDialogSettings() {
  // Starts from the applied settings and replaces each value whose spinner exists. The result can
  // therefore differ from what was generated, which is what setUpVirtualScanFromPatterns checks
  // for.
  PatternSettings settings = generatedPatternSettings();
  if (gPitchSpinner) settings.pitch = static_cast<int>(gPitchSpinner->value());
  if (gPatternWidthSpinner) settings.width = static_cast<int>(gPatternWidthSpinner->value());
  if (gPatternHeightSpinner) settings.height = static_cast<int>(gPatternHeightSpinner->value());
  return settings;
}

// Turns the generated patterns into slides and starts the set-up. Missing patterns or slides give
// a silent false, while a mismatch also shows a message. Both return before resetScene, so a
// refusal does not reset the scene.
bool setUpVirtualScanFromPatterns(const PatternSettings& dialog) {
  cv::Mat slides[4];
  if (!gPatternsGenerated || !virtualSlidesFromPatterns(slides)) return false;
  const PatternSettings& made = generatedPatternSettings();
  // For example, patterns applied with pitch 20 are refused once the dialog shows 24, since the
  // scan would be measured with a pitch the slides do not have. The slide size is compared too,
  // using the first slide.
  if (dialog.width != made.width || dialog.height != made.height || dialog.pitch != made.pitch ||
      slides[0].cols != dialog.width || slides[0].rows != dialog.height) {
    // The slides must have the size and pitch the scan is measured with.
    platform::showMessage("Error",
                          "The pattern width, height or pitch was changed after the patterns were generated. Press "
                          "\"Apply\" in the pattern dialog again, then create the scanning window.",
                          platform::MessageIcon::Error);
    return false;
  }
  // Uses up the generated patterns: a later call stops at the first check until the flag is set
  // again.
  gPatternsGenerated = 0;
  resetScene(true);
  return setUpVirtualScan(dialog.width, dialog.height, static_cast<float>(dialog.pitch), slides);
}

}  // namespace

// Step 2 of the guide menu: sets up the scan from the patterns, then enlarges the parameter window
// to hold the view. Without an open window or a successful set-up, the layout stays as it was.
void createVirtualScanningWindowCb(Fl_Widget*, void*) {
  if (!gVirtualScannerWindow) return;
  if (!setUpVirtualScanFromPatterns(patternDialogSettings())) return;
  const int W = gScannerViewWidth, H = gScannerViewHeight;
  // The set-up may have changed these parameters, so the spinners are written from them. This does
  // not run spinnerCb.
  if (gSpinnerP) gSpinnerP->value(gVirtualParams.pitch);
  if (gSpinnerW) gSpinnerW->value(gVirtualParams.planeWidth);
  if (gSpinnerH) gSpinnerH->value(gVirtualParams.planeHeight);
  if (gSpinnerDelay) gSpinnerDelay->value(1);
  setWindowTitleSuffix(" - Untitled.pts");
  showOriginalSize();
  Fl_Double_Window* win = gVirtualScannerWindow;
  // The width is the controls, the view and 20 pixels of margin: a 640 by 480 view gives 1260 by
  // 510. Below a view height of 440 the window stays at 470, so the lowest controls still fit. No
  // resizable widget is set, so the controls keep their places while the window grows.
  win->size(kControlsWidth + W + 20, H < 440 ? 470 : H + 30);
  // The frame is 10 pixels larger than the view in both directions, and the view starts 5 pixels
  // inside it, which leaves an even border.
  if (gViewFrame) gViewFrame->resize(kControlsWidth, 10, W + 10, H + 10);
  createVirtualScannerGlWindow(win, kControlsWidth + 5, 15);
  // Grown by the scanning view: moved back onto the screen where it reaches past an edge.
  platform::keepWindowOnScreen(win);
  win->redraw();
}

// Reads the model and refreshes the original size. On failure it shows the reader's message
// itself, so callers need not report the error again.
bool importVirtualScanModel(const std::string& path) {
  const ReadResult r = importVirtualScanModelFile(path);
  if (!r.ok) {
    platform::showMessage(refusalCaption(r.message), r.message, platform::MessageIcon::Error);
    return false;
  }
  showOriginalSize();
  return true;
}

void importVirtualScanModelCb(Fl_Widget*, void*) {
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::OpenSingle;
  request.title = "Open 3D Mesh File";
  request.filter = "All Supported Formats \t*.{ply,obj}\nStanford Polygon Format (*.ply)\t*.ply\nWavefront (*.obj)\t*.obj\n";
  const platform::FileChooserResult chosen = platform::showFileChooser(request);
  // Cancelling the chooser ends quietly and leaves the present model alone.
  if (!chosen.ok || chosen.files.empty()) return;
  importVirtualScanModel(chosen.files[0]);
}

// The model is changed first because showOriginalSize reads its box; in the other order the output
// would show the size before scaling.
void applyVirtualModelScaling(float factor, float degreesX, float degreesY, float degreesZ) {
  scaleAndRotateVirtualModel(factor, degreesX, degreesY, degreesZ);
  showOriginalSize();
}

// Opens a small window with one scaling factor and three angles. Nothing is applied until Apply is
// pressed, which passes all four values on together.
void showVirtualModelScalingCb(Fl_Widget*, void*) {
  auto* win = new Fl_Double_Window(230, 360, "Scaling");
  new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 300, "Scaling Parameters");
  // Static so that the Apply lambda can reach the spinners without a capture; FLTK callbacks are
  // plain function pointers.
  static Fl_Spinner* spinners[4];
  const char* labels[4] = {"Scaling Factor", "Rotate in X", "Rotate in Y", "Rotate in Z"};
  for (int i = 0; i < 4; ++i) {
    // One row every 50 pixels: the factor at y = 70 and the angles at 120, 170 and 220.
    auto* s = new Fl_Spinner(60, 70 + 50 * i, 110, 24, labels[i]);
    s->type(FL_FLOAT_INPUT);
    s->align(FL_ALIGN_TOP);
    s->step(0.1);
    if (i == 0) {
      // The lower limit lies just above zero, so the spinner does not offer a factor that would
      // flatten the model to a point.
      s->range(0.00001, 1000000);
      s->value(1);
      s->tooltip("Specify the scaling factor value.");
    } else {
      s->range(-360, 360);
      s->value(0);
      s->tooltip("Specify the angle in degrees.");
    }
    spinners[i] = s;
  }
  auto* apply = new Fl_Button(120, 320, 100, 30, "Apply");
  apply->callback([](Fl_Widget*, void*) {
    applyVirtualModelScaling(static_cast<float>(spinners[0]->value()), static_cast<float>(spinners[1]->value()),
                             static_cast<float>(spinners[2]->value()), static_cast<float>(spinners[3]->value()));
  });
  win->end();
  win->show();
}

// Builds the whole parameter window, stores the start values of several parameters, and connects
// the scan's listeners last. While a window is open, a further call does nothing.
void showVirtualScannerWindowCb(Fl_Widget*, void*) {
  if (gVirtualScannerWindow) return;
  // Centre of the screen's work area. On a 1920 by 1080 area starting at 0, 0 it is 960, 540,
  // which puts the 600 by 450 window at 660, 315.
  const int sx = Fl::x() + Fl::w() / 2, sy = Fl::y() + Fl::h() / 2;
  auto* win =
      new Fl_Double_Window(sx - kControlsWidth / 2, sy - 225, kControlsWidth, 450, "Real-time Virtual 3D Scanner");
  win->color(FL_LIGHT2);
  // Makes the title bar's close button run the full shutdown instead of merely hiding the window.
  win->callback(closeVirtualScannerCb);
  new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 180, 350, "");
  // Drops the pointers to an earlier window's sliders. Otherwise the new ones would be appended
  // after them and syncSliders would move the hidden ones.
  gSliders.clear();
  const char* kTips[] = {"Translate camera along X-axis.", "Translate camera along Y-axis.",
                         "Translate camera along Z-axis.", "Translate projector along X-axis.",
                         "Translate projector along Y-axis.", "Translate projector along Z-axis.",
                         "Translate imported model along X-axis.", "Translate imported model along Y-axis.",
                         "Translate imported model along Z-axis.", "Change the intensity of projector light."};
  const SliderRow rows[] = {
      {"Trans. Camera in X", 16, -400, 400, 1, 0, setupField(0), kTips[0], FL_GREEN},
      {"Trans. Camera in Y", 50, -400, 400, 1, 0, setupField(1), kTips[1], FL_GREEN},
      {"Trans. Camera in Z", 84, 0, 400, 1, 200, setupField(2), kTips[2], FL_GREEN},
      {"Trans. Projector in X", 118, -400, 400, 1, -60, setupField(3), kTips[3], FL_YELLOW},
      {"Trans. Projector in Y", 152, -400, 400, 1, 0, setupField(4), kTips[4], FL_YELLOW},
      {"Trans. Projector in Z", 186, 0, 400, 1, 200, setupField(5), kTips[5], FL_YELLOW},
      {"Trans. Model in X", 220, -20, 20, 0.1, 0, setupField(6), kTips[6], FL_RED},
      {"Trans. Model in Y", 254, -20, 20, 0.1, 0, setupField(7), kTips[7], FL_RED},
      {"Trans. Model in Z", 288, -5, 15, 0.1, 0, setupField(8), kTips[8], FL_RED},
      {"Light Intensity", 322, 0, 1, 0.1, 0.3, setupField(9), kTips[9], FL_BLACK},
  };
  // One slider every 34 pixels, its label under it: each shows its whole value.
  for (const SliderRow& r : rows) {
    auto* s = new Fl_Value_Slider(20, r.y, 160, 20, r.label);
    s->type(FL_HOR_NICE_SLIDER);
    s->labelsize(11);
    s->bounds(r.lo, r.hi);
    s->step(r.step);
    // Starts from the stored set-up, so the slider shows the position that is really in use.
    s->value(*r.target);
    s->color(fl_rgb_color(235, 235, 235));
    s->selection_color(r.knob);
    s->tooltip(r.tip);
    s->callback(sliderCb, r.target);
    gSliders.push_back(s);
  }
  new Fl_Box(FL_ENGRAVED_BOX, 200, 10, kControlsWidth - 210, 350, "");
  gViewFrame = nullptr;
  // The choices show their items at the window's small text size; each is wide enough
  // for the longest of its items.
  auto* steps = new Fl_Choice(210, 20, kControlsWidth - 230, 30);
  steps->textsize(kChoiceTextSize);
  addLiteralItem(steps, "Follow these steps for Real-time Virtual 3D Scanning", nullptr, nullptr, FL_MENU_INACTIVE);
  addLiteralItem(steps, " Step-1: Create 4-Step Sin Patterns", showPatternDialogCb);
  addLiteralItem(steps, " Step-2: Create Scanning Window", createVirtualScanningWindowCb);
  addLiteralItem(steps, " Step-3: Import 3D Model and Select Start/Stop Scanning", importVirtualScanModelCb);
  steps->value(0);  // the heading shows until a step is picked
  steps->tooltip(
      "Follow these step for performing Real-time Virtual 3D Scanning.\n\nNote: Virtual scanning will totally based "
      "on your graphics card quality. If you have nVidia card then please follow these steps to change the graphics "
      "card settings.\n1. Right click to desktop and press nVidia Control Pannel\n2. On the left side under 3D "
      "settings, press adjust image settings with preview\n3. Change settings to Use my preference emphasizing: "
      "Quality.\nDone.\n\nIf you have ATI card then do the same on the ATI control pannel.");
  auto* setupBox = new Fl_Box(FL_ENGRAVED_FRAME, 210, 52, 170, 223, "Setup Parameters (mm)");
  setupBox->labelsize(12);
  setupBox->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP);
  VirtualScanParameters& p = gVirtualParams;
  auto* residue = addSpinner({"Residue", 235, 90, 0, 1, 0.001, 0.1, &p.residue,
                              "It is a residues removal threshold value. If you see any discontinuities in the "
                              "scanned mesh/pointcloud then adjust this value, all those pixel that create problems "
                              "in unwrapping will be discarded. Most effective values are from 0.04 to 0.20. Try "
                              "with 0.04 and see the result."});
  residue->align(FL_ALIGN_TOP);
  // Built like the residue spinner: its start value of 0.01 is stored in the parameters as soon as
  // it is made.
  addSpinner({"Range", 310, 90, 0.000001, 1, 0.001, 0.01, &p.range,
              "Range threshold removes the background noise and it is very important parameter for scanning. Test "
              "with 0.001 value and see the result. (Higher the value higher the removal rate and vice versa.)"})
      ->align(FL_ALIGN_TOP);
  // P, W and H take their start value from the parameter they edit, so building them keeps the
  // present setting, unlike the spinners with a fixed start value.
  gSpinnerP = addSpinner({"P=", 235, 120, 0, 360, 0.1, p.pitch, &p.pitch,
                          "P (Pitch) the spatial period of the fringe pattern projected on the reference plane."});
  gSpinnerL = addSpinner({"L=", 310, 120, 0, 100000, 0.1, 200, nullptr,
                          "L is the working distance between the reference plane and the origins of camera and "
                          "projector."});
  gSpinnerD = addSpinner({"D=", 235, 150, 0, 100000, 0.1, 40, nullptr,
                          "D represents the distance between the entrance pupil of the camera and the exit pupil "
                          "of the projector."});
  gSpinnerF = addSpinner({"f=", 310, 150, 0, 100000, 0.1, 30, nullptr, "f is the focal length of the camera lens."});
  gSpinnerW = addSpinner({"W=", 235, 180, 0, 100000, 0.1, p.planeWidth, &p.planeWidth,
                          "W is the width of the reference plane in millimeters. (pixels into millimeters factor)"});
  gSpinnerH = addSpinner({"H=", 310, 180, 0, 100000, 0.1, p.planeHeight, &p.planeHeight,
                          "H is the height of the reference plane in millimeters. (pixels into millimeters "
                          "factor)"});
  new Fl_Box(FL_ENGRAVED_FRAME, 215, 205, 160, 65, "");
  static const char* kScaleTips[3] = {
      "This is the tolerance value of the scanned point cloud's X-coordinate. Sometime we need to adjust the "
      "scanned model in X-axis for the exact measurement. In order to do so, this value will be multiplied with "
      "the X coordinate of each vertex of the scanned point cloud. If you don't want to adjust the scanned point "
      "cloud in X-axis, just leave it to 1.",
      "This is the tolerance value of the scanned point cloud's Y-coordinate. Sometime we need to adjust the "
      "scanned model in Y-axis for the exact measurement. In order to do so, this value will be multiplied with "
      "the Y coordinate of each vertex of the scanned point cloud. If you don't want to adjust the scanned point "
      "cloud in Y-axis, just leave it to 1.",
      "This is the tolerance value of the scanned point cloud's Z-coordinate. Sometime we need to adjust the "
      "scanned model in Z-axis for the exact measurement. In order to do so, this value will be multiplied with "
      "the Z coordinate of each vertex of the scanned point cloud. If you don't want to adjust the scanned point "
      "cloud in Z-axis, just leave it to 1."};
  addSpinner({"X=", 235, 210, 0, 1000, 0.001, 1, &p.scaleX, kScaleTips[0]});
  addSpinner({"Y=", 310, 210, 0, 1000, 0.001, 1, &p.scaleY, kScaleTips[1]});
  addSpinner({"Z=", 235, 240, 0, 1000, 0.001, 1, &p.scaleZ, kScaleTips[2]});

  auto* model = new Fl_Choice(210, 285, kControlsWidth - 230, 25);
  model->textsize(kChoiceTextSize);
  addLiteralItem(model, "Phase-to-Coordinates Conv. Algorithms", nullptr, nullptr, FL_MENU_INACTIVE);
  const char* kModels[] = {"   1 - Aligned Camera (Perspective)", "   2 - Aligned Camera (Perspective)",
                           "   3 - Aligned Projector (Perspective)", "   4 - Aligned Camera (Collimating)",
                           "   5 - Aligned Laser (Collimating)",
                           "   Horizontal Patterns - Aligned Camera (Perspective)"};
  for (const char* item : kModels) addLiteralItem(model, item, phaseModelCb, nullptr, FL_MENU_RADIO);
  // The heading has index 0, so index 2 is algorithm 2. Setting the value does not run
  // phaseModelCb, so gPhaseModel is not changed here.
  model->value(2);
  // Marks the radio item, which value() alone does not do. The menu pointer is fetched after all
  // items are added, because adding may move the item array.
  const_cast<Fl_Menu_Item*>(model->menu())[2].set();
  model->tooltip("Phase-to-coordinate conversion algorithms based on perspective and collimating projections. Four "
                 "kinds of setups are defined, first one is when the camera is aligned with the axis of the object "
                 "and the projector is making some angle with the optical axis of the camera. second third and so "
                 "on.");
  // Beside the setup frame, one under the other.
  auto* unwrap = new Fl_Choice(385, 52, 198, 25);
  unwrap->textsize(kChoiceTextSize);
  addLiteralItem(unwrap, "Phase Unwrapping Algorithm", nullptr, nullptr, FL_MENU_INACTIVE);
  for (const char* item : {"Quality-G", "Flood-Fill", "MultiLevel", "Linear"})
    addLiteralItem(unwrap, item, unwrapMethodMenuCb);
  // Index 1 is "Quality-G", the first item after the heading.
  unwrap->value(1);
  unwrap->tooltip("Select any phase unwrapping algorithm. (Default is Quality-G.). Linear is less efficient than "
                  "Flood-Fill is less efficient than MultiLevel is less efficient than Quality-G.");
  auto* phases = new Fl_Choice(385, 82, 198, 25);
  phases->textsize(kChoiceTextSize);
  addLiteralItem(phases, "Display and Save Phases", nullptr, nullptr, FL_MENU_INACTIVE);
  for (const char* item : {" Object Color Map", " Wrapped Object Phase", " Wrapped Reference Phase",
                           " Unwrapped Object Phase", " Unwrapped Reference Phase", " Depth Map = (Obj - Ref)",
                           " Save Phases"})
    addLiteralItem(phases, item, phaseMenuCb);
  phases->value(0);
  phases->tooltip("Show or Save the wrapped and unwrapped phases.");
  auto* viewpoint = new Fl_Choice(385, 112, 198, 25);
  viewpoint->textsize(kChoiceTextSize);
  for (const char* item : {"Camera - 1", "Camera - 2", "Camera - 3", "Camera - 4"})
    addLiteralItem(viewpoint, item, viewpointCb);
  // This menu has no heading, so index 0 is already "Camera - 1".
  viewpoint->value(0);
  viewpoint->tooltip("Views of Virtual Scanner Setup from different angles.");
  // Built by hand because addSpinner would connect a callback that writes a float.
  gSpinnerDelay = new Fl_Spinner(240, 335, 50, 20, "Delay");
  gSpinnerDelay->labelsize(10);
  gSpinnerDelay->range(1, 10);
  gSpinnerDelay->step(1);
  gSpinnerDelay->value(1);
  gSpinnerDelay->callback(delayCb);
  gSpinnerDelay->tooltip("Specify the time delay in phase-shifting fringe patterns.");
  auto* scale = new Fl_Button(300, 335, 38, 20, "Scale");
  scale->labelsize(12);
  scale->callback(showVirtualModelScalingCb);
  scale->tooltip("Scale the imported 3D model.");
  auto* save = new Fl_Button(340, 335, 38, 20, "Save");
  save->labelsize(12);
  // Only raises a request flag; the images are not written inside this callback.
  save->callback([](Fl_Widget*, void*) { gVirtualSavePending = 1; });
  const std::string saveTip =
      "In order to save the real-time phase shifted images, just press this button and all images will be saved in "
      "the installation folder which is " +
      virtualCaptureFolder();
  // Copied because the text is a local string; tooltip() would keep just the pointer, which
  // dangles once this function returns.
  save->copy_tooltip(saveTip.c_str());
  gOriginalOutput = new Fl_Multiline_Output(280, 380, 55, 55, "Original");
  gOriginalOutput->labelsize(12);
  gOriginalOutput->align(FL_ALIGN_TOP);
  gOriginalOutput->textsize(10);
  gOriginalOutput->tooltip("W=Width, H=Height, D=Depth of the Original Imported Model.");
  gScannedOutput = new Fl_Multiline_Output(340, 380, 55, 55, "Scanned");
  gScannedOutput->labelsize(12);
  gScannedOutput->align(FL_ALIGN_TOP);
  gScannedOutput->textsize(10);
  gScannedOutput->tooltip("W=Width, H=Height, D=Depth, of the scanned point cloud.");
  // Both outputs start from gModelExtent. Later showOriginalSize rewrites the first after a
  // set-up, import or scaling, and refreshOutputs the second while rendering is on.
  showScannedSize(gOriginalOutput, gModelExtent);
  showScannedSize(gScannedOutput, gModelExtent);
  auto* render = new Fl_Value_Slider(10, 368, 100, 20, "Render");
  render->type(FL_HOR_NICE_SLIDER);
  render->labelsize(12);
  render->bounds(1, 40);
  render->step(1);
  render->value(1);
  render->callback(renderCb);
  render->tooltip("Adjust the value of rendering details. It is the increment value of the point data array. For "
                  "example, if the value is 5, it means 4 points are skipped for rendering, only the 5th point is "
                  "considered for the rendering on the screen.");
  auto* triOn = new Fl_Button(206, 366, 70, 32, "ON\nTriangulation");
  triOn->labelsize(10);
  triOn->callback(triangulationOnCb);
  triOn->tooltip("Press this button, if you want to render triangular mesh in real-time. By pressing this button, "
                 "scanned point cloud will be converted into triangular mesh and updated at every single frame. If "
                 "you are done, then press the ''OFF Scanning'' button.");
  auto* off = new Fl_Button(206, 404, 70, 32, "OFF\nScanning");
  off->labelsize(10);
  off->callback(scanOffCb);
  off->tooltip("By pressing this button, scanned point cloud will be converted into triangular mesh and real-time "
               "scanning will be stopped.");
  struct CheckRow {
    const char* label;
    int y, w;
    bool on;
    bool* target;
    const char* tip;
  };
  const CheckRow checks[] = {
      {"On-Off RP", 378, 88, true, &p.removeReference,
       "If it is checked, the points with Z=0 (Reference Plane) will be removed."},
      {"Barycenter", 394, 88, true, &p.barycenter,
       "If it is checked the centroid of the scanned point cloud will be computed."},
      {"Flat/Smooth", 410, 88, false, &p.smooth,
       "If it is checked, smooth (VBO based) rendering will be enabled (it will increase rendering speed), "
       "otherwise flat (Face Normal) rendering will be running."},
  };
  // resetScanControls finds this box by its label, so a new label must be changed there as well.
  auto* startStop = new Fl_Check_Button(115, 362, 88, 16, "Start/Stop");
  startStop->labelsize(11);
  startStop->callback(startStopCb);
  startStop->tooltip("Start or Stop the Real-time 3D Scanning.");
  for (const CheckRow& c : checks) {
    auto* b = new Fl_Check_Button(115, c.y, c.w, 16, c.label);
    b->labelsize(11);
    // The box and its parameter are given the same start value. The parameter is written directly
    // because value() does not run checkCb.
    b->value(c.on);
    *c.target = c.on;
    b->callback(checkCb, c.target);
    b->tooltip(c.tip);
  }
  auto* filter = new Fl_Check_Button(115, 426, 88, 16, "Mesh Filter");
  filter->labelsize(11);
  filter->callback(meshFilterCb);
  filter->tooltip("If it is checked, a fast mesh filter (can also be accessed from 'Menu->Rendering->Data "
                  "Reduction->Fast Mesh Filter' for post-processing) will be applied to the scanned mesh that will "
                  "remove the un-necessary triangles; it costs a little speed of real-time scanning for a cleaner "
                  "mesh.");
  auto* exportChoice = new Fl_Choice(410, 400, 170, 25, "Export");
  exportChoice->textsize(kChoiceTextSize);
  exportChoice->labelsize(12);
  exportChoice->align(FL_ALIGN_TOP);
  addLiteralItem(exportChoice, " - CCW Triangles (*.ply)", exportCb);
  exportChoice->tooltip("Export the scanned mesh in *.ply file format.");
  // Made with no size before end(), so it belongs to this window and is ready to be stretched once
  // the view exists.
  gViewFrame = new Fl_Box(FL_NO_BOX, kControlsWidth, 10, 0, 0, "");
  win->end();
  // Set after all controls exist and before the listener is connected, since refreshOutputs takes
  // this pointer as the sign that the window is open.
  gVirtualScannerWindow = win;
  gLastWindow = win;
  setVirtualScannerFrameListener(refreshOutputsAfterFrame);
  // Lets code outside this window untick "Start/Stop". It may stay connected after closing,
  // because the control is looked up through gLastWindow.
  scanningSession().resetVirtualScanControls = resetScanControls;
  win->show();
}

// Undoes what opening connected and ends the scan. The set-up is reset first so that the sliders
// can follow it. It also runs without an open window, hence the check before hiding.
void closeVirtualScannerCb(Fl_Widget*, void*) {
  resetVirtualSetup();
  syncSliders();
  // The listener goes before the timeouts: in the other order, a frame drawn in between could
  // queue another refresh.
  setVirtualScannerFrameListener(nullptr);
  Fl::remove_timeout(refreshOutputs);
  destroyVirtualScannerGlWindow();
  if (gVirtualScannerWindow) gVirtualScannerWindow->hide();
  gVirtualScannerWindow = nullptr;
  // The filter switch is already off when the point cloud is triangulated below.
  gScanMeshFilterOn = 0;
  triangulateScannedPointCloud();
  endVirtualScan();
}

// Looks through the direct children of the window built last, in the order they were made, and
// returns the first one with exactly this label. Menu items and the scaling window's controls are
// not searched.
Fl_Widget* virtualScannerControl(const char* label) {
  if (!gLastWindow || !label) return nullptr;
  for (int i = 0; i < gLastWindow->children(); ++i) {
    Fl_Widget* w = gLastWindow->child(i);
    // Widgets without a label are skipped, as comparing a null string would crash. With several
    // equal labels the earliest wins: an empty label finds the first engraved box.
    if (w->label() && std::strcmp(w->label(), label) == 0) return w;
  }
  return nullptr;
}
