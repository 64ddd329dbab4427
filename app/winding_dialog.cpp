// The "Triangle Winding Correction" window: a button per repair of core/winding.h.
#include "app/winding_dialog.h"

#include "core/app_state.h"
#include "core/messages.h"
#include "core/winding.h"
#include "platform/platform.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>

// Builds the window on request and removes it on close, with gWindingDialog as the one record of
// whether it is open. The show function does nothing while that pointer is set and the close
// callback clears it, so at most one window exists and the next request builds a fresh one. Each
// button hands its click straight to a repair callback, and no repair state is kept here.
Fl_Double_Window* gWindingDialog = nullptr;

// This is also the window's own callback, so it can run while FLTK is still handling an event of
// that window. Fl::delete_widget puts the deletion off to the event loop, where a plain delete
// would free the window under its caller; the buttons go with it.
void closeWindingDialogCb(Fl_Widget*, void*) {
  if (!gWindingDialog) return;
  gWindingDialog->hide();
  Fl::delete_widget(gWindingDialog);
  gWindingDialog = nullptr;
}

void showWindingCorrectionDialog(Fl_Widget*, void*) {
  if (gScanningOn) {
    platform::showMessage("Warning", kScanningWarning, platform::MessageIcon::Information);
    return;
  }
  if (gWindingDialog) return;
  // The new window becomes FLTK's current group, so the frame and buttons made before end() become
  // its children.
  auto* w = new Fl_Double_Window(230, 360, "Triangle Winding Correction");
  w->color(fl_rgb_color(240, 240, 240));
  auto* frame = new Fl_Box(FL_ENGRAVED_FRAME, 10, 10, 210, 300, nullptr);
  frame->color(fl_rgb_color(235, 235, 235));
  frame->labelfont(FL_BOLD);
  frame->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  struct Row {
    int y;
    const char* label;
    Fl_Callback* callback;
    const char* tooltip;
  };
  static const Row rows[] = {
      {30, "Fix Triangle Winiding to View Point", fixWindingToViewPointCb,
       "All normals will be flipped to the Z-direction (0, 0, 1) and triangles will be winded into ccw "
       "direction. This algorithm will be helpful to fix 2D triangulation."},
      {70, "Fix Triangle Edges Winding in 3D - 1", fixEdgeWindingCb,
       "This algorithm will correct the winding orientation of triangle's edges. Type of mesh does not matter "
       "for this algorithm, mesh could be manifold, non-manifold, 2D or 3D.\nFinal mesh triangles may wind in "
       "a clock wise direction, you can flip the whole mesh into ccw direction using "
       "Menu->Rendering->Normals->Flip Mesh With Normals."},
      {110, "Fix Triangle Edges Winding in 3D - 2", fixEdgeWindingCb,
       "This algorithm is less efficient than the above algorithm. But if the above algorithm named 'Fix "
       "Triangle Edges Winding in 3D - 1' does not correct the winding of edges, try this one. More than one "
       "iterations can be performed if needed. Type of mesh does not matter for this algorithm, mesh could be "
       "manifold, non-manifold, 2D or 3D.\nFinal mesh triangles may wind in a clock wise direction, you can "
       "flip the whole mesh into ccw direction using Menu->Rendering->Normals->Flip Mesh With Normals."},
      {150, "Fix Triangle Winiding based on Normal", fixWindingByNormalsCb,
       "This algorithm will check the direction of vertex and face normals, if they are opposite to each other "
       "then one triangle will be flipped. This algorithm will be very helpful to fix whole filled triangles. "
       "If there is one bad triangle between the one umbrella of triangles, this algorithm will fix that "
       "triangle in a fast way."},
  };
  for (const Row& row : rows) {
    auto* b = new Fl_Button(15, row.y, 200, 24, row.label);
    b->labelsize(10);
    b->callback(row.callback);
    b->tooltip(row.tooltip);
  }
  w->end();
  w->resizable(w);
  w->callback(closeWindingDialogCb);
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh);
  // 115 and 180 are half of the 230 x 360 window: a work area of 1920 x 1040 at (0, 0) puts its
  // corner at (845, 340).
  w->position(sx + sw / 2 - 115, sy + sh / 2 - 180);
  // Has to come before show(), since FLTK applies it when the window is mapped.
  w->set_non_modal();
  gWindingDialog = w;
  w->show();
}
