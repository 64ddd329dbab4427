// The graphs dialog, the chart windows and Save.
#include "app/graphs_dialog.h"

#include "core/bounds.h"
#include "platform/platform.h"
#include "platform/shown_bytes.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Chart.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <strings.h>

// Shows cross-sections of the current model as line charts and writes them to text files. Show on
// a row passes the shared point count and that row's offset to showGraph, while Save lets the
// chooser's file filter pick the graph. Row number, SectionGraph value and filter position are one
// and the same number, so their orders must stay equal. Chart windows live apart from the module
// window and delete themselves when closed.
Fl_Double_Window* gGraphsWindow = nullptr;

namespace {

Fl_Spinner* gPointsSpinner = nullptr;
// Indexed by graph number; null until the module window is first built.
Fl_Spinner* gOffsetSpinners[kSectionGraphCount] = {};

// Indexed by the axis held fixed in a graph, not by its row.
const char* const kOffsetTips[3] = {
    "Specify the value of X-offset. It means that which cross-section of the model you want to view along X-axis? "
    "If you get some long sharp lines then just add a small offset value 0.001 or something like that, then you "
    "will see the exact cross-section.",
    "Specify the value of Y-offset. It means that which cross-section of the model you want to view along Y-axis? "
    "If you get some long sharp lines then just add a small offset value 0.001 or something like that, then you "
    "will see the exact cross-section.",
    "Specify the value of Z-offset. It means that which cross-section of the model you want to view along Z-axis? "
    "If you get some long sharp lines then just add a small offset value 0.001 or something like that, then you "
    "will see the exact cross-section."};

float axisValue(const Vector3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The fallback of 200 equals the spinner's starting value, so a graph requested before the module
// window was ever built gets the same point count.
int pointsValue() { return gPointsSpinner ? static_cast<int>(gPointsSpinner->value()) : 200; }
float offsetValue(int row) {
  return gOffsetSpinners[row] ? static_cast<float>(gOffsetSpinners[row]->value()) : 0.0f;
}

void showRowCb(Fl_Widget*, void* row) {
  // The row number itself is stored in the callback's pointer argument, so there is nothing to
  // allocate or free.
  const int k = static_cast<int>(reinterpret_cast<std::intptr_t>(row));
  showGraph(static_cast<SectionGraph>(k), pointsValue(), offsetValue(k));
}

// Chart windows are not tracked: closing one deletes it.
void closeChartCb(Fl_Widget* w, void*) { Fl::delete_widget(w); }

bool endsWithTxt(const std::string& name) {
  // The length test comes first, since a shorter name would put the pointer before the start of
  // the string. Case is ignored: "cut.TXT" passes and "txt" does not.
  return name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".txt") == 0;
}

}  // namespace

// Without a mesh the window still opens, with an empty chart.
Fl_Window* showGraph(SectionGraph graph, int n, float offset) {
  const SectionGraphInfo& g = sectionGraphInfo(graph);
  // Beside the Graphs Module window (centred on the work area), inside the work area: not
  // over the main window's menu bar in the top corner.
  int ax = 0, ay = 0, aw = 1024, ah = 768;
  Fl::screen_work_area(ax, ay, aw, ah);
  // 115 is half the module window's width and 10 the gap beside it. A work area 1920 wide at x = 0
  // gives 960 + 125 = 1085; one 1024 wide would give 637, which is pulled back to 1024 - 500 = 524
  // to keep the chart on screen.
  const int gx = std::max(ax, std::min(ax + aw / 2 + 115 + 10, ax + aw - 500));
  const int gy = std::max(ay, ay + ah / 2 - 200);
  auto* w = new Fl_Double_Window(gx, gy, 500, 400, g.windowTitle);
  auto* chart = new Fl_Chart(20, 20, w->w() - 40, w->h() - 40);
  chart->type(FL_LINE_CHART);
  chart->clear();
  if (sectionMeshPresent(currentSectionMesh())) {
    // The value axis spans the model along the axis the chart plots.
    chart->bounds(gBoundingBoxMin[g.lineAxis], gBoundingBoxMax[g.lineAxis]);
    // Only the coordinate along lineAxis is plotted. The chart spaces its entries evenly, so the
    // horizontal position is the order of the points and not a distance.
    for (const Vector3f& p : computeModelSection(graph, offset, n)) {
      // Points below z = 0 are red, the others dark red, whichever graph this is.
      chart->add(axisValue(p, g.lineAxis), nullptr, p.z < 0 ? FL_RED : FL_DARK_RED);
    }
  }
  w->end();
  w->resizable(chart);
  // The callback uses Fl::delete_widget, which puts the deletion off to the event loop, so the
  // window is not destroyed inside its own callback. The chart goes with it as its child.
  w->callback(closeChartCb);
  w->show();
  return w;
}

