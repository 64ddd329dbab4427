// The CNC simulation window and its dispatcher.
#include "app/cnc_window.h"
#include "app/graphs_dialog.h"

#include "cnc/cnc_state.h"
#include "cnc/normals_worker.h"
#include "cnc/offset_surface.h"
#include "cnc/tool_models.h"
#include "cnc/tool_path_file.h"
#include "core/app_state.h"
#include "editing/backup.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/messages.h"
#include "core/model_changes.h"
#include "core/services.h"
#include "view/presets.h"
#include "view/view_window.h"
#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Radio_Round_Button.H>
#include <FL/Fl_Spinner.H>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Builds the CNC simulation window and turns its controls into changes of the shared CNC state. A
// table ties each spinner to one float global, and most buttons share cncModuleCb, which tells
// them apart by label. For each event it handles view presets and the tool choice first, then
// copies the cutting parameters from the spinners, and then runs the simulation switch, resets and
// tool-path actions. The spinners are therefore the source of the parameters, and code that
// changes a parameter global must update its spinner too. Closing only hides the window; the next
// build deletes it.
Fl_Double_Window* gCncWindow = nullptr;

namespace {

// The window last built; hidden windows are kept so their widgets stay readable, and the
// next build replaces it.
Fl_Double_Window* gLastCncWindow = nullptr;

// The value pointer serves three ways: it gives the spinner its starting number, receives the
// number back when parameters are read, and stands in for the spinner before the window has been
// built.
struct SpinnerRow {
  const char* label;
  int x, y;
  float* value;
  const char* tooltip;
};
// The order of the first five and of the next five matches gToolPositionSpinners' CL rows.
const SpinnerRow kSpinners[] = {
    {"C1 Radius", 20, 30, &gCutterRadius, "Cutter Radius (mm)"},
    {"C1 Cut Depth", 20, 70, &gCutDepth, "Cutting Depth (mm)"},
    {"CL1-X", 20, 110, &gToolX, "Cutter Location in x-axis (mm)"},
    {"CL1-Y", 20, 150, &gToolY, "Cutter Location in y-axis (mm)"},
    {"CL1-Z", 20, 190, &gToolZ, "Cutter Location in z-axis (mm)"},
    {"C2 Radius", 105, 30, &gCutter2Radius, "Cutter Radius (mm)"},
    {"C2 Cut Depth", 105, 70, &gCut2Depth, "Cutting Depth (mm)"},
    {"CL2-X", 105, 110, &gTool2X, "Cutter Location in x-axis (mm)"},
    {"CL2-Y", 105, 150, &gTool2Y, "Cutter Location in y-axis (mm)"},
    {"CL2-Z", 105, 190, &gTool2Z, "Cutter Location in z-axis (mm)"},
    {"C Angle", 20, 230, &gToolAngle, "Cutter Tool Angle (deg)"},
    {"C Offset", 105, 230, &gToolOffset, "Offset between two cutters."},
    {"Feedrate", 20, 270, &gFeedRate, "Feed rate (mm/sec)"},
    {"Spindle Speed", 105, 270, &gSpindleSpeed, "Spindle speed (rev/sec)"},
    {"Model Dia", 20, 310, &gWorkpieceDiameter, "Work piece diameter (mm)"},
    {"Model length", 105, 310, &gWorkpieceLength, "Work piece length (mm)"},
};
constexpr int kSpinnerCount = sizeof(kSpinners) / sizeof(kSpinners[0]);
// Parallel to kSpinners: index i here is the widget of row i there, so one label lookup serves
// both arrays.
Fl_Spinner* gSpinners[kSpinnerCount] = {};
// The parameters every control reads from its spinner (the locations are read only when
// the simulation is switched on).
const char* const kParameterLabels[] = {"C1 Radius", "Feedrate",  "Spindle Speed", "C Angle", "Model length",
                                        "Model Dia", "C Offset",  "C2 Radius",     "C1 Cut Depth",
                                        "C2 Cut Depth"};

// Filled by control() in creation order and searched by cncControl. The pointers belong to the
// window last built, so the list is emptied before each new build.
std::vector<Fl_Widget*> gControls;

// Accepts a null label, since a widget may have none. The match is exact, including case and
// spaces.
bool is(const char* label, const char* name) { return label && std::strcmp(label, name) == 0; }
// The cast is unchecked: pass only widgets derived from Fl_Button, which holds for the labels that
// lead here.
bool checkedState(Fl_Widget* w) { return static_cast<Fl_Button*>(w)->value() != 0; }

int spinnerIndex(const char* label) {
  for (int i = 0; i < kSpinnerCount; ++i)
    if (is(label, kSpinners[i].label)) return i;
  return -1;
}
// Falls back to the global when the spinner does not exist, so callers get a usable number before
// the first build. An unknown label gives 0.
float spinnerValue(const char* label) {
  const int i = spinnerIndex(label);
  if (i < 0) return 0;
  return gSpinners[i] ? static_cast<float>(gSpinners[i]->value()) : *kSpinners[i].value;
}
void showInSpinner(const char* label, float value) {
  const int i = spinnerIndex(label);
  if (i >= 0 && gSpinners[i]) gSpinners[i]->value(value);
}
void showAllSpinners() {
  for (int i = 0; i < kSpinnerCount; ++i)
    if (gSpinners[i]) gSpinners[i]->value(*kSpinners[i].value);
}

bool modelPresent() { return gVertices && gTriangles && gVertexCount >= 3 && gTriangleCount >= 1; }

// ---- Tools -------------------------------------------------------------------------------

float cuttingHeight(float radius, float depth) { return gWorkpieceDiameter / 2 + radius - depth + 20; }

// Common part of both mill choices. The caller has already set gToolY and the ball or end flag;
// this clears the bit and two-tool modes. Zeroing gToolPathCount drops the recorded path, and
// switchSimulation then no longer starts from an imported one.
void millSettings() {
  gToolZ = 0;
  gShowMillModel = 1;
  gShowBitModel = 0;
  gTwoToolMode = gRotatedBitTool = gAlignedBitTool = 0;
  showInSpinner("CL1-Z", 0);
  gToolPathCount = 0;
}
void bitSettings(bool aligned) {
  // With a workpiece diameter of 100, radius 5 and depth 2, cuttingHeight gives 50 + 5 - 2 + 20 =
  // 73.
  gToolY = cuttingHeight(gCutterRadius, gCutDepth);
  gToolZ = -5;
  // Exactly one of the two bit flags ends up set, and the mill and two-tool flags are cleared
  // below, so the tool modes stay exclusive.
  gAlignedBitTool = aligned;
  gRotatedBitTool = !aligned;
  gBallMillTool = gEndMillTool = gTwoToolMode = 0;
  gShowBitModel = 1;
  gShowMillModel = 0;
  gToolPathCount = 0;
  showInSpinner("CL1-Z", -5);
}
void twoToolSettings(bool ballMill) {
  // In this mode the mill's shape is kept in gTwoToolBallMill, while gBallMillTool and
  // gEndMillTool are cleared because they stand for a single mill.
  gTwoToolBallMill = ballMill;
  // The bit is the first tool and takes its height from the C1 values; the mill is the second and
  // uses the C2 values. The CL1 and CL2 spinners are updated to match.
  gBitY = cuttingHeight(gCutterRadius, gCutDepth);
  gBitZ = -5;
  gTool2Y = cuttingHeight(gCutter2Radius, gCut2Depth);
  gShowBitModel = gShowMillModel = 1;
  gTwoToolMode = 1;
  gBallMillTool = gEndMillTool = gAlignedBitTool = gRotatedBitTool = 0;
  gTool2Z = 0;
  gToolPathCount = 0;
  showInSpinner("CL1-Y", gBitY);
  showInSpinner("CL1-Z", gBitZ);
  showInSpinner("CL2-Y", gTool2Y);
  showInSpinner("CL2-Z", gTool2Z);
}

// True when the label was a tool choice.
bool chooseTool(Fl_Widget* w, const char* label) {
  if (is(label, "Load Tools")) {
    if (checkedState(w)) {
      // The models are loaded on the first tick only; later ticks just switch gToolsLoaded back
      // on.
      if (gToolModelsUnread) {
        loadToolModels();
        gToolModelsUnread = 0;
      }
      gToolsLoaded = 1;
    } else {
      gToolsLoaded = 0;
    }
    // Loading is not a tool choice, so the position spinners and the default view rotation stay
    // untouched.
    return false;
  }
  if (is(label, "Ball Mill") || is(label, "End Mill")) {
    const bool ball = is(label, "Ball Mill");
    if (!ball) gCutDepth = spinnerValue("C1 Cut Depth");
    gToolY = cuttingHeight(gCutterRadius, gCutDepth);
    gBallMillTool = ball;
    gEndMillTool = !ball;
    millSettings();
  } else if (is(label, "Aligned Bit") || is(label, "Rotated Bit")) {
    bitSettings(is(label, "Aligned Bit"));
  } else if (is(label, "2-Tools - End Mill") || is(label, "2-Tools - Ball Mill")) {
    twoToolSettings(is(label, "2-Tools - Ball Mill"));
    keepViewRotationAsDefault();
    // Returns early because twoToolSettings has already put gBitY into CL1-Y; the shared ending
    // below would overwrite it with gToolY.
    return true;
  } else {
    return false;
  }
  // The simulation starts from the spinner's height: show where the choice put the tool.
  showInSpinner("CL1-Y", gToolY);
  keepViewRotationAsDefault();
  return true;
}

// ---- Simulation, resets, tool path ---------------------------------------------------------

void switchSimulation(bool on) {
  if (on) {
    // The locations are read here and not on every event, so numbers typed into the CL1 spinners
    // take effect when the simulation starts.
    gToolY = spinnerValue("CL1-Y");
    gBitX = spinnerValue("CL1-X");
    gToolZ = spinnerValue("CL1-Z");
    gSimulationOn = 1;
    gToolApproaching = 1;
    // An imported path with records overrides the typed X and Z with those of its first record.
    // The second tool is placed behind by the offset: a first X of 12 and an offset of 4 put it at
    // 8.
    if (gToolPathImported && gToolPath && gToolPathCount > 0) {
      gBitX = gToolPath[0].tool1X;
      gTool2X = gBitX - gToolOffset;
      gBitZ = gToolPath[0].tool1Z;
    }
    // Has to follow the imported-path step, so that gToolX and gBitX start from the same place.
    gToolX = gBitX;
    logCncMessage("   Simulation has been turned on.");
  } else {
    gSimulationOn = 0;
    // Writes the place where the tool stopped into the spinners. Switching on reads them again, so
    // without this the next run would start from the old typed location.
    showInSpinner("CL1-X", gToolX);
    showInSpinner("CL1-Y", gToolY);
    showInSpinner("CL1-Z", gToolZ);
    gToolX = spinnerValue("CL1-X");
    gToolY = spinnerValue("CL1-Y");
    gToolZ = spinnerValue("CL1-Z");
    logCncMessage("   Simulation has been stopped.");
  }
  requestViewRedraw();
}

void resetParameters() {
  const float r2 = gCutter2Radius, d2 = gCut2Depth;
  gCutterRadius = 5, gCutDepth = 2, gFeedRate = 1, gSpindleSpeed = 0.5f, gToolAngle = -30;
  gToolX = -10;
  gToolY = gWorkpieceDiameter / 2 + 5 - 2;
  if (gShowBitModel) gToolZ = -5;
  if (gShowMillModel) gToolZ = 0;
  gToolPathCount = 0;
  gBitX = -10;
  gBitY = cuttingHeight(gCutterRadius, gCutDepth);
  gBitZ = -5;
  // The second tool keeps its offset from the first: with an offset of 4 it returns to X = -14.
  gTool2X = -10 - gToolOffset;
  gTool2Y = cuttingHeight(r2, d2);
  gTool2Z = 0;
  gCutter2Radius = 5;
  gCut2Depth = 2;
  // Must come after the assignments above. cncModuleCb copies the parameter spinners on each
  // event, so spinners left with old numbers would undo the reset at the next click.
  showAllSpinners();
  requestViewRedraw();
  logCncMessage("   All cutting parameters have been reseted.");
}

void resetModel() {
  // The revert shows the warning when there is no backup.
  const bool hadBackup = backupAvailable();
  revertToBackupCb(nullptr, nullptr);
  // Without a backup, or while scanning, the CNC state is left as it is and no success message is
  // logged.
  if (!hadBackup || gScanningOn) return;
  setToolbarSwitch(kSwitchSmooth, 0);
  // The offset surface follows the restored shape.
  if (gOffsetSurface && gOffsetThickness > 0) {
    computeOffsetSurface();
    markModelChanged(kChangedOffsetSurface);
  }
  stopNormalsWorker();
  gToolPathCount = 0;
  logCncMessage("   The data has been restored.");
}

void generateToolPath(Fl_Widget* w) {
  // Vertex normals are required up front; without them the request is ignored.
  if (!gVertexNormals || gVertexCount < 1) return;
  if (!checkedState(w)) {
    gGenerateToolPath = 0;
    logCncMessage("   Tool path generation is disabled.");
    return;
  }
  if (!generateOffsetSurfaceCb()) {
    // When no offset surface could be made, the box is unticked so that it does not show recording
    // as active.
    static_cast<Fl_Button*>(w)->value(0);
    return;
  }
  if (!allocateToolPathRecords(kToolPathRecordCapacity)) {
    // The simulation still runs; only the recording is left out.
    gGenerateToolPath = 0;
    static_cast<Fl_Button*>(w)->value(0);
    platform::showMessage("Error",
                          "Your computer memory is not enough for G-codes. The offset surface has been generated, "
                          "but the tool path will not be recorded.",
                          platform::MessageIcon::Error);
    return;
  }
  // Reached only after both the surface and the record storage are ready. Clearing the imported
  // flag makes a recorded path and an imported one exclusive, and "Run Gc" then has no effect
  // until another import.
  gToolPathImported = 0;
  gGenerateToolPath = 1;
  logCncMessage("   Tool path generation is Enabled.");
}

// ---- Building ------------------------------------------------------------------------------

Fl_Box* frameBox(int x, int y, int w, int h, Fl_Color color) {
  Fl_Box* b = new Fl_Box(FL_ENGRAVED_BOX, x, y, w, h, nullptr);
  b->color(color);
  b->labelfont(FL_HELVETICA_BOLD);
  b->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  return b;
}

// Creates a control and registers it for cncControl. FLTK keeps the label and tooltip pointers
// without copying the text, so both must outlive the widget; string literals do. The label is also
// the key cncModuleCb dispatches on, so a changed label needs the same change there.
template <class Button>
Button* control(int x, int y, int w, int h, const char* label, const char* tooltip, Fl_Callback* cb = cncModuleCb) {
  Button* b = new Button(x, y, w, h, label);
  b->labelsize(12);
  b->tooltip(tooltip);
  b->callback(cb);
  gControls.push_back(b);
  return b;
}

Fl_Check_Button* checkButton(int x, int y, int w, int h, const char* label, const char* tooltip) {
  Fl_Check_Button* b = control<Fl_Check_Button>(x, y, w, h, label, tooltip);
  b->down_box(FL_DOWN_BOX);
  b->value(0);
  return b;
}

Fl_Button* smallButton(int x, int y, const char* label, const char* tooltip, Fl_Callback* cb = cncModuleCb) {
  Fl_Button* b = control<Fl_Button>(x, y, 13, 13, label, tooltip, cb);
  b->color(FL_DARK3);
  b->align(FL_ALIGN_RIGHT);
  return b;
}

// An Fl_Group becomes the current parent when constructed, so widgets created next land in it
// until the caller calls end(). Radio buttons exclude each other within one parent, which is why
// tools and views need separate groups: picking a view must not clear the tool.
Fl_Group* toolGroup(int x, int y, int w, int h, const char* label) {
  Fl_Group* g = new Fl_Group(x, y, w, h, label);
  g->box(FL_THIN_UP_FRAME);
  g->labelsize(12);
  g->align(FL_ALIGN_TOP_LEFT);
  return g;
}

// Expects the window to be the current FLTK group, as it is right after its construction.
// Coordinates count from the window's corner, also for widgets inside a group.
void buildWindow(Fl_Double_Window* win) {
  Fl_Button* apply = control<Fl_Button>(220, 320, 100, 30, "Apply", "Apply current settings.");
  apply->color(fl_rgb_color(230, 230, 230));
  // Siblings are drawn in creation order, so each frame has to be created before the controls that
  // lie on it.
  frameBox(10, 10, 180, 340, fl_rgb_color(235, 235, 235));
  for (int i = 0; i < kSpinnerCount; ++i) {
    const SpinnerRow& row = kSpinners[i];
    Fl_Spinner* s = new Fl_Spinner(row.x, row.y, 75, 24, row.label);
    s->type(FL_FLOAT_INPUT);
    s->range(-1000000.0, 1000000.0);
    s->step(0.001);
    s->format("%.*f");
    s->align(FL_ALIGN_TOP);
    s->labelsize(11);
    s->textsize(11);
    s->tooltip(row.tooltip);
    s->value(*row.value);
    // Editing a spinner triggers nothing. Its number reaches the CNC state when another control
    // fires, which is what "Apply" is for.
    s->when(FL_WHEN_NEVER);
    gSpinners[i] = s;
  }
  const char* const positionLabels[6] = {"CL1-X", "CL1-Y", "CL1-Z", "CL2-X", "CL2-Y", "CL2-Z"};
  // Fixes the slots as 0 to 2 for CL1 X, Y, Z and 3 to 5 for CL2. The lookup result is used
  // unchecked, so these labels must exist in kSpinners.
  for (int i = 0; i < 6; ++i) gToolPositionSpinners[i] = gSpinners[spinnerIndex(positionLabels[i])];

  frameBox(200, 10, 240, 300, fl_rgb_color(235, 235, 235));
  Fl_Group* tools = toolGroup(210, 30, 130, 160, "Tools");
  checkButton(210, 40, 90, 20, "Load Tools", "Load cutting tools.");
  struct RadioRow {
    const char* label;
    int y, w;
    const char* tooltip;
  };
  static const RadioRow kToolRows[] = {
      {"Ball Mill", 60, 70, "Select a Ball Mill"},
      {"End Mill", 80, 70, "Select a End Mill"},
      {"Aligned Bit", 100, 90, "Select a Bit Tool"},
      {"Rotated Bit", 120, 90, "Select a Rotatable Bit Tool"},
      {"2-Tools - End Mill", 140, 130,
       "Click to select multi-tools, Aligned Horizontal Bit with Vertical End Mill."},
      {"2-Tools - Ball Mill", 160, 130,
       "Click to select multi-tools, Aligned Horizontal Bit with Vertical Ball Mill."}};
  for (const RadioRow& r : kToolRows) control<Fl_Radio_Round_Button>(210, r.y, r.w, 20, r.label, r.tooltip);
  tools->end();

  Fl_Group* views = toolGroup(350, 30, 80, 160, "Views");
  static const char* const kViewLabels[7][2] = {{"Top", "Top View"},     {"Bottom", "Bottom View"},
                                                {"Front", "Front View"}, {"Back", "Back View"},
                                                {"Right", "Right View"}, {"Left", "Left View"},
                                                {"Default", "Default View"}};
  // The label is also the preset name handed to showViewPresetNamed. Rows are 20 pixels apart,
  // from y = 40 for "Top" to y = 160 for "Default".
  for (int k = 0; k < 7; ++k)
    control<Fl_Radio_Round_Button>(350, 40 + 20 * k, 70, 20, kViewLabels[k][0], kViewLabels[k][1]);
  views->end();

  for (int k = 0; k < 5; ++k)
    frameBox(450, 10 + 70 * k, 200, 60, k == 4 ? fl_rgb_color(240, 235, 235) : fl_rgb_color(235, 235, 235));
  checkButton(460, 12, 185, 18, "Generate Tool Path",
              "Click to generate offset surfaces. After that if it is checked, it means tools will follow the offset "
              "surface profile of the model. We can export the generated G-code after completion of one round. If it "
              "is unchecked it means, normal cutting simulation mode is on.");
  checkButton(460, 30, 185, 20, "Surfaces - On/Off", "On/Off offset surfaces.");
  // This button and the other three given their own callback bypass cncModuleCb, so clicking them
  // does not copy the spinner parameters.
  smallButton(462, 52, "Exp Gc",
              "Click to export G-code. After using 'Generate Tool Path' button in which we generate the tool path for "
              "G-code. We can export that generated G-code by clicking on it.",
              exportToolPathCb);
  smallButton(527, 52, "Imp Gc",
              "Click to import G-code. After exporting of generated G-code. Now if we want to run that G-code and "
              "make a test case, then by clicking here, we can import that generated G-code file.",
              importToolPathCb);
  checkButton(585, 50, 65, 20, "Run Gc",
              "Run simulation using the imported file of generated G-code. If it will be checked, it means we are "
              "using the G-code tool path for simulation. But If it is unchecked, then it means normal cutting "
              "simulation mode is on.");
  smallButton(462, 90, "Show X vs Y Graph - Back View", "Save the data for X-vs-Y Graph.", showGraphsModuleDialog);
  smallButton(462, 110, "Save Graphs", "Show cross-section as a graph.", showGraphsModuleDialog);
  checkButton(460, 160, 185, 20, "Smooth/Flat Rendering",
              "In order to visualize the smooth cutting surface, press the button.");
  Fl_Check_Button* threads = checkButton(
      460, 180, 185, 20, "Enable Multi-threading",
      "In order to visualize the smooth cutting surface, we have to recompute vertices normals after each frame, it "
      "is really hard to recompute using single thread. But now we can recompute vertices normals during real-time "
      "cutting simulation by enabling Multi-threads.");
  threads->labelcolor(FL_DARK3);
  threads->deactivate();
  smallButton(462, 230, "Reset Model", "Reset Model to its Original state.");
  smallButton(462, 250, "Reset Parameters", "Reset Cutting Simulation Parameters.");
  checkButton(460, 300, 185, 20, "Stop After 1 Finish Round",
              "If it is checked the simulation will be stopped after 1 finish round.");
  checkButton(460, 320, 150, 20, "Simulation - ON/OFF",
              "If it is checked the Simulation will be turned ON otherwise OFF.");
  // Closes the window as current group, so that widgets created later elsewhere do not become its
  // children.
  win->end();
}

}  // namespace

