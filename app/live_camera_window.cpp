// The "Live Camera Module" window (see live_camera_window.h).
#include "app/live_camera_window.h"

#include "app/camera_grid_mesh.h"
#include "app/menu_text.h"
#include "app/pattern_window.h"
#include "app/scanning_session.h"
#include "core/command_gate.h"
#include "core/console.h"
#include "core/progress.h"
#include "platform/platform.h"
#include "scanning/live_camera.h"
#include "scanning/pattern_switching.h"
#include "scanning/scan_parameters.h"
#include "scanning/scanning_state.h"
#include "view/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Slider.H>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// Null while the module is closed. showLiveCameraModuleCb() returns at once when it is set,
// closeLiveCameraModuleCb() when it is null, and livePreviewPlace() and liveCameraControl() test
// it before they use the window.
Fl_Double_Window* gLiveCameraWindow = nullptr;
// 0 x 0 stands for the "Auto" row. The pair goes into the start request as it is, so a new pick
// counts from the next start and does not touch a running camera.
int gCameraResolutionWidth = 0, gCameraResolutionHeight = 0;
// Size of the region cut from the frames. It is set by a pick in the ROI list, by offerRois() when
// the old pick is no longer on offer, and back to 400 x 400 each time the window is built.
// startCamera() reads it once per start.
int gRoiWidth = 400, gRoiHeight = 400;
CameraFlip gCameraFlipMode = CameraFlip::None;
CameraOutputMode gCameraOutputMode = CameraOutputMode::Rgb;
CameraFilter gCameraFilter = CameraFilter::None;
CameraSourceKind gCameraSourceKind = CameraSourceKind::Camera;
// Read only while the source kind is File. A cancelled file dialog leaves both the path and the
// kind as they were.
std::string gCameraSourcePath;
// The order must follow the numeric values of CameraSourceKind: the row index is stored as the
// row's kind, and the current kind is used as the row index when the list is set.
const char* const kCameraSourceItems[3] = {"Camera (V4L2)", "Video / Image File...", "Synthetic Fringes"};

// These pointers, and those of the other controls below, are null until the window is first built.
// Code that can run without the window therefore tests them and falls back to a default, such as
// camera 0 or 25 fps.
Fl_Spinner *gCameraIndexSpinner = nullptr, *gRoiXSpinner = nullptr, *gRoiYSpinner = nullptr,
           *gFilterStrengthSpinner = nullptr, *gFpsSpinner = nullptr, *gPatternDelaySpinner = nullptr;
Fl_Light_Button *gRecordVideoButton = nullptr, *gRecordOnButton = nullptr, *gDisplayLinesButton = nullptr,
                *gSwitchPatternsButton = nullptr;
Fl_Multiline_Output* gDisplayDimensionsOutput = nullptr;
Fl_Value_Slider* gContrastSlider = nullptr;
Fl_Choice* gPhaseStepsChoice = nullptr;
Fl_Button *gSavePsImagesButton = nullptr, *gDestroyPatternsButton = nullptr;

// The preview is found by this name: showing it, hiding it in stopCamera() and its 'q' handler
// must all use the same string, or they would address different windows.
const char* const kLivePreviewName = "Live Video - KELMAR Image Viewer";

namespace {

// The folders captured frames and recorded videos go to, below the installation root.
std::string capturedImagesFolder() { return platform::installPath("C:\\KELMAR\\CapturedImages\\"); }
std::string capturedVideosFolder() { return platform::installPath("C:\\KELMAR\\CapturedVideos\\"); }

// True from the moment a wake-up is posted until awakeCb() starts to serve it. However many frames
// arrive in between, one call is queued in FLTK, so a fast camera cannot flood the event loop.
std::atomic<bool> gWakePending{false};
// A wake-up that arrives while a command runs is taken again after this long.
constexpr double kCameraRetrySeconds = 0.05;

// One row of the resolution list. The rows' addresses are handed to the menu as callback data, so
// the table must outlive the window; at namespace scope it does.
struct SizeItem {
  const char* label;
  int width, height;
};
const SizeItem kResolutions[] = {
    {"Auto           ", 0, 0}, {"320x240", 320, 240},   {"352x288", 352, 288},     {"640x360", 640, 360},
    {"640x480", 640, 480},     {"800x600", 800, 600},   {"832x608", 832, 608},     {"1024x768", 1024, 768},
    {"1152x864", 1152, 864},   {"1280x720", 1280, 720}, {"1280x800", 1280, 800},   {"1280x1024", 1280, 1024},
    {"1400x900", 1400, 900},   {"1600x900", 1600, 900}, {"1680x1050", 1680, 1050}, {"1920x1080", 1920, 1080}};
// The "Desired ROI" list of a source whose frame size is not known before it runs.
const cv::Size kRois[] = {{400, 400},  {256, 256},   {320, 240},  {352, 288},  {300, 300},   {440, 440},  {512, 512},
                          {640, 360},  {640, 480},   {800, 600},  {832, 608},  {1024, 768},  {1152, 864}, {1280, 720},
                          {1280, 800}, {1280, 1024}, {1400, 900}, {1600, 900}, {1680, 1050}, {1920, 1080}};

// Stores the pick and nothing more; startCamera() passes it on with the next start.
void setCameraResolutionCb(Fl_Widget*, void* data) {
  const SizeItem* item = static_cast<const SizeItem*>(data);
  gCameraResolutionWidth = item->width;
  gCameraResolutionHeight = item->height;
}
// A ROI row carries its size as width * 65536 + height.
void* packedSize(cv::Size size) {
  // The size travels inside the pointer value itself, so no memory has to be owned per row.
  // 640x480 becomes 640 * 65536 + 480 = 41943520. The height must stay below 65536, or it would
  // spill into the width.
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(size.width) * 65536 + size.height);
}
cv::Size unpackedSize(const void* data) {
  // Undoes packedSize(): 41943520 / 65536 gives 640 and the remainder gives 480. The value is a
  // number dressed as a pointer and must not be dereferenced.
  const auto packed = reinterpret_cast<std::intptr_t>(data);
  return {static_cast<int>(packed / 65536), static_cast<int>(packed % 65536)};
}

