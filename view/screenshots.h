// What the 3D view shows, as an image: reading the view's pixels, the screenshot command
// in eleven image types, and the view set as the desktop wallpaper. Reads gViewWidth /
// gViewHeight; writes image files.
#pragma once

#include <string>

class Fl_Widget;
namespace cv {
class Mat;
}

// Reads the current GL context's pixels from (0, 0) at the image's size (8-bit, three
// channels, made by the caller) into it in BGR order with the first image row the top of
// the view. Rows are read tightly packed whatever the width. False (image untouched) when
// the read buffer cannot be had.
bool grabViewImage(cv::Mat& image);
// The virtual scanner's view (gScannerViewWidth x gScannerViewHeight, its context made
// current by the caller), buffer row k into image row k, BGR.
bool grabScannerViewImage(cv::Mat& image);

// Draws the 3D view's frame and reads it into image (made gViewWidth x gViewHeight).
// False without a view or when the capture fails.
bool captureViewImage(cv::Mat& image);

// The eleven screenshot types in the order the save dialog offers them.
constexpr int kScreenshotTypeCount = 11;
extern const char* const kScreenshotExtensions[kScreenshotTypeCount];  // ".png", ".bmp", ...
// The chosen path with the extension of the chosen type (0-based) appended, unless the
// name already ends in it (any letter case).
std::string screenshotPath(const std::string& chosen, int typeIndex);
// Captures the view and writes it to path (the type follows the extension); false when
// the capture or the write failed.
bool saveViewScreenshot(const std::string& path);

// File > Save Screenshot.
void saveScreenshotCb(Fl_Widget* widget = nullptr, void* data = nullptr);
// 2D > Set Current Screen As Desktop Wallpaper.
void setScreenAsWallpaperCb(Fl_Widget* widget = nullptr, void* data = nullptr);
// Where the wallpaper image is written.
std::string wallpaperImagePath();
