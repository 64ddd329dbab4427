// The "Live Camera Module" window: camera index, resolution, ROI, filter, flip, output,
// recording, centre lines, contrast, start / stop / snapshot / driver settings, the 3D
// display group, the pattern switching group and the frame source. Its callbacks turn
// widget states into the live camera's settings (scanning/live_camera.h), start and stop it
// and show what the capture thread hands over (the preview window, the messages).
#pragma once

#include "scanning/camera_frames.h"

#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

class Fl_Double_Window;
class Fl_Widget;
class Fl_Spinner;
class Fl_Light_Button;
class Fl_Multiline_Output;
class Fl_Value_Slider;
class Fl_Choice;
class Fl_Button;

extern Fl_Double_Window* gLiveCameraWindow;
extern int gCameraResolutionWidth, gCameraResolutionHeight;  // 0, 0: Auto
extern int gRoiWidth, gRoiHeight;
extern CameraFlip gCameraFlipMode;
extern CameraOutputMode gCameraOutputMode;
extern CameraFilter gCameraFilter;

// Where frames come from: the camera, a video / image-sequence file, the synthetic fringes.
enum class CameraSourceKind { Camera, File, Synthetic };
extern CameraSourceKind gCameraSourceKind;
// The rows of the window's source choice, one per kind in that order.
extern const char* const kCameraSourceItems[3];
extern std::string gCameraSourcePath;

extern Fl_Spinner *gCameraIndexSpinner, *gRoiXSpinner, *gRoiYSpinner, *gFilterStrengthSpinner, *gFpsSpinner,
    *gPatternDelaySpinner;
extern Fl_Light_Button *gRecordVideoButton, *gRecordOnButton, *gDisplayLinesButton, *gSwitchPatternsButton;
extern Fl_Multiline_Output* gDisplayDimensionsOutput;
extern Fl_Value_Slider* gContrastSlider;
extern Fl_Choice* gPhaseStepsChoice;
extern Fl_Button *gSavePsImagesButton, *gDestroyPatternsButton;

// The sizes the "Desired ROI" list offers for a source whose frames have this size: the
// listed sizes that fit in the frame, and the whole frame when it is not among them. An
// empty size (a camera, whose size is known only once it runs) offers the whole list.
std::vector<cv::Size> cameraRoiSizes(cv::Size frame);

void showLiveCameraModuleCb(Fl_Widget* widget, void* data);
void closeLiveCameraModuleCb(Fl_Widget* widget, void* data);
void startLiveCameraCb(Fl_Widget* widget, void* data);
void startLiveCamera3DCb(Fl_Widget* widget, void* data);
void stopCameraCb(Fl_Widget* widget, void* data);
// Stops the camera and returns the window's recording and lines switches to off.
void stopCamera();
void saveCameraImageCb(Fl_Widget* widget, void* data);
void openCameraSettingsCb(Fl_Widget* widget, void* data);
void clearScreenCb(Fl_Widget* widget, void* data);
void recordVideoToggleCb(Fl_Widget* widget, void* data);
void cameraFlipChoiceCb(Fl_Widget* widget, void* data);
void cameraChannelChoiceCb(Fl_Widget* widget, void* data);
void cameraFilterChoiceCb(Fl_Widget* widget, void* data);
void cameraSourceChoiceCb(Fl_Widget* widget, void* data);

// Shows what the capture thread queued: its messages, and in window mode the newest frame
// in the preview window. Runs on the user-interface thread (after Fl::awake).
void serviceLiveCamera();
// The preview window's name.
extern const char* const kLivePreviewName;
// Where a preview of this size opens, wherever an earlier run's preview was left: beside the
// module window (right, else left) so it covers none of the module's buttons; one too wide
// for either side goes to the screen's edge on the roomier side; without the module,
// centred on the screen. While it is shown it stays where it is.
cv::Point livePreviewPlace(cv::Size picture);

// The window's widget with this label, null when there is none (for tests).
Fl_Widget* liveCameraControl(const char* label);