void setDesiredRoiCb(Fl_Widget*, void* data) {
  const cv::Size size = unpackedSize(data);
  gRoiWidth = size.width;
  gRoiHeight = size.height;
}

// Reset to null when the module closes, which turns offerRois() into a no-op until the next window
// is built.
Fl_Choice* gRoiChoice = nullptr;

// The "Desired ROI" rows for frames of this size. The ROI picked stays when it is offered;
// else the largest one is picked (the whole frame), or the first row when the size is not
// known.
void offerRois(cv::Size frame) {
  // Both the source list and a failed start come through here. Example: with 400x400 picked, a
  // 640x480 frame still offers that row and the pick stays; a 320x240 frame offers just 320x240,
  // so the pick and the two ROI globals change to it.
  if (!gRoiChoice) return;
  const std::vector<cv::Size> sizes = cameraRoiSizes(frame);
  gRoiChoice->clear();
  int picked = -1, largest = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const cv::Size& size = sizes[i];
    addLiteralItem(gRoiChoice, std::to_string(size.width) + "x" + std::to_string(size.height), setDesiredRoiCb,
                   packedSize(size));
    // The index in the vector doubles as the row number in the list, which holds because the list
    // was cleared and gets one row per size in the same order.
    if (size.width == gRoiWidth && size.height == gRoiHeight) picked = static_cast<int>(i);
    if (size.area() > sizes[largest].area()) largest = static_cast<int>(i);
  }
  if (sizes.empty()) return;
  // Setting the value of an FLTK choice does not run its callback, so the globals are written here
  // by hand. Without that the list would show one ROI and the next start would use another.
  if (picked < 0) {
    picked = frame.empty() ? 0 : largest;
    gRoiWidth = sizes[picked].width;
    gRoiHeight = sizes[picked].height;
  }
  gRoiChoice->value(picked);
  gRoiChoice->redraw();
}

// The frame size the picked source delivers; empty for the camera (known once it runs)
// and for a file that cannot be read (the start says why).
cv::Size sourceFrameSize() {
  // A file is opened here just to learn its size and is released on return; the start makes a
  // source of its own. The synthetic size comes from a default SyntheticScene, the same defaults
  // makeSource() begins with, so the ROI list fits what will be delivered.
  switch (gCameraSourceKind) {
    case CameraSourceKind::File: {
      std::unique_ptr<FrameSource> source = makeFileSource(gCameraSourcePath);
      std::string why;
      return source && source->open(why) ? source->frameSize() : cv::Size();
    }
    case CameraSourceKind::Synthetic: return {SyntheticScene().width, SyntheticScene().height};
    default: return {};
  }
}

// The settings the loop reads in every pass, from the globals and the widgets.
CameraFrameSettings currentSettings() {
  // A control that does not exist yet leaves the struct's own default in place. The whole set is
  // built anew on each call, so no caller has to know which setting changed.
  CameraFrameSettings s;
  s.flip = gCameraFlipMode;
  s.output = gCameraOutputMode;
  s.filter = gCameraFilter;
  if (gFilterStrengthSpinner) s.filterStrength = static_cast<int>(gFilterStrengthSpinner->value());
  if (gContrastSlider) s.gainPercent = static_cast<int>(gContrastSlider->value());
  if (gDisplayLinesButton) s.centreLines = gDisplayLinesButton->value() != 0;
  return s;
}

void pushSettings() {
  // The one route from the controls to the camera. Changing a widget's value in code runs no
  // callback, so code that does this must call pushSettings() afterwards if the camera is to
  // follow.
  liveCamera().setSettings(currentSettings());
  // Recording needs both buttons down: "Record Video" arms it and "ON" runs it. Either one going
  // up turns it off.
  liveCamera().setRecording(gRecordVideoButton && gRecordOnButton && gRecordVideoButton->value() &&
                            gRecordOnButton->value());
}

// Shared by the controls whose value needs no translation: filter strength, contrast, centre lines
// and "ON". The widget is ignored because pushSettings() reads them all again.
void settingsChangedCb(Fl_Widget*, void*) { pushSettings(); }

// While a command runs, the frames and sequences wait in the camera's queue and are taken
// a little later (the wake-up stays pending, so the capture thread posts no more).
void awakeCb(void*) {
  // Runs on the FLTK thread, first through Fl::awake and then, if a command was busy, through the
  // timeout. The has_timeout() test keeps a second retry from being stacked on one already
  // waiting.
  if (commandRunning()) {
    if (!Fl::has_timeout(awakeCb)) Fl::add_timeout(kCameraRetrySeconds, awakeCb);
    return;
  }
  // Cleared before the queue is served, not after. A frame that arrives during the service then
  // posts a wake-up of its own; with the reverse order its wake-up would be swallowed and the
  // frame would wait for the next one.
  gWakePending.store(false);
  CommandScope command;
  serviceLiveCamera();
}

