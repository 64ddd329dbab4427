// The "Overlap Points Removal/Merging" window: one at a time, built afresh with the defaults
// after it was closed.
#include "app/merge_point_clouds_dialog.h"

#include "app/spinner_rows.h"
#include "core/prompts.h"
#include "core/vtk_bridge.h"
#include "reconstruction/merge_point_clouds.h"
#include "reconstruction/mesh_tool_frame.h"
#include "view/dialog_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

#include <exception>

// Runs a single tool window that merges points of several loaded clouds. The show function builds
// the widgets and publishes them through three globals, Apply reads the radius and the method from
// them, and close clears them so that the next opening starts from the defaults. Apply leaves the
// window open, so it can be pressed again with other values.
Fl_Double_Window* gMergePointCloudsDialog = nullptr;
Fl_Spinner* gMergeRadiusSpinner = nullptr;
Fl_Light_Button* gMergeAveragingButton = nullptr;

void showMergePointCloudsDialog(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  if (gMergePointCloudsDialog) return;
  Fl_Double_Window* w = makeCentredToolWindow(230, 360, "Overlap Points Removal/Merging");
  // Created before the controls because FLTK draws children in order of creation; added later,
  // this box would paint over them.
  auto* frame = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 300, "");
  frame->color(fl_rgb_color(235, 235, 235));
  // The radius runs from 0 to 1000000 in steps of 0.1 and starts at 1.0.
  const SpinnerRow radiusRow{&gMergeRadiusSpinner, "Radius for Closest Points", 40, 30, 140, 24, 0, 1000000, 0.1,
                             1.0, SpinnerInput::Decimal, 11, FL_ALIGN_TOP, nullptr,
                             "Specify radius value for closest points. Imagine a round sphere over a point, so what "
                             "should be the size of that sphere?"};
  makeSpinner(radiusRow);
  gMergeAveragingButton = new Fl_Light_Button(20, 70, 190, 40, "Merging Method");
  gMergeAveragingButton->down_box(FL_DOWN_BOX);
  gMergeAveragingButton->selection_color(fl_rgb_color(0, 235, 0));
  gMergeAveragingButton->labelfont(FL_HELVETICA);
  gMergeAveragingButton->labelsize(11);
  // Starts lit, so averaging is the method unless the user switches it off.
  gMergeAveragingButton->value(1);
  gMergeAveragingButton->tooltip(
      "If it is checked, points will be merged using average of the overlapped points, For example: If two points "
      "are detected in 1mm radius then both points will be removed and a new point will be created at the average "
      "position of both points. If it is unchecked, points will be merged using closest points criteria. For "
      "example: If two points are detected in 1mm radius then one point will be removed and other will be remained "
      "the same.");
  auto* apply = new Fl_Button(65, 320, 100, 30, "Apply");
  apply->color(fl_rgb_color(230, 230, 230));
  apply->callback(applyMergePointCloudsCb);
  // Ends the window as FLTK's current group; without this, widgets created later would become its
  // children.
  w->end();
  w->callback(closeMergePointCloudsCb);
  // Has to be set before show() to take effect. The window stays above the main one without
  // blocking input to it.
  w->set_non_modal();
  gMergePointCloudsDialog = w;
  w->show();
}

void applyMergePointCloudsCb(Fl_Widget*, void*) {
  // Needs at least two object pipelines; with fewer, the press does nothing and gives no message.
  if (!gMergeRadiusSpinner || !gMergeAveragingButton || gObjectPipelineCount < 2) return;
  try {
    // The light button's state is passed as 1 or 0: unlit with a radius of 2.5 gives the arguments
    // 0 and 2.5.
    mergePointCloudObjects(gMergeAveragingButton->value() ? 1 : 0, gMergeRadiusSpinner->value());
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

// Both control pointers are cleared with their window, which makes the null test in
// applyMergePointCloudsCb reliable.
void closeMergePointCloudsCb(Fl_Widget*, void*) {
  closeToolWindow(gMergePointCloudsDialog);
  gMergeRadiusSpinner = nullptr;
  gMergeAveragingButton = nullptr;
}
