// What the "Structured Light 3D Scanning Module" window does beyond its widgets: the
// triangulation switch, the end of a session when the window closes, and the hooks the
// camera and reference-import code install for the window to call.
// Writes gPhaseModel, gScanMeshFilterOn, gPointCloudRenderingOn (scanning/scanning_state.h),
// gPhaseOffsetScale, gPhaseDepthScale (scanning/phase_to_points.h) and releases the
// pattern images and phase maps (scanning/phase_maps.h).
#pragma once

// Installed by the live camera code: closes the live camera module (null: none open).
extern void (*gCloseLiveCameraModule)();
// Installed by the reference-image import: imports the reference images of a real-time
// scan for 3, 4 or 5 steps (null: not available yet, nothing is imported).
extern void (*gImportReferenceImages)(int steps, float modulationThreshold, float rangeThreshold);
// Installed by the scanning window: closes it (File > New Project).
extern void (*gCloseScanningModuleWindow)();

// "ON\nTriangulation": with patches off, a model of at least 3 points and an unwrap map,
// the model is sized for a width x height scan grid and the scanned points are copied in.
// Returns false (nothing changed) otherwise.
bool startScanTriangulation(int width, int height);
// The same over the grid of the current unwrap map.
bool startScanTriangulationOnUnwrapGrid();

// "Skew" and "Scale" of the scanning window.
void setPhaseOffsetScale(double value);
void setPhaseDepthScale(double value);
// "Stop/Start" (checked stops the live conversion) and "Mesh Filter".
void setRenderingStopped(bool stopped);
void setScanMeshFilter(bool on);

// The work of closing the scanning window, in order: the phase model back to model 2,
// the mesh filter off, the scan ended keeping its mesh (with scan patches held: the live
// scan stopped at once; without: the last conversion triangulated), patch mode off (the
// patch list released), the live camera closed, the
// pattern images, grey captures and every phase map released. An exception stops the
// sequence; its text goes to the console. Other scan parameters keep their values.
void endScanningModuleSession(bool patchesHeld);