// Builds a fresh source for each start, and the caller owns it. Without the index spinner camera 0
// is used.
std::unique_ptr<FrameSource> makeSource() {
  switch (gCameraSourceKind) {
    case CameraSourceKind::File:
      return makeFileSource(gCameraSourcePath);
    case CameraSourceKind::Synthetic: {
      // With patterns loaded the scene holds still and is lit by the picture on show (a
      // loopback of projector and camera).
      SyntheticScene scene;
      // The picture is fetched through a call each time the scene asks for it, so the scene
      // follows the pattern switching instead of keeping the picture shown at start. Whether
      // patterns are loaded is decided here once per start.
      if (patternSwitcher().steps() > 0) {
        scene.travel = 0;
        scene.projector = [] { return patternSwitcher().shownPicture(); };
      }
      return makeSyntheticSource(scene);
    }
    default:
      return makeCameraSource(gCameraIndexSpinner ? static_cast<int>(gCameraIndexSpinner->value()) : 0);
  }
}

platform::MessageIcon iconOf(const CameraMessage& m) {
  return m.error ? platform::MessageIcon::Error : platform::MessageIcon::Information;
}

// The two start operations after their own first steps.
bool startCamera(bool display3D) {
  const bool camera = gCameraSourceKind == CameraSourceKind::Camera;
  // Just the real camera gets this pause, 1 second for the 3D display and 2 for the preview; files
  // and the synthetic scene start at once.
  if (camera) sleepSeconds(display3D ? 1.0 : 2.0);
  CameraStart request;
  request.source = makeSource();
  request.requestWidth = gCameraResolutionWidth;
  request.requestHeight = gCameraResolutionHeight;
  // The position comes from the two spinners and the size from the list. offerRois() checks the
  // size alone against the frame, so a position other than 0,0 can still carry the region past the
  // edge.
  request.roi = cv::Rect(gRoiXSpinner ? static_cast<int>(gRoiXSpinner->value()) : 0,
                         gRoiYSpinner ? static_cast<int>(gRoiYSpinner->value()) : 0, gRoiWidth, gRoiHeight);
  request.display3D = display3D;
  // Taken from "Record Video" alone and fixed for the run, while "ON" may be switched at any time
  // during it through pushSettings().
  request.recordVideo = gRecordVideoButton && gRecordVideoButton->value();
  request.fps = gFpsSpinner ? gFpsSpinner->value() : 25.0;
  request.imageFolder = capturedImagesFolder();
  request.videoFolder = capturedVideosFolder();
  LiveCamera& cam = liveCamera();
  // The settings, both wake-ups and the pass hooks are in place before cam.start(), so the loop
  // has them from its first pass.
  pushSettings();
  auto wakeUp = [] {
    // exchange() sets the flag and returns its old value in one step, so of two threads calling at
    // the same moment one alone posts the callback. Fl::awake may be called from any thread;
    // awakeCb() then runs on the FLTK thread.
    if (!gWakePending.exchange(true)) Fl::awake(awakeCb, nullptr);
  };
  cam.setWakeUp(wakeUp);
  patternSwitcher().setWakeUp(wakeUp);
  cam.setPassHooks(patternSwitcher().hooks());
  // FLTK needs this call from the main thread before other threads may use Fl::awake.
  Fl::lock();
  CameraMessage message;
  const CameraStartResult result = cam.start(std::move(request), &message);
  // An open camera is no error: the request is dropped without a message and the running loop goes
  // on.
  if (result == CameraStartResult::AlreadyOpen) return false;
  if (result != CameraStartResult::Started) {
    if (result == CameraStartResult::WriterFailed && camera) sleepSeconds(1.0);
    // A camera too small for the ROI: the list now offers what it delivers.
    if (result == CameraStartResult::RoiTooBig) offerRois(cam.frameSize());
    consoleLine("%s", message.text.c_str());
    platform::showMessage(message.caption, message.text,
                          result == CameraStartResult::RoiTooBig ? platform::MessageIcon::Exclamation
                                                                 : iconOf(message));
    return false;
  }
  // Shows the size the source really delivers, which can differ from the resolution asked for.
  // stopCamera() sets it back to 0 x 0.
  showCameraResolution(gDisplayDimensionsOutput, cam.frameSize().width, cam.frameSize().height);
  // The captured sequences have the ROI's size: the scan grid follows it.
  if (adoptCameraScanGrid(gRoiWidth, gRoiHeight))
    platform::showMessage("Warning", kGridChangedText, platform::MessageIcon::Information);
  return true;
}

// Returns the widget it was given, so a control can be created and dressed in one expression with
// its own type kept.
template <typename T>
T* labelled(T* w, const std::string& tip, int labelSize = 10) {
  w->labelsize(labelSize);
  // copy_tooltip() makes FLTK keep its own copy. Many tips are temporary strings, such as those
  // from savedInText(), and plain tooltip() would store a pointer to text that is gone after the
  // call.
  if (!tip.empty()) w->copy_tooltip(tip.c_str());
  return w;
}

// "<text> <the folder>": where the module's files go, as the installation names it.
std::string savedInText(const char* text, const std::string& folder) { return std::string(text) + " " + folder; }

