// The "Smooth Point Clouds" window: three spinners and Apply, one window at a time.
#include "app/point_cloud_commands.h"

#include "app/batch_reports.h"
#include "app/spinner_rows.h"
#include "core/app_state.h"
#include "core/mesh_model.h"
#include "core/vtk_bridge.h"
#include "platform/platform.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/point_cloud_smoothing.h"
#include "view/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Spinner.H>

#include <algorithm>
#include <cmath>
#include <string>

// Smooths the point clouds with the settings of a small window. Opening the window sets the
// spinner pointers, Apply reads them and closing clears them, so a null pointer means there is
// nothing to read. Apply takes the model guard first, then runs the smoothing inside the busy
// bracket, and shows its summary only once the bracket has ended.
Fl_Double_Window* gSmoothPointCloudsDialog = nullptr;
Fl_Spinner* gSmoothIterationsSpinner = nullptr;
Fl_Spinner* gSmoothNeighboursSpinner = nullptr;
Fl_Spinner* gSmoothWeightSpinner = nullptr;

void showSmoothPointCloudsDialog(Fl_Widget*, void*) {
  // An open window is left as it is, including the neighbour limit worked out when it was opened.
  if (gSmoothPointCloudsDialog) return;
  Fl_Double_Window* w = makeCentredToolWindow(230, 360, "Smooth Point Clouds");
  auto* frame = new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, 210, 300, "");
  frame->color(fl_rgb_color(235, 235, 235));
  // The neighbour count can reach every other point of the model as it is now.
  const double mostNeighbours = std::max(0, gVertexCount - 1);
  // With 500 points the neighbour limit is 499; with an empty model the max keeps it at 0 instead
  // of -1. The table can be local because its limit depends on the current model.
  const SpinnerRow rows[] = {
      {&gSmoothIterationsSpinner, "Iterations", 60, 70, 110, 24, 1, 100000, 1, 5, SpinnerInput::Integer, 12,
       FL_ALIGN_TOP, nullptr,
       "Specify how many times do you want to run the smoothing loop? This is the number of total iterations for "
       "Laplacian-HC Smoothing."},
      {&gSmoothNeighboursSpinner, "N Closest Points", 60, 120, 110, 24, 0, mostNeighbours, 1, 6,
       SpinnerInput::IntegerShownDecimal, 12, FL_ALIGN_TOP, nullptr,
       "How many closest points you want to include for optimization."},
      {&gSmoothWeightSpinner, "Weight", 60, 170, 110, 24, 0, 10000, 0.1, 0.3, SpinnerInput::Decimal, 12,
       FL_ALIGN_TOP, nullptr, "Specify the mass value."},
  };
  makeSpinners(rows);
  auto* apply = new Fl_Button(65, 320, 100, 30, "Apply");
  apply->color(fl_rgb_color(230, 230, 230));
  apply->callback(applySmoothPointCloudsCb);
  // Ends the window's child list; widgets created after this would no longer be added to it.
  w->end();
  w->callback(closeSmoothPointCloudsCb);
  w->set_non_modal();
  gSmoothPointCloudsDialog = w;
  w->show();
}

void applySmoothPointCloudsCb(Fl_Widget*, void*) {
  if (!gSmoothIterationsSpinner || !gSmoothNeighboursSpinner || !gSmoothWeightSpinner) return;
  // The guard lives until the function returns, so it also covers the summary box. If it tests
  // false, nothing is read or run.
  ModelCommandGuard guard;
  if (!guard) return;
  // The fraction is dropped and the value bounded before the cast, so the cast stays in the int
  // range: 12.9 gives 12.
  const int iterations = static_cast<int>(std::clamp(std::trunc(gSmoothIterationsSpinner->value()), 0.0, 100000.0));
  const double neighbours = gSmoothNeighboursSpinner->value(), weight = gSmoothWeightSpinner->value();
  // Taken before the run, so the summary describes the model as it was, whatever the smoothing
  // does to the triangle count.
  const bool hadTriangles = gTriangleCount > 0;
  CloudSmoothingReport report;
  CloudSmoothingOutcome outcome;
  {
    // The inner scope ends the busy state before the message box opens; without it the state would
    // last until the user closed the box.
    BusyBracket busy(gBusySmoothingPoints);
    outcome = smoothPointCloudObjects(iterations, neighbours, weight, &report);
  }
  const std::string text = cloudSmoothingSummary(outcome, report, gObjectPipelineCount, hadTriangles);
  // An empty summary means no box. Only the Written outcome is titled "Done".
  if (!text.empty())
    platform::showMessage(outcome == CloudSmoothingOutcome::Written ? "Done" : "Information", text,
                          platform::MessageIcon::Information);
}

void closeSmoothPointCloudsCb(Fl_Widget*, void*) {
  closeToolWindow(gSmoothPointCloudsDialog);
  gSmoothIterationsSpinner = gSmoothNeighboursSpinner = gSmoothWeightSpinner = nullptr;
}
