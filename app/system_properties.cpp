// The "System Properties" window of Tools > Options.
#include "app/system_properties.h"
#include "app/menu_text.h"

#include "app/main_window.h"
#include "app/settings.h"
#include "core/app_state.h"
#include "core/geometry.h"
#include "core/mesh_model.h"
#include "core/winding.h"
#include "platform/platform.h"
#include "view/view_state.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Spinner.H>

#include <cstdio>

// Edits a set of global display and import settings through spinners and shows figures about the
// current mesh. Two tables, indexed like the enums of the header, drive the building of the
// widgets, and the spinner table also links each one to its setting. Apply copies the spinners
// into the settings and then fills the outputs, which stay empty until then; Reset writes the
// defaults to settings and spinners at once. The start-up size choice works apart from both,
// through callbacks of its own. The global pointers are null while the window is closed, and
// opening relies on that.
Fl_Double_Window* gSystemPropertiesWindow = nullptr;
Fl_Spinner* gSystemPropertiesSpinners[kSystemPropertiesSpinnerCount] = {};
Fl_Multiline_Output* gSystemPropertiesOutputs[kSystemPropertiesOutputCount] = {};
Fl_Choice* gStartupSizeChoice = nullptr;

namespace {

// Local to this file and distinct from the struct of the same name in app/spinner_rows.h; with
// both visible, an unqualified use would be ambiguous.
struct SpinnerRow {
  const char* label;
  int x, y;
  // Points at the live global: its value fills the spinner on opening, and Apply and Reset write
  // through it.
  float* setting;
  double min, max, step;
  // Affects input and display only; the setting behind an integer row is still a float.
  bool integer;
  // Used by Reset alone; a newly opened window starts from the current setting.
  float defaultValue;
  const char* tooltip;
};

// In the order of SystemPropertiesSpinner, which is also the order the widgets are built.
const SpinnerRow kSpinnerRows[kSystemPropertiesSpinnerCount] = {
    {"VertNormalLen", 20, 26, &gVertexNormalLength, 0.001, 100000, 0.1, false, kDefaultNormalLength,
     "Specify the length of vertex normals."},
    {"FaceNormalLen", 105, 26, &gFaceNormalLength, 0.001, 100000, 0.1, false, kDefaultNormalLength,
     "Specify the length of face normals."},
    {"Dots Size", 20, 65, &gDotSize, 0.001, 100000, 0.1, false, kDefaultDotSize, "Specify the dot size."},
    {"Points Size", 105, 65, &gPointSize, 0.001, 100000, 0.1, false, kDefaultPointSize, "Specify the point size."},
    {"Grid Size", 20, 104, &gGridSize, 0.01, 100000, 0.01, false, kDefaultGridSize, "Specify the grids size."},
    {"AnimationSpeed", 105, 104, &gAnimationSpeed, 0, 360, 0.1, false, kDefaultAnimationSpeed,
     "Specify the speed of scene animation."},
    {"Grid Length", 20, 143, &gGridLength, 0.001, 1000000, 0.1, false, kDefaultGridLength,
     "Specify the grids Length."},
    {"Axis Size", 105, 143, &gAxisSize, 0.001, 100000, 0.1, false, kDefaultAxisSize,
     "Specify the size of 3D XYZ axis."},
    {"Mesh Resolution", 20, 182, &gSettings.imageToMeshResolution, 1, 100000, 1, true, 20,
     "When you import a picture or 2D image, KELMAR construct a 2D mesh according to the image dimensions. "
     "Here specify the value of image to mesh resolution factor, means that how much dense mesh you want over "
     "the image. Lower the value, higher the mesh density and vice versa. For example: if the imported image "
     "dimensions are 512x512, then how many triangles should be generated in this dimension. 1 means that 2 "
     "triangles will be generated in 4 pixels. 10 means that 2 triangles will be generated in 10x10 pixels."},
};

struct OutputRow {
  const char* label;
  int x, y, w;
};

// In the order of SystemPropertiesOutput.
const OutputRow kOutputRows[kSystemPropertiesOutputCount] = {
    {"Original Faces", 460, 26, 80},       {"New Faces", 560, 26, 80},
    {"Original Vertices", 460, 55, 80},    {"New Vertices", 560, 55, 80},
    {"Surface Area", 460, 95, 80},         {"Model Volume", 560, 95, 80},
    {"Center Of Mass", 460, 125, 180},     {"Bounding Box Volume", 460, 165, 180},
    {"Model Dimensions", 460, 195, 180},   {"Model Minimum", 460, 235, 180},
    {"Model Maximum", 460, 265, 180},
};

// The four statistics frames: their y and the outputs that follow each.
struct StatisticsFrame {
  int y;
  int firstOutput, outputCount;
};
// The runs 0-3, 4-6, 7-8 and 9-10 cover the eleven output rows without gap or overlap. An output
// outside them would never be built, so a change to the output table has to be carried over here.
const StatisticsFrame kStatisticsFrames[] = {{10, 0, 4}, {80, 4, 3}, {150, 7, 2}, {220, 9, 2}};

// Paired by index with kStartupSizePresetCallbacks, and startupWindowSizePreset() selects by the
// same index, so "1024 x 768 - Default" has to stay at 10 unless those change too.
const char* const kStartupSizeLabels[kStartupSizePresetCount] = {
    "256 x 256", "320 x 240",   "352 x 288",            "300 x 300",  "400 x 400",  "512 x 512",  "640 x 360",
    "640 x 480", "800 x 600",   "832 x 608",            "1024 x 768 - Default",     "1152 x 864", "1280 x 720",
    "1280 x 800", "1280 x 1024", "1400 x 900",          "1600 x 900", "1680 x 1050", "1920 x 1080", "Maximum",
};

// Expects 0 to 255; the cast keeps the low eight bits, so 256 would come out as 0.
Fl_Color grey(int n) { return fl_rgb_color(static_cast<uchar>(n), static_cast<uchar>(n), static_cast<uchar>(n)); }

// The box joins the group that is current. Groups draw their children in the order they were
// added, so a frame has to be created before the widgets that lie on it.
void engravedFrame(int x, int y, int w, int h) {
  auto* box = new Fl_Box(FL_ENGRAVED_BOX, x, y, w, h, nullptr);
  box->color(grey(235));
  box->labelfont(FL_HELVETICA_BOLD);
  box->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
}

void buildSpinner(int index) {
  const SpinnerRow& row = kSpinnerRows[index];
  auto* s = new Fl_Spinner(row.x, row.y, 75, 20, row.label);
  s->align(FL_ALIGN_TOP);
  s->labelsize(10);
  s->textsize(10);
  s->type(row.integer ? FL_INT_INPUT : FL_FLOAT_INPUT);
  // Set after type(), which replaces the format. With "%.*f" the spinner takes the number of
  // decimals from its step: a step of 0.1 shows 0.26 as 0.3, while value() still returns 0.26.
  s->format(row.integer ? "%.0f" : "%.*f");
  s->range(row.min, row.max);
  s->step(row.step);
  s->value(*row.setting);
  s->tooltip(row.tooltip);
  gSystemPropertiesSpinners[index] = s;
}

void buildOutput(int index) {
  const OutputRow& row = kOutputRows[index];
  auto* o = new Fl_Multiline_Output(row.x, row.y, row.w, 16, row.label);
  o->align(FL_ALIGN_TOP);
  o->labelsize(10);
  o->textsize(10);
  gSystemPropertiesOutputs[index] = o;
}

// One-value formats leave b and c at 0, and snprintf ignores the surplus arguments. Every
// conversion in the format must take a double, which is why counts have their own function.
void setOutput(SystemPropertiesOutput index, const char* format, double a, double b = 0, double c = 0) {
  // Three floats at their widest take 44 characters each with sign, point and three decimals; with
  // the 8 characters of "X= Y= Z=" that makes 140, which fits.
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  if (gSystemPropertiesOutputs[index]) gSystemPropertiesOutputs[index]->value(text);
}

void setCountOutput(SystemPropertiesOutput index, int count) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", count);
  if (gSystemPropertiesOutputs[index]) gSystemPropertiesOutputs[index]->value(text);
}

}  // namespace

