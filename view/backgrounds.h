// The view's background: the two-colour gradient's colours (gBackgroundTopColor /
// gBackgroundBottomColor in view_state.h), the background image texture
// (gBackgroundTexture), the "Select Background Gradient Colors" window, and the bottom
// colour carried onto the main window's widgets.
#pragma once

#include <string>

class Fl_Widget;
class Fl_Double_Window;
namespace cv {
class Mat;
}

// The bottom colour on the progress bar's fill, the point-detail slider and the main
// window (bytes truncated from r, g, b x 255; all-zero bytes give the toolkit's black).
void applyBackgroundColorToWidgets(float r, float g, float b);

// Replaces the background texture by the image (8 or 16 bits, one, three or four
// channels, first row the top of the picture). False, the old background kept, when the
// image is empty or larger than the GL texture limit allows, or when its upload (its 8-bit
// rows flipped, and the driver's texture) does not fit in the memory left: *refusal (when
// given) then holds the memory box's text with the figures.
bool setBackgroundImage(const cv::Mat& image, std::string* refusal = nullptr);
// Deletes the background texture: the gradient shows again.
void clearBackgroundImage();
// Loads an image file as the background. False (the old one kept) when it does not load
// or is too large, after saying so for the latter.
bool loadBackgroundImageFile(const std::string& path);
// Asks for an image file and loads it as the background.
void loadBackgroundImage();

// 2D > Set Current Screen As Background.
void setScreenAsBackgroundCb(Fl_Widget* widget = nullptr, void* data = nullptr);
// Tools > Change Background and its window's callbacks.
void showChangeBackgroundDialog(Fl_Widget* widget = nullptr, void* data = nullptr);
void closeBackgroundDialogCb(Fl_Widget* widget, void* data);
void topBackgroundColorCb(Fl_Widget* widget, void* data);
void bottomBackgroundColorCb(Fl_Widget* widget, void* data);
void setBackgroundImageCb(Fl_Widget* widget, void* data);
void resetBackgroundCb(Fl_Widget* widget = nullptr, void* data = nullptr);

namespace view_testing {
Fl_Double_Window* backgroundDialog();
}
