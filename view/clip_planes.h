// Cross-sections: up to three clipping planes, one across each axis, that cut the drawn
// surface open (nothing in the model changes), and the "View Cross-sections" window.
// Plane 0 ("YZ-Plane") lies across x, plane 1 ("XZ-Plane") across y, plane 2 ("XY-Plane")
// across z; they use the GL clip planes 0, 1 and 2.
#pragma once

class Fl_Widget;
class Fl_Double_Window;

extern int gSectionPlaneEnabled[3];
extern double gSectionPlaneSign[3];    // +1 or -1: which side is kept
extern double gSectionPlaneOffset[3];  // position along the axis
extern float gSectionPlaneAngle[3];    // degrees: plane 0 about y, plane 1 about z, plane 2 about x
extern int gShowSectionPlanes;

// The plane equation (a, b, c, d) of plane i: points with a x + b y + c z + d >= 0 stay.
void sectionPlaneEquation(int plane, double equation[4]);

// Around the surface drawing: set and enable the clip planes of the enabled planes, and
// disable them again.
void enableSectionClipPlanes();
void disableSectionClipPlanes();
// The translucent quads of the enabled planes over the bounding box (end of the frame).
void drawSectionPlanes();

void showSectionDialog(Fl_Widget* widget = nullptr, void* data = nullptr);
void closeSectionDialogCb(Fl_Widget* widget, void* data);
void sectionCheckCb(Fl_Widget* widget, void* data);
void sectionOffsetXCb(Fl_Widget* widget, void* data);
void sectionOffsetYCb(Fl_Widget* widget, void* data);
void sectionOffsetZCb(Fl_Widget* widget, void* data);
void sectionAngleXCb(Fl_Widget* widget, void* data);
void sectionAngleYCb(Fl_Widget* widget, void* data);
void sectionAngleZCb(Fl_Widget* widget, void* data);
void resetSectionsCb(Fl_Widget* widget, void* data);

namespace view_testing {
Fl_Double_Window* sectionDialog();
// All planes off, signs +1, offsets and angles 0, planes shown.
void resetSectionState();
}  // namespace view_testing
