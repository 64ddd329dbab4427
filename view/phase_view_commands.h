// The "Display and Save Phases" menus of the scanning windows (views of the colour map,
// the wrapped and unwrapped phases and the depth map, "Save All") and the scan's
// " - CCW Triangles (*.ply)" export. The pictures come from scanning/phase_views.h and are
// made from copies; the windows are those of view/image_viewer.h.
#pragma once

#include <string>

class Fl_Widget;

// Asks for a file base name and one of the image types "bmp" .. "sr" (the chosen filter
// entry names the extension); false when the dialog was cancelled.
bool chooseImageSaveTarget(const char* title, std::string& base, std::string& extension);

void showColorMapCb(Fl_Widget*, void*);
void showWrappedObjectPhaseCb(Fl_Widget*, void*);
void showWrappedReferencePhaseCb(Fl_Widget*, void*);
void showUnwrappedObjectPhaseCb(Fl_Widget*, void*);
void showUnwrappedReferencePhaseCb(Fl_Widget*, void*);
void showDepthMapCb(Fl_Widget*, void*);
// The virtual scanner's views: the same pictures upside down.
void showVirtualWrappedObjectPhaseCb(Fl_Widget*, void*);
void showVirtualWrappedReferencePhaseCb(Fl_Widget*, void*);
void showVirtualUnwrappedObjectPhaseCb(Fl_Widget*, void*);
void showVirtualUnwrappedReferencePhaseCb(Fl_Widget*, void*);
void showVirtualDepthMapCb(Fl_Widget*, void*);
// Asks for a base name and an image type and writes every available map; says where they
// went or which failed. Without a wrapped object phase it only says that one is needed.
void saveAllPhasesCb(Fl_Widget*, void*);
void exportScanPlyCb(Fl_Widget*, void*);
