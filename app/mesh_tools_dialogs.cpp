// The mesh tools' dialogs: built from rows, centred on the screen's work area; Apply reads
// the widgets at the moment it is pressed and runs the worker in the busy bracket.
#include "app/mesh_tools_dialogs.h"

#include "app/spinner_rows.h"
#include "core/app_state.h"
#include "core/console.h"
#include "core/prompts.h"
#include "reconstruction/mesh_decimation.h"
#include "reconstruction/mesh_tool_frame.h"
#include "view/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Spinner.H>

#include <cstring>
#include <exception>

// Builds the Mesh Decimation window and turns its controls into a decimateMesh call.
// showDecimationDialog opens the shared frame, has the spinner pointers filled from a row table,
// adds the method choice and the Apply button, and hands the window to showToolDialog, which
// stores it in the global that blocks a second one. Picking a method sets one of three flags and
// greys out the spinners that method does not use. Apply reads flags and spinners together, so
// nothing is computed until it is pressed.
Fl_Double_Window* gDecimationDialog = nullptr;
Fl_Spinner* gDecimationReductionSpinner = nullptr;
Fl_Spinner* gDecimationFeatureAngleSpinner = nullptr;
Fl_Spinner* gDecimationXDivisionSpinner = nullptr;
Fl_Spinner* gDecimationYDivisionSpinner = nullptr;
Fl_Spinner* gDecimationZDivisionSpinner = nullptr;
Fl_Choice* gDecimationMethodChoice = nullptr;

// Apply tests each flag by itself, so two of them at 1 would decimate the mesh twice in one press.
// selectDecimationMethodCb therefore clears all three before it sets one.
int gDecimateProSelected = 0;
int gQuadricClusteringSelected = 0;
int gQuadricDecimationSelected = 1;

// The labels double as keys: selectDecimationMethodCb compares them with kDecimationMethods by
// text, so a label changed here alone would leave its item selecting nothing. The row with the
// null label ends the menu for FLTK.
Fl_Menu_Item gDecimationMethodMenu[] = {
    {"Select Mesh Decimation Method", 0, nullptr, nullptr, 0, FL_NORMAL_LABEL, 0, 12, 0},
    {"Pro Decimation", 0, nullptr, nullptr, FL_MENU_RADIO, FL_NORMAL_LABEL, 0, 12, 0},
    {"Quadric Clustering", 0, nullptr, nullptr, FL_MENU_RADIO, FL_NORMAL_LABEL, 0, 12, 0},
    {"Quadric Decimation", 0, nullptr, nullptr, FL_MENU_RADIO | FL_MENU_VALUE, FL_NORMAL_LABEL, 0, 12, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0}};

namespace {
constexpr int kDialogH = 360;
}  // namespace

// The new window becomes FLTK's current group, so widgets created before showToolDialog land in it
// without an explicit add. The frame leaves 10 pixels on each side: a window 260 wide gets a frame
// of 240.
Fl_Double_Window* beginToolDialog(const char* title, int width) {
  auto* w = new Fl_Double_Window(width, kDialogH, title);
  w->color(fl_rgb_color(240, 240, 240));
  auto* frame = new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, width - 20, 300, "");
  frame->labelfont(FL_BOLD);
  frame->color(fl_rgb_color(235, 235, 235));
  return w;
}

Fl_Button* addApplyButton(int x, Fl_Callback* apply, const char* tooltip) {
  auto* button = new Fl_Button(x, 320, 100, 30, "Apply");
  button->color(fl_rgb_color(230, 230, 230));
  button->callback(apply);
  if (tooltip) button->tooltip(tooltip);
  return button;
}

void showToolDialog(Fl_Double_Window* w, Fl_Double_Window*& global, Fl_Callback* close) {
  // Ends the group first, so that widgets created later do not become children of this window.
  w->end();
  w->resizable(w);
  w->callback(close);
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh);
  // Half the work area minus half the window, counted from the area's own origin: on a 1920 x 1040
  // area at 0, 0 a window 260 wide goes to x 960 - 130 = 830 and y 520 - 180 = 340.
  w->position(sx + sw / 2 - w->w() / 2, sy + sh / 2 - kDialogH / 2);
  w->set_non_modal();
  global = w;
  w->show();
}