Fl_Spinner* cncSpinner(const char* label) {
  const int i = spinnerIndex(label);
  return i >= 0 ? gSpinners[i] : nullptr;
}

Fl_Widget* cncControl(const char* label) {
  for (Fl_Widget* w : gControls)
    if (is(w->label(), label)) return w;
  return nullptr;
}

void showCncSimulationDialog() {
  if (gCncWindow) return;
  if (refuseWhileScanning()) return;
  // The hidden window is deleted only now, because its spinners stay readable after closing.
  // buildWindow then overwrites the old spinner pointers within this same call.
  if (gLastCncWindow) {
    // Fl::delete_widget defers the deletion past any callback still running in it.
    Fl::delete_widget(gLastCncWindow);
    gLastCncWindow = nullptr;
  }
  gControls.clear();
  Fl_Double_Window* win = new Fl_Double_Window(670, 360, "CNC Cutting Simulation Module");
  win->color(fl_rgb_color(240, 240, 240));
  win->callback(closeCncSimulationDialogCb);
  buildWindow(win);
  win->resizable(win);
  int ax = 0, ay = 0, aw = 0, ah = 0;
  Fl::screen_work_area(ax, ay, aw, ah);
  // Centres the window in the work area; 335 and 180 are half of 670 x 360. A 1920 x 1040 area at
  // the origin gives 625, 340.
  win->position(ax + aw / 2 - 335, ay + ah / 2 - 180);
  // Has to be set before show(). The window then stays above the main window without blocking it.
  win->set_non_modal();
  gCncWindow = gLastCncWindow = win;
  win->show();
}

