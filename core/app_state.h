// State flags every subsystem shares: the status line, the busy flags, the loaded and
// scanning flags, and the guard that keeps model-changing commands from running while
// another command is still working (progress updates let the toolkit handle events).
#pragma once

class Fl_Check_Button;

// Status line of the view: a pointer to a constant text, initially "Running".
extern const char* gStatusText;

// Busy flags of long commands; the view shows their texts while set.
extern int gBusyGenerating;
extern int gBusyDecimating;
extern int gBusyFillingHoles;
extern int gBusySmoothing;
extern int gBusySmoothingPoints;
extern int gBusySubdividing;
extern int gBusyMerging;
extern int gBusyVoxelizing;
extern int gBusyRegistering;
extern int gBusyFiltering;
extern int gBusyReconstructing;
extern int gBusyReadingFiles;

extern int gModelLoaded;   // a model has been loaded successfully
extern int gScanningOn;    // real-time scanning runs; most mesh commands refuse

// The fifteen toolbar render switches, by index (built by the main window, null before).
enum ToolbarSwitch {
  kSwitchVertexNormals = 0, kSwitchFaceNormals, kSwitchPoints, kSwitch3DAxis, kSwitchSmooth,
  kSwitchBoundingBox, kSwitchWireframe, kSwitchMesh, kSwitchHiddenLines, kSwitchCube,
  kSwitchGrids, kSwitchEdges, kSwitchBBoxDimensions, kSwitchAnimate, kSwitchDots,
  kToolbarSwitchCount
};
extern Fl_Check_Button* gToolbarButtons[kToolbarSwitchCount];
// Value of a switch (0 while the toolbar does not exist).
int toolbarSwitchOn(int index);
void setToolbarSwitch(int index, int on);
// Turns "Points" on for a model that is only points. The switch remembers that the program
// turned it on: the next model with triangles is shown as a surface again, unless the user
// has switched Points off and on since (any other setter, and the view seeing the switch off,
// forget the mark).
void showPointSetAsPoints();
bool pointsSwitchSetForPointSet();
void forgetPointsSwitchForPointSet();

// ---- Busy guard --------------------------------------------------------------------------
// A command that changes or replaces the model takes the guard for its whole run. While
// one holds it, another model-changing command (picked from a menu during a progress
// update) is refused with a message instead of freeing arrays still in use.
bool modelCommandRunning();
class ModelCommandGuard {
 public:
  // quiet: refuse without a message box.
  explicit ModelCommandGuard(bool quiet = false);
  ~ModelCommandGuard();
  ModelCommandGuard(const ModelCommandGuard&) = delete;
  ModelCommandGuard& operator=(const ModelCommandGuard&) = delete;
  bool acquired() const { return acquired_; }
  explicit operator bool() const { return acquired_; }

 private:
  bool acquired_ = false;
};