// A spinner for whole numbers. The new widget joins whichever group is open at the time, as with
// the other helpers here.
Fl_Spinner* spinner(int x, int y, int w, int h, const char* label, double lo, double hi, double value,
                    const std::string& tip) {
  Fl_Spinner* s = labelled(new Fl_Spinner(x, y, w, h, label), tip);
  s->align(FL_ALIGN_TOP);
  s->range(lo, hi);
  s->step(1);
  s->value(value);
  s->format("%.0f");
  s->textsize(10);
  return s;
}

Fl_Choice* choice(int x, int y, int w, int h, const char* label, const std::string& tip) {
  Fl_Choice* c = labelled(new Fl_Choice(x, y, w, h, label), tip);
  c->align(FL_ALIGN_TOP);
  c->textsize(10);
  return c;
}

// The constructor of an FLTK group opens it, so widgets created next become its children. The
// caller must close it with Fl_Group::current()->end(), or the following block would be nested
// inside it.
Fl_Group* group(int x, int y, int w, int h, const char* label = nullptr) {
  Fl_Group* g = new Fl_Group(x, y, w, h, label);
  g->box(FL_THIN_DOWN_FRAME);
  g->labelsize(11);
  if (label) g->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE);
  return g;
}

Fl_Button* button(int x, int y, int w, int h, const char* label, Fl_Callback* cb, const std::string& tip) {
  Fl_Button* b = labelled(new Fl_Button(x, y, w, h, label), tip, 12);
  b->callback(cb);
  return b;
}

// The text of the picked row, or an empty string when the widget is no choice or has no row
// picked. It is read back with writtenText(), the counterpart of the addLiteralItem() call that
// filled the list, because the raw label may differ from the text given.
std::string pickedText(Fl_Widget* widget) {
  Fl_Choice* c = dynamic_cast<Fl_Choice*>(widget);
  const Fl_Menu_Item* item = c ? c->mvalue() : nullptr;
  if (!item || !item->label()) {
    std::printf("NULL\n");
    return {};
  }
  return writtenText(item);
}

// Handed to the scanning session, which calls it to keep this window in step with pattern
// switching. Setting the light button in code runs no callback, so switchPatternsToggleCb() is not
// triggered from here.
void showPatternControlsInWindow(bool switchOn) {
  if (gSwitchPatternsButton) gSwitchPatternsButton->value(switchOn ? 1 : 0);
  for (Fl_Widget* w : {static_cast<Fl_Widget*>(gPhaseStepsChoice), static_cast<Fl_Widget*>(gPatternDelaySpinner),
                       static_cast<Fl_Widget*>(gSavePsImagesButton), static_cast<Fl_Widget*>(gDestroyPatternsButton)})
    if (w) switchOn ? w->activate() : w->deactivate();
}

}  // namespace

// Example: a work area of 1920x1040 at 0,0, the module at 843,243 and 235 wide. A 400x400 picture
// needs 843 + 235 + 12 + 400 = 1490, which fits, so it goes to 1090,243. A picture 1280 wide fits
// neither side; the left has 843 pixels and the right 842, so it goes to x = 0.
cv::Point livePreviewPlace(cv::Size picture) {
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_work_area(sx, sy, sw, sh);
  const cv::Point centred(sx + sw / 2 - picture.width / 2, sy + sh / 2 - picture.height / 2);
  if (!gLiveCameraWindow || !gLiveCameraWindow->shown()) return centred;
  // Beside the module, the side with room first; its top level with the module's.
  constexpr int kGap = 12;  // room for the window frames
  const Fl_Double_Window* m = gLiveCameraWindow;
  // Moves the picture up when it would reach below the work area. The outer max comes last on
  // purpose: a picture taller than the area starts at its top, so the title bar stays in reach.
  const int y = std::max(sy, std::min(m->y(), sy + sh - picture.height));
  if (m->x() + m->w() + kGap + picture.width <= sx + sw) return {m->x() + m->w() + kGap, y};
  if (m->x() - kGap - picture.width >= sx) return {m->x() - kGap - picture.width, y};
  // Too wide for either side: at the screen's edge on the roomier side, over as little of
  // the module as can be.
  const int leftRoom = m->x() - sx, rightRoom = sx + sw - (m->x() + m->w());
  return {rightRoom > leftRoom ? sx + sw - picture.width : sx, y};
}

// An empty frame means the size is unknown and yields the whole table. For 640x480, rows such as
// 512x512 drop out because their height does not fit. A frame size the table lacks is added as the
// last row, so 720x576 can still be used whole, and a frame smaller than every row offers itself.
std::vector<cv::Size> cameraRoiSizes(cv::Size frame) {
  std::vector<cv::Size> sizes;
  bool wholeFrame = false;
  for (const cv::Size& r : kRois) {
    if (!frame.empty() && (r.width > frame.width || r.height > frame.height)) continue;
    sizes.push_back(r);
    wholeFrame = wholeFrame || r == frame;
  }
  if (!frame.empty() && !wholeFrame) sizes.push_back(frame);
  return sizes;
}

// Called on the FLTK thread, from awakeCb() while the camera runs and once more from stopCamera().
// Messages come first, then the pattern switching, then the picture.
void serviceLiveCamera() {
  LiveCamera& cam = liveCamera();
  for (const CameraMessage& m : cam.takeMessages()) {
    consoleLine("%s", m.text.c_str());
    platform::showMessage(m.caption, m.text, iconOf(m));
  }
  servicePatternSwitching();
  // A frame left over when the camera stopped is not shown: the preview stays closed.
  if (!cam.display3D() && cam.isOpen()) {
    cv::Mat frame;
    if (cam.takeFrame(frame)) {
      // The viewer is given RGB while OpenCV frames are BGR. Frames with another channel count,
      // such as single-channel gray, go through unchanged.
      if (frame.channels() == 3) cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
      const cv::Point at = livePreviewPlace(frame.size());
      showImageWindow(kLivePreviewName, frame, at.x, at.y);
    }
  }
}