void showSystemPropertiesDialog(Fl_Widget*, void*) {
  if (gScanningOn) {
    platform::showMessage("Warning", kScanningWarning, platform::MessageIcon::Information);
    return;
  }
  // One window at a time: a second one would overwrite the global widget pointers while the first
  // is still open.
  if (gSystemPropertiesWindow) return;

  Fl_Group* previous = Fl_Group::current();
  // Without a current group the new window becomes a top-level one instead of a child of whatever
  // group was being filled; the previous group is restored after the build.
  Fl_Group::current(nullptr);
  auto* w = new Fl_Double_Window(670, 360, "System Properties");
  w->color(grey(240));
  w->resizable(w);
  // Replaces the toolkit's default of merely hiding the window, which would leave the global
  // pointer set and block every later opening.
  w->callback(closeSystemPropertiesCb);

  auto* reset = new Fl_Return_Button(330, 320, 100, 30, "Reset");
  reset->color(grey(235));
  reset->callback(resetSystemPropertiesCb);
  reset->tooltip("Reset to default settings.");
  auto* apply = new Fl_Button(220, 320, 100, 30, "Apply");
  apply->color(grey(230));
  apply->callback(applySystemPropertiesCb);
  apply->tooltip("Apply current settings.");

  engravedFrame(10, 10, 180, 340);
  for (int i = 0; i < kSystemPropertiesSpinnerCount; ++i) buildSpinner(i);

  // The group makes itself current, so the choice becomes its child; end() below hands control
  // back to the window for the statistics frames.
  auto* group = new Fl_Group(200, 10, 240, 300);
  group->box(FL_THIN_UP_FRAME);
  // The title above the choice, so the choice has the frame's width for its longest size.
  auto* choice = new Fl_Choice(215, 35, 150, 20, "Set Default StartUp Window Size");
  choice->align(FL_ALIGN_TOP_LEFT);
  choice->labelsize(10);
  choice->textsize(10);
  choice->tooltip(
      "If you want to make the default window size of KELMAR, then select one option. After that whenever you "
      "open KELMAR it will always open with the selected size. (There is no need to press Apply button, just "
      "select one option.)");
  for (int k = 0; k < kStartupSizePresetCount; ++k) {
    addLiteralItem(choice, kStartupSizeLabels[k], kStartupSizePresetCallbacks[k]);
  }
  // It shows the size the next start opens at: the stored preset, else what a start does
  // without one.
  choice->value(startupWindowSizePreset());
  gStartupSizeChoice = choice;
  group->end();

  // Each frame goes in before its own outputs, so that it is drawn beneath them.
  for (const StatisticsFrame& frame : kStatisticsFrames) {
    engravedFrame(450, frame.y, 200, 65);
    for (int i = 0; i < frame.outputCount; ++i) buildOutput(frame.firstOutput + i);
  }
  engravedFrame(450, 290, 200, 60);
  w->end();
  Fl_Group::current(previous);

  gSystemPropertiesWindow = w;
  // Centres the window in the work area, 335 and 180 being half of 670 x 360. With an area of 1920
  // x 1080 at the origin it lands at 625, 360.
  w->position(Fl::x() + Fl::w() / 2 - 335, Fl::y() + Fl::h() / 2 - 180);
  // Makes it an ordinary window, so the main window stays usable beside it. The toolkit does not
  // change this state on a shown window, hence the call before show().
  w->clear_modal_states();
  w->show();
}

