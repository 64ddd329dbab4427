// The "Overlap Removal" window and its Apply.
#include "app/overlap_commands.h"

#include "app/spinner_rows.h"
#include "core/prompts.h"
#include "reconstruction/mesh_tool_frame.h"
#include "reconstruction/overlap_points.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Spinner.H>

#include <exception>

// Opens independent overlap windows and runs removeOverlapBetweenParts with the values of the one
// whose Apply is pressed. Each window has a heap record of its two controls, passed as callback
// data to both Apply and close; the close callback frees it. The globals only follow the newest
// window and serve as a fallback when Apply gets no record.
Fl_Spinner* gOverlapRadiusSpinner = nullptr;
Fl_Light_Button* gOverlapMergeButton = nullptr;

namespace {

// The widgets of one window; its Apply reads these, so each window applies what it shows.
struct OverlapWindow {
  Fl_Spinner* radius = nullptr;
  Fl_Light_Button* merge = nullptr;
};

void closeOverlapWindowCb(Fl_Widget* widget, void* data) {
  auto* own = static_cast<OverlapWindow*>(data);
  // Closing an older window must not clear globals that already name a newer window's controls,
  // hence the comparison.
  if (own && gOverlapRadiusSpinner == own->radius) {
    gOverlapRadiusSpinner = nullptr;
    gOverlapMergeButton = nullptr;
  }
  widget->hide();
  // The deletion is deferred to FLTK's event loop, because the window is still running its own
  // callback here.
  Fl::delete_widget(widget);
  delete own;
}

}  // namespace

void applyOverlapRemovalCb(Fl_Widget*, void* data) {
  const auto* own = static_cast<const OverlapWindow*>(data);
  Fl_Spinner* radius = own ? own->radius : gOverlapRadiusSpinner;
  Fl_Light_Button* merge = own ? own->merge : gOverlapMergeButton;
  if (!radius || !merge) return;
  try {
    removeOverlapBetweenParts(radius->value(), merge->value() ? 1 : 0);
  } catch (const std::exception& e) {
    reportMeshToolException(e);
  }
}

void showOverlapRemovalDialog(Fl_Widget*, void*) {
  if (refuseWhileScanning()) return;
  auto* own = new OverlapWindow;
  auto* w = new Fl_Double_Window(230, 360, "Overlap Removal");
  w->color(fl_rgb_color(240, 240, 240));
  auto* apply = new Fl_Button(65, 320, 100, 30, "Apply");
  apply->color(fl_rgb_color(230, 230, 230));
  // The record's fields are still null at this point; that is fine because the callback reads them
  // only when the button is pressed.
  apply->callback(applyOverlapRemovalCb, own);
  auto* frame = new Fl_Box(FL_ENGRAVED_BOX, 10, 10, 210, 300, "");
  frame->color(fl_rgb_color(235, 235, 235));
  const SpinnerRow radiusRow{&own->radius, "Radius for Closest Points", 60, 30, 110, 24, 0, 10000, 0.1, 1.0,
                             SpinnerInput::Decimal, 11, FL_ALIGN_TOP, nullptr,
                             "Specify radius value for closest points."};
  makeSpinner(radiusRow);
  own->merge = new Fl_Light_Button(20, 70, 190, 40, "Merge using Average Method");
  own->merge->value(1);
  own->merge->labelsize(11);
  own->merge->tooltip("Points will be merged using average of the overlapped points.");
  w->end();
  w->callback(closeOverlapWindowCb, own);
  w->set_non_modal();
  gOverlapRadiusSpinner = own->radius;
  gOverlapMergeButton = own->merge;
  w->show();
}