void startLiveCameraCb(Fl_Widget*, void*) {
  if (liveCamera().isOpen()) return;
  if (gRoiWidth == 0 || gRoiHeight == 0) {
    platform::showMessage("Information", "Please select the ROI.", platform::MessageIcon::Information);
    return;
  }
  startCamera(false);
}

// Unlike the 2D start, this one replaces a running camera: it stops it, waits two seconds and goes
// on. The grid for the live picture must be on show before the loop starts, and nothing is started
// when it cannot be made.
void startLiveCamera3DCb(Fl_Widget*, void*) {
  if (liveCamera().isOpen()) {
    stopCamera();
    platform::sleepMs(2000);
  }
  if (!showCameraGridMesh(gRoiWidth, gRoiHeight, kCameraGridStep)) return;
  if (liveCamera().isOpen()) return;
  if (gRoiWidth == 0 || gRoiHeight == 0) {
    platform::showMessage("Error", "Please select the ROI.", platform::MessageIcon::Information);
    return;
  }
  startCamera(true);
}

// The common way out for "Stop Cam", "Clear Screen", the 3D restart and closing the module. It may
// be called with no camera open; then the loop is still joined but the controls are left alone.
void stopCamera() {
  LiveCamera& cam = liveCamera();
  // Read before cam.stop(), since afterwards the camera no longer counts as open and the clean-up
  // below would be skipped.
  const bool wasOpen = cam.isOpen();
  // Joins the loop before anything it used goes (also after a loop that ended itself).
  cam.stop();
  if (!wasOpen) return;
  if (imageViewerWindow(kLivePreviewName)) imageViewerWindow(kLivePreviewName)->hide();
  for (Fl_Light_Button* b : {gRecordOnButton, gDisplayLinesButton, gRecordVideoButton})
    if (b) b->value(0);
  if (gRecordOnButton) gRecordOnButton->deactivate();
  if (gFpsSpinner) gFpsSpinner->deactivate();
  showCameraResolution(gDisplayDimensionsOutput, 0, 0);
  // The buttons were released in code, which runs no callback, so the camera is told here that
  // recording and centre lines are off.
  pushSettings();
  // The last live frame of a 3D display run stays as the current 2D image.
  if (cam.display3D()) {
    const cv::Mat last = cam.lastFrame();
    if (!last.empty()) {
      // gCurrentImage owns its Mat, so the old one is deleted before it is replaced. The new Mat
      // shares the frame's pixels through OpenCV's reference count and keeps them alive after the
      // local is gone. An empty last frame leaves the current image as it was.
      delete gCurrentImage;
      gCurrentImage = new cv::Mat(last);
    }
  }
  // Takes the messages the loop left behind as it ended; without this call they would wait for a
  // wake-up that may not come.
  serviceLiveCamera();
  destroyPatternWindowCb(nullptr, nullptr);
}

void stopCameraCb(Fl_Widget*, void*) { stopCamera(); }
void clearScreenCb(Fl_Widget*, void*) { stopCamera(); }
void saveCameraImageCb(Fl_Widget*, void*) { liveCamera().requestSnapshot(); }
void openCameraSettingsCb(Fl_Widget*, void*) {
  if (liveCamera().isOpen()) liveCamera().showDriverSettings();
}

// "ON" and "FPS" can be used just while "Record Video" is down. Releasing it leaves the value of
// "ON" alone, yet recording still ends because pushSettings() asks for both buttons.
void recordVideoToggleCb(Fl_Widget* widget, void*) {
  Fl_Light_Button* b = static_cast<Fl_Light_Button*>(widget);
  if (b->value()) {
    gRecordOnButton->activate();
    gFpsSpinner->activate();
  } else {
    gRecordOnButton->deactivate();
    gFpsSpinner->deactivate();
  }
  pushSettings();
}

// The row's text, not its index, selects the mode, so the list may be reordered as long as the
// names match. The channel and filter lists below work the same way.
void cameraFlipChoiceCb(Fl_Widget* widget, void*) {
  cameraFlipFromName(pickedText(widget), gCameraFlipMode);
  pushSettings();
}
void cameraChannelChoiceCb(Fl_Widget* widget, void*) {
  cameraOutputFromName(pickedText(widget), gCameraOutputMode);
  pushSettings();
}
void cameraFilterChoiceCb(Fl_Widget* widget, void*) {
  cameraFilterFromName(pickedText(widget), gCameraFilter);
  pushSettings();
}