void showGraphsModuleDialog(Fl_Widget*, void*) {
  if (gGraphsWindow) return;
  int ax = 0, ay = 0, aw = 1024, ah = 768;
  Fl::screen_work_area(ax, ay, aw, ah);
  auto* w = new Fl_Double_Window(ax + aw / 2 - 115, ay + ah / 2 - 200, 230, 400, "Graphs Module");
  w->color(fl_rgb_color(240, 240, 240));
  auto* frame = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 380, nullptr);
  frame->color(fl_rgb_color(235, 235, 235));
  frame->labelfont(FL_HELVETICA_BOLD);
  frame->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);

  gPointsSpinner = new Fl_Spinner(60, 30, 120, 25, "N Points");
  gPointsSpinner->format("%.0f");
  gPointsSpinner->type(FL_INT_INPUT);
  gPointsSpinner->range(1, 100000);
  gPointsSpinner->step(1);
  gPointsSpinner->value(200);
  gPointsSpinner->align(FL_ALIGN_TOP);
  gPointsSpinner->labelsize(12);
  gPointsSpinner->textsize(10);
  gPointsSpinner->tooltip(
      "How many points do you want to draw on the graph? Increasing the number means higher accuracy.");

  // Each row takes 50 pixels. Row 5 spans 310 to 355, just above the Save button at 360, so a
  // seventh row would need a new layout.
  for (int k = 0; k < kSectionGraphCount; ++k) {
    const SectionGraphInfo& g = sectionGraphInfo(static_cast<SectionGraph>(k));
    auto* row = new Fl_Box(FL_ENGRAVED_BOX, 15, 60 + 50 * k, 200, 45, g.rowLabel);
    row->color(fl_rgb_color(235, 235, 235));
    row->labelfont(FL_HELVETICA_BOLD);
    row->labelsize(11);
    row->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
    auto* show = new Fl_Button(20, 75 + 50 * k, 60, 25, "Show");
    show->down_box(FL_DOWN_BOX);
    show->labelfont(FL_HELVETICA);
    show->labelsize(11);
    show->tooltip("Show cross-section as a graph.");
    show->callback(showRowCb, reinterpret_cast<void*>(static_cast<std::intptr_t>(k)));
    auto* offset = new Fl_Spinner(150, 75 + 50 * k, 60, 25, g.offsetLabel);
    offset->format("%.*f");
    offset->type(FL_FLOAT_INPUT);
    offset->range(-1000000, 1000000);
    offset->step(0.001);
    offset->value(0);
    offset->align(FL_ALIGN_LEFT);
    offset->labelsize(10);
    offset->textsize(10);
    offset->tooltip(kOffsetTips[g.heldAxis]);
    gOffsetSpinners[k] = offset;
  }
  auto* save = new Fl_Button(15, 360, 200, 25, "Save");
  save->down_box(FL_DOWN_BOX);
  save->labelfont(FL_HELVETICA);
  save->labelsize(11);
  save->tooltip("Save graphs to the disk.");
  save->callback(saveGraphCb);
  w->end();
  w->resizable(w);
  w->callback(closeGraphsModuleDialogCb);
  gGraphsWindow = w;
  w->set_non_modal();
  w->show();
}

void closeGraphsModuleDialogCb(Fl_Widget*, void*) {
  if (!gGraphsWindow) return;
  gGraphsWindow->hide();
  gGraphsWindow = nullptr;
}

void saveGraphCb(Fl_Widget*, void*) {
  if (!sectionMeshPresent(currentSectionMesh())) {
    platform::showMessage("Error", "Why don't you import a model first.", platform::MessageIcon::Error);
    return;
  }
  platform::FileChooserRequest request;
  request.kind = platform::ChooserKind::Save;
  request.title = "Export Text File As";
  // Adds one filter line per graph, in graph order, so that the index of the chosen filter names
  // the graph to save.
  for (int k = 0; k < kSectionGraphCount; ++k)
    request.filter += std::string(sectionGraphInfo(static_cast<SectionGraph>(k)).saveFilter) + "\t*.txt\n";
  const platform::FileChooserResult result = platform::showFileChooser(request);
  // A cancelled chooser ends the command without a message.
  if (!result.ok || result.files.empty() || result.files.front().empty()) return;
  // Keeps the index within the table whatever the chooser reports: -1 becomes 0.
  const int row = std::clamp(result.filterIndex, 0, kSectionGraphCount - 1);
  std::string path = result.files.front();
  if (!endsWithTxt(path)) path += ".txt";
  // Cleared first, so that an error read after a failure belongs to this write and not to an
  // earlier one.
  platform::clearLastWriteError();
  // Takes the spinner values as they are now, which may differ from those of a chart opened
  // earlier.
  if (writeGraph(static_cast<SectionGraph>(row), path, pointsValue(), offsetValue(row))) {
    platform::showMessage("Done", platform::withSaveNote("File has been exported at " + platform::shownPath(path)),
                          platform::MessageIcon::Information);
  } else {
    platform::showMessage(
        "Error",
        platform::withWriteError("The graph could not be written to " + platform::shownPath(path) + ".",
                                 platform::lastWriteError()),
        platform::MessageIcon::Error);
  }
}
