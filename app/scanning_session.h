// The one interface between the scanning windows: the "Structured Light 3D Scanning Module"
// (scanning_window.cpp), the "Live Camera Module" (live_camera_window.cpp), the camera's
// pattern switching (pattern_window.cpp) and the "Real-time Virtual 3D Scanner"
// (virtual_scanner_window.cpp). No window reads or switches another window's widgets: each
// installs in scanningSession() the calls it answers when it is built, and asks the others
// only through the functions below. A call nobody answers does nothing (or gives the
// default). connectScanningSession (app/connect.cpp) installs the scanning layer's hooks.
#pragma once

#include <string>

class Fl_Widget;

// What the scanning module's controls say when a captured sequence is reconstructed.
struct ScanModuleReadings {
  float colorDivisor = 128.0f;   // "C Intensity"
  float rangeThreshold = 0.02f;  // "Range" of the group in use (the middle one with "With Ref" on)
};

struct ScanningSessionCalls {
  // The scanning module window.
  ScanModuleReadings (*readings)() = nullptr;
  void (*resetRealTimeControls)() = nullptr;
  void (*showScannedExtent)(const float extent[3]) = nullptr;
  // The live camera module.
  void (*closeLiveCamera)() = nullptr;
  void (*showPatternControls)(bool switchOn) = nullptr;
  // The virtual scanner.
  void (*resetVirtualScanControls)() = nullptr;
};
ScanningSessionCalls& scanningSession();

ScanModuleReadings scanModuleReadings();
// The camera stopped and its window closed (nothing when it is not open).
void closeLiveCameraModule();
// The "Enable RT Scanning (Switch Patterns)" switch set to switchOn, and the phase-step
// choice, "Delay", "Save PS Images" and "Destroy Patterns" active with it.
void showPatternControls(bool switchOn);

// A scan ended (any way): the real-time controls back to "Enable RTS" off, the live camera
// module closed, the virtual scanner's "Start/Stop" unticked.
void scanEnded();

// "OFF\nScanning" of the scanning module and of the virtual scanner: the scan stops keeping
// its mesh (after the pause); without a mesh to keep a box says so and the scan runs on.
void offScanningCb(Fl_Widget* widget, void* data);
extern const char* const kNoScanMeshText;

// One file from the open chooser (empty when cancelled); the filter entry picked in
// filterIndex when given.
std::string pickOneFile(const std::string& title, const std::string& filter, int* filterIndex = nullptr);

// Installs the scanning layer's hooks: the scan end, the "Scanned" output, the live camera
// close, and the stop of a running scan before another start's file is opened.
void connectScanningSession();
