// The "Camera Calibration" window (3D Scanning > Camera Calibration): the image size,
// board and series settings and "Pick Images", which calibrates from the picked series
// (scanning/camera_calibration.h), shows the messages and previews the corners, the
// extrinsics image and its undistorted version in image viewer windows.
#pragma once

class Fl_Double_Window;
class Fl_Spinner;
class Fl_Widget;

extern Fl_Double_Window* gCalibrationWindow;
extern Fl_Spinner* gCalibImageWidthSpinner;
extern Fl_Spinner* gCalibImageHeightSpinner;
extern Fl_Spinner* gCalibSquaresXSpinner;
extern Fl_Spinner* gCalibSquaresYSpinner;
extern Fl_Spinner* gCalibSquareSizeSpinner;
extern Fl_Spinner* gCalibImageCountSpinner;
extern Fl_Spinner* gCalibExtrinsicsImageSpinner;

// Builds and shows the window; nothing while it is open.
void showCameraCalibrationCb(Fl_Widget* = nullptr, void* = nullptr);
// Hides the window and forgets it (its widgets keep their last values).
void closeCalibrationWindowCb(Fl_Widget*, void*);
// "Pick Images": asks for one image of the series, then calibrates.
void pickCalibrationImagesCb(Fl_Widget*, void*);