void cameraSourceChoiceCb(Fl_Widget* widget, void*) {
  Fl_Choice* c = static_cast<Fl_Choice*>(widget);
  // Each row carries the kind it starts.
  const Fl_Menu_Item* item = c->mvalue();
  const auto picked = static_cast<CameraSourceKind>(item ? reinterpret_cast<std::intptr_t>(item->user_data()) : 0);
  switch (picked) {
    case CameraSourceKind::File: {
      const std::string path = pickOneFile("Open a video or one image of a numbered sequence",
                                           "Videos and images\t*.{avi,mp4,mkv,mov,png,bmp,jpg,tif,pgm,ppm}\n");
      if (!path.empty()) {
        gCameraSourcePath = path;
        gCameraSourceKind = CameraSourceKind::File;
      } else {
        // The dialog was cancelled: the list already shows the file row, so it is put back to the
        // source still in use. Setting the value runs no callback and does not lead back here.
        c->value(static_cast<int>(gCameraSourceKind));
      }
      break;
    }
    case CameraSourceKind::Synthetic: gCameraSourceKind = CameraSourceKind::Synthetic; break;
    default:
      gCameraSourceKind = CameraSourceKind::Camera;
      break;
  }
  // Each source delivers its own frame size, so the ROI rows are rebuilt. For a file this opens it
  // briefly; an unreadable one gives the full table, and the start reports the reason.
  offerRois(sourceFrameSize());
}

// Stopping comes first, because stopCamera() still works on the controls and must join the loop.
// If it throws, the message is printed and the window pointer stays set, so the module remains
// open and can be closed again.
void closeLiveCameraModuleCb(Fl_Widget*, void*) {
  if (!gLiveCameraWindow) return;
  try {
    stopCamera();
    // Repeated here because stopCamera() returns early when no camera was open, for example when
    // "Record Video" was pressed and the module closed without a start.
    if (gRecordVideoButton) gRecordVideoButton->value(0);
    if (gRecordOnButton) gRecordOnButton->deactivate();
    if (gFpsSpinner) gFpsSpinner->deactivate();
    gLiveCameraWindow->hide();
    gLiveCameraWindow = nullptr;
    gRoiChoice = nullptr;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
  }
}

