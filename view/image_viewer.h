// Image viewer windows: one small window per name showing an 8-bit picture (grey, or
// R, G, B), placed where the caller says; showing into an open name replaces its picture.
// Used by the phase map views of the scanning windows. Below them, the single viewer of
// the fringe pattern dialog (reads gPatternImages, scanning/phase_maps.h).
#pragma once

#include <opencv2/core/mat.hpp>

#include <functional>
#include <string>

class Fl_Double_Window;

// Shows picture (CV_8UC1 or CV_8UC3 in R, G, B) in the window called name, sized to the
// picture: at (x, y) when it opens, where it is when it is already on screen, and moved
// back onto the screen where it reaches past an edge. An empty or other picture shows
// nothing.
void showImageWindow(const std::string& name, const cv::Mat& picture, int x, int y);
// The phase map views: name = title + " - KELMAR Image Viewer", at (200, 100).
void showPhaseMap(const std::string& title, const cv::Mat& picture);
std::string phaseMapWindowName(const std::string& title);

// The open viewer of that name, or null; and the picture it shows (empty when none).
Fl_Double_Window* imageViewerWindow(const std::string& name);
cv::Mat imageViewerPicture(const std::string& name);
// Closes and forgets every viewer window.
void closeImageViewers();
// Keys pressed in the viewer called name go to handler first (it returns true when it used
// the key); it stays installed for that name across windows. An empty handler removes it.
void setImageViewerKeyHandler(const std::string& name, std::function<bool(int key)> handler);

// ---- Picture windows of any size: each fits the work area of its screen, the whole
// picture when it fits, else as much as the screen holds, with scroll bars for the rest.
class Fl_Box;
class Fl_Window;
// A window for a w x h picture 5 pixels in from its edges (in a scroll area), centred on
// the work area and not yet shown; the picture's box is put in `box`.
Fl_Double_Window* newPictureWindow(int w, int h, const char* title, Fl_Box** box);
// Sizes a window made by newPictureWindow (or a viewer window) for a w x h picture
// `margin` pixels in from the edges of what it scrolls through.
void fitPictureWindow(Fl_Window* window, int w, int h, int margin);

// ---- The one picture viewer of the fringe pattern dialog: a picture window of
// newPictureWindow (the picture at 5 pixels from each edge) centred on the screen. Showing a picture closes
// the previous viewer first, so there is never more than one.
class Fl_Widget;
extern Fl_Double_Window* gImageViewerWindow;  // the shown viewer, null when none
extern Fl_Box* gImageViewerBox;               // the picture box of the newest viewer
extern cv::Mat gImageViewerImage;             // 8-bit grey or R, G, B: the shown pixels
extern int gImageViewerShown;                 // 1 while the viewer is shown

// Builds and shows an empty viewer for a w x h picture; nothing while one exists.
void openImageViewer(int w, int h, const char* title);
// Shows gImageViewerImage in the viewer's box.
void attachViewerPicture();
// Hides and forgets the viewer and releases its picture (the window's close callback).
void closeImageViewerCb(Fl_Widget* widget, void* data);
// Shows pattern slot 0 as "Sinusoidal Fringe Pattern - KELMAR Image Viewer": float
// values as their absolute value held to 0 .. 255, 8-bit images as they are. Nothing
// when the slot is empty.
void showFringePatternViewer();