// Stores the spinner values first and then takes a snapshot of the mesh figures; a mesh changed
// later shows up only after another Apply.
void applySystemPropertiesCb(Fl_Widget*, void*) {
  for (int i = 0; i < kSystemPropertiesSpinnerCount; ++i)
    if (gSystemPropertiesSpinners[i]) *kSpinnerRows[i].setting = static_cast<float>(gSystemPropertiesSpinners[i]->value());

  setCountOutput(kOutOriginalFaces, gOldTriangleCount);
  setCountOutput(kOutNewFaces, gTriangleCount);
  setCountOutput(kOutOriginalVertices, gOldVertexCount);
  setCountOutput(kOutNewVertices, gVertexCount);

  // The zeros are what the outputs show when no mesh is loaded, since the computation is then
  // skipped.
  float area = 0, volume = 0, centre[3] = {0, 0, 0};
  if (gVertices && gTriangles && gTriangleCount > 0) computeModelStatistics(&volume, &area, centre);
  setOutput(kOutSurfaceArea, "%.3f", area);
  setOutput(kOutModelVolume, "%.3f", volume);
  setOutput(kOutCenterOfMass, "X=%.3f Y=%.3f Z=%.3f", centre[0], centre[1], centre[2]);
  // The extent is |max| + |min| per axis, which equals max - min only for a box around the origin.
  setOutput(kOutBoundingBoxVolume, "%.3f",
            static_cast<double>(gModelExtent[0]) * gModelExtent[1] * gModelExtent[2]);
  setOutput(kOutModelDimensions, "W=%.3f H=%.3f D=%.3f", gModelExtent[0], gModelExtent[1], gModelExtent[2]);
  setOutput(kOutModelMinimum, "X=%.3f Y=%.3f Z=%.3f", gBoundingBoxMin[0], gBoundingBoxMin[1], gBoundingBoxMin[2]);
  setOutput(kOutModelMaximum, "X=%.3f Y=%.3f Z=%.3f", gBoundingBoxMax[0], gBoundingBoxMax[1], gBoundingBoxMax[2]);
}

// Takes effect without Apply, and leaves the start-up size and the statistics as they are.
void resetSystemPropertiesCb(Fl_Widget*, void*) {
  for (int i = 0; i < kSystemPropertiesSpinnerCount; ++i) {
    *kSpinnerRows[i].setting = kSpinnerRows[i].defaultValue;
    // The spinner has to follow the setting, or the next Apply would write the old number back.
    if (gSystemPropertiesSpinners[i]) gSystemPropertiesSpinners[i]->value(kSpinnerRows[i].defaultValue);
  }
}

void closeSystemPropertiesCb(Fl_Widget*, void*) {
  if (!gSystemPropertiesWindow) return;
  gSystemPropertiesWindow->hide();
  // Deletion is put off until the event loop is reached again, because this function can run as
  // the callback of the very window it removes. The child widgets go with the window.
  Fl::delete_widget(gSystemPropertiesWindow);
  gSystemPropertiesWindow = nullptr;
  // These widgets belong to the window, so their pointers are cleared with it; Apply, Reset and
  // the output helpers test for null before using them.
  for (auto*& s : gSystemPropertiesSpinners) s = nullptr;
  for (auto*& o : gSystemPropertiesOutputs) o = nullptr;
  gStartupSizeChoice = nullptr;
}