// Builds the window from top to bottom, one framed group per topic, then shows it and hands its
// calls to the scanning session. A second call while it is open does nothing.
void showLiveCameraModuleCb(Fl_Widget*, void*) {
  if (gLiveCameraWindow) return;
  gRoiWidth = gRoiHeight = 400;
  Fl_Double_Window* win = new Fl_Double_Window(235, 635, "Live Camera Module");
  win->color(fl_rgb_color(240, 240, 240));
  // Replaces FLTK's default of merely hiding the window, so the title bar's close button also
  // stops the camera.
  win->callback(closeLiveCameraModuleCb);
  new Fl_Box(FL_THIN_DOWN_FRAME, 5, 5, 225, 480, nullptr);

  group(10, 10, 215, 95);
  gCameraIndexSpinner = spinner(15, 30, 100, 25, "Cam Argument", 0, 100, 0,
                                "Enter the argument number of the camera device. It can be 0,1,2,3,... etc. based on "
                                "how many devices attached to the computer.");
  Fl_Choice* resolution = choice(120, 30, 100, 25, "Cam Resolution",
                                 "Select the default resolution of the camera. Auto means that system will detect "
                                 "camera resolution automatically.");
  // Each row points to its entry in the static table. The const_cast is needed because FLTK's
  // callback data is a plain void*; setCameraResolutionCb() reads it as const again.
  for (const SizeItem& r : kResolutions)
    addLiteralItem(resolution, r.label, setCameraResolutionCb, const_cast<SizeItem*>(&r));
  resolution->value(0);
  gRoiChoice = choice(15, 75, 100, 25, "Desired ROI", "Select the desired Region of Interest (ROI).");
  // gRoiChoice must be assigned before this call, which returns at once when it is null. The
  // source kind outlives the window, so a file picked earlier limits the rows here already.
  offerRois(sourceFrameSize());
  gRoiXSpinner = spinner(120, 75, 48, 25, "ROI - X", 0, 1920, 0,
                         "Enter the 'X' coordinate of the required Region of Interest. X starts from the top left "
                         "corner of the screen.");
  gRoiYSpinner = spinner(172, 75, 48, 25, "ROI - Y", 0, 1280, 0,
                         "Enter the 'Y' coordinate of the required Region of Interest. Y starts from the top left "
                         "corner of the screen.");
  Fl_Group::current()->end();

  group(10, 110, 215, 45);
  gFilterStrengthSpinner =
      spinner(168, 125, 52, 25, "Filter Strength", 3, 99, 3,
              "Adjust the filter strength. Note: This value will not have any effect for these "
              "filters (EQUALIZE, NEGATIVE IMAGE, LIGHT SHARPNESS, HARD SHARPNESS, LIGHT EMBOSS, "
              "HARD EMBOSS).");
  // Steps of 2 from 3 give the odd values 3, 5, 7 up to 99.
  gFilterStrengthSpinner->step(2);
  gFilterStrengthSpinner->align(FL_ALIGN_TOP_RIGHT);
  gFilterStrengthSpinner->callback(settingsChangedCb);
  // As wide as its longest filter name.
  Fl_Choice* filters = choice(15, 125, 148, 25, "Filters", "Select noise removal or blurring filter.");
  // Casting the index relies on the filter enumerators running from 0 to the count without gaps.
  // The flip and output lists are filled on the same condition.
  for (int i = 0; i < kCameraFilterCount; ++i)
    addLiteralItem(filters, cameraFilterName(static_cast<CameraFilter>(i)));
  filters->value(0);
  filters->callback(cameraFilterChoiceCb);
  Fl_Group::current()->end();

  group(10, 160, 215, 45);
  Fl_Choice* flip = choice(120, 175, 100, 25, "Flip", "Flip the video into horizontal or vertical direction.");
  for (int i = 0; i < kCameraFlipCount; ++i) addLiteralItem(flip, cameraFlipName(static_cast<CameraFlip>(i)));
  flip->value(0);
  flip->callback(cameraFlipChoiceCb);
  Fl_Choice* channel = choice(
      15, 175, 100, 25, "Gray - RGB",
      "Select the video output format. (RED/GREEN/BLUE only) means that only RED or GREEN or BLUE color will be "
      "extracted from the video and displayed. In case of scanning module, there might be a case when we have a "
      "color strip (phase shifted) patterns, so at that time we only need to extract one red/blue/green color, this "
      "feature will do that.");
  for (int i = 0; i < kCameraOutputCount; ++i)
    addLiteralItem(channel, cameraOutputName(static_cast<CameraOutputMode>(i)));
  channel->value(0);
  channel->callback(cameraChannelChoiceCb);
  Fl_Group::current()->end();

  group(10, 210, 215, 45);
  gRecordVideoButton = labelled(new Fl_Light_Button(15, 225, 100, 25, "Record Video"),
                                "If you want to record videos, check this button first then press Initialize Camera. "
                                "If the camera is initialized first before checking this button, videos will not be "
                                "recorded then.");
  gRecordVideoButton->down_box(FL_DOWN_BOX);
  gRecordVideoButton->callback(recordVideoToggleCb);
  gRecordOnButton = labelled(new Fl_Light_Button(120, 225, 45, 25, "ON"),
                             savedInText("Press to start video recording. Both color and gray videos mode can be "
                                         "recorded. The videos will be saved in the installation folder which is",
                                         capturedVideosFolder()));
  gRecordOnButton->callback(settingsChangedCb);
  // Stays greyed out until "Record Video" is pressed; recordVideoToggleCb() then enables it
  // together with "FPS".
  gRecordOnButton->deactivate();
  gFpsSpinner = spinner(170, 225, 50, 25, "FPS", 1, 1000, 25, "Specify the frames per second (fps) you want. ");
  gFpsSpinner->deactivate();
  Fl_Group::current()->end();

  group(10, 260, 215, 45);
  gDisplayDimensionsOutput = labelled(new Fl_Multiline_Output(120, 275, 100, 25, "Display Dimensions"),
                                      "Default Resolution of the Camera.");
  gDisplayDimensionsOutput->align(FL_ALIGN_TOP);
  gDisplayDimensionsOutput->textsize(8);
  gDisplayLinesButton = labelled(new Fl_Light_Button(15, 275, 100, 25, "Display Lines"),
                                 "Show the center lines. It could be used for making the same centers of projector "
                                 "and camera lenses.");
  gDisplayLinesButton->selection_color(fl_rgb_color(0, 235, 0));
  gDisplayLinesButton->callback(settingsChangedCb);
  Fl_Group::current()->end();

  group(10, 310, 215, 45, "Adjust Contrast");
  gContrastSlider = new Fl_Value_Slider(17, 325, 200, 25);
  gContrastSlider->type(FL_HOR_SLIDER);
  gContrastSlider->box(FL_FLAT_BOX);
  gContrastSlider->range(0, 200);
  gContrastSlider->step(1);
  // The slider starts at 100, the middle of 0 to 200, and its value is passed on as gainPercent.
  gContrastSlider->value(100);
  gContrastSlider->callback(settingsChangedCb);
  Fl_Group::current()->end();

  group(10, 360, 215, 65);
  button(15, 365, 100, 25, "Start Cam", startLiveCameraCb, "Press to initialize the camera.");
  button(120, 365, 100, 25, "Stop Cam", stopCameraCb,
         "Press to stop the camera or you can also use the shortcut key 'q'.");
  button(15, 395, 100, 25, "Save Image", saveCameraImageCb,
         savedInText("Press this button to capture the current frame. Captured frames or images will be saved in "
                     "the installation folder which is",
                     capturedImagesFolder()));
  button(120, 395, 100, 25, "Cam Properties", openCameraSettingsCb,
         "Press to open the camera settings, (provided from the manufacturer with driver or basic setting using "
         "Windows API).");
  Fl_Group::current()->end();

  group(10, 430, 215, 50, "Show Live Cam in 3D Display");
  button(15, 450, 100, 25, "Clear Screen", clearScreenCb,
         "Before pressing 'Start Cam' button, it is recommended to clear the screen.");
  button(120, 450, 100, 25, "Start Cam", startLiveCamera3DCb,
         "Press this button to show your Live Cam in 3D environment. You will be able to control your 2D camera "
         "scene same like a 3D model.");
  Fl_Group::current()->end();

  group(10, 485, 215, 100);
  gSwitchPatternsButton = labelled(
      new Fl_Light_Button(15, 490, 205, 25, "Enable RT Scanning (Switch Patterns)"),
      "Press this button to enable the real-time 3D scanning module.\n\nSteps for 3D scanning:\n1. Create 4 "
      "sinusoidal fringe patterns and save to the disk from Menu->3D Scanning->Generate Sinusoidal Patterns\n2. "
      "Select 4-step phase-shifting method from the below drop-down menu and open the saved sinusoidal fringe "
      "patterns.\n3. Start the camera by pressing 'Start Cam' button.\n4. Start point cloud rendering by pressing "
      "'Start Point Cloud Rendering' button from the Structured Light 3D Scanning Module.");
  gSwitchPatternsButton->callback(switchPatternsToggleCb);
  gPhaseStepsChoice =
      choice(15, 522, 141, 20, nullptr, "Select the phase-shifting method. (4-step method gives good results.)");
  addLiteralItem(gPhaseStepsChoice, "Phase-shifting Methods");
  // The number of steps itself is the callback data: 3, 4 or 5 as a pointer-sized value, not an
  // address. The row above is a heading and carries none.
  addLiteralItem(gPhaseStepsChoice, "  3-Step", loadPatternsCb, reinterpret_cast<void*>(3L));
  addLiteralItem(gPhaseStepsChoice, "  4-Step", loadPatternsCb, reinterpret_cast<void*>(4L));
  addLiteralItem(gPhaseStepsChoice, "  5-Step", loadPatternsCb, reinterpret_cast<void*>(5L));
  gPhaseStepsChoice->value(0);
  // This list, the delay and the two pattern buttons start disabled; showPatternControlsInWindow()
  // enables the four together.
  gPhaseStepsChoice->deactivate();
  gPatternDelaySpinner =
      spinner(185, 520, 35, 25, "Delay", 2, 30, 10,
              "Specify the delay between (current and next) fringe patterns. If you use a old "
              "camera or a computer and getting some long strips onto the scanned object, then "
              "increase the delay value. Lower value increases the scanning speed and vice versa.");
  gPatternDelaySpinner->align(FL_ALIGN_LEFT);
  gPatternDelaySpinner->callback(patternDelayCb);
  gPatternDelaySpinner->deactivate();
  gSavePsImagesButton =
      labelled(new Fl_Button(15, 550, 100, 30, "Save PS Images"),
               savedInText("In order to save real-time phase shifting images, just press this "
                           "button and all images will be saved in the installation folder, which is",
                           capturedImagesFolder()),
               12);
  gSavePsImagesButton->callback(savePsImagesCb);
  gSavePsImagesButton->deactivate();
  gDestroyPatternsButton =
      labelled(new Fl_Button(120, 550, 100, 30, "Destroy Patterns"), "Press to destroy the pattern switching window.", 11);
  gDestroyPatternsButton->callback(destroyPatternWindowCb);
  gDestroyPatternsButton->deactivate();
  Fl_Group::current()->end();

  group(10, 590, 215, 40);
  Fl_Choice* source = choice(15, 603, 205, 22, nullptr,
                             "Where the frames come from: the camera, a video or image-sequence file, or a synthetic "
                             "fringe scene (for trying the module without a camera).");
  for (int kind = 0; kind < 3; ++kind)
    addLiteralItem(source, kCameraSourceItems[kind], nullptr,
                   reinterpret_cast<void*>(static_cast<std::intptr_t>(kind)));
  // Works because row number and CameraSourceKind value are the same. A source chosen before the
  // module was last closed is shown again.
  source->value(static_cast<int>(gCameraSourceKind));
  source->callback(cameraSourceChoiceCb);
  // The file row picked again asks for another file.
  source->when(FL_WHEN_RELEASE | FL_WHEN_NOT_CHANGED);
  Fl_Group::current()->end();

  win->end();
  win->resizable(win);
  showCameraResolution(gDisplayDimensionsOutput, 0, 0);
  // Half of the width 235 is 117, so the window is centred sideways. On a 1920x1080 screen at 0,0
  // it goes to 960 - 117 = 843 and 540 - 297 = 243.
  win->position(Fl::x() + Fl::w() / 2 - 117, Fl::y() + Fl::h() / 2 - 297);
  // Must come before show(), since FLTK applies it when the window is created. It keeps the module
  // above the main window without blocking it.
  win->set_non_modal();
  gLiveCameraWindow = win;
  win->show();
  pushSettings();
  // Giving the spinner its start value of 10 did not run patternDelayCb(), so the switcher is told
  // here.
  patternSwitcher().setDelay(static_cast<int>(gPatternDelaySpinner->value()));
  ScanningSessionCalls& session = scanningSession();
  // The session can ask for the module to close at any time: with no window open the callback
  // returns at once.
  session.closeLiveCamera = [] { closeLiveCameraModuleCb(nullptr, nullptr); };
  session.showPatternControls = showPatternControlsInWindow;
  // 'q' in the preview halts the loop as "Stop Cam"'s tooltip offers; the camera stays open
  // (the preview holds its last frame) until "Stop Cam".
  setImageViewerKeyHandler(kLivePreviewName, [](int key) {
    // Returning false leaves other keys to the viewer. halt() ends the capture but not the
    // session, so the buttons are reset and the preview is hidden only when stopCamera() runs.
    if (key != 'q' && key != 'Q') return false;
    liveCamera().halt();
    return true;
  });
}

namespace {
// Searches depth first in the order the widgets were created, and the first match wins. "Start
// Cam" exists twice: the result is the button of the 2D preview, as its group is built before the
// 3D one.
Fl_Widget* findLabelled(Fl_Group* g, const char* label) {
  for (int i = 0; i < g->children(); ++i) {
    Fl_Widget* w = g->child(i);
    if (w->label() && std::strcmp(w->label(), label) == 0) return w;
    if (Fl_Group* inner = w->as_group())
      if (Fl_Widget* found = findLabelled(inner, label)) return found;
  }
  return nullptr;
}
}  // namespace

// Null when the module is closed, when no label is given or when no control carries it, so callers
// must test the result. The label has to match exactly, including case and spaces.
Fl_Widget* liveCameraControl(const char* label) {
  return gLiveCameraWindow && label ? findLabelled(gLiveCameraWindow, label) : nullptr;
}