namespace {

const SpinnerRow kDecimationSpinners[] = {
    {&gDecimationReductionSpinner, "Reduction %age", 20, 30, 110, 24, 0, 100, 0.1, 70, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr,
     "Specify the reduction percentage. For example: 70% reduction means if there was 100 triangles, now there "
     "will be 30."},
    {&gDecimationFeatureAngleSpinner, "Feature Angle", 20, 70, 110, 24, 0, 180, 0.1, 45, SpinnerInput::Decimal, 12,
     FL_ALIGN_TOP, nullptr, "Specify the mesh feature angle."},
    {&gDecimationXDivisionSpinner, "X - Division", 20, 110, 110, 24, 0, 100, 1, 95, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "Specify the number of division along X-axis."},
    {&gDecimationYDivisionSpinner, "Y - Division", 20, 150, 110, 24, 0, 100, 1, 95, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "Specify the number of division along Y-axis."},
    {&gDecimationZDivisionSpinner, "Z - Division", 20, 190, 110, 24, 0, 100, 1, 95, SpinnerInput::Integer, 12,
     FL_ALIGN_TOP, nullptr, "RSpecify the number of division along Z-axis."},
};

// Which spinners a method uses: reduction, feature angle, the three divisions.
struct DecimationMethodRow {
  const char* label;
  int* flag;
  bool reduction, featureAngle, divisions;
};
// showDecimationDialog takes the starting row by its index 2, so a change of order here also
// changes which spinners a new dialog enables.
const DecimationMethodRow kDecimationMethods[] = {
    {"Pro Decimation", &gDecimateProSelected, true, true, false},
    {"Quadric Clustering", &gQuadricClusteringSelected, false, false, true},
    {"Quadric Decimation", &gQuadricDecimationSelected, true, false, false},
};

void setActive(Fl_Spinner* s, bool on) {
  if (!s) return;
  if (on) s->activate();
  else s->deactivate();
}

void showDecimationMethod(const DecimationMethodRow& row) {
  setActive(gDecimationReductionSpinner, row.reduction);
  setActive(gDecimationFeatureAngleSpinner, row.featureAngle);
  setActive(gDecimationXDivisionSpinner, row.divisions);
  setActive(gDecimationYDivisionSpinner, row.divisions);
  setActive(gDecimationZDivisionSpinner, row.divisions);
}

// Reads the greyed-out spinners too, because a deactivated widget keeps its value; the method
// flags decide what runs. A null spinner leaves that field at the default of DecimationSettings.
DecimationSettings decimationSettingsFromDialog() {
  DecimationSettings s;
  if (gDecimationReductionSpinner) s.reductionPercent = gDecimationReductionSpinner->value();
  if (gDecimationFeatureAngleSpinner) s.featureAngle = gDecimationFeatureAngleSpinner->value();
  if (gDecimationXDivisionSpinner) s.divisions[0] = gDecimationXDivisionSpinner->value();
  if (gDecimationYDivisionSpinner) s.divisions[1] = gDecimationYDivisionSpinner->value();
  if (gDecimationZDivisionSpinner) s.divisions[2] = gDecimationZDivisionSpinner->value();
  return s;
}

}  // namespace

void showDecimationDialog(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  if (gDecimationDialog) return;
  // Wider than the other tool dialogs: the method choice shows its whole title item.
  Fl_Double_Window* w = beginToolDialog("Mesh Decimation", 260);
  // Has to come before showDecimationMethod below, which skips spinners whose pointers are still
  // null.
  makeSpinners(kDecimationSpinners);
  auto* choice = new Fl_Choice(20, 230, 225, 24);
  choice->menu(gDecimationMethodMenu);
  // Item 0 is the title, which names no method, so the choice opens as a prompt.
  choice->value(0);
  choice->textsize(12);
  choice->color(fl_rgb_color(230, 230, 230));
  choice->tooltip(
      "Select any decimation method.\n\nIf Quadric-Decimation does not preserve the color information, then try "
      "Pro-Decimation.");
  choice->callback(selectDecimationMethodCb);
  gDecimationMethodChoice = choice;
  // A new dialog shows the quadric decimation's widgets whatever method was chosen last.
  showDecimationMethod(kDecimationMethods[2]);
  addApplyButton(150, applyDecimationCb,
                 "Note: If Quadric-Decimation does not preserve the color information, then try Pro-Decimation.");
  showToolDialog(w, gDecimationDialog, closeDecimationCb);
}

void selectDecimationMethodCb(Fl_Widget* widget, void*) {
  auto* choice = dynamic_cast<Fl_Choice*>(widget);
  const Fl_Menu_Item* item = choice ? choice->mvalue() : nullptr;
  if (!item || !item->label()) {
    consoleText("NULL");
    return;
  }
  // The title item matches no row: picking it falls through the loop and leaves flags and spinners
  // as they were.
  for (const DecimationMethodRow& row : kDecimationMethods) {
    if (std::strcmp(item->label(), row.label) != 0) continue;
    for (const DecimationMethodRow& other : kDecimationMethods) *other.flag = 0;
    *row.flag = 1;
    showDecimationMethod(row);
    return;
  }
}

void applyDecimationCb(Fl_Widget*, void*) {
  // A command picked from the menu while the busy text is drawn must not free the arrays.
  ModelCommandGuard guard;
  if (!guard) return;
  try {
    // Lives inside the try block, so stack unwinding ends the busy state before the handler below
    // reports an exception.
    BusyBracket busy(gBusyDecimating);
    const DecimationSettings settings = decimationSettingsFromDialog();
    if (gDecimateProSelected) decimateMesh(1, 0, 0, settings);
    if (gQuadricClusteringSelected) decimateMesh(0, 1, 0, settings);
    if (gQuadricDecimationSelected) decimateMesh(0, 0, 1, settings);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

void closeDecimationCb(Fl_Widget*, void*) {
  closeToolWindow(gDecimationDialog);
  // Cleared along with the window, so that setActive and decimationSettingsFromDialog skip these
  // pointers instead of reaching widgets of a closed dialog.
  gDecimationReductionSpinner = gDecimationFeatureAngleSpinner = nullptr;
  gDecimationXDivisionSpinner = gDecimationYDivisionSpinner = gDecimationZDivisionSpinner = nullptr;
  gDecimationMethodChoice = nullptr;
}
