// The "Structured Light 3D Scanning Module" window: offline reconstruction without and
// with reference images, the optical set-up, the real-time ("RTS") and 360 groups, the
// point-cloud rendering controls, the triangulation switches and the export menu. Other
// code reads the controls below at the moment of use; the window copies the geometry the
// phase-to-points conversion needs into gScanGeometry (scanning/phase_to_points.h)
// whenever one of its controls changes. The session work is in scanning/scanning_module.h.
#pragma once

class Fl_Button;
class Fl_Check_Button;
class Fl_Choice;
class Fl_Double_Window;
class Fl_Light_Button;
class Fl_Multiline_Output;
class Fl_Spinner;
class Fl_Value_Input;
class Fl_Value_Slider;
class Fl_Widget;

extern Fl_Double_Window* gScanningModuleWindow;  // null while the window is not open

// Offline without reference images.
extern Fl_Value_Input* gGaussianSizeInput;  // "GN="
extern Fl_Spinner *gResidueSpinner, *gRangeSpinner;
extern Fl_Button *gOffline3StepButton, *gOffline4StepButton, *gOffline5StepButton;
extern Fl_Button *gQualityGButton, *gFloodFillButton, *gMultiLevelButton, *gLinearButton;
extern Fl_Choice* gPhaseViewChoice;
extern Fl_Spinner *gPlaneWidthSpinner, *gPlaneHeightSpinner;
extern Fl_Button* gStartRenderingButton;
extern Fl_Value_Slider *gSkewSlider, *gScaleSlider;
extern Fl_Spinner *gRotXSpinner, *gRotYSpinner, *gRotZSpinner;
// Offline with reference images.
extern Fl_Choice *gRefPhaseShiftChoice, *gRefUnwrapChoice;
extern Fl_Spinner *gRefResidueSpinner, *gRefRangeSpinner;
extern Fl_Spinner *gPitchMmSpinner, *gDistanceLSpinner, *gDistanceDSpinner, *gAxisOffsetSpinner,
    *gFocalLengthSpinner, *gRefPlaneWidthSpinner, *gRefPlaneHeightSpinner, *gScaleXSpinner, *gScaleYSpinner,
    *gScaleZSpinner;
extern Fl_Choice* gPhaseModelChoice;
extern Fl_Button* gStartRefRenderingButton;
extern Fl_Choice* gRefPhaseViewChoice;
// Bottom row.
extern Fl_Multiline_Output* gScannedSizeOutput;
extern Fl_Value_Slider* gRenderStepSlider;
extern Fl_Check_Button *gStopStartCheck, *gBarycenterCheck, *gRemoveReferenceCheck;
extern Fl_Spinner* gColorIntensitySpinner;
// Real-time and 360 scanning.
extern Fl_Light_Button *gEnableRtsButton, *gRtsWithoutRefButton, *gRtsWithRefButton;
extern Fl_Choice* gRtsPhaseShiftChoice;
extern Fl_Button *gGenPatternsButton, *gLiveScanButton;
extern Fl_Light_Button *gMultiPatchesButton, *gAlignPatchesButton, *gOptimizedAlignButton;
extern Fl_Spinner *gAlignRadiusSpinner, *gAlignIterationsSpinner;
extern Fl_Button *gRunScanButton, *gRemoveLastPatchButton;

void showScanningModuleCb(Fl_Widget* widget, void* data);
void closeScanningModuleCb(Fl_Widget* widget, void* data);

// The activation rules between offline and real-time work.
void enableRtsCb(Fl_Widget* button, void* data);
void rtsWithoutReferenceCb(Fl_Widget* button, void* data);
void rtsWithReferenceCb(Fl_Widget* button, void* data);
void chooseRtsPhaseShiftCb(Fl_Widget* choice, void* data);
// The real-time controls back to "Enable RTS" off (a scan ended); the offline groups stay
// as they are.
void resetRtsControls();

void scanTriangulationOnCb(Fl_Widget* widget, void* data);
void scanOffCb(Fl_Widget* widget, void* data);
void renderStopStartCb(Fl_Widget* button, void* data);
void meshFilterToggleCb(Fl_Widget* button, void* data);

// The 360 group and the reference import of the real-time phase-shift choice.
// "Run Scan": switching on again; in patch mode it stops after one sequence.
void runScanCb(Fl_Widget* widget, void* data);
// "Rmv Last Patch".
void removeLastPatchCb(Fl_Widget* widget, void* data);
// "Multi-Patches": patch mode on (needs the camera open and patterns loaded; a live point
// cloud is triangulated first, switching waits for "Run Scan") or off (the patches go, the
// model becomes an empty mesh of the scan grid and switching runs on).
void scanPatchesToggleCb(Fl_Widget* widget, void* data);
// "Align Patches", "Optimized Align" and the radius and iterations spinners.
void alignPatchesToggleCb(Fl_Widget* widget, void* data);
void optimizedAlignToggleCb(Fl_Widget* widget, void* data);
void alignRadiusCb(Fl_Widget* widget, void* data);
void alignIterationsCb(Fl_Widget* widget, void* data);
// The real-time phase-shift choice's import: asks for one file of the reference sequence
// and wraps and unwraps it for `steps` steps; the scan grid becomes the images' size.
void importReferenceImagesFromDialog(int steps, float modulationThreshold, float rangeThreshold);
extern const char* const kNoScanPatchText;

// Copies the window's geometry controls into gScanGeometry (every geometry control's
// callback; also run when the window is built).
void copyScanGeometryFromWindow();

// The control of the current (or last) window with this label, searched through the
// groups; null when there is none.
Fl_Widget* scanningModuleControl(const char* label);
