// The virtual scanner's own GL view: a white reference plane and the virtual model lit
// from the projector and textured by projective texturing (eye-linear S, T, R, Q from the
// projector's bias x projection x view) with the current fringe slide, seen through the
// virtual camera; while "Start/Stop" is on it runs the capture cycle (glReadPixels of the
// camera view, scanning/virtual_scanner.h). Also the virtual model's file import.
// Reads gVirtualSetup, gVirtualParams, gVirtualModel, the slides; writes the frame stores.
#pragma once

#include "core/read_result.h"

#include <FL/Fl_Gl_Window.H>

#include <cstdint>
#include <string>
#include <vector>

class VirtualScannerView : public Fl_Gl_Window {
 public:
  VirtualScannerView(int x, int y, int w, int h, const char* label = nullptr);
  ~VirtualScannerView() override;
  void draw() override;

  // Camera matrices of the last frame (column-major).
  float cameraProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float cameraView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // With recordDepth set, each frame keeps its depth buffer (bottom row first).
  bool recordDepth = false;
  std::vector<float> lastDepth;
  // With recordColor set, each frame keeps its finished picture, RGB, bottom row first.
  bool recordColor = false;
  std::vector<unsigned char> lastColor;
  // GL features the scanner needs and this context lacks (empty when all are there);
  // known after the first frame.
  std::string missingFeatures;
  bool checkedFeatures = false;
  int framesDrawn = 0;
  // The watched state the last frame showed.
  std::uint64_t drawnSignature() const { return drawnSignature_; }

 private:
  std::uint64_t drawnSignature_ = 0;
  unsigned textures_[4] = {0, 0, 0, 0};
  int boundSlide_ = 0;
  void uploadSlides();
};

// The one scanner view (null when none).
extern VirtualScannerView* gVirtualScannerView;

// Creates (or re-creates) the view inside parent at (x, y), view-sized. The view draws on
// demand: a frame when the set-up, the viewpoint, the slides, the virtual model or its
// size has changed, and frame after frame while the capture cycle runs; otherwise none.
VirtualScannerView* createVirtualScannerGlWindow(Fl_Group* parent, int x, int y);
// Called after each frame of the view (the window shows the values the frame computed).
void setVirtualScannerFrameListener(void (*listener)());
void destroyVirtualScannerGlWindow();

// The GL features the scanner needs that the current context lacks: version 1.3, a depth
// buffer, fixed-function texture generation, textures as large as the view.
std::string findMissingVirtualScannerFeatures(int viewWidth, int viewHeight);

// The overview of Camera - 2 turns each device towards the plane: the projector by
// -atan((pz / 6) / (px / 2)) about y, then atan((pz / 6) / (py / 2)) + 90 about z; the
// camera the same way without the 90 (degrees; a zero divisor is an infinite slope).
struct OverviewDeviceAngles {
  float projectorAboutY = 0, projectorAboutZ = 0;
  float cameraAboutY = 0, cameraAboutZ = 0;
};
OverviewDeviceAngles overviewDeviceAngles(const float projector[3], const float camera[3]);

// The labels of Cameras 3 and 4: the device on the left (x = -6, turned by -10 degrees
// about y) and the one in the centre, by the phase model.
struct OverviewLabels {
  const char* left;
  const char* centre;
};
OverviewLabels overviewDeviceLabels(int phaseModel);

// Reads a PLY or OBJ file into the virtual model (normalised to 8 units). A refused
// file leaves the current virtual model as it was; the message is the one to show.
ReadResult importVirtualScanModelFile(const std::string& path);