void showCncSimulationDialogCb(Fl_Widget*, void*) { showCncSimulationDialog(); }

void closeCncSimulationDialogCb(Fl_Widget*, void*) {
  if (!gCncWindow) return;
  // Recording, simulation and tool display end with the window, which matches the unticked boxes
  // of the next build. gToolModelsUnread is kept, so models already loaded are not loaded again.
  gGenerateToolPath = gSimulationOn = gToolsLoaded = 0;
  gCncWindow->hide();
  gCncWindow = nullptr;
  requestViewRedraw();
}

void cncModuleCb(Fl_Widget* w, void*) {
  if (!w) return;
  const char* label = w->label();
  // Without a triangle model no control has an effect here, not even a view preset; the user gets
  // the message instead.
  if (!modelPresent()) {
    platform::showMessage("Error", "Why don't you import a triangular model first?", platform::MessageIcon::Error);
    return;
  }
  if (showViewPresetNamed(label ? label : "")) requestViewRedraw();
  chooseTool(w, label);
  if (is(label, "Smooth/Flat Rendering")) setToolbarSwitch(kSwitchSmooth, checkedState(w));
  // Runs for every control that gets this far, not just "Apply", and before the actions below so
  // that they work with the current numbers. The tool locations are left out: the simulation moves
  // the tools, and copying the spinners would throw them back. Each label must exist in kSpinners,
  // as the index is not checked.
  for (const char* p : kParameterLabels) *kSpinners[spinnerIndex(p)].value = spinnerValue(p);
  if (is(label, "Simulation - ON/OFF")) switchSimulation(checkedState(w));
  if (is(label, "Stop After 1 Finish Round")) {
    gStopAfterOneRound = checkedState(w);
    if (gStopAfterOneRound) logCncMessage("   The cutting tool will be stopped after one round.");
  }
  if (is(label, "Reset Parameters")) resetParameters();
  if (is(label, "Reset Model")) resetModel();
  if (is(label, "Generate Tool Path")) generateToolPath(w);
  if (is(label, "Surfaces - On/Off")) {
    gShowOffsetSurface = checkedState(w);
    requestViewRedraw();
  }
  // The flag is inverted: ticked sets gSimulateMode to 0 for following the imported path, unticked
  // sets it to 1 for normal cutting. Without an imported path it stays unchanged.
  if (is(label, "Run Gc") && gToolPathImported) gSimulateMode = checkedState(w) ? 0 : 1;
}
