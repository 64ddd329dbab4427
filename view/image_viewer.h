// Image viewer windows: one small window per name showing an 8-bit picture (grey, or
// R, G, B), placed where the caller says; showing into an open name replaces its picture.
// Used by the phase map views of the scanning windows.
#pragma once

#include <opencv2/core/mat.hpp>

#include <string>

class Fl_Double_Window;

// Shows picture (CV_8UC1 or CV_8UC3 in R, G, B) in the window called name at (x, y),
// sized to the picture. An empty or other picture shows nothing.
void showImageWindow(const std::string& name, const cv::Mat& picture, int x, int y);
// The phase map views: name = title + " - KELMAR Image Viewer", at (200, 100).
void showPhaseMap(const std::string& title, const cv::Mat& picture);
std::string phaseMapWindowName(const std::string& title);

// The open viewer of that name, or null; and the picture it shows (empty when none).
Fl_Double_Window* imageViewerWindow(const std::string& name);
cv::Mat imageViewerPicture(const std::string& name);
// Closes and forgets every viewer window.
void closeImageViewers();
