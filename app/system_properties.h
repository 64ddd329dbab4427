// Tools > Options: the "System Properties" window. The left column edits the nine numeric
// display settings, the middle choice stores the main window's start-up size (used at the
// next start), the right column shows figures of the current model after Apply.
// Reads the model and its bounds; writes the display settings and gStartupWindowSize.
#pragma once

class Fl_Choice;
class Fl_Double_Window;
class Fl_Multiline_Output;
class Fl_Spinner;
class Fl_Widget;

extern Fl_Double_Window* gSystemPropertiesWindow;

// The nine spinners, in the order of the settings they edit (null while closed).
enum SystemPropertiesSpinner {
  kSpinVertexNormalLength,
  kSpinFaceNormalLength,
  kSpinDotSize,
  kSpinPointSize,
  kSpinGridSize,
  kSpinAnimationSpeed,
  kSpinGridLength,
  kSpinAxisSize,
  kSpinMeshResolution,
  kSystemPropertiesSpinnerCount
};
extern Fl_Spinner* gSystemPropertiesSpinners[kSystemPropertiesSpinnerCount];

// The eleven statistics outputs (null while closed).
enum SystemPropertiesOutput {
  kOutOriginalFaces,
  kOutNewFaces,
  kOutOriginalVertices,
  kOutNewVertices,
  kOutSurfaceArea,
  kOutModelVolume,
  kOutCenterOfMass,
  kOutBoundingBoxVolume,
  kOutModelDimensions,
  kOutModelMinimum,
  kOutModelMaximum,
  kSystemPropertiesOutputCount
};
extern Fl_Multiline_Output* gSystemPropertiesOutputs[kSystemPropertiesOutputCount];
extern Fl_Choice* gStartupSizeChoice;

// Tools > Options (Alt+P): refused while scanning runs; nothing while the window exists.
void showSystemPropertiesDialog(Fl_Widget* widget, void* data);
// Stores the spinners into the settings and fills the statistics.
void applySystemPropertiesCb(Fl_Widget* widget, void* data);
// Sets the nine settings to their start values and shows them in the spinners.
void resetSystemPropertiesCb(Fl_Widget* widget, void* data);
// Hides the window and forgets it.
void closeSystemPropertiesCb(Fl_Widget* widget, void* data);
